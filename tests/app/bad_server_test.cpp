// Served layers from a server that answers wrongly on purpose
// (tests/app/bad_server.py on 127.0.0.1): a wrong Content-Range, a body
// cut short, corrupt bytes, 500, 503 with Retry-After, a redirect loop, a
// drip of bytes, a reset mid-body, the whole file for a range. For a COG
// read by ranges and for an XYZ tile tree, in the real window: the event
// loop turns while the bad replies come, no tile shows what the server
// did not mean, the tiles are counted as missing in the status bar, the
// tile cache stays within its budget, and once the server is sound again
// F5 brings exactly the picture a sound server gives.

#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "MainWindow.h"
#include "TileCache.h"
#include "TileLoader.h"
#include "TileThreads.h"
#include "test_window.h"
#include "tile_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tilefiles;

namespace {

// The misbehaving server as a child process; stopped when this goes.
class BadServer
{
public:
    BadServer(const QString &root, const QString &log)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("tests/app/bad_server.py"), root, log});
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000))
            m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~BadServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_port != 0; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path); }
    // From now on each case answers wrongly; heal() makes every case sound.
    bool arm() { return get("/_arm"); }
    bool heal() { return get("/_heal"); }

private:
    bool get(const char *path)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        const QByteArray request = QByteArray("GET ") + path + " HTTP/1.0\r\n\r\n";
        ok = ok && ::write(fd, request.constData(), size_t(request.size())) == request.size();
        char reply[256] = {};
        ok = ok && ::read(fd, reply, sizeof reply - 1) > 0 && QByteArray(reply).contains(" 200 ");
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    QProcess m_process;
    quint16 m_port = 0;
};

enum class Kind { Cog, Xyz };

struct Case
{
    const char *name;
    Kind kind;
    // Whether the tiles asked for while the server misbehaves fail; a body
    // cut short or reset is asked for again by GDAL, and may still arrive.
    bool fails;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name << (c.kind == Kind::Cog ? "/cog" : "/xyz");
}

const QSize cogSize(4096, 4096);
QRgb cogPixel(int x, int y)
{
    return qRgb((x * 7 + y) & 0xFF, (y * 3) & 0xFF, ((x ^ y) >> 3) & 0xFF);
}
QRgb worldPixel(int x, int y)
{
    return qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF);
}

class BadServerTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        files = new QTemporaryDir;
        const QString www = files->filePath(QStringLiteral("www"));
        QDir().mkpath(www);
        RasterPlan plan = cogPlan(cogSize.width(), cogSize.height());
        plan.pixel = cogPixel;
        made = writeRaster(www + QStringLiteral("/map.tif"), plan);
        // Zooms 0..2 of a 1024 x 1024 world as PNG tiles.
        for (int z = 0; z <= 2; ++z)
            for (int ty = 0; ty < (1 << z); ++ty)
                for (int tx = 0; tx < (1 << z); ++tx) {
                    QImage tile(256, 256, QImage::Format_RGB32);
                    for (int y = 0; y < 256; ++y)
                        for (int x = 0; x < 256; ++x)
                            tile.setPixel(x, y, areaAverage(worldPixel, QSize(1024, 1024), 2 - z, tx * 256 + x,
                                                            ty * 256 + y));
                    QDir().mkpath(www + QStringLiteral("/%1/%2").arg(z).arg(tx));
                    if (!tile.save(www + QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty)))
                        made = QStringLiteral("cannot write a tile");
                }
    }
    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(made, QString());
        TileReading::initGdal();
        TileCache::instance().clear();
        budget = TileCache::instance().budget();
        TileCache::instance().setBudget(qint64(24) << 20);
        testwindow::isolateSettings(dir.filePath(QStringLiteral("settings")));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxes << box->text();
            testwindow::clickFirstButtonLater(box);
        });
    }
    void TearDown() override
    {
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
        TileCache::instance().setBudget(budget);
    }
    // The window on `url` as its base layer, at actual size when `closeUp`.
    std::unique_ptr<MainWindow> window(const QString &url)
    {
        auto w = std::make_unique<MainWindow>();
        w->resize(620, 520);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_TRUE(w->openLayerFile(url, true));
        settleView(*w->view());
        return w;
    }

    static QTemporaryDir *files;
    static QString made;
    QTemporaryDir dir;
    qint64 budget = 0;
    QStringList boxes;
};

QTemporaryDir *BadServerTest::files = nullptr;
QString BadServerTest::made;

// Every tile of `layer` in the cache at `level` that covers `grid` tiles
// is what `truth` says it is; returns how many were there.
int checkCachedTiles(quint64 layer, int level, const QSize &grid, const std::function<QImage(int x, int y)> &truth)
{
    int found = 0;
    for (int y = 0; y < grid.height(); ++y)
        for (int x = 0; x < grid.width(); ++x) {
            const TilePtr tile = TileCache::instance().find(TileKey{layer, level, x, y});
            if (!tile)
                continue;
            ++found;
            const QImage want = truth(x, y);
            EXPECT_EQ(tile->copy(0, 0, want.width(), want.height()).convertToFormat(QImage::Format_RGB32), want)
                << "tile " << level << "/" << x << "/" << y << " shows what the server did not mean";
        }
    return found;
}

