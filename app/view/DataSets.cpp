#include "DataSets.h"

#include "DataFolder.h"
#include "Diagnostics.h"
#include "DragAid.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "ImageLoading.h"
#include "LayerOpening.h"
#include "LensAnchor.h"
#include "TiledLayers.h"

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmRect.h"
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
#include "anm/render/anmWorkers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char *const defaultBaseFile = "layerImages/Seattle/seattleMap.jpg";
const char *const defaultLensFile = "layerImages/Seattle/seattlePhoto.jpg";
const float viewDistance = 512.0f;
const QRgb backdropGrey = 0xFFD6D6D6;

// Handles and strips belong to the lens tool; the outline shows in every tool.
const int lensToolDecoration = anmLensDecorator::ScoopStrip | anmLensDecorator::MagnifierStrip
                               | anmLensDecorator::EdgeHandles | anmLensDecorator::CornerHandles;

DataSets::MessageBoxHook &messageBoxHook()
{
    static DataSets::MessageBoxHook hook;
    return hook;
}

anmPoint pointOf(const QMouseEvent *e)
{
    // Kept with its fraction: on a HiDPI screen it tells device pixels apart.
    const QPointF p = e->position();
    return anmPoint(float(p.x()), float(p.y()));
}

// The buttons and keys held just before the event is exactly the left button.
bool leftButtonOnly(const QMouseEvent *e)
{
    return (e->buttons() | e->button()) == Qt::LeftButton && e->modifiers() == Qt::NoModifier;
}

} // namespace

DataSets::DataSets(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Every pixel is painted from the output or the backdrop: no erasing, and
    // a partial repaint leaves the rest of the widget as it was.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(512, 512);
    setMouseTracking(true);
    // A click into the picture takes the keyboard: the arrows, Space and the
    // lens keys then reach the window's key handling, whatever was clicked before.
    setFocusPolicy(Qt::StrongFocus);
    ratio = devicePixelRatioF();

    editJournal = std::make_unique<EditJournal>();
    tiles = std::make_unique<TiledLayers>();
    space = new anmLensSpace(viewDistance);
    lensPicker.attach(space);
    anmRef(space);

    baseFile = dataPath(QString::fromLatin1(defaultBaseFile));
    lensFile = dataPath(QString::fromLatin1(defaultLensFile));
    drawingColour = anmColour(0, 0, 0, 255);

    buildBuffers();
    buildScene();
    createScrollBars();
    ready = true;
    setEditor(std::make_unique<EditingTools>(this));
}

DataSets::~DataSets()
{
    editor.reset();
    anmUnref(theLens);
    anmUnref(space);
    anmUnref(buffers);
    anmUnref(mesh);
    anmUnref(filtered);
    anmUnref(lensCanvas);
    anmUnref(lensDecorator);
    anmUnref(controller);
}

int DataSets::handleEvent(int, anmObject *, std::intptr_t, std::intptr_t)
{
    return 0;
}

void DataSets::buildBuffers()
{
    mesh = new anmMeshPresentation();
    anmRef(mesh);
    filtered = new anmFilteredPresentation();
    anmRef(filtered);
    buffers = new anmImageBuffers(filtered);
    anmRef(buffers);

    filtered->setLensSpace(space);
    filtered->setBackground(0, 0, 0);
    // The shoulders show the lens layer's pixels as the view around them does.
    filtered->setSharpFrom(float(sharpPixelZoom));
    filtered->setThreads(int(std::min(2u, std::max(1u, std::thread::hardware_concurrency()))));
    mesh->setLensSpace(space);
    mesh->setRingSteps(4);
    mesh->setQuality(0);
    mesh->setExactEdges(true);
    mesh->setBackground(0, 0, 0);

    const int w = deviceSize().width();
    const int h = deviceSize().height();
    baseFullImage = QImage(1024, 1024, QImage::Format_RGB32);
    baseFullImage.fill(backdropGrey);
    baseViewImage = QImage(w, h, QImage::Format_RGB32);
    baseViewImage.fill(backdropGrey);
    output = QImage(w, h, QImage::Format_RGB32);
    output.fill(backdropGrey);
    backdropImage = QImage(w, h, QImage::Format_RGB32);
    backdropImage.fill(backdropGrey);
    viewW = w;
    viewH = h;
    port.reset(QSize(w, h), QSize(w, h), QSize(w, h));

    buffers->setBuffer(anmSourceBuffers::SourceImage, &baseFullImage);
    buffers->setBuffer(anmSourceBuffers::BaseImage, &baseViewImage);
    buffers->setBuffer(anmSourceBuffers::TargetImage, &output);
}

