#ifndef DATASETS_H
#define DATASETS_H

#include "anm/core/anmObject.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"
#include "anm/lens/anmLensSpaceIterator.h"

#include "EditSurface.h"
#include "ImageLoading.h"
#include "Viewport.h"

#include "anm/render/anmPixelPyramid.h"
#include "anm/render/anmSmoothScaler.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EditJournal;
class TiledLayer;
struct PixelMapping;
struct TiledLayers;
class QMessageBox;
class QPainter;
class QScrollBar;
class anmImageBuffers;
class anmImageCanvas;
class anmLensDecorator;
class anmLensSpace;
class anmFilteredPresentation;
class anmMeshPresentation;
class anmPresentation;
class anmQtLensController;
class anmRectLens;
class anmWorkers;

// The central view: holds the base layer and the lens layer, builds the lens
// scene once, renders the lens view into an output image shown centred in the
// widget, and routes the mouse to the lens tool or the editing tools. After
// every input event that can change the picture it repaints synchronously.
//
// World coordinates (those of the lens space) have their origin at the
// top-left corner of the output image; one unit is one output pixel. The
// output is rendered at device pixels, so on a HiDPI screen one world unit is
// one device pixel while pointer positions stay in widget (logical) units.
//
// Zoom and pan leave the lens library in those screen coordinates: the
// viewport places the picture on the widget, the output is the part of the
// widget the picture covers, and the base view (BaseImage) is rendered for
// it from a pyramid of reduced copies of the base layer. The lens layer is
// read at its own resolution through the source window (the part of it the
// output shows). The lens keeps its picture point and its size on screen.
//
// The view knows nothing of the window around it: what the window shows
// (status texts, the map coordinate, the lens status, missing tiles, the
// undo state) it emits.
class DataSets : public QWidget, public anmObject, public EditSurface
{
    Q_OBJECT

public:
    // The tools, as `mode` holds them, are EditSurface's Tool.

    // What the lens under the pointer lets the lens tool do, as the window
    // shows it by cursor and status text.
    enum class LensStatus
    {
        Nothing, // not over the lens (or outside the picture)
        Move,
        Fold,
        Magnify,
        ResizeVertical,
        ResizeHorizontal,
        ResizeDiagonalA, // the corners at (min x, max y) and (max x, min y)
        ResizeDiagonalB,
        Resize, // a resize without a known handle
        Place,
        Scoop
    };
    Q_ENUM(LensStatus)
    // The status of a lens controller's mode and resize handle; none for a
    // mode the controller does not have.
    static std::optional<LensStatus> lensStatusOf(int mode, int handle);

    explicit DataSets(QWidget *parent = nullptr, const char *name = nullptr);
    ~DataSets() override;

    // The view observes nothing: every event is ignored.
    int handleEvent(int code, anmObject *sender, std::intptr_t what, std::intptr_t extra) override;

    // Store the name, reload both layers, drop the undo history, repaint.
    // A file that cannot be read is reported and its name not kept.
    // Returns whether the file loaded.
    bool setBaseImageFile(const QString &name);
    bool setLensImageFile(const QString &name);
    // Files to show from the start (the command line); either may be empty
    // for the default. Before the first resize they replace the defaults
    // there, so nothing else is read first; a file that cannot be read is
    // reported and the default takes its place. Later they open at once.
    void setStartFiles(const QString &base, const QString &lens);
    // Both at once, loading once (false, changing nothing, if the base fails).
    bool setLayerFiles(const QString &base, const QString &lens);
    // The base layer as a load into a view of `size` left it: a picture
    // smaller than the view is enlarged to it. False if the file's picture
    // was not smaller, or the view now enlarges it further.
    bool enlargeBaseLayer(const QSize &size);
    // The layer now lives in `fileName` (it was saved there).
    void layerSaved(bool baseLayer, const QString &fileName);
    // Whether either layer has edits its file lacks.
    bool layersModified() const;
    bool layerModified(bool baseLayer) const;
    void setDrawColour(const QColor &colour) override;
    // Width of curves and lines in layer pixels (1 to 32).
    void setStrokeWidth(int width);
    int strokeWidth() const override { return penWidth; }
    // Only the curve, fill and line tools take the busy flag.
    void setFileBusy(int busy);

    const QImage &outputImage() const { return output; }
    anmQtLensController *lensController() const override { return controller; }

