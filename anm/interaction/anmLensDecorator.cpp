/*
 * Draws the decoration of one lens on a canvas: the outer outline (framed or simple), its handles,
 * the outline and handles of the magnified focus, the magnifier and scoop strips beside the lens,
 * a preview of a Place traced through the lens space, and an optional corner box and title strip.
 * Callers set `flags` to choose what is drawn, which side each strip takes and which drag is
 * active. `extent` collects the world rectangle the decoration covers. updateExtent computes it
 * without drawing, and draw rebuilds it as each part extends it. The canvas, lens and lens space
 * are reference counted.
 */
#include "anm/interaction/anmLensDecorator.h"

#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmSegmentSampler.h"
#include "anm/render/anmCanvas.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Canvas translations are whole pixels.
anmIntPoint pixelOffset(float dx, float dy)
{
    return anmIntPoint(anmRoundHalfAway(dx), anmRoundHalfAway(dy));
}

// False when either coordinate is NaN or infinite.
bool isFinite(const anmPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Restores the canvas alpha found at construction when it goes out of scope.
class AlphaKeeper
{
public:
    // The alpha is read once, here, so the destructor restores the value found before any
    // setCanvasAlpha inside the scope.
    explicit AlphaKeeper(anmCanvas* canvas) : canvas_(canvas), saved_(canvas->alpha()) {}
    ~AlphaKeeper()
    {
        if (armed_)
            canvas_->setAlpha(saved_);
    }
    // Leaves the alpha as it is at the end of the scope.
    void disarm() { armed_ = false; }

private:
    anmCanvas* canvas_;
    std::uint8_t saved_;
    // Stays true until disarm, so by default every early return still restores the alpha.
    bool armed_ = true;
};

} // namespace

// The lens goes through setLens, which takes its reference and derives ShapedLens from it. The
// canvas and lens space are counted directly. UnflaggedView is not derived here: updateExtent and
// draw refresh it before use.
anmLensDecorator::anmLensDecorator(anmCanvas* canvas, anmLens* lens, anmLensSpace* lensSpace)
    : extent(0.0f, 0.0f, 0.0f, 0.0f), scaleX(1.0f), scaleY(1.0f), normalisedMagnification(0.5f),
      placeOffset(0.0f, 0.0f), flags(DefaultFlags), handleSize(5), alphaLow(100), alphaMedium(164), alphaFull(255),
      canvas_(canvas), lens_(nullptr), lensSpace_(lensSpace)
{
    setLens(lens);
    anmRef(canvas_);
    anmRef(lensSpace_);
}

// Releases the three references taken by the constructor and the setters.
anmLensDecorator::~anmLensDecorator()
{
    anmUnref(canvas_);
    anmUnref(lens_);
    anmUnref(lensSpace_);
}

// ShapedLens follows the low bit of the lens's kind(). A null lens leaves the flag as it was.
void anmLensDecorator::setLens(anmLens* lens)
{
    anmReplaceRef(lens_, lens);
    if (lens_ != nullptr)
        flags.set(ShapedLens, (lens_->kind() & 1) != 0);
}

// Passing the canvas already held returns early, so its count is never dropped before being taken
// again. A null canvas only drops the old reference.
void anmLensDecorator::setCanvas(anmCanvas* canvas)
{
    if (canvas == canvas_)
        return;
    anmUnref(canvas_);
    canvas_ = canvas;
    if (canvas_ != nullptr) {
        refreshUnflaggedView();
        anmRef(canvas_);
    }
}

// The centre is the lens position displaced through the lens space, and the focus rectangle is
// scaled about it by the magnification at the view distance. Example: focus 20×10, magnification
// 3, displaced centre (100,50) gives (70,35)–(130,65). Without a lens or lens space `out` is left
// untouched and false is returned.
bool anmLensDecorator::displayedFocusBounds(anmBounds& out) const
{
    if (lens_ == nullptr || lensSpace_ == nullptr)
        return false;
    anmPoint centre = lens_->position;
    lensSpace_->displace(lens_->position, &centre);
    const float m = lens_->magnification(lensSpace_->viewDistance);
    anmBounds focus;
    lens_->getFocusBounds(focus);
    const float halfWidth = focus.width() * m * 0.5f;
    const float halfHeight = focus.height() * m * 0.5f;
    out.set(centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight);
    return true;
}

