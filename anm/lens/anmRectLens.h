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

    anmRectLens(float focusWidth, float focusHeight, anmDropoff* profile = nullptr);
    ~anmRectLens() override;

    int kind() const override;
    void getBounds(anmBounds& out) const override;
    void getFocusBounds(anmBounds& out) const override;
    // Takes the size of `focus`; the outer rectangle stays put and the shoulders absorb the change.
    void setFocusBounds(const anmBounds& focus) override;
    // Takes the size of `outer`; shoulders become symmetric about the focus.
    void setBounds(const anmBounds& outer) override;
    float shape(const anmPoint& local) const override;

    void setFocusWidth(float w);
    void setFocusHeight(float h);
    void setShoulderX(float minX, float maxX);
    void setShoulderY(float maxY, float minY);
    void setShoulders(float minX, float maxX, float maxY, float minY);

    float focusWidth;
    float focusHeight;
    float shoulderMinX;
    float shoulderMaxX;
    float shoulderMaxY;
    float shoulderMinY;
};

#endif
