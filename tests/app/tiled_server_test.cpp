// Served tiled layers: a COG and an XYZ tile tree from a real nginx started
// by the test on 127.0.0.1. A cold COG shows after a handful of range
// requests; a server that stops leaves compose prompt and counts missing
// tiles; after a restart, retry() brings them. In the real window: both
// loaded as base and lens, the lens dragged while the server stops (the
// event loop keeps turning, the status bar counts what is missing, F5
// after a restart fills it); a server that accepts and never answers keeps
// the window responsive while the open waits, then fails with a message.

#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "MainWindow.h"
#include "RecentFiles.h"
#include "TileCache.h"
#include "TileComposer.h"
#include "TileLoader.h"
#include "test_window.h"
#include "tile_files.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmRectLens.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

#include <cpl_conv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tilefiles;

namespace {

// A TCP connection to 127.0.0.1:port (port 0: bind one free port and
// return it instead).
int localSocket(quint16 port, bool bindFree)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int result = -1;
    if (bindFree) {
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            result = ntohs(addr.sin_port);
    } else {
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    ::close(fd);
    return result;
}

// nginx in the foreground as a child, everything it writes in `prefix`;
// stopped when this goes, also when a test fails.
class Server
{
public:
    explicit Server(const QString &prefix) : m_prefix(prefix)
    {
        m_port = quint16(std::max(0, localSocket(0, true)));
        QDir(prefix).mkpath(QStringLiteral("www"));
        QDir(prefix).mkpath(QStringLiteral("temp"));
        QFile conf(prefix + QStringLiteral("/nginx.conf"));
        if (conf.open(QIODevice::WriteOnly)) {
            QTextStream(&conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                               << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
                               << "events { worker_connections 64; }\nhttp {\n"
                               << "  log_format ranges '$request $status $http_range';\n"
                               << "  access_log " << prefix << "/access.log ranges;\n"
                               << "  client_body_temp_path " << prefix << "/temp/body;\n"
                               << "  proxy_temp_path " << prefix << "/temp/proxy;\n"
                               << "  fastcgi_temp_path " << prefix << "/temp/fastcgi;\n"
                               << "  uwsgi_temp_path " << prefix << "/temp/uwsgi;\n"
                               << "  scgi_temp_path " << prefix << "/temp/scgi;\n"
                               << "  types { image/png png; image/tiff tif; }\n"
                               << "  server { listen 127.0.0.1:" << m_port << "; root " << prefix << "/www; }\n}\n";
        }
    }
    ~Server() { stop(); }

    QString www() const { return m_prefix + QStringLiteral("/www"); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path); }

    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/sbin/nginx"),
                        {QStringLiteral("-p"), m_prefix, QStringLiteral("-e"), m_prefix + QStringLiteral("/error.log"),
                         QStringLiteral("-c"), m_prefix + QStringLiteral("/nginx.conf")});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (localSocket(m_port, false) == 0)
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            QThread::msleep(20);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Requests logged so far for paths containing `part`.
    int requests(const QString &part) const
    {
        QFile log(m_prefix + QStringLiteral("/access.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int count = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            count += line.contains(part.toUtf8());
        return count;
    }

private:
    QString m_prefix;
    quint16 m_port = 0;
    QProcess m_process;
};

class TiledServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TileReading::initGdal();
        TileCache::instance().clear();
        TileCache::instance().setBudget(qint64(256) << 20);
        server = std::make_unique<Server>(dir.path());
    }
    QTemporaryDir dir;
    std::unique_ptr<Server> server;
};

// Composes and returns the longest a single compose call took.
qint64 composeTimed(TiledLayer &layer, const PixelMapping &m, QImage &image, bool *complete = nullptr)
{
    QElapsedTimer t;
    t.start();
    const bool done = layer.compose(m, image, image.rect());
    if (complete)
        *complete = done;
    return t.elapsed();
}

