#include "anm/render/anmFilteredPresentation.h"

#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/render/anmSourceBuffers.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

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
// Level columns turned into rows at once for the side bands.
const int TurnedColumns = 128;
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

inline std::uint32_t pack(float r, float g, float b)
{
    auto channel = [](float v) {
        const int c = static_cast<int>(v + 0.5f);
        return static_cast<std::uint32_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
    };
    return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Four channels in floats.
#if defined(__SSE2__)
typedef __m128 Channels;

inline Channels zeroChannels()
{
    return _mm_setzero_ps();
}

inline void accumulate(Channels& sum, std::uint32_t p, float w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero), zero);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(w)));
}

inline void accumulate(Channels& sum, const Channels& c, float w)
{
    sum = _mm_add_ps(sum, _mm_mul_ps(c, _mm_set1_ps(w)));
}

inline std::uint32_t pack(const Channels& c)
{
    const __m128i i = _mm_cvtps_epi32(c);
    const __m128i narrow = _mm_packs_epi32(i, i);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(narrow, narrow))) | 0xFF000000u;
}
#else
struct Channels
{
    float v[3];
};

inline Channels zeroChannels()
{
    return Channels{{0.0f, 0.0f, 0.0f}};
}

inline void accumulate(Channels& sum, std::uint32_t p, float w)
{
    sum.v[0] += w * static_cast<float>((p >> 16) & 0xFF);
    sum.v[1] += w * static_cast<float>((p >> 8) & 0xFF);
    sum.v[2] += w * static_cast<float>(p & 0xFF);
}

inline void accumulate(Channels& sum, const Channels& c, float w)
{
    for (int k = 0; k < 3; ++k)
        sum.v[k] += w * c.v[k];
}

inline std::uint32_t pack(const Channels& c)
{
    return pack(c.v[0], c.v[1], c.v[2]);
}
#endif

// Pixel centres in [a, b): the pixels [first, last).
inline void pixelsBetween(float a, float b, int limit, int& first, int& last)
{
    first = std::max(0, static_cast<int>(std::ceil(std::max(a - 0.5f, -1.0f))));
    last = std::min(limit, static_cast<int>(std::ceil(std::min(b - 0.5f, static_cast<float>(limit)))));
}

} // namespace

// Starting a thread costs about as much as a small lens takes to draw: the
// threads wait between frames for the next run of parts.
class anmFilteredPresentation::Workers
{
public:
    explicit Workers(int count)
        : call_(nullptr), context_(nullptr), parts_(0), pending_(0), round_(0), quit_(false)
    {
        for (int i = 1; i <= count; ++i)
            threads_.emplace_back([this, i] { work(i); });
    }

    ~Workers()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    int count() const { return static_cast<int>(threads_.size()); }

    // Calls call(context, i) for i in [0, parts): 0 here, the others on
    // the workers; returns when all are done.
    void run(int parts, void (*call)(void*, int), void* context)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            call_ = call;
            context_ = context;
            parts_ = parts;
            pending_ = parts - 1;
            ++round_;
        }
        wake_.notify_all();
        call(context, 0);
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return pending_ == 0; });
    }

private:
    void work(int index)
    {
        unsigned seen = 0;
        for (;;) {
            void (*call)(void*, int);
            void* context;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return quit_ || round_ != seen; });
                if (quit_)
                    return;
                seen = round_;
                if (index >= parts_)
                    continue;
                call = call_;
                context = context_;
            }
            call(context, index);
            std::lock_guard<std::mutex> hold(lock_);
            if (--pending_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*call_)(void*, int);
    void* context_;
    int parts_;
    int pending_;
    unsigned round_;
    bool quit_;
};

anmFilteredPresentation::anmFilteredPresentation(anmSourceBuffers* buffers)
    : anmPresentation(buffers), bandLimit_(1.0f), meshCount_(0), pyramidSerial_(0), target_(), scaleX_(1.0f),
      scaleY_(1.0f), origin_(0.0f, 0.0f), threads_(1)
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

