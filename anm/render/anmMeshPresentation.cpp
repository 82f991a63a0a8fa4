/*
 * Draws each placed lens as nested rectangular rings, from the lens bounds in to its focus bounds.
 * buildMesh lays out the rings, keeping for each its undisplaced position mapped to the layer it
 * is read from, its position after displaceRing and that ring's height. render fills the band
 * between each pair of neighbouring rings side by side, one target row or column at a time, each
 * taken from a source line interpolated (perspective-corrected) between the band's source corners.
 * It then draws the focus as one scaled block, with all drawing going through the clipping helpers
 * to sourceBuffers_. mapPoint and findBand read the rings left by the last lens built to find
 * which source point a target point shows.
 */
#include "anm/render/anmMeshPresentation.h"

#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmVector.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/render/anmSourceBuffers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Buffer indices for sourceBuffers_; limitW and limitH size Source by the source rect and every
// other buffer by the target.
const int Source = anmSourceBuffers::SourceImage;
const int Base = anmSourceBuffers::BaseImage;
const int Target = anmSourceBuffers::TargetImage;

inline long long roundHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

inline int truncated(double v)
{
    return anmTruncate(v);
}

// Saturates to the int range, so scaled positions and lengths from the clip helpers stay
// representable as int.
inline int clampToInt(long long v)
{
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

} // namespace

// Meshes and band arrays start empty; buildMesh and reserveBand allocate them on first use.
anmMeshPresentation::anmMeshPresentation(anmSourceBuffers* buffers)
    : anmPresentation(buffers), ringCount_(0), sourceRings_(nullptr), displacedRings_(nullptr), ringHeights_(nullptr),
      scaleX_(0.0f), scaleY_(0.0f), sourceSize_(0, 0), targetSize_(0, 0), sourceRect_(0, 0, 0, 0),
      targetRect_(0, 0, 0, 0), focusSourceRect_(0, 0, 0, 0), exactEdges_(false), perspective_(true),
      shoulderFromSource_(true), clipping_(true), ringSteps_(0), bandLeft_(nullptr), bandRight_(nullptr),
      bandA_(nullptr), bandB_(nullptr), bandColumns_(nullptr), bandCapacity_(0), columnCount_(0),
      gatherColumns_(false)
{
}

anmMeshPresentation::~anmMeshPresentation()
{
    freeMesh();
    delete[] bandLeft_;
    delete[] bandRight_;
    delete[] bandA_;
    delete[] bandB_;
    delete[] bandColumns_;
}

// Negative counts are ignored; buildMesh makes steps + 2 rings: the outer bounds, the focus and
// the steps between.
void anmMeshPresentation::setRingSteps(int steps)
{
    if (steps >= 0)
        ringSteps_ = steps;
}

// Nulls the pointers and count, so a second call, a later buildMesh or the destructor deletes
// nothing twice, and findBand then sees no rings.
void anmMeshPresentation::freeMesh()
{
    delete[] sourceRings_;
    delete[] displacedRings_;
    delete[] ringHeights_;
    sourceRings_ = nullptr;
    displacedRings_ = nullptr;
    ringHeights_ = nullptr;
    ringCount_ = 0;
}

// Scales are source over target per axis; for example, an 800-wide source rect on a 400-wide
// target gives scaleX_ 2. buildMesh recomputes both scales from the buffer sizes.
void anmMeshPresentation::readSizes()
{
    anmIntPoint size;
    sourceBuffers_->getSourceRect(sourceRect_, size);
    sourceSize_ = anmIntPoint(sourceRect_.width(), sourceRect_.height());
    targetSize_ = anmIntPoint(sourceBuffers_->targetWidth(), sourceBuffers_->targetHeight());
    targetRect_.set(0, 0, targetSize_.x, targetSize_.y);
    scaleX_ = static_cast<float>(sourceSize_.x) / static_cast<float>(targetSize_.x);
    scaleY_ = static_cast<float>(sourceSize_.y) / static_cast<float>(targetSize_.y);
}

int anmMeshPresentation::limitW(int src) const
{
    return src == Source ? sourceSize_.x : targetSize_.x;
}

int anmMeshPresentation::limitH(int src) const
{
    return src == Source ? sourceSize_.y : targetSize_.y;
}

float anmMeshPresentation::viewDistance() const
{
    return lensSpace_ ? lensSpace_->viewDistance : 0.0f;
}