// Exclusive or: in a view with neither y-up flag, y runs the other way, so ScoopAtMinY means the
// opposite side. With both flags set, or neither, the strip goes to the min-y side.
bool anmLensDecorator::scoopAtMaxY() const
{
    return flags.isAnySet(ScoopAtMinY) != flags.isAnySet(UnflaggedView);
}

// A true result from displayedFocusBounds guarantees lens_ is non-null for the getBounds call. The
// lens bounds are pulled in by 0.05 on each side, then stretched to cover the displayed focus
// wherever it spills out.
bool anmLensDecorator::baseExtent(anmBounds& out) const
{
    anmBounds shown;
    if (!displayedFocusBounds(shown))
        return false;
    lens_->getBounds(out);
    out.grow(-0.05f, -0.05f);
    out.extend(shown.x0, shown.y0);
    out.extend(shown.x1, shown.y1);
    return true;
}

// Without a view transform the flag is cleared. With one, it is set only when neither WorldYUp nor
// DeviceYUp is set.
void anmLensDecorator::refreshUnflaggedView()
{
    if (canvas_ == nullptr)
        return;
    const anmViewTransform* t = canvas_->viewTransform();
    flags.set(UnflaggedView,
              t != nullptr && (t->flags.bits & (anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp)) == 0);
}

// Computes the same rectangle that draw leaves in `extent`, but without drawing. Each strip adds
// its full pixel width beyond the handle half-size and gap, converted to world units by the scale.
void anmLensDecorator::updateExtent()
{
    if (lens_ == nullptr || canvas_ == nullptr || lensSpace_ == nullptr)
        return;
    extent = anmBounds(0.0f, 0.0f, 0.0f, 0.0f);
    refreshUnflaggedView();
    baseExtent(extent);

    // Integer division: a handleSize of 5 gives 2.
    const int half = handleSize / 2;
    if (flags.isAnySet(MagnifierStrip)) {
        const float far = float(half + StripGap + StripWidth) * scaleX;
        const float x = flags.isAnySet(MagnifierAtMaxX) ? extent.x1 + far : extent.x0 - far;
        extent.extend(x, extent.y0);
    }
    if (flags.isAnySet(ScoopStrip)) {
        const float far = float(half + StripGap + StripWidth) * scaleY;
        const float y = scoopAtMaxY() ? extent.y1 + far : extent.y0 - far;
        extent.extend(extent.x0, y);
    }
    // The preview's outer and focus rectangles join the extent under the same flag test that
    // drawPlacePreview uses.
    if (flags.isSet(PlaceActive | Translucent)) {
        anmBounds outer, focus;
        previewRects(outer, focus);
        extent.extend(outer.x0, outer.y0);
        extent.extend(outer.x1, outer.y1);
        extent.extend(focus.x0, focus.y0);
        extent.extend(focus.x1, focus.y1);
    }
    // Handles are scaled: so is the margin that covers them.
    extent.grow(float(half + 1) * scaleX, float(half + 1) * scaleY);
}

// `bracket` wraps the drawing in beginDrawing/endDrawing for callers that have not opened the
// canvas themselves. `extent` is reset to the base rectangle, and each draw step below extends it
// for what it adds.
void anmLensDecorator::draw(bool bracket)
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isAnySet(Visible))
        return;
    anmBounds base;
    if (!baseExtent(base))
        return;
    refreshUnflaggedView();
    // The outer rectangle and the displayed focus are always covered, whichever
    // outline style adds to it.
    extent = base;

    // The outline, handle and strip steps change the alpha freely, so the caller's alpha is put
    // back before the corner box.
    const std::uint8_t saved = canvas_->alpha();
    if (bracket)
        canvas_->beginDrawing();
    // Opaque drawing is at full alpha. Only the translucent branches of the draw steps lower it.
    canvas_->setAlpha(255);
    const bool translucent = flags.isAnySet(Translucent);
    if (translucent) {
        canvas_->setHint(true);
        canvas_->setDepth(1.0f);
    }
    // The framed style draws its own edge and corner handles, so drawSimpleHandles runs only with
    // the simple outline.
    if (flags.isAnySet(FramedOutline)) {
        drawFramedOutline();
    } else {
        drawSimpleOutline();
        drawSimpleHandles();
    }
    drawFocusOutline();
    drawFocusHandles();
    drawMagnifierStrip();
    drawScoopStrip();
    drawPlacePreview();
    // The same handle margin that updateExtent adds, so both leave the same rectangle.
    const int half = handleSize / 2;
    extent.grow(float(half + 1) * scaleX, float(half + 1) * scaleY);
    canvas_->setAlpha(saved);
    // The title strip is drawn only together with the corner box. drawTitleStrip checks CornerBox
    // again itself.
    if (flags.isAnySet(CornerBox)) {
        drawCornerBox();
        if (flags.isAnySet(TitleStrip))
            drawTitleStrip();
    }
    if (translucent)
        canvas_->setHint(false);
    if (bracket)
        canvas_->endDrawing();
}

