/*
 * Keeps level-0 pixel edits of a layer as a sparse set of tiles, each either one opaque colour or
 * a full image with its own chain of halved levels, and paints them over tiles read from the
 * unedited layer. write() splits an edit by tile, starts a partly covered tile from readOriginal's
 * pixels and rebuilds only the touched part of its levels. paint() copies edited pixels at the
 * levels a tile's chain covers and, above those, moves each coarse pixel by the weighted change of
 * the tiles' means. merged() caches painted copies of original tiles, and each write() empties
 * that cache; held counts the bytes of the tile entries.
 */
#include "TileOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline QRgb opaque(QRgb c)
{
    // Forces alpha to full, so comparisons and stored pixels ignore it.
    return c | 0xFF000000u;
}

// Whether the top-left `valid` pixels of two images agree (alpha aside).
bool samePixels(const QImage &a, const QImage &b, const QSize &valid)
{
    for (int y = 0; y < valid.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < valid.width(); ++x)
            if (opaque(pa[x]) != opaque(pb[x]))
                return false;
    }
    return true;
}

} // namespace

TileOverlay::TileOverlay(Original original) : readOriginal(std::move(original)) {}

void TileOverlay::setSize(const QSize &layerSize)
{
    if (layerSize == size)
        return;
    // An invalid size counts as empty, so columns and rows become 0.
    size = layerSize.isValid() ? layerSize : QSize(0, 0);
    // Ceiling division: a width of two and a half tiles gives three columns.
    columns = (size.width() + TileSize - 1) / TileSize;
    rows = (size.height() + TileSize - 1) / TileSize;
}

void TileOverlay::clear()
{
    tiles.clear();
    uniformImages.clear();
    mergedTiles.clear();
    held = 0;
}

std::size_t TileOverlay::bytes() const
{
    // held covers only the tile entries; the shared one-colour images and the merged copies are
    // added here.
    std::size_t total = held;
    for (const auto &u : uniformImages)
        total += std::size_t(u.second.sizeInBytes());
    for (const auto &m : mergedTiles)
        total += std::size_t(m.second.tile->sizeInBytes());
    return total;
}

bool TileOverlay::reaches(int level, const QRect &levelRect) const
{
    if (tiles.empty() || levelRect.isEmpty() || level < 0)
        return false;
    // Level-0 tiles whose pixels lie in the rectangle.
    const int shift = std::min(level, 30);
    // A level-l pixel x covers level-0 pixels x<<l through ((x+1)<<l)-1, so x0 is the first
    // level-0 tile and x1 the last level-0 pixel; 64-bit values and a shift capped at 30 keep this
    // from overflowing.
    const std::int64_t x0 = (std::int64_t(levelRect.left()) << shift) / TileSize;
    const std::int64_t x1 = ((std::int64_t(levelRect.right()) + 1) << shift) - 1;
    const std::int64_t y0 = (std::int64_t(levelRect.top()) << shift) / TileSize;
    const std::int64_t y1 = ((std::int64_t(levelRect.bottom()) + 1) << shift) - 1;
    // Clamped to the tiles the layer has, so a rectangle past the edge finds nothing.
    const std::int64_t tx1 = std::min<std::int64_t>(x1 / TileSize, columns - 1);
    const std::int64_t ty1 = std::min<std::int64_t>(y1 / TileSize, rows - 1);
    if (x0 > tx1 || y0 > ty1)
        return false;
    // Probes each candidate key when that is no more work than walking every changed tile, and
    // walks the tiles otherwise.
    if ((tx1 - x0 + 1) * (ty1 - y0 + 1) <= std::int64_t(tiles.size())) {
        for (std::int64_t ty = y0; ty <= ty1; ++ty)
            for (std::int64_t tx = x0; tx <= tx1; ++tx)
                if (tiles.count(key(int(tx), int(ty))))
                    return true;
        return false;
    }
    for (const auto &t : tiles) {
        // Keys hold the column in the low 32 bits and the row in the high 32.
        const std::int64_t tx = std::uint32_t(t.first);
        const std::int64_t ty = std::uint32_t(t.first >> 32);
        if (tx >= x0 && tx <= tx1 && ty >= y0 && ty <= ty1)
            return true;
    }
    return false;
}