// Returns false, leaving no rings, when there is no lens or buffers, when the count cannot fit an
// int or when an array cannot be allocated; render then skips the lens.
bool anmMeshPresentation::buildMesh(anmLens* lens)
{
    freeMesh();
    if (!lens || !sourceBuffers_)
        return false;
    anmSourceBuffers* buffers = sourceBuffers_;
    scaleX_ = static_cast<float>(buffers->bufferWidth(Source)) / static_cast<float>(buffers->bufferWidth(Target));
    scaleY_ = static_cast<float>(buffers->bufferHeight(Source)) / static_cast<float>(buffers->bufferHeight(Target));

    // An allocation failure skips this lens for this frame; the program goes on.
    const long long n = static_cast<long long>(ringSteps_) + 2;
    if (n > INT_MAX)
        return false;
    sourceRings_ = new (std::nothrow) anmBounds[static_cast<std::size_t>(n)];
    displacedRings_ = new (std::nothrow) anmBounds[static_cast<std::size_t>(n)];
    ringHeights_ = new (std::nothrow) float[static_cast<std::size_t>(n)];
    if (!sourceRings_ || !displacedRings_ || !ringHeights_) {
        freeMesh();
        return false;
    }
    ringCount_ = static_cast<int>(n);

    anmBounds outer;
    lens->getBounds(outer);
    anmBounds focus;
    lens->getFocusBounds(focus);
    anmViewTransform* transform = buffers->viewTransform();

    // The focus rect for the final block is always mapped into the lens layer: device coordinates
    // scaled by source over target, then made relative to the source rect.
    anmBounds focusSource = transform ? transform->toDevice(focus) : focus;
    focusSource.scale(scaleX_, scaleY_, false);
    focusSource.translate(static_cast<float>(-sourceRect_.min.x), static_cast<float>(-sourceRect_.min.y));
    focusSourceRect_ = anmRect(focusSource);

    // Index 0 is the outer bounds (t 0). With ringSteps_ 2 there are 4 rings: t is 0, about 0.577
    // and about 0.816, and the last ring is the focus.
    for (int i = 0; i < ringCount_; ++i) {
        // Square-root spacing: rings crowd towards the focus, where the
        // surface bends most on screen.
        const float t = static_cast<float>(std::sqrt(static_cast<double>(i) / static_cast<double>(ringCount_ - 1)));
        // The last ring is the focus itself, not a float interpolation that
        // wide shoulders would blur.
        anmBounds ring = focus;
        if (i + 1 < ringCount_)
            ring.lerp(outer, focus, t);
        // source keeps the undisplaced ring; only ring is displaced, and its height goes to
        // ringHeights_[i] for the perspective weights.
        anmBounds source = ring;
        displaceRing(ring, ringHeights_[i]);
        if (transform) {
            source = transform->toDevice(source);
            ring = transform->toDevice(ring);
        }
        // Without shoulderFromSource_ the source rings stay in device coordinates, matching the
        // Base buffer that drawBand then reads.
        if (shoulderFromSource_) {
            source.scale(scaleX_, scaleY_, false);
            source.translate(static_cast<float>(-sourceRect_.min.x), static_cast<float>(-sourceRect_.min.y));
        }
        sourceRings_[i] = source;
        displacedRings_[i] = ring;
    }
    return true;
}

// Skips any list entry without a lens, and any lens whose mesh cannot be built. Bands are drawn
// only on the sides where the displaced outer ring reaches past the inner one.
void anmMeshPresentation::render()
{
    if (!lensSpace_ || !sourceBuffers_)
        return;
    readSizes();
    if (targetSize_.x <= 0 || targetSize_.y <= 0 || sourceSize_.x <= 0 || sourceSize_.y <= 0)
        return;
    for (anmListNode* node = lensSpace_->first; node; node = node->next) {
        anmLensPlacement* placement = static_cast<anmLensPlacement*>(node->element);
        anmLens* lens = placement ? placement->lens : nullptr;
        if (!lens || !buildMesh(lens))
            continue;
        // PerRow steppers report one point per target row of a top or bottom band, and PerColumn
        // ones one per column of a side band. Both edges of a band therefore give the span + 1
        // matching points that drawBand reads. The mode set here survives each start.
        anmLineStepper rowA;
        anmLineStepper rowB;
        anmLineStepper columnA;
        anmLineStepper columnB;
        rowA.setMode(anmLineStepper::PerRow);
        rowB.setMode(anmLineStepper::PerRow);
        columnA.setMode(anmLineStepper::PerColumn);
        columnB.setMode(anmLineStepper::PerColumn);
        for (int i = 0; i + 1 < ringCount_; ++i) {
            const anmRect u(sourceRings_[i]);
            const anmRect w(sourceRings_[i + 1]);
            const anmRect v(displacedRings_[i]);
            const anmRect x(displacedRings_[i + 1]);
            const float hOuter = ringHeights_[i];
            const float hInner = ringHeights_[i + 1];
            // Top band: the edges walk from the outer ring's top corners down to the inner's, with
            // u's corners and hOuter at the walk's start.
            if (v.min.y < x.min.y) {
                rowA.start(v.min, x.min);
                rowB.start(v.maxXMinYCorner(), x.maxXMinYCorner());
                drawBand(rowA, rowB, u.min, w.min, u.maxXMinYCorner(), w.maxXMinYCorner(), hOuter, hInner, Top);
            }
            // Bottom and right bands walk from the inner ring outwards so that the stepped
            // coordinate increases, since drawBand skips a negative span; source corners and
            // heights are swapped to match.
            if (x.max.y < v.max.y) {
                rowA.start(x.minXMaxYCorner(), v.minXMaxYCorner());
                rowB.start(x.max, v.max);
                drawBand(rowA, rowB, w.minXMaxYCorner(), u.minXMaxYCorner(), w.max, u.max, hInner, hOuter, Bottom);
            }
            if (v.min.x < x.min.x) {
                columnA.start(v.min, x.min);
                columnB.start(v.minXMaxYCorner(), x.minXMaxYCorner());
                drawBand(columnA, columnB, u.min, w.min, u.minXMaxYCorner(), w.minXMaxYCorner(), hOuter, hInner,
                         Left);
            }
            if (x.max.x < v.max.x) {
                columnA.start(x.maxXMinYCorner(), v.maxXMinYCorner());
                columnB.start(x.max, v.max);
                drawBand(columnA, columnB, w.maxXMinYCorner(), u.maxXMinYCorner(), w.max, u.max, hInner, hOuter,
                         Right);
            }
        }
        // The focus is magnified uniformly: one scaled block, always from
        // the lens layer. It covers [f.min, f.max) of the target.
        const anmRect f(displacedRings_[ringCount_ - 1]);
        const anmRect& s = focusSourceRect_;
        // A focus source rect thinner than a pixel still reads one pixel.
        const int sw = std::max(s.max.x - s.min.x, 1);
        const int sh = std::max(s.max.y - s.min.y, 1);
        stretchBlock(Source, Target, s.min.x, s.min.y, sw, sh, f.min.x, f.min.y, f.max.x - f.min.x,
                     f.max.y - f.min.y);
    }
}

