// The preparation of reduced levels for a large file without overviews,
// through the real window: the status bar says what is prepared and how far
// it is, and its Cancel button stops it, leaving the layer usable; opened
// again, the preparation goes on to its end and the status bar clears.
#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "LevelCache.h"
#include "MainWindow.h"
#include "TileCache.h"
#include "test_window.h"
#include "tile_files.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gdal.h>
#include <cpl_string.h>

#include <gtest/gtest.h>

#include <vector>

using namespace tilefiles;

namespace {

QRgb bigPixel(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) + (y >> 8)) & 0xFF);
}

// A georeferenced tiled GeoTIFF of side x side pixels without overviews,
// written a strip at a time.
bool writeBigFile(const QString &path, int side)
{
    TileReading::initGdal();
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), side, side, 3, GDT_Byte,
                                 options.List());
    if (!ds)
        return false;
    double transform[6] = {500000.0, 1.0, 0.0, 5400000.0, 0.0, -1.0};
    GDALSetGeoTransform(ds, transform);
    GDALSetProjection(ds, wktOf(32633).constData());
    std::vector<unsigned char> strip(std::size_t(side) * 256 * 3);
    bool ok = true;
    for (int y0 = 0; ok && y0 < side; y0 += 256) {
        const int rows = std::min(256, side - y0);
        unsigned char *p = strip.data();
        for (int y = y0; y < y0 + rows; ++y)
            for (int x = 0; x < side; ++x) {
                const QRgb c = bigPixel(x, y);
                *p++ = (unsigned char)qRed(c);
                *p++ = (unsigned char)qGreen(c);
                *p++ = (unsigned char)qBlue(c);
            }
        ok = GDALDatasetRasterIO(ds, GF_Write, 0, y0, side, rows, strip.data(), side, rows, GDT_Byte, 3, nullptr, 3,
                                 side * 3, 1)
             == CE_None;
    }
    GDALClose(ds);
    return ok;
}

class LevelProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        testwindow::isolateSettings(dir.filePath(QStringLiteral("settings")));
        QDir(LevelCache::root()).removeRecursively();
        TileCache::instance().clear();
    }
    void TearDown() override
    {
        window.reset();
        QSettings().clear();
    }
    MainWindow &open()
    {
        window = std::make_unique<MainWindow>();
        window->resize(640, 520);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    template <typename T> T *part(const char *name) { return window->findChild<T *>(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(LevelProgressTest, PreparingReducedLevelsShowsProgressAndCanBeCancelled)
{
    const QString path = dir.filePath(QStringLiteral("big.tif"));
    ASSERT_TRUE(writeBigFile(path, 6144));

    MainWindow &w = open();
    ASSERT_TRUE(w.openLayerFile(path, true));
    auto *layer = qobject_cast<GdalTiledLayer *>(w.view()->tiledBase());
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->buildingLevels());
    auto *label = part<QLabel>("levelsLabel");
    auto *bar = part<QProgressBar>("levelsBar");
    auto *cancel = part<QToolButton>("levelsCancel");
    ASSERT_TRUE(label && bar && cancel) << "the status bar has no place for the preparation";
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Preparing reduced levels of big.tif\u2026"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));

    // The bar follows the work while the event loop turns.
    for (int i = 0; i < 3000 && bar->value() == 0 && layer->buildingLevels(); ++i)
        QTest::qWait(20);
    EXPECT_GT(bar->value(), 0);
    ASSERT_TRUE(layer->buildingLevels()) << "the preparation ended before it could be cancelled";
    EXPECT_LT(bar->value(), 100);

    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(layer->buildingLevels());
    EXPECT_TRUE(layer->levelsStopped());
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Preparing reduced levels of big.tif was cancelled"));
    // Nothing more is built, and the levels left out stay out.
    std::vector<bool> available;
    for (int l = 0; l < layer->levelCount(); ++l)
        available.push_back(layer->levelAvailable(l));
    QTest::qWait(300);
    for (int l = 0; l < layer->levelCount(); ++l)
        EXPECT_EQ(layer->levelAvailable(l), available[std::size_t(l)]) << "level " << l;
    EXPECT_FALSE(available.back());
    EXPECT_FALSE(label->isVisible());

    // The layer stays usable: at its own resolution it shows its pixels.
    QImage image(256, 256, QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, PixelMapping::rect(QRectF(3000, 2000, 256, 256), image.size()), image));
    EXPECT_EQ(image.pixel(17, 33), bigPixel(3017, 2033));
    w.view()->refreshView();
    const QString folder = layer->levelFolder();
    window.reset();
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty())
        << "a level cut short leaves nothing behind";

    // Opened again, the preparation goes on to its end; then the status bar
    // no longer shows it and every level is there.
    MainWindow &again = open();
    ASSERT_TRUE(again.openLayerFile(path, true));
    layer = qobject_cast<GdalTiledLayer *>(again.view()->tiledBase());
    ASSERT_NE(layer, nullptr);
    label = part<QLabel>("levelsLabel");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    for (int i = 0; i < 6000 && layer->buildingLevels(); ++i)
        QTest::qWait(20);
    ASSERT_FALSE(layer->buildingLevels());
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(part<QProgressBar>("levelsBar")->isVisible());
    for (int l = 0; l < layer->levelCount(); ++l)
        EXPECT_TRUE(layer->levelAvailable(l)) << "level " << l;
}
