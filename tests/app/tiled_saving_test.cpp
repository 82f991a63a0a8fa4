// Saving tiled layers: a new tiled GeoTIFF streamed from the original and
// the changed tiles, read back by GDAL; failures and cancels leave the old
// file as it was.
#include "DataSets.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "GdalTiledLayer.h"
#include "LayerOpening.h"
#include "MainWindow.h"
#include "TileOverlay.h"
#include "TiledSaving.h"
#include "file_overrides.h"
#include "memory_tiled_layer.h"
#include "test_window.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QMessageBox>
#include <QMouseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gdal.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const double geoTransform[6] = {500000.0, 0.5, 0.0, 5400000.0, 0.0, -0.5};

unsigned char sampleAt(int x, int y, int band)
{
    return (unsigned char)((x * (band + 3) + y * (7 - band) + (x ^ y) / 5) & 0xFF);
}

// A tiled RGB GeoTIFF (EPSG:32633, 0.5 m pixels) with internal overviews.
void makeGeoTiff(const QString &path, int width, int height, const char *compression,
                 const double *placement = geoTransform)
{
    GDALAllRegister();
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "256");
    options.SetNameValue("BLOCKYSIZE", "256");
    options.SetNameValue("COMPRESS", compression);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), width, height, 3, GDT_Byte,
                                 options.List());
    ASSERT_TRUE(ds);
    double transform[6];
    std::copy(placement, placement + 6, transform);
    GDALSetGeoTransform(ds, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32633);
    char *wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(ds, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    std::vector<unsigned char> strip(std::size_t(width) * 256 * 3);
    for (int y0 = 0; y0 < height; y0 += 256) {
        const int rows = std::min(256, height - y0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                for (int b = 0; b < 3; ++b)
                    strip[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(b)] =
                        sampleAt(x, y0 + y, b);
        ASSERT_EQ(GDALDatasetRasterIO(ds, GF_Write, 0, y0, width, rows, strip.data(), width, rows, GDT_Byte, 3,
                                      nullptr, 3, width * 3, 1),
                  CE_None);
    }
    int levels[] = {2, 4, 8, 16, 32, 64};
    ASSERT_EQ(GDALBuildOverviews(ds, "AVERAGE", 6, levels, 0, nullptr, nullptr, nullptr), CE_None);
    GDALClose(ds);
}

QByteArray hashOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

long long procStatus(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field))) * 1024;
    return -1;
}

QImage noise(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int(random() & 0xFF), int(random() & 0xFF), int(random() & 0xFF)));
    return image;
}

struct Edit
{
    QPoint at;
    QImage pixels;
};

class TiledSavingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
};

} // namespace

