#ifndef ANM_LINESTEPPER_H
#define ANM_LINESTEPPER_H

#include "anm/geometry/anmPoint.h"

#include <cstdint>

// Integer edge walker from a start to an end point (Bresenham). Depending on
// its mode it reports every point, one point per column, or one point per
// row, each with its parameter along the whole walk.
class anmLineStepper
{
public:
    // Which points next reports.
    enum Mode
    {
        EveryStep = 0, // every pixel of the line
        PerColumn = 1, // one pixel per column crossed
        PerRow = 2 // one pixel per row crossed
    };

    anmLineStepper();
    // Copies the walk in progress.
    anmLineStepper(const anmLineStepper&) = default;
    // Copies the walk in progress.
    anmLineStepper& operator=(const anmLineStepper&) = default;

    // Begins a walk; the mode is kept.
    void start(int x0, int y0, int x1, int y1);
    // The same from `from` to `to`.
    void start(const anmIntPoint& from, const anmIntPoint& to) { start(from.x, from.y, to.x, to.y); }
    // Stores the mode and restarts from the current point to the end point.
    void setMode(int mode);
    // 0: the current point, 1: the end point.
    anmIntPoint point(int which) const;
    // The next reported point and its parameter; false once the end point
    // has been reported.
    bool next(int& px, int& py, double& pt);

    std::int32_t mode; // a Mode
    bool active; // a walk is in progress
    std::int32_t x; // current point
    std::int32_t y; // current point
    std::int32_t xEnd; // end point
    std::int32_t yEnd; // end point
    std::int32_t dx2; // twice the x extent (cut at 2^29)
    std::int32_t dy2; // twice the y extent (cut at 2^29)
    std::int32_t sx; // x direction, -1 or 1
    std::int32_t sy; // y direction, -1 or 1
    std::int32_t err; // the Bresenham decision variable
    double dt; // parameter step per step along the major axis
    double t; // parameter of the current point, 0 at the start to 1 at the end
    std::int32_t steps; // steps along the major axis
};

#endif
