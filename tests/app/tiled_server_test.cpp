// Served tiled layers: a COG and an XYZ tile tree from a real nginx started
// by the test on 127.0.0.1. A cold COG shows after a handful of range
// requests; a server that falls silent (takes connections, answers
// nothing) never holds up a compose, and once it goes the missing tiles are
// counted; after a restart, retry() brings them. In the real window: both
// loaded as base and lens, the lens dragged while the server falls silent
// (the event loop keeps turning, the status bar counts what is missing once
// it goes, F5 after a restart fills it); a silent server keeps the window
// responsive while the open waits, which then fails with a message.
//
// Nothing here is timed: a reply that never comes ends when the test says
// so, and what must not wait for it is shown to have turned meanwhile.

#include "process_threads.h"
#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "MainWindow.h"
#include "RecentFiles.h"
#include "TileCache.h"
#include "TileComposer.h"
#include "TileLoader.h"
#include "TileThreads.h"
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
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QPushButton>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

#include <cpl_conv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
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
    quint16 port() const { return m_port; }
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

// A listener on 127.0.0.1 (a free port, or the one given) that takes
// connections and answers none of them until it is released; then it
// closes them and refuses more, so that whatever waited on it fails at
// once. GDAL's HTTP timeout is raised to a minute while it lives: a
// reply that never comes ends by release(), not by a clock (only a fault,
// something waiting on it where it must not, waits the timeout out).
class SilentServer
{
public:
    explicit SilentServer(quint16 at = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(at);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
            || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || ::listen(m_fd, 64) != 0
            || ::fcntl(m_fd, F_SETFL, O_NONBLOCK) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_timeout = CPLGetConfigOption("GDAL_HTTP_TIMEOUT", "4");
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "60");
    }
    ~SilentServer()
    {
        release();
        if (m_port)
            CPLSetConfigOption("GDAL_HTTP_TIMEOUT", m_timeout.constData());
    }
    bool listening() const { return m_port != 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/silent.tif").arg(m_port); }

    // Takes the connections that arrived; returns how many it holds.
    int poll()
    {
        if (m_fd >= 0)
            for (int c; (c = ::accept(m_fd, nullptr, nullptr)) >= 0;)
                m_held.push_back(c);
        return int(m_held.size());
    }
    // Connections taken so far, released or not.
    int taken() const { return m_taken + int(m_held.size()); }
    bool released() const { return m_released; }
    void release()
    {
        poll();
        m_taken += int(m_held.size());
        for (int c : m_held)
            ::close(c);
        m_held.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_released = true;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_held;
    int m_taken = 0;
    bool m_released = false;
    QByteArray m_timeout;
};

// Lets the tile workers finish what they read (bounded, for a hang only).
void drainLoader(TiledLayer &layer)
{
    for (int i = 0; i < 1000 && TileThreads::current().loader().pendingCount() > 0; ++i)
        QSignalSpy(&layer, &TiledLayer::tilesArrived).wait(20);
    QCoreApplication::processEvents();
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

    // A walk at full resolution; halfway the server falls silent on its
    // port. Every compose returns while the reads it asked for get no reply:
    // none of them waits for one.
    QSignalSpy missing(layer.get(), &TiledLayer::missingChanged);
    std::unique_ptr<SilentServer> silent;
    int composedWhileSilent = 0;
    for (int step = 0; step < 60; ++step) {
        if (step == 20) {
            drainLoader(*layer);
            ASSERT_EQ(layer->missingTiles(), 0);
            server->stop();
            silent = std::make_unique<SilentServer>(server->port());
            ASSERT_TRUE(silent->listening());
            missing.clear();
        }
        const QRectF view(step * 60, step * 50, size.width(), size.height());
        layer->compose(PixelMapping::rect(view, size), image, image.rect());
        QSignalSpy(layer.get(), &TiledLayer::tilesArrived).wait(step < 20 ? 30 : 60);
        if (silent)
            composedWhileSilent += silent->poll() > 0;
    }
    EXPECT_GT(silent->poll(), 0) << "the walk read new ground from the silent server";
    EXPECT_GT(composedWhileSilent, 0) << "composes returned while the server held their reads";
    EXPECT_EQ(layer->missingTiles(), 0) << "no read failed, so none was waited out";
    EXPECT_TRUE(missing.isEmpty());
    // It goes: what it held fails, and is counted.
    silent->release();
    for (int i = 0; i < 1000 && layer->missingTiles() == 0; ++i)
        QSignalSpy(layer.get(), &TiledLayer::missingChanged).wait(20);
    EXPECT_GT(layer->missingTiles(), 0);
    EXPECT_FALSE(missing.isEmpty());
    silent.reset();
    // What is missing shows as the pattern or a coarser level, never garbage.
    const QRectF last(59 * 60, 59 * 50, size.width(), size.height());
    EXPECT_FALSE(layer->compose(PixelMapping::rect(last, size), image, image.rect()));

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

// Counts the turns of the event loop while it lives: a timer that is due
// every 5 ms fires once per turn at most, and only when the loop turns.
class LoopWatch
{
public:
    LoopWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++m_ticks;
            if (m_onTick)
                m_onTick();
        });
        m_timer.start(5);
    }
    int ticks() const { return m_ticks; }
    void onTick(std::function<void()> f) { m_onTick = std::move(f); }

