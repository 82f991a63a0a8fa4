#ifndef EDITINGTOOLS_H
#define EDITINGTOOLS_H

#include "EditHistory.h"
#include "EditJournal.h"
#include "EditRecord.h"
#include "EditSurface.h"
#include "TiledLayer.h"

#include "anm/geometry/anmPoint.h"

#include <QPoint>

#include <cstdint>
#include <functional>
#include <vector>

// The curve, line, fill selection and pick colour tools of the view. They
// edit both layers at once through the magnified picture: a widget point is
// taken to the world, back through the lens displacement to the undistorted
// point, and from there to a pixel of each layer. Every stroke, line and
// fill is recorded per layer so that undo() can take it back and redo() do
// it again.
//
// What the user does becomes one JournalEntry per layer (a polyline of layer
// pixels, or a rectangle), and the entry is what draws: the live tools and
// applyJournalEntry() go through the same steps, so replaying a journal over
// the layers as loaded gives them bit for bit.
//
// A stroke in progress remembers the original colour of each pixel it writes
// instead of copying whole layers at the press, so that its cost follows the
// stroke however large the layers are.
class EditingTools : public DataSetsEditor
{
public:
    using UndoList = EditHistory::Stack;

    enum
    {
        UndoDepth = EditHistory::DefaultDepth,
        MaxStrokeWidth = 32
    };

    explicit EditingTools(EditSurface *view);
    ~EditingTools() override;

    void press(int mode, const anmPoint &p) override;
    void move(int mode, const anmPoint &p) override;
    void release(int mode, const anmPoint &p) override;
    // Takes back the newest edit of each layer; a stroke still in progress
    // is finished first, so it is the edit taken back.
    void undo() override;
    // Does the newest undone edit of each layer again.
    void redo() override;
    void clearUndo() override;
    void settle() override;
    void forgetHistory() override;
    bool layerModified(bool base) const override;
    void layerSaved(bool base) override;
    void discardEdits() override;

    // Performs one journal entry as the live tools would have: the same
    // pixels, the same history record, the same modified state, and the
    // entry goes into the journal again. Returns whether it changed anything.
    bool applyJournalEntry(const JournalEntry &e);

    // Sees every entry as it goes into the journal (tests record them here).
    using EntryObserver = std::function<void(const JournalEntry &)>;
    void setEntryObserver(EntryObserver observer) { entryObserver = std::move(observer); }

    bool canUndo() const { return edits.canUndo(); }
    bool canRedo() const { return edits.canRedo(); }
    const UndoList &baseUndoList() const { return edits.undoStack(EditHistory::Base); }
    const UndoList &lensUndoList() const { return edits.undoStack(EditHistory::Lens); }
    const EditHistory &history() const { return edits; }
    EditHistory &history() { return edits; }

    // The pixel of `layer` shown at widget point p (widget -> world ->
    // undistorted point -> layer pixel, truncating toward zero).
    anmIntPoint mapToSourcePixel(const anmPoint &p, const QImage &layer) const;
    // The pixel of a layer of `layer` size under an undistorted world point,
    // through the view's zoom and pan.
    anmIntPoint layerPixel(const anmPoint &world, const QSize &layer) const;
    // The pixel of the base or the lens layer under an undistorted world
    // point; a lens layer lined up by georeference is followed there.
    anmIntPoint layerPixel(const anmPoint &world, bool baseLayer) const;
    // Takes the colour shown at widget point p as the drawing colour: from the
    // picture seen through the lens inside it, from the base layer outside.
    void pickColourAt(const anmPoint &p);

    // The layer pixels a brush of `width` covers around (0, 0).
    static const std::vector<QPoint> &brush(int width);

private:
    struct Layer
    {
        explicit Layer(bool baseLayer) : isBase(baseLayer) {}
        const bool isBase;
        // Colours of the pixels this stroke wrote, as they were at its press.
        PixelOriginals originals;
        // Pixels the curve or line drawn so far wrote, each once.
        std::vector<EditRecord::Traced> trace;
        // The polyline drawn so far, in layer pixels.
        std::vector<QPoint> vertices;
        // Where the stroke or outline in progress has written so far.
        QRect touched;
        int index() const { return isBase ? EditHistory::Base : EditHistory::Lens; }
    };