// A 6000 x 4000 Deflate GeoTIFF edited in a few places (a stroke-sized block,
// a whole tile of one colour, a block over tile corners, the partial tiles of
// the lower right corner) and saved under a new name: GDAL reads the edits
// back, every other pixel as the original had it, the same georeference,
// compression and blocks; the saver held a block's worth of pixels, GDAL's
// cache a row of blocks, and the process grew far less than the layer.
TEST_F(TiledSavingTest, SavedFileHasTheEditsAndTheOriginalEverywhereElse)
{
    const int width = 6000, height = 4000;
    const QString original = dir.filePath("town.tif");
    makeGeoTiff(original, width, height, "DEFLATE");
    QString error;
    std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(original, &error);
    ASSERT_TRUE(layer) << error.toStdString();

    QImage tileFill(256, 256, QImage::Format_RGB32);
    tileFill.fill(qRgb(250, 20, 120));
    const std::vector<Edit> edits = {{{1000, 1000}, noise(37, 5, 1)},
                                     {{5 * 256, 5 * 256}, tileFill},
                                     {{2550, 3000}, noise(350, 300, 2)},
                                     {{5990, 3991}, noise(10, 9, 3)}};
    for (const Edit &e : edits)
        layer->writePixels(e.at, e.pixels);
    ASSERT_TRUE(layer->modified());

    const QString saved = dir.filePath("town-edited.tif");
    TiledSaver::Progress progress;
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long long before = procStatus("VmRSS:");
    ASSERT_TRUE(TiledSaver::save(*layer, saved, &error, &progress)) << error.toStdString();
    const long long peak = procStatus("VmHWM:");
#ifndef __SANITIZE_ADDRESS__
    // (Under AddressSanitizer freed blocks wait in its quarantine, resident.)
    const long long layerBytes = (long long)width * height * 3;
    EXPECT_LT(peak - before, layerBytes / 3) << "grew " << (peak - before) / 1024 << " KiB";
#else
    (void)peak;
    (void)before;
#endif
    EXPECT_LT(progress.peakBytes.load(), std::size_t(1) << 20);
    // GDAL's block cache carries about a row of blocks of each file.
    const long long rowOfBlocks = (long long)width * 256 * 3;
    EXPECT_LT(progress.peakCacheBytes.load(), 4 * rowOfBlocks);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    EXPECT_EQ(progress.total.load(), (long long)((width + 255) / 256) * ((height + 255) / 256));

    GDALDatasetH back = GDALOpen(saved.toUtf8().constData(), GA_ReadOnly);
    ASSERT_TRUE(back);
    EXPECT_EQ(GDALGetRasterXSize(back), width);
    EXPECT_EQ(GDALGetRasterYSize(back), height);
    EXPECT_EQ(GDALGetRasterCount(back), 3);
    double transform[6];
    ASSERT_EQ(GDALGetGeoTransform(back, transform), CE_None);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(transform[i], geoTransform[i]);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(back));
    ASSERT_TRUE(srs);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "32633");
    OSRDestroySpatialReference(srs);
    EXPECT_STREQ(GDALGetMetadataItem(back, "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    int bx = 0, by = 0;
    GDALGetBlockSize(GDALGetRasterBand(back, 1), &bx, &by);
    EXPECT_EQ(bx, 256);
    EXPECT_EQ(by, 256);

    // Every pixel, a strip at a time.
    std::vector<unsigned char> strip(std::size_t(width) * 256 * 3);
    long long wrong = 0;
    for (int y0 = 0; y0 < height; y0 += 256) {
        const int rows = std::min(256, height - y0);
        ASSERT_EQ(GDALDatasetRasterIO(back, GF_Read, 0, y0, width, rows, strip.data(), width, rows, GDT_Byte, 3,
                                      nullptr, 3, width * 3, 1),
                  CE_None);
        for (int y = y0; y < y0 + rows; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char expected[3] = {sampleAt(x, y, 0), sampleAt(x, y, 1), sampleAt(x, y, 2)};
                for (const Edit &e : edits)
                    if (QRect(e.at, e.pixels.size()).contains(x, y)) {
                        const QRgb c = e.pixels.pixel(x - e.at.x(), y - e.at.y());
                        expected[0] = (unsigned char)qRed(c);
                        expected[1] = (unsigned char)qGreen(c);
                        expected[2] = (unsigned char)qBlue(c);
                    }
                const unsigned char *got = strip.data() + (std::size_t(y - y0) * std::size_t(width) + std::size_t(x)) * 3;
                if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2])
                    ++wrong;
            }
    }
    GDALClose(back);
    EXPECT_EQ(wrong, 0);
}

