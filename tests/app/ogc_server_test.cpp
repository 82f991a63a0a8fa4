// A real OGC server as a served layer: MapServer's mapserv serving WMS
// over a local GeoTIFF, behind nginx and fcgiwrap on 127.0.0.1, all
// started by the test. Opened in the window from a GDAL WMS service
// description file, the tiles it shows at actual size are the file's own
// pixels, and nothing is missing.

#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "MainWindow.h"
#include "TileCache.h"
#include "TileLoader.h"
#include "test_window.h"
#include "tile_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tilefiles;

namespace {

// A free port of 127.0.0.1 (bound and let go), or whether one answers.
int localPort(quint16 port, bool free)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int result = -1;
    socklen_t len = sizeof addr;
    if (free) {
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            result = ntohs(addr.sin_port);
    } else {
        // With `free` clear, the result is connect's own: 0 when something accepts on the port and
        // -1 otherwise. start() polls this way until nginx listens.
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    ::close(fd);
    return result;
}

// These values agree with the map file and the XML below. 1024 pixels of 2 m span x from 500000 to
// 502048, and 768 pixels of 2 m run y down from 5400000 to 5398464.
const QSize townSize(1024, 768);
// UTM zone 33 north, 2 m pixels.
const std::vector<double> townTransform{500000, 2, 0, 5400000, 0, -2};

// Each channel is a byte taken from the pixel's coordinates, so a tile drawn at the wrong place or
// scale shows other values. For example, x=300, y=100 gives red 900&255=132, green 500&255=244 and
// blue (300^100)&255=72.
QRgb townPixel(int x, int y)
{
    return qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF);
}

// mapserv under fcgiwrap behind nginx, everything in `prefix`.
class MapServer
{
public:
    // The port is chosen first because url() and nginx.conf both embed it. std::max turns a failed
    // lookup (-1) into port 0.
    explicit MapServer(const QString &prefix) : m_prefix(prefix)
    {
        m_port = quint16(std::max(0, localPort(0, true)));
        // This folder holds the nginx temp paths named in nginx.conf.
        QDir(prefix).mkpath(QStringLiteral("temp"));
        // The map's EXTENT and SIZE match the GeoTIFF written by the test. wms_onlineresource
        // points back at url(), and DATA reads town.tif from the same prefix.
        write(QStringLiteral("town.map"),
              QStringLiteral("MAP\n  NAME \"town\"\n  EXTENT 500000 5398464 502048 5400000\n  SIZE 1024 768\n"
                             "  PROJECTION \"init=epsg:32633\" END\n"
                             "  OUTPUTFORMAT NAME \"png24\" DRIVER \"AGG/PNG\" MIMETYPE \"image/png\" IMAGEMODE RGB"
                             " EXTENSION \"png\" END\n"
                             "  WEB METADATA \"wms_title\" \"town\" \"wms_enable_request\" \"*\" \"wms_srs\" \"EPSG:32633\""
                             " \"wms_onlineresource\" \"%1?\" END END\n"
                             "  LAYER NAME \"town\" TYPE RASTER STATUS ON DATA \"%2/town.tif\"\n"
                             "    PROJECTION \"init=epsg:32633\" END METADATA \"wms_title\" \"town\" END\n  END\nEND\n")
                  .arg(url(), prefix));
        // MS_MAPFILE names the map file, so requests need no map parameter. nginx hands this file
        // to mapserv as MAPSERVER_CONFIG_FILE.
        write(QStringLiteral("mapserver.conf"),
              QStringLiteral("CONFIG\n  ENV\n    MS_MAPFILE \"%1/town.map\"\n  END\nEND\n").arg(prefix));
        // nginx stays in the foreground with no master process, so the QProcess owns the serving
        // process itself and terminate() reaches it. The access log records only '$request
        // $status', which getMaps() counts. /wms is forwarded over the fcgiwrap socket to mapserv.
        write(QStringLiteral("nginx.conf"),
              QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                             "error_log %1/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                             "  log_format brief '$request $status';\n  access_log %1/access.log brief;\n"
                             "  client_body_temp_path %1/temp/body;\n  proxy_temp_path %1/temp/proxy;\n"
                             "  fastcgi_temp_path %1/temp/fastcgi;\n  uwsgi_temp_path %1/temp/uwsgi;\n"
                             "  scgi_temp_path %1/temp/scgi;\n"
                             "  server {\n    listen 127.0.0.1:%2;\n    location /wms {\n"
                             "      fastcgi_pass unix:%1/fcgi.sock;\n"
                             "      fastcgi_param SCRIPT_FILENAME /usr/lib/cgi-bin/mapserv;\n"
                             "      fastcgi_param QUERY_STRING $query_string;\n"
                             "      fastcgi_param REQUEST_METHOD $request_method;\n"
                             "      fastcgi_param SERVER_NAME 127.0.0.1;\n"
                             "      fastcgi_param SERVER_PORT %2;\n"
                             "      fastcgi_param MAPSERVER_CONFIG_FILE %1/mapserver.conf;\n    }\n  }\n}\n")
                  .arg(prefix)
                  .arg(m_port));
    }
    // nginx is stopped first, then fcgiwrap. Each gets a terminate and 5 s to exit, then a kill
    // and 5 s more.
    ~MapServer()
    {
        for (QProcess *p : {&m_nginx, &m_fcgi}) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/wms").arg(m_port); }
    // Both processes must report started within 5 s each. After that it polls up to 200 times at
    // 20 ms intervals, about 4 s in all, until nginx accepts on the port and the fcgiwrap socket
    // file exists.
    bool start()
    {
        m_fcgi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_fcgi.start(QStringLiteral("/usr/sbin/fcgiwrap"),
                     {QStringLiteral("-s"),
                      QStringLiteral("unix:") + m_prefix + QStringLiteral("/fcgi.sock")});
        m_nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_nginx.start(QStringLiteral("/usr/sbin/nginx"),
                      {QStringLiteral("-p"), m_prefix, QStringLiteral("-e"), m_prefix + QStringLiteral("/error.log"),
                       QStringLiteral("-c"), m_prefix + QStringLiteral("/nginx.conf")});
        if (!m_fcgi.waitForStarted(5000) || !m_nginx.waitForStarted(5000))
            return false;
        for (int i = 0; i < 200; ++i) {
            if (localPort(m_port, false) == 0 && QFile::exists(m_prefix + QStringLiteral("/fcgi.sock")))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Counts occurrences of "request=getmap" in the access log, lowercased so that the parameter's
    // case does not matter. It returns 0 when there is no log.
    int getMaps() const
    {
        QFile log(m_prefix + QStringLiteral("/access.log"));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().toLower().count("request=getmap")) : 0;
    }

private:
    // A file that cannot be opened is skipped without a report. The failure then shows up later,
    // in start() or when the layer is opened.
    void write(const QString &name, const QString &text)
    {
        QFile file(m_prefix + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }
    QString m_prefix;
    quint16 m_port = 0;
    QProcess m_nginx;
    QProcess m_fcgi;
};

// Each test gets a fresh temporary folder, GDAL set up, an empty tile cache and settings kept
// inside that folder. Message boxes are recorded in `boxes` and answered with their first button,
// so none blocks the test.
class OgcServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TileReading::initGdal();
        TileCache::instance().clear();
        testwindow::isolateSettings(dir.filePath(QStringLiteral("settings")));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxes << box->text();
            testwindow::clickFirstButtonLater(box);
        });
    }
    void TearDown() override
    {
        DataSets::setMessageBoxHook(nullptr);
        // Clears the settings written during the test, which isolateSettings placed under the
        // temporary folder.
        QSettings().clear();
    }
    QTemporaryDir dir;
    QStringList boxes;
};

