/*
 * Records layer edits so they can be undone and drawn again, and gives the editing tools one way
 * to reach the pixels of either an in-memory layer or a tiled one. EditTarget writes a QImage
 * directly and keeps its view-size copy in step, or it caches a tiled layer's tiles in a
 * TileWindow that writes back only on flush() or drop(). Any reading of a tiled layer has to wait
 * until then. EditRecord keeps the colours an edit covered: strokes as row runs with a
 * PackedColours block, and fills and patches as 64-pixel tiles compressed with Zstandard. undo()
 * and replay() then push those colours, or the drawn colour, back through an EditTarget.
 */
#include "EditRecord.h"

#include "TiledLayer.h"
#include "WorkCrew.h"

#include "anm/geometry/anmNumeric.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zstd.h>

namespace {

// The code treats a 32-bit image's scan lines as plain arrays of QRgb, skipping pixel() and
// setPixel().
bool direct(const QImage &image)
{
    return image.depth() == 32;
}

// Records of at least this many pixels are unpacked on every core.
const std::size_t parallelPixels = std::size_t(1) << 20;

// Blocks smaller than this are kept as they are: compressing them saves little.
const std::size_t packThreshold = 1024;

// Zstandard at its fastest positive level, one context per thread: about
// Deflate's size, and much quicker to unpack where an undo waits for it.
QByteArray pack(const QRgb *colours, std::size_t count)
{
    // Each thread creates its context on its first call and frees it when the thread ends. A
    // failed creation leaves c null, and pack() then returns an empty array.
    struct Compressor
    {
        ZSTD_CCtx *c = ZSTD_createCCtx();
        ~Compressor() { ZSTD_freeCCtx(c); }
    };
    thread_local Compressor compressor;
    // Bytes to compress: a full 64 x 64 tile is 4096 colours, or 16384 bytes.
    const std::size_t size = count * sizeof(QRgb);
    if (!compressor.c)
        return QByteArray();
    // Sized to the worst-case bound so one call always has room; it is then cut to the bytes
    // produced and squeezed so the record holds no spare capacity.
    QByteArray out(qsizetype(ZSTD_compressBound(size)), Qt::Uninitialized);
    const std::size_t n = ZSTD_compressCCtx(compressor.c, out.data(), std::size_t(out.size()), colours, size, 1);
    // An empty result means failure; PackedColours and packTiles then keep the colours
    // uncompressed.
    if (ZSTD_isError(n) || n == 0)
        return QByteArray();
    out.truncate(qsizetype(n));
    out.squeeze();
    return out;
}

// Unpacks exactly `count` colours; false when the block is damaged.
bool unpack(const QByteArray &packed, QRgb *colours, std::size_t count)
{
    struct Decompressor
    {
        ZSTD_DCtx *d = ZSTD_createDCtx();
        ~Decompressor() { ZSTD_freeDCtx(d); }
    };
    thread_local Decompressor decompressor;
    if (!decompressor.d)
        return false;
    // Succeeds only if exactly count colours come out, so a block that decodes short also counts
    // as damaged.
    const std::size_t n = ZSTD_decompressDCtx(decompressor.d, colours, count * sizeof(QRgb), packed.constData(),
                                              std::size_t(packed.size()));
    return !ZSTD_isError(n) && n == count * sizeof(QRgb);
}

} // namespace

// Keys split back into x (low 32 bits) and y (high 32 bits), as key() built them. Originals that
// fall outside the image as it is now are dropped unwritten.
void PixelOriginals::restore(QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    const bool fast = direct(image);
    for (const auto &entry : originals) {
        const int x = int(std::uint32_t(entry.first));
        const int y = int(std::uint32_t(entry.first >> 32));
        if (x < 0 || y < 0 || x >= w || y >= h)
            continue;
        if (fast)
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = entry.second;
        else
            image.setPixel(x, y, entry.second);
    }
    clear();
}

// Goes through the target's own checks and writes. On a tiled target the values only reach the
// tile window, so a flush must follow before the layer is read.
void PixelOriginals::restore(EditTarget &target)
{
    for (const auto &entry : originals) {
        const int x = int(std::uint32_t(entry.first));
        const int y = int(std::uint32_t(entry.first >> 32));
        if (target.contains(x, y))
            target.setPixel(x, y, entry.second);
    }
    clear();
}

// Swapping with an empty map releases the bucket array as well as the entries.
void PixelOriginals::clear()
{
    // A fresh table: clearing a large one would cost its whole bucket array.
    std::unordered_map<std::uint64_t, QRgb>().swap(originals);
}

