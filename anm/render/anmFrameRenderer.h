#ifndef ANM_FRAMERENDERER_H
#define ANM_FRAMERENDERER_H

#include "anm/core/anmObject.h"

#include <QImage>

class anmFilteredPresentation;
class anmImageBuffers;
class anmLensSpace;
class anmRectLens;

// One rectangular lens over a picture, rendered in one call: the base image
// undistorted around the lens and the lens layer seen through it, drawn by
// the filtered presentation. For programs that render frames themselves
// (figures, batch jobs, bindings to other languages) rather than show a
// lens in a widget.
//
// The lens starts as the demonstration program's: focus 29 x 29, shoulders
// 100, scoop 0.3, magnification 3 at view distance 512, at (214, 214).
// World coordinates are base image pixels, y down.
class anmFrameRenderer : public anmObject
{
public:
    // The lens above, in its lens space, and the filtered renderer (one thread).
    anmFrameRenderer();
    ~anmFrameRenderer() override;

    // Renders into `out`, which becomes a Format_RGB32 image of the base
    // image's size (its pixels are reused when it already is one and is not
    // shared). The lens layer is stretched over the whole base image; a null
    // lens layer shows the base image magnified. Images that are not 32-bit
    // RGB are converted first (a copy). False, leaving `out` alone, when the
    // base image is null.
    bool render(const QImage& base, const QImage& lensLayer, QImage& out);

    // The lens, held by this object: change it freely between renders.
    anmRectLens* lens() const { return lens_; }
    // The lens space the lens lies in (view distance 512): displace and
    // undisplace map points through the lens.
    anmLensSpace* lensSpace() const { return space_; }
    // The renderer, for its settings (threads, band limit).
    anmFilteredPresentation* presentation() const { return presentation_; }

    // The lens magnification, through the lens space's view distance.
    float magnification() const;
    // Sets the lens magnification (at least 1); the focus keeps its size
    // (unlike a drag, which keeps its displayed size).
    void setMagnification(float m);

private:
    anmLensSpace* space_;
    anmRectLens* lens_;
    anmFilteredPresentation* presentation_;
    anmImageBuffers* buffers_;

    anmFrameRenderer(const anmFrameRenderer&) = delete;
    anmFrameRenderer& operator=(const anmFrameRenderer&) = delete;
};

#endif