void DataSets::buildScene()
{
    // World units are device pixels: the lens looks the same size on any screen.
    const float r = float(ratio);
    theLens = new anmRectLens(29.0f * r, 29.0f * r, new anmDropoff());
    theLens->setShoulderX(100.0f * r, 100.0f * r);
    theLens->setShoulderY(100.0f * r, 100.0f * r);
    theLens->setPosition(anmPoint(214.0f * r, 214.0f * r));
    theLens->setScoop(0.3f);
    theLens->setMagnification(3.0f, space->viewDistance, false);
    anmRef(theLens);
    space->addLens(theLens, 0);

    buildLensTool();
}

void DataSets::buildLensTool()
{
    const QSize device = deviceSize();
    const float w = float(device.width());
    const float h = float(device.height());

    lensCanvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, w, h), device.width(), device.height(), buffers);
    lensCanvas->setColour(anmColour(150, 150, 150, 255));
    lensCanvas->blend = false;
    lensCanvas->viewTransform()->setWorldYUp(false);
    anmRef(lensCanvas);

    lensDecorator = new anmLensDecorator(lensCanvas, theLens, space);
    lensDecorator->flags.set(anmLensDecorator::ScoopStrip | anmLensDecorator::FramedOutline, true);
    // Handles, strips and hit tolerances keep their size on screen.
    lensDecorator->scaleX = lensDecorator->scaleY = float(ratio);
    anmRef(lensDecorator);

    // Held by the controller only; widget and world share the downward y axis.
    auto *transform = new anmViewTransform();
    transform->setWorld(anmBounds(0.0f, 0.0f, w, h));
    transform->setDevice(anmBounds(0.0f, 0.0f, float(width()), float(height())));
    transform->flags.set(anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp, false);

    controller = new anmQtLensController(theLens, space);
    controller->setDecorator(lensDecorator);
    controller->setMaxMagnification(7.0f);
    controller->setConstraintBounds(anmBounds(0.0f, 0.0f, w, h));
    controller->setViewTransform(transform);
    anmRef(controller);
}

void DataSets::refitLensTool()
{
    const float w = float(width());
    const float h = float(height());
    const float vw = float(viewW);
    const float vh = float(viewH);

    // Widget point (x, y) is world point (x * ratio - ox, y * ratio - oy), with
    // (ox, oy) where the output is shown in device pixels: a pointer lands on
    // the output pixel painted under it.
    anmViewTransform *transform = controller->viewTransform();
    if (transform) {
        const float r = float(ratio);
        const QPoint o = deviceOrigin();
        transform->setWorld(anmBounds(-float(o.x()), -float(o.y()), w * r - float(o.x()), h * r - float(o.y())));
        transform->setDevice(anmBounds(0.0f, 0.0f, w, h));
    }
    lensDecorator->scaleX = lensDecorator->scaleY = float(ratio);
    controller->setConstraintBounds(anmBounds(0.0f, 0.0f, vw, vh));
    lensCanvas->setWorldBounds(anmBounds(0.0f, 0.0f, vw, vh));
    lensCanvas->setDeviceSize(unsigned(viewW), unsigned(viewH));
}

void DataSets::fitLayers(bool lensSource)
{
    // The view-size images are fitted to the widget's device pixels.
    const int W = deviceSize().width();
    const int H = deviceSize().height();
    const QSize layer = baseLayerSize();
    const double w = layer.width();
    const double h = layer.height();

    if (w > h) {
        viewW = W;
        viewH = int(W * h / w);
    } else {
        viewH = H;
        viewW = int(H * w / h);
    }
    if (viewW > W) {
        viewW = W;
        viewH = int(W * h / w);
    }
    if (viewH > H) {
        viewH = H;
        viewW = int(H * w / h);
    }
    // A sliver of a picture (or a collapsed widget) still gets one pixel.
    viewW = std::max(viewW, 1);
    viewH = std::max(viewH, 1);

    // A base layer smaller than the view is enlarged once; a larger one keeps
    // its resolution for the lens.
    if ((w < viewW || h < viewH) && !tiledBase())
        baseFullImage = baseFullImage.scaled(viewW, viewH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize fitted(viewW, viewH);
    if (keepZoom && port.layerSize() == baseLayerSize())
        port.setDevice(QSize(W, H), fitted);
    else
        port.reset(baseLayerSize(), QSize(W, H), fitted);
    port.setMaxZoom(Viewport::maxZoom(baseLayerSize(), lensLayerSize(), fitted));
    buildBasePyramid();

    backdropImage = QImage(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
    backdropImage.fill(backdropGrey);
    backdropImage.setDevicePixelRatio(ratio);
    // New images: nothing may stay installed from the old size.
    baseViewImage = QImage();
    output = QImage();
    layoutView();
    installLensSource(lensSource);
    stale = true;
    // Edits are journalled in pixels of the layers as they are now.
    editJournal->setLayerSizes({baseLayerSize(), lensLayerSize()});
}

bool DataSets::loadLayers(Chosen chosen)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);

    QImage base;
    std::unique_ptr<TiledLayer> tiledBaseLayer;
    LayerReadError why = LayerReadError::None;
    if (!readLayer(baseFile, &base, &tiledBaseLayer, &why)) {
        QApplication::restoreOverrideCursor();
        failedFile = baseFile;
        showLoadError(baseFile, why);
        return false;
    }
    qCInfo(lcLayerFiles, " source copy %s", qPrintable(baseFile));

    // Both files are read before anything changes, so that a lens file that
    // fails leaves the view as it was.
    QImage lens;
    std::unique_ptr<TiledLayer> tiledLensLayer;
    if (!readLayer(lensFile, &lens, &tiledLensLayer, &why)) {
        QApplication::restoreOverrideCursor();
        failedFile = lensFile;
        showLoadError(lensFile, why);
        if (chosen == LensChosen)
            return false;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (tiles->lens)
            tiledLensLayer = std::move(tiles->lens);
        else if (!lensLayerImage.isNull())
            lens = lensLayerImage;
        else if (tiledBaseLayer)
            tiledLensLayer = openTiledLayer(baseFile);
        else
            lens = base;
    }

    LensAnchor anchor;
    anchor.take(theLens, QSizeF(viewW, viewH));
    baseFullImage = base;
    base = QImage();
    lensLayerImage = lens;
    adoptTiledLayers(std::move(tiledBaseLayer), std::move(tiledLensLayer));
    fitLayers(true);
    anchor.apply(theLens, QSizeF(viewW, viewH));
    keepLensInView();

    fresh = 1;
    stale = true;
    QApplication::restoreOverrideCursor();
    emit layerFilesChanged();
    return true;
}

