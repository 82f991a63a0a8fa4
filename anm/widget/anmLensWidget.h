#ifndef ANM_LENSWIDGET_H
#define ANM_LENSWIDGET_H

#include <QImage>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <memory>

class anmLensTileSource;

// A ready lens view for any Qt 6 program: a base image fitted into the
// widget and one rectangular lens over it, through which a second image of
// the same area (the lens layer) is seen. The lens is driven as in the
// demonstration program: drag inside it to move it, drag its focus to fold
// it, its edges and corners to resize it, the strips beside it to change
// magnification and scoop; arrows move it (Shift: ten steps), + and - change
// the magnification, [ and ] the focus, Shift+[ and Shift+] the whole lens,
// Ctrl+wheel the magnification. The filtered renderer draws the lens unless
// setFilteredRendering(false) picks the mesh renderer.
//
// Lens values are in base image pixels, y down, and keep their place on the
// picture when the widget is resized. lensChanged is emitted once after each
// change, whoever made it.
class anmLensWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPointF lensPosition READ lensPosition WRITE setLensPosition NOTIFY lensChanged)
    Q_PROPERTY(double magnification READ magnification WRITE setMagnification NOTIFY lensChanged)
    Q_PROPERTY(QSizeF focusSize READ focusSize WRITE setFocusSize NOTIFY lensChanged)
    Q_PROPERTY(double scoop READ scoop WRITE setScoop NOTIFY lensChanged)
    Q_PROPERTY(bool filteredRendering READ filteredRendering WRITE setFilteredRendering)

public:
    // An empty view until setImages; the lens starts in the middle of the
    // first picture, 29 pixels of focus and 100 of shoulder on screen,
    // magnification 3, scoop 0.3.
    explicit anmLensWidget(QWidget* parent = nullptr);
    ~anmLensWidget() override;

    // Shows `base` with `lensLayer` seen through the lens; the lens layer is
    // stretched over the base image's area, so it may have another
    // resolution. A null lens layer shows the base image magnified. The
    // images are shared, not copied, unless they are not 32-bit RGB.
    void setImages(const QImage& base, const QImage& lensLayer = QImage());
    // The base image as shown (32-bit RGB).
    QImage baseImage() const;
    // The lens layer as shown (32-bit RGB), null when the base is magnified.
    QImage lensImage() const;

    // A layer read by tiles in place of the lens image, or null for the lens
    // image. The widget asks it for the part the lens shows at each render
    // and does not own it; it must outlive the widget or be unset first.
    void setTileSource(anmLensTileSource* source);
    // The tiled lens layer, or null.
    anmLensTileSource* tileSource() const;

    // Where the lens's focus is centred.
    QPointF lensPosition() const;
    // Puts the lens's focus centre at `position` (it may lie off the picture).
    void setLensPosition(const QPointF& position);
    // The magnification of the focus.
    double magnification() const;
    // Clamped to [1, maximumMagnification()]; the focus keeps its size.
    // Values that are not finite are ignored, here and in the other setters.
    void setMagnification(double magnification);
    // The largest magnification a drag, a key or setMagnification reaches (7 by default).
    double maximumMagnification() const;
    // At least 1; a larger magnification shown now is lowered to it.
    void setMaximumMagnification(double maximum);
    // The size of the focus, before magnification.
    QSizeF focusSize() const;
    // Both sides above 0.
    void setFocusSize(const QSizeF& size);
    // The shoulder widths left, top, right and bottom of the focus.
    QMarginsF shoulders() const;
    // Each width at least 0.
    void setShoulders(const QMarginsF& shoulders);
    // How the shoulder profile sags, from 0 (straight) to 1.
    double scoop() const;
    // Clamped to [0, 1].
    void setScoop(double scoop);
    // The sideways shift of the magnified focus within the lens.
    QPointF fold() const;
    // (0, 0) centres the magnified focus in the lens again.
    void setFold(const QPointF& fold);

    // Whether the filtered renderer (the default) draws the lens.
    bool filteredRendering() const;
    // The filtered renderer (true) or the plain mesh renderer (false).
    void setFilteredRendering(bool on);

    // The base image point seen at a widget point, through the lens (the
    // inverse displacement); false outside the picture.
    bool imagePointAt(const QPointF& widgetPoint, QPointF* imagePoint) const;
    // The picture as last rendered, lens outline and handles included, in
    // device pixels.
    QImage renderedImage() const;

    // The base image's shape, at most 512 x 512.
    QSize sizeHint() const override;
    // 64 x 64.
    QSize minimumSizeHint() const override;

signals:
    // The lens moved, was resized or changed magnification, scoop or fold.
    void lensChanged();

protected:
    // Shows the last rendered picture, the margins in the window colour.
    void paintEvent(QPaintEvent* event) override;
    // Fits the picture into the new size; the lens keeps its place on it.
    void resizeEvent(QResizeEvent* event) override;
    // A left press starts the drag the pointer's place on the lens selects.
    void mousePressEvent(QMouseEvent* event) override;
    // Drags the lens, or shows the drag the pointer would start as the cursor.
    void mouseMoveEvent(QMouseEvent* event) override;
    // Ends the drag (a place drag moves the lens here).
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The lens keys; other keys go to the parent.
    void keyPressEvent(QKeyEvent* event) override;
    // Ctrl+wheel changes the magnification; other wheel turns go to the parent.
    void wheelEvent(QWheelEvent* event) override;

private:
    // Renders, repaints and reports a lens that changed since the last report.
    void refresh();

    struct Scene;
    std::unique_ptr<Scene> scene_;
};

// A lens layer read by tiles (a layer too large to hold whole, or a served
// one): the widget asks it for the part of the layer under the lens at the
// resolution the lens shows it. The layer covers the base image's area.
class anmLensTileSource
{
public:
    // Nothing to release here.
    virtual ~anmLensTileSource();
    // The layer's full size in its own pixels.
    virtual QSize layerSize() const = 0;
    // The layer's pixels in `rect` (its own pixels) scaled to `size`, 32-bit
    // RGB; as fine as it has them now (coarser tiles stretched), never
    // waiting for a tile. A null image shows the background.
    virtual QImage region(const QRect& rect, const QSize& size) = 0;
};

#endif
