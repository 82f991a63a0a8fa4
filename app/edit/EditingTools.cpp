/*
 * Runs the editing tools over the view's two layers, base and lens, which every tool edits
 * together, each through its own mapping from the widget point. A press starts a stroke
 * (strokeTool at or above zero) and fills each Layer's originals, trace, vertices and touched
 * area. Moves then add curve vertices or redraw a rubber line or outline, each time restoring the
 * pixels the last preview changed. finish turns what is left into EditRecords in the EditHistory,
 * adds their area to unsavedArea and appends a JournalEntry to the view's EditJournal. Undo, redo
 * and journal replay each finish a stroke in progress before they act.
 */
#include "EditingTools.h"

#include "JournalFormat.h"

#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmMeshPresentation.h"

#include <QApplication>
#include <QColor>
#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Undo and redo of records this large show the busy cursor.
const qint64 largeRecordPixels = qint64(1) << 20;

// The most unsaved pixels a journal begun afresh copies (a gigabyte).
const qint64 maxRebasedPixels = qint64(256) << 20;

// The inclusive rectangle with both points as corners, whatever their order: (5,2) and (1,7) give
// left 1, top 2, right 5, bottom 7.
QRect spanOf(const QPoint &a, const QPoint &b)
{
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The undo memory budget in bytes, from megabytes in the settings (512 if unset): 512 gives 512 <<
// 20 = 536870912. A value that is not a number, zero or negative gives EditHistory::DefaultBudget
// instead.
std::size_t budgetSetting()
{
    QSettings settings;
    bool ok = false;
    const qint64 mb = settings.value(QStringLiteral("history/budgetMB"), 512).toLongLong(&ok);
    if (!ok || mb <= 0)
        return EditHistory::DefaultBudget;
    return std::size_t(mb) << 20;
}

} // namespace

EditingTools::EditingTools(EditSurface *dataSets) : view(dataSets)
{
    edits.setBudget(budgetSetting());
}

EditingTools::~EditingTools() = default;

// Offsets from a stroke pixel, built once and shared by every call. Width 2 gives the four pixels
// (0,0) to (1,1), so even widths grow right and down.
const std::vector<QPoint> &EditingTools::brush(int width)
{
    // Round brushes: the pixels whose centres lie within half the width of
    // the brush's centre. Width 1 is the single pixel.
    static const std::array<std::vector<QPoint>, MaxStrokeWidth + 1> brushes = [] {
        std::array<std::vector<QPoint>, MaxStrokeWidth + 1> all;
        for (int w = 1; w <= MaxStrokeWidth; ++w) {
            // lo is -(w - 1) / 2 with truncating division: width 4 gives lo -1, hi 2, centre 0.5.
            const int lo = -(w - 1) / 2;
            const int hi = lo + w - 1;
            const double c = (lo + hi) * 0.5;
            // Width 3: r2 is 2.25 and the corner (1,1) lies at distance² 2, so all nine pixels.
            // Width 4: r2 is 4 and corners at 4.5 drop out, leaving twelve. The epsilon keeps
            // pixels lying exactly on the circle.
            const double r2 = w * w * 0.25 + 1e-9;
            for (int dy = lo; dy <= hi; ++dy)
                for (int dx = lo; dx <= hi; ++dx)
                    if ((dx - c) * (dx - c) + (dy - c) * (dy - c) <= r2)
                        all[std::size_t(w)].push_back(QPoint(dx, dy));
        }
        // Index 0 is never reached through the clamp below; it only mirrors width 1.
        all[0] = all[1];
        return all;
    }();
    return brushes[std::size_t(std::clamp(width, 1, int(MaxStrokeWidth)))];
}

QImage &EditingTools::image(const Layer &layer) const
{
    return layer.isBase ? view->baseFull() : view->lensLayer();
}

QSize EditingTools::layerSize(const Layer &layer) const
{
    if (TiledLayer *t = tiled(layer))
        return t->size();
    return image(layer).size();
}

// A tiled layer is written through its tiles. The lens image is written alone. When the view is
// fitted, the base full image and its view-size copy are written together, and the copy's old
// pixels are kept in viewOriginals when asked, so that restoreTouched can put them back.
EditTarget EditingTools::target(Layer &layer, bool keepViewOriginals)
{
    if (TiledLayer *t = tiled(layer))
        return EditTarget(t);
    if (!layer.isBase)
        return EditTarget(&view->lensLayer());
    // Zoomed, the view renders what an edit changed from the layer itself
    // (layerPixelsChanged): a copy written pixel by pixel would leave gaps.
    if (!view->viewFitted())
        return EditTarget(&view->baseFull());
    return EditTarget(&view->baseFull(), &view->baseView(), view->viewWidth(), view->viewHeight(),
                      keepViewOriginals ? &viewOriginals : nullptr);
}