void anmLensDecorator::drawFramedOutline()
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isSet(FramedOutline | Visible))
        return;
    anmBounds shown;
    if (!displayedFocusBounds(shown))
        return;
    const bool shaped = flags.isAnySet(ShapedLens);
    const bool translucent = flags.isAnySet(Translucent);
    if (shaped)
        canvas_->setDashed(true);
    if (translucent)
        setCanvasAlpha(alphaLow);
    // Rebuilds extent from the base rectangle, matching what draw has already set.
    baseExtent(extent);

    anmBounds o;
    lens_->getBounds(o);
    // A side that the magnified focus reaches or crosses is left out.
    const bool minX = shown.x0 > o.x0;
    const bool maxX = shown.x1 < o.x1;
    const bool maxY = shown.y1 < o.y1;
    const bool minY = shown.y0 > o.y0;
    const bool soft = translucent && !shaped;
    // Edge handles need the flag test to pass and a rectangular lens. A shaped lens's outline is
    // not its rectangle.
    const bool edgeHandles = flags.isSet(CornerHandles | EdgeHandles) && !shaped;
    const float sx = scaleX, sy = scaleY;

    if (minX) {
        if (soft) {
            canvas_->drawLine(o.x0 - 2.0f * sx, o.y0, o.x0 - 2.0f * sx, o.y1);
            canvas_->drawLine(o.x0 - sx, o.y0, o.x0 - sx, o.y1);
        }
        canvas_->drawLine(o.x0, o.y0, o.x0, o.y1);
        setCanvasAlpha(alphaFull);
        if (edgeHandles)
            drawHandle(o.x0, o.centreY());
    }
    if (maxY) {
        if (translucent)
            setCanvasAlpha(alphaLow);
        if (soft) {
            canvas_->drawLine(o.x0, o.y1 + sy, o.x1, o.y1 + sy);
            canvas_->drawLine(o.x0, o.y1 + 2.0f * sy, o.x1, o.y1 + 2.0f * sy);
        }
        canvas_->drawLine(o.x0, o.y1, o.x1, o.y1);
        setCanvasAlpha(alphaFull);
        if (edgeHandles)
            drawHandle(o.centreX(), o.y1);
    }
    if (minY) {
        if (translucent)
            setCanvasAlpha(alphaLow);
        if (soft) {
            canvas_->drawLine(o.x0, o.y0 - 2.0f * sy, o.x1, o.y0 - 2.0f * sy);
            canvas_->drawLine(o.x0, o.y0 - sy, o.x1, o.y0 - sy);
        }
        canvas_->drawLine(o.x0, o.y0, o.x1, o.y0);
        setCanvasAlpha(alphaFull);
        if (edgeHandles)
            drawHandle(o.centreX(), o.y0);
    }
    if (maxX) {
        if (translucent)
            setCanvasAlpha(alphaLow);
        if (soft) {
            canvas_->drawLine(o.x1 + sx, o.y0, o.x1 + sx, o.y1);
            canvas_->drawLine(o.x1 + 2.0f * sx, o.y0, o.x1 + 2.0f * sx, o.y1);
        }
        canvas_->drawLine(o.x1, o.y0, o.x1, o.y1);
        setCanvasAlpha(alphaFull);
        if (edgeHandles)
            drawHandle(o.x1, o.centreY());
    }
    // A corner keeps its handle while either of its sides is drawn.
    if (flags.isAnySet(CornerHandles)) {
        if (maxY || minX)
            drawHandle(o.x0, o.y1);
        if (minY || maxX)
            drawHandle(o.x1, o.y0);
        if (minY || minX)
            drawHandle(o.x0, o.y0);
        if (maxY || maxX)
            drawHandle(o.x1, o.y1);
    }
    // Ends at the low alpha that the focus outline, drawn next, expects.
    setCanvasAlpha(alphaLow);
    if (shaped)
        canvas_->setDashed(false); // shaped lenses outline their focus with their own shape
}

