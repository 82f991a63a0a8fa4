#include "anm/render/anmFilteredPresentation.h"

#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/render/anmSourceBuffers.h"
#include "anm/render/anmWorkers.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const int Source = anmSourceBuffers::SourceImage;
const int Target = anmSourceBuffers::TargetImage;

// Rings placed first, square-root spaced like the mesh renderer's, before
// the bands are split down to the band limit.
const int CoarseRings = 16;
// Levels are taken this much finer than the blur of the exact picture
// allows (1: as coarse as it allows; 4: a level finer). A coarse level
// holds a thin line only to within its own pixel, which shows as wobble.
const float LevelBias = 4.0f;
// Whole pixels across a lens's side at most for locate's table.
const int MaxLookup = 1 << 16;
// Level columns turned into rows at once for the side bands, and runs of
// them kept per thread.
const int TurnedColumns = 128;
// Rows turned beyond those a column needs when a run grows.
const int RowsAhead = 64;
const int KeptRuns = 32;
// Taps of one axis of a pixel's box, at most.
const int MaxTaps = 24;
// The ring edge of one side, signed to grow inwards.
inline float key(const anmBounds& b, int side)
{
    switch (side) {
    case anmFilteredPresentation::Top:
        return b.y0;
    case anmFilteredPresentation::Bottom:
        return -b.y1;
    case anmFilteredPresentation::Left:
        return b.x0;
    default:
        return -b.x1;
    }
}

inline float edge(const anmBounds& b, int side)
{
    switch (side) {
    case anmFilteredPresentation::Top:
        return b.y0;
    case anmFilteredPresentation::Bottom:
        return b.y1;
    case anmFilteredPresentation::Left:
        return b.x0;
    default:
        return b.x1;
    }
}

inline bool acrossY(int side)
{
    return side == anmFilteredPresentation::Top || side == anmFilteredPresentation::Bottom;
}

// The share of a tent of half-width 1 centred at 0 that lies below u.
inline float tentBelow(float u)
{
    if (u <= -1.0f)
        return 0.0f;
    if (u <= 0.0f)
        return 0.5f * (1.0f + u) * (1.0f + u);
    if (u < 1.0f)
        return 1.0f - 0.5f * (1.0f - u) * (1.0f - u);
    return 1.0f;
}

// Narrowest box, in level pixels: below it the mean over the box is the
// value at its middle.
const float NarrowestBox = 1.0f / 64.0f;

// The filter of one axis: the mean of the line's linear interpolation
// between pixel centres over the box [c - w/2, c + w/2], as weights of
// pixels [first, first + count) of a line of `size` pixels (indices
// clamped into it).
struct Taps
{
    int count;
    int index[MaxTaps];
    float weight[MaxTaps];

    void make(float c, float width, int size)
    {
        const float w = std::min(std::max(width, NarrowestBox), static_cast<float>(MaxTaps - 3));
        const float a = c - 0.5f * w;
        const float b = c + 0.5f * w;
        // Pixel j's tent spans (j - 0.5, j + 1.5).
        const int j0 = static_cast<int>(std::floor(a - 0.5f));
        const int j1 = static_cast<int>(std::ceil(b + 0.5f)) - 1;
        count = std::max(1, std::min(j1 - j0 + 1, MaxTaps));
        const float inverse = 1.0f / w;
        for (int i = 0; i < count; ++i) {
            const int j = j0 + i;
            const float centre = static_cast<float>(j) + 0.5f;
            weight[i] = (tentBelow(b - centre) - tentBelow(a - centre)) * inverse;
            index[i] = j < 0 ? 0 : (j >= size ? size - 1 : j);
        }
    }
};

// The box (in level l pixels) that, with the linear interpolation between
// the level's pixels, gives a pixel with a footprint of f layer pixels the
// blur of the exact picture: the footprint's box and a bilinear sample, a
// variance of (f^2 + 2) / 12 layer pixels squared. Of it, a level pixel
// (the mean of 2^l layer pixels) carries (4^l - 1) / 12 and the
// interpolation 2 4^l / 12. On level 0 the box is the footprint itself.
inline float boxWidth(float f, int l)
{
    const float unit = static_cast<float>(1 << l);
    const float w2 = f * f + 3.0f - 3.0f * unit * unit;
    return w2 > 0.0f ? std::sqrt(w2) / unit : 0.0f;
}

// Pixel centres in [a, b): the pixels [first, last).
inline void pixelsBetween(float a, float b, int limit, int& first, int& last)
{
    first = std::max(0, static_cast<int>(std::ceil(std::max(a - 0.5f, -1.0f))));
    last = std::min(limit, static_cast<int>(std::ceil(std::min(b - 0.5f, static_cast<float>(limit)))));
}

} // namespace