// Widget point to world through the lens controller's view transform, if there is one, then
// through the presentation's mapPoint. With no presentation the result equals the world point,
// which pickColourAt uses to tell whether the point lies outside the lens.
anmPoint EditingTools::undistorted(const anmPoint &widget, anmPoint *world) const
{
    anmPoint w = widget;
    anmQtLensController *controller = view->lensController();
    if (controller && controller->viewTransform())
        w = controller->viewTransform()->toWorld(widget);
    anmPoint s = w;
    if (view->presentation())
        view->presentation()->mapPoint(w, s);
    if (world)
        *world = w;
    return s;
}

anmIntPoint EditingTools::mapToSourcePixel(const anmPoint &p, const QImage &layer) const
{
    return layerPixel(undistorted(p), layer.size());
}

anmIntPoint EditingTools::layerPixel(const anmPoint &world, const QSize &layer) const
{
    // Through the zoom and pan: one mapping for every tool and the picker.
    const QPointF l = view->worldToLayer(world, layer);
    return anmIntPoint(anmTruncate(float(l.x())), anmTruncate(float(l.y())));
}

// A tiled lens layer has its own conversion; every other layer goes through the zoom-and-pan
// mapping with the layer's own size.
anmIntPoint EditingTools::layerPixel(const anmPoint &world, bool baseLayer) const
{
    if (baseLayer || !view->tiledLayer(false))
        return layerPixel(world, layerSize(baseLayer ? base : lens));
    const QPointF l = view->worldToLensLayer(world);
    // Where the systems do not convert, a pixel far outside the layer.
    if (!std::isfinite(l.x()) || !std::isfinite(l.y()))
        return anmIntPoint(-1000000, -1000000);
    return anmIntPoint(anmTruncate(float(l.x())), anmTruncate(float(l.y())));
}

QPoint EditingTools::mapped(const anmPoint &widget, const Layer &layer) const
{
    const anmIntPoint p = layerPixel(undistorted(widget), layer.isBase);
    return QPoint(p.x, p.y);
}

// Bresenham's line, written for a line running right and down. The caller passes mirrorX and
// mirrorY so that mirroring makes that true. Each pixel is mirrored back before plot sees it.
template <typename Plot>
void EditingTools::plotLine(int x0, int y0, int x1, int y1, bool mirrorX, bool mirrorY, Plot plot)
{
    // Mirrored about the start so that the line runs to the lower right;
    // in 64 bits, since the mirrored end and the error term of a line
    // between far-apart ints do not fit in an int.
    qint64 mx1 = x1, my1 = y1;
    if (mirrorX)
        mx1 = 2 * qint64(x0) - x1;
    if (mirrorY)
        my1 = 2 * qint64(y0) - y1;
    // When the vertical span is the larger one, x and y swap roles, so a runs along the longer
    // axis and each step moves a by one.
    const bool steep = my1 - y0 > mx1 - x0;
    qint64 a0 = x0, b0 = y0, a1 = mx1, b1 = my1;
    if (steep) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    const qint64 da = a1 - a0;
    const qint64 db = b1 - b0;
    // d decides when b advances. (0,0) to (3,-1) with mirrorY becomes (0,0) to (3,1), d starts at
    // -1 and the plotted pixels are (0,0), (1,0), (2,-1), (3,-1).
    qint64 d = 2 * db - da;
    auto put = [&](qint64 a, qint64 b) {
        qint64 x = steep ? b : a;
        qint64 y = steep ? a : b;
        if (mirrorX)
            x = 2 * qint64(x0) - x;
        if (mirrorY)
            y = 2 * qint64(y0) - y;
        // Once mirrored back, every coordinate lies between the two int endpoints, so it fits an
        // int again.
        plot(int(x), int(y));
    };
    qint64 a = a0;
    qint64 b = b0;
    put(a, b);
    while (a < a1) {
        if (d > 0) {
            d += 2 * (db - da);
            ++b;
        } else {
            d += 2 * db;
        }
        ++a;
        put(a, b);
    }
}

void EditingTools::stamp(Layer &layer, EditTarget &t, int x, int y, QRgb colour, int width)
{
    for (const QPoint &o : brush(width)) {
        const int px = x + o.x();
        const int py = y + o.y();
        if (!t.contains(px, py))
            continue;
        // The colour before this stroke, however often the stroke has been here.
        bool first = false;
        // Only the first visit to a pixel in a stroke adds to trace, so the record gets each pixel
        // once, with its colour from before the stroke.
        const QRgb old = layer.originals.keep(px, py, t.pixel(px, py), &first);
        if (first)
            layer.trace.push_back(EditRecord::Traced{px, py, old});
        t.setPixel(px, py, colour);
    }
}

