// Layers in an S3-compatible object store (tests/app/s3_server.py, which
// checks each request's signature, started on 127.0.0.1): a 16384 x
// 16384 COG opens as s3://bucket/key and as /vsis3/bucket/key, with the
// endpoint and credentials from the AWS environment variables or from the
// AWS config and credentials files, and is read by ranges; a wrong key and
// a missing object say so; no credential shows in a message, a log line,
// the window title or the recent files; edits are saved through Save As.

#include "DataSets.h"
#include "EditHistory.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "GdalTiledLayer.h"
#include "MainWindow.h"
#include "ObjectStore.h"
#include "RecentFiles.h"
#include "TileCache.h"
#include "TileLoader.h"
#include "test_window.h"
#include "tile_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>

using namespace tilefiles;

namespace {

const int side = 16384;

QRgb storePixel(int x, int y)
{
    const quint32 h = (quint32(x) * 73856093u) ^ (quint32(y) * 19349663u);
    const int v = ((x >> 3) ^ (y >> 3)) + int((h >> 13) & 15);
    return qRgb(v & 0xFF, v & 0xFF, v & 0xFF);
}

// tests/app/s3_server.py as a child process, serving `folder` with one key
// pair and logging each request; stopped when this goes.
class Store
{
public:
    Store(const QString &folder, const QString &log, const QString &key, const QString &secret)
        : m_log(log)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("tests/app/s3_server.py"), folder, log, key, secret});
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000))
            m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~Store()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_port != 0; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Reads of `key` logged since the last call: requests and body bytes.
    std::pair<int, qint64> reads(const QString &key)
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {0, 0};
        file.seek(m_counted);
        const QByteArray text = file.readAll();
        // Only whole lines; a line being written is counted next time.
        const int end = text.lastIndexOf('\n') + 1;
        m_counted += end;
        // "GET 206 bytes=0-16383 16384 /maps/imagery/big.tif"
        const QRegularExpression line(QStringLiteral("^(GET|HEAD) (200|206) \\S+ (\\d+) \\S*/") + QRegularExpression::escape(key)
                                      + QStringLiteral("$"),
                                      QRegularExpression::MultilineOption);
        int count = 0;
        qint64 bytes = 0;
        for (auto it = line.globalMatch(QString::fromUtf8(text.left(end))); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++count;
            bytes += m.captured(3).toLongLong();
        }
        return {count, bytes};
    }

private:
    QProcess m_process;
    QString m_log;
    qint64 m_counted = 0;
    quint16 m_port = 0;
};

// Sets environment variables for a while; those named and not given are unset.
class Environment
{
public:
    Environment()
    {
        for (const char *key : keys)
            m_saved.emplace_back(key, qgetenv(key));
    }
    ~Environment()
    {
        for (const auto &[key, value] : m_saved)
            if (value.isNull())
                qunsetenv(key);
            else
                qputenv(key, value);
    }
    void set(std::initializer_list<std::pair<const char *, QString>> values)
    {
        for (const char *key : keys)
            qunsetenv(key);
        for (const auto &[key, value] : values)
            qputenv(key, value.toUtf8());
    }

private:
    static constexpr const char *keys[] = {"AWS_ACCESS_KEY_ID",     "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                           "AWS_S3_ENDPOINT",       "AWS_ENDPOINT_URL",      "AWS_ENDPOINT_URL_S3",
                                           "AWS_REGION",            "AWS_DEFAULT_REGION",    "AWS_PROFILE",
                                           "AWS_DEFAULT_PROFILE",   "AWS_CONFIG_FILE",       "AWS_SHARED_CREDENTIALS_FILE",
                                           "AWS_HTTPS",             "AWS_VIRTUAL_HOSTING"};
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

// Every line the program logs while this lives.
QStringList *logged = nullptr;
void keepLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (logged)
        logged->append(text);
}

JournalEntry fillOf(const QRect &rect, QRgb colour)
{
    JournalEntry e;
    e.kind = JournalEntry::Fill;
    e.layer = EditHistory::Base;
    e.colour = colour;
    e.rect = rect;
    return e;
}

class ObjectStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TileReading::initGdal();
        // The store is local and sound: a read that takes long is the machine's
        // load, not a fault, so it is not cut off.
        timeout = CPLGetConfigOption("GDAL_HTTP_TIMEOUT", "4");
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "60");
        TileCache::instance().clear();
        testwindow::isolateSettings(dir.filePath(QStringLiteral("settings")));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxes << box->text();
            testwindow::clickFirstButtonLater(box);
        });
        logged = &lines;
        previousHandler = qInstallMessageHandler(keepLine);
        QLoggingCategory::setFilterRules(QStringLiteral("quorvel.*=true"));
    }
    void TearDown() override
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previousHandler);
        logged = nullptr;
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
        VSICurlClearCache();
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", timeout.constData());
    }
    QByteArray timeout;
    QTemporaryDir dir;
    QStringList boxes;
    QStringList lines;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(ObjectStoreTest, ACogInABucketOpensByRangesAndKeepsItsCredentialsToItself)
{
    // The COG, written here and put into the bucket through GDAL.
    RasterPlan plan = cogPlan(side, side);
    plan.bands = 1;
    plan.options << QStringLiteral("LEVEL=1");
    plan.pixel = storePixel;
    const QString local = dir.filePath(QStringLiteral("big.tif"));
    ASSERT_EQ(writeRaster(local, plan), QString());
    const qint64 objectBytes = QFileInfo(local).size();
    const QString key = QStringLiteral("AKIAQUORVELSTOREKEY1");
    const QString secret = QStringLiteral("quorvelStoreSecret/0815+Kx");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("store/maps"))));
    Store store(dir.filePath(QStringLiteral("store")), dir.filePath(QStringLiteral("store.log")), key, secret);
    ASSERT_TRUE(store.running());
    const QString wrongKey = QStringLiteral("AKIAQUORVELNOSUCHKEY");
    const QString wrongSecret = QStringLiteral("quorvelWrongSecret/4711");
    Environment env;
    // The AWS tools' endpoint variable, which GDAL does not read itself.
    env.set({{"AWS_ACCESS_KEY_ID", key}, {"AWS_SECRET_ACCESS_KEY", secret}, {"AWS_ENDPOINT_URL", store.endpoint()},
             {"AWS_REGION", QStringLiteral("eu-central-1")},
             {"AWS_CONFIG_FILE", dir.filePath(QStringLiteral("none"))},
             {"AWS_SHARED_CREDENTIALS_FILE", dir.filePath(QStringLiteral("none"))}});
    ObjectStore::applyAwsSettings();
    ASSERT_EQ(CPLCopyFile("/vsis3/maps/imagery/big.tif", local.toUtf8().constData()), 0)
        << CPLGetLastErrorMsg();
    store.reads(QStringLiteral("big.tif"));
    VSICurlClearCache();

    auto w = std::make_unique<MainWindow>();
    w->resize(620, 520);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    DataSets &v = *w->view();
    const QString url = QStringLiteral("s3://maps/imagery/big.tif");
    auto secretsShown = [&](const QStringList &secrets) {
        QStringList seen = boxes + lines;
        seen << w->windowTitle() << RecentFiles(QStringLiteral("base")).files()
             << RecentFiles(QStringLiteral("lens")).files();
        QStringList found;
        for (const QString &text : seen)
            for (const QString &hidden : secrets)
                if (text.contains(hidden))
                    found << text;
        return found.join(QLatin1Char('\n')).toStdString();
    };

    // A missing object and a wrong key: a message each, nothing opened.
    EXPECT_FALSE(w->openLayerFile(QStringLiteral("s3://maps/imagery/none.tif"), true));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("s3://maps/imagery/none.tif"))) << boxes[0].toStdString();
    // The reason, as the store gave it, in the diagnostic line.
    auto reason = [&](const QString &url, const QString &why) {
        for (const QString &line : lines)
            if (line.contains(url) && line.contains(why))
                return true;
        return false;
    };
    EXPECT_TRUE(reason(QStringLiteral("s3://maps/imagery/none.tif"), QStringLiteral("not exist")))
        << lines.join(QLatin1Char('\n')).toStdString();
    env.set({{"AWS_ACCESS_KEY_ID", wrongKey}, {"AWS_SECRET_ACCESS_KEY", wrongSecret},
             {"AWS_ENDPOINT_URL", store.endpoint()}});
    EXPECT_FALSE(w->openLayerFile(url, true));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].contains(url)) << boxes[1].toStdString();
    EXPECT_TRUE(reason(url, QStringLiteral("Access Key Id"))) << lines.join(QLatin1Char('\n')).toStdString();
    // The right key signed with a wrong secret: the store checks signatures.
    env.set({{"AWS_ACCESS_KEY_ID", key}, {"AWS_SECRET_ACCESS_KEY", wrongSecret},
             {"AWS_ENDPOINT_URL", store.endpoint()}});
    VSICurlClearCache();
    EXPECT_FALSE(w->openLayerFile(url, true));
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[2].contains(url)) << boxes[2].toStdString();
    EXPECT_TRUE(reason(url, QStringLiteral("signature"))) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(v.tiledBase(), nullptr);
    EXPECT_EQ(secretsShown({key, wrongKey, wrongSecret}), "");

    // The right key: it opens, and its first picture and a close-up take a
    // few ranged reads of the object.
    env.set({{"AWS_ACCESS_KEY_ID", key}, {"AWS_SECRET_ACCESS_KEY", secret}, {"AWS_ENDPOINT_URL", store.endpoint()}});
    VSICurlClearCache();
    store.reads(QStringLiteral("big.tif"));
    ASSERT_TRUE(w->openLayerFile(url, true)) << boxes.value(3).toStdString();
    ASSERT_NE(v.tiledBase(), nullptr);
    EXPECT_EQ(v.tiledBase()->size(), QSize(side, side));
    settleView(v);
    const auto [openRequests, openBytes] = store.reads(QStringLiteral("big.tif"));
    v.actualSize();
    settleView(v);
    const auto [closeRequests, closeBytes] = store.reads(QStringLiteral("big.tif"));
    RecordProperty("objectBytes", QString::number(objectBytes).toStdString());
    RecordProperty("openRequests", openRequests);
    RecordProperty("openBytes", QString::number(openBytes).toStdString());
    RecordProperty("closeUpRequests", closeRequests);
    RecordProperty("closeUpBytes", QString::number(closeBytes).toStdString());
    EXPECT_GE(openRequests, 1);
    EXPECT_GE(closeRequests, 1);
    EXPECT_LE(openRequests + closeRequests, 60);
    EXPECT_LT(openBytes + closeBytes, objectBytes / 20) << "read by ranges, not whole";
    EXPECT_EQ(v.missingTiles(), 0);
    // The close-up is the file's own pixels.
    auto *layer = qobject_cast<GdalTiledLayer *>(v.tiledBase());
    ASSERT_TRUE(layer);
    const QImage some = layer->readPixels(QRect(side / 2, side / 2, 64, 64));
    EXPECT_EQ(some.pixel(5, 7), storePixel(side / 2 + 5, side / 2 + 7));
    EXPECT_EQ(RecentFiles(QStringLiteral("base")).files().value(0), url);

    // From the AWS files of a named profile instead, as a /vsis3/ path.
    QFile config(dir.filePath(QStringLiteral("config")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[profile store]\nregion = eu-west-3\nendpoint_url = %1\n").arg(store.endpoint()).toUtf8());
    config.close();
    QFile credentials(dir.filePath(QStringLiteral("credentials")));
    ASSERT_TRUE(credentials.open(QIODevice::WriteOnly));
    credentials.write(QStringLiteral("[store]\naws_access_key_id = %1\naws_secret_access_key = %2\n").arg(key, secret).toUtf8());
    credentials.close();
    env.set({{"AWS_PROFILE", QStringLiteral("store")}, {"AWS_CONFIG_FILE", config.fileName()},
             {"AWS_SHARED_CREDENTIALS_FILE", credentials.fileName()}});
    VSICurlClearCache();
    ASSERT_TRUE(w->openLayerFile(QStringLiteral("/vsis3/maps/imagery/big.tif"), true))
        << boxes.value(3).toStdString();
    ASSERT_NE(v.tiledBase(), nullptr);
    EXPECT_EQ(v.tiledBase()->size(), QSize(side, side));
    settleView(v);
    EXPECT_EQ(v.missingTiles(), 0);
    EXPECT_EQ(boxes.size(), 3);

    // Edits are saved through Save As, offered in the working folder: the
    // GDAL path is no local file to write in place.
    auto *tools = static_cast<EditingTools *>(v.currentEditor());
    ASSERT_TRUE(tools->applyJournalEntry(fillOf(QRect(side / 2, side / 2, 40, 40), qRgb(200, 10, 10))));
    QStringList suggested;
    w->dialogs().saveFileName = [&](const QString &, const QString &name, const QString &) {
        suggested << name;
        return QString();
    };
    EXPECT_FALSE(w->saveLayers());
    ASSERT_EQ(suggested.size(), 1);
    EXPECT_EQ(suggested[0], QDir::current().filePath(QStringLiteral("big.tif")));
    EXPECT_TRUE(v.layerModified(true));
    v.discardEdits();
    EXPECT_EQ(secretsShown({key, secret, wrongKey, wrongSecret}), "");

    w.reset();
}

} // namespace