TEST_P(BadServerTest, TheWindowStaysResponsiveShowsNoGarbageAndF5BringsTheTiles)
{
    const Case c = GetParam();
    const QString www = files->filePath(QStringLiteral("www"));
    BadServer server(www, dir.filePath(QStringLiteral("requests.log")));
    ASSERT_TRUE(server.running());
    const bool cog = c.kind == Kind::Cog;
    const QString path = cog ? QStringLiteral("map.tif") : QStringLiteral("{z}/{x}/{y}.png");

    // The tiles of `layer` in the cache, each what the file holds, pixel
    // for pixel.
    auto arrived = [&](const GdalTiledLayer *layer) {
        if (cog)
            return checkCachedTiles(layer->id(), 0, QSize(16, 16), [](int tx, int ty) {
                QImage want(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        want.setPixel(x, y, cogPixel(tx * 256 + x, ty * 256 + y));
                return want;
            });
        int found = 0;
        const int levels = layer->levelCount();
        for (int z = 0; z <= 2; ++z)
            found += checkCachedTiles(layer->id(), levels - 1 - z, QSize(1 << z, 1 << z), [&](int tx, int ty) {
                return QImage(www + QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty))
                    .convertToFormat(QImage::Format_RGB32);
            });
        return found;
    };
    // What a sound server shows, close up on the COG or over the whole tree.
    int sound = 0;
    {
        std::unique_ptr<MainWindow> w = window(server.url(QStringLiteral("good/") + path));
        if (cog) {
            w->view()->actualSize();
            settleView(*w->view());
        }
        ASSERT_EQ(w->view()->missingTiles(), 0);
        sound = arrived(qobject_cast<GdalTiledLayer *>(w->view()->tiledBase()));
    }
    TileCache::instance().clear();

    // The COG's header comes from a sound server, its close-up tiles from
    // one that misbehaves; the tile tree misbehaves from the start.
    if (!cog) {
        ASSERT_TRUE(server.arm());
    }
    // Turns of the event loop while tiles were being read.
    int turnsWhileReading = 0;
    qint64 mostBytes = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        turnsWhileReading += TileThreads::current().loader().pendingCount() > 0;
        mostBytes = std::max(mostBytes, TileCache::instance().bytes());
    });
    tick.start(5);
    std::unique_ptr<MainWindow> w = window(server.url(QString::fromLatin1(c.name) + QLatin1Char('/') + path));
    ASSERT_TRUE(w->view()->tiledBase()) << (boxes.isEmpty() ? "" : boxes[0].toStdString());
    auto *layer = qobject_cast<GdalTiledLayer *>(w->view()->tiledBase());
    ASSERT_TRUE(layer);
    if (cog)
        turnsWhileReading = 0;
    if (cog) {
        ASSERT_TRUE(server.arm());
        w->view()->actualSize();
        settleView(*w->view());
    }
    tick.stop();

    const int missing = w->view()->missingTiles();
    RecordProperty("missingTiles", missing);
    RecordProperty("turnsWhileReading", turnsWhileReading);
    if (c.fails) {
        EXPECT_GT(missing, 0) << "tiles the server spoilt count as missing";
        EXPECT_TRUE(w->missingTilesText().startsWith(QStringLiteral("Tiles missing: ")))
            << w->missingTilesText().toStdString();
    }
    EXPECT_TRUE(boxes.isEmpty()) << "a missing tile is no error to click away: " << boxes.value(0).toStdString();
    EXPECT_LE(mostBytes, TileCache::instance().budget());
    if (QByteArray(c.name) == "drip") {
        EXPECT_GT(turnsWhileReading, 10) << "the event loop turned while the bytes dripped";
    }

    const int before = arrived(layer);

    // Sound again: F5 brings what a sound server shows.
    ASSERT_TRUE(server.heal());
    QTest::keyClick(w.get(), Qt::Key_F5);
    settleView(*w->view());
    EXPECT_EQ(w->view()->missingTiles(), 0);
    EXPECT_TRUE(w->missingTilesText().isEmpty()) << w->missingTilesText().toStdString();
    // Everything the view asks for is there and right: the tiles a sound
    // server gives.
    w->view()->refreshView();
    EXPECT_EQ(TileThreads::current().loader().pendingCount(), 0);
    EXPECT_EQ(arrived(layer), sound);
    EXPECT_GT(sound, before);
    EXPECT_TRUE(boxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadServerTest,
    ::testing::Values(Case{"wrongrange", Kind::Cog, true}, Case{"short", Kind::Cog, false},
                      Case{"corrupt", Kind::Cog, true}, Case{"e500", Kind::Cog, true}, Case{"e503", Kind::Cog, true},
                      Case{"loop", Kind::Cog, true}, Case{"drip", Kind::Cog, true}, Case{"reset", Kind::Cog, false},
                      Case{"whole", Kind::Cog, true}, Case{"short", Kind::Xyz, true},
                      Case{"corrupt", Kind::Xyz, true}, Case{"e500", Kind::Xyz, true}, Case{"e503", Kind::Xyz, true},
                      Case{"loop", Kind::Xyz, true}, Case{"drip", Kind::Xyz, true}, Case{"reset", Kind::Xyz, true}),
    [](const ::testing::TestParamInfo<Case> &info) {
        return std::string(info.param.name) + (info.param.kind == Kind::Cog ? "Cog" : "Xyz");
    });

} // namespace