void anmFilteredPresentation::sourceChanged(const anmRect& rect)
{
    if (pyramid_.levelCount() > 1)
        pyramid_.update(rect);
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
    for (int side = 0; side < 4; ++side)
        for (const anmBounds& b : m.shown)
            m.keys[side].push_back(key(b, side));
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
    s.k = static_cast<int>(std::upper_bound(keys.begin(), keys.end(), k) - keys.begin()) - 1;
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

void anmFilteredPresentation::makePlan(const Mesh& m, bool rows, int pixel, Plan& plan) const
{
    const anmBounds& focus = m.shown.back();
    const anmBounds& outer = m.shown.front();
    const float f0 = rows ? focus.y0 : focus.x0;
    const float f1 = rows ? focus.y1 : focus.x1;
    const float o0 = rows ? outer.y0 : outer.x0;
    const float o1 = rows ? outer.y1 : outer.x1;
    const float c = static_cast<float>(pixel) + 0.5f;
    plan.rows = rows;
    plan.pixel = pixel;
    Line& whole = plan.lines[1][0];
    whole = lineAt(m, sideOf(m, rows, c), c, 0.5f, rows);
    plan.level = chooseLevel(whole.acrossSize, std::fabs(whole.step));
    plan.inverseAlong = 1.0f / std::max(std::fabs(whole.step), 1.0f);
    for (int count = 2; count <= MaxSlices; ++count)
        plan.made[count] = false;
    // Inside the focus the footprint is upright: one line. Elsewhere a
    // pixel astride the focus's edge or the rim (where the profile bends)
    // takes each part from its side.
    plan.whole = static_cast<float>(pixel) >= f0 && static_cast<float>(pixel + 1) <= f1;
    auto astride = [pixel](float e) { return e > static_cast<float>(pixel) && e < static_cast<float>(pixel + 1); };
    plan.least = astride(f0) || astride(f1) || astride(o0) || astride(o1) ? 2 : 1;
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

int anmFilteredPresentation::sliceCount(const Plan& plan, int at) const
{
    if (plan.whole)
        return 1;
    // The footprint's drift grows away from the band's middle: enough
    // slices for the drift over each to stay within the footprint along.
    const Line& whole = plan.lines[1][0];
    const float drift = std::fabs(whole.shearAt + whole.shearStep * (static_cast<float>(at) + 0.5f));
    const float ratio = std::min(drift * plan.inverseAlong, static_cast<float>(MaxSlices));
    const int below = static_cast<int>(ratio);
    const int needed = below + (ratio > static_cast<float>(below) ? 1 : 0);
    return needed > plan.least ? needed : plan.least;
}

int anmFilteredPresentation::runEnd(const Plan& plan, int at, int end) const
{
    const Line& whole = plan.lines[1][0];
    if (plan.whole || whole.shearStep == 0.0f)
        return end;
    // The count changes where the drift, linear along the line, passes a
    // multiple of the footprint along: the first pixel centre past such a
    // place ends the run.
    const float along = 1.0f / plan.inverseAlong;
    float first = static_cast<float>(end);
    for (int k = 1; k < MaxSlices; ++k)
        for (float sign : {-1.0f, 1.0f}) {
            const float place = (sign * static_cast<float>(k) * along - whole.shearAt) / whole.shearStep - 0.5f;
            if (place >= static_cast<float>(at) && place < first)
                first = place;
        }
    return std::max(at + 1, std::min(end, static_cast<int>(first) + 1));
}

const anmFilteredPresentation::Line* anmFilteredPresentation::planLines(const Mesh& m, Plan& plan, int count) const
{
    if (count > 1 && !plan.made[count]) {
        for (int i = 0; i < count; ++i) {
            const float c = static_cast<float>(plan.pixel) + (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
            plan.lines[count][i] = lineAt(m, sideOf(m, plan.rows, c), c, 0.5f / static_cast<float>(count), plan.rows);
        }
        plan.made[count] = true;
    }
    return plan.lines[count];
}

int anmFilteredPresentation::chooseLevel(float a, float b) const
{
    const int levels = pyramid_.levelCount();
    if (levels <= 1)
        return 0;
    // A level 2^l pixels wide blurs by its own pixels; the finest level
    // whose box is still one of its pixels wide (see boxWidth).
    const float small = std::min(a, b);
    const float large = std::max(a, b);
    int l = static_cast<int>(std::floor(0.5f * std::log2((small * small + 2.0f) / (2.0f * LevelBias))));
    l = std::max(l, 0);
    // The longer footprint stays within a few taps.
    while (l + 1 < levels && large > 16.0f * static_cast<float>(1 << l))
        ++l;
    return std::min(l, levels - 1);
}

// How one line is filtered: its level, the taps across it, and the box
// along it for each pixel of [from, to); the line reads level pixels
// [c0, c1] along.
namespace {

const std::size_t NoSum = ~static_cast<std::size_t>(0);

// Four channels of a level pixel filtered across, in 8.8 fixed point; a
// run of them turned in place into running sums along the line.
#if defined(__SSE2__)
typedef __m128i Fixed;

inline Fixed zeroFixed()
{
    return _mm_setzero_si128();
}

inline Fixed add(Fixed a, Fixed b)
{
    return _mm_add_epi32(a, b);
}
#else
struct Fixed
{
    std::int32_t v[4];
};

inline Fixed zeroFixed()
{
    return Fixed{{0, 0, 0, 0}};
}

inline Fixed add(Fixed a, Fixed b)
{
    for (int k = 0; k < 4; ++k)
        a.v[k] += b.v[k];
    return a;
}

inline Fixed toFixed(const Channels& c)
{
    Fixed f = zeroFixed();
    for (int k = 0; k < 3; ++k)
        f.v[2 - k] = static_cast<std::int32_t>(c.v[k] * 256.0f + 0.5f);
    return f;
}
#endif

// Fixed-point slots of a pass: one before its first level pixel.
Fixed* fixedSlots(std::vector<float>& scratch, std::size_t slots)
{
    // Grown only: a vector grown again after shrinking fills its new part.
    if (scratch.size() < slots * (sizeof(Fixed) / sizeof(float)))
        scratch.resize(slots * (sizeof(Fixed) / sizeof(float)));
    return reinterpret_cast<Fixed*>(scratch.data());
}

} // namespace

// How one line is filtered: its level, the taps across it, and the box
// along it for each pixel of [from, to); the line reads level pixels
// [c0, c1] along.
struct anmFilteredPresentation::Pass
{
    int level;
    Taps across;
    float w;          // the box along, level pixels (without drift)
    float along;      // the footprint along, layer pixels
    float shear0;     // the drift of its ends over the pixel, at pixel `from`
    float shearDelta; // ... and its change from pixel to pixel
    float weight;     // the share of the pixel this line's slice covers
    float centre;     // pixel `from`'s centre along, level pixels
    float delta;
    int c0;
    int c1;
    int r0; // the part of [c0, c1] inside the level
    int r1;
    int from;
    int to;
    std::uint32_t* out; // pixel `from` of the line
    std::size_t offset; // where its slots start in the scratch space
    std::size_t sum;    // where the sums of its pixel's slices are, or NoSum
    int slices;         // on the first slice of a pixel line, their count
    // Slots: c1 - c0 + 2, level pixel c at 1 + c - c0.
    std::size_t slots() const { return static_cast<std::size_t>(c1 - c0 + 2); }
};

bool anmFilteredPresentation::preparePass(const Line& line, bool rows, int from, int to, int level,
                                          Pass& pass) const
{
    if (from >= to)
        return false;
    const float along = std::fabs(line.step);
    pass.level = level;
    pass.weight = 1.0f;
    const anmPixelPyramid::Image& img = pyramid_.level(pass.level);
    const float unit = 1.0f / static_cast<float>(1 << pass.level);
    const int lines = rows ? img.height : img.width;
    const int length = rows ? img.width : img.height;
    pass.across.make(line.acrossMiddle * unit, boxWidth(line.acrossSize, pass.level), lines);
    pass.w = boxWidth(along, pass.level);
    pass.along = along;
    pass.shear0 = line.shearAt + line.shearStep * (from + 0.5f);
    pass.shearDelta = line.shearStep;
    const float shearMax = std::max(std::fabs(pass.shear0), std::fabs(pass.shear0 + pass.shearDelta * (to - from)));
    const float wMax = boxWidth(std::sqrt(along * along + shearMax * shearMax), pass.level);
    const float u0 = (line.at + line.step * (from + 0.5f)) * unit;
    const float u1 = (line.at + line.step * (to - 0.5f)) * unit;
    // The filtered line covers every pixel the boxes touch, and at least
    // one inside the level; pixels beyond the level repeat its edges.
    pass.c0 = std::min(length - 1, static_cast<int>(std::floor(std::min(u0, u1) - 0.5f * wMax)) - 1);
    pass.c1 = std::max(0, static_cast<int>(std::ceil(std::max(u0, u1) + 0.5f * wMax)) + 1);
    pass.r0 = std::max(pass.c0, 0);
    pass.r1 = std::min(pass.c1, length - 1);
    pass.centre = u0;
    pass.delta = line.step * unit;
    pass.from = from;
    pass.to = to;
    pass.sum = NoSum;
    pass.slices = 1;
    return true;
}

namespace {

#if defined(__SSE2__)
// The ends of four pixels' boxes along a filtered line: the level pixels
// they fall in and the weights of those pixels' values and of the next.
struct Ends
{
    __m128 weight;
    __m128 atA;
    __m128 nextA;
    __m128 atB;
    __m128 nextB;
    alignas(16) int ja[4];
    alignas(16) int jb[4];

    template <int i>
    static __m128 lane(__m128 x)
    {
        return _mm_shuffle_ps(x, x, _MM_SHUFFLE(i, i, i, i));
    }

    // Pixel i's mean over its box.
    template <int i>
    __m128 box(const Fixed* slots, const Channels* values) const
    {
        const __m128 whole = _mm_cvtepi32_ps(_mm_sub_epi32(slots[jb[i]], slots[ja[i]]));
        __m128 v = _mm_mul_ps(whole, lane<i>(weight));
        v = _mm_add_ps(v, _mm_mul_ps(values[jb[i]], lane<i>(atB)));
        v = _mm_add_ps(v, _mm_mul_ps(values[jb[i] + 1], lane<i>(nextB)));
        v = _mm_sub_ps(v, _mm_mul_ps(values[ja[i]], lane<i>(atA)));
        return _mm_sub_ps(v, _mm_mul_ps(values[ja[i] + 1], lane<i>(nextA)));
    }
};
#endif

// Each pixel's box over the filtered line (slots, level pixel c at
// 1 + c - c0, those outside the level repeating its edges): the running
// sums make any box two look-ups, however wide. The box is as wide as
// the footprint with its drift (the spread of a parallelogram's
// projection). Pixels are packed, or their slice's share added to `sum`.
template <typename Pass>
void finish(const Pass& p, Fixed* slots, Channels* values, long long outStep, Channels* sum)
{
    for (int c = p.c0; c < p.r0; ++c)
        slots[1 + c - p.c0] = slots[1 + p.r0 - p.c0];
    for (int c = p.r1 + 1; c <= p.c1; ++c)
        slots[1 + c - p.c0] = slots[1 + p.r1 - p.c0];
    slots[0] = zeroFixed();
    const int count = p.c1 - p.c0 + 1;
    // The values themselves are kept too, in floats, for the boxes' ends.
#if defined(__SSE2__)
    // The running sum stays in a register: through memory each step would
    // wait for the previous store.
    Fixed running = zeroFixed();
    for (int i = 1; i <= count; ++i) {
        const Fixed v = slots[i];
        values[i - 1] = _mm_cvtepi32_ps(v);
        running = add(running, v);
        slots[i] = running;
    }
#else
    for (int i = 1; i <= count; ++i) {
        for (int c = 0; c < 3; ++c)
            values[i - 1].v[c] = static_cast<float>(slots[i].v[2 - c]);
        slots[i] = add(slots[i], slots[i - 1]);
    }
#endif
    const int n = p.to - p.from;
    const bool slanted = std::fabs(p.shear0) > 0.05f || std::fabs(p.shear0 + p.shearDelta * n) > 0.05f;
    const float unit = static_cast<float>(1 << p.level);
    const float invUnit = 1.0f / unit;
    const float extra = 3.0f - 3.0f * unit * unit; // see boxWidth
    // Positions from the centre of level pixel c0.
    const float start = p.centre - static_cast<float>(p.c0) - 0.5f;
    const float scale = p.weight / 256.0f;
#if defined(__SSE2__)
    const __m128 steps = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 halfWidth = _mm_set1_ps(0.5f * std::max(p.w, NarrowestBox));
    const __m128 alongSquared = _mm_set1_ps(p.along * p.along + extra);
    const __m128 narrowest = _mm_set1_ps(NarrowestBox);
    const __m128 halves = _mm_set1_ps(0.5f);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::uint32_t* out = p.out;
    for (int k = 0; k < n; k += 4) {
        const __m128 index = _mm_add_ps(_mm_set1_ps(static_cast<float>(k)), steps);
        const __m128 centre = _mm_add_ps(_mm_set1_ps(start), _mm_mul_ps(_mm_set1_ps(p.delta), index));
        __m128 half = halfWidth;
        if (slanted) {
            const __m128 drift = _mm_add_ps(_mm_set1_ps(p.shear0), _mm_mul_ps(_mm_set1_ps(p.shearDelta), index));
            const __m128 w2 = _mm_max_ps(_mm_add_ps(alongSquared, _mm_mul_ps(drift, drift)), _mm_setzero_ps());
            half = _mm_mul_ps(halves, _mm_max_ps(_mm_mul_ps(_mm_sqrt_ps(w2), _mm_set1_ps(invUnit)), narrowest));
        }
        const __m128 a = _mm_sub_ps(centre, half);
        const __m128 b = _mm_add_ps(centre, half);
        const __m128i ia = _mm_cvttps_epi32(a);
        const __m128i ib = _mm_cvttps_epi32(b);
        // The integral of the interpolation up to t past centre j: whole
        // pixels, then v_j (1/2 + t - t^2 / 2) + v_j+1 t^2 / 2; all
        // coefficients times the pixel's weight.
        const __m128 weight = _mm_div_ps(_mm_set1_ps(scale), _mm_add_ps(half, half));
        const __m128 ta = _mm_sub_ps(a, _mm_cvtepi32_ps(ia));
        const __m128 tb = _mm_sub_ps(b, _mm_cvtepi32_ps(ib));
        const __m128 sa = _mm_mul_ps(_mm_mul_ps(halves, ta), ta);
        const __m128 sb = _mm_mul_ps(_mm_mul_ps(halves, tb), tb);
        Ends ends;
        ends.weight = weight;
        ends.nextA = _mm_mul_ps(sa, weight);
        ends.nextB = _mm_mul_ps(sb, weight);
        ends.atA = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(halves, ta), sa), weight);
        ends.atB = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(halves, tb), sb), weight);
        _mm_store_si128(reinterpret_cast<__m128i*>(ends.ja), ia);
        _mm_store_si128(reinterpret_cast<__m128i*>(ends.jb), ib);
        const int m = std::min(4, n - k);
        __m128 v[4];
        v[0] = ends.box<0>(slots, values);
        if (m > 1)
            v[1] = ends.box<1>(slots, values);
        if (m > 2)
            v[2] = ends.box<2>(slots, values);
        if (m > 3)
            v[3] = ends.box<3>(slots, values);
        if (sum) {
            // The first slice of a pixel starts its sums.
            if (p.slices > 0)
                for (int i = 0; i < m; ++i)
                    sum[k + i] = v[i];
            else
                for (int i = 0; i < m; ++i)
                    sum[k + i] = _mm_add_ps(sum[k + i], v[i]);
            continue;
        }
        if (m < 4) {
            for (int i = 0; i < m; ++i, out += outStep)
                *out = pack(v[i]);
            continue;
        }
        const __m128i low = _mm_packs_epi32(_mm_cvtps_epi32(v[0]), _mm_cvtps_epi32(v[1]));
        const __m128i high = _mm_packs_epi32(_mm_cvtps_epi32(v[2]), _mm_cvtps_epi32(v[3]));
        const __m128i four = _mm_or_si128(_mm_packus_epi16(low, high), alpha);
        if (outStep == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
        } else {
            out[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(four));
            out[outStep] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0x55)));
            out[2 * outStep] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0xAA)));
            out[3 * outStep] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0xFF)));
        }
        out += 4 * outStep;
    }