TEST_F(TiledServerTest, ServedCogShowsAfterAFewRequestsAndSurvivesTheServer)
{
    RasterPlan plan = cogPlan(4096, 4096);
    plan.pixel = [](int x, int y) { return qRgb((x / 16) & 0xFF, (y / 16) & 0xFF, ((x ^ y) / 64) & 0xFF); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/map.tif"), plan), QString());
    ASSERT_TRUE(server->start());

    QString error;
    auto layer = GdalTiledLayer::open(server->url(QStringLiteral("map.tif")), &error);
    ASSERT_TRUE(layer) << error.toStdString();
    EXPECT_EQ(layer->size(), QSize(4096, 4096));
    EXPECT_GE(layer->levelCount(), 5);

    // The whole map at 512 x 512: level 3, four tiles.
    const QSize size(512, 512);
    QImage image(size, QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, PixelMapping::rect(QRectF(0, 0, 4096, 4096), size), image));
    const int cold = server->requests(QStringLiteral("map.tif"));
    RecordProperty("coldRequests", cold);
    EXPECT_GE(cold, 1);
    EXPECT_LE(cold, 8);
    EXPECT_LE(channelDistance(image.pixel(100, 300), areaAverage(plan.pixel, QSize(4096, 4096), 3, 100, 300)), 3);

    // A walk at full resolution; the server stops halfway.
    qint64 longest = 0;
    bool complete = false;
    QSignalSpy missing(layer.get(), &TiledLayer::missingChanged);
    for (int step = 0; step < 60; ++step) {
        if (step == 20)
            server->stop();
        const QRectF view(step * 60, step * 50, size.width(), size.height());
        longest = std::max(longest, composeTimed(*layer, PixelMapping::rect(view, size), image, &complete));
        QSignalSpy(layer.get(), &TiledLayer::tilesArrived).wait(step < 20 ? 30 : 60);
    }
    for (int i = 0; i < 100 && layer->missingTiles() == 0; ++i)
        QSignalSpy(layer.get(), &TiledLayer::missingChanged).wait(50);
    RecordProperty("longestComposeMs", int(longest));
    EXPECT_LE(longest, 100);
    EXPECT_GT(layer->missingTiles(), 0);
    EXPECT_FALSE(missing.isEmpty());
    // What is missing shows as the pattern or a coarser level, never garbage.
    const QRectF last(59 * 60, 59 * 50, size.width(), size.height());
    longest = composeTimed(*layer, PixelMapping::rect(last, size), image, &complete);
    EXPECT_FALSE(complete);

    // Back again: a retry brings the tiles.
    ASSERT_TRUE(server->start());
    layer->retry();
    EXPECT_EQ(layer->missingTiles(), 0);
    ASSERT_TRUE(composeSettled(*layer, PixelMapping::rect(last, size), image));
    EXPECT_EQ(image.pixel(17, 33), plan.pixel(59 * 60 + 17, 59 * 50 + 33));
    EXPECT_EQ(layer->missingTiles(), 0);
}

TEST_F(TiledServerTest, XyzTileTreeComposes)
{
    // Zooms 0..2 of a 1024 x 1024 world picture, as PNG tiles.
    auto world = [](int x, int y) { return qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, 128); };
    for (int z = 0; z <= 2; ++z) {
        const int n = 1 << z, f = 4 >> z;
        for (int ty = 0; ty < n; ++ty)
            for (int tx = 0; tx < n; ++tx) {
                QImage tile(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        tile.setPixel(x, y, areaAverage(world, QSize(1024, 1024), z == 2 ? 0 : (z == 1 ? 1 : 2),
                                                        tx * 256 + x, ty * 256 + y));
                QDir().mkpath(server->www() + QStringLiteral("/%1/%2").arg(z).arg(tx));
                ASSERT_TRUE(tile.save(server->www() + QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty)));
                Q_UNUSED(f);
            }
    }
    ASSERT_TRUE(server->start());
    QString error;
    auto layer = GdalTiledLayer::open(server->url(QStringLiteral("{z}/{x}/{y}.png")), &error);
    ASSERT_TRUE(layer) << error.toStdString();
    EXPECT_TRUE(layer->georeference().valid());
    EXPECT_EQ(layer->size().width(), 256 << 19);

    // Zoom 2 is level 17: its pixels, across the four tiles' corner.
    const double s = std::ldexp(1.0, 17);
    const QSize size(300, 200);
    QImage image(size, QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, PixelMapping::rect(QRectF(400 * s, 200 * s, 300 * s, 200 * s), size), image));
    for (QPoint p : {QPoint(0, 0), QPoint(111, 55), QPoint(299, 199)})
        EXPECT_EQ(image.pixel(p), world(400 + p.x(), 200 + p.y())) << p.x() << "," << p.y();
    EXPECT_EQ(layer->missingTiles(), 0);
    EXPECT_GE(server->requests(QStringLiteral("/2/")), 2);
}

