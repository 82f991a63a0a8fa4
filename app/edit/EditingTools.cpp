#include "EditingTools.h"

#include "MainWindow.h"

#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmMeshPresentation.h"

#include <QApplication>
#include <QColor>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

const int swatchSize = 30;

} // namespace

EditingTools::EditingTools(DataSets *dataSets) : view(dataSets)
{
}

EditingTools::~EditingTools() = default;

QImage &EditingTools::image(const Layer &layer) const
{
    return layer.isBase ? view->baseFull() : view->lensLayer();
}

EditTarget EditingTools::target(Layer &layer, bool keepViewOriginals)
{
    if (!layer.isBase)
        return EditTarget(&view->lensLayer());
    // Zoomed, the view renders what an edit changed from the layer itself
    // (layerPixelsChanged): a copy written pixel by pixel would leave gaps.
    if (!view->viewport().isFitted())
        return EditTarget(&view->baseFull());
    return EditTarget(&view->baseFull(), &view->baseView(), view->viewWidth(), view->viewHeight(),
                      keepViewOriginals ? &viewOriginals : nullptr);
}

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

void EditingTools::reportTouched(Layer &layer)
{
    if (layer.touched.isEmpty())
        return;
    const QRect r = layer.touched & image(layer).rect();
    // Curves never take pixels back; the rubber tools restore what they drew
    // before, so their area grows until the release.
    if (strokeTool == DataSets::CurveTool || strokeTool < 0)
        layer.touched = QRect();
    if (!r.isEmpty())
        view->layerPixelsChanged(layer.isBase, r);
}

