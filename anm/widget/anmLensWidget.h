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
    explicit anmLensWidget(QWidget* parent = nullptr);
    ~anmLensWidget() override;

    // Shows `base` with `lensLayer` seen through the lens; the lens layer is
    // stretched over the base image's area, so it may have another
    // resolution. A null lens layer shows the base image magnified. The
    // images are shared, not copied, unless they are not 32-bit RGB.
    void setImages(const QImage& base, const QImage& lensLayer = QImage());
    QImage baseImage() const;
    QImage lensImage() const;

    // A layer read by tiles in place of the lens image, or null for the lens
    // image. The widget asks it for the part the lens shows at each render
    // and does not own it; it must outlive the widget or be unset first.
    void setTileSource(anmLensTileSource* source);
    anmLensTileSource* tileSource() const;

    // Where the lens's focus is centred.
    QPointF lensPosition() const;
    void setLensPosition(const QPointF& position);
    // Clamped to [1, maximumMagnification()]; the focus keeps its size.
    double magnification() const;
    void setMagnification(double magnification);
    // The largest magnification a drag, a key or setMagnification reaches (7 by default).
    double maximumMagnification() const;
    void setMaximumMagnification(double maximum);
    // The size of the focus, before magnification.
    QSizeF focusSize() const;
    void setFocusSize(const QSizeF& size);
    // The shoulder widths left, top, right and bottom of the focus.
    QMarginsF shoulders() const;
    void setShoulders(const QMarginsF& shoulders);
    // How the shoulder profile sags, from 0 (straight) to 1.
    double scoop() const;
    void setScoop(double scoop);
    // The sideways shift of the magnified focus within the lens.
    QPointF fold() const;
    void setFold(const QPointF& fold);

    // The filtered renderer (the default) or the plain mesh renderer.
    bool filteredRendering() const;
    void setFilteredRendering(bool on);

    // The base image point seen at a widget point, through the lens (the
    // inverse displacement); false outside the picture.
    bool imagePointAt(const QPointF& widgetPoint, QPointF* imagePoint) const;
    // The picture as last rendered, lens outline and handles included, in
    // device pixels.
    QImage renderedImage() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The lens moved, was resized or changed magnification, scoop or fold.
    void lensChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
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
    virtual ~anmLensTileSource();
    // The layer's full size in its own pixels.
    virtual QSize layerSize() const = 0;
    // The layer's pixels in `rect` (its own pixels) scaled to `size`, 32-bit
    // RGB; as fine as it has them now (coarser tiles stretched), never
    // waiting for a tile. A null image shows the background.
    virtual QImage region(const QRect& rect, const QSize& size) = 0;
};

#endif