// Outline pixels keep their old colour for restoreTouched but add nothing to trace: an outline is
// a preview, and no record holds it.
void EditingTools::plotOutlinePixel(Layer &layer, EditTarget &t, int x, int y, QRgb colour)
{
    if (!t.contains(x, y))
        return;
    layer.originals.keep(x, y, t.pixel(x, y));
    t.setPixel(x, y, colour);
}

void EditingTools::notifyChanged(const Layer &layer, const QRect &rect)
{
    // A tiled layer tells its view itself (tilesArrived); the in-memory
    // images have nothing to follow.
    if (tiled(layer))
        return;
    // Clipped to the layer, and nothing is reported when nothing is left inside it.
    const QRect inside = rect & QRect(QPoint(0, 0), layerSize(layer));
    if (!inside.isEmpty())
        view->layerPixelsChanged(layer.isBase, inside);
}

void EditingTools::restoreTouched(Layer &layer)
{
    if (tiled(layer)) {
        EditTarget t = target(layer, false);
        layer.originals.restore(t);
        t.flush();
        notifyChanged(layer, layer.touched);
        layer.touched = QRect();
        return;
    }
    // The view-size copy is restored too. It only holds kept pixels for strokes drawn with
    // keepViewOriginals.
    if (layer.isBase)
        viewOriginals.restore(view->baseView());
    layer.originals.restore(image(layer));
    notifyChanged(layer, layer.touched);
    layer.touched = QRect();
}

void EditingTools::beginStroke(Layer &layer)
{
    layer.originals.clear();
    // Swapping with an empty vector frees the trace's storage, which clear would keep.
    std::vector<EditRecord::Traced>().swap(layer.trace);
    layer.vertices.clear();
    layer.touched = QRect();
}

void EditingTools::addVertex(Layer &layer, const QPoint &v, QRgb colour, int width, bool keepViewOriginals)
{
    EditTarget t = target(layer, keepViewOriginals);
    QRect changed(v, v);
    // The first vertex stamps one brush. Each later vertex draws the line from the previous vertex
    // with the brush at every step.
    if (layer.vertices.empty()) {
        stamp(layer, t, v.x(), v.y(), colour, width);
    } else {
        const QPoint last = layer.vertices.back();
        // A move within the same pixel adds nothing.
        if (last == v)
            return;
        // Steps whose brush cannot reach the layer stamp nothing.
        const int reach = width / 2 + 1;
        const QRect near = QRect(QPoint(0, 0), layerSize(layer)).adjusted(-reach, -reach, reach, reach);
        plotLine(last.x(), last.y(), v.x(), v.y(), v.x() < last.x(), v.y() < last.y(), [&](int x, int y) {
            if (near.contains(x, y))
                stamp(layer, t, x, y, colour, width);
        });
        changed = spanOf(last, v);
    }
    layer.vertices.push_back(v);
    t.flush();
    const int reach = width / 2 + 1;
    changed.adjust(-reach, -reach, reach, reach);
    // touched gathers the whole stroke, so that restoreTouched can report everything it puts back.
    layer.touched |= changed;
    notifyChanged(layer, changed);
}

// With no traced pixels (every step fell outside the layer) no record is made and false is
// returned. The state is still reset either way.
bool EditingTools::commitStroke(Layer &layer, QRgb colour, int width)
{
    if (layer.trace.empty()) {
        beginStroke(layer);
        return false;
    }
    // The trace moves into the record, and beginStroke then clears what it left behind.
    auto record = std::make_unique<EditRecord>(std::move(layer.trace), colour, width);
    beginStroke(layer);
    pushRecord(layer, std::move(record));
    return true;
}