template <typename Plot>
void EditingTools::plotLine(int x0, int y0, int x1, int y1, bool mirrorX, bool mirrorY, Plot plot)
{
    // Mirrored about the start so that the line runs to the lower right.
    if (mirrorX)
        x1 = 2 * x0 - x1;
    if (mirrorY)
        y1 = 2 * y0 - y1;
    const bool steep = y1 - y0 > x1 - x0;
    int a0 = x0, b0 = y0, a1 = x1, b1 = y1;
    if (steep) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    const int da = a1 - a0;
    const int db = b1 - b0;
    int d = 2 * db - da;
    auto put = [&](int a, int b) {
        int x = steep ? b : a;
        int y = steep ? a : b;
        if (mirrorX)
            x = 2 * x0 - x;
        if (mirrorY)
            y = 2 * y0 - y;
        plot(x, y);
    };
    int a = a0;
    int b = b0;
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

void EditingTools::plotPixel(Layer &layer, EditTarget &t, int x, int y, bool traced)
{
    if (!t.contains(x, y))
        return;
    layer.touched |= QRect(x, y, 1, 1);
    // The colour before this stroke, however often the stroke has been here.
    const QRgb old = layer.originals.keep(x, y, t.pixel(x, y));
    if (traced)
        layer.trace.push_back(TracedPixel{x, y, old});
    t.setPixel(x, y, editPixel(view->drawColour()));
}

void EditingTools::drawCurveSegment(Layer &layer)
{
    QImage &img = image(layer);
    const anmIntPoint p0 = mapToSourcePixel(start, img);
    const anmIntPoint p1 = mapToSourcePixel(end, img);
    EditTarget t = target(layer, false);
    plotLine(p0.x, p0.y, p1.x, p1.y, p1.x < p0.x, p1.y < p0.y,
             [&](int x, int y) { plotPixel(layer, t, x, y, true); });
}

void EditingTools::drawRubberLine(Layer &layer)
{
    QImage &img = image(layer);
    if (layer.isBase)
        viewOriginals.restore(view->baseView());
    // Take the previous rubber line away; what is left is the picture at the press.
    layer.originals.restore(img);
    layer.trace.clear();
    const anmIntPoint p0 = mapToSourcePixel(start, img);
    const anmIntPoint p1 = mapToSourcePixel(end, img);
    EditTarget t = target(layer, true);
    plotLine(p0.x, p0.y, p1.x, p1.y, p1.x < p0.x, p1.y < p0.y,
             [&](int x, int y) { plotPixel(layer, t, x, y, true); });
}

void EditingTools::drawRubberRect(Layer &layer)
{
    QImage &img = image(layer);
    const anmIntPoint p0 = mapToSourcePixel(start, img);
    const anmIntPoint p1 = mapToSourcePixel(end, img);
    if (layer.isBase)
        viewOriginals.restore(view->baseView());
    // Every earlier outline of this drag goes: its pixels get their colours back.
    layer.originals.restore(img);
    EditTarget t = target(layer, true);

    const int minX = std::min(p0.x, p1.x);
    const int minY = std::min(p0.y, p1.y);
    const int w = std::abs(p0.x - p1.x);
    const int h = std::abs(p0.y - p1.y);
    // Pixels outside the layer are skipped: the loops stay within it.
    for (int x = std::max(minX, 0); x <= std::min(minX + w, img.width() - 1); ++x) {
        plotPixel(layer, t, x, p0.y, false);
        plotPixel(layer, t, x, p1.y, false);
    }
    for (int y = std::max(minY, 0); y < std::min(minY + h, img.height()); ++y) {
        plotPixel(layer, t, p0.x, y, false);
        plotPixel(layer, t, p1.x, y, false);
    }
}

void EditingTools::fillSelection(Layer &layer)
{
    QImage &img = image(layer);
    const anmIntPoint p0 = mapToSourcePixel(start, img);
    const anmIntPoint p1 = mapToSourcePixel(end, img);
    // The outline goes first.
    if (layer.isBase)
        viewOriginals.restore(view->baseView());
    layer.originals.restore(img);

    // Only the part of the rectangle inside the layer has colours to keep.
    const int x0 = std::max(std::min(p0.x, p1.x), 0);
    const int y0 = std::max(std::min(p0.y, p1.y), 0);
    const int x1 = std::min(std::max(p0.x, p1.x), img.width() - 1);
    const int y1 = std::min(std::max(p0.y, p1.y), img.height() - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const int w = x1 - x0 + 1;
    const int h = y1 - y0 + 1;

    EditTarget t = target(layer, false);
    layer.touched |= QRect(QPoint(x0, y0), QPoint(x1, y1));
    const anmColour colour = view->drawColour();
    const QRgb value = editPixel(colour);
    std::vector<QRgb> old;
    const bool changed = t.fill(x0, y0, x1, y1, value, &old);

    // Only a repeat of the newest fill that changed nothing (the second click
    // of a double click) goes unrecorded; every other fill can be undone.
    if (!changed && !layer.undo.empty()) {
        const EditRecord &newest = *layer.undo.front();
        if (newest.kind() == EditRecord::Fill && newest.position() == anmPoint(float(x0), float(y0))
            && newest.width() == w && newest.height() == h && editPixel(newest.colour()) == value)
            return;
    }
    pushRecord(layer, std::make_unique<EditRecord>(anmPoint(float(x0), float(y0)), w, h, std::move(old), colour));
}

void EditingTools::finishStroke(Layer &layer)
{
    if (layer.trace.empty())
        return;
    std::vector<anmPoint> points;
    std::vector<QRgb> old;
    points.reserve(layer.trace.size());
    old.reserve(layer.trace.size());
    for (const TracedPixel &p : layer.trace) {
        points.emplace_back(float(p.x), float(p.y));
        old.push_back(p.old);
    }
    pushRecord(layer, std::make_unique<EditRecord>(std::move(points), std::move(old), view->drawColour()));
}

void EditingTools::pushRecord(Layer &layer, std::unique_ptr<EditRecord> record)
{
    layer.undo.push_front(std::move(record));
    while (layer.undo.size() > std::size_t(UndoDepth))
        layer.undo.pop_back();
}

void EditingTools::press(int mode, const anmPoint &p)
{
    // A stroke whose release never came (it was held with a key, say) ends
    // here as its release would have ended it, so that nothing goes unrecorded.
    if (strokeTool >= 0)
        finish();
    start = end = p;
    switch (mode) {
    case DataSets::CurveTool:
        strokeTool = mode;
        drawCurveSegment(base);
        drawCurveSegment(lens);
        reportTouched(base);
        reportTouched(lens);
        break;
    case DataSets::LineTool:
    case DataSets::FillSelectionTool:
        strokeTool = mode;
        break;
    case DataSets::PickColourTool:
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
    case DataSets::CurveTool:
        drawCurveSegment(base);
        drawCurveSegment(lens);
        start = end;
        break;
    case DataSets::LineTool:
        drawRubberLine(base);
        drawRubberLine(lens);
        break;
    case DataSets::FillSelectionTool:
        drawRubberRect(base);
        drawRubberRect(lens);
        break;
    default:
        break;
    }
    reportTouched(base);
    reportTouched(lens);
}

void EditingTools::release(int, const anmPoint &p)
{
    if (strokeTool < 0)
        return;
    end = p;
    finish();
}

void EditingTools::finish()
{
    switch (strokeTool) {
    case DataSets::CurveTool:
    case DataSets::LineTool:
        finishStroke(base);
        finishStroke(lens);
        break;
    case DataSets::FillSelectionTool:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        fillSelection(base);
        fillSelection(lens);
        QApplication::restoreOverrideCursor();
        break;
    default:
        break;
    }
    strokeTool = -1;
    reportTouched(base);
    reportTouched(lens);
    dropStroke();
    showUndoState();
}

void EditingTools::dropStroke()
{
    strokeTool = -1;
    for (Layer *layer : {&base, &lens}) {
        layer->touched = QRect();
        layer->originals.clear();
        std::vector<TracedPixel>().swap(layer->trace);
    }
    viewOriginals.clear();
}

void EditingTools::undoLayer(Layer &layer)
{
    EditTarget t = target(layer, false);
    if (!layer.undo.empty()) {
        layer.undo.front()->undo(t);
        layer.undo.pop_front();
    }
    // Where records overlap, the view copy got the colours of whichever was
    // undone last: the records left paint over it oldest first.
    for (auto r = layer.undo.rbegin(); r != layer.undo.rend(); ++r)
        (*r)->replay(t);
    // Records do not tell their extent: the whole layer follows.
    layer.touched = image(layer).rect();
    reportTouched(layer);
}

void EditingTools::undo()
{
    if (strokeTool >= 0)
        finish();
    undoLayer(base);
    undoLayer(lens);
    showUndoState();
    view->refreshView();
}

void EditingTools::clearUndo()
{
    // The layers were replaced or refitted: what the stroke in progress
    // remembered belongs to the old pictures.
    dropStroke();
    base.undo.clear();
    lens.undo.clear();
    showUndoState();
}

void EditingTools::pickColourAt(const anmPoint &p)
{
    anmPoint w;
    const anmPoint s = undistorted(p, &w);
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
    const QRgb picked = img->pixel(x, y);
    const QColor colour(qRed(picked), qGreen(picked), qBlue(picked));
    view->setDrawColour(colour);
    if (MainWindow *window = view->mainWindow()) {
        QPixmap swatch(swatchSize, swatchSize);
        swatch.fill(colour);
        window->setSwatchPixmap(swatch);
    }
}

void EditingTools::showUndoState()
{
    if (MainWindow *window = view->mainWindow())
        window->setUndoAvailable(canUndo());
}
