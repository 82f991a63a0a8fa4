#include "TileOverlay.h"

#include "TileCache.h"

#include <QPainter>

const QImage *TileOverlay::tile(int x, int y) const
{
    auto found = m_tiles.constFind(QPoint(x, y));
    return found == m_tiles.constEnd() ? nullptr : found.value().get();
}

QRect TileOverlay::write(const QPoint &at, const QImage &pixels, const QSize &layerSize)
{
    const QRect changed = QRect(at, pixels.size()).intersected(QRect(QPoint(0, 0), layerSize));
    if (changed.isEmpty())
        return QRect();
    const QImage source = pixels.convertToFormat(QImage::Format_RGB32);
    const int s = TileCache::tileSize;
    for (int ty = changed.top() / s; ty <= changed.bottom() / s; ++ty) {
        for (int tx = changed.left() / s; tx <= changed.right() / s; ++tx) {
            std::shared_ptr<QImage> &tile = m_tiles[QPoint(tx, ty)];
            if (!tile) {
                tile = std::make_shared<QImage>(s, s, QImage::Format_RGB32);
                tile->fill(Qt::white);
                m_original(tx, ty, *tile);
            }
            const QRect part = changed.intersected(QRect(tx * s, ty * s, s, s));
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const QRgb *from = reinterpret_cast<const QRgb *>(source.constScanLine(y - at.y()))
                    + (part.left() - at.x());
                QRgb *to = reinterpret_cast<QRgb *>(tile->scanLine(y - ty * s)) + (part.left() - tx * s);
                std::copy(from, from + part.width(), to);
            }
        }
    }
    return changed;
}
