#ifndef TILEOVERLAY_H
#define TILEOVERLAY_H

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// The edits of a tiled layer: the level-0 tiles that differ from the
// original, each whole (the original's pixels with the edits over them).
// Every changed tile keeps its own reduced copies down to one pixel (levels
// 1 to 8), so that the layer shows its edits at every zoom without reading
// anything: since tiles start at multiples of 256, a pixel of a level up to 8
// lies inside one tile and its value comes from that tile alone. A tile of
// one colour (a fill) is held as that colour. What it holds follows the
// edits, never the layer.
//
// Levels reduce by area averaging, sizes rounded up: pixel (x, y) of level
// l is the rounded mean of the pixels (2x..2x+1, 2y..2y+1) of level l - 1
// that exist (reduce() below); the tiled layer's own levels follow the same
// rule, so edited and unedited tiles meet without a seam.
class TileOverlay
{
public:
    enum
    {
        TileSize = 256,
        // Levels 0..8: a tile reduces to a single pixel at level 8.
        TileLevels = 9
    };

    // Fills `tile` (TileSize square, RGB32) with the original's level-0
    // tile (tx, ty); pixels beyond the layer's edge may be left as they are.
    using Original = std::function<void(int tx, int ty, QImage &tile)>;

    explicit TileOverlay(Original original = Original());
    void setOriginal(Original original) { readOriginal = std::move(original); }

    bool isEmpty() const { return tiles.empty(); }
    int tileCount() const { return int(tiles.size()); }
    // What the changed tiles hold in memory.
    std::size_t bytes() const;
    void clear();
    // The layer's size as the last write gave it.
    QSize layerSize() const { return size; }

    // Writes `pixels` (any 32-bit format; alpha is dropped) with its top-left
    // at level-0 position `at`, clipped to the layer. A tile changed for the
    // first time starts from the original's pixels, read unless the write
    // covers it whole. A whole tile written back as the original has it
    // leaves the set. Returns the level-0 pixels written.
    QRect write(const QPoint &at, const QImage &pixels, const QSize &layerSize);

    // The changed level-0 tile (TileSize square; beyond the layer's edge its
    // pixels mean nothing), or null.
    const QImage *tile(int tx, int ty) const;
    bool changed(int tx, int ty) const { return tiles.count(key(tx, ty)) != 0; }
    // The changed tiles, in row order.
    std::vector<QPoint> changedTiles() const;
    // The pixels of changed tile (tx, ty) at `level` (0..8), clipped to the
    // layer; a null image when the tile is not changed.
    QImage tileImage(int tx, int ty, int level = 0) const;
    // Level-0 pixel rectangle of tile (tx, ty), clipped to the layer.
    QRect tileRect(int tx, int ty) const;

    // `image` holds the pixels of `levelRect` at `level` (RGB32, top-left at
    // levelRect's top-left) as the original has them: the changed pixels are
    // put in. Exact up to level 8; above, where a pixel spans several tiles,
    // each changed tile moves it by its share of its own change (a whole
    // tile filled with one colour, never read, by its change from the pixel).
    void paint(int level, QImage &image, const QRect &levelRect) const;

    // Whether a change reaches the pixels of `levelRect` at `level`.
    bool reaches(int level, const QRect &levelRect) const;
    // Tile (tx, ty) of level `level` (a TileSize square that `original`
    // holds as the original has it) with the changes painted in; `original`
    // itself where none reaches it. The latest ones asked for are kept until
    // the next write, so that a view drawn again does not paint them again.
    std::shared_ptr<const QImage> merged(int level, int tx, int ty, const std::shared_ptr<const QImage> &original) const;

    // The size of level `level` of a layer of `size` (rounded up).
    static QSize levelSize(const QSize &size, int level);
    // Area-averages the `fromSize` top-left pixels of `from` (one level) into
    // the pixels of `to` (the next) inside `toRect`: `to` pixel (x, y) from
    // the pixels (2x..2x+1, 2y..2y+1) that exist. Images are 32-bit.
    static void reduce(const QImage &from, const QSize &fromSize, QImage &to, const QRect &toRect);
    // The whole next level of `level`.
    static QImage reduced(const QImage &level);

private:
    struct Tile
    {
        // mips[l] is the tile at level l (level 0 a whole TileSize square,
        // the others clipped to the layer); empty while of one colour.
        std::vector<QImage> mips;
        QRgb uniform = 0;
        // The original's level-8 pixel of this tile (its mean).
        QRgb originalMean = 0;
        std::size_t bytes() const;
    };

    static std::uint64_t key(int tx, int ty) { return (std::uint64_t(std::uint32_t(ty)) << 32) | std::uint32_t(tx); }
    // Turns a tile of one colour into a full one.
    void expand(Tile &tile, const QRect &rect);
    // Levels 1..8 of `tile` (of `valid` level-0 size) follow its level-0
    // pixels in `local` (tile coordinates).
    static void updateMips(Tile &tile, const QSize &valid, const QRect &local);
    static void buildMips(Tile &tile, const QSize &valid);
    static QRgb meanOf(const QImage &tileImage, const QSize &valid);
    static bool isUniform(const QImage &image, const QSize &valid, QRgb *colour);

    void setSize(const QSize &layerSize);
    // A fresh tile read from the original.
    QImage originalTile(int tx, int ty) const;

    Original readOriginal;
    QSize size;
    int columns = 0;
    int rows = 0;
    std::unordered_map<std::uint64_t, Tile> tiles;
    std::size_t held = 0;
    // What tile() gives for tiles of one colour: one image per colour.
    mutable std::unordered_map<QRgb, QImage> uniformImages;
    struct Merged
    {
        const QImage *original = nullptr;
        std::shared_ptr<const QImage> tile;
    };
    // Tiles of the levels above 0 with the changes in, by level and tile.
    mutable std::unordered_map<std::uint64_t, Merged> mergedTiles;
};

#endif