TEST_F(OgcServerTest, MapServerWmsShowsTheFilesOwnPixels)
{
    RasterPlan plan;
    plan.width = townSize.width();
    plan.height = townSize.height();
    // TILED=YES is passed as a creation option of the written raster.
    plan.options = {QStringLiteral("TILED=YES")};
    plan.pixel = townPixel;
    plan.transform = townTransform;
    plan.epsg = 32633;
    // writeRaster returns an empty string on success; any other text is its error and is printed
    // by the failed assertion.
    ASSERT_EQ(writeRaster(dir.filePath(QStringLiteral("town.tif")), plan), QString());
    // The server's configuration goes into the same folder as town.tif, which is where the map
    // file's DATA looks for it.
    MapServer server(dir.path());
    ASSERT_TRUE(server.start());

    // A GDAL WMS service description: the file's extent at its own pixel size.
    const QString description = dir.filePath(QStringLiteral("town.xml"));
    {
        QFile xml(description);
        ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
        // The DataWindow and size match the file, and the 256-pixel blocks make 1024/256 = 4
        // columns and 768/256 = 3 rows. That is why the loop below runs tx < 4 and ty < 3.
        QTextStream(&xml) << "<GDAL_WMS><Service name=\"WMS\"><Version>1.1.1</Version><ServerUrl>" << server.url()
                          << "?</ServerUrl><SRS>EPSG:32633</SRS><ImageFormat>image/png</ImageFormat>"
                          << "<Layers>town</Layers></Service><DataWindow><UpperLeftX>500000</UpperLeftX>"
                          << "<UpperLeftY>5400000</UpperLeftY><LowerRightX>502048</LowerRightX>"
                          << "<LowerRightY>5398464</LowerRightY><SizeX>1024</SizeX><SizeY>768</SizeY></DataWindow>"
                          << "<Projection>EPSG:32633</Projection><BandsCount>3</BandsCount>"
                          << "<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY></GDAL_WMS>\n";
    }
    auto w = std::make_unique<MainWindow>();
    w->resize(620, 520);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    DataSets &v = *w->view();
    {
        ASSERT_TRUE(w->openLayerFile(description, true)) << boxes.value(0).toStdString();
        auto *layer = qobject_cast<GdalTiledLayer *>(v.tiledBase());
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->size(), townSize);
        EXPECT_TRUE(layer->georeference().valid());
        // At actual size the tiles shown are full resolution, and they are looked up below at
        // level 0.
        v.actualSize();
        settleView(v);
        EXPECT_EQ(v.missingTiles(), 0);
        // A non-zero count proves the pixels arrived through mapserv and not from the GeoTIFF
        // directly.
        EXPECT_GT(server.getMaps(), 0) << "the tiles came from the server";
        RecordProperty("getMapRequests", server.getMaps());
        // Every full-resolution tile shown is the file's, pixel for pixel.
        int shown = 0;
        for (int ty = 0; ty < 3; ++ty)
            for (int tx = 0; tx < 4; ++tx) {
                // Tile (tx, ty) covers file pixels from tx*256, ty*256 onwards, so each of its
                // pixels is compared with townPixel at that offset.
                const TilePtr tile = TileCache::instance().find(TileKey{layer->id(), 0, tx, ty});
                // The 620×520 window does not show all 12 tiles, so tiles absent from the cache
                // are skipped rather than failed.
                if (!tile)
                    continue;
                ++shown;
                int wrong = 0;
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        wrong += tile->pixel(x, y) != townPixel(tx * 256 + x, ty * 256 + y);
                EXPECT_EQ(wrong, 0) << "tile " << tx << "," << ty;
            }
        EXPECT_GE(shown, 4);
    }
    // Any message box shown during the run fails the test, and its first text is printed.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.value(0).toStdString();
}

} // namespace
