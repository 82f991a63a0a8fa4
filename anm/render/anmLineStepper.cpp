#include "anm/render/anmLineStepper.h"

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
    dy2 = 2 * std::abs(y1 - y0);
    sy = y1 < y0 ? -1 : 1;
    dx2 = 2 * std::abs(x1 - x0);
    sx = x1 < x0 ? -1 : 1;
    if (dx2 > dy2) {
        err = dy2 - (dx2 >> 1);
        steps = std::abs(x1 - x0);
        dt = 1.0 / steps;
    } else {
        err = dx2 - (dy2 >> 1);
        steps = std::abs(y1 - y0);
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
