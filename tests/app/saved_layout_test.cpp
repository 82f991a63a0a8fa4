// What a saved tiled layer keeps of its file's layout: the tiles' size, the
// compression, the overviews (the edits painted into them, the rest as the
// source had them), and a cloud-optimised GeoTIFF stays one by GDAL's own
// rules. Reopened, it needs no reduced levels built.
#include "GdalTiledLayer.h"
#include "TileCache.h"
#include "TiledSaving.h"
#include "tile_files.h"

#include <QImage>
#include <QTemporaryDir>

#include <gdal.h>
#include <cpl_string.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tilefiles;

namespace {

QRgb sourcePixel(int x, int y)
{
    return qRgb((x * 7 + y * 3) & 0xFF, ((x ^ y) / 3) & 0xFF, (x / 11 + y / 13) & 0xFF);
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

// The pixels of `rect` of a dataset's level (-1: full resolution) as RGB32.
QImage readLevel(GDALDatasetH ds, int overview, const QRect &rect)
{
    QImage out(rect.size(), QImage::Format_RGB32);
    std::vector<unsigned char> bytes(std::size_t(rect.width()) * std::size_t(rect.height()) * 3);
    for (int b = 1; b <= 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        if (overview >= 0)
            band = GDALGetOverview(band, overview);
        if (GDALRasterIO(band, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(), bytes.data() + b - 1,
                         rect.width(), rect.height(), GDT_Byte, 3, rect.width() * 3)
            != CE_None)
            return QImage();
    }
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x) {
            const unsigned char *p = bytes.data() + (std::size_t(y) * std::size_t(rect.width()) + std::size_t(x)) * 3;
            out.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return out;
}

long long tiffOffset(GDALRasterBandH band, const QByteArray &item)
{
    const char *value = GDALGetMetadataItem(band, item.constData(), "TIFF");
    return value ? QByteArray(value).toLongLong() : -1;
}

// What GDAL's cloud-optimised GeoTIFF rules find wrong with a file: the
// layout GDAL reports, every level's directory before any pixel data, the
// directories in the order of the levels, the smallest level's data first
// and the full resolution's last, and each level's tiles in row order.
QStringList cogProblems(const QString &path)
{
    QStringList problems;
    GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
    if (!ds)
        return {QStringLiteral("does not open")};
    const char *layout = GDALGetMetadataItem(ds, "LAYOUT", "IMAGE_STRUCTURE");
    if (!layout || QByteArray(layout) != "COG")
        problems << QStringLiteral("LAYOUT is %1, not COG").arg(layout ? layout : "missing");
    GDALRasterBandH main = GDALGetRasterBand(ds, 1);
    std::vector<GDALRasterBandH> levels{main};
    for (int o = 0; o < GDALGetOverviewCount(main); ++o)
        levels.push_back(GDALGetOverview(main, o));
    long long lastIfd = -1, firstData = -1, previousFirstBlock = -1;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const long long ifd = tiffOffset(levels[l], "IFD_OFFSET");
        if (ifd <= lastIfd)
            problems << QStringLiteral("the directory of level %1 is not after the one before").arg(l);
        lastIfd = ifd;
        int bx = 0, by = 0;
        GDALGetBlockSize(levels[l], &bx, &by);
        const int across = (GDALGetRasterBandXSize(levels[l]) + bx - 1) / bx;
        const int down = (GDALGetRasterBandYSize(levels[l]) + by - 1) / by;
        long long previous = -1;
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x) {
                const long long at = tiffOffset(levels[l], QByteArray("BLOCK_OFFSET_") + QByteArray::number(x) + "_"
                                                              + QByteArray::number(y));
                if (at <= 0)
                    continue;
                if (at < previous)
                    problems << QStringLiteral("level %1: tile %2,%3 is not in row order").arg(l).arg(x).arg(y);
                previous = at;
                firstData = firstData < 0 ? at : std::min(firstData, at);
            }
        const long long firstBlock = tiffOffset(levels[l], "BLOCK_OFFSET_0_0");
        if (l > 0 && firstBlock >= previousFirstBlock)
            problems << QStringLiteral("level %1's data is not before the finer level's").arg(l);
        previousFirstBlock = firstBlock;
    }
    if (lastIfd >= firstData)
        problems << QStringLiteral("a directory comes after pixel data");
    GDALClose(ds);
    return problems;
}

struct Source
{
    const char *name;
    RasterPlan plan;
};

class SavedLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TileReading::initGdal();
        TileCache::instance().clear();
    }
    QTemporaryDir dir;
};

} // namespace