std::shared_ptr<const QImage> TileOverlay::merged(int level, int tx, int ty,
                                                  const std::shared_ptr<const QImage> &original) const
{
    const QRect levelRect(tx * TileSize, ty * TileSize, TileSize, TileSize);
    // With no edit under the tile, the original itself is returned, not a copy.
    if (!original || !reaches(level, levelRect))
        return original;
    // Level in the top 6 bits, row and column in 29 bits each.
    const std::uint64_t k = (std::uint64_t(std::min(level, 63)) << 58) | (std::uint64_t(std::uint32_t(ty) & 0x1FFFFFFF) << 29)
                            | (std::uint32_t(tx) & 0x1FFFFFFF);
    const auto found = mergedTiles.find(k);
    // A cached copy counts only if it was built from this same original object; a re-read original
    // gets a new copy.
    if (found != mergedTiles.end() && found->second.original == original.get())
        return found->second.tile;
    // A few screens of tiles at most.
    if (mergedTiles.size() >= 128)
        mergedTiles.clear();
    // Converted so paint() can write 32-bit rows into it.
    auto tile = std::make_shared<QImage>(original->convertToFormat(QImage::Format_RGB32));
    paint(level, *tile, levelRect);
    mergedTiles[k] = Merged{original.get(), tile};
    return tile;
}

std::size_t TileOverlay::Tile::bytes() const
{
    std::size_t total = sizeof(Tile) + 2 * sizeof(void *);
    for (const QImage &m : mips)
        total += std::size_t(m.sizeInBytes());
    return total;
}

QRect TileOverlay::tileRect(int tx, int ty) const
{
    // Clipped to the layer, so tiles on the right and bottom edges are smaller than TileSize.
    return QRect(tx * TileSize, ty * TileSize, TileSize, TileSize) & QRect(QPoint(0, 0), size);
}

QSize TileOverlay::levelSize(const QSize &s, int level)
{
    // Ceiling division by 2^level: 300 by 5 at level 2 gives 75 by 2. The level is capped at 62 so
    // the shift stays within 64 bits.
    const std::int64_t step = std::int64_t(1) << std::min(level, 62);
    return QSize(int((std::int64_t(s.width()) + step - 1) / step), int((std::int64_t(s.height()) + step - 1) / step));
}

void TileOverlay::reduce(const QImage &from, const QSize &fromSize, QImage &to, const QRect &toRect)
{
    // Only the first fromSize pixels of `from` are real; anything past them is padding and never
    // averaged.
    const int fw = std::min(fromSize.width(), from.width());
    const int fh = std::min(fromSize.height(), from.height());
    const QRect r = toRect & to.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const int sy = 2 * y;
        if (sy >= fh)
            break;
        const QRgb *a = reinterpret_cast<const QRgb *>(from.constScanLine(sy));
        // The last row of an odd height has no row below it.
        const QRgb *b = sy + 1 < fh ? reinterpret_cast<const QRgb *>(from.constScanLine(sy + 1)) : nullptr;
        QRgb *out = reinterpret_cast<QRgb *>(to.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            const int sx = 2 * x;
            if (sx >= fw)
                break;
            const bool twoColumns = sx + 1 < fw;
            unsigned red = unsigned(qRed(a[sx])), green = unsigned(qGreen(a[sx])), blue = unsigned(qBlue(a[sx]));
            unsigned n = 1;
            auto add = [&](QRgb c) {
                red += unsigned(qRed(c));
                green += unsigned(qGreen(c));
                blue += unsigned(qBlue(c));
                ++n;
            };
            if (twoColumns)
                add(a[sx + 1]);
            if (b) {
                add(b[sx]);
                if (twoColumns)
                    add(b[sx + 1]);
            }
            // Each output pixel is the rounded mean of the 2x2 block it covers, or of the one or
            // two pixels left at a right or bottom edge: 10 and 11 give (21 + 1) / 2 = 11. The
            // result is opaque.
            out[x] = qRgb(int((red + n / 2) / n), int((green + n / 2) / n), int((blue + n / 2) / n));
        }
    }
}

QImage TileOverlay::reduced(const QImage &level)
{
    QImage out(levelSize(level.size(), 1), QImage::Format_RGB32);
    reduce(level, level.size(), out, out.rect());
    return out;
}