// Scales map layer pixels to view pixels: with a 2048-wide layer and a 512-wide view, the scale is
// 0.25 and layer x 1000 lands on view x 250. Both scales stay 0 without a view or with an empty
// layer.
EditTarget::EditTarget(QImage *layer, QImage *viewCopy, int viewWidth, int viewHeight, PixelOriginals *viewKept)
    : image(layer), view(viewCopy), viewOriginals(viewKept), width(layer ? layer->width() : 0),
      height(layer ? layer->height() : 0)
{
    if (view && width > 0 && height > 0) {
        viewScaleX = float(viewWidth) / float(width);
        viewScaleY = float(viewHeight) / float(height);
    }
}

// The tiles of a tiled layer that an edit has touched, read whole as they are
// first touched and written back whole: the layer's own tile grid, so each
// read and write is one tile of its cache.
class EditTarget::TileWindow
{
public:
    // Tiles are keyed by (ty << 32) | tx, the same packing PixelOriginals uses for pixels.
    enum
    {
        Size = 256,
        // Beyond this many tiles held, the window is written back and emptied.
        MaxTiles = 256
    };

    explicit TileWindow(TiledLayer *tiled) : layer(tiled) {}
    ~TileWindow() { flush(); }
    TileWindow(const TileWindow &) = delete;
    TileWindow &operator=(const TileWindow &) = delete;

    struct Entry
    {
        QImage pixels;
        QPoint origin;
        bool dirty = false;
        // What was written, in the tile's own pixels: only that goes back.
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
        // Grows the box of written pixels in tile coordinates. The first write marks the tile
        // dirty and starts a one-pixel box.
        void touch(int x, int y)
        {
            if (!dirty) {
                dirty = true;
                x0 = x1 = x;
                y0 = y1 = y;
                return;
            }
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    };

    // Coordinates are expected to be non-negative, since they are divided to get tile indices. A
    // returned reference stays good only until a later miss finds the window full, because drop()
    // then writes back and forgets every tile.
    Entry &at(int x, int y)
    {
        const int tx = x / Size;
        const int ty = y / Size;
        // One-entry cache: consecutive pixels of a stroke mostly stay in the same tile.
        if (last && tx == lastX && ty == lastY)
            return *last;
        const std::uint64_t k = (std::uint64_t(std::uint32_t(ty)) << 32) | std::uint32_t(tx);
        auto found = entries.find(k);
        if (found == entries.end()) {
            if (entries.size() >= MaxTiles)
                drop();
            // Edge tiles are clipped to the layer: in a 600-wide layer, tile column 2 covers x 512
            // to 599, 88 pixels wide.
            const QRect r = QRect(tx * Size, ty * Size, Size, Size) & QRect(QPoint(0, 0), layer->size());
            Entry e;
            e.pixels = layer->readPixels(r);
            // Tiles are made 32-bit so that tiledPixel and setTiledPixel can index their scan
            // lines as QRgb.
            if (e.pixels.format() != QImage::Format_RGB32 && e.pixels.format() != QImage::Format_ARGB32)
                e.pixels = e.pixels.convertToFormat(QImage::Format_RGB32);
            // A read that comes back the wrong size is replaced by a black tile, so indexing
            // within r stays inside the image.
            if (e.pixels.size() != r.size()) {
                e.pixels = QImage(r.size(), QImage::Format_RGB32);
                e.pixels.fill(Qt::black);
            }
            e.origin = r.topLeft();
            found = entries.emplace(k, std::move(e)).first;
        }
        last = &found->second;
        lastX = tx;
        lastY = ty;
        return *last;
    }

    // Only the written box goes back, and a tile written all over is sent without copying. dirty
    // is cleared but the pixels stay cached, so a later edit of the same tile needs no new read.
    void flush()
    {
        for (auto &e : entries)
            if (e.second.dirty) {
                Entry &d = e.second;
                const QRect written(QPoint(d.x0, d.y0), QPoint(d.x1, d.y1));
                layer->writePixels(d.origin + written.topLeft(),
                                   written == d.pixels.rect() ? d.pixels : d.pixels.copy(written));
                d.dirty = false;
            }
    }

    // Forgets the tiles after writing them, so that later access reads the layer afresh; last is
    // reset because it would point into the cleared map.
    void drop()
    {
        flush();
        entries.clear();
        last = nullptr;
    }

