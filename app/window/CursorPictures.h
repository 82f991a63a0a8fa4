#ifndef CURSORPICTURES_H
#define CURSORPICTURES_H

#include <QPixmap>
#include <QPoint>

// The pictures of the view's cursors (in MainWindow::CursorId order). On a
// screen of one device pixel per widget unit they are the hand-drawn XPM
// pictures; on any other they are drawn as paths at the screen's device
// pixels, so that they stay sharp, with the point they act at on the centre
// of the hot spot's device pixel.
class CursorPictures
{
public:
    struct Picture
    {
        QPixmap pixmap;    // ceil(32 * ratio) device pixels square, at that ratio
        QPoint hotSpot;    // widget units, as the toolkit takes it
        QPoint deviceHotSpot; // the device pixel under the hot spot
    };

    static Picture draw(int id, qreal ratio);
    // The hot spot in widget units of each cursor; 32 x 32 units in all.
    static QPoint hotSpot(int id);
    // The hot spot to hand the toolkit: on X11 it goes to the server as it
    // is, in device pixels, while other platforms scale it themselves.
    static QPoint toolkitHotSpot(const Picture &picture);
};

#endif
