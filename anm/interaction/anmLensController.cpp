/*
 * Turns pointer presses, moves and releases into lens edits: moving, folding, magnifying,
 * resizing, placing and scooping. hitTest sets mode_ and handle_ from where the pointer lies
 * relative to the lens's outer bounds, its displayed focus and the side strips, using tolerances
 * scaled by the decorator. press records the drag offset, move applies the chosen edit while
 * inputFlags_ holds the left button, and release commits it. options_ holds the enable bits
 * together with state shared by these steps, such as OverFocus, the fold sides and SquareResize.
 * Lens, lens space, decorator and view transform are held as references, and most edits do nothing
 * until both lens and lens space are set.
 */
#include "anm/interaction/anmLensController.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensSpace.h"

#include <algorithm>
#include <cmath>

namespace
{
// Undisplacement settings for pointer positions.
const float UndisplaceTolerance = 0.001f;
const int UndisplaceIterations = 10;

// Pixel width of the magnifier and scoop strips, as the decorator draws them.
const float StripWidth = static_cast<float>(anmLensDecorator::StripWidth);

// The bit of lens_->kind() that refreshShapeFlags tests before raising ShapedLens.
const int ShapedKindBit = 1;

} // namespace

// Starts with every reference null and then goes through setLens and setLensSpace, so the lens
// gets its reference, option refresh and LensAttached notification. The lens is set before the
// lens space and no decorator exists yet, so no normalised magnification is written here.
anmLensController::anmLensController(anmLens* lens, anmLensSpace* lensSpace)
    : dragOffset_(0.0f, 0.0f),
      maxMagnification_(10.0f),
      lens_(nullptr),
      lensSpace_(nullptr),
      decorator_(nullptr),
      workingBounds_(0.0f, 0.0f, 0.0f, 0.0f),
      mode_(None),
      handle_(NoHandle),
      constraintBounds_(0.0f, 0.0f, 0.0f, 0.0f),
      inputFlags_(0),
      options_(DefaultOptions),
      viewTransform_(nullptr),
      handleTolerance_(4),
      lastNotification_(-1)
{
    if (lens)
        setLens(lens);
    if (lensSpace)
        setLensSpace(lensSpace);
}

// Drops the four references taken through anmReplaceRef.
anmLensController::~anmLensController()
{
    anmUnref(viewTransform_);
    anmUnref(lens_);
    anmUnref(lensSpace_);
    anmUnref(decorator_);
}

// Does nothing here; setViewTransform calls it each time a non-null transform is attached, before
// the unflagged check.
void anmLensController::viewAttached() {}

// The decorator is pointed at the new lens before its normalised magnification is rewritten. The
// dragged markers are cleared because they describe the previous lens, and fold sides are
// refreshed only when there is a lens. LensAttached is sent even when lens is null.
void anmLensController::setLens(anmLens* lens)
{
    anmReplaceRef(lens_, lens);
    if (decorator_) {
        decorator_->setLens(lens_);
        writeNormalisedMagnification();
    }
    options_.set(MagnifyDragged | ScoopDragged, false);
    refreshShapeFlags();
    if (lens_)
        refreshFoldSides();
    notify(LensAttached, lens_, nullptr);
}

void anmLensController::setLensSpace(anmLensSpace* lensSpace)
{
    anmReplaceRef(lensSpace_, lensSpace);
}

// Rewrites the decorator's normalised magnification at once; that step also needs a lens and a
// lens space.
void anmLensController::setDecorator(anmLensDecorator* decorator)
{
    anmReplaceRef(decorator_, decorator);
    writeNormalisedMagnification();
}

// Passing the current decorator again makes setDecorator rewrite its normalised magnification
// against the new maximum.
void anmLensController::setMaxMagnification(float m)
{
    maxMagnification_ = m;
    setDecorator(decorator_);
}

void anmLensController::setConstraintBounds(const anmBounds& b)
{
    constraintBounds_.setCorners(anmPoint(b.x0, b.y0), anmPoint(b.x1, b.y1));
}