bool DataSets::readLayer(const QString &name, QImage *image, std::unique_ptr<TiledLayer> *tiled, LayerReadError *why)
{
    QString error;
    servedFailure.clear();
    const LayerRoute route = layerRoute(name);
    if (route == LayerRoute::Refused) {
        *why = LayerReadError::Unreadable;
        return false;
    }
    if (route == LayerRoute::Tiled) {
        *tiled = openTiledLayer(name, &error);
        if (*tiled) {
            *why = LayerReadError::None;
            return true;
        }
        qCInfo(lcLayerFiles, "%s: %s", qPrintable(layerAddress(name)), qPrintable(layerAddress(error)));
        *why = LayerReadError::Unreadable;
        // A small file GDAL cannot take may still be read whole.
        if (isLayerUrl(name)) {
            servedFailure = servedLayerFailure(error);
            return false;
        }
    }
    if (readLayerImage(name, image, why))
        return true;
    // Formats only GDAL reads.
    if (*why == LayerReadError::Unreadable && !inMemoryFormat(name)) {
        *tiled = openTiledLayer(name, &error);
        if (*tiled) {
            *why = LayerReadError::None;
            return true;
        }
    }
    return false;
}

void DataSets::keepLensInView()
{
    // A new picture of another shape must not leave the lens beyond the
    // output, where the mouse cannot reach it.
    const anmPoint at = theLens->position;
    const anmPoint inside(std::clamp(at.x, 0.0f, float(viewW)), std::clamp(at.y, 0.0f, float(viewH)));
    if (!(inside == at))
        theLens->setPosition(inside);
}

void DataSets::setMessageBoxHook(MessageBoxHook hook)
{
    messageBoxHook() = std::move(hook);
}

int DataSets::execMessageBox(QMessageBox &box)
{
    if (messageBoxHook())
        messageBoxHook()(&box);
    return box.exec();
}

void DataSets::discardEdits()
{
    if (editor)
        editor->discardEdits();
}

void DataSets::settleEdits()
{
    if (editor)
        editor->settle();
}

void DataSets::showLoadError(const QString &file, LayerReadError why)
{
    // A server's answer says what happened; the address is shown without credentials.
    const QString text = !servedFailure.isEmpty()
                             ? QStringLiteral("Could not load the specified file, %1.\n").arg(servedFailure)
                         : why == LayerReadError::Damaged
                             ? QStringLiteral("Could not load the specified file, it is damaged: only part of "
                                              "the picture could be read.\n")
                             : QStringLiteral(
                                   "Could not load the specified file, it may be missing or in the wrong format.\n");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Could Not Load File"), text + layerAddress(file),
                    QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    execMessageBox(box);
    // What the status bar said before the box no longer holds.
    emit statusCleared();
}

bool DataSets::setBaseImageFile(const QString &name)
{
    const QString previous = baseFile;
    baseFile = name;
    if (!loadLayers()) {
        // A name that failed must not stay: later loads would fail on it.
        baseFile = previous;
        return false;
    }
    if (editor)
        editor->clearUndo();
    refreshView();
    return true;
}

