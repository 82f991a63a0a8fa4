/*
 * Implements a Qt widget that fits a base image to its size and renders one rectangular lens over
 * it, with all library objects and images kept in a private Scene built once in the constructor.
 * fit() sizes the output image, canvas and coordinate mappings to the widget, and render() fills
 * the output through the active presentation, then draws the decorations onto it. Setters and
 * input handlers change the lens in world units, which are output pixels, and most then call
 * refresh() to render, schedule a paint and emit lensChanged when the lens snapshot differs.
 * paintEvent only copies the last output to the screen.
 */
#include "anm/widget/anmLensWidget.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmDropoff.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"
#include "anm/render/anmMeshPresentation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Given to the lens space; magnification is converted against it, here directly and elsewhere
// through space->viewDistance.
const float viewDistance = 512.0f;
// The default lens, in screen pixels, as the demonstration program shows it.
const float defaultFocus = 29.0f;
const float defaultShoulder = 100.0f;
const float defaultScoop = 0.3f;
const float defaultMagnification = 3.0f;
// One press of + or -, or one notch of the wheel.
const float magnificationStep = 0.5f;
// Qt reports one standard wheel notch as an angle delta of 120 eighths of a degree, so wheelEvent
// divides by this and one notch changes magnification by magnificationStep.
const int wheelNotch = 120;
// [ and ] and their Shift forms grow or shrink by this factor.
const float sizeFactor = 1.1f;
// The smallest focus side a key leaves, in screen pixels.
const float smallestFocus = 4.0f;

// Combined once and switched on together on the decorator in Scene's constructor.
const int decoration = anmLensDecorator::ScoopStrip | anmLensDecorator::MagnifierStrip
                       | anmLensDecorator::EdgeHandles | anmLensDecorator::CornerHandles
                       | anmLensDecorator::FramedOutline;