// Grows only. All five arrays are replaced together or not at all: on any failure the old arrays
// and capacity are kept, and the caller skips the band.
bool anmMeshPresentation::reserveBand(int n)
{
    if (n <= bandCapacity_)
        return true;
    // Left and right hold an x, y pair per line.
    double* left = new (std::nothrow) double[2 * static_cast<std::size_t>(n)];
    double* right = new (std::nothrow) double[2 * static_cast<std::size_t>(n)];
    anmIntPoint* a = new (std::nothrow) anmIntPoint[static_cast<std::size_t>(n)];
    anmIntPoint* b = new (std::nothrow) anmIntPoint[static_cast<std::size_t>(n)];
    anmColumnSpan* columns = new (std::nothrow) anmColumnSpan[static_cast<std::size_t>(n)];
    if (!left || !right || !a || !b || !columns) {
        delete[] left;
        delete[] right;
        delete[] a;
        delete[] b;
        delete[] columns;
        return false;
    }
    delete[] bandLeft_;
    delete[] bandRight_;
    delete[] bandA_;
    delete[] bandB_;
    delete[] bandColumns_;
    bandLeft_ = left;
    bandRight_ = right;
    bandA_ = a;
    bandB_ = b;
    bandColumns_ = columns;
    bandCapacity_ = n;
    return true;
}

