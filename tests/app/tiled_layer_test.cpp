// Tiled layers read through GDAL: levels from overviews or built ones,
// area-averaged; compose without seams; coarser levels standing in;
// corrupt tiles; the cache's budget over a long walk.

#include "GdalTiledLayer.h"
#include "GeoAlignment.h"
#include "LevelCache.h"
#include "TileCache.h"
#include "TileComposer.h"
#include "TileLoader.h"
#include "TileThreads.h"
#include "tile_files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tilefiles;

namespace {

class TiledLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TileReading::initGdal();
        TileCache::instance().clear();
        TileCache::instance().setBudget(qint64(256) << 20);
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    std::unique_ptr<GdalTiledLayer> openLayer(const QString &file)
    {
        QString error;
        auto layer = GdalTiledLayer::open(file, &error);
        EXPECT_TRUE(layer) << error.toStdString();
        if (layer && !layer->levelFolder().isEmpty())
            levelFolders << layer->levelFolder();
        return layer;
    }
    // Built levels go with the files they were built for.
    void TearDown() override
    {
        for (const QString &folder : levelFolders)
            QDir(folder).removeRecursively();
    }

    QTemporaryDir dir;
    QStringList levelFolders;
};

// Target pixel (i, j) over level-l pixel (i + x0, j + y0), at its centre.
PixelMapping levelGrid(int level, int x0, int y0, const QSize &target)
{
    const double n = std::ldexp(1.0, level);
    return PixelMapping::rect(QRectF(x0 * n, y0 * n, target.width() * n, target.height() * n), target);
}

// The most any pixel of `image` strays from the area-averaged reference.
int worstAgainstAverage(const QImage &image, const RasterPlan &plan, int level, int x0, int y0)
{
    int worst = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            worst = std::max(worst, channelDistance(image.pixel(x, y),
                                                    areaAverage(plan.pixel, QSize(plan.width, plan.height), level,
                                                                x + x0, y + y0)));
    return worst;
}

TEST_F(TiledLayerTest, OverviewsAndBuiltLevelsAreAreaAverages)
{
    // A tiled BigTIFF and a COG carry their own averaged overviews; a plain
    // striped GeoTIFF gets its levels built into the cache folder.
    struct Case
    {
        const char *name;
        RasterPlan plan;
        bool built;
    };
    RasterPlan bigtiff;
    bigtiff.width = 1500;
    bigtiff.height = 1100;
    bigtiff.options = {"TILED=YES", "BIGTIFF=YES", "COMPRESS=DEFLATE"};
    bigtiff.overviews = {2, 4, 8};
    RasterPlan cog = bigtiff;
    cog.options = {"COMPRESS=DEFLATE", "BLOCKSIZE=256", "OVERVIEW_RESAMPLING=AVERAGE"};
    cog.cog = true;
    cog.overviews.clear();
    RasterPlan plain = bigtiff;
    plain.options = {};
    plain.overviews.clear();
    plain.width = 1301;
    plain.height = 777;
    const Case cases[] = {{"big.tif", bigtiff, false}, {"cog.tif", cog, false}, {"plain.tif", plain, true}};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(writeRaster(path(c.name), c.plan), QString());
        auto layer = openLayer(path(c.name));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->size(), QSize(c.plan.width, c.plan.height));
        ASSERT_EQ(layer->levelCount(), 4);
        EXPECT_EQ(layer->levelAvailable(2), !c.built);
        if (c.built) {
            QSignalSpy levels(layer.get(), &GdalTiledLayer::levelsChanged);
            for (int i = 0; i < 400 && layer->buildingLevels(); ++i)
                levels.wait(50);
            ASSERT_FALSE(layer->buildingLevels());
            QCoreApplication::processEvents();
            EXPECT_TRUE(layer->levelAvailable(3));
            EXPECT_TRUE(QFile::exists(layer->levelFolder() + QStringLiteral("/level3.tif")));
        }
        // Level 0 is the file's pixels; each level above the block means,
        // within the rounding of averaging level by level.
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(level);
            // Straddling tile edges at every level but the last.
            const int x0 = level == 3 ? 0 : 200 >> level, y0 = level == 3 ? 0 : 230 >> level;
            QImage image(std::min(180, (c.plan.width >> level) - x0), std::min(120, (c.plan.height >> level) - y0),
                         QImage::Format_RGB32);
            ASSERT_TRUE(composeSettled(*layer, levelGrid(level, x0, y0, image.size()), image));
            EXPECT_LE(worstAgainstAverage(image, c.plan, level, x0, y0), level == 0 ? 0 : level + 1);
        }
    }
}

