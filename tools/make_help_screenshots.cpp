// Makes the pictures of the help manual from the real program. Every picture
// is a situation set up in a fresh main window (offscreen unless another
// platform is chosen) through the same mouse events, menu items and tool
// buttons a user would use, so the pictures follow the program when it changes.
//
// Usage: make_help_screenshots [repository root]
// Reads the default layers below the root and writes htmlhelp/images/*.png.
#include "DataSets.h"
#include "MainWindow.h"
#include "RecentFiles.h"

#include "anm/geometry/anmBounds.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

QString outputDir;
int failures = 0;

// Writes `<outputDir>/<name>.png` and prints the path to standard output, so the run lists every
// picture it made; a failed write is reported on standard error and counted, but the remaining
// pictures still go ahead.
void save(const QImage &image, const QString &name)
{
    const QString file = outputDir + "/" + name + ".png";
    if (!image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(file));
}

// Resize handles as the lens controller numbers them (world y grows downwards here).
enum Handle {
    // The numbers must equal what the lens controller reports from handle(), because find compares
    // them directly; if the two disagree, find reports no point for that handle.
    MaxYEdge = 0,
    MinYEdge = 1,
    MinXEdge = 2,
    MaxXEdge = 3,
    MinXMaxYCorner = 4,
    MaxXMaxYCorner = 5,
    MinXMinYCorner = 6,
    MaxXMinYCorner = 7,
    // find skips the handle test for this value, so only the mode has to match.
    AnyHandle = -1
};

// Compared directly with the controller's mode() in find, so these numbers must match the
// controller's as well.
enum Mode { MoveMode = 0, FoldMode = 1, MagnifyMode = 2, ResizeMode = 3, PlaceMode = 4, ScoopMode = 5 };

// A fresh main window with the default layers, and the user's hand on it.
class Scene
{
public:
    // Each Scene builds its own main window, so every picture starts from the lens as the program
    // starts and not from the edits of an earlier picture.
    Scene()
    {
        window = std::make_unique<MainWindow>();
        // The manual's pictures keep one size, whatever the screen.
        window->resize(512, 512);
        window->show();
        view = window->view();
        // Events are processed first so that the show and resize take effect before closeUp is
        // taken from the lens bounds and the view's rectangle. closeUp is fixed here, so later
        // crops keep this region even after the lens has moved. Example: an outer rectangle of
        // (100,100)-(300,250) grows by 28 to (72,72)-(328,278) and is then clipped to the view.
        QApplication::processEvents();
        // The region shown in the close-up pictures: the lens at its start,
        // with room for the strips.
        closeUp = outer().adjusted(-28, -28, 28, 28).toAlignedRect() & view->rect();
    }

    MainWindow &main() { return *window; }
    // The view itself, for calls that Scene does not wrap.
    DataSets &dataSets() { return *view; }

    QPointF toWidget(const anmPoint &world) const
    {
        // Only the output origin is added, with no scaling, because the output image is drawn at
        // that origin one pixel per world unit. Example: world (10,20) with origin (6,4) gives
        // widget (16,24).
        const QPoint origin = view->outputOrigin();
        return QPointF(world.x + origin.x(), world.y + origin.y());
    }

    // The lens's outer rectangle in widget coordinates.
    QRectF outer() const
    {
        // The undistorted outer rectangle, built from its two corners.
        const anmBounds b = view->lens()->bounds();
        return QRectF(toWidget(anmPoint(b.x0, b.y0)), toWidget(anmPoint(b.x1, b.y1)));
    }

    // The magnified focus as it is seen, in widget coordinates.
    QRectF displayedFocus() const
    {
        anmRectLens *lens = view->lens();
        anmPoint seen;
        // The lens centre is passed through the lens space to find where it appears. The focus is
        // then scaled by the magnification at the space's view distance and centred there.
        // Example: a 40x30 focus at magnification 3 is shown as 120x90 around the displaced
        // centre.
        view->lensSpace()->displace(lens->position, &seen);
        const float m = lens->magnification(view->lensSpace()->viewDistance);
        const anmBounds f = lens->focusBounds();
        const QPointF centre = toWidget(seen);
        const QSizeF size(f.width() * m, f.height() * m);
        return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
    }