anmFilteredPresentation::anmFilteredPresentation(anmSourceBuffers* buffers)
    : anmPresentation(buffers), bandLimit_(1.0f), sharpFrom_(0.0f), meshCount_(0), pyramidSerial_(0), target_(),
      scaleX_(1.0f), scaleY_(1.0f), origin_(0.0f, 0.0f), threads_(1), turnedSerial_(1)
{
}

anmFilteredPresentation::~anmFilteredPresentation() {}

void anmFilteredPresentation::setBandLimit(float pixels)
{
    bandLimit_ = std::max(pixels, 0.25f);
}

int anmFilteredPresentation::ringCount(int lens) const
{
    return lens >= 0 && lens < meshCount() ? static_cast<int>(meshes_[static_cast<std::size_t>(lens)].shown.size())
                                           : 0;
}

const anmBounds& anmFilteredPresentation::shownRing(int lens, int ring) const
{
    return meshes_[static_cast<std::size_t>(lens)].shown[static_cast<std::size_t>(ring)];
}

namespace {
void turn(const anmPixelPyramid::Image& img, int col0, int col1, int row0, int row1, std::uint32_t* out,
          long long length);
} // namespace

void anmFilteredPresentation::sourceChanged(const anmRect& rect)
{
    if (pyramid_.levelCount() > 1)
        pyramid_.update(rect);
    // Only the changed pixels of the turned columns are turned again, in
    // place: a layer composed block by block while the lens moves changes a
    // little at a time, and turning whole runs anew costs more than the rest.
    for (Scratch& s : scratch_) {
        if (s.serial != turnedSerial_)
            continue;
        for (Turned& t : s.turned) {
            if (t.col1 == t.col0)
                continue;
            const int l = t.level;
            if (l >= pyramid_.levelCount()) {
                t.col1 = t.col0;
                continue;
            }
            // Level l's pixel i averages level 0's [i << l, (i + 1) << l).
            const int x0 = std::max(t.col0, (rect.min.x >> l) - 1);
            const int x1 = std::min(t.col1 - 1, (rect.max.x >> l) + 1);
            const int y0 = std::max(t.row0, (rect.min.y >> l) - 1);
            const int y1 = std::min(t.row1, (rect.max.y >> l) + 1);
            if (x0 <= x1 && y0 <= y1)
                turn(pyramid_.level(l), x0, x1 + 1, y0, y1, t.pixels.data() + (x0 - t.col0) * t.length + y0,
                     t.length);
        }
    }
}

bool anmFilteredPresentation::readSizes()
{
    anmRect rect;
    anmIntPoint size;
    sourceBuffers_->getSourceRect(rect, size);
    const int tw = sourceBuffers_->targetWidth();
    const int th = sourceBuffers_->targetHeight();
    const int sw = sourceBuffers_->bufferWidth(Source);
    const int sh = sourceBuffers_->bufferHeight(Source);
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0)
        return false;
    scaleX_ = static_cast<float>(sw) / static_cast<float>(tw);
    scaleY_ = static_cast<float>(sh) / static_cast<float>(th);
    origin_ = anmPoint(static_cast<float>(rect.min.x), static_cast<float>(rect.min.y));
    if (sourceBuffers_->hasSourceWindow()) {
        // A zoomed view: the target shows only this part of the layer.
        const anmBounds& w = sourceBuffers_->sourceWindow();
        scaleX_ = w.width() / static_cast<float>(tw);
        scaleY_ = w.height() / static_cast<float>(th);
        origin_ = anmPoint(-w.x0, -w.y0);
    }
    return true;
}

anmPoint anmFilteredPresentation::toWorld(float u, float v) const
{
    return anmPoint((u + origin_.x) / scaleX_, (v + origin_.y) / scaleY_);
}

void anmFilteredPresentation::addRing(Mesh& m, const anmBounds& outer, const anmBounds& focus, float t)
{
    anmBounds ring = focus;
    if (t < 1.0f)
        ring.lerp(outer, focus, t);
    anmBounds source = ring;
    source.scale(scaleX_, scaleY_, false);
    source.translate(-origin_.x, -origin_.y);
    float height = 0.0f;
    displaceRing(ring, height);
    m.shown.push_back(ring);
    m.source.push_back(source);
    const double d = lensSpace_->viewDistance;
    m.depth.push_back(static_cast<float>(1.0 / (d - height)));
}