// The steppers arrive by value and are walked here. p0 to p1 is the source edge matched to edge A
// and p2 to p3 the one matched to edge B, with h0 the height at the walk's start and h1 at its
// end. For column bands "left" is the top edge and "right" the bottom one.
void anmMeshPresentation::drawBand(anmLineStepper a, anmLineStepper b, const anmIntPoint& p0, const anmIntPoint& p1,
                                   const anmIntPoint& p2, const anmIntPoint& p3, float h0, float h1, int side)
{
    const int src = shoulderFromSource_ ? Source : Base;
    anmPoint q0(p0);
    anmPoint q1(p1);
    anmPoint q2(p2);
    anmPoint q3(p3);
    // Perspective-correct interpolation: divide the corners by their depth,
    // interpolate linearly on the screen, multiply the depth back.
    const bool perspective = perspective_ && lensSpace_;
    double w0 = 0.0;
    double w1 = 0.0;
    // Example: d 10, h0 0 and h1 5 give w0 0.1 and w1 0.2. With source x 0 at the start and 30 at
    // the end, the line halfway (t 0.5) reads 3 / 0.15 = 20 rather than 15, leaning towards the
    // higher ring.
    if (perspective) {
        const double d = lensSpace_->viewDistance;
        w0 = 1.0 / (d - h0);
        w1 = 1.0 / (d - h1);
        q0 = anmPoint(static_cast<float>(q0.x * w0), static_cast<float>(q0.y * w0));
        q2 = anmPoint(static_cast<float>(q2.x * w0), static_cast<float>(q2.y * w0));
        q1 = anmPoint(static_cast<float>(q1.x * w1), static_cast<float>(q1.y * w1));
        q3 = anmPoint(static_cast<float>(q3.x * w1), static_cast<float>(q3.y * w1));
    }
    const bool rows = side == Top || side == Bottom;
    // span is the stepped coordinate's distance along edge A; the band has span + 1 lines.
    const long long span = rows ? static_cast<long long>(a.point(1).y) - a.point(0).y
                                : static_cast<long long>(a.point(1).x) - a.point(0).x;
    // A band larger than any picture is not drawn (nor its arrays allocated).
    auto huge = [](const anmLineStepper& w) {
        const long long limit = 1 << 24;
        return std::llabs(static_cast<long long>(w.xEnd) - w.x) >= limit
            || std::llabs(static_cast<long long>(w.yEnd) - w.y) >= limit;
    };
    if (span < 0 || huge(a) || huge(b))
        return;
    const int n = static_cast<int>(span + 1);
    if (!reserveBand(n))
        return;
    const float d10x = q1.x - q0.x;
    const float d10y = q1.y - q0.y;
    const float d32x = q3.x - q2.x;
    const float d32y = q3.y - q2.y;
    double t = 0.0;
    for (int k = 0; k < n; ++k) {
        // The points start at the end point, which they keep if a stepper has already stopped.
        // Both calls write t, so the source positions use the parameter b reports for this line.
        int ax = a.xEnd;
        int ay = a.yEnd;
        int bx = b.xEnd;
        int by = b.yEnd;
        a.next(ax, ay, t);
        b.next(bx, by, t);
        bandA_[k] = anmIntPoint(ax, ay);
        bandB_[k] = anmIntPoint(bx, by);
        // Source positions on each edge at t; with perspective, the interpolated weight is divided
        // back out.
        double lx = q0.x + d10x * t;
        double ly = q0.y + d10y * t;
        double rx = q2.x + d32x * t;
        double ry = q2.y + d32y * t;
        if (perspective) {
            const double q = 1.0 / (w0 + (w1 - w0) * t);
            lx *= q;
            ly *= q;
            rx *= q;
            ry *= q;
        }
        bandLeft_[2 * k] = lx;
        bandLeft_[2 * k + 1] = ly;
        bandRight_[2 * k] = rx;
        bandRight_[2 * k + 1] = ry;
    }
    const int dst = Target;
    // The columns' scaled copies are made together at the end: they touch
    // distinct target columns, and together they read the source line by
    // line instead of column by column.
    gatherColumns_ = !rows;
    columnCount_ = 0;
    // The last line lies on the inner ring: the neighbouring band or the
    // focus draws it.
    for (int k = 0; k + 1 < n; ++k) {
        const double lx = bandLeft_[2 * k];
        const double ly = bandLeft_[2 * k + 1];
        const double rx = bandRight_[2 * k];
        const double ry = bandRight_[2 * k + 1];
        const anmIntPoint& pa = bandA_[k];
        const anmIntPoint& pb = bandB_[k];
        if (rows) {
            // For positive coordinates, su0 is the first source pixel wholly past the left source
            // point and su1 the pixel holding the right one.
            const int su0 = truncated(lx) + 1;
            const int sv0 = truncated(ly);
            const int su1 = truncated(rx);
            const int sv1 = truncated(ry);
            int nL = 0;
            int nR = 0;
            const int width = pb.x - pa.x + 1;
            if (exactEdges_) {
                const double diff = rx - lx;
                if (diff == 0.0)
                    continue;
                // Destination pixels covered by the partial source pixel at
                // each end. Where both ends fall in one source pixel the runs
                // would reach past the line: they stop at its ends.
                nL = truncated(std::fabs(width * static_cast<float>((lx - su0) / diff)));
                nR = truncated(std::fabs(width * static_cast<float>((rx - su1) / diff)));
                nL = std::min(nL, width);
                nR = std::min(nR, width - 1);
                // Example: lx 10.25, rx 14.25 and width 8 give su0 11, su1 14, nL = trunc(8 × 0.75
                // / 4) = 1 and nR = trunc(8 × 0.25 / 4) = 0. Target pixel pa.x takes source pixel
                // 10, pb.x takes 14, and the 6 between take pixels 11 to 13.
                fillRowRun(src, dst, su0 - 1, sv0, pa.x, pa.y, nL);
                fillRowRun(src, dst, su1, sv1, pb.x - nR, pb.y, nR + 1);
            }
            if (quality_ == 0) {
                if (exactEdges_)
                    copyRowSpan(src, dst, su0, sv0, su1 - su0, pa.x + nL, pa.y, pb.x - pa.x - nR - nL);
                else
                    copyRowSpan(src, dst, su0, sv0, su1 - su0 + 1, pa.x, pa.y, width);
            } else {
                // Other qualities stretch a block sh source rows tall into the single target row,
                // from this line's row to where the next line's left edge rounds; the block is at
                // least one row.
                int sh = std::abs(clampToInt(roundHalfAway(bandLeft_[2 * (k + 1) + 1])) - sv0);
                if (sh == 0)
                    sh = 1;
                if (exactEdges_)
                    stretchBlock(src, dst, su0, sv0, su1 - su0, sh, pa.x + nL, pa.y, pb.x - pa.x - nR - nL, 1);
                else
                    stretchBlock(src, dst, su0, sv0, su1 - su0 + 1, sh, pa.x, pa.y, width, 1);
            }
        } else {
            // Mirrors the row case with x and y exchanged: su is the source column at the top
            // edge, and sv0 and sv1 bound the whole pixels between the top and bottom edges.
            const int su = truncated(lx);
            const int sv0 = truncated(ly) + 1;
            const int sv1 = truncated(ry);
            int nT = 0;
            int nB = 0;
            const int height = pb.y - pa.y + 1;
            if (exactEdges_) {
                const double diff = ry - ly;
                if (diff == 0.0)
                    continue;
                nT = truncated(std::fabs(height * static_cast<float>((sv0 - ly) / diff)));
                nB = truncated(std::fabs(height * static_cast<float>((ry - sv1) / diff)));
                nT = std::min(nT, height);
                nB = std::min(nB, height - 1);
                fillColumnRun(src, dst, su, sv0 - 1, pa.x, pa.y, nT);
                fillColumnRun(src, dst, su, sv1, pa.x, pb.y - nB, nB + 1);
            }
            if (quality_ == 0) {
                if (exactEdges_)
                    copyColumnSpan(src, dst, su, sv0, sv1 - sv0, pa.x, pa.y + nT, pb.y - pa.y - nB - nT);
                else
                    copyColumnSpan(src, dst, su, sv0, sv1 - sv0 + 1, pa.x, pa.y, height);
            } else {
                // The block is sw source columns wide, reaching to where the next line's top edge
                // rounds, and at least one.
                int sw = std::abs(clampToInt(roundHalfAway(bandLeft_[2 * (k + 1)])) - su);
                if (sw == 0)
                    sw = 1;
                if (exactEdges_)
                    stretchBlock(src, dst, su, sv0, sw, sv1 - sv0, pa.x, pa.y + nT, 1, pb.y - pa.y - nB - nT);
                else
                    stretchBlock(src, dst, su, sv0, sw, sv1 - sv0 + 1, pa.x, pa.y, 1, height);
            }
        }
    }
    // Gathering stops before the flush, so the spans stretchColumns receives are this band's only.
    gatherColumns_ = false;
    if (columnCount_ > 0 && sourceBuffers_)
        sourceBuffers_->stretchColumns(src, dst, bandColumns_, columnCount_);
    columnCount_ = 0;
}