bool DataSets::setLensImageFile(const QString &name)
{
    const QString previous = lensFile;
    lensFile = name;
    if (!loadLayers(LensChosen)) {
        lensFile = previous;
        return false;
    }
    if (editor)
        editor->clearUndo();
    refreshView();
    return true;
}

void DataSets::setStartFiles(const QString &base, const QString &lens)
{
    if (firstResize) {
        startBase = base;
        startLens = lens;
        return;
    }
    if (!base.isEmpty())
        setBaseImageFile(base);
    if (!lens.isEmpty())
        setLensImageFile(lens);
}

void DataSets::loadStartLayers()
{
    const QString defaultBase = baseFile;
    const QString defaultLens = lensFile;
    if (!startBase.isEmpty())
        baseFile = startBase;
    if (!startLens.isEmpty())
        lensFile = startLens;
    startBase.clear();
    startLens.clear();
    // As the menu would: a file that fails is reported and the layer it
    // was to replace (the default) stays.
    while (!loadLayers(lensFile == defaultLens ? BaseChosen : LensChosen)) {
        if (failedFile == baseFile && baseFile != defaultBase)
            baseFile = defaultBase;
        else if (failedFile == lensFile && lensFile != defaultLens)
            lensFile = defaultLens;
        else
            break;
    }
}

bool DataSets::setLayerFiles(const QString &base, const QString &lens)
{
    const QString previousBase = baseFile;
    const QString previousLens = lensFile;
    baseFile = base;
    lensFile = lens;
    // Both files must load: a lens file that fails changes nothing either.
    if (!loadLayers(LensChosen)) {
        baseFile = previousBase;
        lensFile = previousLens;
        return false;
    }
    if (editor)
        editor->clearUndo();
    refreshView();
    return true;
}

bool DataSets::enlargeBaseLayer(const QSize &size)
{
    QImage base;
    if (!readLayerImage(baseFile, &base) || (base.width() >= size.width() && base.height() >= size.height()))
        return false;
    // The same scaling as a load into a view of that size.
    baseFullImage = base.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (editor)
        editor->clearUndo();
    fitLayers(lensShowsLensLayer());
    refreshView();
    return baseFullImage.size() == size;
}

void DataSets::setDrawColour(const QColor &colour)
{
    const QRgb rgb = colour.rgb();
    drawingColour = anmColour(qRed(rgb), qGreen(rgb), qBlue(rgb), 255);
}

void DataSets::setStrokeWidth(int width)
{
    penWidth = std::clamp(width, 1, 32);
}

void DataSets::setFileBusy(int value)
{
    if (toolMode == CurveTool || toolMode == FillSelectionTool || toolMode == LineTool)
        busy = value;
}

void DataSets::setEditor(std::unique_ptr<DataSetsEditor> newEditor)
{
    editor = std::move(newEditor);
}

void DataSets::layerPixelsChanged(bool baseLayer, const QRect &layerRect)
{
    if (baseLayer)
        baseLayerChanged(layerRect);
    // The filtered presentation keeps reduced copies of the layer it shows.
    if (!filtered || layerRect.isEmpty() || baseLayer == lensShowsLensLayer())
        return;
    filtered->sourceChanged(anmRect(layerRect.left(), layerRect.top(), layerRect.right(), layerRect.bottom()));
}

void DataSets::setFilteredRendering(bool on)
{
    if (!buffers || on == filteredRendering())
        return;
    meshChosen = !on;
    applyViewport();
    stale = true;
    refreshView();
}

bool DataSets::filteredRendering() const
{
    return buffers && !meshChosen;
}

anmPresentation *DataSets::presentation() const
{
    return buffers ? buffers->presentation() : nullptr;
}

QPoint DataSets::outputOrigin() const
{
    const QPoint o = deviceOrigin();
    return QPoint(int(std::lround(o.x() / ratio)), int(std::lround(o.y() / ratio)));
}

QPoint DataSets::deviceOrigin() const
{
    // At fit the output is centred, as the viewport places the fitted picture.
    return port.outputRect().topLeft();
}

QSize DataSets::deviceSize() const
{
    // Rounded as the toolkit sizes a backing store or a grab.
    return QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
}

QRegion DataSets::scrollBarsShown() const
{
    QRegion bars = scrollBarCorner();
    for (QScrollBar *bar : {hBar, vBar})
        if (bar && bar->isVisible())
            bars += bar->geometry();
    return bars;
}

QRect DataSets::scrollBarCorner() const
{
    if (!hBar || !vBar || !hBar->isVisible() || !vBar->isVisible())
        return QRect();
    return QRect(vBar->x(), hBar->y(), vBar->width(), hBar->height());
}

void DataSets::repaintOutput(const QRect &changed)
{
    const QRegion region = QRegion(toLogical(changed.translated(deviceOrigin()))) - scrollBarsShown();
    if (!region.isEmpty())
        repaint(region);
}