// Returns 32-bit images unchanged, so Qt can share their data, and converts any other format to
// RGB32; a null image passes through as null.
QImage rgb32(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

anmLensTileSource::~anmLensTileSource() = default;

// World units equal output pixels: `scale` converts them to base image pixels for the public API,
// and `ratio` converts widget logical pixels to device pixels.
struct anmLensWidget::Scene
{
    anmLensSpace* space = nullptr;
    anmRectLens* lens = nullptr;
    anmFilteredPresentation* filtered = nullptr;
    anmMeshPresentation* mesh = nullptr;
    anmImageBuffers* buffers = nullptr;
    anmImageCanvas* canvas = nullptr;
    anmLensDecorator* decorator = nullptr;
    anmQtLensController* controller = nullptr;
    // Not owned: set by setTileSource and only read from; when non-null, render() pulls the lens
    // layer from it instead of using lensLayer.
    anmLensTileSource* tiles = nullptr;

    // baseLayer and lensLayer are the caller's images after rgb32; the buffers use baseView as the
    // base, so baseLayer keeps its full resolution.
    QImage baseLayer;
    QImage lensLayer;
    QImage baseView; // the base layer at the fitted size
    QImage tileImage; // the part of the tiled layer under the lens
    // Target the presentation renders into and paintEvent draws; null while there is no base image
    // or the device size is empty.
    QImage output;
    QPoint origin;  // of the output in the widget, device pixels
    // Device pixel ratio last applied; paintEvent compares it with the current one to detect a
    // move to another screen.
    double ratio = 1.0;
    // World units (output pixels) per base image pixel; 1 until the first
    // fit, so that lens values set before it are image pixels.
    double scale = 1.0;
    bool placed = false; // the lens was set by the program or the user
    bool pressed = false;

    // Snapshot of the lens fields read by values(), compared with exact float equality so
    // refresh() emits lensChanged only when one of them differs.
    struct Values
    {
        float x, y, fx, fy, height, scoop, focusW, focusH, s0, s1, s2, s3;
        bool operator==(const Values& o) const
        {
            return x == o.x && y == o.y && fx == o.fx && fy == o.fy && height == o.height && scoop == o.scoop
                   && focusW == o.focusW && focusH == o.focusH && s0 == o.s0 && s1 == o.s1 && s2 == o.s2
                   && s3 == o.s3;
        }
    };
    // Snapshot at the last report; fit paths that keep the lens on the same picture spot overwrite
    // it, so no signal follows them.
    Values shown{};

    // s0 to s3 are shoulderMinX, shoulderMaxX, shoulderMaxY, shoulderMinY, the same order
    // setShoulders takes them.
    Values values() const
    {
        return {lens->position.x, lens->position.y, lens->fold.x, lens->fold.y, lens->height, lens->scoop,
                lens->focusWidth, lens->focusHeight, lens->shoulderMinX, lens->shoulderMaxX,
                lens->shoulderMaxY, lens->shoulderMinY};
    }

    // Builds the objects in dependency order: space and lens, both presentations on the same
    // space, buffers on the filtered presentation, a placeholder canvas and the decorator, then
    // the controller. Each object kept in a member is anmRef'd here and anmUnref'd in the
    // destructor.
    Scene()
    {
        space = new anmLensSpace(viewDistance);
        anmRef(space);
        lens = new anmRectLens(defaultFocus, defaultFocus, new anmDropoff());
        lens->setShoulders(defaultShoulder, defaultShoulder, defaultShoulder, defaultShoulder);
        lens->setScoop(defaultScoop);
        // Before the first fit these lengths are in screen pixels; fit() replaces them with
        // device-pixel values when nothing has placed the lens.
        lens->setMagnification(defaultMagnification, viewDistance, false);
        anmRef(lens);
        space->addLens(lens, 0);

        filtered = new anmFilteredPresentation();
        anmRef(filtered);
        filtered->setLensSpace(space);
        filtered->setBackground(0, 0, 0);
        mesh = new anmMeshPresentation();
        anmRef(mesh);
        mesh->setLensSpace(space);
        mesh->setRingSteps(4);
        mesh->setQuality(0);
        mesh->setExactEdges(true);
        mesh->setBackground(0, 0, 0);
        // Starts on the filtered presentation, which is exactly what filteredRendering() tests
        // for.
        buffers = new anmImageBuffers(filtered);
        anmRef(buffers);

        // Placeholder 1x1 size; fit() sets the real world bounds and device size before render()
        // can draw anything.
        canvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, 1.0f, 1.0f), 1, 1, buffers);
        canvas->setColour(anmColour(150, 150, 150, 255));
        canvas->blend = false;
        canvas->viewTransform()->setWorldYUp(false);
        anmRef(canvas);
        decorator = new anmLensDecorator(canvas, lens, space);
        decorator->flags.set(decoration, true);
        anmRef(decorator);

        // Held by the controller only; widget and world share the downward y axis.
        auto* transform = new anmViewTransform();
        // Both axes point down, as in Qt widget coordinates, so no flip lies between mouse events
        // and world points.
        transform->flags.set(anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp, false);
        controller = new anmQtLensController(lens, space);
        controller->setDecorator(decorator);
        controller->setMaxMagnification(7.0f);
        controller->setViewTransform(transform);
        anmRef(controller);
        // The report baseline starts at the defaults, so construction emits nothing.
        shown = values();
    }

    // Releases happen in exact reverse of construction order.
    ~Scene()
    {
        // The buffers point to images of this object: detach them first.
        for (int index = 0; index < 3; ++index)
            buffers->setBuffer(index, nullptr);
        anmUnref(controller);
        anmUnref(decorator);
        anmUnref(canvas);
        anmUnref(buffers);
        anmUnref(mesh);
        anmUnref(filtered);
        anmUnref(lens);
        anmUnref(space);
    }

    // Multiplies every length of the lens by f.
    void rescaleLens(float f)
    {
        // Used when world units per image pixel change, so the lens covers the same image spot at
        // the same image size. Example: scale 0.8 to 0.4 gives f = 0.5, so a focus 40 wide at
        // (200, 100) becomes 20 wide at (100, 50).
        lens->setFocusWidth(lens->focusWidth * f);
        lens->setFocusHeight(lens->focusHeight * f);
        lens->setShoulders(lens->shoulderMinX * f, lens->shoulderMaxX * f, lens->shoulderMaxY * f,
                           lens->shoulderMinY * f);
        lens->setFold(lens->fold.x * f, lens->fold.y * f);
        lens->setPosition(anmPoint(lens->position.x * f, lens->position.y * f));
    }

    // Fits the base layer into `device` pixels of a widget `logical` in size.
    void fit(const QSize& device, const QSize& logical)
    {
        // Buffers are detached before the images below may be reallocated; an early return leaves
        // them unset, and render() does nothing with a null output.
        for (int index = 0; index < 3; ++index)
            buffers->setBuffer(index, nullptr);
        if (baseLayer.isNull() || device.isEmpty()) {
            output = QImage();
            return;
        }
        // Largest size of the base's aspect that fits the device, at least 1x1. Example: base
        // 1000x500 into 800x800 device pixels gives 800x400, so scale becomes 0.8 and origin (0,
        // 200).
        const QSize fitted = baseLayer.size().scaled(device, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        const double now = double(fitted.width()) / double(baseLayer.width());
        // The first fit, with no lens set by the caller or user, puts the default lens in the
        // centre, its focus and shoulders in device pixels so they match the screen sizes. Later
        // fits only rescale by the change of scale, keeping the lens on the same image spot.
        if (!placed) {
            // The default lens: in the middle, its size on screen.
            const float r = float(ratio);
            lens->setFocusWidth(defaultFocus * r);
            lens->setFocusHeight(defaultFocus * r);
            lens->setShoulders(defaultShoulder * r, defaultShoulder * r, defaultShoulder * r,
                               defaultShoulder * r);
            lens->setFold(0.0f, 0.0f);
            lens->setPosition(anmPoint(float(fitted.width()) * 0.5f, float(fitted.height()) * 0.5f));
            placed = true;
        } else if (now != scale) {
            rescaleLens(float(now / scale));
        }
        scale = now;
        // Smooth scaling happens only when the sizes differ; equal sizes share baseLayer's data.
        baseView = fitted == baseLayer.size()
                       ? baseLayer
                       : baseLayer.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        baseView = rgb32(baseView);
        // Output is reallocated only when its size changes.
        if (output.size() != fitted)
            output = QImage(fitted, QImage::Format_RGB32);
        origin = QPoint((device.width() - fitted.width()) / 2, (device.height() - fitted.height()) / 2);

        buffers->setBuffer(anmSourceBuffers::BaseImage, &baseView);
        buffers->setBuffer(anmSourceBuffers::TargetImage, &output);
        // Without a tile source the lens layer, or the base itself when there is none, is the
        // source; with one, readTiles sets the source on every render.
        if (!tiles)
            buffers->setBuffer(anmSourceBuffers::SourceImage, lensLayer.isNull() ? &baseLayer : &lensLayer);

        const float w = float(fitted.width());
        const float h = float(fitted.height());
        canvas->setWorldBounds(anmBounds(0.0f, 0.0f, w, h));
        canvas->setDeviceSize(unsigned(fitted.width()), unsigned(fitted.height()));
        // Decorations are scaled by the device ratio, so handles and strips keep their on-screen
        // size.
        decorator->scaleX = decorator->scaleY = float(ratio);
        // Widget point (x, y) is world point (x * ratio - ox, y * ratio - oy).
        const float r = float(ratio);
        anmViewTransform* transform = controller->viewTransform();
        // World bounds span the whole widget, not just the output, so points in the margins map
        // outside the output. Example: ratio 2, origin (0, 200), widget point (100, 150) becomes
        // world (200, 100).
        transform->setWorld(anmBounds(-float(origin.x()), -float(origin.y()),
                                      float(logical.width()) * r - float(origin.x()),
                                      float(logical.height()) * r - float(origin.y())));
        transform->setDevice(anmBounds(0.0f, 0.0f, float(logical.width()), float(logical.height())));
        // The same rectangle as the canvas's world bounds, the output's area in world units.
        controller->setConstraintBounds(anmBounds(0.0f, 0.0f, w, h));
    }

    // Reads the part of the tiled layer the lens shows, at the resolution
    // it is shown at, and lets the whole output show the layer through it.
    void readTiles()
    {
        const QSize layer = tiles->layerSize();
        anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
        // Bounds of the whole lens in world units; only the layer region under them is read.
        lens->getBounds(outer);
        // With no layer or no output the source is unset, so the presentation shows its background
        // there.
        if (layer.isEmpty() || output.isNull()) {
            tileImage = QImage();
            buffers->setBuffer(anmSourceBuffers::SourceImage, nullptr);
            return;
        }
        // Layer pixels per output pixel.
        const double kx = double(layer.width()) / double(output.width());
        const double ky = double(layer.height()) / double(output.height());
        // Lens bounds in layer pixels, rounded outward, widened by 2 pixels on each side and
        // clipped to the layer. Example: x0 = 100, x1 = 300 with kx = 5 gives x from 498 to 1502,
        // 1005 pixels wide.
        const QRect part = QRect(QPoint(int(std::floor(outer.x0 * kx)) - 2, int(std::floor(outer.y0 * ky)) - 2),
                                 QPoint(int(std::ceil(outer.x1 * kx)) + 2, int(std::ceil(outer.y1 * ky)) + 2))
                           & QRect(QPoint(0, 0), layer);
        if (part.isEmpty()) {
            tileImage = QImage();
            buffers->setBuffer(anmSourceBuffers::SourceImage, nullptr);
            return;
        }
        // The focus shows output pixels magnified: no finer than that is needed.
        const double m = std::max(1.0f, lens->magnification(space->viewDistance));
        // Read resolution relative to the layer, capped at the layer's own. Example: m = 3, kx = 5
        // gives fx = 0.6, so the 1005-pixel part is asked for at 603 pixels wide; with kx = 2 it
        // would be 1, full resolution.
        const double fx = std::min(1.0, m / kx);
        const double fy = std::min(1.0, m / ky);
        const QSize size(std::max(1, int(std::ceil(part.width() * fx))), std::max(1, int(std::ceil(part.height() * fy))));
        // The source may return any format or null; rgb32 normalises it, and a null result unsets
        // the source.
        tileImage = rgb32(tiles->region(part, size));
        buffers->setBuffer(anmSourceBuffers::SourceImage, tileImage.isNull() ? nullptr : &tileImage);
        if (tileImage.isNull())
            return;
        // The whole layer in the pixels of the part read.
        const float sx = float(tileImage.width()) / float(part.width());
        const float sy = float(tileImage.height()) / float(part.height());
        // Places the full layer in tileImage's pixels, so the part read sits at its true place
        // over the base. Example: part x 498 with sx 0.6 gives a window from -298.8 to 2101.2
        // across a 4000-wide layer.
        buffers->setSourceWindow(anmBounds(-float(part.x()) * sx, -float(part.y()) * sy,
                                           float(layer.width() - part.x()) * sx,
                                           float(layer.height() - part.y()) * sy));
    }

    // Tiles are read before the buffers update because the part read depends on the lens as it is
    // now; the decorator then draws onto the freshly rendered output.
    void render()
    {
        if (output.isNull())
            return;
        if (tiles)
            readTiles();
        buffers->update(true);
        decorator->setCanvas(canvas);
        decorator->draw(true);
    }

    // Widget logical point to world point through the transform fit() configured.
    anmPoint toWorld(const QPointF& widgetPoint) const
    {
        return controller->viewTransform()->toWorld(anmPoint(float(widgetPoint.x()), float(widgetPoint.y())));
    }
};

