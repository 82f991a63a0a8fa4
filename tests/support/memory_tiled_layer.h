#ifndef MEMORY_TILED_LAYER_H
#define MEMORY_TILED_LAYER_H

#include "TileOverlay.h"
#include "TiledLayer.h"

#include <algorithm>
#include <functional>

// A tiled layer over an in-memory picture for the tests: the original stays
// as it was, edits go into a TileOverlay as in a layer read from a file, and
// every read puts the overlay over the original.
class MemoryTiledLayer : public TiledLayer
{
public:
    using Reader = std::function<QImage(const QRect &)>;

    explicit MemoryTiledLayer(const QImage &picture)
        : original(picture.convertToFormat(QImage::Format_RGB32)), layerSize(original.size())
    {
        read = [this](const QRect &r) { return original.copy(r); };
        overlay.setOriginal(tileReader());
    }
    // A layer of any size whose original pixels `reader` makes on demand.
    MemoryTiledLayer(const QSize &size, Reader reader) : layerSize(size), read(std::move(reader))
    {
        overlay.setOriginal(tileReader());
    }

    QString source() const override { return QStringLiteral("memory"); }
    QSize size() const override { return layerSize; }
    int levelCount() const override { return 1; }
    GeoReference georeference() const override { return GeoReference(); }
    bool compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect) override
    {
        // Nearest pixel at level 0: enough to see the edits.
        for (int y = targetRect.top(); y <= targetRect.bottom(); ++y)
            for (int x = targetRect.left(); x <= targetRect.right(); ++x) {
                const QPointF p = mapping.origin + (x + 0.5) * mapping.dx + (y + 0.5) * mapping.dy;
                const QPoint at(int(p.x()), int(p.y()));
                if (QRect(QPoint(0, 0), layerSize).contains(at))
                    target.setPixel(x, y, readPixels(QRect(at, QSize(1, 1))).pixel(0, 0));
            }
        return true;
    }
    int missingTiles() const override { return 0; }
    void retry() override {}

    QImage readPixels(const QRect &rect) override
    {
        ++reads;
        QImage out = read(rect);
        overlay.paint(0, out, rect);
        return out;
    }
    void writePixels(const QPoint &at, const QImage &pixels) override
    {
        ++writes;
        overlay.write(at, pixels, layerSize);
    }
    bool modified() const override { return !overlay.isEmpty(); }
    const TileOverlay *changes() const override { return &overlay; }

    TileOverlay::Original tileReader()
    {
        return [this](int tx, int ty, QImage &tile) {
            const int s = TileOverlay::TileSize;
            const QRect r = QRect(tx * s, ty * s, s, s) & QRect(QPoint(0, 0), layerSize);
            const QImage pixels = read(r);
            for (int y = 0; y < r.height(); ++y)
                std::copy_n(reinterpret_cast<const QRgb *>(pixels.constScanLine(y)), r.width(),
                            reinterpret_cast<QRgb *>(tile.scanLine(y)));
        };
    }

    const QImage original;
    const QSize layerSize;
    Reader read;
    TileOverlay overlay;
    int reads = 0;
    int writes = 0;
};

#endif
