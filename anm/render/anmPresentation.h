#ifndef ANM_PRESENTATION_H
#define ANM_PRESENTATION_H

#include "anm/core/anmFlags.h"
#include "anm/core/anmObject.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"

class anmBounds;
class anmLensSpace;
class anmSourceBuffers;

// A renderer of what is seen through the lenses of a lens space: it draws
// into TargetImage of its source buffers and maps displayed points back to
// undisplaced ones.
//
// The presentation and its source buffers reference each other; whichever of
// the two loses its last outside reference breaks the cycle, so releasing the
// outside references to both, in either order, destroys both.
class anmPresentation : public anmObject
{
public:
    // Option bits; nothing in the library reads them.
    enum Option
    {
        ReservedOption = 2,
        ReservedOption2 = 4
    };

    // The buffers are referenced as by setSourceBuffers; null is allowed.
    explicit anmPresentation(anmSourceBuffers* buffers = nullptr);
    ~anmPresentation() override;

    // Breaks the reference cycle with the source buffers on Unreferenced.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override;

    // Holds `buffers` (counted; null clears), releasing the previous ones.
    virtual void setSourceBuffers(anmSourceBuffers* buffers);
    // The buffers rendered into, or null.
    virtual anmSourceBuffers* sourceBuffers() const;

    // Draws every lens of the lens space into TargetImage.
    virtual void render() = 0;
    // The undisplaced position (BaseImage pixels) of a point of TargetImage;
    // a point outside every lens comes back unchanged.
    virtual void mapPoint(const anmPoint& seen, anmPoint& out) = 0;

    // Holds the lens space whose lenses are drawn (counted; null clears).
    virtual void setLensSpace(anmLensSpace* space);
    // The lens space drawn, or null.
    virtual anmLensSpace* lensSpace() const;

    // Sets ReservedOption; nothing reads it.
    virtual void setReservedOption(bool on);
    // Whether ReservedOption is set; off at first.
    virtual bool reservedOption() const;
    // Scan-line filtering level: 0 samples one source line per scan line.
    virtual void setQuality(int quality);
    // The scan-line filtering level; 0 at first.
    virtual int quality() const;

    // Replaces a ring by the bounding box of its four displaced edge
    // midpoints; height receives the surface height at its x1 midpoint.
    void displaceRing(anmBounds& ring, float& height);

    // Sets ReservedOption2; nothing reads it.
    void setReservedOption2(bool on);
    // Whether ReservedOption2 is set; on at first.
    bool reservedOption2() const;
    // Sets red, green and blue; alpha stays.
    void setBackground(int red, int green, int blue);
    // The colour written where a span reads outside its buffer; opaque black at first.
    const anmColour& background() const { return background_; }
    // The Option bits.
    const anmFlags& options() const { return options_; }

protected:
    anmLensSpace* lensSpace_;         // counted
    std::int32_t quality_; // scan-line filtering level
    anmColour background_;            // written where a span reads outside its buffer
    anmFlags options_; // Option bits
    anmSourceBuffers* sourceBuffers_; // counted

private:
    anmPresentation(const anmPresentation&) = delete;
    anmPresentation& operator=(const anmPresentation&) = delete;
};

#endif
