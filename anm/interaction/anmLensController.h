#ifndef ANM_LENSCONTROLLER_H
#define ANM_LENSCONTROLLER_H

#include "anm/core/anmFlags.h"
#include "anm/core/anmObservable.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"

class anmLens;
class anmLensSpace;
class anmLensDecorator;
class anmViewTransform;

// Turns pointer input into changes of one lens. While no button is held the
// pointer is classified against the lens into an interaction mode (and a
// resize handle); while the left button is held the mode's drag is applied.
// All points handed in are device (pixel) points.
class anmLensController : public anmObservable
{
public:
    // What a left-button drag does, chosen by hitTest.
    enum Mode
    {
        Move = 0, // moves the lens with the pointer
        Fold = 1, // shifts the magnified focus sideways within the lens
        Magnify = 2, // sets the magnification along the magnifier strip
        Resize = 3, // drags an edge or corner of the lens or of its focus
        Place = 4, // previews the lens at a new place, moved there on release
        Scoop = 5, // sets the scoop along the scoop strip
        None = 6 // nothing under the pointer
    };

    // The resize handle under the pointer: an edge midpoint or a corner of
    // the lens (or of the displayed focus), named by the sides it lies on.
    enum Handle
    {
        MaxYEdge = 0,
        MinYEdge = 1,
        MinXEdge = 2,
        MaxXEdge = 3,
        MinXMaxYCorner = 4,
        MaxXMaxYCorner = 5,
        MinXMinYCorner = 6,
        MaxXMinYCorner = 7,
        NoHandle = 8 // no handle under the pointer
    };

    // Bits of inputFlags.
    enum Input
    {
        LeftButton = 0x1,
        RightButton = 0x2,
        MidButton = 0x4,
        ShiftKey = 0x8,
        ControlKey = 0x10,
        AltKey = 0x20,
        InputMask = 0xfff
    };

    // Bits of the options word: state, option and enable bits.
    enum Option
    {
        OverFocus = 0x1000, // state: the pointer is over the displayed focus
        FoldedRight = 0x2000, // state: the fold points right, the magnifier strip moves left
        FoldedUp = 0x4000, // state: the fold points up, the scoop strip moves down
        HandlesLocked = 0x8000, // the resize handles and the strips do not respond
        RoundLens = 0x10000, // state: the lens is round (corners resize squarely)
        ShapedLens = 0x20000, // state: the lens's outline is a separate shape
        SquareResize = 0x40000, // state: Shift held during a resize, corners resize squarely
        UnflaggedView = 0x80000, // state: the view transform has neither y-up flag
        MagnifyDragged = 0x100000, // state: the magnification was dragged since the lens was set
        ScoopDragged = 0x200000, // state: the scoop was dragged since the lens was set
        MoveEnabled = 0x400000, // Move may be chosen
        FoldEnabled = 0x800000, // Fold may be chosen
        MagnifyEnabled = 0x1000000, // Magnify may be chosen
        ResizeEnabled = 0x2000000, // Resize may be chosen
        PlaceEnabled = 0x4000000, // Place may be chosen
        ScoopEnabled = 0x10000000, // Scoop may be chosen
        SquareResizeOnly = 0x20000000, // only corners resize, and squarely
        KeepDisplayedFocusSize = 0x40000000, // a magnification change keeps the focus's size on screen
        DefaultOptions = FoldedUp | MoveEnabled | FoldEnabled | MagnifyEnabled | ResizeEnabled
                         | PlaceEnabled | ScoopEnabled | KeepDisplayedFocusSize
    };

    // Sub-codes of the Interaction notification. The controller sends
    // Interaction to itself (so observers get it forwarded) with itself as
    // sender; `what` and `extra` point to the device and the mapped point
    // (for LensAttached: the new lens and 0), valid during the call only.
    enum Notification
    {
        Pressed = 0,
        Moved = 1,
        Released = 2,
        LensAttached = 4
    };

    // A fold component within this distance of zero does not move the strips.
    static constexpr float FoldDeadZone = 0.01f;

    // Controls `lens` in `lensSpace` (both counted, both optional); default
    // options, maximum magnification 10, handle tolerance 4 pixels.
    anmLensController(anmLens* lens = nullptr, anmLensSpace* lensSpace = nullptr);
    ~anmLensController() override;

    // Called when a view transform has been attached.
    virtual void viewAttached();

    // Controls `lens` (counted) from now on: the decorator follows, the dragged
    // states are cleared and LensAttached is sent.
    void setLens(anmLens* lens);
    // The lens space (counted) used to displace and undisplace pointer points.
    void setLensSpace(anmLensSpace* lensSpace);
    // The decorator (counted) whose strips and flags follow the interaction.
    void setDecorator(anmLensDecorator* decorator);
    // The upper limit of the magnification (the top of the magnifier strip).
    void setMaxMagnification(float m);
    // Where a move may put the lens position, world units; an empty rectangle
    // allows anywhere.
    void setConstraintBounds(const anmBounds& b);
    // The device-to-world transform (counted); calls viewAttached.
    void setViewTransform(anmViewTransform* transform);