#else
    std::uint32_t* out = p.out;
    for (int k = 0; k < n; ++k, out += outStep) {
        float half = 0.5f * std::max(p.w, NarrowestBox);
        if (slanted) {
            const float drift = p.shear0 + p.shearDelta * static_cast<float>(k);
            const float w2 = std::max(p.along * p.along + extra + drift * drift, 0.0f);
            half = 0.5f * std::max(std::sqrt(w2) * invUnit, NarrowestBox);
        }
        const float centre = start + p.delta * static_cast<float>(k);
        const float a = centre - half;
        const float b = centre + half;
        const int ja = static_cast<int>(a);
        const int jb = static_cast<int>(b);
        const float ta = a - static_cast<float>(ja);
        const float tb = b - static_cast<float>(jb);
        const float weight = scale / (2.0f * half);
        Channels v;
        for (int c = 0; c < 3; ++c) {
            const int ch = 2 - c;
            const float whole = static_cast<float>(slots[jb].v[ch] - slots[ja].v[ch]);
            const float endB = values[jb].v[c] * (0.5f + tb) + (values[jb + 1].v[c] - values[jb].v[c]) * 0.5f * tb * tb;
            const float endA = values[ja].v[c] * (0.5f + ta) + (values[ja + 1].v[c] - values[ja].v[c]) * 0.5f * ta * ta;
            v.v[c] = (whole + endB - endA) * weight;
        }
        if (sum && p.slices > 0)
            sum[k] = v;
        else if (sum)
            accumulate(sum[k], v, 1.0f);
        else
            *out = pack(v);
    }