void anmMeshPresentation::emitColumn(int src, int dst, int sx, int sy, int sh, int dx, int dy, int dh)
{
    // Reached from copyColumnSpan, so quality 0 column bands gather. Each band line adds at most
    // one span, fewer than bandCapacity_, and a full array would draw directly instead.
    if (gatherColumns_ && columnCount_ < bandCapacity_) {
        bandColumns_[columnCount_++] = anmColumnSpan{sx, sy, sh, dx, dy, dh};
        return;
    }
    sourceBuffers_->stretchRect(src, dst, sx, sy, 1, sh, dx, dy, 1, dh);
}

// Cuts the span [pos, pos + len) to start at limit and trims the paired span by the same fraction.
// Returns false when nothing lies below limit; a span wholly below zeroes both lengths. Example:
// pos -5, len 20, limit 0, other 100 and 10 give f 0.25, span 0 and 15, other round(102.5) = 103
// and round(7.5) = 8.
bool anmMeshPresentation::clipLow(int& pos, int& len, int limit, int& otherPos, int& otherLen)
{
    const long long end = static_cast<long long>(pos) + len;
    if (limit <= pos)
        return false;
    if (limit >= end) {
        len = 0;
        otherLen = 0;
        return true;
    }
    const double f = (static_cast<double>(limit) - pos) / len;
    len = static_cast<int>(end - limit);
    pos = limit;
    otherPos = clampToInt(roundHalfAway(otherLen * f + otherPos));
    otherLen = clampToInt(roundHalfAway((1.0 - f) * otherLen));
    return true;
}

// Cuts the span to end at limit; the paired span keeps its start and the same fraction of its
// length. Example: pos 90, len 20, limit 100 and other length 10 give f 0.5, len 10 and other
// length 5.
bool anmMeshPresentation::clipHigh(int& pos, int& len, int limit, int& otherPos, int& otherLen)
{
    (void)otherPos;
    const long long end = static_cast<long long>(pos) + len;
    if (limit >= end)
        return false;
    if (limit <= pos) {
        len = 0;
        otherLen = 0;
        return true;
    }
    const double f = (static_cast<double>(limit) - pos) / len;
    len = static_cast<int>(static_cast<long long>(limit) - pos);
    otherLen = clampToInt(roundHalfAway(f * otherLen));
    return true;
}