    // The lens controlled, or null.
    anmLens* lens() const { return lens_; }
    // The lens space, or null.
    anmLensSpace* lensSpace() const { return lensSpace_; }
    // The decorator, or null.
    anmLensDecorator* decorator() const { return decorator_; }
    // The view transform, or null.
    anmViewTransform* viewTransform() const { return viewTransform_; }
    // The current Mode.
    int mode() const { return mode_; }
    // The current Handle (meaningful in Resize).
    int handle() const { return handle_; }
    // The upper limit of the magnification; 10 at first.
    float maxMagnification() const { return maxMagnification_; }
    // Where a move may put the lens position; empty at first (anywhere).
    const anmBounds& constraintBounds() const { return constraintBounds_; }
    // The rectangle of the resize in progress, world units.
    const anmBounds& workingBounds() const { return workingBounds_; }
    // The pressed world point minus the lens position (or, in Fold, its
    // displayed centre).
    const anmPoint& dragOffset() const { return dragOffset_; }
    // How far from a handle or edge, in pixels, the pointer still hits it.
    int handleTolerance() const { return handleTolerance_; }

    // Input bits of the event being processed; callers set them before
    // press, move and release.
    int inputFlags() const { return inputFlags_.bits; }
    // Sets the Input bits of the next event.
    void setInputFlags(int bits) { inputFlags_.bits = bits; }

    // Sub-code of the notification being sent (-1 before the first one).
    int lastNotification() const { return lastNotification_; }

    // The Option bits.
    int options() const { return options_.bits; }
    // True when any of the bits of `bit` is set.
    bool hasOption(int bit) const { return (options_.bits & bit) != 0; }
    // Sets or clears the Option bits `bits`.
    void setOption(int bits, bool on) { options_.set(bits, on); }

    // Classifies a device point into mode and handle.
    void hitTest(const anmPoint& p);

    // The lens fold was changed outside a drag (cleared, or the lens put
    // back): the strips take their sides at once, not at the next drag.
    void foldChanged();

    // Button press at device point p: classifies it and starts the drag of
    // its mode; sends Pressed.
    void press(const anmPoint& p);
    // Pointer move to p: with the left button held applies the drag, else
    // with `hover` classifies p again; sends Moved.
    void move(const anmPoint& p, bool hover);
    // Left button release at p: finishes the drag (a Place moves the lens,
    // a Resize sets the final size); sends Released.
    void release(const anmPoint& p);

    // The rectangle the magnified focus occupies in world coordinates.
    anmBounds displayedFocusBounds() const;
    // True when the world point lies on the displayed focus, handle tolerance
    // included.
    bool overDisplayedFocus(const anmPoint& world) const;

    // The strips beside the lens that change magnification and scoop.
    anmBounds magnifierStrip() const;
    // The strip that changes the scoop (the one above changes the magnification).
    anmBounds scoopStrip() const;

    // p clamped into the constraint rectangle (unchanged when it is empty).
    anmPoint clampToConstraint(const anmPoint& p) const;
    // y mirrored within the lens's outer rectangle.
    float flipInOuterBounds(float y) const;
    // Sets the magnification from world point q on the magnifier strip: 1 at
    // its low end to the maximum at its high end.
    void dragMagnification(const anmPoint& q);
    // Changes the magnification by delta, kept within [1, maximum];
    // keepFoldCentre keeps a folded focus where it is seen.
    void changeMagnification(float delta, bool keepFoldCentre);
    // Moves the dragged handle of the working rectangle to world point q,
    // keeping the lens at least as large as its displayed focus (and the focus
    // within the lens).
    void resizeWorkingBounds(const anmPoint& q);
    // Sets the scoop from world point q on the scoop strip: 0 at its low-x end
    // to 1 at its high-x end.
    void dragScoop(const anmPoint& q);

protected:
    // A device point in world coordinates.
    anmPoint toWorld(const anmPoint& p) const;
    // The base-plane point seen at world point p.
    anmPoint undisplaced(const anmPoint& p) const;
    // Sets RoundLens and ShapedLens from the lens.
    void refreshShapeFlags();
    // Sets FoldedRight and FoldedUp from the lens's fold.
    void refreshFoldSides();
    // Tells the decorator on which sides to draw the strips.
    void stripSidesToDecorator();
    // Gives the decorator the magnification as a fraction of the range.
    void writeNormalisedMagnification();
    // Drops a mode whose enable bit has been cleared.
    void checkMode();
    // dragMagnification, y flipped for views without y-up flags.
    void magnifyAt(const anmPoint& q);
    // Moves the current handle of the working rectangle to q.
    void moveHandle(const anmPoint& q);
    // Gives the lens the working rectangle; `final` also keeps it centred.
    void applyResize(bool final);
    // Sends Interaction with `subCode` to the controller itself.
    void notify(int subCode, const void* first, const void* second);
    // The handle tolerance in world units across x.
    float toleranceX() const;
    // The handle tolerance in world units across y.
    float toleranceY() const;
    // Sets or clears a decorator flag, when there is a decorator.
    void setDecoratorFlag(int bit, bool on);

    anmPoint dragOffset_; // pressed world point minus the lens position (or its displayed centre)
    float maxMagnification_; // upper limit of the magnification
    anmLens* lens_; // counted
    anmLensSpace* lensSpace_; // counted
    anmLensDecorator* decorator_; // counted
    anmBounds workingBounds_; // the rectangle of a resize in progress, world units
    int mode_; // a Mode
    int handle_; // a Handle
    anmBounds constraintBounds_; // where moves may put the lens position; empty: anywhere
    anmFlags inputFlags_; // Input bits of the current event
    anmFlags options_; // Option bits
    anmViewTransform* viewTransform_; // counted; null: device and world points agree
    int handleTolerance_; // pixels around handles and edges that still hit them
    int lastNotification_; // Notification sub-code last sent, -1 before the first
};

#endif