// Drawn only for translucent lenses. A shaped lens gets a dashed rectangle, and the dashing stays
// on until drawFocusOutline turns it off. A rectangular lens is framed by rectangles one unit
// inside and outside. Only the outer one can reach beyond the extent.
void anmLensDecorator::drawSimpleOutline()
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isAnySet(Translucent))
        return;
    setCanvasAlpha(alphaLow);
    anmBounds o;
    lens_->getBounds(o);
    if (flags.isAnySet(ShapedLens)) {
        canvas_->setDashed(true);
    } else {
        anmBounds inner = o, outer = o;
        inner.grow(-1.0f, -1.0f);
        outer.grow(1.0f, 1.0f);
        canvas_->drawRect(inner, false);
        canvas_->drawRect(outer, false);
        extent.extend(outer.x0, outer.y0);
        extent.extend(outer.x1, outer.y1);
    }
    canvas_->drawRect(o, false);
}

// In translucent mode the handles are drawn at full alpha, and the keeper restores the earlier
// alpha on every return. In opaque mode nothing changes the alpha, so the restore is skipped. Edge
// handles are left off shaped lenses.
void anmLensDecorator::drawSimpleHandles()
{
    if (lens_ == nullptr || canvas_ == nullptr)
        return;
    AlphaKeeper keeper(canvas_);
    const bool translucent = flags.isAnySet(Translucent);
    if (translucent) {
        canvas_->setDepth(1.0f);
        setCanvasAlpha(alphaFull);
    } else {
        keeper.disarm();
    }
    if (!flags.isAnySet(CornerHandles))
        return;
    anmBounds o;
    lens_->getBounds(o);
    drawHandle(o.x0, o.y1);
    drawHandle(o.x1, o.y1);
    drawHandle(o.x0, o.y0);
    drawHandle(o.x1, o.y0);
    if (flags.isAnySet(EdgeHandles) && !flags.isAnySet(ShapedLens)) {
        drawHandle(o.centreX(), o.y1);
        drawHandle(o.centreX(), o.y0);
        drawHandle(o.x0, o.centreY());
        drawHandle(o.x1, o.centreY());
    }
}

// The focus outline sits at the lens height when translucent. Turning dashing off here ends the
// dashing that the framed or simple outline began for shaped lenses.
void anmLensDecorator::drawFocusOutline()
{
    if (lens_ == nullptr || canvas_ == nullptr)
        return;
    anmBounds shown;
    if (!displayedFocusBounds(shown))
        return;
    if (flags.isAnySet(Translucent)) {
        setCanvasAlpha(alphaLow);
        canvas_->setDepth(lens_->height);
    }
    canvas_->drawRect(shown, false);
    canvas_->setDashed(false);
}

// The focus handles sit one depth unit above the focus outline. Unlike the lens handles, edge
// handles are drawn here even for a shaped lens.
void anmLensDecorator::drawFocusHandles()
{
    if (lens_ == nullptr || canvas_ == nullptr)
        return;
    anmBounds shown;
    if (!displayedFocusBounds(shown))
        return;
    AlphaKeeper keeper(canvas_);
    if (flags.isAnySet(Translucent)) {
        canvas_->setDepth(lens_->height + 1.0f);
        setCanvasAlpha(alphaFull);
    }
    if (!flags.isAnySet(CornerHandles))
        return;
    drawHandle(shown.x0, shown.y1);
    drawHandle(shown.x1, shown.y1);
    drawHandle(shown.x0, shown.y0);
    drawHandle(shown.x1, shown.y0);
    if (flags.isAnySet(EdgeHandles)) {
        drawHandle(shown.centreX(), shown.y1);
        drawHandle(shown.centreX(), shown.y0);
        drawHandle(shown.x0, shown.centreY());
        drawHandle(shown.x1, shown.centreY());
    }
}

