/*
 * Draws into TargetImage of a counted source buffer set. beginDrawing opens an update and records
 * the target size, which plot, drawRect and touchesSurface clip against; endDrawing closes the
 * update. Opaque, undashed rectangles and axis-aligned lines become a single fillRect, and other
 * cases go to anmCanvas. Device y is set to point down at construction and whenever the transform
 * is recreated.
 */
#include "anm/render/anmImageCanvas.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/render/anmSourceBuffers.h"

#include <algorithm>

anmImageCanvas::anmImageCanvas(const anmBounds& world, int width, int height, anmSourceBuffers* buffers)
    : anmCanvas(world, width, height), red_(192), green_(192), blue_(192), sourceBuffers_(buffers),
      targetSize_(0, 0)
{
    // Keeps the buffers alive for the canvas's lifetime; the destructor releases them.
    anmRef(sourceBuffers_);
    viewTransform_->setDeviceYUp(false);
}

anmImageCanvas::~anmImageCanvas()
{
    anmUnref(sourceBuffers_);
}

void anmImageCanvas::beginDrawing()
{
    if (sourceBuffers_ == nullptr)
        return;
    sourceBuffers_->beginUpdate();
    targetSize_ = anmIntPoint(sourceBuffers_->bufferWidth(anmSourceBuffers::TargetImage),
                              sourceBuffers_->bufferHeight(anmSourceBuffers::TargetImage));
}

void anmImageCanvas::endDrawing()
{
    if (sourceBuffers_ != nullptr)
        sourceBuffers_->endUpdate();
}

void anmImageCanvas::reservedHook() {}

void anmImageCanvas::setColour(const anmColour& colour)
{
    anmCanvas::setColour(colour);
    red_ = colour.red;
    green_ = colour.green;
    blue_ = colour.blue;
}

void anmImageCanvas::setDepth(float) {}

void anmImageCanvas::plot(int x, int y)
{
    // With alpha 0 the weight is a hair below 0, which leaves the pixel as it was.
    const float weight = blend ? 1.0f - static_cast<float>(255 - alpha_) * 0.00392156886f : 1.0f;
    if (sourceBuffers_ == nullptr || viewTransform_ == nullptr)
        return;
    if (x < 0 || y < 0 || x >= targetSize_.x || y >= targetSize_.y)
        return;
    sourceBuffers_->blendPixel(anmSourceBuffers::TargetImage, x, y, red_, green_, blue_, weight);
}

void anmImageCanvas::drawRect(int x0, int y0, int x1, int y1, bool fill)
{
    // Dashed outlines and translucent fills need per-pixel weights, so the base class draws them.
    if ((!fill && dashed_) || (blend && alpha_ != 255) || sourceBuffers_ == nullptr || viewTransform_ == nullptr) {
        anmCanvas::drawRect(x0, y0, x1, y1, fill);
        return;
    }
    if (!fill) {
        // The outline: its top and bottom rows and its two sides.
        drawRect(x0, y0, x1, y0, true);
        drawRect(x0, y1, x1, y1, true);
        drawRect(x0, y0, x0, y1, true);
        drawRect(x1, y0, x1, y1, true);
        return;
    }
    // The pixels plot would write, clipped to the target as it clips them.
    const int left = std::max(std::min(x0, x1), 0);
    const int top = std::max(std::min(y0, y1), 0);
    const int right = std::min(std::max(x0, x1), targetSize_.x - 1);
    const int bottom = std::min(std::max(y0, y1), targetSize_.y - 1);
    if (left > right || top > bottom)
        return;
    sourceBuffers_->fillRect(anmSourceBuffers::TargetImage, left, top, right - left + 1, bottom - top + 1, red_, green_,
                             blue_);
}

void anmImageCanvas::drawLine(int x0, int y0, int x1, int y1)
{
    // Only undashed horizontal or vertical lines take the rectangle path; drawRect still falls
    // back when blending.
    if ((x0 == x1 || y0 == y1) && !dashed_)
        drawRect(x0, y0, x1, y1, true);
    else
        anmCanvas::drawLine(x0, y0, x1, y1);
}

void anmImageCanvas::reservedPlot(int, int) {}

void anmImageCanvas::viewTransformCreated()
{
    viewTransform_->setDeviceYUp(false);
}

bool anmImageCanvas::touchesSurface(int x0, int y0, int x1, int y1) const
{
    // False without buffers, so nothing is drawn into a missing surface.
    return sourceBuffers_ != nullptr && x1 >= 0 && y1 >= 0 && x0 < targetSize_.x && y0 < targetSize_.y;
}