bool anmFilteredPresentation::buildMesh(anmLens* lens, Mesh& m)
{
    anmBounds outer;
    anmBounds focus;
    lens->getBounds(outer);
    lens->getFocusBounds(focus);
    for (std::vector<float>& k : m.keys)
        k.clear();
    m.shown.clear();
    m.source.clear();
    m.depth.clear();

    float coarse[CoarseRings + 1];
    anmBounds coarseShown[CoarseRings + 1];
    for (int i = 0; i <= CoarseRings; ++i) {
        coarse[i] = static_cast<float>(std::sqrt(static_cast<double>(i) / CoarseRings));
        coarseShown[i] = i == CoarseRings ? focus : anmBounds();
        if (i < CoarseRings)
            coarseShown[i].lerp(outer, focus, coarse[i]);
        float ignored;
        displaceRing(coarseShown[i], ignored);
    }
    // Each coarse band split evenly until no part is thicker than the limit.
    for (int i = 0; i < CoarseRings; ++i) {
        const anmBounds& a = coarseShown[i];
        const anmBounds& b = coarseShown[i + 1];
        const float thickness = std::max(std::max(std::fabs(b.x0 - a.x0), std::fabs(b.x1 - a.x1)),
                                         std::max(std::fabs(b.y0 - a.y0), std::fabs(b.y1 - a.y1)));
        const float parts = std::min(std::ceil(thickness / bandLimit_), 4096.0f);
        const int n = std::max(1, static_cast<int>(parts));
        for (int j = 0; j < n; ++j)
            addRing(m, outer, focus, coarse[i] + (coarse[i + 1] - coarse[i]) * static_cast<float>(j) / n);
    }
    addRing(m, outer, focus, 1.0f);
    for (int side = 0; side < 4; ++side) {
        std::vector<float>& keys = m.keys[side];
        for (const anmBounds& b : m.shown)
            keys.push_back(key(b, side));
        // Per whole pixel, the rings up to it: locate starts there.
        std::vector<int>& below = m.below[side];
        below.clear();
        m.belowFrom[side] = std::floor(keys.front());
        const float span = std::floor(keys.back()) - m.belowFrom[side] + 1.0f;
        if (!(span >= 1.0f && span <= static_cast<float>(MaxLookup)))
            continue;
        below.resize(static_cast<std::size_t>(span));
        std::size_t j = 0;
        for (std::size_t i = 0; i < below.size(); ++i) {
            const float at = m.belowFrom[side] + static_cast<float>(i);
            while (j < keys.size() && keys[j] <= at)
                ++j;
            below[i] = static_cast<int>(j);
        }
    }
    return true;
}

anmFilteredPresentation::Spot anmFilteredPresentation::locate(const Mesh& m, int side, float c) const
{
    const std::vector<float>& keys = m.keys[side];
    const int n = static_cast<int>(keys.size());
    const float k = side == Bottom || side == Right ? -c : c;
    Spot s{-1, 0.0f, 0.0f};
    if (!(k >= keys[0]))
        return s;
    if (k >= keys[static_cast<std::size_t>(n) - 1]) {
        s.k = n - 1;
        return s;
    }
    // The last ring at or outside c; the next one lies inside it.
    const std::vector<int>& below = m.below[side];
    const float i = std::floor(k) - m.belowFrom[side];
    if (i >= 0.0f && i < static_cast<float>(below.size())) {
        int j = below[static_cast<std::size_t>(i)];
        while (j < n && keys[static_cast<std::size_t>(j)] <= k)
            ++j;
        s.k = j - 1;
    } else {
        s.k = static_cast<int>(std::upper_bound(keys.begin(), keys.end(), k) - keys.begin()) - 1;
    }
    s.k = std::max(0, std::min(s.k, n - 2));
    const float a = keys[static_cast<std::size_t>(s.k)];
    const float b = keys[static_cast<std::size_t>(s.k) + 1];
    s.f = b > a ? std::min(std::max((k - a) / (b - a), 0.0f), 1.0f) : 0.0f;
    // Layer coordinates divided by depth run linearly on the screen.
    const float wa = m.depth[static_cast<std::size_t>(s.k)];
    const float wb = m.depth[static_cast<std::size_t>(s.k) + 1];
    s.fs = s.f * wb / ((1.0f - s.f) * wa + s.f * wb);
    return s;
}

float anmFilteredPresentation::across(const Mesh& m, int side, float c) const
{
    const Spot s = locate(m, side, c);
    const std::size_t last = m.shown.size() - 1;
    if (s.k < 0) {
        // Outside the lens the layer is not displaced.
        const float scale = acrossY(side) ? scaleY_ : scaleX_;
        return edge(m.source[0], side) + (c - edge(m.shown[0], side)) * scale;
    }
    if (static_cast<std::size_t>(s.k) == last) {
        const anmBounds& f = m.shown[last];
        const anmBounds& g = m.source[last];
        const float shown = acrossY(side) ? f.height() : f.width();
        const float scale = shown > 0.0f ? (acrossY(side) ? g.height() : g.width()) / shown
                                         : (acrossY(side) ? scaleY_ : scaleX_);
        return edge(g, side) + (c - edge(f, side)) * scale;
    }
    const float a = edge(m.source[static_cast<std::size_t>(s.k)], side);
    const float b = edge(m.source[static_cast<std::size_t>(s.k) + 1], side);
    return a + (b - a) * s.fs;
}