    Layer &layerOf(int index) { return index == EditHistory::Base ? base : lens; }
    QImage &image(const Layer &layer) const;
    // A layer read by tiles (EditSurface::tiledLayer) is edited in its tiles,
    // only those a stroke or fill covers read, instead of the in-memory image.
    TiledLayer *tiled(const Layer &layer) const { return view->tiledLayer(layer.isBase); }
    QSize layerSize(const Layer &layer) const;
    EditTarget target(Layer &layer, bool keepViewOriginals);
    anmPoint undistorted(const anmPoint &widget, anmPoint *world = nullptr) const;
    QPoint mapped(const anmPoint &widget, const Layer &layer) const;
    // Bresenham between two layer pixels, both ends included.
    template <typename Plot>
    static void plotLine(int x0, int y0, int x1, int y1, bool mirrorX, bool mirrorY, Plot plot);
    // Writes the brush around (x, y), remembering what it covers.
    void stamp(Layer &layer, EditTarget &target, int x, int y, QRgb colour, int width);
    void plotOutlinePixel(Layer &layer, EditTarget &target, int x, int y, QRgb colour);

    // The steps a stroke entry is made of, live or replayed.
    void beginStroke(Layer &layer);
    void addVertex(Layer &layer, const QPoint &vertex, QRgb colour, int width, bool keepViewOriginals);
    // Whether a replayed stroke's vertices lie where a pointer could have put them.
    bool withinReach(const Layer &layer, const std::vector<QPoint> &vertices) const;
    bool commitStroke(Layer &layer, QRgb colour, int width);
    bool applyFill(Layer &layer, const QRect &rect, QRgb colour);
    bool applyPixels(Layer &layer, const QRect &rect, const QImage &pixels);
    bool undoBoth();
    bool redoBoth();
    // Undo (or redo) of the newest record of each layer, with a busy cursor
    // for large ones; journalled as one step. `layers` (JournalEntry's
    // LayerBits) limits it to some layers.
    bool stepBoth(bool redo, std::uint8_t layers = JournalEntry::EachLayer);
    // Takes the outline or rubber line of the drag in progress away.
    void restoreTouched(Layer &layer);
    void drawRubberLine(Layer &layer);
    void drawRubberRect(Layer &layer);
    JournalEntry strokeEntry(const Layer &layer) const;
    void pushRecord(Layer &layer, std::unique_ptr<EditRecord> record);

    // The journal follows every change that the history records.
    void journalEdit(const JournalEntry &entry, std::uint64_t firstSerial);
    void journalUndoRedo(JournalEntry::Kind kind, const std::uint64_t serials[2]);
    void stopJournal();
    // Begins the journal afresh over the files as they are now, opening with
    // the pixels in which each layer differs from its file: what a save or an
    // undo back past the journal's start leaves unsaved stays restorable.
    void rebaseJournal();

    // Runs the release of the stroke in progress at the current end point.
    void finish();
    // Forgets the stroke in progress.
    void dropStroke();
    void showUndoState();
    // The picked colour becomes the drawing colour and the swatch shows it.
    void showPicked(QRgb picked);
    // The status bar says what undo or redo did and what is left.
    void showHistoryText(const char *what);
    void notifyChanged(const Layer &layer, const QRect &rect);

    EditSurface *view;
    Layer base{true};
    Layer lens{false};
    EditHistory edits;
    // Original colours of the view-size copy written by a line or fill drag.
    PixelOriginals viewOriginals;
    // The tool of the stroke in progress, -1 when none is.
    int strokeTool = -1;
    QRgb strokeColour = 0;
    int strokeWidthNow = 1;
    anmPoint start;
    anmPoint end;
    // Records older than this predate the journal: undoing or redoing them
    // begins it afresh (rebaseJournal).
    std::uint64_t journalFirstSerial = 0;
    // Per layer, where it may differ from its file: every record pushed,
    // undone or redone since it was loaded or saved.
    QRect unsavedArea[2];
    bool journalStopped = false;
    EntryObserver entryObserver;
};

#endif