// The strip is as tall as the lens and StripWidth scaled units wide. It is placed by translating
// the canvas in whole pixels: at max-x it starts `near` beyond the lens side, and at min-x it
// starts `far` before it, so its inner side ends `near` away. Every translation is undone before
// returning.
void anmLensDecorator::drawMagnifierStrip()
{
    if (lens_ == nullptr || canvas_ == nullptr)
        return;
    AlphaKeeper keeper(canvas_);
    if (flags.isAnySet(Translucent)) {
        setCanvasAlpha(flags.isAnySet(MagnifyActive) ? alphaMedium : alphaLow);
        canvas_->setDepth(1.0f);
    } else {
        keeper.disarm();
    }
    if (!flags.isAnySet(MagnifierStrip))
        return;

    const float sx = scaleX, sy = scaleY;
    const int half = handleSize / 2;
    anmBounds o;
    lens_->getBounds(o);
    const float h = std::fabs(o.y1 - o.y0);
    const bool atMaxX = flags.isAnySet(MagnifierAtMaxX);
    const anmPoint a = atMaxX ? anmPoint(o.x1, o.y0) : anmPoint(o.x0, o.y0);
    const float near = float(half + StripGap) * sx;
    const float far = float(half + StripGap + StripWidth) * sx;
    const anmIntPoint shift = atMaxX ? pixelOffset(near, 0.0f) : pixelOffset(-far, 0.0f);
    canvas_->translate(shift);
    if (atMaxX)
        extent.extend(extent.x1 + far, extent.y0);
    else
        extent.extend(extent.x0 - far, extent.y0);

    canvas_->drawRect(a, float(StripWidth) * sx, h, false);
    const float barWidth = float(StripWidth - 2 * StripInset) * sx;
    // The bar's full length is the strip height less the handle and gap margin, scaled by
    // normalisedMagnification. For example, 0.5 fills half of it.
    const float level = (h - float(half + StripGap) * sy) * normalisedMagnification;
    // An empty bar is not drawn: a zero-height rectangle would still draw a row.
    if (level > 0.0f && flags.isAnySet(UnflaggedView)) {
        // The bar rises from the max-y end.
        canvas_->drawRect(anmPoint(a.x + float(StripInset) * sx, a.y + h - level), barWidth, level, true);
    } else if (level > 0.0f) {
        // The other branch adds the x inset to the point in world units and applies no y inset.
        // This branch shifts the canvas by both insets and shifts back.
        const anmIntPoint inset = pixelOffset(float(StripInset) * sx, float(StripInset) * sy);
        canvas_->translate(inset);
        canvas_->drawRect(a, barWidth, level, true);
        canvas_->translate(anmIntPoint(-inset.x, -inset.y));
    }
    // Undoes the strip shift, so later parts are not drawn offset.
    canvas_->translate(anmIntPoint(-shift.x, -shift.y));
}