void anmFilteredPresentation::ringAt(const Mesh& m, int side, float c, anmBounds& shown, anmBounds& source) const
{
    const Spot s = locate(m, side, c);
    const std::size_t last = m.shown.size() - 1;
    if (s.k < 0 || static_cast<std::size_t>(s.k) == last) {
        const std::size_t i = s.k < 0 ? 0 : last;
        shown = m.shown[i];
        source = m.source[i];
        return;
    }
    const std::size_t i = static_cast<std::size_t>(s.k);
    shown.lerp(m.shown[i], m.shown[i + 1], s.f);
    source.lerp(m.source[i], m.source[i + 1], s.fs);
}

anmFilteredPresentation::Line anmFilteredPresentation::lineAt(const Mesh& m, int side, float c, float half,
                                                              bool rows) const
{
    anmBounds shown;
    anmBounds source;
    Line line;
    line.shearAt = 0.0f;
    line.shearStep = 0.0f;
    if (side < 0) {
        // A line of the focus: magnified uniformly.
        shown = m.shown.back();
        source = m.source.back();
        const float s0 = rows ? shown.y0 : shown.x0;
        const float t0 = rows ? source.y0 : source.x0;
        const float length = rows ? shown.height() : shown.width();
        const float scale = length > 0.0f ? (rows ? source.height() : source.width()) / length
                                          : (rows ? scaleY_ : scaleX_);
        line.across = t0 + (c - s0) * scale;
        line.acrossMiddle = line.across;
        line.acrossSize = 2.0f * half * scale;
    } else {
        rows = acrossY(side);
        ringAt(m, side, c, shown, source);
        line.across = edge(source, side);
        // The footprint is lopsided where the compression changes fast
        // (the rim's kink): the box covers it, not the centre's neighbourhood.
        const float a = across(m, side, c - half);
        const float b = across(m, side, c + half);
        line.acrossMiddle = 0.5f * (a + b);
        line.acrossSize = std::fabs(b - a);
    }
    const float shownLength = rows ? shown.width() : shown.height();
    const float sourceLength = rows ? source.width() : source.height();
    line.step = shownLength > 0.0f ? sourceLength / shownLength : (rows ? scaleX_ : scaleY_);
    line.at = (rows ? source.x0 : source.y0) - (rows ? shown.x0 : shown.y0) * line.step;
    if (side >= 0) {
        // Away from the middle of a band, a layer line across it runs
        // slanted over the pixel: its footprint is a parallelogram,
        // whose ends along the line drift by this much over the pixel.
        float at[2];
        float step[2];
        for (int e = 0; e < 2; ++e) {
            ringAt(m, side, c + (e ? half : -half), shown, source);
            const float sl = rows ? shown.width() : shown.height();
            const float ol = rows ? source.width() : source.height();
            step[e] = sl > 0.0f ? ol / sl : (rows ? scaleX_ : scaleY_);
            at[e] = (rows ? source.x0 : source.y0) - (rows ? shown.x0 : shown.y0) * step[e];
        }
        line.shearAt = at[1] - at[0];
        line.shearStep = step[1] - step[0];
    }
    return line;
}

int anmFilteredPresentation::sideOf(const Mesh& m, bool rows, float c) const
{
    const anmBounds& focus = m.shown.back();
    if (c < (rows ? focus.y0 : focus.x0))
        return rows ? Top : Left;
    if (c >= (rows ? focus.y1 : focus.x1))
        return rows ? Bottom : Right;
    return -1;
}

bool anmFilteredPresentation::astride(const Mesh& m, bool rows, int pixel) const
{
    const anmBounds& focus = m.shown.back();
    const anmBounds& outer = m.shown.front();
    const float low = static_cast<float>(pixel);
    const float high = static_cast<float>(pixel + 1);
    for (float e : {rows ? focus.y0 : focus.x0, rows ? focus.y1 : focus.x1, rows ? outer.y0 : outer.x0,
                    rows ? outer.y1 : outer.x1})
        if (e > low && e < high)
            return true;
    return false;
}

anmFilteredPresentation::Line anmFilteredPresentation::halfLine(const Mesh& m, bool rows, int pixel, int which) const
{
    const float c = static_cast<float>(pixel) + (which ? 0.75f : 0.25f);
    return lineAt(m, sideOf(m, rows, c), c, 0.25f, rows);
}

std::uint32_t* anmFilteredPresentation::half(Scratch& scratch, int n)
{
    if (scratch.half.size() < static_cast<std::size_t>(n))
        scratch.half.resize(static_cast<std::size_t>(n));
    return scratch.half.data();
}