    TiledLayer *const layer;

private:
    std::unordered_map<std::uint64_t, Entry> entries;
    Entry *last = nullptr;
    int lastX = -1;
    int lastY = -1;
};

// The window is shared, so copies of a target share one cache. The TileWindow destructor flushes
// when the last copy goes.
EditTarget::EditTarget(TiledLayer *tiled)
    : window(tiled ? std::make_shared<TileWindow>(tiled) : nullptr), image(nullptr), view(nullptr),
      viewOriginals(nullptr), width(tiled ? tiled->size().width() : 0), height(tiled ? tiled->size().height() : 0)
{
}

TiledLayer *EditTarget::tiledLayer() const
{
    return window ? window->layer : nullptr;
}

QRgb EditTarget::tiledPixel(int x, int y) const
{
    // Offsets are taken from the tile's origin, so the tile's cached pixels are read in its own
    // coordinates.
    const TileWindow::Entry &e = window->at(x, y);
    return reinterpret_cast<const QRgb *>(e.pixels.constScanLine(y - e.origin.y()))[x - e.origin.x()];
}

void EditTarget::setTiledPixel(int x, int y, QRgb value)
{
    // Only the cached tile changes; the layer sees it at the next flush or drop.
    TileWindow::Entry &e = window->at(x, y);
    reinterpret_cast<QRgb *>(e.pixels.scanLine(y - e.origin.y()))[x - e.origin.x()] = value;
    e.touch(x - e.origin.x(), y - e.origin.y());
}

void EditTarget::flush()
{
    if (window)
        window->flush();
}

// Flushes first so that the layer's pixels include writes still held in the window.
QImage EditTarget::read(const QRect &rect) const
{
    if (image)
        return image->copy(rect);
    if (!window)
        return QImage();
    window->flush();
    return window->layer->readPixels(rect);
}

// For an in-memory layer the block is clipped to the image and written through setPixel so the
// view copy follows.
void EditTarget::write(const QPoint &at, const QImage &pixels)
{
    if (window) {
        // What the window holds would write over this later.
        window->drop();
        window->layer->writePixels(at, pixels);
        return;
    }
    if (!image)
        return;
    const QRect r = QRect(at, pixels.size()) & image->rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            setPixel(x, y, pixels.pixel(x - at.x(), y - at.y()));
}

QRgb EditTarget::pixel(int x, int y) const
{
    if (!image)
        return tiledPixel(x, y);
    if (direct(*image))
        return reinterpret_cast<const QRgb *>(image->constScanLine(y))[x];
    return image->pixel(x, y);
}

void EditTarget::setPixel(int x, int y, QRgb value)
{
    if (!image) {
        setTiledPixel(x, y, value);
        return;
    }
    if (direct(*image))
        reinterpret_cast<QRgb *>(image->scanLine(y))[x] = value;
    else
        image->setPixel(x, y, value);
    if (view)
        updateViewCopy(x, y, value);
}

// The view pixel is trunc(scale * x): at scale 0.25, layer x 1000 to 1003 all land on view x 250.
// keep() stores only the first value it sees, so viewOriginals holds the view pixel from before
// the stroke.
void EditTarget::updateViewCopy(int x, int y, QRgb value)
{
    if (!view)
        return;
    const int vx = anmTruncate(viewScaleX * float(x));
    const int vy = anmTruncate(viewScaleY * float(y));
    if (vx < 0 || vy < 0 || vx >= view->width() || vy >= view->height())
        return;
    if (!direct(*view)) {
        if (viewOriginals)
            viewOriginals->keep(vx, vy, view->pixel(vx, vy));
        view->setPixel(vx, vy, value);
        return;
    }
    QRgb *row = reinterpret_cast<QRgb *>(view->scanLine(vy));
    if (viewOriginals)
        viewOriginals->keep(vx, vy, row[vx]);
    row[vx] = value;
}

// On a tiled layer, pending window writes go back first, then each 256-pixel tile's share of the
// rectangle is written as one block. For x0 = 200 and x1 = 300 those blocks are x 200 to 255 and
// 256 to 300. That path reports a change without checking.
bool EditTarget::fill(int x0, int y0, int x1, int y1, QRgb value)
{
    bool changed = false;
    if (x0 > x1 || y0 > y1)
        return changed;
    if (!image) {
        if (!window)
            return false;
        // A tile at a time, so that whole tiles go in as one colour.
        window->drop();
        const int s = TileWindow::Size;
        for (int ty = y0 / s; ty <= y1 / s; ++ty)
            for (int tx = x0 / s; tx <= x1 / s; ++tx) {
                const QRect part = QRect(tx * s, ty * s, s, s) & QRect(QPoint(x0, y0), QPoint(x1, y1));
                QImage block(part.size(), QImage::Format_RGB32);
                block.fill(value);
                window->layer->writePixels(part.topLeft(), block);
            }
        return true;
    }
    for (int y = y0; y <= y1; ++y) {
        if (!direct(*image)) {
            for (int x = x0; x <= x1; ++x) {
                changed = changed || image->pixel(x, y) != value;
                image->setPixel(x, y, value);
            }
            continue;
        }
        QRgb *row = reinterpret_cast<QRgb *>(image->scanLine(y)) + x0;
        const std::size_t w = std::size_t(x1 - x0 + 1);
        // Once a change is known, later rows skip the comparison and are only filled.
        if (!changed)
            changed = std::any_of(row, row + w, [value](QRgb c) { return c != value; });
        std::fill_n(row, w, value);
    }
    // The view is updated once for the whole rectangle rather than per pixel.
    fillView(x0, y0, x1, y1, value);
    return changed;
}

// Keeps the first layer column that reaches each view column. At scale 0.5 and x 3 to 7 the view
// columns are 1, 2, 2, 3, 3, so columns holds 3, 4 and 6. Rows are thinned the same way, so each
// view pixel hit is written just once.
void EditTarget::fillView(int x0, int y0, int x1, int y1, QRgb value)
{
    if (!view || x0 > x1 || y0 > y1)
        return;
    // Every pixel wrote the same value: each view pixel hit is written once,
    // from the first layer column and row that lands on it.
    std::vector<int> columns;
    int lastColumn = -1;
    for (int x = x0; x <= x1; ++x) {
        const int vx = anmTruncate(viewScaleX * float(x));
        if (vx != lastColumn)
            columns.push_back(x);
        lastColumn = vx;
    }
    int lastRow = -1;
    for (int y = y0; y <= y1; ++y) {
        const int vy = anmTruncate(viewScaleY * float(y));
        if (vy == lastRow)
            continue;
        lastRow = vy;
        for (int x : columns)
            updateViewCopy(x, y, value);
    }
}

// A row or column is skipped when the next one maps to the same view line. The last of each group
// is written, and the rectangle's own edge is always kept. Colours come from pixel(), so the layer
// must already hold what the view should show.
void EditTarget::copyToView(const QRect &r)
{
    if (!view || r.isEmpty())
        return;
    // Of the layer pixels sharing a view pixel, the last one in row order wins.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        if (y < r.bottom() && anmTruncate(viewScaleY * float(y + 1)) == anmTruncate(viewScaleY * float(y)))
            continue;
        for (int x = r.left(); x <= r.right(); ++x) {
            if (x < r.right() && anmTruncate(viewScaleX * float(x + 1)) == anmTruncate(viewScaleX * float(x)))
                continue;
            updateViewCopy(x, y, pixel(x, y));
        }
    }
}