QRect DataSets::toLogical(const QRect &device) const
{
    if (device.isEmpty())
        return QRect();
    const int x0 = int(std::floor(device.left() / ratio));
    const int y0 = int(std::floor(device.top() / ratio));
    const int x1 = int(std::ceil((device.right() + 1) / ratio));
    const int y1 = int(std::ceil((device.bottom() + 1) / ratio));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

QRect DataSets::toDevice(const QRect &logical) const
{
    if (logical.isEmpty())
        return QRect();
    const int x0 = int(std::floor(logical.left() * ratio));
    const int y0 = int(std::floor(logical.top() * ratio));
    const int x1 = int(std::ceil((logical.right() + 1) * ratio));
    const int y1 = int(std::ceil((logical.bottom() + 1) * ratio));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

bool DataSets::followDeviceRatio()
{
    const qreal now = screenRatio();
    if (now == ratio || !theLens)
        return false;
    if (!port.isFitted() && hasBaseLayer()) {
        // Another screen starts at fit, the lens on the same picture point.
        const QSize layer = baseLayerSize();
        const QPointF lensAt = port.worldToLayer(QPointF(theLens->position.x, theLens->position.y), layer);
        port.fit();
        layoutView();
        const QPointF at = port.layerToWorld(lensAt, layer);
        theLens->setPosition(anmPoint(float(at.x()), float(at.y())));
    }
    const float f = float(now / ratio);
    ratio = now;
    // The lens keeps its place on the picture and its size on screen.
    const anmPoint at = theLens->position;
    const anmPoint fold = theLens->fold;
    theLens->setFocusWidth(theLens->focusWidth * f);
    theLens->setFocusHeight(theLens->focusHeight * f);
    theLens->setShoulders(theLens->shoulderMinX * f, theLens->shoulderMaxX * f, theLens->shoulderMaxY * f,
                          theLens->shoulderMinY * f);
    theLens->setFold(fold.x * f, fold.y * f);
    theLens->setPosition(anmPoint(at.x * f, at.y * f));
    const QSize baseSize = baseLayerSize();
    if (buffers && hasBaseLayer()) {
        if (editor)
            editor->settle();
        fitLayers(lensShowsLensLayer());
        keepLensInView();
    }
    // Edits live in layer pixels; only a base layer enlarged anew loses them.
    if (editor && baseLayerSize() != baseSize)
        editor->forgetHistory();
    fresh = 1;
    stale = true;
    return true;
}

bool DataSets::lensShowsLensLayer() const
{
    return buffers
           && (buffers->buffer(anmSourceBuffers::SourceImage) == &lensLayerImage
               || (lensWindowShown() && tiles->windowShowsLens));
}

bool DataSets::draggingLens() const
{
    return ready && fresh != 1 && buttonIsDown && toolMode == LensTool && !stale && incrementalDrag;
}

void DataSets::renderFull()
{
    applyViewport();
    buffers->update(true);
    // The decoration drawn now lies in no region the buffers know of: the
    // next incremental update restores it too.
    lensDecorator->updateExtent();
    buffers->addPendingRegion(anmRect(lensDecorator->extent));
    if (lensIn == 1) {
        lensDecorator->setCanvas(lensCanvas);
        lensDecorator->draw(true);
    }
    stale = false;
    fresh = 0;
}

void DataSets::markLensRedrawn()
{
    // Both presentations write every pixel inside the lens's outer
    // rectangle, so the restore before a render need not copy the base view
    // there; a margin of two pixels leaves its edges to the restore.
    if (lensIn != 1 || !theLens || buffers->viewTransform())
        return;
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    theLens->getBounds(outer);
    const int margin = 2;
    const float x0 = std::ceil(outer.x0) + margin;
    const float y0 = std::ceil(outer.y0) + margin;
    const float x1 = std::floor(outer.x1) - margin;
    const float y1 = std::floor(outer.y1) - margin;
    const float limit = 1.0e9f;
    if (!(x0 < x1 && y0 < y1) || std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) > limit)
        return;
    buffers->setRedrawnArea(anmRect(int(x0), int(y0), int(x1), int(y1)));
}

QRect DataSets::renderIncremental()
{
    applyViewport();
    lensDecorator->updateExtent();
    const anmRect decoration(lensDecorator->extent);
    buffers->addPendingRegion(decoration);
    markLensRedrawn();
    QElapsedTimer rendering;
    rendering.start();
    buffers->update(false);
    tiles->renderMs = double(rendering.nsecsElapsed()) / 1e6;
    const anmRect changed = buffers->changedRegion();
    if (lensIn == 1)
        lensDecorator->draw(true);
    // So that the next update also restores where the decoration is now.
    buffers->addPendingRegion(decoration);
    return QRect(changed.min.x, changed.min.y, changed.width(), changed.height()) & QRect(0, 0, viewW, viewH);
}

void DataSets::refreshView()
{
    if (!buffers)
        return;
    if (draggingLens()) {
        repaintOutput(renderIncremental());
        return;
    }
    renderFull();
    repaint(rect());
}

void DataSets::paintEvent(QPaintEvent *e)
{
    // Moved to a screen of another ratio: everything is fitted and shown anew.
    const bool refitted = followDeviceRatio();
    if (stale)
        renderFull();
    QPainter painter(this);
    // The square between the two scroll bars belongs to them, not to the map.
    const QRegion corner = QRegion(scrollBarCorner()) & (refitted ? QRegion(rect()) : e->region());
    auto paintCorner = [&] {
        for (const QRect &r : corner)
            painter.fillRect(r, palette().window());
    };
    if (!refitted && paintStraight(painter, e->region())) {
        paintCorner();
        return;
    }
    // Whole device pixels are copied one to one: a device rectangle is drawn
    // into its exact logical counterpart.
    auto logical = [this](const QRect &d) {
        return QRectF(d.x() / ratio, d.y() / ratio, d.width() / ratio, d.height() / ratio);
    };
    const QRect shown(deviceOrigin(), output.size());
    const QRegion region = refitted ? QRegion(rect()) : e->region();
    for (const QRect &r : region) {
        const QRect d = toDevice(r);
        const QRect inside = d & shown;
        if (!inside.isEmpty())
            painter.drawImage(logical(inside), output, inside.translated(-shown.topLeft()));
        for (const QRect &border : QRegion(d).subtracted(shown))
            painter.drawImage(logical(border), backdropImage, border);
    }
    paintCorner();
    if (refitted)
        update();
}

bool DataSets::paintStraight(QPainter &painter, const QRegion &region)
{
    // The raster engine's own copy of the output is a plain row copy on one
    // core. Where the painter draws straight onto an image of the same pixel
    // layout, at a whole ratio and a whole-pixel offset, the rows are copied
    // there directly, a large area in two halves at once.
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || engine->type() != QPaintEngine::Raster)
        return false;
    auto *store = static_cast<QImage *>(device);
    const QImage::Format format = store->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform t = painter.deviceTransform();
    const qreal r = ratio;
    if (t.type() > QTransform::TxScale || std::round(r) != r || t.m11() != r || t.m22() != r
        || std::round(t.dx()) != t.dx() || std::round(t.dy()) != t.dy())
        return false;
    const QPoint offset(int(t.dx()), int(t.dy()));
    const QRect shown(deviceOrigin(), output.size());
    struct Copy
    {
        const QImage *from;
        QRect source;
        QPoint to;
    };
    std::vector<Copy> copies;
    long long pixels = 0;
    for (const QRect &logical : region) {
        const QRect d = toDevice(logical);
        const QRect inside = d & shown;
        if (!inside.isEmpty())
            copies.push_back({&output, inside.translated(-shown.topLeft()), inside.topLeft()});
        for (const QRect &border : QRegion(d).subtracted(shown))
            copies.push_back({&backdropImage, border, border.topLeft()});
        pixels += qint64(d.width()) * d.height();
    }
    // Everything must land inside the image, or the painter draws it.
    for (const Copy &c : copies)
        if (!store->rect().contains(QRect(c.to + offset, c.source.size())) || !c.from->rect().contains(c.source))
            return false;
    auto *target = reinterpret_cast<std::uint32_t *>(store->bits());
    const qsizetype targetStride = store->bytesPerLine() / 4;
    // Rows [share * h / parts, (share + 1) * h / parts) of every copy.
    auto run = [&](int share, int parts) {
        for (const Copy &c : copies) {
            const auto *from = reinterpret_cast<const std::uint32_t *>(c.from->constBits());
            const qsizetype fromStride = c.from->bytesPerLine() / 4;
            const int h = c.source.height();
            for (int y = share * h / parts; y < (share + 1) * h / parts; ++y)
                std::memcpy(target + (c.to.y() + offset.y() + y) * targetStride + c.to.x() + offset.x(),
                            from + (c.source.y() + y) * fromStride + c.source.x(),
                            sizeof(std::uint32_t) * std::size_t(c.source.width()));
        }
    };
    const int parts = pixels >= 1000000 ? 2 : 1;
    shareOut(parts, [&](int share) { run(share, parts); });
    return true;
}