bool EditingTools::applyFill(Layer &layer, const QRect &rect, QRgb colour)
{
    const QRect r = rect & QRect(QPoint(0, 0), layerSize(layer));
    if (r.isEmpty())
        return false;
    EditTarget t = target(layer, false);
    // Only a repeat of the newest fill that changes nothing (the second click
    // of a double click) goes unrecorded; every other fill can be undone.
    const UndoList &undo = edits.undoStack(layer.index());
    if (!undo.empty()) {
        const EditRecord &newest = *undo.front();
        if (newest.kind() == EditRecord::Fill && newest.bounds() == r && newest.value() == colour) {
            bool same = true;
            // t.layer() set means an in-memory image, compared pixel by pixel; otherwise the tiles
            // are read.
            if (t.layer()) {
                for (int y = r.top(); same && y <= r.bottom(); ++y)
                    for (int x = r.left(); same && x <= r.right(); ++x)
                        same = t.pixel(x, y) == colour;
            } else {
                // A band of tiles at a time.
                for (int y = r.top(); same && y <= r.bottom(); y += 256) {
                    const QImage band = t.read(QRect(r.left(), y, r.width(), std::min(256, r.bottom() + 1 - y)));
                    for (int by = 0; same && by < band.height(); ++by) {
                        const QRgb *row = reinterpret_cast<const QRgb *>(band.constScanLine(by));
                        // Band pixels are compared with their alpha bits forced full.
                        same = std::all_of(row, row + band.width(), [colour](QRgb c) { return (c | 0xFF000000u) == colour; });
                    }
                }
            }
            if (same)
                return false;
        }
    }
    // Built from the target before the fill writes, so whatever it reads there are the old pixels.
    auto record = std::make_unique<EditRecord>(t, r, colour);
    t.fill(r.left(), r.top(), r.right(), r.bottom(), colour);
    t.flush();
    pushRecord(layer, std::move(record));
    notifyChanged(layer, r);
    return true;
}

bool EditingTools::applyPixels(Layer &layer, const QRect &rect, const QImage &pixels)
{
    // Rejected unless the image is non-null, matches rect's size and lies wholly inside the layer.
    // The record's replay then writes the pixels.
    const QRect r(rect.topLeft(), pixels.size());
    if (pixels.isNull() || rect.size() != pixels.size() || !QRect(QPoint(0, 0), layerSize(layer)).contains(r))
        return false;
    EditTarget t = target(layer, false);
    auto record = std::make_unique<EditRecord>(t, r.topLeft(), pixels.convertToFormat(QImage::Format_RGB32));
    record->replay(t);
    t.flush();
    pushRecord(layer, std::move(record));
    notifyChanged(layer, r);
    return true;
}

// unsavedArea grows before the push. push returns how many of the oldest records were dropped to
// keep within the budget, and that count is reported for eight seconds.
void EditingTools::pushRecord(Layer &layer, std::unique_ptr<EditRecord> record)
{
    unsavedArea[layer.index()] |= record->bounds();
    const int pushedOut = edits.push(layer.index(), std::move(record));
    if (pushedOut <= 0)
        return;
    view->reportStatus(
        QStringLiteral("Undo memory is full: the %1 oldest edits can no longer be undone").arg(pushedOut), 8000);
}

bool EditingTools::undoBoth()
{
    return stepBoth(false);
}

bool EditingTools::redoBoth()
{
    return stepBoth(true);
}