// 1 / scale is a view pixel's extent in layer pixels, plus a margin of 2. At scale 0.25 the
// rectangle grows by 6 on each side, then is clipped to the layer.
QRect EditTarget::viewNeighbourhood(const QRect &r) const
{
    if (!view || viewScaleX <= 0.0f || viewScaleY <= 0.0f)
        return r;
    const int gx = int(1.0f / viewScaleX) + 2;
    const int gy = int(1.0f / viewScaleY) + 2;
    return r.adjusted(-gx, -gy, gx, gy) & layerRect();
}

// Fewer than 1024 colours stay raw. A compressed block is kept only if it is smaller than the raw
// colours; otherwise the raw copy is kept. n is kept so unpack knows how many colours to expect.
PackedColours::PackedColours(const std::vector<QRgb> &colours) : n(colours.size())
{
    if (n >= packThreshold) {
        packed = pack(colours.data(), n);
        if (!packed.isEmpty() && std::size_t(packed.size()) < n * sizeof(QRgb))
            return;
        packed.clear();
    }
    raw = colours;
}

// A damaged block yields an empty vector. undo() checks each index against its size, so then
// nothing is written.
std::vector<QRgb> PackedColours::unpack() const
{
    if (packed.isEmpty())
        return raw;
    std::vector<QRgb> colours(n);
    if (!::unpack(packed, colours.data(), n))
        colours.clear();
    return colours;
}