// A null transform returns before the hook is called. A transform with neither y-up flag sets
// UnflaggedView, which reverses the scoop strip's side and the direction of the magnify drag;
// attaching a flagged transform later does not clear the option.
void anmLensController::setViewTransform(anmViewTransform* transform)
{
    anmReplaceRef(viewTransform_, transform);
    if (!viewTransform_)
        return;
    viewAttached();
    if ((viewTransform_->flags.bits & (anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp)) == 0)
        options_.set(UnflaggedView, true);
}

// The handle tolerance in pixels, scaled by the decorator's x scale: 4 with scaleX 0.5 gives 2.
// Without a decorator the pixel count is used unchanged.
float anmLensController::toleranceX() const
{
    const float t = static_cast<float>(handleTolerance_);
    return decorator_ ? t * decorator_->scaleX : t;
}

float anmLensController::toleranceY() const
{
    const float t = static_cast<float>(handleTolerance_);
    return decorator_ ? t * decorator_->scaleY : t;
}

void anmLensController::setDecoratorFlag(int bit, bool on)
{
    if (decorator_)
        decorator_->flags.set(bit, on);
}

// Maps magnification linearly from 1..maxMagnification_ onto 0..1, so with a maximum of 10 a
// magnification of 5.5 gives 0.5. It needs a decorator, a lens and a lens space; otherwise the
// decorator's value stays as it was.
void anmLensController::writeNormalisedMagnification()
{
    if (!decorator_ || !lens_ || !lensSpace_)
        return;
    decorator_->normalisedMagnification =
        (lens_->magnification(lensSpace_->viewDistance) - 1.0f) / (maxMagnification_ - 1.0f);
}

// Without a view transform, pointer positions are taken as world positions.
anmPoint anmLensController::toWorld(const anmPoint& p) const
{
    return viewTransform_ ? viewTransform_->toWorld(p) : p;
}

// Starts from p, so without a lens space the point comes back unchanged; otherwise the lens
// space's undisplace runs with UndisplaceTolerance and UndisplaceIterations.
anmPoint anmLensController::undisplaced(const anmPoint& p) const
{
    anmPoint result = p;
    if (lensSpace_)
        lensSpace_->undisplace(p, &result, UndisplaceTolerance, UndisplaceIterations);
    return result;
}

// The focus as it appears on screen. Its centre is displaced through the lens space and its size
// is scaled by the magnification, so a focus 10 wide at magnification 3 shows 30 wide around the
// displaced centre. Without a lens the result is all zero; without a lens space it is the raw
// focus bounds.
anmBounds anmLensController::displayedFocusBounds() const
{
    anmBounds focus(0.0f, 0.0f, 0.0f, 0.0f);
    if (!lens_)
        return focus;
    lens_->getFocusBounds(focus);
    if (!lensSpace_)
        return focus;
    const float m = lens_->magnification(lensSpace_->viewDistance);
    const anmPoint c(focus.centreX(), focus.centreY());
    anmPoint seen = c;
    lensSpace_->displace(c, &seen);
    const float hw = focus.width() * m * 0.5f;
    const float hh = focus.height() * m * 0.5f;
    return anmBounds(seen.x - hw, seen.y - hh, seen.x + hw, seen.y + hh);
}

// Grown by the tolerances, so a pointer just outside the shown focus still counts as over it.
bool anmLensController::overDisplayedFocus(const anmPoint& world) const
{
    if (!lens_)
        return false;
    anmBounds shown = displayedFocusBounds();
    shown.grow(toleranceX(), toleranceY());
    return shown.contains(world);
}

void anmLensController::refreshShapeFlags()
{
    if (!lens_)
        return;
    // Both shape options are cleared first so that a change of lens never leaves a stale one set.
    options_.set(RoundLens | ShapedLens, false);
    // Lenses whose outline is held by a shape object carry the odd kind bit;
    // none exists yet, so a circular shape can never be reported here.
    if (lens_->kind() & ShapedKindBit)
        options_.set(ShapedLens, true);
}

