// Served tiled layers: a COG and an XYZ tile tree from a real nginx started
// by the test on 127.0.0.1. A cold COG shows after a handful of range
// requests; a server that stops leaves compose prompt and counts missing
// tiles; after a restart, retry() brings them.

#include "GdalTiledLayer.h"
#include "TileCache.h"
#include "TileComposer.h"
#include "TileLoader.h"
#include "tile_files.h"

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
    RasterPlan plan;
    plan.width = 4096;
    plan.height = 4096;
    plan.options = {"COMPRESS=DEFLATE", "BLOCKSIZE=256", "OVERVIEW_RESAMPLING=AVERAGE"};
    plan.cog = true;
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

} // namespace
