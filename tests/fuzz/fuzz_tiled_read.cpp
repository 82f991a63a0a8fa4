// The tiled read path on arbitrary bytes, through GDAL's in-memory files:
// opening a layer, decoding its tiles at every level into the tile cache,
// composing from them, reading pixels for edits. Nothing may crash, and
// everything composed is opaque.

#include "GdalTiledLayer.h"
#include "TileCache.h"
#include "TileReading.h"
#include "TileThreads.h"

#include <QCoreApplication>

#include <cpl_vsi.h>
#include <gdal.h>

#include <cstdlib>
#include <cstring>

namespace {

// Aborts at the first pixel whose alpha is not 0xFF. Each row is read as 32-bit QRgb values, which
// matches the Format_RGB32 targets it is given here.
void checkOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0xFF)
                std::abort();
    }
}

} // namespace

// The QCoreApplication is made before the TileThreads, and GDAL is set up once for all inputs. The
// tile cache gets a budget of 64 << 20 bytes, that is 64 MiB.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_tiled_read";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // Lives, as the application does, until the fuzzer exits.
    static TileThreads *threads = new TileThreads;
    (void)threads;
    TileReading::initGdal();
    TileCache::instance().setBudget(qint64(64) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *path = "/vsimem/fuzz-tiled.tif";
    // VSIMalloc is asked for at least one byte, so an empty input still gets a buffer. The TRUE
    // passed below hands that buffer to GDAL, which frees it when the file is unlinked.
    GByte *copy = static_cast<GByte *>(VSIMalloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    VSIFCloseL(VSIFileFromMemBuffer(path, copy, vsi_l_offset(size), TRUE));
    {
        QString error;
        std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(QString::fromLatin1(path), &error);
        // A refused file must come with an error message; a null layer with an empty error aborts.
        if (!layer) {
            if (error.isEmpty())
                std::abort();
        } else {
            // A layer that opened must report a non-empty size and at least one level.
            if (layer->size().isEmpty() || layer->levelCount() < 1)
                std::abort();
            const TileLoader::Levels levels = layer->levels();
            // One shared dataset on the same in-memory path serves the reads of every level and is
            // closed only after the level loop.
            GDALDatasetH ds = TileReading::openShared(QByteArray(path));
            const int S = TileCache::tileSize;
            // At most the first four levels are decoded, whatever the layer has.
            for (int l = 0; l < std::min(layer->levelCount(), 4); ++l) {
                const LevelSource &level = (*levels)[size_t(l)];
                // Index of the last tile column and row of the level. A width of exactly S gives
                // 0, and a width of S + 1 gives 1.
                const int lastX = (level.width - 1) / S, lastY = (level.height - 1) / S;
                // The first and the last tile of the level. For a level of a single tile both are
                // (0, 0), so that tile is read twice.
                for (QPoint t : {QPoint(0, 0), QPoint(lastX, lastY)}) {
                    std::shared_ptr<QImage> tile = TileCache::instance().allocate();
                    // The cache may refuse a tile, for instance when its budget is used up; that
                    // tile is then skipped.
                    if (!tile)
                        continue;
                    // Filled first so that the part of an edge tile outside the clipped rectangle
                    // is already opaque.
                    tile->fill(Qt::black);
                    // Clipped to the level, so the tile at the far edge is read only as far as the
                    // level's pixels go.
                    const QRect rect = QRect(t.x() * S, t.y() * S, S, S).intersected(QRect(0, 0, level.width, level.height));
                    // The row stride passed is S pixels, the width of the cached tile. A tile
                    // enters the cache under (layer id, level, column, row) only when its read
                    // succeeded.
                    if (TileReading::readRect(ds, level, rect, reinterpret_cast<quint32 *>(tile->bits()), S))
                        TileCache::instance().insert(TileKey{layer->id(), l, t.x(), t.y()}, tile);
                }
                // Level l, its first tile and over the far edge.
                const double n = std::ldexp(1.0, l);
                // The window is scaled by n = 2^l. At l = 2, for example, the first window starts
                // at (-16, -16) and spans 192 x 160, so it overhangs the top-left corner by 8
                // target pixels.
                QImage target(48, 40, QImage::Format_RGB32);
                target.fill(Qt::white);
                layer->compose(PixelMapping::rect(QRectF(-8 * n, -8 * n, 48 * n, 40 * n), target.size()), target,
                               target.rect());
                checkOpaque(target);
                // This window starts 30 and 20 level pixels before the far edges and is 48 x 40.
                // It therefore runs 18 and 20 pixels past the right and bottom edges.
                layer->compose(PixelMapping::rect(QRectF((level.width - 30) * n, (level.height - 20) * n, 48 * n, 40 * n),
                                                  target.size()),
                               target, target.rect());
                checkOpaque(target);
            }
            TileReading::close(ds);
            // Reads at most 40 x 40 pixels from the top-left corner for edits; a null image
            // aborts.
            const QImage pixels = layer->readPixels(QRect(0, 0, std::min(layer->size().width(), 40),
                                                          std::min(layer->size().height(), 40)));
            if (pixels.isNull())
                std::abort();
        }
    }
    // Unlinking frees the buffer handed to GDAL. Clearing the cache keeps tiles of this input from
    // being composed for the next one.
    VSIUnlink(path);
    TileCache::instance().clear();
    return 0;
}
