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
    enum Mode
    {
        Move = 0,
        Fold = 1,
        Magnify = 2,
        Resize = 3,
        Place = 4,
        Scoop = 5,
        None = 6
    };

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
        NoHandle = 8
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
        OverFocus = 0x1000,
        FoldedRight = 0x2000,
        FoldedUp = 0x4000,
        HandlesLocked = 0x8000,
        RoundLens = 0x10000,
        ShapedLens = 0x20000,
        SquareResize = 0x40000,
        UnflaggedView = 0x80000,
        MagnifyDragged = 0x100000,
        ScoopDragged = 0x200000,
        MoveEnabled = 0x400000,
        FoldEnabled = 0x800000,
        MagnifyEnabled = 0x1000000,
        ResizeEnabled = 0x2000000,
        PlaceEnabled = 0x4000000,
        ScoopEnabled = 0x10000000,
        SquareResizeOnly = 0x20000000,
        KeepDisplayedFocusSize = 0x40000000,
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

    anmLensController(anmLens* lens = nullptr, anmLensSpace* lensSpace = nullptr);
    ~anmLensController() override;

    // Called when a view transform has been attached.
    virtual void viewAttached();

    void setLens(anmLens* lens);
    void setLensSpace(anmLensSpace* lensSpace);
    void setDecorator(anmLensDecorator* decorator);
    void setMaxMagnification(float m);
    void setConstraintBounds(const anmBounds& b);
    void setViewTransform(anmViewTransform* transform);

    anmLens* lens() const { return lens_; }
    anmLensSpace* lensSpace() const { return lensSpace_; }
    anmLensDecorator* decorator() const { return decorator_; }
    anmViewTransform* viewTransform() const { return viewTransform_; }
    int mode() const { return mode_; }
    int handle() const { return handle_; }
    float maxMagnification() const { return maxMagnification_; }
    const anmBounds& constraintBounds() const { return constraintBounds_; }
    const anmBounds& workingBounds() const { return workingBounds_; }
    const anmPoint& dragOffset() const { return dragOffset_; }
    int handleTolerance() const { return handleTolerance_; }

    // Input bits of the event being processed; callers set them before
    // press, move and release.
    int inputFlags() const { return inputFlags_.bits; }
    void setInputFlags(int bits) { inputFlags_.bits = bits; }

    // Sub-code of the notification being sent (-1 before the first one).
    int lastNotification() const { return lastNotification_; }

    int options() const { return options_.bits; }
    bool hasOption(int bit) const { return (options_.bits & bit) != 0; }
    void setOption(int bits, bool on) { options_.set(bits, on); }

    // Classifies a device point into mode and handle.
    void hitTest(const anmPoint& p);

    // The lens fold was changed outside a drag (cleared, or the lens put
    // back): the strips take their sides at once, not at the next drag.
    void foldChanged();

    void press(const anmPoint& p);
    void move(const anmPoint& p, bool hover);
    void release(const anmPoint& p);

    // The rectangle the magnified focus occupies in world coordinates.
    anmBounds displayedFocusBounds() const;
    bool overDisplayedFocus(const anmPoint& world) const;

    // The strips beside the lens that change magnification and scoop.
    anmBounds magnifierStrip() const;
    anmBounds scoopStrip() const;

    anmPoint clampToConstraint(const anmPoint& p) const;
    float flipInOuterBounds(float y) const;
    void dragMagnification(const anmPoint& q);
    void changeMagnification(float delta, bool keepFoldCentre);
    void resizeWorkingBounds(const anmPoint& q);
    void dragScoop(const anmPoint& q);

protected:
    anmPoint toWorld(const anmPoint& p) const;
    anmPoint undisplaced(const anmPoint& p) const;
    void refreshShapeFlags();
    void refreshFoldSides();
    void stripSidesToDecorator();
    void writeNormalisedMagnification();
    void checkMode();
    void magnifyAt(const anmPoint& q);
    void moveHandle(const anmPoint& q);
    void applyResize(bool final);
    void notify(int subCode, const void* first, const void* second);
    float toleranceX() const;
    float toleranceY() const;
    void setDecoratorFlag(int bit, bool on);

    anmPoint dragOffset_;
    float maxMagnification_;
    anmLens* lens_;
    anmLensSpace* lensSpace_;
    anmLensDecorator* decorator_;
    anmBounds workingBounds_;
    int mode_;
    int handle_;
    anmBounds constraintBounds_;
    anmFlags inputFlags_;
    anmFlags options_;
    anmViewTransform* viewTransform_;
    int handleTolerance_;
    int lastNotification_;
};

#endif