// layers is either EachLayer or a mask of BaseBit and LensBit. A layer's serial is that of its top
// record, or 0 when its stack is empty or the layer is left out; with both zero nothing happens.
bool EditingTools::stepBoth(bool redo, std::uint8_t layers)
{
    const UndoList &baseStack = redo ? edits.redoStack(EditHistory::Base) : baseUndoList();
    const UndoList &lensStack = redo ? edits.redoStack(EditHistory::Lens) : lensUndoList();
    const bool acts[2] = {layers == JournalEntry::EachLayer || (layers & JournalEntry::BaseBit),
                          layers == JournalEntry::EachLayer || (layers & JournalEntry::LensBit)};
    const std::uint64_t serials[2] = {baseStack.empty() || !acts[0] ? 0 : baseStack.front()->serial,
                                      lensStack.empty() || !acts[1] ? 0 : lensStack.front()->serial};
    if (!serials[0] && !serials[1])
        return false;
    qint64 pixels = 0;
    for (const UndoList *u : {&baseStack, &lensStack})
        if (!u->empty() && acts[u == &baseStack ? 0 : 1])
            pixels += qint64(u->front()->bounds().width()) * u->front()->bounds().height();
    // A 1024 by 1024 record is 1048576 pixels, exactly the threshold, so it shows the busy cursor.
    const bool busyCursor = pixels >= largeRecordPixels;
    if (busyCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    for (Layer *layer : {&base, &lens}) {
        if (!serials[layer->index()])
            continue;
        EditTarget t = target(*layer, false);
        const QRect changed = redo ? edits.redo(layer->index(), t) : edits.undo(layer->index(), t);
        t.flush();
        // Undone pixels differ from what was saved as much as done ones, so unsavedArea grows
        // either way.
        unsavedArea[layer->index()] |= changed;
        notifyChanged(*layer, changed);
    }
    if (busyCursor)
        QApplication::restoreOverrideCursor();
    journalUndoRedo(redo ? JournalEntry::Redo : JournalEntry::Undo, serials);
    return true;
}

// A copy of the stroke's vertices, colour and width. finish takes it before commitStroke, which
// clears the vertices.
JournalEntry EditingTools::strokeEntry(const Layer &layer) const
{
    JournalEntry e;
    e.kind = JournalEntry::Stroke;
    e.layer = std::uint8_t(layer.index());
    e.colour = strokeColour;
    e.width = std::uint16_t(strokeWidthNow);
    e.vertices = layer.vertices;
    return e;
}

// The observer sees every entry, even while journalling is stopped. The journal begins at the
// first edit, naming both files. If it cannot begin, journalling stops until a rebase or
// clearUndo.
void EditingTools::journalEdit(const JournalEntry &entry, std::uint64_t firstSerial)
{
    if (entryObserver)
        entryObserver(entry);
    if (journalStopped)
        return;
    EditJournal &journal = view->journal();
    if (!journal.active()) {
        if (!journal.begin({EditJournal::identify(view->baseFileName()),
                            EditJournal::identify(view->lensFileName())})) {
            journalStopped = true;
            return;
        }
        // firstSerial is the serial the edit's record took. Undo or redo of any record older than
        // this one rebases the journal.
        journalFirstSerial = firstSerial;
    }
    journal.append(entry);
}

void EditingTools::journalUndoRedo(JournalEntry::Kind kind, const std::uint64_t serials[2])
{
    // Only the layers that had a record to take back or do again: a restored
    // history may hold one where this one has none left.
    JournalEntry e;
    e.kind = kind;
    // Undo and redo entries use layer as a bit mask, not an index.
    e.layer = std::uint8_t((serials[0] ? JournalEntry::BaseBit : 0) | (serials[1] ? JournalEntry::LensBit : 0));
    if (entryObserver)
        entryObserver(e);
    if (journalStopped)
        return;
    EditJournal &journal = view->journal();
    for (int i = 0; i < 2; ++i) {
        // An edit made before the journal began is not in it: its undo or
        // redo cannot be replayed, so the journal begins afresh from the
        // pixels the layers now have.
        if (serials[i] && (!journal.active() || serials[i] < journalFirstSerial)) {
            rebaseJournal();
            return;
        }
    }
    if (!journal.active())
        return;
    journal.append(e);
}

// Begins the journal again with one Pixels entry per band of each layer's unsaved area. Replayed
// over the files, these give the layers' present pixels. journalStopped is cleared first, so a
// successful rebase starts journalling again.
void EditingTools::rebaseJournal()
{
    EditJournal &journal = view->journal();
    journalStopped = false;
    std::vector<JournalEntry> first;
    qint64 pixels = 0;
    for (Layer *layer : {&base, &lens}) {
        const int i = layer->index();
        if (!edits.modified(i))
            continue;
        const QRect area = unsavedArea[i] & QRect(QPoint(0, 0), layerSize(*layer));
        if (area.isEmpty())
            continue;
        pixels += qint64(area.width()) * area.height();
        // A row wider than one entry can hold, or over 268435456 pixels in all (4 bytes each),
        // ends journalling instead.
        if (area.width() > JournalFormat::MaxPixels || pixels > maxRebasedPixels) {
            stopJournal();
            view->reportStatus(QStringLiteral("Unsaved edits are not journalled: they cover too large an area"), 0);
            return;
        }
        EditTarget t = target(*layer, false);
        // In bands that one entry each can hold.
        const int rows = int(JournalFormat::MaxPixels / area.width());
        for (int y = area.top(); y <= area.bottom(); y += rows) {
            JournalEntry e;
            e.kind = JournalEntry::Pixels;
            e.layer = std::uint8_t(i);
            e.rect = QRect(area.left(), y, area.width(), std::min(rows, area.bottom() + 1 - y));
            e.pixels = t.read(e.rect).convertToFormat(QImage::Format_RGB32);
            // Only a layer's first band carries its count of steps from the saved state; the rest
            // carry 0.
            e.edits = first.empty() || first.back().layer != i ? std::uint32_t(edits.stepsFromSaved(i)) : 0;
            first.push_back(std::move(e));
        }
    }
    if (first.empty()) {
        // Everything is in the files: the next edit starts a fresh journal.
        journal.end();
        return;
    }
    if (!journal.begin({EditJournal::identify(view->baseFileName()), EditJournal::identify(view->lensFileName())},
                       std::move(first))) {
        journalStopped = true;
        return;
    }
    // Every record now in the history is older than the new journal, so undoing any of them
    // rebases again.
    journalFirstSerial = edits.nextSerial();
}

void EditingTools::stopJournal()
{
    view->journal().end();
    journalStopped = true;
}

bool EditingTools::withinReach(const Layer &layer, const std::vector<QPoint> &vertices) const
{
    // A pointer anywhere on a screen, over a view that fits the layer at
    // the least, stays far within this; a journal naming a vertex beyond
    // was not written by a hand, and its line would take ages to trace.
    const QSize size = layerSize(layer);
    // A 2000 by 1500 layer gives a margin of 32000: x from -32000 to 34000 and y from -32000 to
    // 33500 pass.
    const qint64 margin = 16 * qint64(std::max({size.width(), size.height(), 1024}));
    for (const QPoint &v : vertices)
        if (v.x() < -margin || v.y() < -margin || v.x() > size.width() + margin || v.y() > size.height() + margin)
            return false;
    return true;
}

// Replays one journal entry through the same paths the tools use, so that it makes records and
// journal entries of its own. Entries naming a layer above 1 are ignored. Returns whether anything
// changed; only then are the undo state and the view refreshed.
bool EditingTools::applyJournalEntry(const JournalEntry &e)
{
    if (strokeTool >= 0)
        finish();
    bool changed = false;
    switch (e.kind) {
    case JournalEntry::Stroke: {
        if (e.layer > 1 || e.vertices.empty() || !withinReach(layerOf(e.layer), e.vertices))
            break;
        Layer &layer = layerOf(e.layer);
        // The width is clamped as press clamps the tool's, since the brush table only goes up to
        // MaxStrokeWidth.
        const int width = std::clamp(int(e.width), 1, int(MaxStrokeWidth));
        const std::uint64_t first = edits.nextSerial();
        beginStroke(layer);
        for (const QPoint &v : e.vertices)
            addVertex(layer, v, e.colour, width, false);
        changed = commitStroke(layer, e.colour, width);
        if (changed)
            journalEdit(e, first);
        break;
    }
    case JournalEntry::Fill: {
        if (e.layer > 1)
            break;
        const std::uint64_t first = edits.nextSerial();
        changed = applyFill(layerOf(e.layer), e.rect.normalized(), e.colour);
        if (changed)
            journalEdit(e, first);
        break;
    }
    case JournalEntry::Pixels: {
        if (e.layer > 1)
            break;
        const std::uint64_t first = edits.nextSerial();
        changed = applyPixels(layerOf(e.layer), e.rect, e.pixels);
        if (changed)
            journalEdit(e, first);
        break;
    }
    case JournalEntry::Undo:
    case JournalEntry::Redo:
        // e.layer is passed on as the mask of layers to step.
        changed = stepBoth(e.kind == JournalEntry::Redo, e.layer);
        break;
    }
    if (changed) {
        showUndoState();
        view->refreshView();
    }
    return changed;
}

// The whole line is redrawn from the press point at every move. The trace is emptied each time, so
// the record made at release holds only the last line drawn.
void EditingTools::drawRubberLine(Layer &layer)
{
    // Take the previous rubber line away; what is left is the picture at the press.
    restoreTouched(layer);
    std::vector<EditRecord::Traced>().swap(layer.trace);
    layer.vertices.clear();
    addVertex(layer, mapped(start, layer), strokeColour, strokeWidthNow, true);
    addVertex(layer, mapped(end, layer), strokeColour, strokeWidthNow, true);
}

void EditingTools::drawRubberRect(Layer &layer)
{
    const QSize size = layerSize(layer);
    const QPoint p0 = mapped(start, layer);
    const QPoint p1 = mapped(end, layer);
    // Every earlier outline of this drag goes: its pixels get their colours back.
    restoreTouched(layer);
    EditTarget t = target(layer, true);

    const int minX = std::min(p0.x(), p1.x());
    const int minY = std::min(p0.y(), p1.y());
    const int w = std::abs(p0.x() - p1.x());
    const int h = std::abs(p0.y() - p1.y());
    // Pixels outside the layer are skipped: the loops stay within it.
    for (int x = std::max(minX, 0); x <= std::min(minX + w, size.width() - 1); ++x) {
        plotOutlinePixel(layer, t, x, p0.y(), strokeColour);
        plotOutlinePixel(layer, t, x, p1.y(), strokeColour);
    }
    for (int y = std::max(minY, 0); y < std::min(minY + h, size.height()); ++y) {
        plotOutlinePixel(layer, t, p0.x(), y, strokeColour);
        plotOutlinePixel(layer, t, p1.x(), y, strokeColour);
    }
    t.flush();
    // The outline's bounds, which may reach outside the layer; notifyChanged clips them.
    layer.touched = spanOf(p0, p1);
    notifyChanged(layer, layer.touched);
}

// Curve, line and fill selection each start a stroke on both layers. Only the curve marks a pixel
// at the press; the line and the fill wait for a move. The pick colour tool acts at once and
// starts no stroke.
void EditingTools::press(int mode, const anmPoint &p)
{
    // A stroke whose release never came (it was held with a key, say) ends
    // here as its release would have ended it, so that nothing goes unrecorded.
    if (strokeTool >= 0)
        finish();
    start = end = p;
    switch (mode) {
    case EditSurface::CurveTool:
    case EditSurface::LineTool:
    case EditSurface::FillSelectionTool:
        strokeTool = mode;
        strokeColour = editPixel(view->drawColour());
        strokeWidthNow = std::clamp(view->strokeWidth(), 1, int(MaxStrokeWidth));
        beginStroke(base);
        beginStroke(lens);
        if (mode == EditSurface::CurveTool) {
            addVertex(base, mapped(p, base), strokeColour, strokeWidthNow, false);
            addVertex(lens, mapped(p, lens), strokeColour, strokeWidthNow, false);
        }
        break;
    case EditSurface::PickColourTool:
        pickColourAt(p);
        break;
    default:
        break;
    }
}

void EditingTools::move(int, const anmPoint &p)
{
    if (strokeTool < 0)
        return;
    end = p;
    switch (strokeTool) {
    case EditSurface::CurveTool:
        addVertex(base, mapped(end, base), strokeColour, strokeWidthNow, false);
        addVertex(lens, mapped(end, lens), strokeColour, strokeWidthNow, false);
        // start follows the pointer. The line and fill tools leave it at the press point.
        start = end;
        break;
    case EditSurface::LineTool:
        drawRubberLine(base);
        drawRubberLine(lens);
        break;
    case EditSurface::FillSelectionTool:
        drawRubberRect(base);
        drawRubberRect(lens);
        break;
    default:
        break;
    }
}

void EditingTools::release(int, const anmPoint &p)
{
    if (strokeTool < 0)
        return;
    end = p;
    finish();
}

// Ends the stroke in progress, records it and journals it, then resets the stroke state. The
// serial is taken before each commit so that a journal begun by this edit counts it as its first.
void EditingTools::finish()
{
    switch (strokeTool) {
    case EditSurface::CurveTool:
    case EditSurface::LineTool:
        for (Layer *layer : {&base, &lens}) {
            const JournalEntry entry = strokeEntry(*layer);
            const std::uint64_t first = edits.nextSerial();
            if (commitStroke(*layer, strokeColour, strokeWidthNow))
                journalEdit(entry, first);
        }
        break;
    case EditSurface::FillSelectionTool: {
        // The fill of each layer may cover many pixels, hence the busy cursor around both.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (Layer *layer : {&base, &lens}) {
            // The outline goes first.
            restoreTouched(*layer);
            JournalEntry entry;
            entry.kind = JournalEntry::Fill;
            entry.layer = std::uint8_t(layer->index());
            entry.colour = strokeColour;
            entry.rect = spanOf(mapped(start, *layer), mapped(end, *layer)) & QRect(QPoint(0, 0), layerSize(*layer));
            const std::uint64_t first = edits.nextSerial();
            if (applyFill(*layer, entry.rect, strokeColour))
                journalEdit(entry, first);
        }
        QApplication::restoreOverrideCursor();
        break;
    }
    default:
        break;
    }
    dropStroke();
    showUndoState();
}

