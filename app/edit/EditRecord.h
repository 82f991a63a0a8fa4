#ifndef EDITRECORD_H
#define EDITRECORD_H

#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRgb>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class EditTarget;
class TiledLayer;

// The opaque pixel value the editing tools write for a drawing colour.
inline QRgb editPixel(const anmColour &c)
{
    return 0xFF000000u | (std::uint32_t(c.red & 0xFF) << 16) | (std::uint32_t(c.green & 0xFF) << 8)
           | std::uint32_t(c.blue & 0xFF);
}

// The colours a stroke in progress found in the pixels it wrote, each taken
// just before its first write. It stands in for a copy of the whole image:
// its cost follows the stroke, not the image.
class PixelOriginals
{
public:
    // Keeps `current` as the original of (x, y) unless one is known already;
    // returns the original. `added`, when given, tells whether it was new.
    QRgb keep(int x, int y, QRgb current, bool *added = nullptr)
    {
        const auto result = originals.emplace(key(x, y), current);
        if (added)
            *added = result.second;
        return result.first->second;
    }
    // The original of (x, y), or `current` when the stroke has not written it.
    QRgb original(int x, int y, QRgb current) const
    {
        const auto found = originals.find(key(x, y));
        return found == originals.end() ? current : found->second;
    }
    bool empty() const { return originals.empty(); }
    std::size_t size() const { return originals.size(); }
    // Writes every original back into `image` and forgets them all, so the
    // image is again as it was before the stroke.
    void restore(QImage &image);
    // The same through a target (a tiled layer).
    void restore(EditTarget &target);
    void clear();

private:
    static std::uint64_t key(int x, int y) { return (std::uint64_t(std::uint32_t(y)) << 32) | std::uint32_t(x); }

    std::unordered_map<std::uint64_t, QRgb> originals;
};

// Pixel access to one layer for the editing tools. A base layer target also
// keeps the view-size copy in step with every pixel written.
//
// A tiled layer is edited through a window of its tiles: a tile is read when
// a pixel of it is first touched and written back by flush(), which must come
// before anything reads the layer again (the last copy of a target flushes
// when it goes). Records, strokes and fills work the same on either.
class EditTarget
{
public:
    // `view` is the view-size copy of `layer` (null for the lens layer); the
    // copy's own pixels written during a stroke are remembered in
    // `viewOriginals` when given.
    explicit EditTarget(QImage *layer, QImage *view = nullptr, int viewWidth = 0, int viewHeight = 0,
                        PixelOriginals *viewOriginals = nullptr);
    explicit EditTarget(TiledLayer *tiled);

    // The in-memory layer; null for a tiled one.
    QImage *layer() const { return image; }
    TiledLayer *tiledLayer() const;
    // A copy of the pixels of `rect` (inside the layer) and writing a block
    // back, in either kind of layer.
    QImage read(const QRect &rect) const;
    void write(const QPoint &at, const QImage &pixels);
    // Writes the tiles touched since the last flush back to a tiled layer.
    void flush();
    bool isBase() const { return view != nullptr; }
    int layerWidth() const { return width; }
    int layerHeight() const { return height; }
    QRect layerRect() const { return QRect(0, 0, width, height); }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // (x, y) must lie inside the layer.
    QRgb pixel(int x, int y) const;
    // Writes (x, y) of the layer, which must lie inside it, and its view pixel.
    void setPixel(int x, int y, QRgb value);
    // Sets every pixel of the rectangle (x0, y0)-(x1, y1), which must lie
    // inside the layer, and their view pixels, as setPixel would one by one.
    // Returns whether any pixel changed.
    bool fill(int x0, int y0, int x1, int y1, QRgb value);
    // The view pixels of the layer rectangle (x0, y0)-(x1, y1) take `value`.
    void fillView(int x0, int y0, int x1, int y1, QRgb value);
    // The view pixels of the layer rectangle take the layer's colours, as if
    // the rectangle's pixels had been written one by one in row order.
    void copyToView(const QRect &layerRect);
    // The view pixel (trunc(viewWidth / layer width * x), trunc(viewHeight /
    // layer height * y)) takes `value` when it lies inside the view copy.
    void updateViewCopy(int x, int y, QRgb value);
    // Layer pixels that share a view pixel with some pixel of `r`, roughly:
    // `r` grown by a view pixel's extent in the layer.
    QRect viewNeighbourhood(const QRect &r) const;

private:
    class TileWindow;
    QRgb tiledPixel(int x, int y) const;
    void setTiledPixel(int x, int y, QRgb value);

    std::shared_ptr<TileWindow> window;
    QImage *image;
    QImage *view;
    PixelOriginals *viewOriginals;
    int width;
    int height;
    float viewScaleX = 0.0f;
    float viewScaleY = 0.0f;
};