TEST_F(TiledLayerTest, MagnifiedComposeIsSeamlessAcrossTileEdges)
{
    RasterPlan plan;
    plan.width = 700;
    plan.height = 600;
    plan.options = {"TILED=YES", "COMPRESS=DEFLATE"};
    plan.pixel = [](int x, int y) { return qRgb((x * 5) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF); };
    ASSERT_EQ(writeRaster(path("m.tif"), plan), QString());
    auto layer = openLayer(path("m.tif"));
    ASSERT_TRUE(layer);
    // 3.3x around the corner of four tiles, slightly rotated.
    const QSize size(200, 160);
    PixelMapping m;
    const double a = 0.05, s = 1 / 3.3;
    m.dx = QPointF(s * std::cos(a), s * std::sin(a));
    m.dy = QPointF(-s * std::sin(a), s * std::cos(a));
    m.origin = QPointF(256, 256) - 100 * m.dx - 80 * m.dy;
    QImage image(size, QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, m, image));
    int worst = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QPointF p = m.origin + (x + 0.5) * m.dx + (y + 0.5) * m.dy - QPointF(0.5, 0.5);
            const int x0 = int(std::floor(p.x())), y0 = int(std::floor(p.y()));
            const double fx = p.x() - x0, fy = p.y() - y0;
            double ch[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const double wgt = (k & 1 ? fx : 1 - fx) * (k & 2 ? fy : 1 - fy);
                const QRgb q = plan.pixel(x0 + (k & 1), y0 + (k >> 1));
                ch[0] += wgt * qRed(q);
                ch[1] += wgt * qGreen(q);
                ch[2] += wgt * qBlue(q);
            }
            const QRgb got = image.pixel(x, y);
            worst = std::max({worst, int(std::abs(qRed(got) - ch[0]) + 0.5), int(std::abs(qGreen(got) - ch[1]) + 0.5),
                              int(std::abs(qBlue(got) - ch[2]) + 0.5)});
        }
    EXPECT_LE(worst, 2);
}

