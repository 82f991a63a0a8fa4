#include "TileComposer.h"

#include "TileOverlay.h"

#include <QLineF>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const int S = TileCache::tileSize;
const int maxGridTiles = 4096;

// Tile pointers of one level over the composed area.
struct Grid
{
    int level = -1;
    bool valid = false;
    bool any = false; // holds at least one tile
    int tx0 = 0, ty0 = 0, nx = 0, ny = 0;
    qint64 maxU = 0, maxV = 0; // last pixel centre, 16.16
    std::vector<const quint32 *> tiles;
    std::vector<TilePtr> pins;
    std::vector<TileKey> missing;

    const quint32 *at(int tx, int ty) const
    {
        tx -= tx0;
        ty -= ty0;
        if (unsigned(tx) >= unsigned(nx) || unsigned(ty) >= unsigned(ny))
            return nullptr;
        return tiles[size_t(ty) * size_t(nx) + size_t(tx)];
    }
};

// Level-0 bounds of the sampled positions.
struct Bounds
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(double x, double y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

void buildGrid(Grid &g, int level, const TileComposer::Source &src, const Bounds &b)
{
    g.level = level;
    const LevelSource &ls = (*src.levels)[size_t(level)];
    if (!ls.available || ls.width <= 0 || ls.height <= 0)
        return;
    const double scale = std::ldexp(1.0, -level);
    const double u0 = b.x0 * scale - 1.5, u1 = b.x1 * scale + 0.5;
    const double v0 = b.y0 * scale - 1.5, v1 = b.y1 * scale + 0.5;
    const int tilesX = (ls.width + S - 1) / S, tilesY = (ls.height + S - 1) / S;
    g.tx0 = std::clamp(int(std::floor(u0 / S)), 0, tilesX - 1);
    g.ty0 = std::clamp(int(std::floor(v0 / S)), 0, tilesY - 1);
    const int tx1 = std::clamp(int(std::floor(u1 / S)), 0, tilesX - 1);
    const int ty1 = std::clamp(int(std::floor(v1 / S)), 0, tilesY - 1);
    g.nx = tx1 - g.tx0 + 1;
    g.ny = ty1 - g.ty0 + 1;
    if (qint64(g.nx) * g.ny > maxGridTiles)
        return;
    g.maxU = qint64(ls.width - 1) << 16;
    g.maxV = qint64(ls.height - 1) << 16;
    g.tiles.assign(size_t(g.nx) * size_t(g.ny), nullptr);
    TileCache &cache = TileCache::instance();
    const double cx = (u0 + u1) / 2 / S, cy = (v0 + v1) / 2 / S;
    std::vector<std::pair<double, TileKey>> missing;
    for (int ty = g.ty0; ty <= ty1; ++ty) {
        for (int tx = g.tx0; tx <= tx1; ++tx) {
            const size_t i = size_t(ty - g.ty0) * size_t(g.nx) + size_t(tx - g.tx0);
            if (level == 0 && src.overlay) {
                if (const QImage *changed = src.overlay->tile(tx, ty)) {
                    g.tiles[i] = reinterpret_cast<const quint32 *>(changed->constBits());
                    g.any = true;
                    continue;
                }
            }
            const TileKey key{src.layer, level, tx, ty};
            if (TilePtr tile = cache.find(key)) {
                // Above level 0 the changes are painted into a copy of the tile.
                if (level > 0 && src.overlay)
                    tile = src.overlay->merged(level, tx, ty, tile);
                g.tiles[i] = reinterpret_cast<const quint32 *>(tile->constBits());
                g.pins.push_back(std::move(tile));
                g.any = true;
            } else if (!src.failed || !src.failed(key)) {
                const double dx = tx + 0.5 - cx, dy = ty + 0.5 - cy;
                missing.emplace_back(dx * dx + dy * dy, key);
            }
        }
    }
    std::stable_sort(missing.begin(), missing.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &m : missing)
        g.missing.push_back(m.second);
    g.valid = true;
}

Q_ALWAYS_INLINE quint32 lerp(quint32 a, quint32 b, quint32 f)
{
    const quint32 w = 256 - f;
    const quint32 rb = (((a & 0xFF00FFu) * w + (b & 0xFF00FFu) * f + 0x800080u) >> 8) & 0xFF00FFu;
    const quint32 ag = ((((a >> 8) & 0xFF00FFu) * w + ((b >> 8) & 0xFF00FFu) * f + 0x800080u)) & 0xFF00FF00u;
    return rb | ag;
}

// out[i] = lerp(a[i], b[i], f) for n pixels: four at a time where the
// processor has SSE2 (every x86-64 does), the same numbers as lerp.
void lerpRows(const quint32 *a, const quint32 *b, quint32 f, quint32 *out, int n)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(short(f));
    const __m128i wa = _mm_set1_epi16(short(256 - f));
    const __m128i half = _mm_set1_epi16(0x80);
    // Each channel a * (256 - f) + b * f + 128 fits 16 bits.
    auto mix = [&](__m128i x, __m128i y) {
        const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, wa), _mm_mullo_epi16(y, wb)), half);
        return _mm_srli_epi16(v, 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const __m128i lo = mix(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i)
        out[i] = lerp(a[i], b[i], f);
}