int anmFilteredPresentation::chooseLevel(float a, float b) const
{
    const int levels = pyramid_.levelCount();
    if (levels <= 1)
        return 0;
    // A level 2^l pixels wide blurs by its own pixels; the finest level
    // whose box is still one of its pixels wide (see boxWidth), LevelBias
    // finer. Blending the two levels around that blurs thin lines more
    // than the finer one alone.
    const float small = std::min(a, b);
    const float large = std::max(a, b);
    int l = static_cast<int>(std::floor(0.5f * std::log2((small * small + 2.0f) / (2.0f * LevelBias))));
    l = std::max(l, 0);
    // The longer footprint stays within a few taps.
    while (l + 1 < levels && large > 16.0f * static_cast<float>(1 << l))
        ++l;
    return std::min(l, levels - 1);
}

namespace {

// Pixels drawn with one box width where the footprint drifts along a line.
const int DriftRun = 32;

// Columns [col0, col1) of rows [row0, row1] of img, as rows `length`
// pixels apart in `out` (row0 first): tiles of 4 x 4 through registers,
// 16 rows of the level a sweep, so that every line written to is filled
// whole.
void turn(const anmPixelPyramid::Image& img, int col0, int col1, int row0, int row1, std::uint32_t* out,
          long long length)
{
    const int Band = 16;
    for (int r = row0; r <= row1; r += Band) {
        const int rEnd = std::min(r + Band, row1 + 1);
        // The next sweep's rows, a page apart each, fetched ahead.
        const int ahead = std::min(rEnd + Band, row1 + 1);
        for (int f = rEnd; f < ahead; ++f) {
            const char* line = reinterpret_cast<const char*>(img.pixels + static_cast<long long>(f) * img.stride + col0);
            const char* lineEnd = reinterpret_cast<const char*>(img.pixels + static_cast<long long>(f) * img.stride + col1);
            for (; line < lineEnd; line += 64)
                __builtin_prefetch(line);
        }
        int c = col0;
#if defined(__SSE2__)
        for (; c + 4 <= col1; c += 4) {
            std::uint32_t* to = out + (c - col0) * length + (r - row0);
            int y = r;
            for (; y + 4 <= rEnd; y += 4, to += 4) {
                const std::uint32_t* in = img.pixels + static_cast<long long>(y) * img.stride + c;
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + img.stride));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * img.stride));
                const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * img.stride));
                const __m128i ab0 = _mm_unpacklo_epi32(a, b);
                const __m128i ab1 = _mm_unpackhi_epi32(a, b);
                const __m128i de0 = _mm_unpacklo_epi32(d, e);
                const __m128i de1 = _mm_unpackhi_epi32(d, e);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(ab0, de0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + length), _mm_unpackhi_epi64(ab0, de0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * length), _mm_unpacklo_epi64(ab1, de1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * length), _mm_unpackhi_epi64(ab1, de1));
            }
            for (; y < rEnd; ++y, ++to) {
                const std::uint32_t* in = img.pixels + static_cast<long long>(y) * img.stride + c;
                for (int k = 0; k < 4; ++k)
                    to[k * length] = in[k];
            }
        }
#endif
        for (; c < col1; ++c)
            for (int y = r; y < rEnd; ++y)
                out[(c - col0) * length + (y - row0)] = img.pixels[static_cast<long long>(y) * img.stride + c];
    }
}

} // namespace

bool anmFilteredPresentation::sharp(const Line& line, int level) const
{
    return sharpFrom_ > 0.0f && level == 0 && line.acrossSize * sharpFrom_ <= 1.0f
           && std::fabs(line.step) * sharpFrom_ <= 1.0f;
}

