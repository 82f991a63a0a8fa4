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

    // Starts an update of the buffers and takes the size of TargetImage.
    void beginDrawing() override;
    // Ends the update started by beginDrawing.
    void endDrawing() override;
    // Does nothing.
    void reservedHook() override;
    // Takes the red, green and blue plotted from now on.
    void setColour(const anmColour& colour) override;
    // Ignored: the image is flat.
    void setDepth(float depth) override;
    // Blends the colour into TargetImage at (x, y) with weight alpha / 255
    // (or writes it while `blend` is off); points outside the target are dropped.
    void plot(int x, int y) override;
    // Opaque solid rectangles, filled or outlined, and opaque solid lines
    // along an axis go to the buffers a rectangle at a time.
    void drawRect(int x0, int y0, int x1, int y1, bool fill) override;
    void drawLine(int x0, int y0, int x1, int y1) override;
    using anmCanvas::drawLine;
    using anmCanvas::drawRect;
    // Does nothing.
    void reservedPlot(int x, int y) override;
    // Keeps device y pointing down on a recreated transform.
    void viewTransformCreated() override;

    // The buffers drawn into; held by the surface.
    anmSourceBuffers* sourceBuffers() const { return sourceBuffers_; }
    // The size of TargetImage in pixels, as of the last beginDrawing.
    const anmIntPoint& targetSize() const { return targetSize_; }

protected:
    bool touchesSurface(int x0, int y0, int x1, int y1) const override;

    int red_; // plotted red, 0..255
    int green_; // plotted green, 0..255
    int blue_; // plotted blue, 0..255
    anmSourceBuffers* sourceBuffers_; // counted
    anmIntPoint targetSize_; // TargetImage size at the last beginDrawing
};

#endif
