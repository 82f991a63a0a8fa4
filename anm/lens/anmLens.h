#ifndef ANM_LENS_H
#define ANM_LENS_H

#include "anm/core/anmObservable.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"

class anmDropoff;

// A raised surface over the base plane: flat at `height` over the focus,
// falling to 0 across the shoulder. Setters store first and then send
// PropertyChanged to the lens itself while `notifyChanges` is on.
class anmLens : public anmObservable
{
public:
    // Property numbers sent with PropertyChanged.
    enum Property
    {
        FocusSizeProperty = 1,
        ShoulderProperty = 2,
        MagnificationProperty = 3,
        PositionProperty = 4,
        FoldProperty = 5,
        ScoopProperty = 6
    };

    // Null makes a linear profile owned by this lens alone.
    explicit anmLens(anmDropoff* profile = nullptr);
    ~anmLens() override;

    // Lens family bits; bit 1 marks lenses whose outline lives in a separate shape object.
    virtual int kind() const = 0;
    // Outer rectangle (focus plus shoulders) in base-plane coordinates.
    virtual anmBounds bounds() const;
    // The outer rectangle into `out`.
    virtual void getBounds(anmBounds& out) const = 0;
    // The focus rectangle in base-plane coordinates.
    virtual anmBounds focusBounds() const;
    // The focus rectangle into `out`.
    virtual void getFocusBounds(anmBounds& out) const = 0;
    // Takes the focus size from `focus`; nothing in the base lens.
    virtual void setFocusBounds(const anmBounds& focus);
    // Takes the outer size from `outer`; nothing in the base lens.
    virtual void setBounds(const anmBounds& outer);
    // Per-point bend of the lateral offset; no lens here bends it.
    virtual void adjustOffset(const anmPoint& point, anmPoint* offset);
    // Height factor in [0, 1] for a point relative to `position`.
    virtual float shape(const anmPoint& local) const = 0;

    // The surface height over a base-plane point: `height` times shape.
    float heightAt(const anmPoint& point) const;
    // The magnification of the focus seen from `viewDistance`: d / (d - height).
    float magnification(float viewDistance) const;
    // Shoulder height factor for the normalised shoulder distance u, scoop applied.
    float profile(float u) const;

    // Stores height d - d/m. keepFocusSize rescales the focus so that its
    // displayed size stays the same.
    void setMagnification(float m, float viewDistance, bool keepFocusSize);
    // Centres the focus at `p` in the base plane.
    void setPosition(const anmPoint& p);
    // Shifts the magnified focus sideways within the lens by `f`.
    void setFold(const anmPoint& f);
    // The same, the shift given as two numbers.
    void setFold(float x, float y);
    // How the shoulder profile sags, 0 (none) to 1.
    void setScoop(float s);
    // Announces a property changed by writing the field directly.
    void changed(int property);

    anmPoint fold; // sideways shift of the magnified focus
    anmPoint position; // centre of the focus in the base plane
    float height; // of the flat top over the focus
    float scoop; // sag of the shoulder profile, 0 to 1
    anmDropoff* dropoff; // counted; never null
    bool notifyChanges; // whether setters send PropertyChanged

private:
    anmLens(const anmLens&) = delete;
    anmLens& operator=(const anmLens&) = delete;
};

#endif