// A block of colours kept compactly: runs of one colour cost nothing much,
// the rest is compressed once it is large enough to be worth it.
class PackedColours
{
public:
    PackedColours() = default;
    explicit PackedColours(const std::vector<QRgb> &colours);
    std::vector<QRgb> unpack() const;
    std::size_t count() const { return n; }
    std::size_t bytes() const { return std::size_t(packed.size()) + raw.capacity() * sizeof(QRgb); }

private:
    std::size_t n = 0;
    std::vector<QRgb> raw;
    QByteArray packed;
};

// One undo record of a layer. Four kinds: a stroke (its pixels, each with
// the colour it had before the stroke, kept as row runs), a single pixel,
// a filled rectangle (the colours it covered, kept in tiles of 64 x 64
// pixels: a tile of one colour as that colour, the others compressed), and
// a patch (a rectangle of given colours, both kept as a fill keeps them).
class EditRecord
{
public:
    enum Kind
    {
        Stroke,
        Pixel,
        Fill,
        Patch
    };

    enum
    {
        TileSize = 64
    };

    // A pixel of a stroke and its colour before the stroke.
    struct Traced
    {
        int x;
        int y;
        QRgb old;
    };

    // A stroke from the pixels it wrote; a pixel that comes more than once
    // keeps its first old colour.
    EditRecord(std::vector<Traced> pixels, QRgb colour, int strokeWidth = 1);
    // The same from parallel arrays; `points` and `oldColours` have the same length.
    EditRecord(const std::vector<anmPoint> &points, const std::vector<QRgb> &oldColours, const anmColour &colour);
    // A single pixel.
    EditRecord(const anmPoint &pixel, QRgb oldColour, const anmColour &colour);
    // A fill of `rect`, which lies inside `layer`, in `colour`: keeps the
    // colours `layer` has there now, before the fill is drawn.
    EditRecord(const QImage &layer, const QRect &rect, QRgb colour);
    // The same over any target, read a band of tiles at a time.
    EditRecord(const EditTarget &target, const QRect &rect, QRgb colour);
    // A patch: `pixels` (Format_RGB32) go to `at`, which with their size lies
    // inside the target; keeps the colours the target has there now. The
    // record draws nothing itself: replay() does.
    EditRecord(const EditTarget &target, const QPoint &at, const QImage &pixels);

    Kind kind() const { return recordKind; }
    // The pixel of a pixel record, the top-left of a fill, (0, 0) for a stroke.
    anmPoint position() const;
    // The fill's rectangle size; 0 in the other kinds.
    std::int32_t width() const { return recordKind == Fill ? area.width() : 0; }
    std::int32_t height() const { return recordKind == Fill ? area.height() : 0; }
    // Pixels of a stroke; 0 in the other kinds.
    std::int32_t count() const { return recordKind == Stroke ? std::int32_t(pixelCount) : 0; }
    anmColour colour() const;
    QRgb value() const { return drawn; }
    int strokeWidth() const { return brush; }
    // The layer pixels the record covers.
    const QRect &bounds() const { return area; }
    // The stroke's or pixel's positions and old colours, in row order.
    std::vector<anmPoint> points() const;
    std::vector<QRgb> oldColours() const;
    // What the record holds in memory.
    std::size_t bytes() const;

    // Serial number given by the history: later records have larger ones.
    std::uint64_t serial = 0;

    // Puts the colours from before the edit back (pixels outside the layer
    // are skipped), in the layer and its view copy.
    void undo(EditTarget &target) const;
    // Draws the edit's colour again over its pixels.
    void replay(EditTarget &target) const;
    // Draws the edit's colour again over the view pixels of its layer pixels
    // inside `clip` only; the layer is left alone.
    void replayView(EditTarget &target, const QRect &clip) const;

private:
    struct Run
    {
        std::int32_t y;
        std::int32_t x;
        std::int32_t length;
    };
    struct Tile
    {
        QRgb uniform = 0;
        QByteArray packed; // empty for a tile of one colour
        bool plain = false; // packed holds the colours uncompressed
    };

    // Packs tiles [first, last) from `pixels`, whose top-left is layer pixel `origin`.
    void packTiles(const QImage &pixels, const QPoint &origin, std::size_t first, std::size_t last);
    // Counts the fill's pixels and makes room for the tiles of its area,
    // `columns` by `rows`; false when the area is empty.
    bool makeTileRoom(std::size_t &columns, std::size_t &rows);
    QRect tileRect(std::size_t index) const;
    // The old colours of `r` (inside the record's area) into `out` (r's size).
    void oldColoursInto(QImage &out, const QRect &r) const;

    Kind recordKind;
    QRgb drawn;
    int brush = 1;
    QRect area;
    std::size_t pixelCount = 0;
    std::vector<Run> runs;
    PackedColours old;
    std::vector<Tile> tiles;
    // A patch's own colours, kept as a fill over them would keep them.
    std::shared_ptr<const EditRecord> patched;
};

#endif