// Edits show at every zoom: composed whole at a quarter and a sixteenth of
// its size (from the file's overviews), the layer shows a filled block in
// its colour and a stroke as its average, the rest as the original.
TEST_F(TiledSavingTest, EditsShowAtEveryLevel)
{
    const QString path = dir.filePath("zoom.tif");
    makeGeoTiff(path, 6000, 4000, "DEFLATE");
    QString error;
    std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(path, &error);
    ASSERT_TRUE(layer) << error.toStdString();
    QImage block(1024, 1024, QImage::Format_RGB32);
    block.fill(qRgb(255, 0, 0));
    layer->writePixels(QPoint(2048, 1024), block);
    // A 64 x 64 block of green and blue stripes averages to half of each.
    QImage stripes(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
    layer->writePixels(QPoint(4096, 3072), stripes);

    for (int reduction : {4, 16}) {
        SCOPED_TRACE("reduced " + std::to_string(reduction) + " times");
        QImage target(6000 / reduction, 4000 / reduction, QImage::Format_RGB32);
        const PixelMapping mapping = PixelMapping::rect(QRectF(0, 0, 6000, 4000), target.size());
        QElapsedTimer clock;
        clock.start();
        bool complete = false;
        while (!(complete = layer->compose(mapping, target, target.rect())) && clock.elapsed() < 20000)
            QTest::qWait(20);
        ASSERT_TRUE(complete);
        const QRgb inBlock = target.pixel((2048 + 512) / reduction, (1024 + 512) / reduction);
        EXPECT_EQ(inBlock, qRgb(255, 0, 0));
        const QRgb inStripes = target.pixel((4096 + 32) / reduction, (3072 + 32) / reduction);
        EXPECT_NEAR(qGreen(inStripes), 128, 2);
        EXPECT_NEAR(qBlue(inStripes), 128, 2);
        EXPECT_EQ(qRed(inStripes), 0);
        const QRgb outside = target.pixel(100 / reduction + 1, 3000 / reduction);
        EXPECT_NE(outside, qRgb(255, 0, 0));
    }
}

// The original's compression is kept where GDAL writes it.
TEST_F(TiledSavingTest, KeepsTheOriginalsCompression)
{
    for (const char *compression : {"LZW", "NONE"}) {
        SCOPED_TRACE(compression);
        const QString original = dir.filePath(QStringLiteral("small-%1.tif").arg(compression));
        makeGeoTiff(original, 700, 300, compression);
        TileOverlay changes;
        QImage dot(3, 3, QImage::Format_RGB32);
        dot.fill(Qt::green);
        changes.write(QPoint(600, 290), dot, QSize(700, 300));
        const QString saved = dir.filePath(QStringLiteral("saved-%1.tif").arg(compression));
        QString error;
        ASSERT_TRUE(TiledSaver::save(original, &changes, saved, &error)) << error.toStdString();
        GDALDatasetH back = GDALOpen(saved.toUtf8().constData(), GA_ReadOnly);
        ASSERT_TRUE(back);
        const char *written = GDALGetMetadataItem(back, "COMPRESSION", "IMAGE_STRUCTURE");
        EXPECT_EQ(std::string(written ? written : "NONE"), compression);
        unsigned char rgb[3];
        ASSERT_EQ(GDALDatasetRasterIO(back, GF_Read, 601, 291, 1, 1, rgb, 1, 1, GDT_Byte, 3, nullptr, 3, 3, 1), CE_None);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[0], 0);
        GDALClose(back);
    }
}

// Saving over the original in a folder that cannot be written fails with
// the reason and leaves the file byte for byte and the layer modified; a
// cancelled save leaves the old file and nothing beside it.
TEST_F(TiledSavingTest, FailuresAndCancelsLeaveTheOldFile)
{
    const QString folder = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/layer.tif";
    makeGeoTiff(path, 1500, 1100, "DEFLATE");
    const QByteArray hash = hashOf(path);
    QString error;
    std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(path, &error);
    ASSERT_TRUE(layer) << error.toStdString();
    layer->writePixels(QPoint(10, 10), noise(300, 300, 4));

    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0555), 0);
    {
        WithoutFileOverrides asUser;
        EXPECT_FALSE(TiledSaver::save(*layer, path, &error));
    }
    ::chmod(folder.toUtf8().constData(), 0755);
    EXPECT_TRUE(error.contains("Permission denied")) << error.toStdString();
    EXPECT_EQ(hashOf(path), hash);
    EXPECT_TRUE(layer->modified());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"layer.tif"});

    // A cancelled save.
    TiledSaver::Progress progress;
    progress.cancel = true;
    EXPECT_FALSE(TiledSaver::save(*layer, path, &error, &progress));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(hashOf(path), hash);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"layer.tif"});

    // Then saved over itself: the permissions stay, the edit is in.
    ASSERT_EQ(::chmod(path.toUtf8().constData(), 0640), 0);
    ASSERT_TRUE(TiledSaver::save(*layer, path, &error)) << error.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(hashOf(path), hash);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"layer.tif"});

    // Not a GeoTIFF name.
    EXPECT_FALSE(TiledSaver::save(*layer, folder + "/layer.png", &error));
    EXPECT_TRUE(error.contains(".tif"));
}

