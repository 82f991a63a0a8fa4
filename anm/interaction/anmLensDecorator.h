#ifndef ANM_LENSDECORATOR_H
#define ANM_LENSDECORATOR_H

#include "anm/core/anmFlags.h"
#include "anm/core/anmObject.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"

class anmCanvas;
class anmLens;
class anmLensSpace;

// Draws the interaction furniture of one lens on a canvas: the outline of the
// outer rectangle, the outline of the magnified focus, handles, the magnifier
// and scoop strips and the preview of a place drag. It is passive: its owner
// calls updateExtent and draw after every change, and the lens controller
// writes its dynamic members (normalisedMagnification, placeOffset and the
// side and drag bits of `flags`). Sizes that must look the same on screen are
// pixel counts multiplied by scaleX and scaleY. The decorator never sets a
// colour; it only varies the canvas alpha.
class anmLensDecorator : public anmObject
{
public:
    // Bits of `flags`.
    enum Flag
    {
        CornerHandles = 0x1,
        EdgeHandles = 0x2, // only together with CornerHandles
        ShapedLens = 0x4, // the lens kind is odd; kept by setLens
        MagnifierStrip = 0x8,
        ScoopStrip = 0x10,
        MagnifierAtMaxX = 0x20, // else beyond the min-x edge
        ScoopAtMinY = 0x40, // together with UnflaggedView selects the scoop side
        FramedOutline = 0x80, // outline and handles in one pass
        Translucent = 0x100, // alpha levels, soft lines, canvas hints
        ScoopActive = 0x200,
        MagnifyActive = 0x400,
        PlaceActive = 0x800,
        UnflaggedView = 0x1000, // the canvas transform has neither flag bit set
        Visible = 0x2000,
        TitleStrip = 0x4000, // only together with CornerBox
        CornerBox = 0x8000,
        DefaultFlags = 0x213F
    };

    // Strip geometry in pixels: a strip is StripWidth wide and lies
    // handleSize / 2 + StripGap beyond the outer rectangle; its level bar is
    // inset by StripInset on each side.
    enum
    {
        StripWidth = 10,
        StripGap = 2,
        StripInset = 2
    };

    // Draws `lens` of `lensSpace` on `canvas` (all three counted); default
    // flags, handles 5 pixels, alpha levels 100, 164 and 255.
    anmLensDecorator(anmCanvas* canvas, anmLens* lens, anmLensSpace* lensSpace);
    ~anmLensDecorator() override;

    // Computes `extent` without drawing.
    virtual void updateExtent();
    // Draws everything; with bracket the drawing is wrapped in the canvas's
    // beginDrawing and endDrawing.
    virtual void draw(bool bracket);
    // The outer outline and its handles in one pass, leaving out the sides the
    // magnified focus reaches (FramedOutline and Visible).
    virtual void drawFramedOutline();
    // The outer rectangle's outline, dashed for a shaped lens (Translucent
    // style only).
    virtual void drawSimpleOutline();
    // Handles at the outer corners, and at the edge midpoints with EdgeHandles.
    virtual void drawSimpleHandles();
    // The outline of the magnified focus.
    virtual void drawFocusOutline();
    // Handles at the corners (and edge midpoints) of the magnified focus.
    virtual void drawFocusHandles();
    // The magnifier strip with its level bar (normalisedMagnification).
    virtual void drawMagnifierStrip();
    // The scoop strip with its level bar (the lens's scoop).
    virtual void drawScoopStrip();
    // The lens's outer and focus rectangles at the place position, while a
    // place drag is active (PlaceActive, Translucent style).
    virtual void drawPlacePreview();
    // A filled square where the two strips would meet (CornerBox).
    virtual void drawCornerBox();
    // A strip of small controls beside the lens (TitleStrip with CornerBox).
    virtual void drawTitleStrip();

    // Counted replacements. A null lens keeps ShapedLens, a null canvas keeps
    // UnflaggedView.
    void setLens(anmLens* lens);
    // The canvas (counted) drawn on; a null canvas keeps UnflaggedView.
    void setCanvas(anmCanvas* canvas);

    // The canvas drawn on, or null.
    anmCanvas* canvas() const { return canvas_; }
    // The lens decorated, or null.
    anmLens* lens() const { return lens_; }
    // The lens space that displaces the lens, or null.
    anmLensSpace* lensSpace() const { return lensSpace_; }

    // The rectangle the magnified focus occupies: centred on the displaced lens
    // position, focus size times magnification. False without lens or space.
    bool displayedFocusBounds(anmBounds& out) const;

    // True when the scoop strip lies beyond the max-y edge.
    bool scoopAtMaxY() const;

    anmBounds extent; // covered by the last updateExtent or draw
    float scaleX; // world units per screen pixel across x
    float scaleY; // world units per screen pixel across y
    float normalisedMagnification; // (m - 1) / (maximum - 1), fills the magnifier strip
    anmPoint placeOffset; // of the place preview from the lens position
    anmFlags flags; // Flag bits
    int handleSize; // pixels per side of a handle
    int alphaLow; // canvas alpha of outlines and idle strips (Translucent), 0..255
    int alphaMedium; // canvas alpha of a strip being dragged, 0..255
    int alphaFull; // canvas alpha of handles and previews, 0..255

protected:
    // The outer rectangle shrunk a little and extended over the displayed focus.
    bool baseExtent(anmBounds& out) const;
    // Sets UnflaggedView from the canvas's view transform.
    void refreshUnflaggedView();
    // A filled handle, handleSize pixels square, centred on world (x, y).
    void drawHandle(float x, float y);
    // Draws the segment from a to b bent as the lens space displaces it.
    void drawDisplacedSegment(const anmPoint& a, const anmPoint& b);
    // The outer and focus rectangles at the place position.
    void previewRects(anmBounds& outer, anmBounds& focus) const;
    // Sets the canvas alpha to `level` (0..255).
    void setCanvasAlpha(int level);

    anmCanvas* canvas_; // counted
    anmLens* lens_; // counted
    anmLensSpace* lensSpace_; // counted

private:
    anmLensDecorator(const anmLensDecorator&) = delete;
    anmLensDecorator& operator=(const anmLensDecorator&) = delete;
};

#endif