    // The button pairs follow Qt's rules for a drag. A press names Left both as its cause and as
    // held. A held move names no cause and Left as held. A release names Left as its cause with
    // nothing held.
    void hover(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void press(QPointF p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void moveHeld(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }

    // A left-button drag in small steps along the given path.
    void drag(const QList<QPointF> &path, bool letGo = true)
    {
        press(path.first());
        for (int i = 1; i < path.size(); ++i) {
            const QPointF from = path[i - 1], to = path[i];
            // Each leg is split into moves of about 3 pixels, with at least one move. Example: a
            // leg of (34,26) is about 42.8 long, which gives 14 moves of about 3.06 pixels. The
            // handlers then see a run of small moves rather than one jump.
            const int steps = std::max(1, int(QLineF(from, to).length() / 3));
            for (int s = 1; s <= steps; ++s)
                moveHeld(from + (to - from) * (double(s) / steps));
        }
        // Without the release the button stays down, so a picture can show the state in the middle
        // of a drag; the caller releases it later.
        if (letGo)
            release(path.last());
    }

    // The point nearest to `anchor` where the lens controller finds the wanted
    // mode and handle, on the focus or on the outer rectangle.
    QPointF find(QPointF anchor, int mode, int handle, bool onFocus)
    {
        // Tries a 25x25 grid of whole pixels around the anchor. Each point is hovered so the
        // controller updates its mode and handle, and the nearest point that matches is kept. A
        // resize handle has the same number on the focus and on the outer rectangle, so onFocus
        // tells them apart. The test uses the focus widened by 6 pixels, so that points on the
        // focus edge count as on the focus.
        const QRectF focusZone = displayedFocus().adjusted(-6, -6, 6, 6);
        QPointF best = anchor;
        // A negative value means no point has matched yet.
        double bestDistance = -1;
        for (int dy = -12; dy <= 12; ++dy) {
            for (int dx = -12; dx <= 12; ++dx) {
                // Rounding the anchor keeps every point tried on a whole pixel.
                const QPointF p(std::round(anchor.x()) + dx, std::round(anchor.y()) + dy);
                hover(p);
                const anmQtLensController *c = view->lensController();
                if (c->mode() != mode || (handle != AnyHandle && c->handle() != handle))
                    continue;
                if (mode == ResizeMode && focusZone.contains(p) != onFocus)
                    continue;
                const double d = QLineF(p, anchor).length();
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    best = p;
                }
            }
        }
        // If nothing matched, the failure is counted and the anchor itself is used, so the picture
        // is still made.
        if (bestDistance < 0) {
            std::fprintf(stderr, "no point with mode %d handle %d near (%g, %g)\n", mode, handle, anchor.x(),
                         anchor.y());
            ++failures;
        }
        // The loop leaves the hover at its last grid point, so the chosen point is hovered again;
        // this makes the cursor and status text match it.
        hover(best);
        return best;
    }

    QAction *menuItem(const QString &text) const
    {
        // Looks only at the direct items of each menu-bar menu and compares their whole text,
        // including any tab and shortcut; items inside submenus are not reached.
        for (QAction *menu : window->menuBar()->actions()) {
            if (!menu->menu())
                continue;
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == text)
                    return item;
            }
        }
        std::fprintf(stderr, "no menu item %s\n", qPrintable(text));
        ++failures;
        return nullptr;
    }

    void trigger(const QString &menuText)
    {
        // When the item is missing, menuItem has already counted the failure and nothing is
        // triggered.
        if (QAction *item = menuItem(menuText))
            item->trigger();
    }

    QToolButton *button(const QString &tip) const
    {
        // Returns the first tool button, in findChildren order, whose tooltip equals `tip`
        // exactly.
        for (QToolButton *b : window->findChildren<QToolButton *>()) {
            if (b->toolTip() == tip)
                return b;
        }
        std::fprintf(stderr, "no tool button %s\n", qPrintable(tip));
        ++failures;
        return nullptr;
    }

    void click(const QString &tip)
    {
        if (QToolButton *b = button(tip))
            b->click();
    }

    // The view as it is on screen: the grey backdrop with the rendered output.
    QImage viewPicture() const
    {
        // Built from the view's own backdrop and output image rather than grabbed from the screen,
        // with the output drawn at its origin.
        QImage picture = view->backdrop().convertToFormat(QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.drawImage(view->outputOrigin(), view->outputImage());
        return picture;
    }

    QImage windowPicture() const
    {
        // Grabs the whole window, then paints the view's picture over the view's area. The visible
        // scroll bars are painted last so that they stay on top.
        QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.drawImage(view->mapTo(window.get(), QPoint(0, 0)), viewPicture());
        // The scroll bars lie over the view's picture, as on the screen.
        for (QScrollBar *bar : view->findChildren<QScrollBar *>())
            if (bar->isVisible())
                painter.drawImage(bar->mapTo(window.get(), QPoint(0, 0)), bar->grab().toImage());
        return picture;
    }

    // The band of the view that holds the lens, with the mouse cursor drawn
    // at `pointer`, above the whole status bar.
    QImage hoverPicture(QPointF pointer) const
    {
        // A band across the full width of the view, as tall as closeUp; the pointer is moved into
        // the band's coordinates before the cursor is drawn.
        const QRect band(0, closeUp.top(), view->width(), closeUp.height());
        QImage lens = viewPicture().copy(band);
        drawCursor(lens, pointer - QPointF(band.topLeft()));
        const QImage status = window->statusBar()->grab().toImage();
        // As wide as the wider of the two parts; the grey fill shows wherever the narrower part
        // leaves room.
        QImage picture(std::max(lens.width(), status.width()), lens.height() + status.height(),
                       QImage::Format_RGB32);
        picture.fill(QColor(214, 214, 214));
        QPainter painter(&picture);
        painter.drawImage(0, 0, lens);
        painter.drawImage(0, lens.height(), status);
        return picture;
    }

    // Crops to the closeUp region fixed when the Scene was built, not to where the lens is now.
    QImage closeUpPicture() const { return viewPicture().copy(closeUp); }

    // Public so that lensParts can map widget points into the cropped picture.
    QRect closeUp;

private:
    void send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, p, view->mapToGlobal(p), button, buttons, Qt::NoModifier);
        // sendEvent delivers the event at once, so the controller's mode, handle and cursor are up
        // to date when send returns.
        QApplication::sendEvent(view, &event);
    }

    void drawCursor(QImage &image, QPointF at) const
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QCursor cursor = view->cursor();
        // A bitmap cursor is drawn with its hot spot on `at`.
        if (cursor.shape() == Qt::BitmapCursor) {
            painter.drawPixmap(at - QPointF(cursor.hotSpot()), cursor.pixmap());
            return;
        }
        // The toolkit's own arrow has no picture here: draw a plain one.
        QPainterPath arrow;
        // An arrow with its tip at the path's origin; the translate below puts the tip on `at`.
        arrow.moveTo(0, 0);
        arrow.lineTo(0, 16);
        arrow.lineTo(4, 12);
        arrow.lineTo(7, 19);
        arrow.lineTo(9, 18);
        arrow.lineTo(6, 11);
        arrow.lineTo(11, 11);
        arrow.closeSubpath();
        painter.translate(at);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        painter.drawPath(arrow);
    }

    std::unique_ptr<MainWindow> window;
    DataSets *view = nullptr;
};