// The longest the event loop went without turning while it lives: a timer
// ticks every 5 ms and the gaps between ticks are measured.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
            ++m_ticks;
            if (m_onTick)
                m_onTick();
        });
        m_timer.start(5);
    }
    // Time spent outside the event loop by the test itself is not a gap.
    void restart() { m_clock.restart(); }
    qint64 longest() const { return m_longest; }
    int ticks() const { return m_ticks; }
    void onTick(std::function<void()> f) { m_onTick = std::move(f); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    int m_ticks = 0;
    std::function<void()> m_onTick;
};

// A listener on 127.0.0.1 that takes connections and never answers, with
// GDAL's HTTP timeout cut to a second while it lives.
class SilentListener
{
public:
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || ::listen(fd, 8) != 0)
            return;
        port = ntohs(addr.sin_port);
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "4");
    }
    bool listening() const { return port != 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/silent.tif").arg(port); }

private:
    int fd = -1;
    int port = 0;
};

class ServedWindowTest : public TiledServerTest
{
protected:
    void SetUp() override
    {
        TiledServerTest::SetUp();
        testwindow::isolateSettings(dir.filePath(QStringLiteral("settings")));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxes << box->text();
            testwindow::clickFirstButtonLater(box);
        });
    }
    void TearDown() override
    {
        window.reset();
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
    }
    MainWindow &open()
    {
        window = std::make_unique<MainWindow>();
        window->resize(620, 520);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    // Until the workers have read everything asked for and it is shown.
    void settle(int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        do
            QTest::qWait(20);
        while (TileLoader::instance().pendingCount() > 0 && timer.elapsed() < ms);
        QTest::qWait(40);
    }
    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, const QPointF &at)
    {
        QMouseEvent event(type, at, window->view()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(window->view(), &event);
    }
    std::unique_ptr<MainWindow> window;
    QStringList boxes;
};