void anmFilteredPresentation::drawLine(const anmPixelPyramid::Image& img, const Line& line, int level, int acrossAt,
                                       int alongAt, int from, int to, std::uint32_t* out, long long outStep,
                                       Scratch& scratch, bool band) const
{
    if (from >= to)
        return;
    const float unit = 1.0f / static_cast<float>(1 << level);
    const anmPixelPyramid::Image& whole = pyramid_.level(level);
    const bool turned = &img != &whole;
    const bool square = band && sharp(line, level);
    Taps taps;
    if (square) {
        // The one layer line under the footprint's middle.
        const int size = turned ? whole.width : whole.height;
        taps.count = 1;
        taps.index[0] = std::min(std::max(static_cast<int>(std::floor(line.acrossMiddle)), 0), size - 1);
        taps.weight[0] = 1.0f;
    } else {
        taps.make(line.acrossMiddle * unit, boxWidth(line.acrossSize, level), turned ? whole.width : whole.height);
    }
    int rows[MaxTaps];
    for (int i = 0; i < taps.count; ++i)
        rows[i] = std::min(std::max(taps.index[i] - acrossAt, 0), img.height - 1);
    const float along2 = line.step * line.step;
    const float du = line.step * unit;
    const float u0 = (line.at + line.step * (static_cast<float>(from) + 0.5f)) * unit;
    const float u1 = u0 + du * static_cast<float>(to - from - 1);
    // The widest box along, drift included.
    const float drift0 = line.shearAt + line.shearStep * (static_cast<float>(from) + 0.5f);
    const float drift1 = line.shearAt + line.shearStep * (static_cast<float>(to) - 0.5f);
    const float driftMax = std::max(std::fabs(drift0), std::fabs(drift1));
    const float widest = std::max(boxWidth(std::sqrt(along2 + driftMax * driftMax), level), 1.0f);
    const int c0 = static_cast<int>(std::floor(std::min(u0, u1) - 0.5f * widest)) - 1;
    const int c1 = static_cast<int>(std::ceil(std::max(u0, u1) + 0.5f * widest)) + 1;
    scratch.filter.filterAcross(img, rows, taps.weight, taps.count, c0, c1, alongAt);
    if (square) {
        scratch.filter.sampleNearest(u0, du, to - from, out, outStep);
        return;
    }
    const bool slanted = std::fabs(drift0) > 0.05f || std::fabs(drift1) > 0.05f;
    if (!slanted) {
        scratch.filter.sample(u0, du, boxWidth(std::fabs(line.step), level), to - from, out, outStep);
        return;
    }
    // A slanted footprint's projection along the line is as wide as the
    // footprint with its drift, which changes along the line.
    for (int k = from; k < to; k += DriftRun) {
        const int n = std::min(DriftRun, to - k);
        const float drift = line.shearAt + line.shearStep * (static_cast<float>(k) + 0.5f * static_cast<float>(n));
        scratch.filter.sample(u0 + du * static_cast<float>(k - from), du, boxWidth(std::sqrt(along2 + drift * drift), level),
                              n, out + static_cast<long long>(k - from) * outStep, outStep);
    }
}

void anmFilteredPresentation::drawColumns(const Mesh& m, int from, int to, int y0, int y1, Scratch& scratch)
{
    // Turned columns are kept from frame to frame (a dragged lens reads
    // nearly the same ones again) until the layer or its levels change.
    if (scratch.serial != turnedSerial_) {
        for (Turned& t : scratch.turned)
            t.col1 = t.col0;
        scratch.serial = turnedSerial_;
    }
    const anmBounds& focus = m.shown.back();
    for (int x = from; x < to; ++x) {
        const float c = static_cast<float>(x) + 0.5f;
        const int side = c < focus.x0 ? Left : (c >= focus.x1 ? Right : -1);
        if (side < 0)
            continue;
        anmBounds shown;
        anmBounds source;
        ringAt(m, side, c, shown, source);
        int top;
        int bottom;
        pixelsBetween(shown.y0, shown.y1, target_.height, top, bottom);
        // A row beyond the ring at both ends: the rows draw over it.
        const int first = std::max(top - 1, y0);
        const int last = std::min(bottom + 1, y1);
        if (first >= last)
            continue;
        std::uint32_t* out = target_.pixels + static_cast<long long>(first) * target_.stride + x;
        auto draw = [&](const Line& line, std::uint32_t* to, long long step) {
            const int level = chooseLevel(line.acrossSize, std::fabs(line.step));
            const anmPixelPyramid::Image& img = pyramid_.level(level);
            const float unit = 1.0f / static_cast<float>(1 << level);
            // The level columns across and rows along this column reads.
            Taps taps;
            taps.make(line.acrossMiddle * unit, boxWidth(line.acrossSize, level), img.width);
            const float v0 = (line.at + line.step * (static_cast<float>(first) + 0.5f)) * unit;
            const float v1 = (line.at + line.step * (static_cast<float>(last) - 0.5f)) * unit;
            const float drift0 = line.shearAt + line.shearStep * (static_cast<float>(first) + 0.5f);
            const float drift1 = line.shearAt + line.shearStep * (static_cast<float>(last) - 0.5f);
            const float drift2 = std::max(drift0 * drift0, drift1 * drift1);
            const float reach = 0.5f * std::max(boxWidth(std::sqrt(line.step * line.step + drift2), level), 1.0f) + 2.0f;
            const int r0 = std::max(0, static_cast<int>(std::floor(std::min(v0, v1) - reach)));
            const int r1 = std::min(img.height - 1, static_cast<int>(std::ceil(std::max(v0, v1) + reach)));
            // The side bands read down the columns of a wide level: turned
            // into rows, a block at a time, they are read along memory.
            const Turned& t = turnedColumns(m, side, level, taps.index[0], taps.index[taps.count - 1], r0, r1,
                                            scratch);
            anmPixelPyramid::Image rows;
            rows.pixels = const_cast<std::uint32_t*>(t.pixels.data()) + t.row0;
            rows.width = t.row1 - t.row0 + 1;
            rows.height = t.col1 - t.col0;
            rows.stride = static_cast<int>(t.length);
            drawLine(rows, line, level, t.col0, t.row0, first, last, to, step, scratch, true);
        };
        if (!astride(m, false, x)) {
            draw(lineAt(m, side, c, 0.5f, false), out, target_.stride);
            continue;
        }
        // A column astride the focus's edge or the rim (where the profile
        // bends) takes each half from its side.
        draw(halfLine(m, false, x, 0), out, target_.stride);
        draw(halfLine(m, false, x, 1), half(scratch, last - first), 1);
        anmLineFilter::average(out, target_.stride, scratch.half.data(), last - first);
    }
}

