#ifndef ANM_CANVAS_H
#define ANM_CANVAS_H

#include "anm/core/anmObject.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"

#include <cstdint>

class anmViewTransform;

// Consecutive points of a polyline.
struct anmPointList
{
    std::uint32_t count; // number of points
    const anmPoint* points; // `count` points in world coordinates, not owned
};

// A drawing surface: a drawing state (colour, opacity, dash pattern) and a
// view transform from world coordinates to device pixels.
//
// The world primitives map their coordinates to pixels and call the device
// primitives, raster algorithms that end in `plot`, the one operation a
// concrete surface supplies. Lines, rectangles and centred rectangles round
// half away from zero; circles, arcs and rounded rectangles map their points
// with toDevice (add 0.5, truncate), so the two differ for negative values.
// Device primitives clamp their coordinates to +-CoordinateLimit so that the
// raster arithmetic cannot overflow; nothing else is clipped, `plot` drops
// what falls outside the surface.
class anmCanvas : public anmObject
{
public:
    // Limits of the device primitives.
    enum
    {
        CoordinateLimit = 1 << 24, // device coordinates are clamped to +- this
        DashPeriod = 10, // a dash is on for the first half of each period
        DashOn = 5 // pixels on at the start of each dash period
    };

    // World rectangle `world` shown on a device rectangle (0, 0, width, height),
    // not flipped.
    anmCanvas(const anmBounds& world, int width, int height);
    ~anmCanvas() override;

    // Opens a batch of drawing (a raster surface takes its target then);
    // nothing in the base surface.
    virtual void beginDrawing();
    // Closes the batch opened by beginDrawing; nothing in the base surface.
    virtual void endDrawing();
    // Reserved for subclasses; does nothing.
    virtual void reservedHook();

    // World primitives.
    // The segment from..to in world coordinates.
    virtual void drawLine(const anmPoint& from, const anmPoint& to);
    // The segment (x0, y0)..(x1, y1) in world coordinates.
    virtual void drawLine(float x0, float y0, float x1, float y1);
    // Each pair of consecutive points; nothing for fewer than two.
    virtual void drawPolyline(const anmPointList& list);
    // Corners `corner` and corner + (w, h).
    virtual void drawRect(const anmPoint& corner, float w, float h, bool fill);
    // The rectangle b, filled or outlined.
    virtual void drawRect(const anmBounds& b, bool fill);
    // The rectangle with world corners (x0, y0) and (x1, y1).
    virtual void drawRect(float x0, float y0, float x1, float y1, bool fill);
    // A w x h rectangle (world units) centred on `centre`.
    virtual void drawCentredRect(const anmPoint& centre, float w, float h, bool fill);
    // The device radius is the mapped vertical extent of r.
    virtual void drawArc(const anmPoint& centre, float r, int octants);
    // A full circle: drawArc with every octant.
    virtual void drawCircle(const anmPoint& centre, float r);
    // An outline at distance r around the rectangle b, with rounded corners.
    virtual void drawRoundedRect(const anmBounds& b, float r, int parts);
    // The same with every side and corner.
    virtual void drawRoundedRect(const anmBounds& b, float r);

    // Stores the pen width in pixels; the raster primitives here draw one pixel wide.
    virtual void setPenWidth(int width);
    // The colour of what is drawn next.
    virtual void setColour(const anmColour& colour);
    // Whether lines and outlines are dashed (DashOn of every DashPeriod pixels).
    virtual void setDashed(bool on);
    // Marks what is drawn next as a translucent hint (the decorator's
    // Translucent style); stored for surfaces that draw hints apart, ignored
    // by the raster primitives.
    virtual void setHint(bool on);
    // Height above the base plane of what is drawn next, for surfaces that
    // draw in depth; a raster surface ignores it.
    virtual void setDepth(float depth);
    // Opacity of what is drawn next while `blend` is on, 0 (none) to 255 (full).
    virtual void setAlpha(std::uint8_t alpha);
    // The opacity set by setAlpha; 255 at first.
    virtual std::uint8_t alpha() const;

    // Colours the device pixel (x, y) with the drawing state; points off the
    // surface are dropped. The one operation a concrete surface supplies.
    virtual void plot(int x, int y) = 0;
    // Reserved for subclasses; does nothing.
    virtual void reservedPlot(int x, int y);