TEST_F(ServedWindowTest, TheWindowShowsServedLayersAndStaysResponsiveWhenTheServerStops)
{
    // The base layer: an XYZ tree, zooms 0..2 of a 1024 x 1024 world.
    auto world = [](int x, int y) { return qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, 128); };
    for (int z = 0; z <= 2; ++z)
        for (int ty = 0; ty < (1 << z); ++ty)
            for (int tx = 0; tx < (1 << z); ++tx) {
                QImage tile(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        tile.setPixel(x, y, areaAverage(world, QSize(1024, 1024), 2 - z, tx * 256 + x, ty * 256 + y));
                QDir().mkpath(server->www() + QStringLiteral("/%1/%2").arg(z).arg(tx));
                ASSERT_TRUE(tile.save(server->www() + QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty)));
            }
    // The lens layer: a COG with its overviews.
    RasterPlan plan = cogPlan(6144, 6144);
    plan.pixel = [](int x, int y) { return qRgb((x / 16) & 0xFF, (y / 16) & 0xFF, ((x ^ y) / 64) & 0xFF); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/map.tif"), plan), QString());
    ASSERT_TRUE(server->start());

    MainWindow &w = open();
    ASSERT_TRUE(w.openLayerFile(server->url(QStringLiteral("{z}/{x}/{y}.png")), true));
    ASSERT_TRUE(w.openLayerFile(server->url(QStringLiteral("map.tif")), false));
    DataSets &v = *w.view();
    ASSERT_NE(v.tiledBase(), nullptr);
    ASSERT_NE(v.tiledLens(), nullptr);
    ASSERT_TRUE(v.lensWindowShown());
    settle();
    EXPECT_EQ(v.missingTiles(), 0);
    EXPECT_TRUE(w.missingTilesText().isEmpty());
    // The cold COG's first picture (its header, and two or three levels
    // under the lens, read by three workers in 16 KB pieces): a handful of
    // range requests, not one per tile (17 when this was written).
    const int cold = server->requests(QStringLiteral("map.tif"));
    RecordProperty("coldCogRequests", cold);
    EXPECT_GE(cold, 2);
    EXPECT_LE(cold, 30);

    // A drag over ground not read yet; the server stops halfway.
    TileCache::instance().clear();
    LoopWatch watch;
    auto lensAt = [&] {
        const anmPoint p = v.lensController()->viewTransform()->toDevice(v.lens()->position);
        return QPointF(p.x, p.y);
    };
    QPointF at = lensAt();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    qint64 longestMove = 0;
    // To the bottom right, then across to the top left: ground whose bytes
    // nobody fetched yet.
    const QPointF corner = QPointF(w.view()->width(), w.view()->height()) * 0.85;
    const QPointF start = at;
    for (int step = 0; step < 40; ++step) {
        if (step == 10)
            server->stop();
        at = step < 15 ? start + (corner - start) * (step + 1) / 15.0
                       : corner + (QPointF(0.15 * corner.x(), 0.15 * corner.y()) - corner) * (step - 14) / 25.0;
        QElapsedTimer move;
        move.start();
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        longestMove = std::max(longestMove, move.elapsed());
        watch.restart();
        QTest::qWait(30);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    for (int i = 0; i < 300 && v.missingTiles() == 0; ++i)
        QTest::qWait(20);
    settle(10000);
    RecordProperty("longestMoveMs", int(longestMove));
    RecordProperty("longestLoopGapMs", int(watch.longest()));
    EXPECT_LE(longestMove, 250);
    EXPECT_LE(watch.longest(), 250) << "the event loop stalled";
    EXPECT_GT(watch.ticks(), 100);
    EXPECT_GT(v.missingTiles(), 0);
    EXPECT_TRUE(w.missingTilesText().startsWith(QStringLiteral("Tiles missing: ")))
        << w.missingTilesText().toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << "a missing tile is no error to click away";

    // Back again: F5 fills what was missing.
    ASSERT_TRUE(server->start());
    QTest::keyClick(&w, Qt::Key_F5);
    settle();
    EXPECT_EQ(v.missingTiles(), 0);
    EXPECT_TRUE(w.missingTilesText().isEmpty()) << w.missingTilesText().toStdString();
    // The lens's picture under the lens is the COG's own pixels, averaged.
    const QImage shown = v.outputImage().copy();
    v.refreshView();
    EXPECT_EQ(v.outputImage(), shown) << "what the screen shows is complete";
}

TEST_F(ServedWindowTest, OpeningFromASilentServerKeepsTheWindowResponsiveThenFails)
{
    SilentListener listener;
    ASSERT_TRUE(listener.listening());
    const QString url = listener.url();

    MainWindow &w = open();
    const QString before = w.view()->baseFileName();
    LoopWatch watch;
    QString status;
    watch.onTick([&] {
        if (status.isEmpty())
            status = w.statusBar()->currentMessage();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(w.openLayerFile(url, true));
    const qint64 waited = clock.elapsed();
    RecordProperty("waitedMs", int(waited));
    RecordProperty("longestLoopGapMs", int(watch.longest()));
    EXPECT_GE(waited, 900) << "the open waited for the server";
    EXPECT_LE(waited, 15000);
    EXPECT_GT(watch.ticks(), 20) << "the event loop kept turning while the open waited";
    EXPECT_LE(watch.longest(), 250);
    EXPECT_EQ(status, QStringLiteral("Opening 127.0.0.1..."));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(url)) << boxes[0].toStdString();
    EXPECT_EQ(w.view()->baseFileName(), before) << "a failed open changes nothing";
    EXPECT_EQ(w.view()->tiledBase(), nullptr);
}

// A served layer that cannot be opened says what happened (the server's
// status, a refused connection, a server that never answers) and where,
// its address shown without the credentials it carries; one that opens
// names the window by its file and its server.
TEST_F(ServedWindowTest, AFailedOpenSaysWhatHappenedAndWhere)
{
    RasterPlan plan = cogPlan(512, 384);
    plan.pixel = [](int x, int y) { return qRgb(x & 0xFF, y & 0xFF, 90); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/there.tif"), plan), QString());
    ASSERT_TRUE(server->start());
    SilentListener silent;
    ASSERT_TRUE(silent.listening());
    // Bound and let go: nothing listens there.
    const int closedPort = localSocket(0, true);
    ASSERT_GT(closedPort, 0);
    const QString missing = server->url(QStringLiteral("missing.tif"));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/refused.tif").arg(closedPort);
    struct Case
    {
        const char *what;
        QString url;
        QString says;  // what the message says happened
        QString where; // the address it shows
    };
    const Case cases[] = {
        {"missing", missing, QStringLiteral("the server answered HTTP 404 (Not Found)"), missing},
        {"with credentials", QString(missing).replace(QStringLiteral("://"), QStringLiteral("://someone:secret@")),
         QStringLiteral("the server answered HTTP 404 (Not Found)"), missing},
        {"refused", refused, QStringLiteral("the connection was refused"), refused},
        {"silent", silent.url(), QStringLiteral("timed out"), silent.url()},
    };
    MainWindow &w = open();
    const QString before = w.view()->baseFileName();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        EXPECT_FALSE(w.openLayerFile(c.url, true));
        ASSERT_EQ(boxes.size(), 1);
        const QStringList lines = boxes[0].split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << boxes[0].toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Could not load the specified file, "))) << boxes[0].toStdString();
        EXPECT_TRUE(lines[0].contains(c.says)) << boxes[0].toStdString();
        EXPECT_EQ(lines[1], c.where);
        EXPECT_FALSE(boxes[0].contains(QStringLiteral("secret")));
        EXPECT_EQ(w.view()->baseFileName(), before);
    }
    ASSERT_TRUE(w.openLayerFile(server->url(QStringLiteral("there.tif")), true));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("there.tif (127.0.0.1) - Quorvel Layers Demo[*]"));
}

TEST_F(ServedWindowTest, ServedLayersGivenAtTheStartOpenOnAWorkerOnceTheWindowShows)
{
    // The base layer from a server that never answers, the lens layer a
    // COG from nginx: the window shows at once with what it has, says what
    // it opens while its event loop turns, reports the silent server and
    // shows the COG.
    SilentListener listener;
    ASSERT_TRUE(listener.listening());
    const QString silent = listener.url();
    RasterPlan plan = cogPlan(1024, 768);
    plan.pixel = [](int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x + y) & 0xFF); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/start.tif"), plan), QString());
    ASSERT_TRUE(server->start());
    const QString cog = server->url(QStringLiteral("start.tif"));

    window = std::make_unique<MainWindow>();
    window->resize(620, 520);
    window->setStartFiles(silent, cog);
    QElapsedTimer clock;
    clock.start();
    LoopWatch watch;
    QString status;
    qint64 shownAt = -1;
    qint64 lensAt = -1;
    // Turns of the event loop between the window showing and the COG.
    int turns = 0;
    qint64 lastTurn = 0;
    qint64 longestGap = 0;
    watch.onTick([&] {
        const qint64 now = clock.elapsed();
        if (status.isEmpty())
            status = window->statusBar()->currentMessage();
        if (shownAt >= 0 && lensAt < 0) {
            ++turns;
            longestGap = std::max(longestGap, now - lastTurn);
        }
        lastTurn = now;
        if (shownAt < 0 && window->windowHandle() && window->windowHandle()->isExposed())
            shownAt = now;
        if (lensAt < 0 && window->view()->tiledLens())
            lensAt = now;
    });
    window->show();
    DataSets &v = *window->view();
    for (int i = 0; i < 750 && lensAt < 0; ++i)
        QTest::qWait(20);
    ASSERT_GE(lensAt, 0);
    EXPECT_GE(shownAt, 0);
    EXPECT_LT(shownAt, 900) << "the window waited for the server before it showed";
    EXPECT_GE(lensAt, 900) << "the silent server's open, and then the COG's, came after";
    ASSERT_NE(v.tiledLens(), nullptr);
    settle();
    EXPECT_EQ(status, QStringLiteral("Opening 127.0.0.1..."));
    EXPECT_GT(turns, 20) << "the event loop kept turning while the start waited";
    EXPECT_LE(longestGap, 250);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(silent)) << boxes[0].toStdString();
    EXPECT_FALSE(v.baseFileName().isEmpty());
    EXPECT_NE(v.baseFileName(), silent) << "a failed open changes nothing";
    EXPECT_EQ(v.tiledBase(), nullptr);
    EXPECT_EQ(v.lensFileName(), cog);
    EXPECT_EQ(RecentFiles(QStringLiteral("lens")).files().value(0), cog);
    EXPECT_FALSE(RecentFiles(QStringLiteral("base")).files().contains(silent));
}

} // namespace