// Bilinear at (u, v) (16.16 level pixels, pixel centres on integers).
Q_ALWAYS_INLINE bool sample(const Grid &g, qint64 u, qint64 v, quint32 &out)
{
    u = std::clamp<qint64>(u, 0, g.maxU);
    v = std::clamp<qint64>(v, 0, g.maxV);
    const int x0 = int(u >> 16), y0 = int(v >> 16);
    const quint32 fx = quint32(u >> 8) & 255u, fy = quint32(v >> 8) & 255u;
    // A pixel of weight zero is not read: its tile need not be in memory.
    const int x1 = x0 + (u < g.maxU && fx), y1 = y0 + (v < g.maxV && fy);
    const int ix0 = x0 & (S - 1), iy0 = y0 & (S - 1);
    quint32 p00, p10, p01, p11;
    if ((x0 >> 8) == (x1 >> 8) && (y0 >> 8) == (y1 >> 8)) {
        const quint32 *t = g.at(x0 >> 8, y0 >> 8);
        if (!t)
            return false;
        const quint32 *r0 = t + iy0 * S, *r1 = t + (y1 & (S - 1)) * S;
        const int ix1 = x1 & (S - 1);
        p00 = r0[ix0];
        p10 = r0[ix1];
        p01 = r1[ix0];
        p11 = r1[ix1];
    } else {
        const quint32 *t00 = g.at(x0 >> 8, y0 >> 8), *t10 = g.at(x1 >> 8, y0 >> 8);
        const quint32 *t01 = g.at(x0 >> 8, y1 >> 8), *t11 = g.at(x1 >> 8, y1 >> 8);
        if (!t00 || !t10 || !t01 || !t11)
            return false;
        const int ix1 = x1 & (S - 1), iy1 = y1 & (S - 1);
        p00 = t00[iy0 * S + ix0];
        p10 = t10[iy0 * S + ix1];
        p01 = t01[iy1 * S + ix0];
        p11 = t11[iy1 * S + ix1];
    }
    if (fx == 0 && fy == 0) {
        out = p00 | 0xFF000000u;
        return true;
    }
    out = lerp(lerp(p00, p10, fx), lerp(p01, p11, fx), fy) | 0xFF000000u;
    return true;
}

} // namespace

int TileComposer::levelFor(double footprint, int levelCount)
{
    if (!(footprint > 1.0))
        return 0;
    // The coarsest level at least as fine as the target: its pixels are no
    // larger than a target pixel, so the picture is never a magnified
    // coarser one (the next finer level would cost up to four times the
    // tiles for nothing the target can show). A footprint a hair short of
    // a power of two, from rounding, still takes that level.
    const int level = int(std::floor(std::log2(footprint) + 1e-6));
    return std::clamp(level, 0, levelCount - 1);
}