void anmLensController::refreshFoldSides()
{
    if (!lens_)
        return;
    const anmPoint& fold = lens_->fold;
    // The fold must pass the dead zone to count as right, so a zero fold counts as not folded
    // right.
    options_.set(FoldedRight, fold.x > FoldDeadZone);
    // The displaced lens centre carries rounding noise, so a purely sideways
    // fold drag leaves a fold y of a few millionths; the same dead zone as in
    // x keeps that noise from throwing the scoop strip to the other side.
    // With a transform whose world y does not point up, "up" is negative y.
    const bool worldYDown =
        viewTransform_ && (viewTransform_->flags.bits & anmViewTransform::WorldYUp) == 0;
    // Both orientations count a zero fold as up, and so does a fold y just past zero on the wrong
    // side but inside the dead zone.
    const bool foldedUp = worldYDown ? fold.y <= FoldDeadZone : fold.y >= -FoldDeadZone;
    options_.set(FoldedUp, foldedUp);
}

// Places the strips on the side away from the fold: the magnifier at max x unless folded right,
// the scoop at min y unless folded up.
void anmLensController::stripSidesToDecorator()
{
    if (!decorator_)
        return;
    decorator_->flags.set(anmLensDecorator::MagnifierAtMaxX, !hasOption(FoldedRight));
    decorator_->flags.set(anmLensDecorator::ScoopAtMinY, !hasOption(FoldedUp));
}

// Fold sides have to be refreshed before they are pushed to the decorator.
void anmLensController::foldChanged()
{
    refreshFoldSides();
    stripSidesToDecorator();
}

// A strip StripWidth pixels wide, scaled by the decorator's scaleX, beside the outer bounds, a
// tolerance gap away, on the side away from the fold. With o.x1 100, tolerance 2 and width 8 it
// spans x 102..110 over the lens's full height.
anmBounds anmLensController::magnifierStrip() const
{
    anmBounds strip(0.0f, 0.0f, 0.0f, 0.0f);
    if (!lens_)
        return strip;
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    const float tx = toleranceX();
    const float w = StripWidth * (decorator_ ? decorator_->scaleX : 1.0f);
    if (hasOption(FoldedRight))
        strip.set(o.x0 - tx - w, o.y0, o.x0 - tx, o.y1);
    else
        strip.set(o.x1 + tx, o.y0, o.x1 + tx + w, o.y1);
    return strip;
}

// Works like the magnifier strip but in y, using the decorator's scaleY and the y tolerance.
anmBounds anmLensController::scoopStrip() const
{
    anmBounds strip(0.0f, 0.0f, 0.0f, 0.0f);
    if (!lens_)
        return strip;
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    const float ty = toleranceY();
    const float h = StripWidth * (decorator_ ? decorator_->scaleY : 1.0f);
    // The strip goes above max y when FoldedUp matches UnflaggedView and below min y otherwise, so
    // an unflagged view reverses the side.
    const bool atMaxY = hasOption(FoldedUp) == hasOption(UnflaggedView);
    if (atMaxY)
        strip.set(o.x0, o.y1 + ty, o.x1, o.y1 + ty + h);
    else
        strip.set(o.x0, o.y0 - ty - h, o.x1, o.y0 - ty);
    return strip;
}