// A label with a leader line to the thing it names.
void label(QPainter &painter, const QString &text, QPointF box, QPointF target)
{
    const QFontMetrics metrics(painter.font());
    const QRectF r(box, QSizeF(metrics.horizontalAdvance(text) + 8, metrics.height() + 4));
    painter.setPen(QPen(QColor(0, 0, 160), 1.5));
    // The leader line starts at the box point nearest the target, found by clamping each
    // coordinate. Example: a box from (4,20) to (84,38) with its target at (200,30) starts the
    // line at (84,30). The box is drawn after the line, so it covers the line's start.
    const QPointF from(std::clamp(target.x(), r.left(), r.right()), std::clamp(target.y(), r.top(), r.bottom()));
    painter.drawLine(from, target);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(r);
    painter.setPen(Qt::black);
    painter.drawText(r, Qt::AlignCenter, text);
}

void overview()
{
    Scene scene;
    save(scene.windowPicture(), "overview");
}

void lensParts()
{
    Scene scene;
    // Both rectangles are taken before any picture, in widget coordinates; `at` below moves them
    // into the framed image.
    const QRectF outer = scene.outer();
    const QRectF focus = scene.displayedFocus();
    const QPointF origin = scene.closeUp.topLeft();
    const QImage picture = scene.closeUpPicture();
    // Room for the labels on either side.
    const int left = 130, right = 130;
    // The close-up crop is widened by 260 pixels, 130 on each side, for the labels.
    QImage framed(picture.width() + left + right, picture.height(), QImage::Format_RGB32);
    framed.fill(QColor(214, 214, 214));
    QPainter painter(&framed);
    const QPointF shift(left, 0);
    painter.drawImage(shift, picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    // Widget point to framed image: subtract the crop's origin, then add the left margin. Example:
    // widget (100,80) with origin (72,72) gives (158,8).
    auto at = [&](QPointF widgetPoint) { return widgetPoint - origin + shift; };
    const double rightColumn = left + picture.width() + 10;
    label(painter, "focus handle", QPointF(4, 20), at(focus.topLeft()));
    label(painter, "shoulder", QPointF(4, 70), at(QPointF(outer.left() + 30, outer.top() + 40)));
    label(painter, "outer edge", QPointF(4, 130), at(QPointF(outer.left(), outer.center().y() + 20)));
    label(painter, "shoulder handle", QPointF(4, picture.height() - 70), at(outer.bottomLeft()));
    label(painter, "scoop strip", QPointF(4, picture.height() - 30), at(QPointF(outer.left() + 50, outer.bottom() + 9)));
    label(painter, "focus (magnified)", QPointF(rightColumn - 10, 20), at(QPointF(focus.right() - 15, focus.top() + 15)));
    label(painter, "magnifier strip", QPointF(rightColumn, outer.center().y() - origin.y() + 40),
          at(QPointF(outer.right() + 9, outer.center().y() + 20)));
    // The painter is ended so that all drawing is finished before the image is saved.
    painter.end();
    save(framed, "lens_parts");
}

// The lens hovered at each of its parts: cursor and status text.
void hovers()
{
    struct Target {
        const char *name;
        int mode;
        int handle;
        bool onFocus;
        std::function<QPointF(const QRectF &outer, const QRectF &focus)> anchor;
    };
    // Each anchor is computed from the current outer and focus rectangles. The strips are aimed at
    // 9 pixels outside the outer edge.
    const Target targets[] = {
        {"hover_move", MoveMode, AnyHandle, false,
         [](const QRectF &o, const QRectF &f) { return QPointF((f.right() + o.right()) / 2, o.center().y() - 30); }},
        {"hover_fold", FoldMode, AnyHandle, true,
         [](const QRectF &, const QRectF &f) { return QPointF(f.left() + f.width() * 0.3, f.top()); }},
        {"hover_place", PlaceMode, AnyHandle, false,
         [](const QRectF &o, const QRectF &) { return QPointF(o.left() + o.width() * 0.3, o.top()); }},
        {"hover_magnify", MagnifyMode, AnyHandle, false,
         [](const QRectF &o, const QRectF &) { return QPointF(o.right() + 9, o.center().y() + 30); }},
        {"hover_scoop", ScoopMode, AnyHandle, false,
         [](const QRectF &o, const QRectF &) { return QPointF(o.center().x() + 30, o.bottom() + 9); }},
        {"hover_focus_top", ResizeMode, MinYEdge, true,
         [](const QRectF &, const QRectF &f) { return QPointF(f.center().x(), f.top()); }},
        {"hover_focus_right", ResizeMode, MaxXEdge, true,
         [](const QRectF &, const QRectF &f) { return QPointF(f.right(), f.center().y()); }},
        {"hover_focus_top_right", ResizeMode, MaxXMinYCorner, true,
         [](const QRectF &, const QRectF &f) { return f.topRight(); }},
        {"hover_focus_bottom_right", ResizeMode, MaxXMaxYCorner, true,
         [](const QRectF &, const QRectF &f) { return f.bottomRight(); }},
        {"hover_shoulder_top", ResizeMode, MinYEdge, false,
         [](const QRectF &o, const QRectF &) { return QPointF(o.center().x(), o.top()); }},
        {"hover_shoulder_right", ResizeMode, MaxXEdge, false,
         [](const QRectF &o, const QRectF &) { return QPointF(o.right(), o.center().y()); }},
        {"hover_shoulder_top_right", ResizeMode, MaxXMinYCorner, false,
         [](const QRectF &o, const QRectF &) { return o.topRight(); }},
        {"hover_shoulder_bottom_right", ResizeMode, MaxXMaxYCorner, false,
         [](const QRectF &o, const QRectF &) { return o.bottomRight(); }},
    };
    // One Scene serves every target, since only hover moves are sent and no button is ever
    // pressed.
    Scene scene;
    for (const Target &t : targets) {
        const QPointF anchor = t.anchor(scene.outer(), scene.displayedFocus());
        const QPointF p = scene.find(anchor, t.mode, t.handle, t.onFocus);
        save(scene.hoverPicture(p), t.name);
    }
}

// The lens after each kind of drag, each from the lens as the program starts.
void drags()
{
    {
        // Each block builds its own Scene, so each drag starts from the lens as the program
        // starts.
        Scene scene;
        const QRectF f = scene.displayedFocus();
        const QPointF p = scene.find(QPointF(f.left() + f.width() * 0.3, f.top()), FoldMode, AnyHandle, true);
        scene.drag({p, p + QPointF(34, 26)});
        save(scene.closeUpPicture(), "lens_folded");
    }
    for (const bool high : {true, false}) {
        Scene scene;
        const QRectF o = scene.outer();
        const QPointF p = scene.find(QPointF(o.right() + 9, o.center().y()), MagnifyMode, AnyHandle, false);
        // Dragged straight up to 10 pixels above the outer rectangle, or straight down to 10
        // pixels below it.
        scene.drag({p, QPointF(p.x(), high ? o.top() - 10 : o.bottom() + 10)});
        save(scene.closeUpPicture(), high ? "lens_magnify_high" : "lens_magnify_low");
    }
    for (const bool high : {true, false}) {
        Scene scene;
        const QRectF o = scene.outer();
        const QPointF p = scene.find(QPointF(o.center().x(), o.bottom() + 9), ScoopMode, AnyHandle, false);
        // Dragged along the scoop strip to the outer rectangle's right or left edge.
        scene.drag({p, QPointF(high ? o.right() : o.left(), p.y())});
        save(scene.closeUpPicture(), high ? "lens_scoop_high" : "lens_scoop_low");
    }
    {
        Scene scene;
        const QPointF p = scene.find(scene.displayedFocus().bottomRight(), ResizeMode, MaxXMaxYCorner, true);
        scene.drag({p, p + QPointF(24, 24)});
        save(scene.closeUpPicture(), "lens_focus_resized");
    }
    {
        Scene scene;
        const QRectF o = scene.outer();
        const QPointF p = scene.find(QPointF(o.right(), o.center().y()), ResizeMode, MaxXEdge, false);
        scene.drag({p, p - QPointF(45, 0)});
        save(scene.closeUpPicture(), "lens_shoulder_resized");
    }
    {
        Scene scene;
        const QRectF o = scene.outer();
        const QPointF p = scene.find(QPointF(o.left() + o.width() * 0.3, o.top()), PlaceMode, AnyHandle, false);
        const QPointF to = p + QPointF(-110, -90);
        // The button is kept down for the preview picture; releasing it afterwards gives the
        // placed picture.
        scene.drag({p, to}, false);
        save(scene.viewPicture(), "lens_place_preview");
        scene.release(to);
        save(scene.viewPicture(), "lens_placed");
    }
    {
        Scene scene;
        const QRectF o = scene.outer();
        const QRectF f = scene.displayedFocus();
        const QPointF p = scene.find(QPointF((f.right() + o.right()) / 2, o.center().y()), MoveMode, AnyHandle, false);
        scene.drag({p, p + QPointF(-120, 100)});
        save(scene.viewPicture(), "lens_moved");
    }
    {
        Scene scene;
        // The text includes the tab and shortcut, because menuItem compares whole texts.
        scene.trigger("Change lens image\t Ctrl+R");
        save(scene.closeUpPicture(), "lens_swapped");
    }
    {
        Scene scene;
        scene.trigger("Remove lens");
        save(scene.windowPicture(), "lens_removed");
    }
}

// The map zoomed in with the wheel about a point, then panned with the
// middle button: the lens stays on its place of the map.
void zooming()
{
    Scene scene;
    DataSets &view = scene.dataSets();
    // Wheel point 40 and 30 pixels away from where the lens's position is shown; the same point is
    // used to start the pan.
    const QPointF at = scene.toWidget(view.lens()->position) + QPointF(40, 30);
    for (int notch = 0; notch < 4; ++notch) {
        // Each event is one notch of 120 in the vertical angle delta, with no pixel delta; four
        // events zoom by four notches.
        QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
    }
    save(scene.windowPicture(), "view_zoomed");
    // Every event names the middle button as its cause, including the move; `held` says separately
    // which buttons are down.
    auto middle = [&](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
        QMouseEvent e(type, p, view.mapToGlobal(p), Qt::MiddleButton, held, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    };
    middle(QEvent::MouseButtonPress, at, Qt::MiddleButton);
    middle(QEvent::MouseMove, at + QPointF(-90, -60), Qt::MiddleButton);
    middle(QEvent::MouseButtonRelease, at + QPointF(-90, -60), Qt::NoButton);
    save(scene.windowPicture(), "view_panned");
}

// The editing tools at work, in a red chosen through the colour button.
void tools()
{
    Scene scene;
    // The colour hook is replaced so that no dialog opens; the button click then receives this
    // red.
    scene.main().dialogs().colour = [](const QColor &) { return QColor(220, 30, 30); };
    scene.click("Select colour from dialog");
    const QRectF o = scene.outer();
    const QRectF f = scene.displayedFocus();

    // Strokes are one layer pixel wide: each is drawn three times side by
    // side so that it shows in the pictures.
    scene.click("Draw curve");
    // The three passes are 1 pixel apart, so a stroke of one layer pixel shows up as a visible
    // band.
    for (int offset = 0; offset < 3; ++offset) {
        QList<QPointF> wave;
        // 41 points across the outer width less 10 on each side: a sine of amplitude 22 over 9
        // radians, centred 12 pixels below the focus centre.
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            wave.append(QPointF(o.left() + 10 + t * (o.width() - 20),
                                f.center().y() + 12 + offset + 22 * std::sin(t * 9.0)));
        }
        scene.drag(wave);
    }
    save(scene.closeUpPicture(), "tool_curve");

    scene.click("Draw line");
    for (int offset = 0; offset < 3; ++offset)
        scene.drag({QPointF(o.left() + 20 + offset, o.top() + 25), QPointF(o.right() - 20 + offset, o.bottom() - 35)});
    save(scene.closeUpPicture(), "tool_line");

    scene.click("Select region and fill");
    const QPointF a(f.left() + 8, f.top() + 8), b(f.center().x() + 4, f.center().y() - 4);
    // Kept pressed for the selection picture; after the release the region is filled.
    scene.drag({a, b}, false);
    save(scene.closeUpPicture(), "tool_fill_drag");
    scene.release(b);
    save(scene.closeUpPicture(), "tool_fill");

    scene.click("Undo");
    save(scene.closeUpPicture(), "tool_undo");

    // Moving the lens away shows the edits where they lie in the undistorted layer.
    scene.click("Activate lens");
    // f and o still describe the starting lens, because no drag so far has moved it.
    const QPointF grip = scene.find(QPointF((f.right() + o.right()) / 2, o.top() + 20), MoveMode, AnyHandle, false);
    scene.drag({grip, grip + QPointF(-130, -120)});
    save(scene.viewPicture(), "tool_undisplaced");

    // The lake near the top right of the map.
    scene.click("Pick colour from image");
    // A world point at fractions of the view's width and height, changed to widget coordinates.
    const QPointF lake = scene.toWidget(
        anmPoint(scene.dataSets().viewWidth() * 0.86f, scene.dataSets().viewHeight() * 0.09f));
    scene.press(lake);
    scene.release(lake);
    // findChild returns the first tool bar found.
    save(scene.main().findChild<QToolBar *>()->grab().toImage(), "toolbar_picked");
}

// The tool bar, each of its buttons, the menus and the colour dialog.
void furniture()
{
    Scene scene;
    // The tools row, then the layers row (saving, the stroke width, about).
    const QList<QToolBar *> bars = scene.main().findChildren<QToolBar *>();
    for (QToolBar *bar : bars) {
        save(bar->grab().toImage(), bar == bars.first() ? QStringLiteral("toolbar") : QStringLiteral("toolbar_layers"));
        for (QToolButton *b : bar->findChildren<QToolButton *>()) {
            // The slug is the tooltip in lower case, with each run of non-letters turned into one
            // underscore and trailing underscores removed. Example: "Select colour from dialog"
            // becomes select_colour_from_dialog. A button whose slug comes out empty is not saved.
            QString slug = b->toolTip().toLower();
            slug.replace(QRegularExpression("[^a-z]+"), "_");
            while (slug.endsWith('_'))
                slug.chop(1);
            if (!slug.isEmpty())
                save(b->grab().toImage(), "button_" + slug);
        }
    }
    for (QAction *entry : scene.main().menuBar()->actions()) {
        QMenu *menu = entry->menu();
        if (!menu)
            continue;
        // Opened at the window's top-left corner; events are processed so the menu is laid out
        // before it is grabbed.
        menu->popup(scene.main().mapToGlobal(QPoint(0, 0)));
        QApplication::processEvents();
        // Named after the menu's title, lowercased as it stands.
        save(menu->grab().toImage(), "menu_" + entry->text().toLower());
        menu->hide();
    }
    // Open Recent after the default layers were opened once each.
    RecentFiles base(QStringLiteral("base"));
    RecentFiles lens(QStringLiteral("lens"));
    // Both lists are emptied before and after, so the picture shows exactly these two entries and
    // the test-mode settings are left empty afterwards.
    base.clear();
    lens.clear();
    base.add(QStringLiteral("layerImages/Seattle/seattleMap.jpg"));
    lens.add(QStringLiteral("layerImages/Seattle/seattlePhoto.jpg"));
    QMenu *recent = scene.main().recentMenu();
    recent->popup(scene.main().mapToGlobal(QPoint(0, 0)));
    QApplication::processEvents();
    save(recent->grab().toImage(), "menu_open_recent");
    recent->hide();
    base.clear();
    lens.clear();

    QColorDialog dialog;
    // The widget dialog, so that grab returns its pixels.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setCurrentColor(QColor(220, 30, 30));
    dialog.show();
    QApplication::processEvents();
    save(dialog.grab().toImage(), "colour_dialog");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No recent files or window places of the user's own show up here.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayersScreenshots"));
    // The optional first argument becomes the working directory, so the relative layer paths and
    // outputDir resolve below it; an invalid folder ends the run with status 1.
    if (argc > 1 && !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 1;
    }
    outputDir = QStringLiteral("htmlhelp/images");
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(outputDir));
        return 1;
    }
    // A layer that cannot be read would stop every picture: say so and go on.
    DataSets::setMessageBoxHook([](QMessageBox *box) {
        // Each message box is reported and counted. It is then accepted on the next pass of the
        // event loop, which is run by the box's own modal loop, so the run does not wait on it.
        // Tying the single shot to the box skips the call if the box is already gone.
        std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
        ++failures;
        QTimer::singleShot(0, box, &QMessageBox::accept);
    });

    // Each function builds its own Scenes and windows; furniture runs last and leaves the
    // recent-file lists empty.
    overview();
    lensParts();
    hovers();
    drags();
    zooming();
    tools();
    furniture();

    // The hook is removed before the application object is destroyed.
    DataSets::setMessageBoxHook(nullptr);
    if (failures)
        std::fprintf(stderr, "%d problems\n", failures);
    // Any counted problem gives exit status 1, even though every picture was still attempted.
    return failures ? 1 : 0;
}