// Pixels already drawn stay in the layers; only the stroke's memory of them goes. Nothing is
// recorded.
void EditingTools::dropStroke()
{
    strokeTool = -1;
    beginStroke(base);
    beginStroke(lens);
    viewOriginals.clear();
}

void EditingTools::undo()
{
    // A stroke in progress becomes a record first, so it is what gets undone.
    if (strokeTool >= 0)
        finish();
    const bool acted = undoBoth();
    showUndoState();
    showHistoryText(acted ? "Undone" : "Nothing to undo");
    view->refreshView();
}

void EditingTools::redo()
{
    if (strokeTool >= 0)
        finish();
    const bool acted = redoBoth();
    showUndoState();
    showHistoryText(acted ? "Redone" : "Nothing to redo");
    view->refreshView();
}

void EditingTools::showHistoryText(const char *what)
{
    // One undo or redo steps both layers together, so the step count is the longer stack: base 3
    // and lens 1 make 3.
    auto steps = [this](bool undoSide) {
        const auto &b = undoSide ? baseUndoList() : edits.redoStack(EditHistory::Base);
        const auto &l = undoSide ? lensUndoList() : edits.redoStack(EditHistory::Lens);
        return int(std::max(b.size(), l.size()));
    };
    view->reportStatus(
        QStringLiteral("%1: %2 edits left to undo, %3 to redo").arg(QLatin1String(what)).arg(steps(true)).arg(steps(false)),
        5000);
}