namespace {

// The colour of a pixel of a GeoTIFF as GDAL reads it.
QRgb pixelOf(const QString &path, int x, int y)
{
    GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
    if (!ds)
        return 0;
    unsigned char rgb[3] = {0, 0, 0};
    const CPLErr e = GDALDatasetRasterIO(ds, GF_Read, x, y, 1, 1, rgb, 1, 1, GDT_Byte, 3, nullptr, 3, 3, 1);
    GDALClose(ds);
    return e == CE_None ? qRgb(rgb[0], rgb[1], rgb[2]) : 0;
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

} // namespace

// Through the window: "Save layers" writes a tiled layer's edits back into
// its own GeoTIFF without asking for a name; a failed save is a message box
// naming the path and the reason, and the layer stays modified; a served
// layer always goes through Save As, offered as a GeoTIFF of its own name in
// the working folder.
TEST_F(TiledSavingTest, WindowSavesTiledLayers)
{
    testwindow::isolateSettings(dir.filePath("settings.ini"));
    const QString path = dir.filePath("base.tif");
    makeGeoTiff(path, 1500, 1000, "DEFLATE");
    const QString lensPath = dir.filePath("lens.png");
    QImage lensPicture(120, 80, QImage::Format_RGB32);
    lensPicture.fill(Qt::yellow);
    ASSERT_TRUE(lensPicture.save(lensPath));
    const QString url = QStringLiteral("https://maps.example.org/tiles/town.tif");
    setTiledLayerOpener([&](const QString &name, QString *error) -> std::unique_ptr<TiledLayer> {
        if (name != url)
            return GdalTiledLayer::open(name, error);
        return std::make_unique<MemoryTiledLayer>(QSize(2000, 1000), [](const QRect &r) {
            QImage pixels(r.size(), QImage::Format_RGB32);
            pixels.fill(Qt::gray);
            return pixels;
        });
    });

    MainWindow window;
    window.resize(800, 600);
    window.setStartFiles(path, lensPath);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DataSets *view = window.view();
    ASSERT_TRUE(view->tiledBase());
    auto *tools = static_cast<EditingTools *>(view->currentEditor());
    QStringList suggested;
    window.dialogs().saveFileName = [&](const QString &, const QString &name, const QString &filter) {
        suggested << name << filter;
        return QString();
    };
    QStringList boxes;
    DataSets::setMessageBoxHook([&](QMessageBox *box) {
        boxes << box->text();
        testwindow::clickFirstButtonLater(box);
    });

    ASSERT_TRUE(tools->applyJournalEntry(fillOf(QRect(100, 100, 400, 300), qRgb(10, 200, 30))));
    ASSERT_TRUE(view->layerModified(true));
    ASSERT_TRUE(window.saveLayers());
    EXPECT_TRUE(suggested.isEmpty());
    EXPECT_FALSE(view->layerModified(true));
    EXPECT_EQ(pixelOf(path, 150, 150), qRgb(10, 200, 30));
    EXPECT_EQ(pixelOf(path, 50, 50), qRgb(sampleAt(50, 50, 0), sampleAt(50, 50, 1), sampleAt(50, 50, 2)));

    // A folder that cannot be written.
    ASSERT_TRUE(tools->applyJournalEntry(fillOf(QRect(700, 500, 30, 30), qRgb(200, 0, 200))));
    const QByteArray hash = hashOf(path);
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0555), 0);
    bool savedAnyway = true;
    {
        WithoutFileOverrides asUser;
        savedAnyway = window.saveLayers();
    }
    ::chmod(dir.path().toUtf8().constData(), 0755);
    EXPECT_FALSE(savedAnyway);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QDir::toNativeSeparators(path))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("Permission denied")) << boxes[0].toStdString();
    EXPECT_EQ(hashOf(path), hash);
    EXPECT_TRUE(view->layerModified(true));
    view->discardEdits();

    // A served layer: always Save As; cancelling it keeps the edits.
    ASSERT_TRUE(view->setBaseImageFile(url));
    ASSERT_TRUE(view->tiledBase());
    ASSERT_TRUE(tools->applyJournalEntry(fillOf(QRect(0, 0, 50, 50), qRgb(1, 2, 3))));
    EXPECT_FALSE(window.saveLayers());
    ASSERT_EQ(suggested.size(), 2);
    EXPECT_EQ(suggested[0], QDir::current().filePath("town.tif"));
    EXPECT_TRUE(suggested[1].contains("*.tif"));
    EXPECT_TRUE(view->layerModified(true));
    view->discardEdits();
    DataSets::setMessageBoxHook(nullptr);
    setTiledLayerOpener(nullptr);
}

