/*
 * Walks a Bresenham line one step along its longer axis at a time. start sets up the extents,
 * directions and decision variable, and next reports points until it has reported the end point.
 * setMode restarts the walk from wherever it stands. Each reported point carries t, the share of
 * major-axis steps taken.
 */
#include "anm/render/anmLineStepper.h"

#include <algorithm>
#include <cstdlib>

anmLineStepper::anmLineStepper()
    : mode(EveryStep), active(false), x(0), y(0), xEnd(0), yEnd(0), dx2(0), dy2(0), sx(1), sy(1), err(0), dt(1.0),
      t(0.0), steps(0)
{
    start(0, 0, 0, 0);
}

void anmLineStepper::start(int x0, int y0, int x1, int y1)
{
    x = x0;
    y = y0;
    xEnd = x1;
    yEnd = y1;
    t = 0.0;
    active = true;
    // Extents beyond 2^29 (no picture is that large) are cut there, so that
    // the decision variable cannot overflow.
    const long long limit = 1LL << 29;
    const long long ex = std::min(std::llabs(static_cast<long long>(x1) - x0), limit);
    const long long ey = std::min(std::llabs(static_cast<long long>(y1) - y0), limit);
    dy2 = static_cast<std::int32_t>(2 * ey);
    sy = y1 < y0 ? -1 : 1;
    dx2 = static_cast<std::int32_t>(2 * ex);
    sx = x1 < x0 ? -1 : 1;
    // Example: (0,0) to (4,1) is x-major, with dx2 8, dy2 2, err -2, steps 4 and dt 0.25. In
    // PerRow mode next reports (1,0) at t 0.25, the last pixel before the row changes, then the
    // end point (4,1) at t 1.
    if (dx2 > dy2) {
        err = dy2 - (dx2 >> 1);
        steps = static_cast<std::int32_t>(ex);
        dt = 1.0 / steps;
    } else {
        err = dx2 - (dy2 >> 1);
        steps = static_cast<std::int32_t>(ey);
        // Both extents may be 0 here (a single point); dt stays 1 instead of dividing by zero, and
        // next reports that point once.
        dt = steps != 0 ? 1.0 / steps : 1.0;
    }
}

void anmLineStepper::setMode(int newMode)
{
    mode = newMode;
    start(x, y, xEnd, yEnd);
}

anmIntPoint anmLineStepper::point(int which) const
{
    return which == 1 ? anmIntPoint(xEnd, yEnd) : anmIntPoint(x, y);
}

bool anmLineStepper::next(int& px, int& py, double& pt)
{
    for (;;) {
        if (!active)
            return false;
        px = x;
        py = y;
        pt = t;
        bool reports;
        if (dx2 > dy2) {
            if (x == xEnd) {
                active = false;
                return true;
            }
            if (err >= 0) {
                y += sy;
                err -= dx2;
                reports = true;
            } else {
                reports = mode == EveryStep || mode == PerColumn;
            }
            x += sx;
            err += dy2;
        } else {
            if (y == yEnd) {
                active = false;
                return true;
            }
            if (err >= 0) {
                x += sx;
                err -= dy2;
                reports = true;
            } else {
                reports = mode == EveryStep || mode == PerRow;
            }
            y += sy;
            err += dx2;
        }
        t += dt;
        if (reports)
            return true;
    }
}
