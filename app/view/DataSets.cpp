#include "DataSets.h"

#include "DragAid.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "ImageLoading.h"
#include "MainWindow.h"
#include "VersionTitle.h"
#include "anmEHTMLBrowser.h"

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmRect.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmDropoff.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"
#include "anm/render/anmMeshPresentation.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cstdio>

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
    const QPoint p = e->position().toPoint();
    return anmPoint(float(p.x()), float(p.y()));
}

// The buttons and keys held just before the event is exactly the left button.
bool leftButtonOnly(const QMouseEvent *e)
{
    return (e->buttons() | e->button()) == Qt::LeftButton && e->modifiers() == Qt::NoModifier;
}

} // namespace

DataSets::DataSets(MainWindow *mainWindow, QWidget *parent, const char *name)
    : QWidget(parent), mainWin(mainWindow)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Every pixel is painted from the output or the backdrop: no erasing, and
    // a partial repaint leaves the rest of the widget as it was.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(512, 512);
    setMouseTracking(true);

    editJournal = std::make_unique<EditJournal>();
    space = new anmLensSpace(viewDistance);
    lensPicker.attach(space);
    anmRef(space);

    baseFile = QString::fromLatin1(defaultBaseFile);
    lensFile = QString::fromLatin1(defaultLensFile);
    drawingColour = anmColour(0, 0, 0, 255);

    buildBuffers();
    buildScene();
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
    buffers = new anmImageBuffers(mesh);
    anmRef(buffers);

    mesh->setLensSpace(space);
    mesh->setSourceBuffers(buffers);
    mesh->setRingSteps(4);
    mesh->setQuality(0);
    mesh->setExactEdges(true);
    mesh->setBackground(0, 0, 0);

    const int w = width();
    const int h = height();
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

    buffers->setBuffer(anmSourceBuffers::SourceImage, &baseFullImage);
    buffers->setBuffer(anmSourceBuffers::BaseImage, &baseViewImage);
    buffers->setBuffer(anmSourceBuffers::TargetImage, &output);
}

void DataSets::buildScene()
{
    theLens = new anmRectLens(29.0f, 29.0f, new anmDropoff());
    theLens->setShoulderX(100.0f, 100.0f);
    theLens->setShoulderY(100.0f, 100.0f);
    theLens->setPosition(anmPoint(214.0f, 214.0f));
    theLens->setScoop(0.3f);
    theLens->setMagnification(3.0f, space->viewDistance, false);
    anmRef(theLens);
    space->addLens(theLens, 0);

    buildLensTool();
}

void DataSets::buildLensTool()
{
    const float w = float(width());
    const float h = float(height());

    lensCanvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, w, h), width(), height(), buffers);
    lensCanvas->setColour(anmColour(150, 150, 150, 255));
    lensCanvas->blend = false;
    lensCanvas->viewTransform()->setWorldYUp(false);
    anmRef(lensCanvas);

    lensDecorator = new anmLensDecorator(lensCanvas, theLens, space);
    lensDecorator->flags.set(anmLensDecorator::ScoopStrip | anmLensDecorator::FramedOutline, true);
    anmRef(lensDecorator);

    // Held by the controller only; widget and world share the downward y axis.
    auto *transform = new anmViewTransform();
    transform->setWorld(anmBounds(0.0f, 0.0f, w, h));
    transform->setDevice(anmBounds(0.0f, 0.0f, w, h));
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

    // Widget point (x, y) is world point (x - (W - vw) / 2, y - (H - vh) / 2).
    anmViewTransform *transform = controller->viewTransform();
    if (transform) {
        transform->setWorld(anmBounds(vw * 0.5f - w * 0.5f, vh * 0.5f - h * 0.5f, w * 0.5f + vw * 0.5f,
                                      h * 0.5f + vh * 0.5f));
        transform->setDevice(anmBounds(0.0f, 0.0f, w, h));
    }
    controller->setConstraintBounds(anmBounds(0.0f, 0.0f, vw, vh));
    lensCanvas->setWorldBounds(anmBounds(0.0f, 0.0f, vw, vh));
    lensCanvas->setDeviceSize(unsigned(viewW), unsigned(viewH));
}