#endif
}

// The pass's level pixels [r0, r1] of a row filtered across, into its slots.
template <typename Pass>
void filterRow(const anmPixelPyramid::Image& img, const Pass& p, Fixed* slots)
{
    Fixed* filtered = slots + 1 - p.c0;
    const std::uint32_t* in[MaxTaps];
    for (int i = 0; i < p.across.count; ++i)
        in[i] = img.pixels + static_cast<long long>(p.across.index[i]) * img.stride;
    int c = p.r0;
#if defined(__SSE2__)
    // Two pixels at a time in 16-bit lanes: each channel shifted to 8.8
    // fixed point, times 16-bit weights (their sum at most 2^16, so the
    // sums stay within 16 bits).
    __m128i weights[MaxTaps];
    for (int i = 0; i < p.across.count; ++i)
        weights[i] = _mm_set1_epi16(static_cast<short>(
            std::min(65535, static_cast<int>(p.across.weight[i] * 65536.0f))));
    const __m128i zero = _mm_setzero_si128();
    // Four pixels a load, in two vectors of two.
    for (; c + 3 <= p.r1; c += 4) {
        __m128i low = zero;
        __m128i high = zero;
        for (int i = 0; i < p.across.count; ++i) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + c));
            low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(four, zero), 8), weights[i]));
            high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpackhi_epi8(four, zero), 8), weights[i]));
        }
        filtered[c] = _mm_unpacklo_epi16(low, zero);
        filtered[c + 1] = _mm_unpackhi_epi16(low, zero);
        filtered[c + 2] = _mm_unpacklo_epi16(high, zero);
        filtered[c + 3] = _mm_unpackhi_epi16(high, zero);
    }
    for (; c + 1 <= p.r1; c += 2) {
        __m128i sum = zero;
        for (int i = 0; i < p.across.count; ++i) {
            const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[i] + c));
            sum = _mm_add_epi16(sum, _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(two, zero), 8), weights[i]));
        }
        filtered[c] = _mm_unpacklo_epi16(sum, zero);
        filtered[c + 1] = _mm_unpackhi_epi16(sum, zero);
    }
    for (; c <= p.r1; ++c) {
        __m128i sum = zero;
        for (int i = 0; i < p.across.count; ++i) {
            const __m128i one = _mm_cvtsi32_si128(static_cast<int>(in[i][c]));
            sum = _mm_add_epi16(sum, _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(one, zero), 8), weights[i]));
        }
        filtered[c] = _mm_unpacklo_epi16(sum, zero);
    }