const anmFilteredPresentation::Turned& anmFilteredPresentation::turnedColumns(const Mesh& m, int side, int level,
                                                                             int low, int high, int r0, int r1,
                                                                             Scratch& scratch)
{
    ++scratch.clock;
    const anmPixelPyramid::Image& img = pyramid_.level(level);
    for (Turned& t : scratch.turned)
        if (t.level == level && t.col1 > t.col0 && low >= t.col0 && high < t.col1) {
            t.used = scratch.clock;
            // A moving lens reaches a few rows further each frame: only
            // those are turned, with room for the next frames.
            if (r0 < t.row0) {
                const int from = std::max(0, std::min(r0, t.row0 - RowsAhead));
                turn(img, t.col0, t.col1, from, t.row0 - 1, t.pixels.data() + from, t.length);
                t.row0 = from;
            }
            if (r1 > t.row1) {
                const int to = std::min(img.height - 1, std::max(r1, t.row1 + RowsAhead));
                turn(img, t.col0, t.col1, t.row1 + 1, to, t.pixels.data() + t.row1 + 1, t.length);
                t.row1 = to;
            }
            return t;
        }
    // A new run, in a free place or in that of the run unused longest.
    if (scratch.turned.capacity() < static_cast<std::size_t>(KeptRuns))
        scratch.turned.reserve(static_cast<std::size_t>(KeptRuns));
    if (scratch.turned.size() < static_cast<std::size_t>(KeptRuns))
        scratch.turned.emplace_back();
    Turned* oldest = &scratch.turned.front();
    for (Turned& t : scratch.turned)
        if (t.col1 == t.col0 || t.used < oldest->used) {
            oldest = &t;
            if (t.col1 == t.col0)
                break;
        }
    Turned& t = *oldest;
    t.level = level;
    t.used = scratch.clock;
    // Runs start on a grid of columns, with room past it for any column's
    // taps, so that a moving lens finds the same runs again. A run's rows
    // are first those of the outermost ring it reaches (rings shrink
    // inwards), with room for the boxes along.
    const float scale = static_cast<float>(1 << level);
    t.col0 = low / TurnedColumns * TurnedColumns;
    t.col1 = std::min(img.width, std::max(t.col0 + TurnedColumns + MaxTaps + 8, high + 1));
    const float outward = static_cast<float>(side == Left ? t.col0 : t.col1) * scale;
    std::size_t k = 0;
    while (k + 1 < m.source.size()
           && (side == Left ? m.source[k + 1].x0 <= outward : m.source[k + 1].x1 >= outward))
        ++k;
    const anmBounds& ring = m.source[k];
    const int Margin = 2 * MaxTaps;
    const int top = static_cast<int>(std::floor(ring.y0 / scale)) - Margin;
    const int bottom = static_cast<int>(std::ceil(ring.y1 / scale)) + Margin;
    t.row0 = std::min(r0, std::max(0, top));
    t.row1 = std::max(r1, std::min(img.height - 1, bottom));
    // Each column has room for all the level's rows, so that rows are
    // added in place; only the pages written to are ever touched.
    t.length = img.height;
    const std::size_t size = static_cast<std::size_t>(t.col1 - t.col0) * static_cast<std::size_t>(t.length);
    if (t.pixels.size() < size)
        t.pixels.resize(size);
    turn(img, t.col0, t.col1, t.row0, t.row1, t.pixels.data() + t.row0, t.length);
    return t;
}