namespace {

void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    send(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i)
        send(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

} // namespace

// The whole way through the real window: a georeferenced GeoTIFF opens as a
// tiled base layer, a fill and a curve drawn with the mouse land in its
// tiles (the records' pixels in the colour, their surroundings as the file
// has them), undo puts the file's pixels back and redo the edits, and "Save
// layers" writes them into the file.
TEST_F(TiledSavingTest, EditAndSaveATiledLayerThroughTheWindow)
{
    testwindow::isolateSettings(dir.filePath("settings.ini"));
    const QString path = dir.filePath("map.tif");
    makeGeoTiff(path, 1500, 1000, "DEFLATE");
    const QString lensPath = dir.filePath("lens.png");
    QImage lensPicture(120, 80, QImage::Format_RGB32);
    lensPicture.fill(Qt::yellow);
    ASSERT_TRUE(lensPicture.save(lensPath));
    DataSets::setMessageBoxHook([](QMessageBox *box) { testwindow::clickFirstButtonLater(box); });

    MainWindow window;
    window.resize(700, 560);
    window.setStartFiles(path, lensPath);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DataSets *view = window.view();
    TiledLayer *base = view->tiledBase();
    ASSERT_TRUE(base);
    ASSERT_EQ(base->size(), QSize(1500, 1000));
    auto *tools = static_cast<EditingTools *>(view->currentEditor());
    auto original = [](const QRect &r) {
        QImage pixels(r.size(), QImage::Format_RGB32);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                pixels.setPixel(x, y, qRgb(sampleAt(r.x() + x, r.y() + y, 0), sampleAt(r.x() + x, r.y() + y, 1),
                                           sampleAt(r.x() + x, r.y() + y, 2)));
        return pixels;
    };

    // Away from the lens, in the picture's upper left.
    const QPoint corner = view->pictureRect().topLeft();
    view->setDrawColour(QColor(250, 0, 250));
    view->select();
    gesture(view, {corner + QPoint(20, 20), corner + QPoint(60, 50), corner + QPoint(110, 90)});
    ASSERT_EQ(tools->baseUndoList().size(), 1u);
    const QRect filled = tools->baseUndoList().front()->bounds();
    ASSERT_GT(filled.width(), 100);
    QImage expected(filled.size(), QImage::Format_RGB32);
    expected.fill(qRgb(250, 0, 250));
    EXPECT_EQ(base->readPixels(filled), expected);
    const QRect around = filled.adjusted(-3, -3, 3, 3);
    QImage ring = base->readPixels(around);
    EXPECT_EQ(ring.copy(QRect(0, 0, around.width(), 3)), original(QRect(around.topLeft(), QSize(around.width(), 3))));

    view->setDrawColour(QColor(0, 250, 0));
    view->setStrokeWidth(5);
    view->edit();
    gesture(view, {corner + QPoint(150, 30), corner + QPoint(260, 120), corner + QPoint(300, 60)});
    ASSERT_EQ(tools->baseUndoList().size(), 2u);
    const EditRecord &curve = *tools->baseUndoList().front();
    ASSERT_GT(curve.count(), 500);
    const QImage drawn = base->readPixels(curve.bounds());
    for (const anmPoint &p : curve.points())
        ASSERT_EQ(drawn.pixel(int(p.x) - curve.bounds().left(), int(p.y) - curve.bounds().top()), qRgb(0, 250, 0));

    view->undo();
    view->undo();
    EXPECT_EQ(base->readPixels(filled), original(filled));
    EXPECT_EQ(base->readPixels(curve.bounds()), original(curve.bounds()));
    view->redo();
    view->redo();
    EXPECT_EQ(base->readPixels(filled), expected);

    ASSERT_TRUE(window.saveLayers());
    EXPECT_FALSE(view->layersModified());
    EXPECT_EQ(pixelOf(path, filled.center().x(), filled.center().y()), qRgb(250, 0, 250));
    const anmPoint p = curve.points()[curve.points().size() / 2];
    EXPECT_EQ(pixelOf(path, int(p.x), int(p.y)), qRgb(0, 250, 0));
    EXPECT_EQ(pixelOf(path, 1400, 900), qRgb(sampleAt(1400, 900, 0), sampleAt(1400, 900, 1), sampleAt(1400, 900, 2)));
    DataSets::setMessageBoxHook(nullptr);
}

// Edits of a tiled layer go into the journal like any others: a session
// that ends without saving leaves them, and the next one, showing other
// files, restores them onto the same GeoTIFF read in tiles, pixel for pixel.
TEST_F(TiledSavingTest, EditsOfATiledLayerAreRestoredFromTheJournal)
{
    testwindow::isolateSettings(dir.filePath("settings.ini"));
    const QString path = dir.filePath("restore.tif");
    makeGeoTiff(path, 1500, 1000, "DEFLATE");
    const QString lensPath = dir.filePath("lens.png");
    const QString otherPath = dir.filePath("other.png");
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(lensPath));
    picture.fill(Qt::cyan);
    ASSERT_TRUE(picture.save(otherPath));
    const QString journal = dir.filePath("data/edits.journal");
    auto open = [&](const QString &base, const QString &lens) {
        auto w = std::make_unique<MainWindow>();
        w->view()->journal().setPath(journal);
        w->view()->setBaseImageFile(base);
        w->view()->setLensImageFile(lens);
        w->dialogs().recoverEdits = [](const QString &, const QString &, bool) { return MainWindow::RestoreEdits; };
        w->resize(600, 500);
        w->show();
        return w;
    };