#else
    for (; c <= p.r1; ++c) {
        Channels sum = zeroChannels();
        for (int i = 0; i < p.across.count; ++i)
            accumulate(sum, in[i][c], p.across.weight[i]);
        filtered[c] = toFixed(sum);
    }
#endif
}

// What filterRow reads of a side-band pass, in the turned columns' places.
struct Turn
{
    Taps across;
    int c0;
    int r0;
    int r1;
};

// Columns [col0, col1) of rows [row0, row1] of img, as rows of `length`
// pixels in `out`: tiles of 4 x 4 through registers, 16 rows of the level
// a sweep, so that every line written to is filled whole.
void turn(const anmPixelPyramid::Image& img, int col0, int col1, int row0, int row1, std::uint32_t* out)
{
    const long long length = row1 - row0 + 1;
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

// Floats in groups of four (16-byte aligned, as the allocator gives).
Channels* channels(std::vector<float>& scratch, std::size_t pixels)
{
    if (scratch.size() < pixels * (sizeof(Channels) / sizeof(float)))
        scratch.resize(pixels * (sizeof(Channels) / sizeof(float)));
    return reinterpret_cast<Channels*>(scratch.data());
}

// The sums of the slices of n pixels, packed.
void packSums(std::uint32_t* out, long long step, const Channels* sum, int n)
{
    for (int k = 0; k < n; ++k, out += step)
        *out = pack(sum[k]);
}

} // namespace

