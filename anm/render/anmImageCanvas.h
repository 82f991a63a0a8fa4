#ifndef ANM_IMAGECANVAS_H
#define ANM_IMAGECANVAS_H

#include "anm/render/anmCanvas.h"

class anmSourceBuffers;

// The raster surface: plot writes the plot colour into TargetImage of a
// source buffer set, so decorations land in the image the presentation
// renders into. Only the red, green and blue of setColour are plotted; the
// opacity comes from `alpha` while `blend` is on. Nothing is plotted before
// the first beginDrawing, which reads the size of TargetImage.
class anmImageCanvas : public anmCanvas
{
public:
    // Flipped (device y down, world y up) until WorldYUp is cleared.
    anmImageCanvas(const anmBounds& world, int width, int height, anmSourceBuffers* buffers);
    ~anmImageCanvas() override;

    void beginDrawing() override;
    void endDrawing() override;
    void reservedHook() override;
    void setColour(const anmColour& colour) override;
    void setDepth(float depth) override;
    void plot(int x, int y) override;
    // Opaque solid rectangles, filled or outlined, and opaque solid lines
    // along an axis go to the buffers a rectangle at a time.
    void drawRect(int x0, int y0, int x1, int y1, bool fill) override;
    void drawLine(int x0, int y0, int x1, int y1) override;
    using anmCanvas::drawLine;
    using anmCanvas::drawRect;
    void reservedPlot(int x, int y) override;
    void viewTransformCreated() override;

    anmSourceBuffers* sourceBuffers() const { return sourceBuffers_; }
    const anmIntPoint& targetSize() const { return targetSize_; }

protected:
    bool touchesSurface(int x0, int y0, int x1, int y1) const override;

    int red_;
    int green_;
    int blue_;
    anmSourceBuffers* sourceBuffers_; // counted
    anmIntPoint targetSize_;
};

#endif
