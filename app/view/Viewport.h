#ifndef VIEWPORT_H
#define VIEWPORT_H

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

// Where the picture lies in the view: its zoom and pan.
//
// The lens library keeps working in screen coordinates (one world unit is
// one device pixel of the output image), so nothing in it knows of zoom.
// The viewport places the base layer on the widget's device pixels: the
// picture is shown at an integer size (so that "Actual size" is the layer's
// own size and "Zoom to fit" the fitted size of old) with its top-left corner
// on a whole device pixel (so that a pan scrolls whole pixels). The output
// image is the part of the widget the picture covers; world (0, 0) is its
// top-left corner. Layers of other sizes are stretched over the same picture.
class Viewport
{
public:
    // The base layer's size, the widget's size (device pixels) and the fitted
    // picture size. Puts the picture back at fit, centred.
    void reset(const QSize &layer, const QSize &device, const QSize &fitted);
    // The widget's size changed: a zoomed picture keeps its zoom and the
    // point at the widget's centre, within the pan limits; a fitted one is
    // fitted again.
    void setDevice(const QSize &device, const QSize &fitted);

    // Device pixels per base-layer pixel (across; at fit the two axes may
    // differ by a fraction of a pixel over the whole picture).
    double zoom() const { return double(picture.width()) / double(layer.width()); }
    double fitZoom() const { return double(fitted.width()) / double(layer.width()); }
    bool isFitted() const { return picture == fitted; }
    // The largest zoom: `finest` device pixels per pixel of the finer of the
    // base layer and a lens layer of `lensLayer` size (never below fit).
    static double maxZoom(const QSize &base, const QSize &lensLayer, const QSize &fitted, double finest = 8.0);
    void setMaxZoom(double z) { largest = z; }
    double maxZoom() const { return largest; }

    // Zooms to z (clamped to fit .. the largest zoom) keeping the picture
    // point under device point `about` where it is. Returns whether anything
    // changed.
    bool zoomTo(double z, const QPointF &about);
    bool fit();
    // Moves the picture by whole device pixels, within the limits.
    bool panBy(int dx, int dy);
    // Puts the picture's top-left corner at device point `origin`, within the limits.
    bool panTo(const QPoint &origin);

    // The picture on the widget (device pixels) and the output: the part of
    // the widget it covers.
    QRect pictureRect() const { return QRect(origin, picture); }
    QRect outputRect() const;
    QSize deviceSize() const { return device; }
    QSize layerSize() const { return layer; }
    QSize fittedSize() const { return fitted; }
    // The range of origins a pan may reach, per axis: the picture's edges go
    // at most half a view past the view's edges.
    int minOriginX() const;
    int maxOriginX() const;
    int minOriginY() const;
    int maxOriginY() const;

    // A world point (output pixels) on a layer of `size` pixels, and back.
    QPointF worldToLayer(const QPointF &world, const QSize &size) const;
    QPointF layerToWorld(const QPointF &layerPoint, const QSize &size) const;
    // The part of a layer of `size` pixels the output shows.
    QRectF layerWindow(const QSize &size) const;

private:
    void clampOrigin();

    QSize layer{1, 1};
    QSize device{1, 1};
    QSize fitted{1, 1};
    QSize picture{1, 1};
    QPoint origin;
    double largest = 8.0;
};

#endif