void EditingTools::settle()
{
    if (strokeTool >= 0)
        finish();
}

void EditingTools::clearUndo()
{
    // The layers were replaced: what the stroke in progress remembered
    // belongs to the old pictures, and the journal to the old files.
    dropStroke();
    // unsavedArea is emptied with the history, and the journal ends; the next edit begins a new
    // one.
    edits.clear();
    unsavedArea[0] = unsavedArea[1] = QRect();
    view->journal().end();
    journalStopped = false;
    showUndoState();
}

// The records are forgotten, but the edits they made are still in the layers, so the unsaved area
// is journalled again from the pixels. Layers still modified make rebaseJournal run.
void EditingTools::forgetHistory()
{
    dropStroke();
    edits.forget();
    // The base layer was enlarged anew from its edited pixels: replaying the
    // journal over the file would not give them, so all of it is journalled
    // afresh (it is smaller than the view).
    if (edits.modified(EditHistory::Base))
        unsavedArea[EditHistory::Base] = QRect(QPoint(0, 0), layerSize(base));
    if (edits.modified(EditHistory::Base) || edits.modified(EditHistory::Lens))
        rebaseJournal();
    showUndoState();
}

bool EditingTools::layerModified(bool baseLayer) const
{
    return edits.modified(baseLayer ? EditHistory::Base : EditHistory::Lens);
}

