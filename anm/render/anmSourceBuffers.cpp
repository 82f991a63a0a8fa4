/*
 * Keeps the bookkeeping for incremental renders over the three images, leaving pixel storage and
 * the pixel operations to subclasses. update first restores from BaseImage the TargetImage pixels
 * the last update changed, then has the presentation render, then records the new changed region
 * from the lens bounds for the next restore. The presentation and these buffers reference each
 * other; handleEvent and the destructor break that cycle.
 */
#include "anm/render/anmSourceBuffers.h"

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/render/anmPresentation.h"

#include <algorithm>

anmSourceBuffers::anmSourceBuffers(anmPresentation* presentation)
    : previousRegion(0, 0, 0, 0), presentation_(nullptr), viewTransform_(nullptr)
{
    changed.empty = true;
    pendingRegion.empty = true;
    presentation_ = presentation;
    anmRef(presentation_);
    if (presentation_)
        presentation_->setSourceBuffers(this);
}

anmSourceBuffers::~anmSourceBuffers()
{
    anmViewTransform* transform = viewTransform_;
    viewTransform_ = nullptr;
    anmUnref(transform);
    // Cleared first: the presentation may be dying already and look back at us.
    anmPresentation* presentation = presentation_;
    presentation_ = nullptr;
    anmUnref(presentation);
}

void anmSourceBuffers::setPresentation(anmPresentation* presentation)
{
    // Without this return, attaching the same presentation and then detaching it as the old one
    // would clear the attachment just made.
    if (presentation == presentation_)
        return;
    anmPresentation* old = presentation_;
    presentation_ = presentation;
    // The new presentation is referenced and attached before the old one is released.
    anmRef(presentation_);
    if (presentation_)
        presentation_->setSourceBuffers(this);
    if (old) {
        // The old presentation is detached only if it still points at these buffers.
        if (old->sourceBuffers() == this)
            old->setSourceBuffers(nullptr);
        anmUnref(old);
    }
    // The next incremental update restores what the old one drew.
}

int anmSourceBuffers::handleEvent(int code, anmObject*, std::intptr_t, std::intptr_t)
{
    // Mirror of the presentation's handler: when the two hold only each
    // other, this release deletes us and our destructor releases it.
    if (code == anmEvent::Unreferenced && refCount == 1 && presentation_ != nullptr
        && presentation_->sourceBuffers() == this && presentation_->refCount == 1)
        refCount = 0;
    return 0;
}

void anmSourceBuffers::update(bool full)
{
    if (!presentation_)
        return;
    const int width = targetWidth();
    const int height = targetHeight();
    if (width <= 0 || height <= 0)
        return;
    beginUpdate();
    if (full) {
        // Records the whole target as changed, so the next incremental update restores all of it.
        changed.set(0, 0, width, height);
        changed.empty = false;
        copyRect(BaseImage, TargetImage, 0, 0, width, height, 0, 0);
    } else if (!changed.empty) {
        restoreChanged();
    }
    // A redrawn area applies to one update only; the full path does not pass through
    // restoreChanged, which would otherwise clear it.
    redrawnSet_ = false;
    if (sourceWidth() < 1 || sourceHeight() < 1)
        return;
    presentation_->render();
    // Runs after the render, so `changed` describes what this render drew and the next update
    // restores it.
    updateRegions(full);
    endUpdate();
}

bool anmSourceBuffers::pixels(int, anmSmoothScaler::Image&)
{
    return false;
}

void anmSourceBuffers::beginUpdate()
{
}

void anmSourceBuffers::endUpdate()
{
}

// The return value of each stretchRect is ignored; this default always reports true.
bool anmSourceBuffers::stretchColumns(int srcIndex, int dstIndex, const anmColumnSpan* spans, int count)
{
    for (int i = 0; i < count; ++i) {
        const anmColumnSpan& c = spans[i];
        stretchRect(srcIndex, dstIndex, c.sx, c.sy, 1, c.sh, c.dx, c.dy, 1, c.dh);
    }
    return true;
}

// Coordinates are inclusive. For example, with c = (0,0)-(99,99) and r = (20,30)-(59,69), top is
// 30 and bottom is 69. Rows 0..29 and 70..99 are restored at full width, then columns 0..19 and
// 60..99 over rows 30..69.
void anmSourceBuffers::restoreChanged()
{
    // The rectangle may reach past the images (a full update records one
    // pixel more on each axis); copyRect clips it.
    const anmRect c = changed;
    const bool skip = redrawnSet_;
    const anmRect r = redrawn_;
    redrawnSet_ = false;
    auto restore = [this](int x0, int y0, int x1, int y1) {
        // Skips bands that come out empty, such as when r reaches the edge of c.
        if (x0 <= x1 && y0 <= y1)
            copyRect(BaseImage, TargetImage, x0, y0, x1 - x0 + 1, y1 - y0 + 1, x0, y0);
    };
    // With no redrawn area, or one that misses c, the whole block is restored.
    if (!skip || r.min.x > c.max.x || r.max.x < c.min.x || r.min.y > c.max.y || r.max.y < c.min.y) {
        restore(c.min.x, c.min.y, c.max.x, c.max.y);
        return;
    }
    // What lies around the redrawn part: the bands above and below it, and
    // its left and right of it between them.
    const int top = std::max(c.min.y, r.min.y);
    const int bottom = std::min(c.max.y, r.max.y);
    restore(c.min.x, c.min.y, c.max.x, top - 1);
    restore(c.min.x, bottom + 1, c.max.x, c.max.y);
    restore(c.min.x, top, std::min(c.max.x, r.min.x - 1), bottom);
    restore(std::max(c.min.x, r.max.x + 1), top, c.max.x, bottom);
}