// A COG of 512-pixel tiles, a tiled GeoTIFF of 512-pixel tiles with LZW and
// internal overviews, and one of 256-pixel tiles: each edited (a filled
// square over whole tiles, noise across tile corners) and saved over
// itself keeps its tiles, compression and overviews; each overview has the
// edits as the saved pixels average to and the source's pixels elsewhere;
// the COG is still a valid COG; reopened, the levels the source had are
// there at once.
TEST_F(SavedLayoutTest, SavingKeepsTilesCompressionAndOverviews)
{
    const int width = 3000, height = 2000;
    auto tiff = [&](const QStringList &options, std::vector<int> overviews) {
        RasterPlan plan;
        plan.width = width;
        plan.height = height;
        plan.options = options;
        plan.overviews = std::move(overviews);
        return plan;
    };
    RasterPlan cog = cogPlan(width, height);
    cog.options = {"COMPRESS=DEFLATE", "BLOCKSIZE=512", "OVERVIEW_RESAMPLING=AVERAGE"};
    const std::vector<Source> sources = {
        {"cog", cog},
        {"lzw512", tiff({"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=LZW"}, {2, 4, 8})},
        {"deflate256", tiff({"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE"}, {2, 4, 8, 16})},
    };
    QImage fill(1024, 1024, QImage::Format_RGB32);
    fill.fill(qRgb(250, 30, 90));
    const QPoint fillAt(1024, 512);
    const QImage scribble = noise(300, 200, 7);
    const QPoint scribbleAt(2400, 1400);

    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        RasterPlan plan = source.plan;
        plan.pixel = sourcePixel;
        const QString path = dir.filePath(QStringLiteral("%1.tif").arg(source.name));
        ASSERT_EQ(writeRaster(path, plan), QString());

        // What the source holds: its layout and its overviews' pixels.
        GDALDatasetH before = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
        ASSERT_TRUE(before);
        GDALRasterBandH band = GDALGetRasterBand(before, 1);
        int blockX = 0, blockY = 0;
        GDALGetBlockSize(band, &blockX, &blockY);
        const std::string compression = GDALGetMetadataItem(before, "COMPRESSION", "IMAGE_STRUCTURE");
        const char *layout = GDALGetMetadataItem(before, "LAYOUT", "IMAGE_STRUCTURE");
        const bool wasCog = layout && std::string(layout) == "COG";
        ASSERT_EQ(wasCog, plan.cog);
        const int overviews = GDALGetOverviewCount(band);
        ASSERT_GE(overviews, 3);
        std::vector<QImage> original;
        for (int o = 0; o < overviews; ++o) {
            GDALRasterBandH ov = GDALGetOverview(band, o);
            original.push_back(readLevel(before, o, QRect(0, 0, GDALGetRasterBandXSize(ov), GDALGetRasterBandYSize(ov))));
        }
        GDALClose(before);

        QString error;
        std::vector<bool> fromFile;
        {
            std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(path, &error);
            ASSERT_TRUE(layer) << error.toStdString();
            for (int l = 0; l < layer->levelCount(); ++l)
                fromFile.push_back(layer->levelAvailable(l));
            layer->writePixels(fillAt, fill);
            layer->writePixels(scribbleAt, scribble);
            ASSERT_TRUE(TiledSaver::save(*layer, path, &error)) << error.toStdString();
        }

        GDALDatasetH after = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
        ASSERT_TRUE(after);
        band = GDALGetRasterBand(after, 1);
        int savedX = 0, savedY = 0;
        GDALGetBlockSize(band, &savedX, &savedY);
        EXPECT_EQ(savedX, blockX);
        EXPECT_EQ(savedY, blockY);
        const char *savedCompression = GDALGetMetadataItem(after, "COMPRESSION", "IMAGE_STRUCTURE");
        EXPECT_EQ(std::string(savedCompression ? savedCompression : "NONE"), compression);
        ASSERT_EQ(GDALGetOverviewCount(band), overviews);
        if (wasCog) {
            EXPECT_EQ(cogProblems(path), QStringList());
        }

        // The full resolution: the edits, the source around them.
        const QImage level0 = readLevel(after, -1, QRect(0, 0, width, height));
        ASSERT_FALSE(level0.isNull());
        long long wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                QRgb expected = sourcePixel(x, y);
                if (QRect(fillAt, fill.size()).contains(x, y))
                    expected = fill.pixel(x - fillAt.x(), y - fillAt.y());
                if (QRect(scribbleAt, scribble.size()).contains(x, y))
                    expected = scribble.pixel(x - scribbleAt.x(), y - scribbleAt.y());
                wrong += level0.pixel(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0);

        // Each overview: edited pixels as the saved ones average to, the
        // others as the source's overview had them.
        for (int o = 0; o < overviews; ++o) {
            SCOPED_TRACE("overview " + std::to_string(o));
            const QImage &was = original[std::size_t(o)];
            const int n = 1 << (o + 1);
            ASSERT_EQ(was.width(), (width + n - 1) / n);
            const QImage now = readLevel(after, o, was.rect());
            ASSERT_EQ(now.size(), was.size());
            long long off = 0, stale = 0;
            for (int y = 0; y < was.height(); ++y)
                for (int x = 0; x < was.width(); ++x) {
                    const QRect footprint(x * n, y * n, n, n);
                    if (footprint.intersects(QRect(fillAt, fill.size()))
                        || footprint.intersects(QRect(scribbleAt, scribble.size()))) {
                        const QRgb mean = areaAverage([&](int xx, int yy) { return level0.pixel(xx, yy); },
                                                      QSize(width, height), o + 1, x, y);
                        off += channelDistance(now.pixel(x, y), mean) > 3;
                        stale += QRect(fillAt, fill.size()).contains(footprint)
                                 && now.pixel(x, y) != fill.pixel(0, 0);
                    } else {
                        off += now.pixel(x, y) != was.pixel(x, y);
                    }
                }
            EXPECT_EQ(off, 0);
            EXPECT_EQ(stale, 0);
        }
        GDALClose(after);

        // Reopened, the levels the source gave at once come from the file
        // again: none of them waits to be built.
        std::unique_ptr<GdalTiledLayer> reopened = GdalTiledLayer::open(path, &error);
        ASSERT_TRUE(reopened) << error.toStdString();
        ASSERT_EQ(reopened->levelCount(), int(fromFile.size()));
        for (int l = 0; l < reopened->levelCount(); ++l)
            EXPECT_EQ(reopened->levelAvailable(l), fromFile[std::size_t(l)]) << "level " << l;
    }
}