// A pixel comes out the same whatever part of the picture is composed with
// it: the view composes its base in pieces (as tiles arrive, as the budget
// of a turn allows), and the pieces must meet as if composed at once. Fine
// lines at reducing and magnifying footprints, pieces starting anywhere.
TEST_F(TiledLayerTest, APixelIsTheSameWhicheverPieceComposesIt)
{
    RasterPlan plan;
    plan.width = 3000;
    plan.height = 2000;
    plan.options = {"TILED=YES", "COMPRESS=DEFLATE"};
    plan.overviews = {2, 4, 8};
    plan.pixel = [](int x, int y) { return (x % 7 == 0 || y % 9 == 0) ? qRgb(20, 20, 20) : qRgb(240, 235, 220); };
    ASSERT_EQ(writeRaster(path("lines.tif"), plan), QString());
    auto layer = openLayer(path("lines.tif"));
    ASSERT_TRUE(layer);
    const QSize size(613, 409);
    for (double footprint : {0.37, 1.0 / 1.6, 1.37, 2.9, 4.43}) {
        SCOPED_TRACE(footprint);
        PixelMapping m;
        m.origin = QPointF(101.3, 77.9);
        m.dx = QPointF(footprint, 0);
        m.dy = QPointF(0, footprint);
        QImage whole(size, QImage::Format_RGB32);
        ASSERT_TRUE(composeSettled(*layer, m, whole));
        QImage pieces(size, QImage::Format_RGB32);
        pieces.fill(Qt::magenta);
        int differ = 0;
        for (const QRect &piece : {QRect(0, 0, 259, 409), QRect(259, 0, 354, 131), QRect(259, 131, 1, 278),
                                   QRect(260, 131, 353, 278)}) {
            ASSERT_TRUE(layer->compose(m, pieces, piece));
            for (int y = piece.top(); y <= piece.bottom(); ++y)
                for (int x = piece.left(); x <= piece.right(); ++x)
                    differ += pieces.pixel(x, y) != whole.pixel(x, y);
        }
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(TiledLayerTest, CoarserLevelStandsInUntilTheWantedOneArrives)
{
    RasterPlan plan = cogPlan(2048, 2048);
    ASSERT_EQ(writeRaster(path("c.tif"), plan), QString());
    auto layer = openLayer(path("c.tif"));
    ASSERT_TRUE(layer);
    const QSize size(300, 200);

    // Nothing in memory yet: the neutral pattern, and the wanted tiles asked for.
    QImage first(size, QImage::Format_RGB32);
    first.fill(Qt::black);
    EXPECT_FALSE(layer->compose(levelGrid(0, 700, 900, size), first, first.rect()));
    EXPECT_EQ(first.pixel(0, 0), TileComposer::pattern(0, 0));
    EXPECT_EQ(first.pixel(8, 0), TileComposer::pattern(8, 0));

    // With level 2 in memory, level 0 first shows it upsampled, then its own
    // pixels; the smooth channels do not jump between the two.
    QImage coarse(QSize(600, 600), QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, levelGrid(2, 0, 0, coarse.size()), coarse));
    for (int i = 0; i < 50; ++i) // drop whatever level-0 tiles have come meanwhile
        QCoreApplication::processEvents();
    TileLoader &loader = TileThreads::current().loader();
    for (int i = 0; i < 200 && loader.pendingCount(); ++i)
        QSignalSpy(layer.get(), &TiledLayer::tilesArrived).wait(10);
    for (int ty = 0; ty < 8; ++ty)
        for (int tx = 0; tx < 8; ++tx)
            TileCache::instance().remove(TileKey{layer->id(), 0, tx, ty});
    QImage before(size, QImage::Format_RGB32);
    EXPECT_FALSE(layer->compose(levelGrid(0, 700, 900, size), before, before.rect()));
    QImage after(size, QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*layer, levelGrid(0, 700, 900, size), after));
    int jump = 0, checker = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb b = before.pixel(x, y), a = after.pixel(x, y);
            jump = std::max({jump, std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            checker = std::max(checker, std::abs(qRed(b) - 120));
            EXPECT_EQ(a, plan.pixel(x + 700, y + 900)) << x << "," << y;
            if (a != plan.pixel(x + 700, y + 900))
                return;
        }
    EXPECT_LE(jump, 1);
    // The stand-in is the average of the checker, not picked pixels of it.
    EXPECT_LE(checker, 2);
}

TEST_F(TiledLayerTest, GeoreferenceAndItsAbsence)
{
    RasterPlan geo;
    geo.width = 300;
    geo.height = 200;
    geo.options = {"TILED=YES"};
    geo.transform = {500000, 0.5, 0, 5400000, 0, -0.5};
    geo.epsg = 32632;
    ASSERT_EQ(writeRaster(path("geo.tif"), geo), QString());
    RasterPlan bare = geo;
    bare.transform.clear();
    bare.epsg = 0;
    ASSERT_EQ(writeRaster(path("bare.tif"), bare), QString());

    auto withGeo = openLayer(path("geo.tif"));
    auto without = openLayer(path("bare.tif"));
    ASSERT_TRUE(withGeo && without);
    ASSERT_TRUE(withGeo->georeference().valid());
    EXPECT_EQ(withGeo->georeference().toMap(QPointF(10, 20)), QPointF(500005, 5399990));
    EXPECT_EQ(GeoAlignment::mapCoordinateText(withGeo->georeference(), QPointF(10, 20)),
              QStringLiteral("E 500005.0  N 5399990.0"));
    EXPECT_FALSE(without->georeference().valid());
    EXPECT_EQ(GeoAlignment::mapCoordinateText(without->georeference(), QPointF(10, 20)), QString());
    EXPECT_FALSE(GeoAlignment(withGeo->georeference(), without->georeference()).valid());
    // Both still show their pixels.
    QImage image(QSize(50, 40), QImage::Format_RGB32);
    ASSERT_TRUE(composeSettled(*without, levelGrid(0, 10, 10, image.size()), image));
    EXPECT_EQ(image.pixel(3, 4), geo.pixel(13, 14));
}

TEST_F(TiledLayerTest, LayersInTwoSystemsAlign)
{
    // A dark square at one map place, drawn in a UTM file and in a
    // geographic one: composed over the UTM layer's pixels, the lens layer's
    // square lands on the base layer's square.
    const double e0 = 490000, n0 = 5420000, res = 2.0;
    const double se = 491000, sn = 5419400; // the square's centre
    RasterPlan base;
    base.width = 1000;
    base.height = 700;
    base.options = {"TILED=YES"};
    base.transform = {e0, res, 0, n0, 0, -res};
    base.epsg = 32632;
    base.pixel = [&](int x, int y) {
        const double e = e0 + (x + 0.5) * res, n = n0 - (y + 0.5) * res;
        return std::abs(e - se) < 40 && std::abs(n - sn) < 40 ? qRgb(0, 0, 0) : qRgb(250, 250, 250);
    };
    ASSERT_EQ(writeRaster(path("utm.tif"), base), QString());

    // The same square in degrees, found through GDAL's own transformation.
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), wgs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32632);
    OSRImportFromEPSG(wgs, 4326);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH back = OCTNewCoordinateTransformation(wgs, utm);
    OGRCoordinateTransformationH there = OCTNewCoordinateTransformation(utm, wgs);
    double lonS = se, latS = sn;
    ASSERT_TRUE(OCTTransform(there, 1, &lonS, &latS, nullptr));
    OCTDestroyCoordinateTransformation(there);
    const double d = 0.00002, lon0 = std::round((lonS - 500 * d) * 1e4) / 1e4, lat0 = std::round((latS + 450 * d) * 1e4) / 1e4;
    RasterPlan lens;
    lens.width = 1000;
    lens.height = 900;
    lens.options = {"TILED=YES"};
    lens.transform = {lon0, d, 0, lat0, 0, -d};
    lens.epsg = 4326;
    lens.pixel = [&](int x, int y) {
        double lon = lon0 + (x + 0.5) * d, lat = lat0 - (y + 0.5) * d;
        OCTTransform(back, 1, &lon, &lat, nullptr);
        return std::abs(lon - se) < 40 && std::abs(lat - sn) < 40 ? qRgb(0, 0, 0) : qRgb(250, 250, 250);
    };
    ASSERT_EQ(writeRaster(path("wgs.tif"), lens), QString());
    OCTDestroyCoordinateTransformation(back);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(wgs);

    auto baseLayer = openLayer(path("utm.tif"));
    auto lensLayer = openLayer(path("wgs.tif"));
    ASSERT_TRUE(baseLayer && lensLayer);
    GeoAlignment alignment(baseLayer->georeference(), lensLayer->georeference());
    ASSERT_TRUE(alignment.valid());
    EXPECT_FALSE(alignment.sameSystem());
    const QSize size(250, 175);
    const PixelMapping baseMapping = PixelMapping::rect(QRectF(0, 0, 1000, 700), size);
    const PixelMapping lensMapping = alignment.lensMapping(baseMapping, size);
    ASSERT_TRUE(bool(lensMapping.exact));
    QImage b(size, QImage::Format_RGB32), l(size, QImage::Format_RGB32);
    b.fill(Qt::white);
    l.fill(Qt::white);
    ASSERT_TRUE(composeSettled(*baseLayer, baseMapping, b));
    ASSERT_TRUE(composeSettled(*lensLayer, lensMapping, l));
    auto darkCentre = [](const QImage &image) {
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const double wgt = std::max(0, 250 - qGreen(image.pixel(x, y))) / 250.0;
                sx += wgt * (x + 0.5);
                sy += wgt * (y + 0.5);
                n += wgt;
            }
        return n > 0 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
    };
    const QPointF cb = darkCentre(b), cl = darkCentre(l);

    EXPECT_NEAR(cb.x(), (se - e0) / res / 4, 0.5);
    EXPECT_NEAR(cb.y(), (n0 - sn) / res / 4, 0.5);
    EXPECT_NEAR(cl.x(), cb.x(), 0.5);
    EXPECT_NEAR(cl.y(), cb.y(), 0.5);

    // The warp's grid stays within a quarter of a lens pixel of the exact one.
    for (QPointF t : {QPointF(0.5, 0.5), QPointF(123.5, 77.5), QPointF(249.5, 174.5)}) {
        const QPointF exact = alignment.lensPixel(baseMapping.origin + t.x() * baseMapping.dx + t.y() * baseMapping.dy);
        const QPointF e = lensMapping.exact(t) - exact;
        EXPECT_LE(std::hypot(e.x(), e.y()), 0.25);
    }
    EXPECT_TRUE(GeoAlignment::mapCoordinateText(lensLayer->georeference(), QPointF(0, 0))
                    .startsWith(QStringLiteral("N %1°  E %2°").arg(lat0, 0, 'f', 6).arg(lon0, 0, 'f', 6)));
}