void TileOverlay::buildMips(Tile &tile, const QSize &valid)
{
    tile.mips.resize(TileLevels);
    // Each level is halved from the one before and sized from the valid size, so an edge tile's
    // levels never take in its padding.
    for (int l = 1; l < TileLevels; ++l) {
        QImage &m = tile.mips[std::size_t(l)];
        m = QImage(levelSize(valid, l), QImage::Format_RGB32);
        reduce(tile.mips[std::size_t(l - 1)], levelSize(valid, l - 1), m, m.rect());
    }
}

void TileOverlay::updateMips(Tile &tile, const QSize &valid, const QRect &local)
{
    QRect r = local;
    for (int l = 1; l < TileLevels; ++l) {
        // The changed rectangle shrinks with the levels: columns 5..9 touch 2..4 at level 1 and
        // 1..2 at level 2.
        r = QRect(QPoint(r.left() >> 1, r.top() >> 1), QPoint(r.right() >> 1, r.bottom() >> 1));
        reduce(tile.mips[std::size_t(l - 1)], levelSize(valid, l - 1), tile.mips[std::size_t(l)], r);
    }
}

QRgb TileOverlay::meanOf(const QImage &tileImage, const QSize &valid)
{
    // Averaged level by level exactly as a tile's levels are, so the result matches the top-left
    // pixel of an edited tile's last level, which paint() compares it with.
    QImage level(levelSize(valid, 1), QImage::Format_RGB32);
    reduce(tileImage, valid, level, level.rect());
    for (int l = 2; l < TileLevels; ++l)
        level = reduced(level);
    return opaque(level.pixel(0, 0));
}

bool TileOverlay::isUniform(const QImage &image, const QSize &valid, QRgb *colour)
{
    // Reads pixel (0, 0), so `valid` must not be empty; `colour` is written only when the answer
    // is true.
    const QRgb first = opaque(reinterpret_cast<const QRgb *>(image.constScanLine(0))[0]);
    for (int y = 0; y < valid.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < valid.width(); ++x)
            if (opaque(row[x]) != first)
                return false;
    }
    *colour = first;
    return true;
}

QImage TileOverlay::originalTile(int tx, int ty) const
{
    QImage tile(TileSize, TileSize, QImage::Format_RGB32);
    // Starts black; without a reader it stays black.
    tile.fill(Qt::black);
    if (readOriginal)
        readOriginal(tx, ty, tile);
    return tile;
}

void TileOverlay::expand(Tile &tile, const QRect &rect)
{
    // Turns a one-colour entry into a full set of levels of that colour, so a partial write can
    // change some of its pixels; level 0 gets the full TileSize, the others the halvings of the
    // valid size.
    tile.mips.assign(TileLevels, QImage());
    tile.mips[0] = QImage(TileSize, TileSize, QImage::Format_RGB32);
    tile.mips[0].fill(tile.uniform);
    for (int l = 1; l < TileLevels; ++l) {
        tile.mips[std::size_t(l)] = QImage(levelSize(rect.size(), l), QImage::Format_RGB32);
        tile.mips[std::size_t(l)].fill(tile.uniform);
    }
}

