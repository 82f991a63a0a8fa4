#ifndef TILEOVERLAY_H
#define TILEOVERLAY_H

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>

// The changed level-0 tiles of a tiled layer, over its original pixels:
// a sparse set of whole 256 x 256 RGB32 tiles. A tile enters on its first
// write, filled from the original first.
class TileOverlay
{
public:
    // Fills a fresh tile with the original pixels of tile (x, y).
    using Original = std::function<void(int x, int y, QImage &tile)>;

    explicit TileOverlay(Original original) : m_original(std::move(original)) {}

    bool isEmpty() const { return m_tiles.isEmpty(); }
    int tileCount() const { return m_tiles.size(); }
    // The changed tile, or null.
    const QImage *tile(int x, int y) const;
    // Writes `pixels` at level-0 position `at`; returns the level-0 rect changed.
    QRect write(const QPoint &at, const QImage &pixels, const QSize &layerSize);
    void clear() { m_tiles.clear(); }

private:
    Original m_original;
    QHash<QPoint, std::shared_ptr<QImage>> m_tiles;
};

#endif
