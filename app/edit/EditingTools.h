#ifndef EDITINGTOOLS_H
#define EDITINGTOOLS_H

#include "DataSets.h"
#include "EditRecord.h"

#include "anm/geometry/anmPoint.h"

#include <deque>
#include <memory>
#include <vector>

// The curve, line, fill selection and pick colour tools of the view. They
// edit both layers at once through the magnified picture: a widget point is
// taken to the world, back through the lens displacement to the undistorted
// point, and from there to a pixel of each layer. Every stroke, line and
// fill is recorded per layer so that undo() can take it back.
//
// A stroke in progress remembers the original colour of each pixel it writes
// instead of copying whole layers at the press, so that its cost follows the
// stroke however large the layers are.
class EditingTools : public DataSetsEditor
{
public:
    // Undo records of one layer, newest first.
    using UndoList = std::deque<std::unique_ptr<EditRecord>>;

    enum
    {
        UndoDepth = 20
    };

    explicit EditingTools(DataSets *view);
    ~EditingTools() override;

    void press(int mode, const anmPoint &p) override;
    void move(int mode, const anmPoint &p) override;
    void release(int mode, const anmPoint &p) override;
    // Takes back the newest edit of each layer; a stroke still in progress
    // is finished first, so it is the edit taken back.
    void undo() override;
    void clearUndo() override;

    bool canUndo() const { return !base.undo.empty() || !lens.undo.empty(); }
    const UndoList &baseUndoList() const { return base.undo; }
    const UndoList &lensUndoList() const { return lens.undo; }

    // The pixel of `layer` shown at widget point p (widget -> world ->
    // undistorted point -> layer pixel, truncating toward zero).
    anmIntPoint mapToSourcePixel(const anmPoint &p, const QImage &layer) const;
    // The pixel of a layer of `layer` size under an undistorted world point,
    // through the view's zoom and pan.
    anmIntPoint layerPixel(const anmPoint &world, const QSize &layer) const;
    // Takes the colour shown at widget point p as the drawing colour: from the
    // picture seen through the lens inside it, from the base layer outside.
    void pickColourAt(const anmPoint &p);

private:
    // A pixel written by the stroke in progress and its colour before it.
    struct TracedPixel
    {
        int x;
        int y;
        QRgb old;
    };

    struct Layer
    {
        explicit Layer(bool baseLayer) : isBase(baseLayer) {}
        const bool isBase;
        // Colours of the pixels this stroke wrote, as they were at its press.
        PixelOriginals originals;
        // Pixels of the curve or rubber line drawn so far.
        std::vector<TracedPixel> trace;
        UndoList undo;
        // Layer pixels written since the view last heard of them.
        QRect touched;
    };

    QImage &image(const Layer &layer) const;
    EditTarget target(Layer &layer, bool keepViewOriginals);
    anmPoint undistorted(const anmPoint &widget, anmPoint *world = nullptr) const;
    // Bresenham between two layer pixels, both ends included.
    template <typename Plot>
    static void plotLine(int x0, int y0, int x1, int y1, bool mirrorX, bool mirrorY, Plot plot);
    void plotPixel(Layer &layer, EditTarget &target, int x, int y, bool traced);

    void drawCurveSegment(Layer &layer);
    void drawRubberLine(Layer &layer);
    void drawRubberRect(Layer &layer);
    void fillSelection(Layer &layer);
    void finishStroke(Layer &layer);
    void pushRecord(Layer &layer, std::unique_ptr<EditRecord> record);
    void undoLayer(Layer &layer);

    // Runs the release of the stroke in progress at the current end point.
    void finish();
    // Forgets the stroke in progress.
    void dropStroke();
    void showUndoState();
    // Tells the view which pixels of the layer were written.
    void reportTouched(Layer &layer);

    DataSets *view;
    Layer base{true};
    Layer lens{false};
    // Original colours of the view-size copy written by a line or fill drag.
    PixelOriginals viewOriginals;
    // The tool of the stroke in progress, -1 when none is.
    int strokeTool = -1;
    anmPoint start;
    anmPoint end;
};

#endif