QRect TileOverlay::write(const QPoint &at, const QImage &pixels, const QSize &layerSize)
{
    setSize(layerSize);
    // Any merged copy may now be out of date.
    mergedTiles.clear();
    const QRect src = QRect(at, pixels.size()) & QRect(QPoint(0, 0), size);
    if (src.isEmpty())
        return QRect();
    // 32-bit images are read as they are; copyInto forces alpha.
    const QImage source = pixels.depth() == 32 ? pixels : pixels.convertToFormat(QImage::Format_RGB32);
    auto copyInto = [&](QImage &to, const QRect &part, const QPoint &tileOrigin) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            // Layer coordinates map into the source by subtracting `at`, and into the tile by
            // subtracting its origin.
            const QRgb *from = reinterpret_cast<const QRgb *>(source.constScanLine(y - at.y())) + (part.left() - at.x());
            QRgb *row = reinterpret_cast<QRgb *>(to.scanLine(y - tileOrigin.y())) + (part.left() - tileOrigin.x());
            for (int x = 0; x < part.width(); ++x)
                row[x] = opaque(from[x]);
        }
    };
    for (int ty = src.top() / TileSize; ty <= src.bottom() / TileSize; ++ty) {
        for (int tx = src.left() / TileSize; tx <= src.right() / TileSize; ++tx) {
            const QRect tr = tileRect(tx, ty);
            const QSize valid = tr.size();
            const QRect part = src & tr;
            const QRect local = part.translated(-tr.topLeft());
            const std::uint64_t k = key(tx, ty);
            auto found = tiles.find(k);
            // The tile's old bytes come off first; whatever replaces it adds its own, and an
            // erased tile adds nothing.
            if (found != tiles.end())
                held -= found->second.bytes();

            if (part == tr) {
                // The whole tile: nothing of the original is needed to make it.
                QImage whole(TileSize, TileSize, QImage::Format_RGB32);
                copyInto(whole, part, tr.topLeft());
                QRgb colour = 0;
                Tile tile;
                // A one-colour tile keeps no pixels. It keeps the mean of the original it replaced
                // if an earlier entry knew it; 0 marks an unknown mean, which no opaque colour can
                // equal.
                if (isUniform(whole, valid, &colour)) {
                    tile.uniform = colour;
                    tile.originalMean = found != tiles.end() ? found->second.originalMean : 0;
                } else {
                    const QImage before = originalTile(tx, ty);
                    // A whole tile written back to its original pixels is no edit, so its entry
                    // goes.
                    if (samePixels(before, whole, valid)) {
                        if (found != tiles.end())
                            tiles.erase(found);
                        continue;
                    }
                    tile.originalMean = meanOf(before, valid);
                    tile.mips.resize(TileLevels);
                    tile.mips[0] = std::move(whole);
                    buildMips(tile, valid);
                }
                held += tile.bytes();
                tiles[k] = std::move(tile);
                continue;
            }

            // A partly covered tile starts from the original pixels, so the part outside the edit
            // stays as it was.
            if (found == tiles.end()) {
                Tile tile;
                tile.mips.resize(TileLevels);
                tile.mips[0] = originalTile(tx, ty);
                tile.originalMean = meanOf(tile.mips[0], valid);
                buildMips(tile, valid);
                found = tiles.emplace(k, std::move(tile)).first;
            } else if (found->second.mips.empty()) {
                expand(found->second, tr);
            }
            Tile &tile = found->second;
            copyInto(tile.mips[0], part, tr.topLeft());
            // Only the pixels of each level under `local` are recomputed.
            updateMips(tile, valid, local);
            held += tile.bytes();
        }
    }
    return src;
}

const QImage *TileOverlay::tile(int tx, int ty) const
{
    const auto found = tiles.find(key(tx, ty));
    if (found == tiles.end())
        return nullptr;
    const Tile &t = found->second;
    if (!t.mips.empty())
        return &t.mips[0];
    // One-colour tiles share one full-size image per colour, made on first use.
    QImage &one = uniformImages[t.uniform];
    if (one.isNull()) {
        one = QImage(TileSize, TileSize, QImage::Format_RGB32);
        one.fill(t.uniform);
    }
    return &one;
}

