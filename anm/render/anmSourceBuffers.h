#ifndef ANM_SOURCEBUFFERS_H
#define ANM_SOURCEBUFFERS_H

#include "anm/core/anmObject.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"
#include "anm/render/anmSmoothScaler.h"

class anmPresentation;
class anmViewTransform;

// One column of a batched scaled copy: the sh pixels at (sx, sy) onto the
// dh pixels at (dx, dy).
struct anmColumnSpan
{
    int sx; // source column
    int sy; // first source row
    int sh; // source pixels, downward
    int dx; // destination column
    int dy; // first destination row
    int dh; // destination pixels, downward
};

// The three images a render works with, the pixel operations over them and
// the changed-region bookkeeping that drives a render.
//
// Pixels are 0xAARRGGBB. Reads ignore alpha; the colour writes (setPixel,
// blendPixel, copyPixelScaled, fillRect) store alpha 0xFF and the low 8 bits
// of each channel; the block copies move raw 32-bit values. Every pixel
// operation returns true. Coordinates outside an image, and indices without
// an image, are ignored: block copies clip to both images.
class anmSourceBuffers : public anmObject
{
public:
    // The buffer indices of the pixel operations.
    enum anmBufferIndex
    {
        SourceImage = 0, // the layer seen through the lenses, at its own resolution
        BaseImage = 1,   // the undistorted base image at output size
        TargetImage = 2  // the output
    };

    // Takes a reference to the presentation and attaches itself to it (which
    // references this back). Null leaves the buffers without a presentation:
    // update then does nothing.
    explicit anmSourceBuffers(anmPresentation* presentation);
    ~anmSourceBuffers() override;

    // Breaks the reference cycle with the presentation on Unreferenced.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override;

    // Restores what the last update changed (or all of TargetImage when full),
    // renders the lenses and records the changed region.
    virtual void update(bool full);
    // Hooks around a render; nothing by default.
    // Called by update before it renders (and by a drawing surface before it
    // plots); nothing by default.
    virtual void beginUpdate();
    // Called after it; nothing by default.
    virtual void endUpdate();

    // Reads the pixel (x, y) of buffer `index` into r, g and b (0..255);
    // leaves them alone outside the image.
    virtual bool getPixel(int index, int x, int y, int& r, int& g, int& b) = 0;
    // Adds the three channels to r, g and b.
    virtual bool accumulatePixel(int index, int x, int y, int& r, int& g, int& b) = 0;
    // new = truncate((1 - weight) * old + weight * colour) per channel.
    virtual bool blendPixel(int index, int x, int y, int r, int g, int b, float weight) = 0;
    // Writes the opaque colour (r, g, b) at (x, y).
    virtual bool setPixel(int index, int x, int y, int r, int g, int b) = 0;
    // Each channel of (sx, sy) times factor, truncated, written at (dx, dy).
    virtual bool copyPixelScaled(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy, float factor) = 0;
    // The raw value, alpha included.
    virtual bool copyPixel(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy) = 0;
    // Fills the w x h block at (x, y) with the opaque colour (r, g, b),
    // clipped to the image.
    virtual bool fillRect(int index, int x, int y, int w, int h, int r, int g, int b) = 0;
    // Unscaled block copy of w x h pixels from (sx, sy) to (dx, dy).
    virtual bool copyRect(int srcIndex, int dstIndex, int sx, int sy, int w, int h, int dx, int dy) = 0;
    // The sw x sh block at (sx, sy) smoothly scaled onto the dw x dh block at (dx, dy).
    virtual bool stretchRect(int srcIndex, int dstIndex, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                             int dh) = 0;
    // Several one-pixel-wide stretchRect copies, in order; the same result
    // as making them one by one, which is what this default does.
    virtual bool stretchColumns(int srcIndex, int dstIndex, const anmColumnSpan* spans, int count);
    // The pixels of a buffer for renderers that filter them themselves;
    // false when the storage does not expose them (the default). The view
    // of TargetImage may be written through.
    virtual bool pixels(int index, anmSmoothScaler::Image& image);
    // Sizes of TargetImage and SourceImage, -1 when missing.
    virtual int targetWidth() const = 0;
    // The height of TargetImage, -1 when missing.
    virtual int targetHeight() const = 0;
    // The width of SourceImage, -1 when missing.
    virtual int sourceWidth() const = 0;
    // The height of SourceImage, -1 when missing.
    virtual int sourceHeight() const = 0;

