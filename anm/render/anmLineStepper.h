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
    enum Mode
    {
        EveryStep = 0,
        PerColumn = 1,
        PerRow = 2
    };

    anmLineStepper();
    anmLineStepper(const anmLineStepper&) = default;
    anmLineStepper& operator=(const anmLineStepper&) = default;

    // Begins a walk; the mode is kept.
    void start(int x0, int y0, int x1, int y1);
    void start(const anmIntPoint& from, const anmIntPoint& to) { start(from.x, from.y, to.x, to.y); }
    // Stores the mode and restarts from the current point to the end point.
    void setMode(int mode);
    // 0: the current point, 1: the end point.
    anmIntPoint point(int which) const;
    // The next reported point and its parameter; false once the end point
    // has been reported.
    bool next(int& px, int& py, double& pt);

    std::int32_t mode;
    bool active;
    std::int32_t x;
    std::int32_t y;
    std::int32_t xEnd;
    std::int32_t yEnd;
    std::int32_t dx2;
    std::int32_t dy2;
    std::int32_t sx;
    std::int32_t sy;
    std::int32_t err;
    double dt;
    double t;
    std::int32_t steps;
};

#endif