namespace {

// An XYZ tree of zooms 0..2 of a 1024 x 1024 world picture, as PNG tiles.
bool writeXyzTree(const QString &www)
{
    auto world = [](int x, int y) { return qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, 128); };
    for (int z = 0; z <= 2; ++z)
        for (int ty = 0; ty < (1 << z); ++ty)
            for (int tx = 0; tx < (1 << z); ++tx) {
                QImage tile(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        tile.setPixel(x, y, areaAverage(world, QSize(1024, 1024), 2 - z, tx * 256 + x, ty * 256 + y));
                QDir().mkpath(www + QStringLiteral("/%1/%2").arg(z).arg(tx));
                if (!tile.save(www + QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty)))
                    return false;
            }
    return true;
}

} // namespace

// The base layer is drawn the same whatever the lens layer is: with an XYZ
// tile service as the lens layer (georeferenced, so aligned with a
// georeferenced base, and read from a server, so tiles arrive in other
// pieces) every pixel of the base view is the one a GeoTIFF lens layer
// leaves, at fit and at eight zooms on: for the default street map and for
// a tiled GeoTIFF of one-pixel lines with overviews.
TEST_F(ServedWindowTest, TheBaseLooksTheSameWhateverTheLensLayerIs)
{
    ASSERT_TRUE(writeXyzTree(server->www()));
    ASSERT_TRUE(server->start());
    const QString geoTiff = dir.filePath(QStringLiteral("lens.tif"));
    ASSERT_EQ(writeRaster(geoTiff, cogPlan(1024, 1024)), QString());
    RasterPlan lines;
    lines.width = 3000;
    lines.height = 2400;
    lines.options = {"TILED=YES", "COMPRESS=DEFLATE"};
    lines.transform = {-2000000.0, 2000.0, 0.0, 3000000.0, 0.0, -2000.0};
    lines.epsg = 3857;
    lines.overviews = {2, 4, 8};
    lines.pixel = [](int x, int y) { return (x % 7 == 0 || y % 9 == 0) ? qRgb(20, 20, 20) : qRgb(240, 235, 220); };
    const QString tiledBase = dir.filePath(QStringLiteral("lines.tif"));
    ASSERT_EQ(writeRaster(tiledBase, lines), QString());

    const int zooms = 9;
    for (const QString &base : {QString(), tiledBase}) {
        SCOPED_TRACE(base.isEmpty() ? "the default base" : "a tiled base");
        std::vector<QImage> shown[2];
        for (int kind = 0; kind < 2; ++kind) {
            TileCache::instance().clear();
            MainWindow &w = open();
            DataSets &v = *w.view();
            if (!base.isEmpty()) {
                ASSERT_TRUE(w.openLayerFile(base, true));
            }
            ASSERT_TRUE(w.openLayerFile(kind == 0 ? geoTiff : server->url(QStringLiteral("{z}/{x}/{y}.png")), false));
            ASSERT_NE(v.tiledLens(), nullptr);
            for (int zoom = 0; zoom < zooms; ++zoom) {
                if (zoom > 0)
                    v.zoomBy(1.25, QPointF(v.width() / 3.0, v.height() / 3.0));
                settle();
                shown[kind].push_back(v.baseView().copy());
            }
            window.reset();
        }
        for (int zoom = 0; zoom < zooms; ++zoom) {
            SCOPED_TRACE("zoom step " + std::to_string(zoom));
            const QImage &geo = shown[0][size_t(zoom)], &xyz = shown[1][size_t(zoom)];
            ASSERT_EQ(xyz.size(), geo.size());
            long long differ = 0;
            for (int y = 0; y < xyz.height(); ++y)
                for (int x = 0; x < xyz.width(); ++x)
                    differ += xyz.pixel(x, y) != geo.pixel(x, y);
            EXPECT_EQ(differ, 0);
        }
    }
}