// The mirror of drawMagnifierStrip along the other axis. The strip is as wide as the lens and
// placed above or below it, as scoopAtMaxY decides. The bar length is the lens's scoop, from 0 to
// 1, times the width less the margin. For example, a scoop of 0.25 fills a quarter.
void anmLensDecorator::drawScoopStrip()
{
    if (lens_ == nullptr || canvas_ == nullptr)
        return;
    AlphaKeeper keeper(canvas_);
    if (flags.isAnySet(Translucent))
        setCanvasAlpha(flags.isAnySet(ScoopActive) ? alphaMedium : alphaLow);
    else
        keeper.disarm();
    if (!flags.isAnySet(ScoopStrip))
        return;

    const float sx = scaleX, sy = scaleY;
    const int half = handleSize / 2;
    anmBounds o;
    lens_->getBounds(o);
    const float w = std::fabs(o.x1 - o.x0);
    const float far = float(half + StripGap + StripWidth) * sy;
    const float near = float(half + StripGap) * sy;
    const bool atMaxY = scoopAtMaxY();
    // The strip's corner starts on the max-y or min-y side of the lens, at its min-x end.
    const anmPoint a = atMaxY ? anmPoint(o.x0, o.y1) : anmPoint(o.x0, o.y0);
    const anmIntPoint shift = atMaxY ? pixelOffset(0.0f, near) : pixelOffset(0.0f, -far);
    if (atMaxY)
        extent.extend(extent.x0, extent.y1 + far);
    else
        extent.extend(extent.x0, extent.y0 - far);
    canvas_->translate(shift);

    canvas_->drawRect(a, w, float(StripWidth) * sy, false);
    // The bar always grows from the min-x end; an empty one is not drawn, as a
    // zero-width rectangle would still draw a column.
    const float level = (w - float(half + StripGap) * sx) * lens_->scoop;
    if (level > 0.0f) {
        const anmIntPoint inset = pixelOffset(float(StripInset) * sx, float(StripInset) * sy);
        canvas_->translate(inset);
        canvas_->drawRect(a, level, float(StripWidth - 2 * StripInset) * sy, true);
        canvas_->translate(anmIntPoint(-inset.x, -inset.y));
    }
    canvas_->translate(anmIntPoint(-shift.x, -shift.y));
}

// Draws the outer and focus rectangles at the place a release would move the lens to. Each side is
// traced through the lens space, so the preview shows the distortion the lens space applies along
// it. Both rectangles join the extent before drawing.
void anmLensDecorator::drawPlacePreview()
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isSet(PlaceActive | Translucent))
        return;
    AlphaKeeper keeper(canvas_);
    setCanvasAlpha(alphaFull);
    anmBounds rects[2];
    previewRects(rects[0], rects[1]);
    for (const anmBounds& r : rects) {
        extent.extend(r.x0, r.y0);
        extent.extend(r.x1, r.y1);
    }
    for (const anmBounds& r : rects) {
        drawDisplacedSegment(anmPoint(r.x0, r.y1), anmPoint(r.x1, r.y1));
        drawDisplacedSegment(anmPoint(r.x1, r.y1), anmPoint(r.x1, r.y0));
        drawDisplacedSegment(anmPoint(r.x1, r.y0), anmPoint(r.x0, r.y0));
        drawDisplacedSegment(anmPoint(r.x0, r.y0), anmPoint(r.x0, r.y1));
    }
}

// A filled square StripWidth scaled units across, in the corner on the strips' sides. For example,
// a handleSize of 4 gives k = 3 pixels of clearance from the lens corner.
void anmLensDecorator::drawCornerBox()
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isAnySet(CornerBox))
        return;
    const float sx = scaleX, sy = scaleY;
    const int k = anmRoundHalfAway(float(handleSize) * 0.5f) + 1;
    anmBounds o;
    lens_->getBounds(o);
    // On the min-x side the box is moved out by its own width as well, so it stays k units clear
    // of the lens.
    const float x = flags.isAnySet(MagnifierAtMaxX) ? o.x1 + float(k) * sx : o.x0 - float(k + StripWidth) * sx;
    const float y = scoopAtMaxY() ? o.y1 + float(k) * sy : o.y0 - float(k + StripWidth) * sy;
    AlphaKeeper keeper(canvas_);
    setCanvasAlpha(alphaLow);
    canvas_->drawRect(anmPoint(x, y), float(StripWidth) * sx, float(StripWidth) * sy, true);
}