std::vector<QPoint> TileOverlay::changedTiles() const
{
    std::vector<QPoint> out;
    out.reserve(tiles.size());
    for (const auto &t : tiles)
        out.emplace_back(int(std::uint32_t(t.first)), int(std::uint32_t(t.first >> 32)));
    // Row by row from the top, left to right within a row.
    std::sort(out.begin(), out.end(), [](const QPoint &a, const QPoint &b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return out;
}

QImage TileOverlay::tileImage(int tx, int ty, int level) const
{
    const auto found = tiles.find(key(tx, ty));
    if (found == tiles.end() || level < 0 || level >= TileLevels)
        return QImage();
    const Tile &tile = found->second;
    const QSize s = levelSize(tileRect(tx, ty).size(), level);
    if (!tile.mips.empty())
        return tile.mips[std::size_t(level)].copy(QRect(QPoint(0, 0), s));
    QImage out(s, QImage::Format_RGB32);
    out.fill(tile.uniform);
    return out;
}

void TileOverlay::paint(int level, QImage &image, const QRect &levelRect) const
{
    if (tiles.empty() || levelRect.isEmpty() || level < 0)
        return;
    // Up to the last of a tile's own levels, edited pixels are copied as they are.
    if (level < TileLevels) {
        // A tile covers `span` pixels each way at this level, fewer at the layer's right and
        // bottom edges.
        const int span = TileSize >> level;
        auto paintTile = [&](int tx, int ty, const Tile &tile) {
            const QRect block(QPoint(tx * span, ty * span), levelSize(tileRect(tx, ty).size(), level));
            const QRect part = block & levelRect;
            if (part.isEmpty())
                return;
            for (int y = part.top(); y <= part.bottom(); ++y) {
                // `image` holds levelRect, with its top-left at image pixel (0, 0).
                QRgb *to = reinterpret_cast<QRgb *>(image.scanLine(y - levelRect.top())) + (part.left() - levelRect.left());
                if (tile.mips.empty()) {
                    std::fill_n(to, part.width(), tile.uniform);
                    continue;
                }
                const QRgb *from = reinterpret_cast<const QRgb *>(tile.mips[std::size_t(level)].constScanLine(y - block.top()))
                                   + (part.left() - block.left());
                std::memcpy(to, from, std::size_t(part.width()) * sizeof(QRgb));
            }
        };
        const int tx0 = levelRect.left() / span;
        const int tx1 = levelRect.right() / span;
        const int ty0 = levelRect.top() / span;
        const int ty1 = levelRect.bottom() / span;
        // The same choice as in reaches(): probe each tile position under the rectangle, or walk
        // the changed tiles if those are fewer.
        const std::uint64_t candidates = std::uint64_t(tx1 - tx0 + 1) * std::uint64_t(ty1 - ty0 + 1);
        if (candidates <= tiles.size()) {
            for (int ty = ty0; ty <= ty1; ++ty)
                for (int tx = tx0; tx <= tx1; ++tx) {
                    const auto found = tiles.find(key(tx, ty));
                    if (found != tiles.end())
                        paintTile(tx, ty, found->second);
                }
        } else {
            for (const auto &t : tiles)
                paintTile(int(std::uint32_t(t.first)), int(std::uint32_t(t.first >> 32)), t.second);
        }
        return;
    }

    // Above level 8 a pixel spans 2^(level-8) tiles each way: each changed
    // tile moves it by its weight in the mean times its own change. The
    // weights are those the level-by-level averaging gives: at the layer's
    // edges a pixel with one child passes that child on whole.
    const int steps = std::min(level - (TileLevels - 1), 30);
    // A tile's weight along one axis: each level up halves it unless its parent has only one child
    // there. With 5 columns and one step, column 2 weighs 0.5 (its parent also has column 3) and
    // column 4 weighs 1 (there is no column 5).
    auto weight = [steps](int index, int count) {
        double w = 1.0;
        for (int k = 0; k < steps; ++k) {
            const int parent = index >> 1;
            if (2 * parent + 1 < count)
                w *= 0.5;
            index = parent;
            count = (count + 1) / 2;
        }
        return w;
    };
    struct Delta
    {
        double red = 0, green = 0, blue = 0;
    };
    std::unordered_map<std::uint64_t, Delta> deltas;
    for (const auto &t : tiles) {
        const int tx = int(std::uint32_t(t.first));
        const int ty = int(std::uint32_t(t.first >> 32));
        // The coarse pixel at this level that holds the tile.
        const QPoint p(tx >> steps, ty >> steps);
        if (!levelRect.contains(p))
            continue;
        const Tile &tile = t.second;
        // The tile's mean now: its one colour, or the pixel of its last level.
        const QRgb now = tile.mips.empty() ? tile.uniform : tile.mips[TileLevels - 1].pixel(0, 0);
        QRgb was = tile.originalMean;
        if (!was) // a whole-tile fill never read what it covered
            was = opaque(image.pixel(p - levelRect.topLeft()));
        // Weights multiply across the axes: each tile of a full 2x2 block one step up weighs 0.25.
        const double w = weight(tx, columns) * weight(ty, rows);
        // Changes of tiles under the same coarse pixel add up.
        Delta &d = deltas[key(p.x(), p.y())];
        d.red += w * (qRed(now) - qRed(was));
        d.green += w * (qGreen(now) - qGreen(was));
        d.blue += w * (qBlue(now) - qBlue(was));
    }
    for (const auto &d : deltas) {
        const QPoint at = QPoint(int(std::uint32_t(d.first)), int(std::uint32_t(d.first >> 32))) - levelRect.topLeft();
        const QRgb c = image.pixel(at);
        // Each channel moves by its summed change, rounded and held within 0..255.
        auto channel = [](int value, double delta) { return std::clamp(int(std::lround(value + delta)), 0, 255); };
        image.setPixel(at, qRgb(channel(qRed(c), d.second.red), channel(qGreen(c), d.second.green),
                                channel(qBlue(c), d.second.blue)));
    }
}