// Sets mode_ and handle_ for a pointer at device point p. Over the displayed focus, the displayed
// focus bounds are tested with the displayed point; elsewhere the lens's outer bounds are tested
// with the undisplaced point. inner and outer are those bounds shrunk and grown by the tolerances,
// and the handle band is the ring between them.
void anmLensController::hitTest(const anmPoint& p)
{
    const anmPoint world = toWorld(p);
    options_.set(OverFocus, overDisplayedFocus(world));
    mode_ = None;
    handle_ = NoHandle;
    refreshShapeFlags();
    // Without a lens or lens space the mode stays None, although OverFocus and the shape flags
    // have already been refreshed.
    if (!lens_ || !lensSpace_)
        return;

    const bool overFocus = hasOption(OverFocus);
    const float tx = toleranceX();
    const float ty = toleranceY();
    anmBounds h(0.0f, 0.0f, 0.0f, 0.0f);
    anmPoint q = world;
    if (overFocus) {
        h = displayedFocusBounds();
    } else {
        lens_->getBounds(h);
        q = undisplaced(world);
    }
    anmBounds inner = h;
    inner.grow(-tx, -ty);
    anmBounds outer = h;
    outer.grow(tx, ty);

    // Beyond the outer ring the magnifier strip is tried first. If the displayed point still lies
    // inside the outer bounds, the scoop is not tried and the mode stays None.
    if (!overFocus && !outer.contains(q)) {
        // Beside the lens: the strips, tested with the displayed point.
        const bool handles = !hasOption(HandlesLocked);
        if (handles && hasOption(MagnifyEnabled) && magnifierStrip().contains(world)) {
            mode_ = Magnify;
            return;
        }
        if (outer.contains(world))
            return;
        if (handles && hasOption(ScoopEnabled) && scoopStrip().contains(world))
            mode_ = Scoop;
        return;
    }

    // Inside the outer bounds Move is the default, and locked handles leave it at that.
    if (hasOption(MoveEnabled))
        mode_ = Move;
    if (hasOption(HandlesLocked))
        return;

    // The bounds are strict: with outer bounds 0..100 and tolerance 4, inner is 4..96 and outer is
    // -4..104, so x 2 is in the min-x band but x 4 is not.
    const bool inMinX = outer.x0 < q.x && q.x < inner.x0;
    const bool inMaxX = inner.x1 < q.x && q.x < outer.x1;
    const bool inMaxY = inner.y1 < q.y && q.y < outer.y1;
    const bool inMinY = outer.y0 < q.y && q.y < inner.y0;
    const float cx = inner.centreX();
    const float cy = inner.centreY();
    // Edge handles sit only within a tolerance of the middle of the edge; a centre y of 50 with ty
    // 4 allows y 46..54.
    const bool nearX = cx - tx <= q.x && q.x <= cx + tx;
    const bool nearY = cy - ty <= q.y && q.y <= cy + ty;
    const bool resize = hasOption(ResizeEnabled);
    // Edge handles need resizing enabled and a lens that may change its aspect, so not round and
    // not restricted to square resizing.
    const bool edgeOK = resize && !hasOption(RoundLens) && !hasOption(SquareResizeOnly);

    int found = NoHandle;
    // Corners take priority over edges, and the x bands are checked before the y bands.
    if (inMinX) {
        if (inMaxY && resize)
            found = MinXMaxYCorner;
        else if (inMinY && resize)
            found = MinXMinYCorner;
        else if (nearY && edgeOK)
            found = MinXEdge;
    } else if (inMaxX) {
        if (inMaxY && resize)
            found = MaxXMaxYCorner;
        else if (inMinY && resize)
            found = MaxXMinYCorner;
        else if (nearY && edgeOK)
            found = MaxXEdge;
    } else if (inMaxY) {
        if (nearX && edgeOK)
            found = MaxYEdge;
    } else if (inMinY) {
        if (nearX && edgeOK)
            found = MinYEdge;
    } else {
        // In the interior, clear of every band, the mode stays Move or None.
        return;
    }

    // A handle turns the action into a resize, whatever the Move default was.
    if (found != NoHandle) {
        mode_ = Resize;
        handle_ = found;
        return;
    }
    // On the band away from the handles: fold around the focus, place around
    // the outer rectangle.
    const int bandMode = overFocus ? Fold : Place;
    const int bandEnable = overFocus ? FoldEnabled : PlaceEnabled;
    if (hasOption(bandEnable))
        mode_ = bandMode;
    else if (hasOption(MoveEnabled))
        mode_ = Move;
    else
        mode_ = None;
}

