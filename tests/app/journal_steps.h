#ifndef JOURNAL_STEPS_H
#define JOURNAL_STEPS_H

// Seeded editing steps through the real window, the same in the tests and in
// the child process they kill.
#include "DataSets.h"
#include "MainWindow.h"

#include "anm/lens/anmRectLens.h"

#include <QApplication>
#include <QMouseEvent>

#include <random>
#include <vector>

namespace journalsteps {

inline void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Press, drag through, release: what a hand on the mouse does.
inline void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    send(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < points.size(); ++i)
        send(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

// One seeded step through the real window: a curve, a line, a fill, an
// undo, a redo, another colour or stroke width, or a move of the lens.
inline void editStep(MainWindow &window, std::mt19937 &rng)
{
    DataSets *view = window.view();
    const int w = view->width();
    const int h = view->height();
    // Mostly over the picture and through the lens, now and then beyond it.
    auto point = [&] {
        if (rng() % 4 == 0)
            return QPoint(int(rng() % quint32(w)), int(rng() % quint32(h)));
        return QPoint(w / 2 - 60 + int(rng() % 120), h / 2 - 60 + int(rng() % 120));
    };
    std::vector<QPoint> points;
    const int kind = int(rng() % 12);
    switch (kind) {
    case 0:
    case 1:
    case 2:
        view->edit();
        for (int i = 0, n = 1 + int(rng() % 10); i < n; ++i)
            points.push_back(point());
        gesture(view, points);
        break;
    case 3:
    case 4:
        view->line();
        gesture(view, {point(), point(), point()});
        break;
    case 5:
    case 6:
        view->select();
        gesture(view, {point(), point(), point()});
        break;
    case 7:
        view->undo();
        break;
    case 8:
        view->redo();
        break;
    case 9:
        view->setDrawColour(QColor::fromRgb(rng() & 0xFFFFFFu));
        break;
    case 10:
        view->setStrokeWidth(1 + int(rng() % 6));
        break;
    default: {
        // The lens moves: later edits map through it elsewhere. Set, not
        // dragged: a drag's event draining depends on timing, and the test
        // compares two processes.
        anmRectLens *lens = view->lens();
        lens->setPosition(anmPoint(lens->position.x + float(int(rng() % 41) - 20),
                                   lens->position.y + float(int(rng() % 41) - 20)));
        view->refreshView();
        break;
    }
    }
}

} // namespace journalsteps

#endif