private:
    QTimer m_timer;
    int m_ticks = 0;
    std::function<void()> m_onTick;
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
    // (Bounded for a hang only.)
    void settle()
    {
        int turns = 0;
        do
            QTest::qWait(20);
        while (TileThreads::current().loader().pendingCount() > 0 && ++turns < 1500);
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

    // A drag over ground not read yet; the server falls silent on its port
    // a quarter of the way. Every move returns and the event loop turns
    // between them while the reads they asked for get no reply.
    TileCache::instance().clear();
    LoopWatch watch;
    std::unique_ptr<SilentServer> silent;
    int turnsWhileHeld = 0;
    watch.onTick([&] {
        if (silent && !silent->released())
            turnsWhileHeld += silent->poll() > 0;
    });
    auto lensAt = [&] {
        const anmPoint p = v.lensController()->viewTransform()->toDevice(v.lens()->position);
        return QPointF(p.x, p.y);
    };
    QPointF at = lensAt();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    // To the bottom right, then across to the top left: ground whose bytes
    // nobody fetched yet.
    const QPointF corner = QPointF(w.view()->width(), w.view()->height()) * 0.85;
    const QPointF start = at;
    for (int step = 0; step < 40; ++step) {
        if (step == 10) {
            settle();
            ASSERT_EQ(v.missingTiles(), 0);
            server->stop();
            silent = std::make_unique<SilentServer>(server->port());
            ASSERT_TRUE(silent->listening());
        }
        at = step < 15 ? start + (corner - start) * (step + 1) / 15.0
                       : corner + (QPointF(0.15 * corner.x(), 0.15 * corner.y()) - corner) * (step - 14) / 25.0;
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        QTest::qWait(30);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    QTest::qWait(30);
    RecordProperty("loopTurnsWhileTheServerHeldReads", turnsWhileHeld);
    EXPECT_GT(silent->poll(), 0) << "the drag read new ground from the silent server";
    EXPECT_GT(turnsWhileHeld, 0) << "the event loop turned while the server held the reads";
    EXPECT_EQ(v.missingTiles(), 0) << "no read failed, so none was waited out";
    EXPECT_TRUE(w.missingTilesText().isEmpty());
    // It goes: what it held fails and the status bar counts it.
    silent.reset();
    for (int i = 0; i < 1000 && v.missingTiles() == 0; ++i)
        QTest::qWait(20);
    settle();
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
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    const QString url = silent.url();

    MainWindow &w = open();
    const QString before = w.view()->baseFileName();
    LoopWatch watch;
    QString status;
    // The server goes only after the event loop turned twenty times while
    // it held the open's request; an open that kept the loop from turning
    // would wait out GDAL's timeout instead.
    int turnsWhileHeld = 0;
    qsizetype boxesAtRelease = -1;
    watch.onTick([&] {
        if (status.isEmpty())
            status = w.statusBar()->currentMessage();
        if (!silent.released() && silent.poll() > 0 && ++turnsWhileHeld == 20) {
            boxesAtRelease = boxes.size();
            silent.release();
        }
    });
    EXPECT_FALSE(w.openLayerFile(url, true));
    EXPECT_TRUE(silent.released()) << "the event loop kept turning while the open waited";
    EXPECT_GE(silent.taken(), 1);
    EXPECT_EQ(boxesAtRelease, 0) << "the open waited for the server";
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
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    // The silent case is about the message a timeout gives, so the timeout is short.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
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
    SilentServer quiet;
    ASSERT_TRUE(quiet.listening());
    const QString silent = quiet.url();
    RasterPlan plan = cogPlan(1024, 768);
    plan.pixel = [](int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x + y) & 0xFF); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/start.tif"), plan), QString());
    ASSERT_TRUE(server->start());
    const QString cog = server->url(QStringLiteral("start.tif"));

    window = std::make_unique<MainWindow>();
    window->resize(620, 520);
    window->setStartFiles(silent, cog);
    LoopWatch watch;
    QString status;
    // What had happened when the silent server went: it goes only after
    // twenty turns of a shown window while it held the base layer's request,
    // so its going says the window showed first. The order of events, not
    // their times.
    bool lensAtRelease = false;
    int turnsWhileHeld = 0;
    qsizetype boxesAtRelease = -1;
    watch.onTick([&] {
        if (status.isEmpty())
            status = window->statusBar()->currentMessage();
        const bool shown = window->windowHandle() && window->windowHandle()->isExposed();
        if (shown && !quiet.released() && quiet.poll() > 0 && ++turnsWhileHeld == 20) {
            boxesAtRelease = boxes.size();
            lensAtRelease = window->view()->tiledLens() != nullptr;
            quiet.release();
        }
    });
    window->show();
    DataSets &v = *window->view();
    for (int i = 0; i < 1500 && !v.tiledLens(); ++i)
        QTest::qWait(20);
    ASSERT_NE(v.tiledLens(), nullptr);
    EXPECT_TRUE(quiet.released()) << "the window showed, and its event loop kept turning, while the server held the open";
    EXPECT_FALSE(lensAtRelease) << "the silent server's open, and then the COG's, came after";
    EXPECT_GE(quiet.taken(), 1);
    EXPECT_EQ(boxesAtRelease, 0) << "the open was still waiting for the server";
    ASSERT_NE(v.tiledLens(), nullptr);
    settle();
    EXPECT_EQ(status, QStringLiteral("Opening 127.0.0.1..."));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(silent)) << boxes[0].toStdString();
    EXPECT_FALSE(v.baseFileName().isEmpty());
    EXPECT_NE(v.baseFileName(), silent) << "a failed open changes nothing";
    EXPECT_EQ(v.tiledBase(), nullptr);
    EXPECT_EQ(v.lensFileName(), cog);
    EXPECT_EQ(RecentFiles(QStringLiteral("lens")).files().value(0), cog);
    EXPECT_FALSE(RecentFiles(QStringLiteral("base")).files().contains(silent));
}