void anmFilteredPresentation::drawRow(int y, int from, int to, const Line* lines, int count, int level,
                                      Scratch& scratch)
{
    if (from >= to)
        return;
    Channels* sum = nullptr;
    if (count > 1) {
        sum = channels(scratch.sum, static_cast<std::size_t>(to - from));
    }
    std::uint32_t* out = target_.pixels + static_cast<long long>(y) * target_.stride + from;
    for (int i = 0; i < count; ++i) {
        Pass p;
        preparePass(lines[i], true, from, to, level, p);
        p.weight = 1.0f / static_cast<float>(count);
        p.slices = i == 0 ? count : 0;
        p.sum = 0;
        p.out = out;
        Fixed* slots = fixedSlots(scratch.line, p.slots());
        filterRow(pyramid_.level(level), p, slots);
        finish(p, slots, channels(scratch.values, p.slots()), 1, sum);
    }
    if (sum)
        packSums(out, 1, sum, to - from);
}

void anmFilteredPresentation::drawColumns(const Mesh& m, int from, int to, int y0, int y1, Scratch& scratch)
{
    // Neighbouring columns read the same layer lines: a block of them is
    // filtered across together, from the level's columns turned into rows.
    // Passes: room for any column's runs (at most 2 MaxSlices of them).
    const int Block = 2 * MaxSlices * MaxSlices;
    Pass passes[Block];
    // Turned columns are good for this lens and frame only.
    for (Turned& t : scratch.turned)
        t.col1 = t.col0;
    const anmBounds& focus = m.shown.back();
    int x = from;
    while (x < to) {
        int count = 0;
        std::size_t total = 0;
        std::size_t sums = 0;
        int level = -1;
        int blockSide = -1;
        for (; x < to; ++x) {
            const float c = x + 0.5f;
            const int side = c < focus.x0 ? Left : (c >= focus.x1 ? Right : -1);
            if (side < 0)
                continue;
            // A block reads one band's columns, near each other.
            if (count > 0 && side != blockSide)
                break;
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
            Plan plan;
            makePlan(m, false, x, plan);
            // Runs of pixels with as many slices, and the passes they take.
            int runs[2 * MaxSlices + 1];
            int runCount = 0;
            int needed = 0;
            for (int y = first; y < last;) {
                const int n = sliceCount(plan, y);
                int next = runEnd(plan, y, last);
                if (runCount == 2 * MaxSlices)
                    next = last; // the drift is V-shaped: not reached
                runs[runCount++] = next;
                needed += n;
                y = next;
            }
            if (count + needed > Block || (count > 0 && plan.level != level))
                break;
            level = plan.level;
            blockSide = side;
            for (int run = 0, y = first; run < runCount; y = runs[run++]) {
                const int n = sliceCount(plan, y);
                const Line* lines = planLines(m, plan, n);
                for (int i = 0; i < n; ++i) {
                    Pass& p = passes[count++];
                    preparePass(lines[i], false, y, runs[run], level, p);
                    p.weight = 1.0f / static_cast<float>(n);
                    p.slices = i == 0 ? n : 0;
                    p.sum = n > 1 ? sums : NoSum;
                    p.out = target_.pixels + static_cast<long long>(p.from) * target_.stride + x;
                    p.offset = total;
                    total += p.slots();
                }
                if (n > 1)
                    sums += static_cast<std::size_t>(runs[run] - y);
            }
        }
        if (count == 0)
            continue;
        Fixed* slots = fixedSlots(scratch.line, total);
        Channels* sum = channels(scratch.sum, sums);
        int r0 = passes[0].r0;
        int r1 = passes[0].r1;
        for (int j = 1; j < count; ++j) {
            r0 = std::min(r0, passes[j].r0);
            r1 = std::max(r1, passes[j].r1);
        }
        // The block's columns, turned into rows, are filtered as rows: the
        // same taps on the same pixels, read along memory.
        int low = passes[0].across.index[0];
        int high = passes[0].across.index[passes[0].across.count - 1];
        for (int j = 1; j < count; ++j) {
            low = std::min(low, passes[j].across.index[0]);
            high = std::max(high, passes[j].across.index[passes[j].across.count - 1]);
        }
        const Turned& turned = turnedColumns(m, blockSide, level, low, high, r0, r1, scratch);
        anmPixelPyramid::Image rows;
        rows.pixels = const_cast<std::uint32_t*>(turned.pixels.data());
        rows.width = turned.row1 - turned.row0 + 1;
        rows.height = turned.col1 - turned.col0;
        rows.stride = rows.width;
        for (int j = 0; j < count; ++j) {
            const Pass& p = passes[j];
            Turn q;
            q.across = p.across;
            for (int i = 0; i < q.across.count; ++i)
                q.across.index[i] -= turned.col0;
            q.c0 = p.c0 - turned.row0;
            q.r0 = p.r0 - turned.row0;
            q.r1 = p.r1 - turned.row0;
            filterRow(rows, q, slots + p.offset);
        }
        for (int j = 0; j < count; ++j)
            finish(passes[j], slots + passes[j].offset, channels(scratch.values, passes[j].slots()), target_.stride,
                   passes[j].sum == NoSum ? nullptr : sum + passes[j].sum);
        for (int j = 0; j < count; ++j)
            if (passes[j].slices > 1)
                packSums(passes[j].out, target_.stride, sum + passes[j].sum, passes[j].to - passes[j].from);
    }
}

