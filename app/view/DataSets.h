#ifndef DATASETS_H
#define DATASETS_H

#include "anm/core/anmObject.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"
#include "anm/lens/anmLensSpaceIterator.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class EditJournal;
class MainWindow;
class QMessageBox;
class anmEHTMLBrowser;
class anmImageBuffers;
class anmImageCanvas;
class anmLensDecorator;
class anmLensSpace;
class anmMeshPresentation;
class anmQtLensController;
class anmRectLens;

// The editing tools (draw curve, pick colour, fill selection, draw line) work
// on the view's layers through this interface; the view routes their mouse
// events to it and repaints. Positions are widget coordinates.
class DataSetsEditor
{
public:
    virtual ~DataSetsEditor() = default;
    virtual void press(int mode, const anmPoint &p) = 0;
    virtual void move(int mode, const anmPoint &p) = 0;
    virtual void release(int mode, const anmPoint &p) = 0;
    virtual void undo() = 0;
    virtual void redo() {}
    // The layers were reloaded: earlier edits cannot be undone.
    virtual void clearUndo() = 0;
    // Ends the stroke in progress as its release would (before a refit).
    virtual void settle() {}
    // The layers' pixels were rescaled: the records no longer fit them, but
    // the edits they made are still in the layers.
    virtual void forgetHistory() { clearUndo(); }
    // Whether the layer differs from its file.
    virtual bool layerModified(bool /*base*/) const { return false; }
    // The layer was written to its file.
    virtual void layerSaved(bool /*base*/) {}
    // The user chose to drop the unsaved edits.
    virtual void discardEdits() {}
};

// The central view: holds the base layer and the lens layer, builds the lens
// scene once, renders the lens view into an output image shown centred in the
// widget, and routes the mouse to the lens tool or the editing tools. After
// every input event that can change the picture it repaints synchronously.
//
// World coordinates (those of the lens space) have their origin at the
// top-left corner of the output image; one unit is one output pixel.
class DataSets : public QWidget, public anmObject
{
    Q_OBJECT

public:
    // The tools, as `mode` holds them.
    enum Tool
    {
        CurveTool = 0,
        LensTool = 1,
        PickColourTool = 2,
        FillSelectionTool = 3,
        LineTool = 4
    };

    DataSets(MainWindow *mainWindow, QWidget *parent = nullptr, const char *name = nullptr);
    ~DataSets() override;

    // The view observes nothing: every event is ignored.
    int handleEvent(int code, anmObject *sender, std::intptr_t what, std::intptr_t extra) override;

    // Store the name, reload both layers, drop the undo history, repaint.
    void setBaseImageFile(const QString &name);
    void setLensImageFile(const QString &name);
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
    void setDrawColour(const QColor &colour);
    // Width of curves and lines in layer pixels (1 to 32).
    void setStrokeWidth(int width);
    int strokeWidth() const { return penWidth; }
    // Only the curve, fill and line tools take the busy flag.
    void setFileBusy(int busy);

    const QImage &outputImage() const { return output; }
    anmQtLensController *lensController() const { return controller; }

    // Renders (incrementally while the lens is dragged) and repaints at once.
    void refreshView();
    // Reads both layer files; a base layer that cannot be read is reported
    // and changes nothing (false). A lens layer that cannot be read becomes
    // a copy of the base layer.
    bool loadLayers();
    // Fits the base layer into the widget and installs the view-size images;
    // `lensSource` chooses the lens layer or the base layer as the picture
    // seen through the lens.
    void fitLayers(bool lensSource);

    void setEditor(std::unique_ptr<DataSetsEditor> editor);
    DataSetsEditor *currentEditor() const { return editor.get(); }

    // The journal of unsaved edits of the layers shown.
    EditJournal &journal() { return *editJournal; }

    // Layer pixels in `layerRect` were written (by an edit, undo or redo);
    // whatever the view keeps derived from that layer follows.
    void layerPixelsChanged(bool baseLayer, const QRect &layerRect);

    // While the lens is dragged only what changed is rendered and copied;
    // switched off, every drag move repaints the whole output (the same
    // picture, for comparison).
    void setIncrementalDrag(bool on) { incrementalDrag = on; }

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
    int viewWidth() const { return viewW; }
    int viewHeight() const { return viewH; }
    QPoint outputOrigin() const;
    const QString &baseFileName() const { return baseFile; }
    const QString &lensFileName() const { return lensFile; }
    const anmColour &drawColour() const { return drawingColour; }
    int fileBusy() const { return busy; }
    bool buttonDown() const { return buttonIsDown; }
    QImage &baseFull() { return baseFullImage; }
    QImage &baseView() { return baseViewImage; }
    QImage &lensLayer() { return lensLayerImage; }
    const QImage &backdrop() const { return backdropImage; }
    // True while the lens shows the lens layer, false while it shows the base layer.
    bool lensShowsLensLayer() const;
    anmRectLens *lens() const { return theLens; }
    anmLensSpace *lensSpace() const { return space; }
    anmImageBuffers *sourceBuffers() const { return buffers; }
    anmMeshPresentation *presentation() const { return mesh; }
    anmLensDecorator *decorator() const { return lensDecorator; }
    anmImageCanvas *canvas() const { return lensCanvas; }
    MainWindow *mainWindow() const { return mainWin; }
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
    void help();
    void helpContent();
    void swapSourceBuffer();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void buildBuffers();
    void buildScene();
    void buildLensTool();
    void refitLensTool();
    void setTool(int newMode, bool decorated);
    void showLoadError();
    void keepLensInView();
    bool draggingLens() const;
    // Full render: the whole output is restored, rendered and decorated.
    void renderFull();
    // Incremental render; returns the changed part of the output.
    QRect renderIncremental();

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
    bool incrementalDrag = true;
    anmPoint endAt;
    // Set when the images changed since the last render.
    bool stale = true;
    anmLensSpace *space = nullptr;
    anmLensSpaceIterator lensPicker;
    anmRectLens *theLens = nullptr;
    anmImageBuffers *buffers = nullptr;
    anmMeshPresentation *mesh = nullptr;
    QImage baseFullImage;
    QImage baseViewImage;
    QImage output;
    QImage lensLayerImage;
    QImage backdropImage;
    anmImageCanvas *lensCanvas = nullptr;
    anmLensDecorator *lensDecorator = nullptr;
    anmQtLensController *controller = nullptr;
    MainWindow *mainWin = nullptr;
    // The last help window opened; it owns itself.
    anmEHTMLBrowser *helpBrowser = nullptr;
    int lensIn = 1;
    std::unique_ptr<DataSetsEditor> editor;
    std::unique_ptr<EditJournal> editJournal;
};

#endif