    // Renders (incrementally while the lens is dragged) and repaints at once.
    void refreshView() override;
    // Which file the user has just chosen when the layers are read.
    enum Chosen
    {
        BaseChosen,
        LensChosen
    };
    // Reads both layer files. A layer that cannot be read is reported; an
    // unreadable base layer, or an unreadable lens layer the user has just
    // chosen, changes nothing (false). When a new base layer comes with a
    // lens file that can no longer be read, the lens keeps the picture it
    // showed (the base picture when it had none).
    bool loadLayers(Chosen chosen = BaseChosen);
    // Fits the base layer into the widget and installs the view-size images;
    // `lensSource` chooses the lens layer or the base layer as the picture
    // seen through the lens.
    void fitLayers(bool lensSource);

    void setEditor(std::unique_ptr<DataSetsEditor> editor);
    DataSetsEditor *currentEditor() const { return editor.get(); }

    // The journal of unsaved edits of the layers shown.
    EditJournal &journal() override { return *editJournal; }

    // The layer read by tiles in place of the in-memory image, or null, as
    // the editing tools and saving see it: the tiled base or lens layer
    // unless a source is set (tests set their own).
    using TiledSource = std::function<TiledLayer *(bool baseLayer)>;
    void setTiledSource(TiledSource source) { tiledSource = std::move(source); }
    TiledLayer *tiledLayer(bool baseLayer) const override
    {
        return tiledSource ? tiledSource(baseLayer) : baseLayer ? tiledBase() : tiledLens();
    }

    // Layer pixels in `layerRect` were written (by an edit, undo or redo);
    // whatever the view keeps derived from that layer follows.
    void layerPixelsChanged(bool baseLayer, const QRect &layerRect) override;

    // While the lens is dragged only what changed is rendered and copied;
    // switched off, every drag move repaints the whole output (the same
    // picture, for comparison).
    void setIncrementalDrag(bool on) { incrementalDrag = on; }

    // The lens is drawn by the filtered presentation (the default) or by the
    // mesh presentation; either way the picture is rendered again at once.
    void setFilteredRendering(bool on);
    bool filteredRendering() const;

    // The load error goes through a QMessageBox; the hook, when set, sees the
    // box just before it is shown (tests close it through the hook).
    using MessageBoxHook = std::function<void(QMessageBox *)>;
    static void setMessageBoxHook(MessageBoxHook hook);
    // Shows a message box of the program: the hook sees it first.
    static int execMessageBox(QMessageBox &box);

    // Ends the stroke in progress, drops every record and the journal:
    // the edits are thrown away (the layers are about to be replaced).
    void discardEdits();
    // Ends the stroke in progress as its release would.
    void settleEdits();