// stable_sort keeps repeats of a pixel in their given order, so the first visit, whose old colour
// predates the stroke, is kept and later ones are skipped. Adjacent x in one row merge: (5,2),
// (6,2), (7,2), (9,2) give runs (y 2, x 5, length 3) and (y 2, x 9, length 1). colours follow the
// runs pixel by pixel, which points(), oldColours() and undo() rely on.
EditRecord::EditRecord(std::vector<Traced> pixels, QRgb colour, int strokeWidth)
    : recordKind(Stroke), drawn(colour), brush(strokeWidth)
{
    // Row order; the first visit of a pixel is the one that saw its colour.
    std::stable_sort(pixels.begin(), pixels.end(),
                     [](const Traced &a, const Traced &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<QRgb> colours;
    colours.reserve(pixels.size());
    const Traced *previous = nullptr;
    for (const Traced &p : pixels) {
        if (previous && previous->x == p.x && previous->y == p.y)
            continue;
        if (!runs.empty() && runs.back().y == p.y && runs.back().x + runs.back().length == p.x)
            ++runs.back().length;
        else
            runs.push_back(Run{p.y, p.x, 1});
        colours.push_back(p.old);
        area |= QRect(p.x, p.y, 1, 1);
        previous = &p;
    }
    runs.shrink_to_fit();
    pixelCount = colours.size();
    old = PackedColours(colours);
}

namespace {

// Pairs stop at the shorter array, and coordinates are truncated to whole pixels.
std::vector<EditRecord::Traced> traced(const std::vector<anmPoint> &points, const std::vector<QRgb> &oldColours)
{
    std::vector<EditRecord::Traced> pixels;
    for (std::size_t i = 0; i < points.size() && i < oldColours.size(); ++i)
        pixels.push_back({anmTruncate(points[i].x), anmTruncate(points[i].y), oldColours[i]});
    return pixels;
}

} // namespace

EditRecord::EditRecord(const std::vector<anmPoint> &points, const std::vector<QRgb> &oldColours,
                       const anmColour &colour)
    : EditRecord(traced(points, oldColours), editPixel(colour))
{
}

// Built as a one-pixel stroke, then relabelled.
EditRecord::EditRecord(const anmPoint &pixel, QRgb oldColour, const anmColour &colour)
    : EditRecord(std::vector<Traced>{{anmTruncate(pixel.x), anmTruncate(pixel.y), oldColour}}, editPixel(colour))
{
    recordKind = Pixel;
}

// The layer's top-left is layer pixel (0, 0), so tiles are read at their own layer coordinates.
EditRecord::EditRecord(const QImage &layer, const QRect &rect, QRgb colour)
    : recordKind(Fill), drawn(colour), area(rect & layer.rect())
{
    std::size_t columns = 0;
    std::size_t rows = 0;
    if (!makeTileRoom(columns, rows))
        return;
    packTiles(layer, QPoint(0, 0), 0, tiles.size());
}

// An in-memory layer is handed to the QImage constructor. Otherwise the layer is read in strips of
// four tile rows (256 rows), and each strip packs only its own tiles, row * columns up to the
// strip's end.
EditRecord::EditRecord(const EditTarget &target, const QRect &rect, QRgb colour)
    : recordKind(Fill), drawn(colour), area(rect & target.layerRect())
{
    if (target.layer()) {
        *this = EditRecord(*target.layer(), rect, colour);
        return;
    }
    std::size_t columns = 0;
    std::size_t rows = 0;
    if (!makeTileRoom(columns, rows))
        return;
    // Bands of four tile rows: what is read at once stays a strip of the layer.
    const std::size_t bandRows = 4;
    for (std::size_t row = 0; row < rows; row += bandRows) {
        const int top = area.top() + int(row) * TileSize;
        const QRect band = QRect(area.left(), top, area.width(), int(bandRows) * TileSize) & area;
        const QImage pixels = target.read(band);
        packTiles(pixels, band.topLeft(), row * columns, std::min(rows, row + bandRows) * columns);
    }
}

// The delegated constructor records the old colours as a Fill of the clipped rectangle. The new
// colours go into a second record laid out on pixels.rect() and then moved to the layer area. If
// clipping changed the size, the two tile grids would not match, so its tiles are dropped and
// replay() draws nothing.
EditRecord::EditRecord(const EditTarget &target, const QPoint &at, const QImage &pixels)
    : EditRecord(target, QRect(at, pixels.size()), 0)
{
    recordKind = Patch;
    auto colours = std::make_shared<EditRecord>(pixels, pixels.rect(), 0);
    colours->area = area;
    if (area.size() != pixels.size())
        colours->tiles.clear();
    patched = std::move(colours);
}

// Tiles run row by row. For an area 150 wide at x 10, there are 3 columns, and index 4 is tile (1,
// 1), covering x 74 to 137. The last column is clipped to x 138 to 159.
QRect EditRecord::tileRect(std::size_t index) const
{
    const int columns = (area.width() + TileSize - 1) / TileSize;
    const int tx = int(index % std::size_t(columns));
    const int ty = int(index / std::size_t(columns));
    return QRect(area.left() + tx * TileSize, area.top() + ty * TileSize, TileSize, TileSize) & area;
}

// pixelCount is set even for an empty area, where it is 0 and no tiles are made.
bool EditRecord::makeTileRoom(std::size_t &columns, std::size_t &rows)
{
    pixelCount = std::size_t(area.width()) * std::size_t(area.height());
    if (area.isEmpty())
        return false;
    columns = std::size_t((area.width() + TileSize - 1) / TileSize);
    rows = std::size_t((area.height() + TileSize - 1) / TileSize);
    tiles.resize(columns * rows);
    return true;
}

// origin is the layer position of the image's top-left, so each tile's rectangle is moved into the
// image's coordinates.
void EditRecord::packTiles(const QImage &layer, const QPoint &origin, std::size_t firstTile, std::size_t lastTile)
{
    if (area.isEmpty() || firstTile >= lastTile)
        return;

    const bool fast = direct(layer);
    // A tile whose colours all match keeps only uniform and an empty packed; that empty packed is
    // what undo() and oldColoursInto() test for.
    auto packOne = [&](std::size_t index, std::vector<QRgb> &buffer) {
        const QRect r = tileRect(index).translated(-origin);
        Tile &tile = tiles[index];
        // Most tiles of a fill over a fill are one colour: look before copying.
        if (fast) {
            const QRgb first = reinterpret_cast<const QRgb *>(layer.constScanLine(r.top()))[r.left()];
            bool uniform = true;
            for (int y = r.top(); uniform && y <= r.bottom(); ++y) {
                const QRgb *row = reinterpret_cast<const QRgb *>(layer.constScanLine(y)) + r.left();
                uniform = std::all_of(row, row + r.width(), [first](QRgb c) { return c == first; });
            }
            if (uniform) {
                tile.uniform = first;
                return;
            }
        }
        buffer.clear();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (fast) {
                const QRgb *row = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
                buffer.insert(buffer.end(), row + r.left(), row + r.right() + 1);
            } else {
                for (int x = r.left(); x <= r.right(); ++x)
                    buffer.push_back(layer.pixel(x, y));
            }
        }
        // The slow path checks uniformity only after copying.
        tile.uniform = buffer.front();
        if (std::all_of(buffer.begin(), buffer.end(), [&](QRgb c) { return c == tile.uniform; }))
            return;
        tile.packed = pack(buffer.data(), buffer.size());
        if (tile.packed.isEmpty()) {
            // No compressor to be had: the tile is kept as it is.
            tile.plain = true;
            tile.packed = QByteArray(reinterpret_cast<const char *>(buffer.data()),
                                     qsizetype(buffer.size() * sizeof(QRgb)));
        }
    };

    // Large fills compress their tiles on every core: a whole-layer fill of
    // a large photo is most of the wait otherwise.
    const std::size_t count = lastTile - firstTile;
    // Fewer than 64 tiles are packed on the calling thread alone. Each task writes its own tile,
    // and buffers are indexed by worker, so no two workers share a scratch vector.
    WorkCrew crew(count < 64 ? 0u : WorkCrew::defaultHelpers());
    std::vector<std::vector<QRgb>> buffers(crew.size());
    crew.run(count, [&](std::size_t i, unsigned worker) {
        std::vector<QRgb> &buffer = buffers[worker];
        buffer.reserve(TileSize * TileSize);
        packOne(firstTile + i, buffer);
    });
}

anmPoint EditRecord::position() const
{
    if (recordKind == Stroke || area.isEmpty())
        return anmPoint(0.0f, 0.0f);
    return anmPoint(float(area.left()), float(area.top()));
}

// Alpha is set to 255 whatever drawn holds.
anmColour EditRecord::colour() const
{
    return anmColour(qRed(drawn), qGreen(drawn), qBlue(drawn), 255);
}

// Positions come out in run order, which matches oldColours() one to one.
std::vector<anmPoint> EditRecord::points() const
{
    std::vector<anmPoint> result;
    for (const Run &r : runs)
        for (int i = 0; i < r.length; ++i)
            result.emplace_back(float(r.x + i), float(r.y));
    return result;
}

std::vector<QRgb> EditRecord::oldColours() const
{
    return old.unpack();
}

// Counts capacities, not sizes, and includes a patch's second record in full.
std::size_t EditRecord::bytes() const
{
    std::size_t total = sizeof(*this) + runs.capacity() * sizeof(Run) + old.bytes()
                        + tiles.capacity() * sizeof(Tile);
    for (const Tile &t : tiles)
        total += std::size_t(t.packed.size());
    if (patched)
        total += patched->bytes();
    return total;
}

void EditRecord::undo(EditTarget &target) const
{
    if (recordKind != Fill && recordKind != Patch) {
        const std::vector<QRgb> colours = old.unpack();
        // i advances for pixels outside the layer too, so colours stay aligned with the runs.
        std::size_t i = 0;
        for (const Run &r : runs)
            for (int k = 0; k < r.length; ++k, ++i)
                if (target.contains(r.x + k, r.y) && i < colours.size())
                    target.setPixel(r.x + k, r.y, colours[i]);
        return;
    }
    QImage *layer = target.layer();
    const QRect inside = area & target.layerRect();
    // A fill or patch is put back only if its whole area lies inside this layer.
    if (inside != area)
        return; // the layer is not the one the record was made on
    if (!layer) {
        if (!target.tiledLayer())
            return;
        // A tiled layer takes its old pixels back a whole tile of its own at a time.
        const int s = 256;
        QImage block;
        for (int ty = area.top() / s; ty <= area.bottom() / s; ++ty)
            for (int tx = area.left() / s; tx <= area.right() / s; ++tx) {
                const QRect r = QRect(tx * s, ty * s, s, s) & area;
                if (block.size() != r.size())
                    block = QImage(r.size(), QImage::Format_RGB32);
                oldColoursInto(block, r);
                target.write(r.topLeft(), block);
            }
        return;
    }
    const bool fast = direct(*layer);
    // A band of tiles at a time, written row by row: the layer is written
    // in the order it lies in memory. Large records unpack their bands on
    // every core, each band into rows of its own.
    const std::size_t columns = std::size_t((area.width() + TileSize - 1) / TileSize);
    const std::size_t bands = tiles.size() / columns;
    const bool large = fast && pixelCount >= parallelPixels && bands > 1;
    WorkCrew crew(large ? unsigned(std::min<std::size_t>(WorkCrew::defaultHelpers(), bands - 1)) : 0u);
    std::vector<std::vector<QRgb>> buffers(crew.size());
    // Written through one pointer taken here: the image detaches now, not in the workers.
    uchar *const bits = fast ? layer->bits() : nullptr;
    const qsizetype stride = layer->bytesPerLine();
    const std::size_t tilePixels = std::size_t(TileSize) * std::size_t(TileSize);
    crew.run(bands, [&](std::size_t band, unsigned worker) {
        std::vector<QRgb> &unpacked = buffers[worker];
        if (unpacked.size() < columns * tilePixels)
            unpacked.resize(columns * tilePixels);
        // A tile that fails to decode stays unknown, and its rows take the tile's uniform colour.
        std::vector<bool> known(columns, false);
        for (std::size_t c = 0; c < columns; ++c) {
            const Tile &tile = tiles[band * columns + c];
            if (tile.packed.isEmpty())
                continue;
            const QRect r = tileRect(band * columns + c);
            const std::size_t n = std::size_t(r.width()) * std::size_t(r.height());
            QRgb *to = unpacked.data() + c * tilePixels;
            // Uncompressed tiles are copied as far as their bytes reach, and the rest of the tile
            // takes uniform.
            if (tile.plain) {
                const std::size_t bytes = std::min(std::size_t(tile.packed.size()), n * sizeof(QRgb));
                std::memcpy(to, tile.packed.constData(), bytes);
                std::fill(to + bytes / sizeof(QRgb), to + n, tile.uniform);
                known[c] = true;
            } else {
                known[c] = unpack(tile.packed, to, n);
            }
        }
        const QRect first = tileRect(band * columns);
        for (int y = first.top(); y <= first.bottom(); ++y) {
            for (std::size_t c = 0; c < columns; ++c) {
                const Tile &tile = tiles[band * columns + c];
                const QRect r = tileRect(band * columns + c);
                const std::size_t w = std::size_t(r.width());
                const QRgb *from = known[c] ? unpacked.data() + c * tilePixels + std::size_t(y - r.top()) * w : nullptr;
                if (fast) {
                    QRgb *row = reinterpret_cast<QRgb *>(bits + qsizetype(y) * stride) + r.left();
                    if (from)
                        std::memcpy(row, from, w * sizeof(QRgb));
                    else
                        std::fill_n(row, w, tile.uniform);
                } else {
                    // Layers that are not 32-bit have no helpers, so setPixel is only called from
                    // one thread.
                    for (int x = r.left(); x <= r.right(); ++x)
                        layer->setPixel(x, y, from ? from[x - r.left()] : tile.uniform);
                }
            }
        }
    });
    // Restoring the view from the restored layer, rather than from the record, keeps the view
    // consistent with what the layer now holds.
    target.copyToView(area);
}

// Decodes each record tile overlapping r in full, then copies only its overlap. out is written as
// QRgb rows offset from r's top-left, so it must be 32-bit; undo() passes Format_RGB32. A damaged
// tile falls back to its uniform colour.
void EditRecord::oldColoursInto(QImage &out, const QRect &r) const
{
    const int columns = (area.width() + TileSize - 1) / TileSize;
    const int c0 = (r.left() - area.left()) / TileSize;
    const int c1 = (r.right() - area.left()) / TileSize;
    const int r0 = (r.top() - area.top()) / TileSize;
    const int r1 = (r.bottom() - area.top()) / TileSize;
    std::vector<QRgb> colours;
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column) {
            const std::size_t index = std::size_t(row) * std::size_t(columns) + std::size_t(column);
            const Tile &tile = tiles[index];
            const QRect tr = tileRect(index);
            const QRect part = tr & r;
            const std::size_t n = std::size_t(tr.width()) * std::size_t(tr.height());
            colours.clear();
            if (!tile.packed.isEmpty()) {
                colours.resize(n, tile.uniform);
                if (tile.plain)
                    std::memcpy(colours.data(), tile.packed.constData(),
                                std::min(std::size_t(tile.packed.size()), n * sizeof(QRgb)));
                else if (!unpack(tile.packed, colours.data(), n))
                    colours.assign(n, tile.uniform);
            }
            for (int y = part.top(); y <= part.bottom(); ++y) {
                QRgb *to = reinterpret_cast<QRgb *>(out.scanLine(y - r.top())) + (part.left() - r.left());
                if (colours.empty()) {
                    std::fill_n(to, part.width(), tile.uniform);
                    continue;
                }
                const QRgb *from = colours.data() + std::size_t(y - tr.top()) * std::size_t(tr.width())
                                   + std::size_t(part.left() - tr.left());
                std::memcpy(to, from, std::size_t(part.width()) * sizeof(QRgb));
            }
        }
}