// Drops a mode whose enable bit is no longer set. The table is indexed by mode_ itself, so its
// order must match the mode values from Move to Scoop; None and any value outside that range are
// left as they are.
void anmLensController::checkMode()
{
    static const int enableBits[] = {MoveEnabled,   FoldEnabled,  MagnifyEnabled,
                                     ResizeEnabled, PlaceEnabled, ScoopEnabled};
    if (mode_ >= Move && mode_ <= Scoop && !hasOption(enableBits[mode_]))
        mode_ = None;
}

// Runs the hit test first, so mode_ and handle_ come from the press position, and clears the
// decorator's active flags before one of them can be set again. The default drag offset is the
// pointer's distance from the lens position.
void anmLensController::press(const anmPoint& p)
{
    if (!lens_)
        return;
    anmPoint device = p;
    anmPoint q = toWorld(p);
    hitTest(p);
    setDecoratorFlag(anmLensDecorator::PlaceActive | anmLensDecorator::ScoopActive
                         | anmLensDecorator::MagnifyActive,
                     false);
    dragOffset_ = q - lens_->position;
    // Only a left-button press starts a mode action; other presses just record the offset and
    // notify.
    if (inputFlags_.bits & LeftButton) {
        options_.set(OverFocus, overDisplayedFocus(q));
        switch (mode_) {
        case Fold: {
            // A fold drag measures its offset from the displaced centre, the centre as the user
            // sees it.
            anmPoint centre = lens_->position;
            if (lensSpace_)
                lensSpace_->displace(lens_->position, &centre);
            dragOffset_ = q - centre;
            break;
        }
        // Magnify and scoop take effect on the press itself, not only during the drag.
        case Magnify:
            setDecoratorFlag(anmLensDecorator::MagnifyActive, true);
            magnifyAt(q);
            break;
        case Place:
            dragOffset_ = q - lens_->position;
            if (decorator_) {
                decorator_->placeOffset = anmPoint(0.0f, 0.0f);
                decorator_->flags.set(anmLensDecorator::PlaceActive, true);
            }
            break;
        case Scoop:
            setDecoratorFlag(anmLensDecorator::ScoopActive, true);
            dragScoop(q);
            break;
        default:
            break;
        }
    }
    // Both pointers point at locals, so handlers can use them only during this call.
    notify(Pressed, &device, &q);
}

void anmLensController::move(const anmPoint& p, bool hover)
{
    if (!lens_ || !lensSpace_)
        return;
    // checkMode drops a mode whose enable bit was cleared after the press. With the left button
    // held, the mode chosen at press is applied; without it, a hover call reruns the hit test so
    // the mode and handle follow the pointer.
    checkMode();
    anmPoint device = p;
    const anmPoint q = toWorld(p);
    if (inputFlags_.bits & LeftButton) {
        switch (mode_) {
        case Move:
            lens_->setPosition(clampToConstraint(q - dragOffset_));
            break;
        case Fold:
            // k = viewDistance / height − 1, so a view distance of 10 and a height of 5 give k =
            // 1, and v = (3, 0) sets the fold to (3, 0). A height below anmEpsilon leaves the fold
            // alone instead of dividing by it.
            if (lens_->height >= anmEpsilon) {
                const float k = lensSpace_->viewDistance / lens_->height - 1.0f;
                const anmPoint v = q - dragOffset_ - lens_->position;
                lens_->setFold(k * v.x, k * v.y);
                refreshFoldSides();
            }
            break;
        case Magnify:
            magnifyAt(q);
            break;
        case Resize:
            // The square option follows the Shift key on every step. The working bounds are
            // rebuilt from the lens each time, and the non-final apply works on a copy of them.
            options_.set(SquareResize, (inputFlags_.bits & ShiftKey) != 0);
            resizeWorkingBounds(q);
            applyResize(false);
            break;
        case Place:
            // Place only moves the decorator's preview offset; the lens itself moves on release.
            if (decorator_) {
                const anmPoint u = undisplaced(q) - dragOffset_;
                decorator_->placeOffset = u - lens_->position;
            }
            break;
        case Scoop:
            dragScoop(q);
            break;
        default:
            break;
        }
    } else if (hover) {
        hitTest(p);
    }
    // Strip sides are pushed on every move, because a fold drag may have changed them.
    stripSidesToDecorator();
    notify(Moved, &device, &q);
}

