#ifndef ANM_RECTLENS_H
#define ANM_RECTLENS_H

#include "anm/lens/anmLens.h"

// Lens with a rectangular focus centred on `position` and four independent
// shoulder widths. Four-value setters take the widths as (-x, +x, +y, -y).
class anmRectLens : public anmLens
{
public:
    enum
    {
        RectKind = 2
    };

    // A focus of the given size at (0, 0), shoulders 0, height 0 (no
    // magnification); a null profile is linear.
    anmRectLens(float focusWidth, float focusHeight, anmDropoff* profile = nullptr);
    ~anmRectLens() override;

    int kind() const override;
    // The focus grown by the four shoulder widths.
    void getBounds(anmBounds& out) const override;
    // The focus rectangle centred on `position`.
    void getFocusBounds(anmBounds& out) const override;
    // Takes the size of `focus`; the outer rectangle stays put and the shoulders absorb the change.
    void setFocusBounds(const anmBounds& focus) override;
    // Takes the size of `outer`; shoulders become symmetric about the focus.
    void setBounds(const anmBounds& outer) override;
    float shape(const anmPoint& local) const override;

    // The focus width, before magnification.
    void setFocusWidth(float w);
    // The focus height, before magnification.
    void setFocusHeight(float h);
    // The shoulder widths towards -x and +x.
    void setShoulderX(float minX, float maxX);
    // The shoulder widths towards +y and -y.
    void setShoulderY(float maxY, float minY);
    // All four shoulder widths, as (-x, +x, +y, -y).
    void setShoulders(float minX, float maxX, float maxY, float minY);

    float focusWidth; // before magnification
    float focusHeight; // before magnification
    float shoulderMinX; // shoulder width towards -x
    float shoulderMaxX; // shoulder width towards +x
    float shoulderMaxY; // shoulder width towards +y
    float shoulderMinY; // shoulder width towards -y
};

#endif