void DataSets::fitLayers(bool lensSource)
{
    const int W = width();
    const int H = height();
    const double w = baseFullImage.width();
    const double h = baseFullImage.height();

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
    if (w < viewW || h < viewH)
        baseFullImage = baseFullImage.scaled(viewW, viewH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    baseViewImage = baseFullImage.scaled(viewW, viewH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    output = QImage(viewW, viewH, QImage::Format_RGB32);
    output.fill(backdropGrey);
    backdropImage = QImage(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
    backdropImage.fill(backdropGrey);

    buffers->setBuffer(anmSourceBuffers::BaseImage, &baseViewImage);
    buffers->setBuffer(anmSourceBuffers::TargetImage, &output);
    buffers->setBuffer(anmSourceBuffers::SourceImage, lensSource ? &lensLayerImage : &baseFullImage);
    refitLensTool();
    stale = true;
    // Edits are journalled in pixels of the layers as they are now.
    editJournal->setLayerSizes({baseFullImage.size(), lensLayerImage.size()});
}

bool DataSets::loadLayers()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);

    QImage base;
    if (!readLayerImage(baseFile, &base)) {
        QApplication::restoreOverrideCursor();
        showLoadError();
        return false;
    }
    std::printf(" source copy %s\n", baseFile.toLocal8Bit().constData());
    std::fflush(stdout);

    baseFullImage = base;
    fitLayers(false);
    keepLensInView();

    // The old lens layer goes before the new one is decoded: two large
    // photos need not be held at once.
    lensLayerImage = QImage();
    QImage lens;
    if (!readLayerImage(lensFile, &lens))
        lens = base;
    lensLayerImage = lens;
    buffers->setBuffer(anmSourceBuffers::SourceImage, &lensLayerImage);
    editJournal->setLayerSizes({baseFullImage.size(), lensLayerImage.size()});

    fresh = 1;
    stale = true;
    QApplication::restoreOverrideCursor();
    return true;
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

void DataSets::showLoadError()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Could Not Load File"),
                    QStringLiteral("Could not load the specified file, it may be missing or in the wrong format.\n")
                        + baseFile,
                    QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    execMessageBox(box);
}

void DataSets::setBaseImageFile(const QString &name)
{
    const QString previous = baseFile;
    baseFile = name;
    if (!loadLayers()) {
        // A name that failed must not stay: later loads would fail on it.
        baseFile = previous;
        return;
    }
    if (editor)
        editor->clearUndo();
    refreshView();
}

void DataSets::setLensImageFile(const QString &name)
{
    const QString previous = lensFile;
    lensFile = name;
    if (!loadLayers()) {
        lensFile = previous;
        return;
    }
    if (editor)
        editor->clearUndo();
    refreshView();
}

bool DataSets::setLayerFiles(const QString &base, const QString &lens)
{
    const QString previousBase = baseFile;
    const QString previousLens = lensFile;
    baseFile = base;
    lensFile = lens;
    if (!loadLayers()) {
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

void DataSets::layerPixelsChanged(bool, const QRect &)
{
}

QPoint DataSets::outputOrigin() const
{
    return QPoint(width() / 2 - viewW / 2, height() / 2 - viewH / 2);
}

bool DataSets::lensShowsLensLayer() const
{
    return buffers && buffers->buffer(anmSourceBuffers::SourceImage) == &lensLayerImage;
}

bool DataSets::draggingLens() const
{
    return ready && fresh != 1 && buttonIsDown && toolMode == LensTool && !stale && incrementalDrag;
}

void DataSets::renderFull()
{
    buffers->update(true);
    // The next incremental update restores everything once: the decoration
    // drawn now lies in no region the buffers know of.
    buffers->addPendingRegion(anmRect(0, 0, width(), height()));
    if (lensIn == 1) {
        lensDecorator->setCanvas(lensCanvas);
        lensDecorator->draw(true);
    }
    stale = false;
    fresh = 0;
}

QRect DataSets::renderIncremental()
{
    lensDecorator->updateExtent();
    const anmRect decoration(lensDecorator->extent);
    buffers->addPendingRegion(decoration);
    buffers->update(false);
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
        const QRect changed = renderIncremental();
        if (!changed.isEmpty())
            repaint(changed.translated(outputOrigin()));
        return;
    }
    renderFull();
    repaint(rect());
}

void DataSets::paintEvent(QPaintEvent *e)
{
    if (stale)
        renderFull();
    QPainter painter(this);
    const QRect shown(outputOrigin(), output.size());
    for (const QRect &r : e->region()) {
        const QRect inside = r & shown;
        if (!inside.isEmpty())
            painter.drawImage(inside.topLeft(), output, inside.translated(-shown.topLeft()));
        for (const QRect &border : QRegion(r).subtracted(shown))
            painter.drawImage(border.topLeft(), backdropImage, border);
    }
}

void DataSets::resizeEvent(QResizeEvent *)
{
    if (!buffers || baseFullImage.isNull() || baseViewImage.isNull() || output.isNull())
        return;
    // Edits live in layer pixels and survive the refit; the view copy is
    // scaled again from the layer. A stroke in progress ends first.
    if (editor)
        editor->settle();
    const QSize baseSize = baseFullImage.size();
    fitLayers(lensShowsLensLayer());
    theLens->setPosition(anmPoint(float(viewW) * 0.5f, float(viewH) * 0.5f));
    // A base layer enlarged to the new view has other pixels than its records.
    if (editor && baseFullImage.size() != baseSize)
        editor->forgetHistory();
    if (firstResize) {
        firstResize = false;
        loadLayers();
        if (editor)
            editor->clearUndo();
    }
    fresh = 1;
    refreshView();
}

void DataSets::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    buttonIsDown = true;
    const anmPoint p = pointOf(e);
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
    } else if (toolMode == LensTool && lensIn == 1) {
        controller->hitTest(p);
        if (mainWin)
            mainWin->updateLensStatus();
    }
    if (buttonIsDown)
        DragAid::drainPendingEvents(this);
}

void DataSets::mouseReleaseEvent(QMouseEvent *e)
{
    endAt = DragAid::movesEnabled() ? pointOf(e)
                                    : anmPoint(float(DragAid::releasePosition().x()),
                                               float(DragAid::releasePosition().y()));
    DragAid::enableMoves();
    if (!leftButtonOnly(e))
        return;
    buttonIsDown = false;
    if (toolMode == LensTool)
        controller->mouseRelease(endAt, e);
    else if (editor && busy != 1)
        editor->release(toolMode, endAt);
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
        theLens->setFocusWidth(50.0f);
        theLens->setFocusHeight(50.0f);
        theLens->setShoulderX(100.0f, 100.0f);
        theLens->setShoulderY(100.0f, 100.0f);
        theLens->setMagnification(3.0f, space->viewDistance, false);
        theLens->setScoop(0.3f);
        theLens->setFold(0.0f, 0.0f);
        space->addLens(theLens, 0);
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
    refreshView();
}

void DataSets::help()
{
    showAboutBox(window());
}

void DataSets::helpContent()
{
    helpBrowser = openHelpWindow();
}

void DataSets::swapSourceBuffer()
{
    buffers->setBuffer(anmSourceBuffers::SourceImage,
                       lensShowsLensLayer() ? &baseFullImage : &lensLayerImage);
    refreshView();
}