// inputFlags_ must still carry LeftButton when this runs, or nothing is committed.
void anmLensController::release(const anmPoint& p)
{
    if (!(inputFlags_.bits & LeftButton))
        return;
    anmPoint device = p;
    anmPoint q = toWorld(p);
    // checkMode runs before anything is applied, so a mode whose enable bit has been cleared
    // commits nothing.
    checkMode();
    if (!lens_)
        return;
    switch (mode_) {
    case Move:
        lens_->setPosition(clampToConstraint(q - dragOffset_));
        break;
    case Magnify:
        magnifyAt(q);
        setDecoratorFlag(anmLensDecorator::MagnifyActive, false);
        break;
    case Resize:
        options_.set(SquareResize, (inputFlags_.bits & ShiftKey) != 0);
        resizeWorkingBounds(q);
        applyResize(true);
        // OverFocus is cleared after the final apply; the next press sets it again through the hit
        // test.
        options_.set(OverFocus, false);
        break;
    case Place:
        // The preview ends whether or not the lens can be moved.
        if (lensSpace_) {
            const anmPoint u = undisplaced(q) - dragOffset_;
            lens_->setPosition(clampToConstraint(u));
        }
        if (decorator_) {
            decorator_->placeOffset = anmPoint(0.0f, 0.0f);
            decorator_->flags.set(anmLensDecorator::PlaceActive, false);
        }
        break;
    case Scoop:
        setDecoratorFlag(anmLensDecorator::ScoopActive, false);
        break;
    default:
        break;
    }
    stripSidesToDecorator();
    notify(Released, &device, &q);
}

// Returns p unchanged when there is no lens, no lens space or the constraint is empty. Otherwise
// each coordinate is clamped to the constraint's range, so x 120 with c.x1 100 gives 100; the
// lower bounds are applied last, so they win if the constraint is inverted.
anmPoint anmLensController::clampToConstraint(const anmPoint& p) const
{
    if (!lens_ || !lensSpace_ || constraintBounds_.isEmpty())
        return p;
    const anmBounds& c = constraintBounds_;
    anmPoint r = p;
    r.y = std::min(r.y, c.y1);
    r.x = std::min(r.x, c.x1);
    r.y = std::max(r.y, c.y0);
    r.x = std::max(r.x, c.x0);
    return r;
}

void anmLensController::magnifyAt(const anmPoint& q)
{
    // A view that does not mirror has y growing downwards on screen: flip so
    // that moving up raises the magnification.
    anmPoint at = q;
    if (hasOption(UnflaggedView))
        at.y = flipInOuterBounds(at.y);
    dragMagnification(at);
}

// Mirrors y within the outer bounds: with y running from 0 to 100, y 30 gives 70.
float anmLensController::flipInOuterBounds(float y) const
{
    if (!lens_)
        return y;
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    return o.y1 - y + o.y0;
}

// Maps the pointer's y within the outer bounds, shrunk by the tolerance, linearly onto
// 1..maxMagnification_. With y 0..110, tolerance 5 and a maximum of 10, lo is 5 and range is 100,
// so y 55 gives 5.5. The result is passed on as a change from the current magnification.
void anmLensController::dragMagnification(const anmPoint& q)
{
    if (!lens_ || !lensSpace_)
        return;
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    const float ty = toleranceY();
    const float lo = o.y0 + ty;
    const float hi = o.y1 - ty;
    const float range = o.height() - 2.0f * ty;
    float y = q.y;
    if (y > hi)
        y = hi;
    if (y < lo)
        y = lo;
    options_.set(MagnifyDragged, true);
    // When the bounds are no higher than twice the tolerance, hi is not above lo, so y always ends
    // at lo and the target is 1 without dividing by range.
    const float target = y == lo ? 1.0f : 1.0f + (maxMagnification_ - 1.0f) * (y - lo) / range;
    changeMagnification(target - lens_->magnification(lensSpace_->viewDistance), true);
}