    // Sets `changed` from the lens rectangles (or all of TargetImage when
    // full) and rolls the previous and pending regions.
    void updateRegions(bool full);
    // Copies the `changed` block of BaseImage over TargetImage, but for the
    // part the coming render draws anew (setRedrawnArea).
    void restoreChanged();
    // The next incremental update's render writes every pixel of `r` (the
    // inside of the lens it draws): its restore leaves them out. Holds for
    // one update.
    void setRedrawnArea(const anmRect& r);

    // Grows the region added to the next update's changed region.
    void addPendingRegion(const anmRect& r);
    // What the last update changed, in TargetImage pixels.
    anmRect changedRegion() const { return changed; }

    // Sets the part of SourceImage in use and its size, and counts a new
    // source in sourceSerial (what is derived from the image goes stale).
    void setSourceRect(const anmRect& rect, const anmIntPoint& size);
    // The part of SourceImage in use and its size.
    void getSourceRect(anmRect& rect, anmIntPoint& size) const;

    // The part of SourceImage, in (fractional) layer pixels, that the whole
    // of TargetImage shows; the presentations stretch it over the target.
    // Unset, the whole image is shown (the default). Setting it keeps the
    // source serial: the image and what is derived from it stay valid.
    void setSourceWindow(const anmBounds& window);
    // Shows the whole of SourceImage again.
    void clearSourceWindow() { sourceWindowSet_ = false; }
    // True while a window of positive size is set.
    bool hasSourceWindow() const { return sourceWindowSet_; }
    // The window last set (layer pixels); see hasSourceWindow.
    const anmBounds& sourceWindow() const { return sourceWindow_; }

    // Kind 0 answers the source size, kinds 1 and 2 the target size, others -1.
    int bufferWidth(int kind) const;
    // The same for heights.
    int bufferHeight(int kind) const;
    // Width and height of buffer kind `kind`.
    anmIntPoint bufferSize(int kind) const;

    // Holds `transform` (counted; null clears it) for the renderers' use.
    void setViewTransform(anmViewTransform* transform);
    // The transform set by setViewTransform, or null.
    anmViewTransform* viewTransform() const { return viewTransform_; }
    // The presentation that renders into these buffers, or null.
    anmPresentation* presentation() const { return presentation_; }
    // Hands the rendering to another presentation: the new one is attached
    // to these buffers and referenced, the old one detached and released.
    void setPresentation(anmPresentation* presentation);

    anmRect changed;        // what the last update changed; starts empty
    anmRect previousRegion; // lens area of the last incremental update plus the pending area then
    anmRect pendingRegion;  // added for the next update; starts empty
    anmRect sourceRect;     // the part of SourceImage in use
    anmIntPoint sourceSize; // its width and height
    unsigned sourceSerial = 0; // counts setSourceRect calls: a new source image or part

protected:
    anmPresentation* presentation_;    // counted
    anmViewTransform* viewTransform_;  // counted, optional
    anmBounds sourceWindow_; // layer pixels; meaningful while sourceWindowSet_
    bool sourceWindowSet_ = false; // a window of positive size is set
    anmRect redrawn_; // TargetImage pixels the next restore leaves out
    bool redrawnSet_ = false; // redrawn_ holds for the next update

private:
    anmSourceBuffers(const anmSourceBuffers&) = delete;
    anmSourceBuffers& operator=(const anmSourceBuffers&) = delete;
};

#endif