    // Device primitives.
    // Bresenham line, both end points included; dashing counts pixels from 0.
    virtual void drawLine(int x0, int y0, int x1, int y1);
    // Inclusive corners; the outline's dashing follows the coordinates.
    virtual void drawRect(int x0, int y0, int x1, int y1, bool fill);
    // A full circle of radius r pixels around c.
    virtual void drawCircle(const anmIntPoint& c, int r);
    // Octant bits: 0x01 (c.x + a, c.y + b), 0x02 (c.x + b, c.y + a),
    // 0x04 (c.x + b, c.y - a), 0x08 (c.x + a, c.y - b), 0x10 (c.x - a, c.y - b),
    // 0x20 (c.x - b, c.y - a), 0x40 (c.x - b, c.y + a), 0x80 (c.x - a, c.y + b),
    // a running from 0 towards the diagonal and b from r. On a flipped surface
    // the bits name the octants of world space.
    virtual void drawArc(const anmIntPoint& c, int r, int octants);
    // Part bits: 0x40 min-x side, 0x04 max-x side, 0x01 max-y side, 0x10 min-y
    // side, 0x02 corner at (b.x, b.y), 0x08 at (b.x, a.y), 0x20 at (a.x, a.y),
    // 0x80 at (a.x, b.y). On a flipped surface the y sides and corners are
    // exchanged so that the bits name world sides.
    virtual void drawRoundedRect(const anmIntPoint& a, const anmIntPoint& b, int r, int parts);
    // The same with every side and corner (parts 0xFF).
    virtual void drawRoundedRect(const anmIntPoint& a, const anmIntPoint& b, int r);

    // Called after a missing view transform was created, so a subclass can set
    // its flags; nothing in the base surface.
    virtual void viewTransformCreated();

    // (truncate(x + 0.5), truncate(y + 0.5)) of the mapped point.
    anmIntPoint toDevice(const anmPoint& p);
    // The same for the world point (x, y).
    anmIntPoint toDevice(float x, float y) { return toDevice(anmPoint(x, y)); }
    // Sets the world rectangle shown on the device rectangle.
    void setWorldBounds(const anmBounds& b);
    // Resizes the device rectangle to width x height pixels; its min corner stays.
    void setDeviceSize(unsigned width, unsigned height);
    // Moves the device rectangle so that its min corner is p; its size stays.
    void setOrigin(const anmIntPoint& p);
    // Moves the device rectangle by d (d.y negated on a flipped surface).
    void translate(const anmIntPoint& d);
    // The device rectangle's min corner, truncated to pixels.
    anmIntPoint origin();
    // The world-to-device transform (created when missing); held by the surface.
    anmViewTransform* viewTransform();

    // The current colour.
    const anmColour& colour() const { return colour_; }
    // The pen width in pixels; 1 at first.
    int penWidth() const { return penWidth_; }
    // Whether lines are dashed; off at first.
    bool dashed() const { return dashed_; }
    // Whether a hint is being drawn; off at first.
    bool hint() const { return hint_; }

    // Plot blends with alpha instead of overwriting.
    bool blend;

protected:
    // False when nothing inside the inclusive device box can be plotted; lets
    // a surface skip shapes that lie wholly off it.
    virtual bool touchesSurface(int x0, int y0, int x1, int y1) const;
    // The transform, created first when it is missing.
    anmViewTransform* ensureViewTransform();
    // True when the view transform mirrors y.
    bool isFlipped() const;
    // World point to device, rounded half away from zero.
    void roundToDevice(float x, float y, int& dx, int& dy) const;
    // Plots the points of the octants in mask for one step of the circle walk.
    void plotOctants(int cx, int cy, int a, int b, int mask);
    // The four corner groups of a rounded rectangle for one step of the walk.
    void plotCorners(int x0, int y0, int x1, int y1, int i, int x, int mask);

    anmColour colour_; // the drawing colour; opaque white at first
    std::uint8_t alpha_; // opacity used while blending, 0..255
    int penWidth_; // pixels
    anmViewTransform* viewTransform_; // counted
    bool dashed_; // lines and outlines dashed
    bool hint_; // a translucent hint is being drawn

private:
    anmCanvas(const anmCanvas&) = delete;
    anmCanvas& operator=(const anmCanvas&) = delete;
};

#endif