    // State, for the main window, the editing tools and tests.
    int mode() const { return toolMode; }
    int lensPresent() const { return lensIn; }
    int viewWidth() const override { return viewW; }
    int viewHeight() const override { return viewH; }
    // Where the output's top-left corner is shown, in widget units (rounded)
    // and in device pixels.
    QPoint outputOrigin() const;
    QPoint deviceOrigin() const;
    // Device pixels per widget unit that the output is rendered for.
    qreal deviceRatio() const { return ratio; }
    const QString &baseFileName() const override { return baseFile; }
    const QString &lensFileName() const override { return lensFile; }
    // The part of the widget the picture covers; the lens and its handles
    // react only there, where they are drawn.
    QRect pictureRect() const { return toLogical(QRect(deviceOrigin(), output.size())); }
    // Whether a widget point lies on the lens (its outer rectangle as drawn).
    bool isOverLens(const QPoint &widgetPoint) const;
    // The lens keys and Ctrl+wheel: move, magnify, resize. Return whether
    // the key or wheel turn was theirs.
    bool lensKeyPress(int key, Qt::KeyboardModifiers modifiers);
    bool lensWheel(const QPoint &angleDelta, Qt::KeyboardModifiers modifiers);
    // Zoom and pan (Navigation.cpp). Zooms keep the picture point under the
    // widget point (the view's centre for the keys) where it is.
    const Viewport &viewport() const { return port; }
    void zoomBy(double factor, const QPointF &widgetPoint);
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    // One base-layer pixel per device pixel.
    void actualSize();
    // Moves the picture by whole device pixels, within the pan limits.
    void panByDevice(int dx, int dy);
    // PgUp/PgDn, Shift+PgUp/PgDn, Home and End. Returns whether the key was theirs.
    bool navigationKeyPress(int key, Qt::KeyboardModifiers modifiers);
    // The lens keeps its picture point when the picture moves, so a pan or a
    // zoom may leave it outside the view; this brings it to the middle of
    // the view (it then stays on that picture point).
    void centreLens();
    // Whether any of the lens's outer rectangle is in the view.
    bool lensInView() const;
    // While Space is held, a left drag pans in every tool.
    void setSpaceHeld(bool held);
    bool spaceHeld() const { return spaceDown; }
    bool panning() const { return panDrag; }
    // The (fractional) pixel of a layer of `layerSize` at a world point.
    QPointF worldToLayer(const anmPoint &world, const QSize &layerSize) const override
    {
        return port.worldToLayer(QPointF(world.x, world.y), layerSize);
    }
    // The (fractional) lens layer pixel at a world point: through both
    // layers' georeferences when they line the lens layer up, otherwise
    // over the base layer's area as worldToLayer.
    QPointF worldToLensLayer(const anmPoint &world) const override;
    QScrollBar *horizontalScrollBar() const { return hBar; }
    QScrollBar *verticalScrollBar() const { return vBar; }
    const anmPixelPyramid &basePyramid() const { return baseLevels; }
    const anmColour &drawColour() const override { return drawingColour; }
    int fileBusy() const { return busy; }
    bool buttonDown() const { return buttonIsDown; }
    QImage &baseFull() override { return baseFullImage; }
    QImage &baseView() override { return baseViewImage; }
    QImage &lensLayer() override { return lensLayerImage; }
    // Tiled layers (TiledView.cpp): a layer too large to read whole, in a
    // format only GDAL reads, or served, is read by tiles; then its image
    // above stays empty.
    TiledLayer *tiledBase() const;
    TiledLayer *tiledLens() const;
    // The layers' sizes in pixels, tiled or not.
    QSize baseLayerSize() const;
    QSize lensLayerSize() const;
    // Tiles of either layer that could not be read, and asking for them again.
    int missingTiles() const;
    void retryMissingTiles();
    // The base layer's map coordinate at a widget point, as the status bar
    // shows it; empty when the base layer has no georeference.
    QString mapCoordinateAt(const QPoint &widgetPoint) const;
    // The lens's source picture composed from a tiled layer, when it is.
    bool lensWindowShown() const;
    // What a lens move over a tiled picture may take of the UI thread, its
    // render included, and what composing may take on a turn of the event
    // loop of its own (milliseconds by the clock; tests set 0 to have one run
    // of blocks composed each time).
    static void setComposeBudgets(double moveMs, double turnMs);
    static void composeBudgets(double &moveMs, double &turnMs);
    const QImage &backdrop() const { return backdropImage; }
    // True while the lens shows the lens layer, false while it shows the base layer.
    bool lensShowsLensLayer() const override;
    bool viewFitted() const override { return port.isFitted(); }
    anmRectLens *lens() const { return theLens; }
    anmLensSpace *lensSpace() const { return space; }
    anmImageBuffers *sourceBuffers() const override { return buffers; }
    // The presentation in use, and each of the two.
    anmPresentation *presentation() const override;
    anmMeshPresentation *meshPresentation() const { return mesh; }
    anmFilteredPresentation *filteredPresentation() const { return filtered; }
    anmLensDecorator *decorator() const { return lensDecorator; }
    anmImageCanvas *canvas() const { return lensCanvas; }
    // Where the last left release ended its stroke or drag (widget coordinates).
    const anmPoint &endPoint() const { return endAt; }

public slots:
    void edit();
    void drag();
    void select();
    void line();
    void pickcolour();
    void addRemoveLens();
    void undo();
    void redo();
    void fold();
    void swapSourceBuffer();

signals:
    // The view read new layer files.
    void layerFilesChanged();
    // What the status bar said no longer holds.
    void statusCleared();
    // A text for the status bar, shown for `timeout` milliseconds (0: until replaced).
    void statusMessage(const QString &text, int timeout);
    // The pointer moved over the picture in a drawing tool: the tool's hint holds.
    void toolHintShown();
    // The map coordinate under the pointer; empty when there is none.
    void mapCoordinateChanged(const QString &text);
    // The lens tool's hover found the pointer over another part of the lens.
    void lensStatusChanged(DataSets::LensStatus status);
    // Tiles that could not be read, and the reduced levels being built, may have changed.
    void tileStatusChanged(int missingTiles);
    // Whether there is an edit to undo and one to redo.
    void undoStateChanged(bool canUndo, bool canRedo);
    // Whether either layer has edits its file lacks.
    void modifiedChanged(bool modified);
    // The pick colour tool picked the drawing colour.
    void colourPicked(const QColor &colour);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool event(QEvent *e) override;
    // The device pixel ratio of the screen the view is on.
    virtual qreal screenRatio() const { return devicePixelRatioF(); }
    void wheelEvent(QWheelEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    bool hasBaseLayer() const;
    // Reads one layer file or URL, whole or as a tiled layer.
    bool readLayer(const QString &name, QImage *image, std::unique_ptr<TiledLayer> *tiled, LayerReadError *why);
    void adoptTiledLayers(std::unique_ptr<TiledLayer> base, std::unique_ptr<TiledLayer> lens);
    // The base view's `rect` (output pixels) from the tiled base layer.
    void composeBaseView(const QRect &rect);
    TiledLayer *windowLayer() const;
    int lensWindowFactor() const;
    PixelMapping lensWindowMapping(int factor) const;
    // Makes the lens layer (or the base layer) the lens's source picture.
    void installLensSource(bool lensLayer);
    // Composes the lens's source picture again when the viewport or the
    // magnification changed since; returns whether it did.
    bool updateLensWindow();
    // Composes the blocks of the lens's picture that the lens covers now,
    // within a time budget; stand-ins for the rest, composed on later turns.
    void composeLensArea();
    QRegion composeWindowBlocks(double budgetMs, bool standIns);
    void refineLensWindow();
    void showLensLater();
    // The events a lens move takes up before it returns; what they compose
    // shares the move's budget.
    void drainWithinMove();
    void windowPixelsChanged(const QRegion &region);
    void tilesArrived(TiledLayer *layer, const QRectF &layerRect);
    void composeArrivals();
    void tilesDrained();
    void showTileStatus();
    void buildBuffers();
    void buildScene();
    void buildLensTool();
    void refitLensTool();
    void setTool(int newMode, bool decorated);
    void showLoadError(const QString &file, LayerReadError why);
    // What the server said when the last layer read was a served one that failed.
    QString servedFailure;
    // The pointer's last place over the view, for the map coordinate under it.
    QPoint pointer;
    bool pointerInside = false;
    void keepLensInView();
    // The lens tool's hover over a widget point, reported to the main window.
    void hoverLens(const anmPoint &p);
    void loadStartLayers();
    // The fold changed outside a drag: the strips take their sides now.
    void foldChanged();
    bool draggingLens() const;
    // Full render: the whole output is restored, rendered and decorated.
    void renderFull();
    // Incremental render; returns the changed part of the output.
    QRect renderIncremental();
    // Repaints the output's device rectangle `changed` where the scroll bars
    // leave it in sight: painting under them paints the bars again too.
    void repaintOutput(const QRect &changed);
    // Where the scroll bars cover the widget (none at fit), with the square
    // between them when both show.
    QRegion scrollBarsShown() const;
    QRect scrollBarCorner() const;
    // Calls part(i) for each i in [0, parts), at once on the helper thread
    // where there are several.
    void shareOut(int parts, const std::function<void(int)> &part);
    // Tells the buffers that the coming render draws the inside of the lens.
    void markLensRedrawn();
    // Copies the output (and the backdrop around it) for `region` straight
    // into the image the painter paints on, where it can; false leaves the
    // painting to the painter.
    bool paintStraight(QPainter &painter, const QRegion &region);
    // The widget's size in device pixels.
    QSize deviceSize() const;
    // Widget rectangles and device rectangles; toLogical rounds outward, so
    // that a device pixel is never left out at a fractional ratio.
    QRect toLogical(const QRect &device) const;
    QRect toDevice(const QRect &logical) const;
    // What the editing tools report goes out as the view's signals.
    void reportStatus(const QString &text, int timeout) override { emit statusMessage(text, timeout); }
    void reportUndoState(bool canUndo, bool canRedo, bool modified) override
    {
        emit undoStateChanged(canUndo, canRedo);
        emit modifiedChanged(modified);
    }
    void reportPickedColour(const QColor &colour) override { emit colourPicked(colour); }
    // Takes up a new device pixel ratio (another screen): the lens keeps its
    // size on screen and the layers are fitted again. False when unchanged.
    bool followDeviceRatio();

    // Places the output for the viewport: sizes the images, renders the base
    // view (scrolling what it can by `scrolled` device pixels when the
    // output kept its place and size) and brings the lens tool along.
    void layoutView(const QPoint &scrolled = QPoint(), bool scrollable = false);
    // Renders the part `rect` of the base view (output pixels) from the
    // pyramid; the output takes the same pixels.
    void renderBaseView(const QRect &rect);
    // The same from sharpPixelZoom on: the layer pixel under each pixel's centre.
    void renderSharpBaseView(const QRect &rect);
    // Where the base view's pixels are copied to as they are made: the
    // output, while it has the base view's size.
    struct Mirror
    {
        std::uint32_t *pixels = nullptr;
        int stride = 0;
        void copy(const std::uint32_t *from, int fromStride, const QRect &r) const;
    };
    Mirror outputMirror();
    void mirrorBaseView(const QRect &rect);
    // After a zoom or pan laid the view out: draws the lens and repaints,
    // moving what the screen shows by `scrolled` device pixels where the
    // output kept its place (`samePlace`).
    void showMoved(const QPoint &scrolled, bool samePlace);
    // Makes the base layer's reduced copies unless they are current.
    void buildBasePyramid();
    // Base layer pixels in `layerRect` were written: the reduced copies and,
    // while zoomed, the base view follow.
    void baseLayerChanged(const QRect &layerRect);
    // Runs a change of the viewport, keeping the lens on its picture point.
    template <typename Change>
    void navigate(Change change);
    // Chooses the presentation and the source window for the viewport.
    void applyViewport();
    void syncScrollBars();
    void scrollBarMoved();
    void createScrollBars();
    // The plain wheel: zoom about the pointer.
    bool zoomWheel(const QPoint &angleDelta, const QPoint &pixelDelta, const QPointF &at);
    // A pan drag: the middle button, or the left one while Space is held.
    bool startPan(QMouseEvent *e);
    bool continuePan(QMouseEvent *e);
    bool endPan(QMouseEvent *e);

    bool ready = false;
    int viewW = 0;
    int viewH = 0;
    QString baseFile;
    QString lensFile;
    anmColour drawingColour;
    int penWidth = 1;
    int toolMode = LensTool;
    int busy = 0;
    int fresh = 0;
    bool buttonIsDown = false;
    bool firstResize = true;
    QString startBase;
    QString startLens;
    // The file the last loadLayers could not read.
    QString failedFile;
    bool incrementalDrag = true;
    Viewport port;
    anmPixelPyramid baseLevels;
    // From this zoom on (device pixels per layer pixel) the layers' pixels
    // show as sharp squares, the grid single-pixel editing needs; below it
    // the view is smoothed.
    static constexpr double sharpPixelZoom = 2.0;
    anmSmoothScaler baseScaler;
    anmSmoothScaler baseScalerHelper;
    // Set while a resize refits the layers: a zoomed picture keeps its zoom.
    bool keepZoom = false;
    // The mesh presentation was chosen; it draws only while the picture is fitted.
    bool meshChosen = false;
    bool spaceDown = false;
    bool panDrag = false;
    QPointF panFrom;
    QScrollBar *hBar = nullptr;
    QScrollBar *vBar = nullptr;
    bool syncingBars = false;
    anmPoint endAt;
    // Set when the images changed since the last render.
    bool stale = true;
    qreal ratio = 1.0;
    anmLensSpace *space = nullptr;
    anmLensSpaceIterator lensPicker;
    anmRectLens *theLens = nullptr;
    anmImageBuffers *buffers = nullptr;
    anmMeshPresentation *mesh = nullptr;
    anmFilteredPresentation *filtered = nullptr;
    QImage baseFullImage;
    QImage baseViewImage;
    QImage output;
    QImage lensLayerImage;
    QImage backdropImage;
    anmImageCanvas *lensCanvas = nullptr;
    anmLensDecorator *lensDecorator = nullptr;
    anmQtLensController *controller = nullptr;
    int lensIn = 1;
    std::unique_ptr<DataSetsEditor> editor;
    std::unique_ptr<EditJournal> editJournal;
    TiledSource tiledSource;
    std::unique_ptr<TiledLayers> tiles;
    std::unique_ptr<anmWorkers> helpers; // made when first needed
};

#endif