void DataSets::shareOut(int parts, const std::function<void(int)> &part)
{
    if (parts <= 1 || std::thread::hardware_concurrency() < 2) {
        for (int i = 0; i < parts; ++i)
            part(i);
        return;
    }
    if (!helpers)
        helpers = std::make_unique<anmWorkers>(1);
    helpers->run(parts, part);
}

bool DataSets::event(QEvent *e)
{
    if (e->type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        || e->type() == QEvent::DevicePixelRatioChange
#endif
    ) {
        if (followDeviceRatio())
            update();
    }
    return QWidget::event(e);
}

void DataSets::resizeEvent(QResizeEvent *)
{
    if (!buffers || !hasBaseLayer() || baseViewImage.isNull() || output.isNull())
        return;
    // Edits live in layer pixels and survive the refit; the view copy is
    // scaled again from the layer. A stroke in progress ends first.
    if (editor)
        editor->settle();
    const QSize baseSize = baseLayerSize();
    followDeviceRatio();
    if (!port.isFitted()) {
        // Zoomed: the picture keeps its zoom, the lens its picture point and
        // its size on screen.
        const QSize layer = baseLayerSize();
        const QPointF lensAt = port.worldToLayer(QPointF(theLens->position.x, theLens->position.y), layer);
        keepZoom = true;
        fitLayers(lensShowsLensLayer());
        keepZoom = false;
        const QPointF at = port.layerToWorld(lensAt, layer);
        theLens->setPosition(anmPoint(float(at.x()), float(at.y())));
    } else {
        // The lens keeps its place and size on the picture.
        LensAnchor anchor;
        anchor.take(theLens, QSizeF(viewW, viewH));
        fitLayers(lensShowsLensLayer());
        anchor.apply(theLens, QSizeF(viewW, viewH));
    }
    // A base layer enlarged to the new view has other pixels than its records.
    if (editor && baseLayerSize() != baseSize)
        editor->forgetHistory();
    if (firstResize) {
        // It starts at the centre of the first picture.
        theLens->setPosition(anmPoint(float(viewW) * 0.5f, float(viewH) * 0.5f));
        firstResize = false;
        loadStartLayers();
        if (editor)
            editor->clearUndo();
    }
    fresh = 1;
    refreshView();
}