void anmFilteredPresentation::drawLens(const Mesh& m)
{
    const anmBounds& outer = m.shown.front();
    const anmBounds& focus = m.shown.back();
    int x0;
    int x1;
    int y0;
    int y1;
    pixelsBetween(outer.x0, outer.x1, target_.width, x0, x1);
    pixelsBetween(outer.y0, outer.y1, target_.height, y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return;
    // Lenses this large are shared out among the threads.
    const int parts = (x1 - x0) * (y1 - y0) >= 1 << 14 ? threads_ : 1;
    // The side bands first, column by column, each a row beyond its ring
    // at both ends; the rows then draw over what they own.
    split(parts, [&](int part, Scratch& scratch) {
        drawColumns(m, x0 + (x1 - x0) * part / parts, x0 + (x1 - x0) * (part + 1) / parts, y0, y1, scratch);
    });
    split(parts, [&](int part, Scratch& scratch) {
        const int from = y0 + (y1 - y0) * part / parts;
        const int to = y0 + (y1 - y0) * (part + 1) / parts;
        for (int y = from; y < to; ++y) {
            const float c = static_cast<float>(y) + 0.5f;
            const int side = sideOf(m, true, c);
            anmBounds shown = focus;
            if (side >= 0) {
                anmBounds source;
                ringAt(m, side, c, shown, source);
            }
            int left;
            int right;
            pixelsBetween(shown.x0, shown.x1, target_.width, left, right);
            left = std::max(left, x0);
            right = std::min(right, x1);
            if (left >= right)
                continue;
            auto draw = [&](const Line& line, std::uint32_t* to) {
                const int level = chooseLevel(line.acrossSize, std::fabs(line.step));
                drawLine(pyramid_.level(level), line, level, 0, 0, left, right, to, 1, scratch, side >= 0);
            };
            std::uint32_t* out = target_.pixels + static_cast<long long>(y) * target_.stride + left;
            if (!astride(m, true, y)) {
                draw(lineAt(m, side, c, 0.5f, true), out);
                continue;
            }
            draw(halfLine(m, true, y, 0), out);
            draw(halfLine(m, true, y, 1), half(scratch, right - left));
            anmLineFilter::average(out, 1, scratch.half.data(), right - left);
        }
    });
}

template <typename Part>
void anmFilteredPresentation::split(int parts, Part part)
{
    scratch_.resize(static_cast<std::size_t>(std::max(parts, 1)));
    auto each = [&](int i) { part(i, scratch_[static_cast<std::size_t>(i)]); };
    if (parts <= 1) {
        each(0);
        return;
    }
    if (!workers_ || workers_->count() != parts - 1)
        workers_.reset(new anmWorkers(parts - 1));
    workers_->run(parts, each);
}

void anmFilteredPresentation::setSharpFrom(float pixels)
{
    sharpFrom_ = pixels > 0.0f ? pixels : 0.0f;
}

void anmFilteredPresentation::setThreads(int threads)
{
    threads_ = std::min(std::max(threads, 1), 8);
    if (workers_ && workers_->count() != threads_ - 1)
        workers_.reset();
}

void anmFilteredPresentation::render()
{
    meshCount_ = 0;
    if (!lensSpace_ || !sourceBuffers_ || !readSizes())
        return;
    anmSmoothScaler::Image source;
    if (!sourceBuffers_->pixels(Source, source) || !sourceBuffers_->pixels(Target, target_))
        return;
    if (!pyramid_.holds(source) || pyramidSerial_ != sourceBuffers_->sourceSerial) {
        pyramid_.clear();
        ++turnedSerial_;
        pyramidSerial_ = sourceBuffers_->sourceSerial;
    }
    pyramid_.build(source);
    for (anmListNode* node = lensSpace_->first; node; node = node->next) {
        anmLensPlacement* placement = static_cast<anmLensPlacement*>(node->element);
        anmLens* lens = placement ? placement->lens : nullptr;
        if (!lens)
            continue;
        // Meshes are kept from frame to frame, so that a steady frame
        // allocates nothing.
        if (static_cast<std::size_t>(meshCount_) == meshes_.size())
            meshes_.emplace_back();
        Mesh& m = meshes_[static_cast<std::size_t>(meshCount_++)];
        buildMesh(lens, m);
        drawLens(m);
    }
}

void anmFilteredPresentation::mapPoint(const anmPoint& seen, anmPoint& out)
{
    out = seen;
    if (!lensSpace_ || !sourceBuffers_)
        return;
    for (int i = 0; i < meshCount_; ++i) {
        const Mesh& m = meshes_[static_cast<std::size_t>(i)];
        if (m.shown.empty() || !m.shown.front().contains(seen))
            continue;
        // The point lies on the outermost of the rings through its
        // coordinates on the four sides.
        int side = -1;
        float best = 0.0f;
        for (int s = 0; s < 4; ++s) {
            const Spot spot = locate(m, s, acrossY(s) ? seen.y : seen.x);
            const float ring = static_cast<float>(spot.k) + spot.f;
            if (side < 0 || ring < best) {
                side = s;
                best = ring;
            }
        }
        const Line line = lineAt(m, best >= static_cast<float>(m.shown.size() - 1) ? -1 : side,
                                 acrossY(side) || best >= static_cast<float>(m.shown.size() - 1) ? seen.y : seen.x,
                                 0.5f, true);
        if (best >= static_cast<float>(m.shown.size() - 1) || acrossY(side))
            out = toWorld(line.at + line.step * seen.x, line.across);
        else
            out = toWorld(line.across, line.at + line.step * seen.y);
        return;
    }
}