// After a save, only the other layer's unsaved edits (if any) remain. The rebase journals them
// over the files as they now are, or ends the journal when none are left.
void EditingTools::layerSaved(bool baseLayer)
{
    const int layer = baseLayer ? EditHistory::Base : EditHistory::Lens;
    edits.markSaved(layer);
    unsavedArea[layer] = QRect();
    // The journal's files changed under it: what is still unsaved is
    // journalled afresh over the files as they are now (or the journal ends).
    rebaseJournal();
    showUndoState();
}

void EditingTools::discardEdits()
{
    // Dropped, not finished, so the stroke makes no record and no journal entry.
    if (strokeTool >= 0)
        dropStroke();
    // The edits stay in the layers until they are replaced: a journal begun
    // over the files now would miss them.
    stopJournal();
}

void EditingTools::pickColourAt(const anmPoint &p)
{
    anmPoint w;
    const anmPoint s = undistorted(p, &w);
    // The presentation moved the point only inside the lens. There the pixel comes from the lens
    // layer when the lens shows it, and from the base layer otherwise.
    const bool inLens = s.x != w.x || s.y != w.y;
    const bool fromLens = inLens && view->lensShowsLensLayer();
    if (TiledLayer *t = fromLens ? tiled(lens) : tiled(base)) {
        const anmIntPoint at = layerPixel(s, !fromLens);
        if (at.x < 0 || at.y < 0 || at.x >= t->size().width() || at.y >= t->size().height())
            return;
        const QImage one = t->readPixels(QRect(at.x, at.y, 1, 1));
        if (!one.isNull())
            showPicked(one.pixel(0, 0));
        return;
    }
    // In-memory layers: inside the lens the pixel comes from the source buffer's SourceImage,
    // outside it from the full base image. A point off the image picks nothing.
    const QImage *img = &view->baseFull();
    if (s.x != w.x || s.y != w.y) {
        anmImageBuffers *buffers = view->sourceBuffers();
        img = buffers ? buffers->buffer(anmSourceBuffers::SourceImage) : nullptr;
    }
    if (!img || img->isNull())
        return;
    const anmIntPoint at = layerPixel(s, img->size());
    const int x = at.x;
    const int y = at.y;
    if (x < 0 || y < 0 || x >= img->width() || y >= img->height())
        return;
    showPicked(img->pixel(x, y));
}

void EditingTools::showPicked(QRgb picked)
{
    // The picked pixel's alpha is dropped.
    const QColor colour(qRed(picked), qGreen(picked), qBlue(picked));
    view->setDrawColour(colour);
    view->reportPickedColour(colour);
}

void EditingTools::showUndoState()
{
    // Modified means either layer differs from its saved state.
    view->reportUndoState(canUndo(), canRedo(), edits.modified(EditHistory::Base) || edits.modified(EditHistory::Lens));
}