void DataSets::mousePressEvent(QMouseEvent *e)
{
    // The middle button, or Space and the left button, pan in every tool.
    if (!buttonIsDown && startPan(e))
        return;
    if (e->button() != Qt::LeftButton)
        return;
    const anmPoint p = pointOf(e);
    // The lens reacts only where it is drawn: not over the grey margin.
    if (toolMode == LensTool && !pictureRect().contains(e->position().toPoint()))
        return;
    buttonIsDown = true;
    if (toolMode == LensTool) {
        if (lensPicker.pickNearest(p)) {
            anmLens *picked = lensPicker.currentLens();
            lensDecorator->setLens(picked);
            controller->setLens(picked);
        }
        controller->mousePress(e);
    } else if (editor) {
        editor->press(toolMode, p);
    }
    refreshView();
}

void DataSets::mouseMoveEvent(QMouseEvent *e)
{
    // Moves queued behind a release that the drag aid has seen are stale.
    if (!DragAid::movesEnabled())
        return;
    pointer = e->position().toPoint();
    pointerInside = true;
    emit mapCoordinateChanged(mapCoordinateAt(pointer));
    if (continuePan(e))
        return;
    const bool leftOnly = e->buttons() == Qt::LeftButton && e->modifiers() == Qt::NoModifier;
    if (leftOnly && !buttonIsDown)
        return;

    const anmPoint p = pointOf(e);
    if (leftOnly) {
        if (toolMode == LensTool) {
            if (lensIn == 1)
                controller->mouseMove(e);
        } else if (editor && busy != 1) {
            editor->move(toolMode, p);
        }
        refreshView();
    } else if (toolMode == LensTool) {
        if (lensIn == 1)
            hoverLens(p);
    } else {
        emit toolHintShown();
    }
    if (buttonIsDown)
        drainWithinMove();
}

void DataSets::mouseReleaseEvent(QMouseEvent *e)
{
    if (endPan(e))
        return;
    endAt = DragAid::movesEnabled() ? pointOf(e)
                                    : anmPoint(float(DragAid::releasePosition().x()),
                                               float(DragAid::releasePosition().y()));
    DragAid::enableMoves();
    if (!leftButtonOnly(e))
        return;
    const bool pressed = buttonIsDown;
    buttonIsDown = false;
    if (toolMode == LensTool) {
        // A press the lens did not take (over the margin) has no release.
        if (pressed)
            controller->mouseRelease(endAt, e);
    } else if (editor && busy != 1) {
        editor->release(toolMode, endAt);
    }
    refreshView();
}

void DataSets::setTool(int newMode, bool decorated)
{
    toolMode = newMode;
    lensDecorator->flags.set(lensToolDecoration, decorated);
    refreshView();
}

void DataSets::edit()
{
    setTool(CurveTool, false);
}

void DataSets::drag()
{
    setTool(LensTool, true);
}