// Clamps the new magnification to 1..maxMagnification_. With keepFoldCentre the displaced centre s
// is taken before the change; afterwards a non-zero fold is reset so that fold × (m − 1) equals s
// − p, so an offset of (6, 0) at magnification 4 gives a fold of (2, 0). At magnification 1 the
// fold is kept as it is.
void anmLensController::changeMagnification(float delta, bool keepFoldCentre)
{
    if (!lens_ || !lensSpace_)
        return;
    const float d = lensSpace_->viewDistance;
    float m = lens_->magnification(d) + delta;
    if (m < 1.0f)
        m = 1.0f;
    if (m > maxMagnification_)
        m = maxMagnification_;
    const anmPoint p = lens_->position;
    anmPoint s = p;
    if (keepFoldCentre)
        lensSpace_->displace(p, &s);
    lens_->setMagnification(m, d, hasOption(KeepDisplayedFocusSize));
    const anmPoint& fold = lens_->fold;
    if (keepFoldCentre && fold.length() > 0.0f) {
        s = s - p;
        if (m > 1.0f)
            lens_->setFold(s.x / (m - 1.0f), s.y / (m - 1.0f));
    }
    writeNormalisedMagnification();
}

// Moves the dragged handle of workingBounds_ to q and mirrors the opposite side about the centre,
// so the rectangle stays centred: with centre x 50, a max-x edge dragged to 80 gives x 20..80. A
// point past the opposite side leaves the bounds unchanged.
void anmLensController::moveHandle(const anmPoint& q)
{
    anmBounds& w = workingBounds_;
    const float cx = w.centreX();
    const float cy = w.centreY();
    const float dx = std::fabs(cx - q.x);
    const float dy = std::fabs(cy - q.y);
    const float r = dx > dy ? dx : dy;
    const bool square =
        hasOption(RoundLens) || hasOption(SquareResize) || hasOption(SquareResizeOnly);
    float x0 = w.x0, y0 = w.y0, x1 = w.x1, y1 = w.y1;

    switch (handle_) {
    case MaxYEdge:
        if (q.y < y0)
            return;
        y1 = q.y;
        y0 = cy - dy;
        break;
    case MinYEdge:
        if (q.y > y1)
            return;
        y0 = q.y;
        y1 = cy + dy;
        break;
    case MinXEdge:
        if (q.x > x1)
            return;
        x0 = q.x;
        x1 = cx + dx;
        break;
    case MaxXEdge:
        if (q.x < x0)
            return;
        x1 = q.x;
        x0 = cx - dx;
        break;
    case MinXMaxYCorner:
        if (q.x > x1 || q.y < y0)
            return;
        x0 = q.x;
        y1 = q.y;
        x1 = cx + dx;
        y0 = cy - dy;
        break;
    case MaxXMaxYCorner:
        if (q.y < y0 || q.x < x0)
            return;
        x1 = q.x;
        y1 = q.y;
        x0 = cx - dx;
        y0 = cy - dy;
        break;
    case MinXMinYCorner:
        if (q.x > x1 || q.y > y1)
            return;
        x0 = q.x;
        y0 = q.y;
        x1 = cx + dx;
        y1 = cy + dy;
        break;
    case MaxXMinYCorner:
        if (q.x < x0 || q.y > y1)
            return;
        x1 = q.x;
        y0 = q.y;
        x0 = cx - dx;
        y1 = cy + dy;
        break;
    default:
        return;
    }
    // Assumes every corner handle value is at least MinXMaxYCorner and every edge value is below
    // it. Square corners use the larger of dx and dy as the half-size on both axes.
    const bool corner = handle_ >= MinXMaxYCorner;
    if (corner && square) {
        x0 = cx - r;
        x1 = cx + r;
        y0 = cy - r;
        y1 = cy + r;
    }
    w.setCorners(anmPoint(x0, y0), anmPoint(x1, y1));
}