TileComposer::Result TileComposer::compose(const Source &src, const PixelMapping &mapping,
                                           QImage &target, const QRect &targetRect)
{
    Result result;
    const QRect rect = targetRect.intersected(target.rect());
    const int levelCount = int(src.levels->size());
    if (rect.isEmpty() || levelCount == 0 || target.depth() != 32)
        return result;

    // Positions: the affine map, or the warp sampled every 8 pixels.
    const int step = 8;
    const bool warped = bool(mapping.exact);
    const int nodesX = warped ? (rect.width() + step - 1) / step + 1 : 0;
    const int nodesY = warped ? (rect.height() + step - 1) / step + 1 : 0;
    std::vector<QPointF> nodes;
    Bounds bounds;
    auto affine = [&](double x, double y) {
        return QPointF(mapping.origin.x() + x * mapping.dx.x() + y * mapping.dy.x(),
                       mapping.origin.y() + x * mapping.dx.y() + y * mapping.dy.y());
    };
    if (warped) {
        nodes.resize(size_t(nodesX) * size_t(nodesY));
        for (int j = 0; j < nodesY; ++j)
            for (int i = 0; i < nodesX; ++i) {
                const QPointF p = mapping.exact(
                    QPointF(rect.left() + i * step + 0.5, rect.top() + j * step + 0.5));
                nodes[size_t(j) * size_t(nodesX) + size_t(i)] = p;
                bounds.add(p.x(), p.y());
            }
    } else {
        for (double y : {double(rect.top()), double(rect.bottom() + 1)})
            for (double x : {double(rect.left()), double(rect.right() + 1)}) {
                const QPointF p = affine(x, y);
                bounds.add(p.x(), p.y());
            }
    }
    const double w = src.size.width(), h = src.size.height();
    bounds.x0 = std::max(bounds.x0, 0.0);
    bounds.y0 = std::max(bounds.y0, 0.0);
    bounds.x1 = std::min(bounds.x1, w);
    bounds.y1 = std::min(bounds.y1, h);
    if (bounds.x0 >= bounds.x1 || bounds.y0 >= bounds.y1)
        return result;

    const double footprint = std::max(std::hypot(mapping.dx.x(), mapping.dx.y()),
                                      std::hypot(mapping.dy.x(), mapping.dy.y()));
    const int wanted = levelFor(footprint, levelCount);
    result.wantedLevel = wanted;

    // The level drawn: the wanted one when it can be read; else the nearest
    // coarser one; else a finer one if its tiles are few.
    std::vector<Grid> grids(static_cast<size_t>(levelCount));
    int drawn = -1;
    for (int l = wanted; l < levelCount && drawn < 0; ++l) {
        if ((*src.levels)[size_t(l)].available)
            drawn = l;
    }
    if (drawn != wanted) {
        for (int l = wanted - 1; l >= 0; --l) {
            if (!(*src.levels)[size_t(l)].available)
                continue;
            Grid g;
            buildGrid(g, l, src, bounds);
            const qint64 cap = std::min<qint64>(256, TileCache::instance().budget() / TileCache::tileBytes / 2);
            if (g.valid && qint64(g.nx) * g.ny <= cap) {
                grids[size_t(l)] = std::move(g);
                drawn = l;
            }
            break;
        }
    }
    if (drawn < 0)
        drawn = levelCount - 1;
    result.drawnLevel = drawn;
    if (drawn != wanted)
        result.complete = false;
    Grid &main = grids[size_t(drawn)];
    if (main.level < 0)
        buildGrid(main, drawn, src, bounds);

    const qint64 limitX = qint64(w * 65536.0), limitY = qint64(h * 65536.0);
    bool needCoarse = false;
    auto coarser = [&](int l) -> Grid & {
        Grid &g = grids[size_t(l)];
        if (g.level < 0)
            buildGrid(g, l, src, bounds);
        return g;
    };

    // A level-0 position (16.16) in level l's pixels, centres on integers:
    // bilinear blends the pixels around it; nearest keeps the whole pixel
    // it falls in, so every weight is zero and the blends are skipped.
    const bool nearest = mapping.nearest;
    auto at = [nearest](qint64 p, int l) -> qint64 {
        return nearest ? (p >> l) & ~qint64(0xFFFF) : (p >> l) - 0x8000;
    };

    // One pixel through the drawn level, or coarser ones, or the pattern.
    auto pixel = [&](quint32 &dst, int x, int y, qint64 px, qint64 py) {
        quint32 out;
        if (main.valid && sample(main, at(px, drawn), at(py, drawn), out)) {
            dst = out;
            return;
        }
        result.complete = false;
        for (int l = drawn + 1; l < levelCount; ++l) {
            Grid &g = coarser(l);
            if (g.valid && g.any && sample(g, at(px, l), at(py, l), out)) {
                dst = out;
                return;
            }
        }
        dst = pattern(x, y);
        needCoarse = true;
    };

    // One span of pixels along which positions move linearly (16.16 level 0).
    auto span = [&](quint32 *row, int y, int x, int count, qint64 px, qint64 py, qint64 dpx, qint64 dpy) {
        for (int i = 0; i < count; ++i, px += dpx, py += dpy) {
            if (px < 0 || py < 0 || px >= limitX || py >= limitY)
                continue;
            quint32 out;
            if (main.valid && sample(main, at(px, drawn), at(py, drawn), out))
                row[x + i] = out;
            else
                pixel(row[x + i], x + i, y, px, py);
        }
    };

    // A row of an axis-aligned map: every row samples the same columns, so
    // these are worked out once per level; each row blends its two source
    // rows into a line, then the line across. Pixels whose tiles are not in
    // memory take the next coarser level's line, then the pattern.
    struct Column
    {
        int x0;      // level pixel, relative to the line's start
        quint32 fx;  // weight of the pixel after it
        bool inside; // within the layer
    };
    struct Line
    {
        bool prepared = false;
        std::vector<Column> columns;
        int start = INT_MAX, end = -1;
    };
    std::vector<Line> lines(static_cast<size_t>(levelCount));
    auto prepare = [&](Line &ln, const Grid &g, int level, const std::vector<qint64> &columnPx) {
        ln.prepared = true;
        const int count = int(columnPx.size());
        ln.columns.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            const qint64 px = columnPx[size_t(i)];
            Column &c = ln.columns[size_t(i)];
            const qint64 u = std::clamp<qint64>(at(px, level), 0, g.maxU);
            c.x0 = int(u >> 16);
            c.fx = u < g.maxU ? quint32(u >> 8) & 255u : 0;
            c.inside = px >= 0 && px < limitX;
            if (c.inside) {
                ln.start = std::min(ln.start, c.x0);
                ln.end = std::max(ln.end, c.x0 + (c.fx ? 1 : 0));
            }
        }
        for (Column &c : ln.columns)
            c.x0 -= std::min(ln.start, c.x0);
    };
    // What each thread of an aligned compose keeps to itself.
    struct Work
    {
        std::vector<std::vector<quint32>> pixels; // per level
        std::vector<std::vector<unsigned char>> ok;
        std::vector<int> pending;
        bool incomplete = false;
        bool needCoarse = false;
    };
    // Blends level `level`'s two source rows of `py` into the work's line;
    // returns the count of line pixels whose tiles are missing.
    auto blend = [&](Work &w, const Line &ln, const Grid &g, int level, qint64 py) {
        std::vector<quint32> &pixels = w.pixels[size_t(level)];
        std::vector<unsigned char> &oks = w.ok[size_t(level)];
        pixels.resize(size_t(ln.end - ln.start + 1));
        oks.resize(pixels.size());
        const qint64 v = std::clamp<qint64>(at(py, level), 0, g.maxV);
        const int y0 = int(v >> 16), y1 = y0 + (v < g.maxV);
        const quint32 fy = y1 > y0 ? quint32(v >> 8) & 255u : 0;
        int missing = 0;
        for (int x = ln.start; x <= ln.end;) {
            const int tx = x >> 8;
            const int end = std::min(ln.end, tx * S + S - 1);
            const int n = end - x + 1;
            const quint32 *t0 = g.at(tx, y0 >> 8);
            const quint32 *t1 = fy ? g.at(tx, y1 >> 8) : t0;
            unsigned char *ok = oks.data() + (x - ln.start);
            if (!t0 || !t1) {
                std::fill(ok, ok + n, 0);
                missing += n;
                x = end + 1;
                continue;
            }
            std::fill(ok, ok + n, 1);
            const quint32 *r0 = t0 + (y0 & (S - 1)) * S + (x & (S - 1));
            quint32 *out = pixels.data() + (x - ln.start);
            if (!fy) {
                std::copy(r0, r0 + n, out);
            } else {
                const quint32 *r1 = t1 + (y1 & (S - 1)) * S + (x & (S - 1));
                lerpRows(r0, r1, fy, out, n);
            }
            x = end + 1;
        }
        return missing;
    };
    auto alignedRow = [&](Work &w, quint32 *row, int y, int x, const std::vector<qint64> &columnPx, qint64 py) {
        const int count = int(columnPx.size());
        if (py < 0 || py >= limitY)
            return;
        quint32 *out = row + x;
        std::vector<int> &pending = w.pending;
        pending.clear();
        // While every pixel is still open, a level whose row is whole is
        // drawn straight, as the wanted one would be.
        bool allOpen = false;
        auto allPending = [&] {
            w.incomplete = true;
            allOpen = true;
            for (int i = 0; i < count; ++i)
                if (columnPx[size_t(i)] >= 0 && columnPx[size_t(i)] < limitX)
                    pending.push_back(i);
        };
        for (int l = drawn; l < levelCount; ++l) {
            const Grid &g = grids[size_t(l)];
            if (!g.valid || !g.any) {
                if (l == drawn)
                    allPending();
                continue;
            }
            const Line &ln = lines[size_t(l)];
            if (ln.end < ln.start)
                return;
            const bool whole = blend(w, ln, g, l, py) == 0;
            const quint32 *p = w.pixels[size_t(l)].data();
            const unsigned char *ok = w.ok[size_t(l)].data();
            if ((l == drawn || allOpen) && whole) {
                for (int i = 0; i < count; ++i) {
                    const Column &c = ln.columns[size_t(i)];
                    if (c.inside)
                        out[i] = (c.fx ? lerp(p[c.x0], p[c.x0 + 1], c.fx) : p[c.x0]) | 0xFF000000u;
                }
                return;
            }
            if (l == drawn)
                allPending();
            allOpen = false;
            size_t kept = 0;
            for (int i : pending) {
                const Column &c = ln.columns[size_t(i)];
                const int x1 = c.x0 + (c.fx ? 1 : 0);
                if (ok[c.x0] && ok[x1])
                    out[i] = (c.fx ? lerp(p[c.x0], p[x1], c.fx) : p[c.x0]) | 0xFF000000u;
                else
                    pending[kept++] = i;
            }
            pending.resize(kept);
            if (pending.empty())
                return;
        }
        for (int i : pending)
            out[i] = pattern(x + i, y);
        w.needCoarse = w.needCoarse || !pending.empty();
    };
    const bool aligned = !warped && mapping.dx.y() == 0 && mapping.dy.x() == 0 && main.valid;

    const double f = 65536.0;
    if (aligned) {
        // Everything the rows read is set up first; then the rows may go to
        // two threads, each writing its own rows.
        // Each column's place from its own position in the target, so that
        // a pixel comes out the same whatever part of the target is composed.
        std::vector<qint64> columnPx(size_t(rect.width()));
        for (int i = 0; i < rect.width(); ++i)
            columnPx[size_t(i)] = qint64(std::floor(affine(rect.left() + i + 0.5, rect.top() + 0.5).x() * f));
        for (int l = drawn; l < levelCount; ++l) {
            const Grid &g = l == drawn ? main : coarser(l);
            if (g.valid && g.any)
                prepare(lines[size_t(l)], g, l, columnPx);
        }
        // Nothing of any level in memory yet (a layer just opened): the
        // pattern where the layer lies, copied from two rows made once, so
        // that the first tiles are asked for without delay.
        bool anyTile = false;
        for (int l = drawn; l < levelCount; ++l)
            anyTile = anyTile || (grids[size_t(l)].valid && grids[size_t(l)].any);
        int firstIn = rect.width(), lastIn = -1;
        std::vector<quint32> patternRows[2];
        if (!anyTile) {
            for (int i = 0; i < rect.width(); ++i)
                if (columnPx[size_t(i)] >= 0 && columnPx[size_t(i)] < limitX) {
                    firstIn = std::min(firstIn, i);
                    lastIn = i;
                }
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < rect.width(); ++i)
                    patternRows[k].push_back(pattern(rect.left() + i, 8 * k));
            result.complete = false;
            needCoarse = true;
        }
        uchar *bits = target.bits();
        const qsizetype stride = target.bytesPerLine();
        auto rows = [&](Work &w, int from, int to) {
            w.pixels.resize(size_t(levelCount));
            w.ok.resize(size_t(levelCount));
            for (int y = from; y < to; ++y) {
                const QPointF p = affine(rect.left() + 0.5, y + 0.5);
                const qint64 py = qint64(std::floor(p.y() * f));
                quint32 *row = reinterpret_cast<quint32 *>(bits + y * stride);
                if (!anyTile) {
                    const quint32 *made = patternRows[(y >> 3) & 1].data();
                    if (py >= 0 && py < limitY && firstIn <= lastIn)
                        std::copy(made + firstIn, made + lastIn + 1, row + rect.left() + firstIn);
                    continue;
                }
                alignedRow(w, row, y, rect.left(), columnPx, py);
            }
        };
        // Bands of rows are claimed by whoever comes first: this thread never
        // waits for a helper that has not started, only for one that is busy.
        Work works[2];
        const int band = 16;
        const int bands = (rect.height() + band - 1) / band;
        std::atomic<int> next{0};
        auto claim = [&](Work &w) {
            for (int b = next++; b < bands; b = next++)
                rows(w, rect.top() + b * band, std::min(rect.top() + (b + 1) * band, rect.bottom() + 1));
        };
        if (qint64(rect.width()) * rect.height() >= 250000 && src.helpers && QThread::idealThreadCount() > 1) {
            QSemaphore finished;
            std::unique_ptr<QRunnable> helper(QRunnable::create([&] {
                claim(works[1]);
                finished.release();
            }));
            helper->setAutoDelete(false);
            src.helpers->start(helper.get());
            claim(works[0]);
            // A helper that has not begun is taken back; one that has holds a
            // band at most, and this thread sleeps until it is done.
            if (!src.helpers->tryTake(helper.get()))
                finished.acquire();
        } else {
            claim(works[0]);
        }
        for (const Work &w : works) {
            if (w.incomplete)
                result.complete = false;
            needCoarse = needCoarse || w.needCoarse;
        }
    } else {
        // Rotated and warped maps cross the source's rows: blocks of the
        // target keep what they read in the processor's cache.
        const int blockW = 64, blockH = 32;
        for (int by = rect.top(); by <= rect.bottom(); by += blockH) {
            for (int bx = rect.left(); bx <= rect.right(); bx += blockW) {
                const int xEnd = std::min(bx + blockW, rect.right() + 1);
                for (int y = by; y < std::min(by + blockH, rect.bottom() + 1); ++y) {
                    quint32 *row = reinterpret_cast<quint32 *>(target.scanLine(y));
                    if (!warped) {
                        const QPointF p = affine(bx + 0.5, y + 0.5);
                        span(row, y, bx, xEnd - bx, qint64(std::floor(p.x() * f)), qint64(std::floor(p.y() * f)),
                             qint64(std::llround(mapping.dx.x() * f)), qint64(std::llround(mapping.dx.y() * f)));
                        continue;
                    }
                    const int j = (y - rect.top()) / step;
                    const double t = double((y - rect.top()) % step) / step;
                    auto node = [&](int ii) {
                        const QPointF &a = nodes[size_t(j) * size_t(nodesX) + size_t(ii)];
                        const QPointF &b = nodes[size_t(std::min(j + 1, nodesY - 1)) * size_t(nodesX) + size_t(ii)];
                        return a + (b - a) * t;
                    };
                    // blockW is a multiple of step: the block starts on a node.
                    for (int x = bx; x < xEnd; x += step) {
                        const int i = (x - rect.left()) / step;
                        const int count = std::min(step, xEnd - x);
                        const QPointF a = node(i), b = node(i + 1);
                        span(row, y, x, count, qint64(std::floor(a.x() * f)), qint64(std::floor(a.y() * f)),
                             qint64(std::llround((b.x() - a.x()) / step * f)),
                             qint64(std::llround((b.y() - a.y()) / step * f)));
                    }
                }
            }
        }
    }

    // Something to show soon where nothing was: a few coarse tiles first.
    if (needCoarse) {
        for (int l = std::min(levelCount - 1, drawn + 3); l > drawn; --l) {
            Grid &g = coarser(l);
            if (g.valid) {
                result.wanted = g.missing;
                break;
            }
        }
    }
    if (main.valid)
        result.wanted.insert(result.wanted.end(), main.missing.begin(), main.missing.end());
    return result;
}