// A frame as wide as the lens and 15 units high, above or below it by the scoop side, with four
// 15-unit icon cells drawn in canvas units after translating to the row start.
void anmLensDecorator::drawTitleStrip()
{
    if (lens_ == nullptr || canvas_ == nullptr || !flags.isAnySet(CornerBox))
        return;
    const float sx = scaleX, sy = scaleY;
    const int a = handleSize / 2 + StripGap;
    anmBounds o;
    lens_->getBounds(o);
    const float y = scoopAtMaxY() ? o.y1 + float(a + 12) * sy : o.y0 - 2.0f * float(a + 10) * sy;
    const anmIntPoint start = canvas_->origin();
    AlphaKeeper keeper(canvas_);
    setCanvasAlpha(alphaFull);
    canvas_->drawRect(anmPoint(o.x0, y), o.width() * sx, 15.0f * sy, false);

    // 60 is the width of the four 15-unit cells, so on the max-x side the row of cells ends at the
    // lens's max-x side.
    const float x = flags.isAnySet(MagnifierAtMaxX) ? o.x1 - 60.0f * sx : o.x0;
    canvas_->translate(pixelOffset(x, y));
    const anmIntPoint nextCell(15, 0);
    // Cell 1: a framed double square.
    canvas_->drawLine(0.0f, 0.0f, 0.0f, 15.0f);
    canvas_->drawLine(15.0f, 0.0f, 15.0f, 15.0f);
    canvas_->drawRect(2.0f, 2.0f, 13.0f, 13.0f, false);
    canvas_->drawRect(3.0f, 3.0f, 12.0f, 12.0f, false);
    canvas_->translate(nextCell);
    // Cell 2: a small double square.
    canvas_->drawLine(15.0f, 0.0f, 15.0f, 15.0f);
    canvas_->drawRect(5.0f, 5.0f, 10.0f, 10.0f, false);
    canvas_->drawRect(6.0f, 6.0f, 9.0f, 9.0f, false);
    canvas_->translate(nextCell);
    // Cell 3: an arrow.
    canvas_->drawLine(1.0f, 13.0f, 15.0f, 0.0f);
    canvas_->drawLine(1.0f, 7.0f, 1.0f, 13.0f);
    canvas_->drawLine(1.0f, 13.0f, 7.0f, 13.0f);
    canvas_->drawLine(15.0f, 0.0f, 15.0f, 15.0f);
    canvas_->translate(nextCell);
    // Cell 4: a cross.
    canvas_->drawLine(0.0f, 0.0f, 15.0f, 15.0f);
    canvas_->drawLine(0.0f, 15.0f, 15.0f, 0.0f);
    canvas_->drawLine(15.0f, 0.0f, 15.0f, 15.0f);
    // Restoring the saved origin undoes the row translation and the three cell steps at once.
    canvas_->setOrigin(start);
}

// A filled square of handleSize pixels, scaled to world units and centred on (x, y).
void anmLensDecorator::drawHandle(float x, float y)
{
    canvas_->drawCentredRect(anmPoint(x, y), float(handleSize) * scaleX, float(handleSize) * scaleY, true);
}

void anmLensDecorator::drawDisplacedSegment(const anmPoint& a, const anmPoint& b)
{
    // A non-finite end would never let the sampler finish.
    if (lensSpace_ == nullptr || !isFinite(a) || !isFinite(b))
        return;
    // The decorator owns the sampler and deletes it once all points are read.
    anmSegmentSampler* sampler = lensSpace_->createSegmentSampler(a, b, 1.0f, 5);
    if (sampler == nullptr)
        return;
    std::vector<anmPoint> seen;
    anmPoint p;
    while (sampler->next(&p))
        seen.push_back(p);
    delete sampler;
    // Consecutive sampled points are joined by lines. Fewer than two points draw nothing.
    for (std::size_t i = 1; i < seen.size(); ++i)
        canvas_->drawLine(seen[i - 1].x, seen[i - 1].y, seen[i].x, seen[i].y);
}

// Callers ensure lens_ is non-null. Example: position (10,10) and placeOffset (5,0) give target
// (15,10). The outer rectangle is centred there, and the focus rectangle keeps its size while its
// centre moves to the target.
void anmLensDecorator::previewRects(anmBounds& outer, anmBounds& focus) const
{
    const anmPoint target = lens_->position + placeOffset;
    lens_->getBounds(outer);
    outer.centreOn(target);
    lens_->getFocusBounds(focus);
    focus.translate(target.x - focus.centreX(), target.y - focus.centreY());
}

// Only the low 8 bits are kept, so a level outside 0–255 wraps. For example, 300 becomes 44.
void anmLensDecorator::setCanvasAlpha(int level)
{
    canvas_->setAlpha(static_cast<std::uint8_t>(level & 0xFF));
}