// Clips the target span to [0, target width) first, moving the source with it. Then the source
// span is clipped to its buffer, applied to a copy cx, cw of the target span, so dx, dw remain the
// whole visible span and cx, cw the part with source pixels. Where the two differ, the whole span
// is first filled with background.
void anmMeshPresentation::copyRowSpan(int src, int dst, int sx, int sy, int sw, int dx, int dy, int dw)
{
    if (!sourceBuffers_)
        return;
    if (!clipping_) {
        sourceBuffers_->stretchRect(src, dst, sx, sy, sw, 1, dx, dy, dw, 1);
        return;
    }
    const int tw = targetSize_.x;
    const anmColour& bg = background_;
    if (dy < 0 || dy >= targetSize_.y || dx >= tw || static_cast<long long>(dx) + dw < 0)
        return;
    clipHigh(dx, dw, tw, sx, sw);
    clipLow(dx, dw, 0, sx, sw);
    int cx = dx;
    int cw = dw;
    clipLow(sx, sw, 0, cx, cw);
    clipHigh(sx, sw, limitW(src), cx, cw);
    if (dw <= 0)
        return;
    if (cx != dx || cw != dw) {
        sourceBuffers_->fillRect(dst, dx, dy, dw, 1, bg.red, bg.green, bg.blue);
        if (static_cast<long long>(cx) + cw > tw)
            cw = tw - cx;
    }
    if (sw <= 0)
        return;
    // A source row outside the buffer leaves that part as background.
    if (sy < 0 || sy >= limitH(src)) {
        sourceBuffers_->fillRect(dst, cx, dy, cw, 1, bg.red, bg.green, bg.blue);
        return;
    }
    sourceBuffers_->stretchRect(src, dst, sx, sy, sw, 1, cx, dy, cw, 1);
}

// As copyRowSpan with the axes exchanged; it ends in emitColumn, so inside drawBand's column loop
// the copy may be deferred.
void anmMeshPresentation::copyColumnSpan(int src, int dst, int sx, int sy, int sh, int dx, int dy, int dh)
{
    if (!sourceBuffers_)
        return;
    if (!clipping_) {
        emitColumn(src, dst, sx, sy, sh, dx, dy, dh);
        return;
    }
    const int th = targetSize_.y;
    const anmColour& bg = background_;
    if (dx < 0 || dx >= targetSize_.x || dy >= th || static_cast<long long>(dy) + dh < 0)
        return;
    clipLow(dy, dh, 0, sy, sh);
    clipHigh(dy, dh, th, sy, sh);
    int cy = dy;
    int ch = dh;
    clipLow(sy, sh, 0, cy, ch);
    clipHigh(sy, sh, limitH(src), cy, ch);
    if (dh <= 0)
        return;
    if (cy != dy || ch != dh) {
        sourceBuffers_->fillRect(dst, dx, dy, 1, dh, bg.red, bg.green, bg.blue);
        if (static_cast<long long>(cy) + ch > th)
            ch = th - cy;
    }
    if (sh <= 0)
        return;
    if (sx < 0 || sx >= limitW(src)) {
        sourceBuffers_->fillRect(dst, dx, cy, 1, ch, bg.red, bg.green, bg.blue);
        return;
    }
    emitColumn(src, dst, sx, sy, sh, dx, cy, ch);
}

