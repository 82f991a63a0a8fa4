#ifndef EDITSURFACE_H
#define EDITSURFACE_H

#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

class EditJournal;
class QColor;
class QImage;
class TiledLayer;
class anmImageBuffers;
class anmPresentation;
class anmQtLensController;

// What the editing tools need of the view they draw through: the layers'
// pixels, the way from a widget point back to a layer pixel, and somewhere to
// report to. The view implements it; the tools know nothing above this
// folder, so they never reach the window.
class EditSurface
{
public:
    // The tools, as a view's mode holds them.
    enum Tool
    {
        CurveTool = 0,
        LensTool = 1,
        PickColourTool = 2,
        FillSelectionTool = 3,
        LineTool = 4
    };

    virtual ~EditSurface() = default;

    virtual const QString &baseFileName() const = 0;
    virtual const QString &lensFileName() const = 0;
    // The layers in memory (empty when read by tiles) and the view-size copy of the base layer.
    virtual QImage &baseFull() = 0;
    virtual QImage &baseView() = 0;
    virtual QImage &lensLayer() = 0;
    // The layer read by tiles, or null.
    virtual TiledLayer *tiledLayer(bool baseLayer) const = 0;
    virtual int viewWidth() const = 0;
    virtual int viewHeight() const = 0;
    // Whether the picture is fitted to the view (neither zoomed nor panned).
    virtual bool viewFitted() const = 0;
    virtual QPointF worldToLayer(const anmPoint &world, const QSize &layerSize) const = 0;
    virtual QPointF worldToLensLayer(const anmPoint &world) const = 0;
    virtual anmQtLensController *lensController() const = 0;
    virtual anmPresentation *presentation() const = 0;
    virtual anmImageBuffers *sourceBuffers() const = 0;
    virtual bool lensShowsLensLayer() const = 0;
    virtual const anmColour &drawColour() const = 0;
    virtual void setDrawColour(const QColor &colour) = 0;
    virtual int strokeWidth() const = 0;
    virtual EditJournal &journal() = 0;
    // Layer pixels in `layerRect` were written.
    virtual void layerPixelsChanged(bool baseLayer, const QRect &layerRect) = 0;
    virtual void refreshView() = 0;

    // A status text for `timeout` milliseconds (0: until replaced).
    virtual void reportStatus(const QString &text, int timeout) = 0;
    virtual void reportUndoState(bool canUndo, bool canRedo, bool modified) = 0;
    // The pick colour tool took a new drawing colour.
    virtual void reportPickedColour(const QColor &colour) = 0;
};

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

#endif