// Starts each time from the lens's current shape: the displayed focus when OverFocus is set,
// otherwise the outer bounds.
void anmLensController::resizeWorkingBounds(const anmPoint& q)
{
    if (!lens_ || !lensSpace_)
        return;
    const float d = lensSpace_->viewDistance;
    const float m = lens_->magnification(d);
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    const bool focus = hasOption(OverFocus);
    workingBounds_ = focus ? displayedFocusBounds() : o;
    moveHandle(q);

    anmBounds& w = workingBounds_;
    const float cx = w.centreX();
    const float cy = w.centreY();
    // The dragged displayed focus is turned back into focus size by dividing by the magnification,
    // so 30 wide at magnification 3 gives 10. It is then capped by limitSize at (outer size − 1) ×
    // (1 − height / viewDistance).
    if (focus) {
        const float hw = (w.width() / 2.0f) / m;
        const float hh = (w.height() / 2.0f) / m;
        w.setCorners(anmPoint(cx - hw, cy - hh), anmPoint(cx + hw, cy + hh));
        const float k = 1.0f - lens_->height / d;
        w.limitSize((o.width() - 1.0f) * k, (o.height() - 1.0f) * k);
    } else {
        anmBounds f(0.0f, 0.0f, 0.0f, 0.0f);
        lens_->getFocusBounds(f);
        // A focus 10 wide at magnification 3 with centre x 50 gives hw 15, so x0 ends at most 34
        // and x1 at least 66.
        const float hw = f.width() * m * 0.5f;
        const float hh = f.height() * m * 0.5f;
        // Keep one unit between the outer rectangle and the displayed focus.
        w.x0 = std::min(w.x0, cx - hw - 1.0f);
        w.x1 = std::max(w.x1, cx + hw + 1.0f);
        w.y1 = std::max(w.y1, cy + hh + 1.0f);
        w.y0 = std::min(w.y0, cy - hh - 1.0f);
    }
}

// Non-final steps work on a copy, so workingBounds_ keeps its own centre; the final step recentres
// workingBounds_ itself on the lens position. The focus is recentred on every step, the outer
// bounds only on the final one.
void anmLensController::applyResize(bool final)
{
    if (!lens_ || !lensSpace_)
        return;
    const bool focus = hasOption(OverFocus);
    anmBounds copy = workingBounds_;
    anmBounds& b = final ? workingBounds_ : copy;
    if (focus || final)
        b.centreOn(lens_->position);
    if (focus)
        lens_->setFocusBounds(b);
    else
        lens_->setBounds(b);
}

// Maps the pointer's x across the outer bounds, shrunk by the tolerance, onto a scoop of 0..1.
// With x 0..100 and tolerance 4, lo is 4 and range is 92, so x 50 gives 0.5.
void anmLensController::dragScoop(const anmPoint& q)
{
    if (!lens_)
        return;
    anmBounds o(0.0f, 0.0f, 0.0f, 0.0f);
    lens_->getBounds(o);
    const float tx = toleranceX();
    const float lo = o.x0 + tx;
    const float range = o.width() - 2.0f * tx;
    float x = q.x;
    if (x > o.x1 - tx)
        x = o.x1 - tx;
    options_.set(ScoopDragged, true);
    float s = (x - lo) / range;
    // Written as !(s >= 0) so that a NaN from a zero range also becomes 0.
    if (!(s >= 0.0f))
        s = 0.0f;
    if (s > 1.0f)
        s = 1.0f;
    lens_->setScoop(s);
}

void anmLensController::notify(int subCode, const void* first, const void* second)
{
    // The sub-code is read from the controller (lastNotification): the sender
    // slot carries the controller itself, never a number posing as an object.
    lastNotification_ = subCode;
    // The two pointers are passed as integers, and lastNotification_ is already set, so handlers
    // can read the sub-code.
    handleEvent(anmEvent::Interaction, this, reinterpret_cast<std::intptr_t>(first),
                reinterpret_cast<std::intptr_t>(second));
}