// A patch draws by undoing its second record, whose old colours are the patch's colours. A fill
// refills its clipped area. A stroke draws its colour on each pixel still inside the layer.
void EditRecord::replay(EditTarget &target) const
{
    if (recordKind == Patch) {
        // Its colours are kept as the old colours of a fill: putting those back draws it.
        if (patched && !patched->tiles.empty())
            patched->undo(target);
        return;
    }
    if (recordKind == Fill) {
        const QRect r = area & target.layerRect();
        if (!r.isEmpty())
            target.fill(r.left(), r.top(), r.right(), r.bottom(), drawn);
        return;
    }
    for (const Run &r : runs)
        for (int k = 0; k < r.length; ++k)
            if (target.contains(r.x + k, r.y))
                target.setPixel(r.x + k, r.y, drawn);
}

// Only the view changes: fills refill view pixels, patches copy the layer's current colours, and
// stroke runs are clipped to r before drawing.
void EditRecord::replayView(EditTarget &target, const QRect &clip) const
{
    const QRect r = area & clip & target.layerRect();
    if (r.isEmpty())
        return;
    if (recordKind == Fill) {
        target.fillView(r.left(), r.top(), r.right(), r.bottom(), drawn);
        return;
    }
    if (recordKind == Patch) {
        // The layer holds the patch's colours there by now.
        target.copyToView(r);
        return;
    }
    for (const Run &run : runs) {
        if (run.y < r.top() || run.y > r.bottom())
            continue;
        const int x0 = std::max(run.x, r.left());
        const int x1 = std::min(run.x + run.length - 1, r.right());
        for (int x = x0; x <= x1; ++x)
            target.updateViewCopy(x, run.y, drawn);
    }
}