// No image exists yet, so nothing is shown until setImages supplies a base image.
anmLensWidget::anmLensWidget(QWidget* parent) : QWidget(parent), scene_(std::make_unique<Scene>())
{
    // Tracking lets mouseMoveEvent update the cursor while no button is held; strong focus lets
    // the lens keys arrive.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt skips clearing the background, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    scene_->ratio = devicePixelRatioF();
}

anmLensWidget::~anmLensWidget() = default;

// Called after changes the caller should hear of; the snapshot comparison keeps no-op changes from
// emitting lensChanged.
void anmLensWidget::refresh()
{
    scene_->render();
    update();
    const Scene::Values now = scene_->values();
    if (!(now == scene_->shown)) {
        scene_->shown = now;
        emit lensChanged();
    }
}

// Converting first means fit and the buffers only see 32-bit images; fit places the default lens
// on the first base image.
void anmLensWidget::setImages(const QImage& base, const QImage& lensLayer)
{
    scene_->baseLayer = rgb32(base);
    scene_->lensLayer = rgb32(lensLayer);
    // Device size is the logical size times the ratio, rounded; every fit call uses this same
    // formula.
    const QSize device(int(std::lround(width() * scene_->ratio)), int(std::lround(height() * scene_->ratio)));
    scene_->fit(device, size());
    scene_->render();
    update();
    // A new base size moves the lens on the screen, not on the picture.
    scene_->shown = scene_->values();
}