void anmSourceBuffers::setRedrawnArea(const anmRect& r)
{
    redrawn_ = r;
    redrawnSet_ = !r.empty;
}

void anmSourceBuffers::updateRegions(bool full)
{
    if (!presentation_)
        return;
    changed.empty = true;
    if (full) {
        // A full update returns here and leaves previousRegion and pendingRegion untouched; the
        // pending area waits for the next incremental update.
        changed.set(0, 0, targetWidth(), targetHeight());
        changed.empty = false;
        return;
    }
    anmLensSpace* space = presentation_->lensSpace();
    // Without a lens space, `changed` stays empty and the previous and pending regions are kept.
    if (!space)
        return;
    const float d = space->viewDistance;
    for (anmListNode* node = space->first; node; node = node->next) {
        anmLensPlacement* placement = static_cast<anmLensPlacement*>(node->element);
        anmLens* lens = placement ? placement->lens : nullptr;
        if (!lens)
            continue;
        anmBounds area;
        lens->getBounds(area);
        // The displayed focus: centred on the displaced centre, magnified.
        anmPoint centre;
        space->displace(lens->position, &centre);
        // Half the magnification, because the shown focus reaches this far on each side of the
        // centre. The full width is therefore the focus width times the magnification.
        const float m = lens->magnification(d) * 0.5f;
        anmBounds focus;
        lens->getFocusBounds(focus);
        const anmBounds shown(centre.x - focus.width() * m, centre.y - focus.height() * m,
                              centre.x + focus.width() * m, centre.y + focus.height() * m);
        area.extend(shown.x0, shown.y0);
        area.extend(shown.x1, shown.y1);
        if (viewTransform_)
            area = viewTransform_->toDevice(area);
        const anmRect r(area);
        if (changed.empty) {
            changed = r;
            changed.empty = false;
        } else {
            changed.unite(r);
        }
    }
    // `changed` covers both where the lenses are now and where they were last time, plus the
    // pending area. The pending area is also kept in previousRegion, so it counts once more in the
    // following update.
    const anmRect old = previousRegion;
    previousRegion = changed;
    if (!pendingRegion.empty)
        previousRegion.unite(pendingRegion);
    changed.unite(old);
    if (!pendingRegion.empty) {
        changed.unite(pendingRegion);
        pendingRegion.empty = true;
    }
}

void anmSourceBuffers::addPendingRegion(const anmRect& r)
{
    // The first region replaces the empty one; later regions are united with it.
    if (pendingRegion.empty) {
        pendingRegion = r;
        pendingRegion.empty = false;
    } else {
        pendingRegion.unite(r);
    }
}

void anmSourceBuffers::setSourceRect(const anmRect& rect, const anmIntPoint& size)
{
    sourceRect = rect;
    sourceSize = size;
    // Incremented even when the rect and size are unchanged.
    ++sourceSerial;
}

void anmSourceBuffers::setSourceWindow(const anmBounds& window)
{
    sourceWindow_ = window;
    // A window of zero or negative size is stored but not used.
    sourceWindowSet_ = window.width() > 0.0f && window.height() > 0.0f;
}

void anmSourceBuffers::getSourceRect(anmRect& rect, anmIntPoint& size) const
{
    rect = sourceRect;
    size = sourceSize;
}

int anmSourceBuffers::bufferWidth(int kind) const
{
    switch (kind) {
    case SourceImage:
        return sourceSize.x;
    case BaseImage:
    case TargetImage:
        return targetWidth();
    default:
        return -1;
    }
}

int anmSourceBuffers::bufferHeight(int kind) const
{
    switch (kind) {
    case SourceImage:
        return sourceSize.y;
    case BaseImage:
    case TargetImage:
        return targetHeight();
    default:
        return -1;
    }
}

anmIntPoint anmSourceBuffers::bufferSize(int kind) const
{
    return anmIntPoint(bufferWidth(kind), bufferHeight(kind));
}

void anmSourceBuffers::setViewTransform(anmViewTransform* transform)
{
    anmReplaceRef(viewTransform_, transform);
}