// Closing the window while a served open waits for a silent server quits at
// once: the open's wait ends while the server still holds its request, and
// nothing waits for the server on the way out. The thread that waits for
// it is the window's: it lives on after the wait, and is gone, joined, once
// the window has gone.
TEST_F(ServedWindowTest, ClosingTheWindowWhileAServedOpenWaitsQuitsAndTheWindowJoinsTheOpening)
{
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    MainWindow &w = open();
    const QString before = w.view()->baseFileName();
    LoopWatch watch;
    bool closed = false;
    int openingsAtClose = -1;
    watch.onTick([&] {
        if (!closed && silent.poll() > 0) {
            closed = true;
            openingsAtClose = threadsNamed("served-open");
            w.close();
        }
    });
    int opened = -1;
    bool heldWhenTheOpenReturned = false;
    QTimer::singleShot(0, &w, [&] {
        opened = w.openLayerFile(silent.url(), true);
        heldWhenTheOpenReturned = !silent.released() && silent.poll() > 0;
    });
    // Only a guard against a wait that does not end: a passing run quits
    // through the closed window long before.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    guard.start(50000);
    EXPECT_EQ(QApplication::exec(), 0) << "the closed window quit the program";
    EXPECT_TRUE(closed);
    EXPECT_EQ(openingsAtClose, 1) << "the open waited on a thread of its own";
    EXPECT_EQ(opened, 0) << "the open gave up";
    EXPECT_TRUE(heldWhenTheOpenReturned) << "the wait ended while the server still held the request";
    EXPECT_TRUE(boxes.isEmpty()) << "quitting reports nothing";
    EXPECT_EQ(w.view()->baseFileName(), before);
    EXPECT_EQ(threadsNamed("served-open"), 1) << "the opening still waits for the server";

    silent.release();
    window.reset();
    EXPECT_EQ(threadsNamed("served-open"), 0) << "the window joined the opening as it went";
}