QImage anmLensWidget::baseImage() const
{
    return scene_->baseLayer;
}

QImage anmLensWidget::lensImage() const
{
    return scene_->lensLayer;
}

// Refits so the source buffer is rebuilt: without a source the lens images go back in, with one
// readTiles supplies it during render. No lensChanged is emitted here.
void anmLensWidget::setTileSource(anmLensTileSource* source)
{
    scene_->tiles = source;
    const QSize device(int(std::lround(width() * scene_->ratio)), int(std::lround(height() * scene_->ratio)));
    scene_->fit(device, size());
    scene_->render();
    update();
}

anmLensTileSource* anmLensWidget::tileSource() const
{
    return scene_->tiles;
}

QPointF anmLensWidget::lensPosition() const
{
    const anmPoint p = scene_->lens->position;
    // World units back to base image pixels. Example: scale 0.8 and world x 400 reads as 500.
    return QPointF(p.x / scene_->scale, p.y / scene_->scale);
}

// Non-finite input is dropped; marking the lens placed stops the next fit from resetting it.
// Unlike the arrow keys, the position is not clamped to the picture.
void anmLensWidget::setLensPosition(const QPointF& position)
{
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
        return;
    scene_->placed = true;
    scene_->lens->setPosition(anmPoint(float(position.x() * scene_->scale), float(position.y() * scene_->scale)));
    // The scene's fold bookkeeping follows a lens put elsewhere.
    scene_->controller->foldChanged();
    refresh();
}