// Clips both axes the way copyRowSpan clips one. If the source clip shrank either axis, the whole
// visible target rect is first filled with background.
void anmMeshPresentation::stretchBlock(int src, int dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
{
    if (!sourceBuffers_)
        return;
    if (!clipping_) {
        sourceBuffers_->stretchRect(src, dst, sx, sy, sw, sh, dx, dy, dw, dh);
        return;
    }
    clipHigh(dx, dw, targetSize_.x, sx, sw);
    clipLow(dx, dw, 0, sx, sw);
    int cx = dx;
    int cw = dw;
    clipLow(sx, sw, 0, cx, cw);
    clipHigh(sx, sw, limitW(src), cx, cw);
    clipLow(dy, dh, 0, sy, sh);
    clipHigh(dy, dh, targetSize_.y, sy, sh);
    int cy = dy;
    int ch = dh;
    clipLow(sy, sh, 0, cy, ch);
    clipHigh(sy, sh, limitH(src), cy, ch);
    if (dh <= 0 || dw <= 0)
        return;
    if (cx != dx || cy != dy || cw != dw || ch != dh) {
        const anmColour& bg = background_;
        sourceBuffers_->fillRect(dst, dx, dy, dw, dh, bg.red, bg.green, bg.blue);
    }
    if (sh <= 0 || sw <= 0)
        return;
    sourceBuffers_->stretchRect(src, dst, sx, sy, sw, sh, cx, cy, cw, ch);
}

// Fills count target pixels of row dy, starting at dx, with one source pixel's colour, or with the
// background when that pixel lies outside its buffer. The run is cut to the target width in 64
// bits, so dx + count cannot overflow.
void anmMeshPresentation::fillRowRun(int src, int dst, int sx, int sy, int dx, int dy, int count)
{
    if (!sourceBuffers_ || dy < 0 || dy >= targetSize_.y || count <= 0)
        return;
    int r = background_.red;
    int g = background_.green;
    int b = background_.blue;
    if (sx >= 0 && sx < limitW(src) && sy >= 0 && sy < limitH(src))
        sourceBuffers_->getPixel(src, sx, sy, r, g, b);
    const long long x0 = std::max<long long>(dx, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(dx) + count, targetSize_.x);
    if (x0 < x1)
        sourceBuffers_->fillRect(dst, static_cast<int>(x0), dy, static_cast<int>(x1 - x0), 1, r, g, b);
}

void anmMeshPresentation::fillColumnRun(int src, int dst, int sx, int sy, int dx, int dy, int count)
{
    if (!sourceBuffers_ || dx < 0 || dx >= targetSize_.x || count <= 0)
        return;
    int r = background_.red;
    int g = background_.green;
    int b = background_.blue;
    if (sx >= 0 && sx < limitW(src) && sy >= 0 && sy < limitH(src))
        sourceBuffers_->getPixel(src, sx, sy, r, g, b);
    const long long y0 = std::max<long long>(dy, 0);
    const long long y1 = std::min<long long>(static_cast<long long>(dy) + count, targetSize_.y);
    if (y0 < y1)
        sourceBuffers_->fillRect(dst, dx, static_cast<int>(y0), 1, static_cast<int>(y1 - y0), r, g, b);
}

// Reads the winding from two edges out of a, out of b if a and b coincide, or towards d if the
// first two edges nearly match. A non-negative z, which includes a flat quad, holds no point. p is
// inside when it lies on the positive side of every edge, or on an edge too when inclusive. An
// edge with near-equal ends passes, so a quad with a collapsed corner tests as a triangle.
bool anmMeshPresentation::pointInQuad(const anmPoint& p, const anmPoint& a, const anmPoint& b, const anmPoint& c,
                                      const anmPoint& d, bool inclusive)
{
    const anmVector pv(p);
    const anmVector av(a);
    const anmVector bv(b);
    const anmVector cv(c);
    const anmVector dv(d);
    anmVector u = bv - av;
    anmVector v = cv - av;
    if (u.length() == 0.0f) {
        u = cv - bv;
        v = dv - bv;
    } else if (v.nearEquals(u)) {
        u = bv - av;
        v = dv - av;
    }
    if (u.cross(v).z >= 0.0f)
        return false;
    auto passes = [&pv, inclusive](const anmVector& s, const anmVector& e) {
        const float side = (pv - s).cross(e - s).z;
        return s.nearEquals(e) || side > 0.0f || (inclusive && side == 0.0f);
    };
    return passes(av, bv) && passes(bv, cv) && passes(cv, dv) && passes(dv, av);
}

// t is how far p lies from the inner ring's edge to the outer's on the band's axis; for example,
// Left with inner x0 20, outer x0 10 and p.x 15 gives 0.5. With perspective, t becomes the place
// of the weighted interpolation drawBand uses between cI and cO. s runs along the ring
// interpolated at the screen t: for side bands 0 at y1 and 1 at y0, for top and bottom 0 at x0 and
// 1 at x1.
void anmMeshPresentation::locateInBand(const anmPoint& p, const anmBounds& inner, const anmBounds& outer, float hI,
                                       float hO, int side, float& t, float& s) const
{
    float c;
    float cI;
    float cO;
    switch (side) {
    case Left:
        c = p.x;
        cI = inner.x0;
        cO = outer.x0;
        break;
    case Right:
        c = p.x;
        cI = inner.x1;
        cO = outer.x1;
        break;
    case Top:
        c = p.y;
        cI = inner.y0;
        cO = outer.y0;
        break;
    default:
        c = p.y;
        cI = inner.y1;
        cO = outer.y1;
        break;
    }
    t = (c - cI) / (cO - cI);
    anmBounds ring;
    ring.lerp(inner, outer, t);
    if (perspective_ && lensSpace_) {
        // The screen fraction to the source fraction of the band's facet.
        const double d = lensSpace_->viewDistance;
        const double wI = 1.0 / (d - hI);
        const double wO = 1.0 / (d - hO);
        const double shown = (cI * wI + (cO * wO - cI * wI) * t) / (wI + (wO - wI) * t);
        t = static_cast<float>((shown - cI) / (cO - cI));
    }
    if (side == Left || side == Right)
        s = (p.y - ring.y1) / (ring.y0 - ring.y1);
    else
        s = (p.x - ring.x0) / (ring.x1 - ring.x0);
}

// out stays as seen when there is no lens space or buffers, or when no lens's focus or band holds
// the point. Lenses are tried in list order, and the first hit decides. A point in a lens's
// displaced focus keeps its unit position inside the focus source rect, scaled by the
// target-to-source ratio.
void anmMeshPresentation::mapPoint(const anmPoint& seen, anmPoint& out)
{
    out = seen;
    if (!lensSpace_ || !sourceBuffers_)
        return;
    // Target over source, the inverse of the scales buildMesh computes from the same buffer sizes.
    const float scx = static_cast<float>(sourceBuffers_->bufferWidth(Target))
        / static_cast<float>(sourceBuffers_->bufferWidth(Source));
    const float scy = static_cast<float>(sourceBuffers_->bufferHeight(Target))
        / static_cast<float>(sourceBuffers_->bufferHeight(Source));
    for (anmListNode* node = lensSpace_->first; node; node = node->next) {
        anmLensPlacement* placement = static_cast<anmLensPlacement*>(node->element);
        anmLens* lens = placement ? placement->lens : nullptr;
        if (!lens)
            continue;
        anmBounds shownFocus;
        lens->getFocusBounds(shownFocus);
        float ignored;
        displaceRing(shownFocus, ignored);
        if (shownFocus.contains(seen)) {
            anmBounds focusSource(focusSourceRect_);
            focusSource.scale(scx, scy, false);
            const anmPoint unit = shownFocus.unitOf(seen.x, seen.y);
            out = focusSource.pointAt(unit.x, unit.y);
            return;
        }
        // The rings are those of the last lens drawn. A point on a band's
        // diagonal or on a ring edge is inside no band strictly; it takes
        // the band whose edge it lies on rather than being left undisplaced.
        int i = -1;
        int side = findBand(seen, false, i);
        if (side < 0)
            side = findBand(seen, true, i);
        if (side >= 0) {
            const anmBounds& in = displacedRings_[i + 1];
            const anmBounds& o = displacedRings_[i];
            float t;
            float s;
            locateInBand(seen, in, o, ringHeights_[i + 1], ringHeights_[i], side, t, s);
            // Shifting back by the source rect origin and then scaling by scx, scy undoes
            // buildMesh's scale-then-shift of the source rings.
            anmBounds sourceInner = sourceRings_[i + 1];
            anmBounds sourceOuter = sourceRings_[i];
            if (shoulderFromSource_) {
                const anmPoint origin(sourceRect_.min);
                sourceInner.translate(origin);
                sourceOuter.translate(origin);
            }
            anmBounds ring;
            ring.lerp(sourceInner, sourceOuter, t);
            if (shoulderFromSource_)
                ring.scale(scx, scy, false);
            // The side picks which edge of the interpolated source ring the point lands on, and s
            // places it along that edge.
            switch (side) {
            case Left:
                out = anmPoint(ring.x0, ring.y1 + (ring.y0 - ring.y1) * s);
                break;
            case Bottom:
                out = anmPoint(ring.x0 + (ring.x1 - ring.x0) * s, ring.y1);
                break;
            case Right:
                out = anmPoint(ring.x1, ring.y1 + (ring.y0 - ring.y1) * s);
                break;
            default:
                out = anmPoint(ring.x0 + (ring.x1 - ring.x0) * s, ring.y0);
                break;
            }
            return;
        }
    }
}

// Scans from the innermost pair of rings outwards and returns the side for the first pair holding
// p, with ring set to that pair's outer index. Returns -1 when there are no rings or no hit.
int anmMeshPresentation::findBand(const anmPoint& p, bool inclusive, int& ring) const
{
    for (int i = ringCount_ - 2; i >= 0; --i) {
        const anmBounds& in = displacedRings_[i + 1];
        const anmBounds& o = displacedRings_[i];
        // Tested in this order, a later match replacing an earlier one.
        int side = -1;
        if (pointInQuad(p, in.minXMaxYCorner(), in.minXMinYCorner(), o.minXMinYCorner(), o.minXMaxYCorner(), inclusive))
            side = Left;
        if (pointInQuad(p, in.minXMinYCorner(), in.maxXMinYCorner(), o.maxXMinYCorner(), o.minXMinYCorner(), inclusive))
            side = Top;
        if (pointInQuad(p, o.maxXMaxYCorner(), o.maxXMinYCorner(), in.maxXMinYCorner(), in.maxXMaxYCorner(), inclusive))
            side = Right;
        if (pointInQuad(p, o.minXMaxYCorner(), o.maxXMaxYCorner(), in.maxXMaxYCorner(), in.minXMaxYCorner(), inclusive))
            side = Bottom;
        // Where quads share a diagonal, the later test wins: Bottom over Right over Top over Left.
        if (side >= 0) {
            ring = i;
            return side;
        }
    }
    return -1;
}