// A save whose source is held by a silent server shows its modal progress
// dialog while the event loop turns, and its Cancel button stops it: the
// status bar says so and no file is left. The save runs on a thread of its
// own, which is joined when the save returns.
TEST_F(ServedWindowTest, ASaveHeldByTheServerShowsItsDialogAndStopsAtCancel)
{
    RasterPlan plan = cogPlan(2048, 2048);
    plan.pixel = [](int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF); };
    ASSERT_EQ(writeRaster(server->www() + QStringLiteral("/held.tif"), plan), QString());
    ASSERT_TRUE(server->start());
    MainWindow &w = open();
    ASSERT_TRUE(w.openLayerFile(server->url(QStringLiteral("held.tif")), true));
    ASSERT_NE(w.view()->tiledBase(), nullptr);
    settle();
    // From here on the source's pixels wait for a server that never answers.
    server->stop();
    SilentServer silent(server->port());
    ASSERT_TRUE(silent.listening());

    const QString path = dir.filePath(QStringLiteral("saved.tif"));
    w.dialogs().saveFileName = [&](const QString &, const QString &, const QString &) { return path; };
    LoopWatch watch;
    int turnsWhileSaving = 0;
    bool cancelled = false;
    bool modal = false;
    QString label;
    // The save's own thread is the first of that name to start after this;
    // what it starts on its way (GDAL's pool) bears its name and may stay.
    const std::set<long> before = threadIdsNamed("layer-save");
    std::set<long> during;
    watch.onTick([&] {
        const QCursor *cursor = QApplication::overrideCursor();
        if (!cursor || cursor->shape() != Qt::WaitCursor || cancelled)
            return;
        ++turnsWhileSaving;
        for (QProgressDialog *d : w.findChildren<QProgressDialog *>()) {
            if (!d->isVisible() || silent.poll() == 0)
                continue;
            label = d->labelText();
            modal = d->windowModality() == Qt::WindowModal;
            during = threadIdsNamed("layer-save");
            QPushButton *button = d->findChild<QPushButton *>();
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
            QTest::mouseClick(button, Qt::LeftButton);
            cancelled = true;
            // What the save waits for fails now, and it sees the stop.
            silent.release();
        }
    });
    EXPECT_FALSE(w.saveBaseLayerAs());
    EXPECT_TRUE(cancelled) << "the dialog showed while the server held the save";
    EXPECT_GT(turnsWhileSaving, 0);
    EXPECT_EQ(label, QStringLiteral("Saving saved.tif"));
    EXPECT_TRUE(modal);
    std::set<long> started;
    for (long id : during)
        if (!before.count(id))
            started.insert(id);
    ASSERT_FALSE(started.empty()) << "the file was written on a thread of its own";
    EXPECT_EQ(threadIdsNamed("layer-save").count(*started.begin()), 0u) << "the save's thread was joined";
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Saving %1 was cancelled").arg(QDir::toNativeSeparators(path)));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*saved*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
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