double anmLensWidget::magnification() const
{
    return scene_->lens->magnification(scene_->space->viewDistance);
}

void anmLensWidget::setMagnification(double magnification)
{
    if (!std::isfinite(magnification))
        return;
    // Example: with maximum 7, input 12 becomes 7 and input 0.5 becomes 1.
    const float m = std::clamp(float(magnification), 1.0f, scene_->controller->maxMagnification());
    scene_->lens->setMagnification(m, scene_->space->viewDistance, false);
    refresh();
}

double anmLensWidget::maximumMagnification() const
{
    return scene_->controller->maxMagnification();
}

// Rejects non-finite maxima and those below 1; a current magnification above the new maximum is
// lowered through setMagnification, which reports the change.
void anmLensWidget::setMaximumMagnification(double maximum)
{
    if (!std::isfinite(maximum) || maximum < 1.0)
        return;
    scene_->controller->setMaxMagnification(float(maximum));
    if (magnification() > maximum)
        setMagnification(maximum);
}

QSizeF anmLensWidget::focusSize() const
{
    // Divided by scale like every length getter, so values are in base image pixels.
    return QSizeF(scene_->lens->focusWidth / scene_->scale, scene_->lens->focusHeight / scene_->scale);
}

void anmLensWidget::setFocusSize(const QSizeF& size)
{
    // Rejects zero, negative and NaN sides, since NaN fails the > comparisons, and infinite ones.
    if (!(size.width() > 0.0 && size.height() > 0.0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return;
    scene_->placed = true;
    scene_->lens->setFocusWidth(float(size.width() * scene_->scale));
    scene_->lens->setFocusHeight(float(size.height() * scene_->scale));
    refresh();
}

QMarginsF anmLensWidget::shoulders() const
{
    const anmRectLens* l = scene_->lens;
    const double s = scene_->scale;
    return QMarginsF(l->shoulderMinX / s, l->shoulderMinY / s, l->shoulderMaxX / s, l->shoulderMaxY / s);
}

void anmLensWidget::setShoulders(const QMarginsF& shoulders)
{
    // Each margin must be finite and at least 0; NaN fails >= and one bad margin aborts the whole
    // call.
    const double values[4] = {shoulders.left(), shoulders.top(), shoulders.right(), shoulders.bottom()};
    for (double v : values)
        if (!(v >= 0.0) || !std::isfinite(v))
            return;
    scene_->placed = true;
    const double s = scene_->scale;
    // Left goes to minX, right to maxX, bottom to maxY and top to minY, the inverse of
    // shoulders().
    scene_->lens->setShoulders(float(shoulders.left() * s), float(shoulders.right() * s),
                               float(shoulders.bottom() * s), float(shoulders.top() * s));
    refresh();
}

double anmLensWidget::scoop() const
{
    return scene_->lens->scoop;
}

void anmLensWidget::setScoop(double scoop)
{
    if (!std::isfinite(scoop))
        return;
    // Example: 1.5 becomes 1 and -0.2 becomes 0. Unlike the size and position setters, this does
    // not mark the lens placed.
    scene_->lens->setScoop(std::clamp(float(scoop), 0.0f, 1.0f));
    refresh();
}

QPointF anmLensWidget::fold() const
{
    return QPointF(scene_->lens->fold.x / scene_->scale, scene_->lens->fold.y / scene_->scale);
}

void anmLensWidget::setFold(const QPointF& fold)
{
    if (!std::isfinite(fold.x()) || !std::isfinite(fold.y()))
        return;
    // Fold scales like the other lengths; placed is not set, so before the first fit the default
    // placement resets it to (0, 0).
    scene_->lens->setFold(float(fold.x() * scene_->scale), float(fold.y() * scene_->scale));
    scene_->controller->foldChanged();
    refresh();
}

bool anmLensWidget::filteredRendering() const
{
    // The active presentation is compared by pointer with the filtered one.
    return scene_->buffers->presentation() == scene_->filtered;
}

void anmLensWidget::setFilteredRendering(bool on)
{
    if (on == filteredRendering())
        return;
    // The cast gives both branches a common pointer type; the lens is unchanged, so it renders and
    // repaints without a report.
    scene_->buffers->setPresentation(on ? static_cast<anmPresentation*>(scene_->filtered) : scene_->mesh);
    scene_->render();
    update();
}

bool anmLensWidget::imagePointAt(const QPointF& widgetPoint, QPointF* imagePoint) const
{
    const QImage& output = scene_->output;
    const anmPoint seen = scene_->toWorld(widgetPoint);
    // The point must land inside the output in world units; margins and points beyond it return
    // false and leave imagePoint untouched.
    if (output.isNull() || !(seen.x >= 0.0f && seen.y >= 0.0f && seen.x < float(output.width())
                             && seen.y < float(output.height())))
        return false;
    anmPoint at = seen;
    // The presentation maps the seen point back to its undisplaced place; with no presentation the
    // seen point is used as is.
    if (anmPresentation* presentation = scene_->buffers->presentation())
        presentation->mapPoint(seen, at);
    // imagePoint may be null, to test only whether the point lies on the picture.
    if (imagePoint)
        *imagePoint = QPointF(at.x / scene_->scale, at.y / scene_->scale);
    return true;
}

QImage anmLensWidget::renderedImage() const
{
    return scene_->output;
}

QSize anmLensWidget::sizeHint() const
{
    const QSize base = scene_->baseLayer.size();
    if (base.isEmpty())
        return QSize(512, 512);
    // Example: a 2000x1000 base hints 512x256, and a 100x50 base is scaled up to the same 512x256.
    return base.scaled(QSize(512, 512), Qt::KeepAspectRatio);
}

QSize anmLensWidget::minimumSizeHint() const
{
    return QSize(64, 64);
}

void anmLensWidget::paintEvent(QPaintEvent*)
{
    // Moved to a screen of another pixel ratio: the lens keeps its size on
    // screen and its place on the picture.
    if (devicePixelRatioF() != scene_->ratio) {
        // Example: from ratio 1 to 2, f = 2, so scale and the lens both double in world units, and
        // fit then rescales only by whatever the rounding of the fitted size leaves over.
        const float f = float(devicePixelRatioF() / scene_->ratio);
        scene_->ratio = devicePixelRatioF();
        scene_->scale *= f;
        scene_->rescaleLens(f);
        const QSize device(int(std::lround(width() * scene_->ratio)), int(std::lround(height() * scene_->ratio)));
        scene_->fit(device, size());
        scene_->render();
        // The lens keeps its place on the picture, so the baseline is reset without a report.
        scene_->shown = scene_->values();
    }
    QPainter painter(this);
    const QImage& output = scene_->output;
    const double r = scene_->ratio;
    // Output rectangle in logical pixels. Example: ratio 2, origin (0, 200), output 800x400 gives
    // (0, 100, 400, 200).
    const QRectF shown(scene_->origin.x() / r, scene_->origin.y() / r, output.width() / r, output.height() / r);
    // Everything outside the output is filled by hand because the opaque-paint attribute leaves
    // those pixels unpainted.
    const QRegion margin = QRegion(rect()) - QRegion(shown.toAlignedRect());
    for (const QRect& m : margin)
        painter.fillRect(m, palette().window());
    if (!output.isNull())
        painter.drawImage(shown, output);
}

void anmLensWidget::resizeEvent(QResizeEvent*)
{
    // Only the ratio is re-read here; fit keeps the lens on the picture by rescaling it by the
    // change of scale. Qt repaints after a resize, so no update() is called.
    scene_->ratio = devicePixelRatioF();
    const QSize device(int(std::lround(width() * scene_->ratio)), int(std::lround(height() * scene_->ratio)));
    scene_->fit(device, size());
    scene_->render();
    // The lens keeps its place on the picture: no change to report.
    scene_->shown = scene_->values();
}

// Only a left press on a shown picture starts a drag, and the lens counts as placed from then on.
// The press emits nothing; the next refresh, on move or release, reports any change.
void anmLensWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || scene_->output.isNull())
        return;
    scene_->pressed = true;
    scene_->placed = true;
    scene_->controller->mousePress(event);
    scene_->render();
    update();
}

void anmLensWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (scene_->output.isNull())
        return;
    anmQtLensController* controller = scene_->controller;
    // A drag continues only while both the press flag and the left button hold; otherwise the move
    // is a hover.
    if (scene_->pressed && (event->buttons() & Qt::LeftButton)) {
        controller->mouseMove(event);
        refresh();
        return;
    }
    // Hit-tests the pointer's logical position to learn which drag a press would start, and shows
    // it as the cursor.
    controller->hitTest(anmPoint(float(event->position().x()), float(event->position().y())));
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (controller->mode()) {
    case anmLensController::Move:
        shape = Qt::SizeAllCursor;
        break;
    case anmLensController::Fold:
    case anmLensController::Place:
        shape = Qt::CrossCursor;
        break;
    case anmLensController::Magnify:
    case anmLensController::Scoop:
        shape = Qt::SizeVerCursor;
        break;
    case anmLensController::Resize:
        switch (controller->handle()) {
        case anmLensController::MinXEdge:
        case anmLensController::MaxXEdge:
            shape = Qt::SizeHorCursor;
            break;
        case anmLensController::MinYEdge:
        case anmLensController::MaxYEdge:
            shape = Qt::SizeVerCursor;
            break;
        case anmLensController::MinXMinYCorner:
        case anmLensController::MaxXMaxYCorner:
            shape = Qt::SizeFDiagCursor;
            break;
        // Any other handle gets the back-diagonal cursor.
        default:
            shape = Qt::SizeBDiagCursor;
        }
        break;
    default:
        break;
    }
    setCursor(shape);
}

void anmLensWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with no press of ours, such as one made over an empty picture, is ignored.
    if (event->button() != Qt::LeftButton || !scene_->pressed)
        return;
    scene_->pressed = false;
    scene_->controller->mouseRelease(event->position(), event);
    refresh();
}

void anmLensWidget::keyPressEvent(QKeyEvent* event)
{
    // Ctrl and Alt belong to the program's own keys.
    if (scene_->output.isNull() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Steps and limits below are in world units, so screen-pixel amounts are multiplied by the
    // ratio.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    anmRectLens* lens = scene_->lens;
    const float r = float(scene_->ratio);
    const float w = float(scene_->output.width());
    const float h = float(scene_->output.height());
    float lensScale = 1.0f;
    float focusScale = 1.0f;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Example: ratio 2 with Shift moves 20 world units, which is 10 screen pixels.
        const float step = (shift ? 10.0f : 1.0f) * r;
        const int dx = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
        const int dy = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
        // Clamped to the output, so keys never move the focus centre off the picture.
        lens->setPosition(anmPoint(std::clamp(lens->position.x + float(dx) * step, 0.0f, w),
                                   std::clamp(lens->position.y + float(dy) * step, 0.0f, h)));
        break;
    }
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        scene_->controller->changeMagnification(magnificationStep, true);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        scene_->controller->changeMagnification(-magnificationStep, true);
        break;
    // Shift selects the whole lens; without it, only the focus.
    case Qt::Key_BracketLeft:
        (shift ? lensScale : focusScale) = 1.0f / sizeFactor;
        break;
    case Qt::Key_BracketRight:
        (shift ? lensScale : focusScale) = sizeFactor;
        break;
    // Braces scale the whole lens regardless of Shift, so Shift+[ and Shift+] work whether the key
    // arrives as a bracket or a brace.
    case Qt::Key_BraceLeft:
        lensScale = 1.0f / sizeFactor;
        break;
    case Qt::Key_BraceRight:
        lensScale = sizeFactor;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Example: output 800x400 at ratio 2 keeps the focus between 8 and 800 world units; ] on a 58
    // focus gives 63.8.
    const float limit = std::max(w, h);
    if (focusScale != 1.0f) {
        lens->setFocusWidth(std::clamp(lens->focusWidth * focusScale, smallestFocus * r, limit));
        lens->setFocusHeight(std::clamp(lens->focusHeight * focusScale, smallestFocus * r, limit));
    } else if (lensScale != 1.0f) {
        // The whole lens, as long as it neither vanishes nor outgrows the picture.
        anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
        lens->getBounds(outer);
        // Growth is refused when the outer side would exceed twice the larger output side, and any
        // step is refused when the smaller focus side would fall below the minimum; a refused step
        // leaves the lens as it was. The fold is not scaled.
        const float side = std::max(outer.width(), outer.height()) * lensScale;
        const float smallest = std::min(lens->focusWidth, lens->focusHeight) * lensScale;
        if (smallest >= smallestFocus * r && (lensScale < 1.0f || side <= 2.0f * limit)) {
            lens->setFocusWidth(lens->focusWidth * lensScale);
            lens->setFocusHeight(lens->focusHeight * lensScale);
            lens->setShoulders(lens->shoulderMinX * lensScale, lens->shoulderMaxX * lensScale,
                               lens->shoulderMaxY * lensScale, lens->shoulderMinY * lensScale);
        }
    }
    // Every handled key marks the lens placed, even when a clamp or refusal left it unchanged;
    // refresh then reports only a real change.
    scene_->placed = true;
    refresh();
}

void anmLensWidget::wheelEvent(QWheelEvent* event)
{
    // Plain wheel turns are ignored, so Qt passes them on to the parent.
    if (!(event->modifiers() & Qt::ControlModifier) || scene_->output.isNull()) {
        event->ignore();
        return;
    }
    if (event->angleDelta().y() != 0) {
        // Example: an angle delta of 240 (two notches) adds 1.0 and -120 subtracts 0.5; smaller
        // deltas from smooth-scrolling devices give fractional steps.
        scene_->controller->changeMagnification(
            magnificationStep * float(event->angleDelta().y()) / float(wheelNotch), true);
        refresh();
    }
    event->accept();
}