const anmFilteredPresentation::Turned& anmFilteredPresentation::turnedColumns(const Mesh& m, int side, int level,
                                                                             int low, int high, int r0, int r1,
                                                                             Scratch& scratch)
{
    if (scratch.turned.size() <= static_cast<std::size_t>(level))
        scratch.turned.resize(static_cast<std::size_t>(level) + 1, Turned{{}, 0, 0, 0, -1});
    Turned& t = scratch.turned[static_cast<std::size_t>(level)];
    if (low >= t.col0 && high < t.col1 && r0 >= t.row0 && r1 <= t.row1)
        return t;
    // Columns come in order along a band: a run of them is turned at once,
    // so that the blocks after this one find theirs turned already. The
    // run's rows are those of the outermost ring it reaches (rings shrink
    // inwards), with room for the boxes along.
    const anmPixelPyramid::Image& img = pyramid_.level(level);
    const float scale = static_cast<float>(1 << level);
    t.col0 = low;
    // ... and not past the band's inner (left) or outer (right) edge.
    const float bandEnd = side == Left ? m.source.back().x0 : m.source.front().x1;
    const int last = static_cast<int>(std::ceil(bandEnd / scale)) + MaxTaps;
    t.col1 = std::min(img.width, std::max(std::min(low + TurnedColumns, last), high + 1));
    const float outward = static_cast<float>(side == Left ? t.col0 : t.col1) * scale;
    std::size_t k = 0;
    while (k + 1 < m.source.size()
           && (side == Left ? m.source[k + 1].x0 <= outward : m.source[k + 1].x1 >= outward))
        ++k;
    const anmBounds& ring = m.source[k];
    const int Margin = 2 * MaxTaps;
    t.row0 = std::min(r0, std::max(0, static_cast<int>(std::floor(ring.y0 / scale)) - Margin));
    t.row1 = std::max(r1, std::min(img.height - 1, static_cast<int>(std::ceil(ring.y1 / scale)) + Margin));
    const std::size_t size = static_cast<std::size_t>(t.col1 - t.col0) * static_cast<std::size_t>(t.row1 - t.row0 + 1);
    if (t.pixels.size() < size)
        t.pixels.resize(size);
    turn(img, t.col0, t.col1, t.row0, t.row1, t.pixels.data());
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
    // at both ends; the rows' runs then draw over what they own.
    split(parts, [&](int part, Scratch& scratch) {
        drawColumns(m, x0 + (x1 - x0) * part / parts, x0 + (x1 - x0) * (part + 1) / parts, y0, y1, scratch);
    });
    split(parts, [&](int part, Scratch& scratch) {
        const int from = y0 + (y1 - y0) * part / parts;
        const int to = y0 + (y1 - y0) * (part + 1) / parts;
        for (int y = from; y < to; ++y) {
            const float c = y + 0.5f;
            int side = -1;
            if (c < focus.y0)
                side = Top;
            else if (c >= focus.y1)
                side = Bottom;
            anmBounds shown = focus;
            if (side >= 0) {
                anmBounds source;
                ringAt(m, side, c, shown, source);
            }
            int left;
            int right;
            pixelsBetween(shown.x0, shown.x1, target_.width, left, right);
            Plan plan;
            makePlan(m, true, y, plan);
            const int end = std::min(right, x1);
            for (int x = std::max(left, x0); x < end;) {
                // Runs of pixels with as many slices.
                const int count = sliceCount(plan, x);
                const int next = runEnd(plan, x, end);
                drawRow(y, x, next, planLines(m, plan, count), count, plan.level, scratch);
                x = next;
            }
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
        workers_.reset(new Workers(parts - 1));
    workers_->run(parts, [](void* context, int i) { (*static_cast<decltype(each)*>(context))(i); }, &each);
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