TEST_F(TiledLayerTest, CorruptTilesShowThePatternAndAreCounted)
{
    RasterPlan plan;
    plan.width = 1024;
    plan.height = 1024;
    plan.options = {"TILED=YES", "COMPRESS=DEFLATE"};
    plan.pixel = [](int x, int y) { return qRgb((x * 7 + y) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF); };
    ASSERT_EQ(writeRaster(path("bad.tif"), plan), QString());
    // Garble the middle of the tile data, and cut a copy in half.
    QFile file(path("bad.tif"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 length = file.size();
    QByteArray bytes = file.readAll();
    ASSERT_TRUE(QFile::copy(path("bad.tif"), path("cut.tif")));
    for (qint64 i = length / 3; i < 2 * length / 3; i += 7)
        bytes[int(i)] = char(bytes[int(i)] ^ 0x5A);
    file.seek(0);
    file.write(bytes);
    file.close();
    QFile cut(path("cut.tif"));
    ASSERT_TRUE(cut.resize(length / 2));

    for (const char *name : {"bad.tif", "cut.tif"}) {
        SCOPED_TRACE(name);
        auto layer = openLayer(path(name));
        ASSERT_TRUE(layer);
        QSignalSpy missing(layer.get(), &TiledLayer::missingChanged);
        QImage image(QSize(1024, 1024), QImage::Format_RGB32); // every tile
        EXPECT_FALSE(composeSettled(*layer, levelGrid(0, 0, 0, image.size()), image, 3000));
        EXPECT_GT(layer->missingTiles(), 0);
        EXPECT_FALSE(missing.isEmpty());
        int patterned = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                patterned += image.pixel(x, y) == TileComposer::pattern(x, y);
        EXPECT_GT(patterned, 0);
        // Retrying counts afresh and fails again, quietly.
        layer->retry();
        EXPECT_EQ(layer->missingTiles(), 0);
        EXPECT_FALSE(composeSettled(*layer, levelGrid(0, 0, 0, image.size()), image, 1000));
        EXPECT_GT(layer->missingTiles(), 0);
    }
}

TEST_F(TiledLayerTest, RefusesWhatItCannotShow)
{
    QString error;
    EXPECT_FALSE(GdalTiledLayer::open(path("none.tif"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.tif")));
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path("f.tif").toUtf8().constData(), 64, 64, 1,
                                 GDT_Float32, nullptr);
    ASSERT_TRUE(ds);
    GDALClose(ds);
    EXPECT_FALSE(GdalTiledLayer::open(path("f.tif"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("8-bit"))) << error.toStdString();
}

TEST_F(TiledLayerTest, CacheStaysWithinItsBudgetOverALongWalk)
{
    // 40000 x 40000, tiled and sparse with empty overviews: made at once,
    // read like any other; some tiles carry pixels.
    const int side = 40000;
    const QByteArray name = path("huge.tif").toUtf8();
    char **options = nullptr;
    options = CSLAddString(options, "TILED=YES");
    options = CSLAddString(options, "SPARSE_OK=YES");
    options = CSLAddString(options, "COMPRESS=DEFLATE");
    options = CSLAddString(options, "BIGTIFF=YES");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), name.constData(), side, side, 3, GDT_Byte, options);
    CSLDestroy(options);
    ASSERT_TRUE(ds);
    int factors[8] = {2, 4, 8, 16, 32, 64, 128, 256};
    ASSERT_EQ(GDALBuildOverviews(ds, "NONE", 8, factors, 0, nullptr, nullptr, nullptr), CE_None);
    std::vector<unsigned char> tile(256 * 256 * 3, 90);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(GDALDatasetRasterIO(ds, GF_Write, (i * 997) % 156 * 256, (i * 331) % 156 * 256, 256, 256, tile.data(), 256,
                            256, GDT_Byte, 3, nullptr, 3, 256 * 3, 1),
                  CE_None);
    GDALClose(ds);

    TileCache &cache = TileCache::instance();
    const qint64 budget = qint64(16) << 20;
    cache.setBudget(budget);
    auto layer = openLayer(path("huge.tif"));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->levelCount(), 9);
    EXPECT_TRUE(layer->levelAvailable(8));
    const QSize size(640, 400);
    QImage image(size, QImage::Format_RGB32);
    qint64 most = 0;
    int complete = 0;
    // Zoom in and out while panning across the whole layer.
    for (int step = 0; step < 240; ++step) {
        const double t = step / 240.0;
        const double scale = std::pow(2.0, 6 * (0.5 + 0.5 * std::sin(step * 0.21))); // 1 .. 64
        const QPointF centre(side * (0.1 + 0.8 * t), side * (0.5 + 0.4 * std::sin(t * 6.28)));
        const QRectF view(centre - QPointF(size.width(), size.height()) * scale / 2, QSizeF(size) * scale);
        complete += layer->compose(PixelMapping::rect(view, size), image, image.rect());
        most = std::max(most, cache.bytes());
        QSignalSpy(layer.get(), &TiledLayer::tilesArrived).wait(5);
        most = std::max(most, cache.bytes());
    }
    EXPECT_LE(most, budget);
    EXPECT_GT(most, budget / 2); // the walk did fill the cache
    EXPECT_GT(complete, 0);
    EXPECT_EQ(layer->missingTiles(), 0);
}

} // namespace

TEST_F(TiledLayerTest, AFrameKeepsAllItsRequestsAndDropsAreSaidOnceIdle)
{
    RasterPlan plan = cogPlan(4096, 4096);
    ASSERT_EQ(writeRaster(path("f.tif"), plan), QString());
    auto layer = openLayer(path("f.tif"));
    ASSERT_TRUE(layer);
    TileCache &cache = TileCache::instance();
    TileLoader &loader = TileThreads::current().loader();
    // What earlier layers left with the loader is said before this test listens.
    for (int i = 0; i < 2000 && loader.pendingCount(); ++i)
        QTest::qWait(5);
    QTest::qWait(20);
    QSignalSpy drained(&loader, &TileLoader::drained);
    auto idle = [&] {
        for (int i = 0; i < 2000 && loader.pendingCount(); ++i)
            QSignalSpy(layer.get(), &TiledLayer::tilesArrived).wait(10);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    };
    auto cached = [&](int x0, int y0, int n) {
        int count = 0;
        for (int ty = y0; ty < y0 + n; ++ty)
            for (int tx = x0; tx < x0 + n; ++tx)
                count += cache.contains(TileKey{layer->id(), 0, tx, ty});
        return count;
    };
    // Level 0, one target pixel per layer pixel: 8 x 8 tiles per quarter.
    auto quarter = [&](int qx, int qy) {
        QImage target(2048, 2048, QImage::Format_RGB32);
        layer->compose(levelGrid(0, qx * 2048, qy * 2048, target.size()), target, target.rect());
    };

    // Three composes in one frame: every tile of each is read.
    {
        const TiledLayer::Frame frame(layer.get());
        quarter(0, 0);
        quarter(1, 0);
        quarter(0, 1);
    }
    idle();
    EXPECT_EQ(cached(0, 0, 8), 64);
    EXPECT_EQ(cached(8, 0, 8), 64);
    EXPECT_EQ(cached(0, 8, 8), 64);
    EXPECT_EQ(drained.count(), 0) << "nothing was dropped";

    // Three pictures one after the other: the first is left behind, its
    // tiles not yet read are dropped, and the loader says so once idle.
    quarter(1, 1);
    QImage small(16, 16, QImage::Format_RGB32);
    layer->compose(levelGrid(0, 0, 0, small.size()), small, small.rect());
    layer->compose(levelGrid(0, 0, 0, small.size()), small, small.rect());
    idle();
    if (cached(8, 8, 8) < 64) {
        EXPECT_EQ(drained.count(), 1);
    }
    // Asked again, the rest come.
    quarter(1, 1);
    idle();
    EXPECT_EQ(cached(8, 8, 8), 64);
}

TEST_F(TiledLayerTest, LevelSetsUnusedForLongOrPastTheCapArePruned)
{
    const QString root = path(QStringLiteral("levels"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // name, days since last use, megabytes, with a use mark or by its files' times
    struct Set
    {
        const char *name;
        int days;
        int mb;
        bool marked;
    };
    const Set sets[] = {{"old", 40, 1, true}, {"week", 7, 3, false}, {"twoDays", 2, 3, true}, {"today", 0, 3, true}};
    for (const Set &s : sets) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(s.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile level(folder + QStringLiteral("/level1.tif"));
        ASSERT_TRUE(level.open(QIODevice::WriteOnly));
        level.resize(qint64(s.mb) << 20);
        level.setFileTime(now.addDays(-s.days - 1), QFileDevice::FileModificationTime);
        level.close();
        if (s.marked) {
            LevelCache::markUsed(folder);
            QFile mark(folder + QStringLiteral("/.used"));
            ASSERT_TRUE(mark.open(QIODevice::ReadWrite));
            mark.setFileTime(now.addDays(-s.days), QFileDevice::FileModificationTime);
        }
    }
    QFile loose(root + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    loose.close();
    auto left = [&] {
        QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.sort();
        return names.join(QLatin1Char(' ')).toStdString();
    };

    // Within the cap: only the set unused for a month goes.
    LevelCache::Pruned p = LevelCache::prune(root, qint64(100) << 20, 30, now);
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(left(), "today twoDays week");
    EXPECT_EQ(p.bytesLeft, qint64(9) << 20);
    // Past a cap of 7 MB: the least recently used goes first.
    p = LevelCache::prune(root, qint64(7) << 20, 30, now);
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(left(), "today twoDays");
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/notes.txt"))) << "only level sets are pruned";

    // Opening a file that needs built levels marks its set as used now.
    RasterPlan plan;
    plan.width = 600;
    plan.height = 500;
    ASSERT_EQ(writeRaster(path(QStringLiteral("plain.tif")), plan), QString());
    auto layer = openLayer(path(QStringLiteral("plain.tif")));
    ASSERT_TRUE(layer);
    ASSERT_FALSE(layer->levelFolder().isEmpty());
    const QFileInfo mark(layer->levelFolder() + QStringLiteral("/.used"));
    EXPECT_TRUE(mark.exists());
    EXPECT_LE(std::abs(mark.lastModified().secsTo(QDateTime::currentDateTime())), 60);
}