    QImage edited;
    {
        auto w = open(path, lensPath);
        DataSets *view = w->view();
        ASSERT_TRUE(view->tiledBase());
        const QPoint corner = view->pictureRect().topLeft();
        view->setDrawColour(QColor(90, 40, 250));
        view->select();
        gesture(view, {corner + QPoint(30, 30), corner + QPoint(140, 100)});
        view->setStrokeWidth(7);
        view->edit();
        gesture(view, {corner + QPoint(20, 150), corner + QPoint(200, 40), corner + QPoint(260, 160)});
        view->undo();
        view->redo();
        edited = view->tiledBase()->readPixels(QRect(0, 0, 1500, 1000));
        ASSERT_TRUE(view->layersModified());
        w->view()->journal().flush();
    }
    const EditJournal::Recovered left = EditJournal::read(journal);
    ASSERT_GE(left.entries.size(), 4u);

    auto w = open(otherPath, otherPath);
    EXPECT_EQ(w->offerRecovery(), int(left.entries.size()));
    ASSERT_TRUE(w->view()->tiledBase());
    EXPECT_EQ(w->view()->tiledBase()->readPixels(QRect(0, 0, 1500, 1000)), edited);
    EXPECT_TRUE(w->view()->layersModified());
    w->view()->discardEdits();
}

// A lens layer lined up with the base layer by their georeferences (it
// covers part of the base layer's ground at half its resolution): a fill
// drawn over both lands on the same ground in each, and in the lens layer's
// own tiles.
TEST_F(TiledSavingTest, EditsOfAGeoreferencedLensLayerFollowItsPlaceOnTheGround)
{
    testwindow::isolateSettings(dir.filePath("settings.ini"));
    const QString basePath = dir.filePath("ground.tif");
    const QString lensPath = dir.filePath("photo.tif");
    makeGeoTiff(basePath, 1500, 1000, "DEFLATE");
    // Base pixel (200, 200) is the lens layer's (0, 0); a lens pixel is two base pixels.
    const double lensPlace[6] = {500100.0, 1.0, 0.0, 5399900.0, 0.0, -1.0};
    makeGeoTiff(lensPath, 600, 400, "DEFLATE", lensPlace);

    MainWindow window;
    window.resize(700, 560);
    window.setStartFiles(basePath, lensPath);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DataSets *view = window.view();
    ASSERT_TRUE(view->tiledBase());
    ASSERT_TRUE(view->tiledLens());
    auto *tools = static_cast<EditingTools *>(view->currentEditor());

    // Base pixels about (280..700, 250..450), away from the lens in the middle.
    const QRect picture = view->pictureRect();
    auto at = [&](double bx, double by) {
        return picture.topLeft() + QPoint(int(bx * picture.width() / 1500), int(by * picture.height() / 1000));
    };
    view->setDrawColour(QColor(255, 128, 0));
    view->select();
    gesture(view, {at(280, 250), at(500, 350), at(700, 450)});
    ASSERT_EQ(tools->baseUndoList().size(), 1u);
    ASSERT_EQ(tools->lensUndoList().size(), 1u);
    const QRect onBase = tools->baseUndoList().front()->bounds();
    const QRect onLens = tools->lensUndoList().front()->bounds();
    EXPECT_NEAR(onLens.left(), (onBase.left() - 200) / 2.0, 1.0);
    EXPECT_NEAR(onLens.top(), (onBase.top() - 200) / 2.0, 1.0);
    EXPECT_NEAR(onLens.right(), (onBase.right() - 200) / 2.0, 1.0);
    EXPECT_NEAR(onLens.bottom(), (onBase.bottom() - 200) / 2.0, 1.0);
    QImage expected(onLens.size(), QImage::Format_RGB32);
    expected.fill(qRgb(255, 128, 0));
    EXPECT_EQ(view->tiledLens()->readPixels(onLens), expected);
    view->discardEdits();
}