void DataSets::select()
{
    setTool(FillSelectionTool, false);
}

void DataSets::line()
{
    setTool(LineTool, false);
}

void DataSets::pickcolour()
{
    setTool(PickColourTool, false);
}

void DataSets::addRemoveLens()
{
    lensIn = -lensIn;
    if (lensIn < 0) {
        space->removeLens(theLens);
    } else {
        // The same lens object comes back with fresh proportions where it was.
        const float r = float(ratio);
        theLens->setFocusWidth(50.0f * r);
        theLens->setFocusHeight(50.0f * r);
        theLens->setShoulderX(100.0f * r, 100.0f * r);
        theLens->setShoulderY(100.0f * r, 100.0f * r);
        theLens->setMagnification(3.0f, space->viewDistance, false);
        theLens->setScoop(0.3f);
        theLens->setFold(0.0f, 0.0f);
        space->addLens(theLens, 0);
        foldChanged();
    }
    lensPicker.attach(space);
    refreshView();
}

void DataSets::undo()
{
    if (editor)
        editor->undo();
}

void DataSets::redo()
{
    if (editor)
        editor->redo();
}

void DataSets::layerSaved(bool baseLayer, const QString &fileName)
{
    (baseLayer ? baseFile : lensFile) = fileName;
    if (editor)
        editor->layerSaved(baseLayer);
}

bool DataSets::layerModified(bool baseLayer) const
{
    return editor && editor->layerModified(baseLayer);
}

bool DataSets::layersModified() const
{
    return layerModified(true) || layerModified(false);
}

void DataSets::fold()
{
    theLens->setFold(0.0f, 0.0f);
    foldChanged();
    refreshView();
}

void DataSets::foldChanged()
{
    // Only the lens attached to the controller has its strips drawn.
    if (controller->lens() == theLens)
        controller->foldChanged();
}

void DataSets::hoverLens(const anmPoint &p)
{
    if (!pictureRect().contains(QPoint(int(p.x), int(p.y)))) {
        emit lensStatusChanged(LensStatus::Nothing);
        return;
    }
    controller->hitTest(p);
    if (const std::optional<LensStatus> status = lensStatusOf(controller->mode(), controller->handle()))
        emit lensStatusChanged(*status);
}

std::optional<DataSets::LensStatus> DataSets::lensStatusOf(int mode, int handle)
{
    switch (mode) {
    case anmLensController::Move:
        return LensStatus::Move;
    case anmLensController::Fold:
        return LensStatus::Fold;
    case anmLensController::Magnify:
        return LensStatus::Magnify;
    case anmLensController::Resize:
        switch (handle) {
        case anmLensController::MaxYEdge:
        case anmLensController::MinYEdge:
            return LensStatus::ResizeVertical;
        case anmLensController::MinXEdge:
        case anmLensController::MaxXEdge:
            return LensStatus::ResizeHorizontal;
        case anmLensController::MinXMaxYCorner:
        case anmLensController::MaxXMinYCorner:
            return LensStatus::ResizeDiagonalA;
        case anmLensController::MaxXMaxYCorner:
        case anmLensController::MinXMinYCorner:
            return LensStatus::ResizeDiagonalB;
        default:
            return LensStatus::Resize;
        }
    case anmLensController::Place:
        return LensStatus::Place;
    case anmLensController::Scoop:
        return LensStatus::Scoop;
    case anmLensController::None:
        return LensStatus::Nothing;
    default:
        return std::nullopt;
    }
}

bool DataSets::isOverLens(const QPoint &widgetPoint) const
{
    if (lensIn != 1 || !pictureRect().contains(widgetPoint))
        return false;
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    theLens->getBounds(outer);
    anmPoint world(float(widgetPoint.x()), float(widgetPoint.y()));
    if (const anmViewTransform *transform = controller->viewTransform())
        world = transform->toWorld(world);
    return outer.contains(world);
}

void DataSets::wheelEvent(QWheelEvent *e)
{
    // Ctrl+wheel is the lens's magnification; the plain wheel zooms the map
    // about the pointer.
    pointer = e->position().toPoint();
    pointerInside = true;
    if (lensWheel(e->angleDelta(), e->modifiers()))
        e->accept();
    else if (!(e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
             && zoomWheel(e->angleDelta(), e->pixelDelta(), e->position()))
        e->accept();
    else
        e->ignore();
}

void DataSets::leaveEvent(QEvent *e)
{
    // The pointer is on nothing of the view any more: neither lens nor tool texts hold.
    if (!buttonIsDown)
        emit statusCleared();
    pointerInside = false;
    emit mapCoordinateChanged(QString());
    QWidget::leaveEvent(e);
}

void DataSets::swapSourceBuffer()
{
    installLensSource(!lensShowsLensLayer());
    refreshView();
}
