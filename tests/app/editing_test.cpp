// The editing tools driven through the real view with mouse events: where
// edits land through the lens, what they record, and that undo takes them
// back exactly.
#include "DataSets.h"
#include "DragAid.h"
#include "EditRecord.h"
#include "EditingTools.h"
#include "MainWindow.h"
#include "test_images.h"

#include "anm/lens/anmRectLens.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace testimages;

namespace {

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

// A picture whose every pixel tells where it is, beyond 256 pixels too.
QImage coordinatePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

PixelSet rect(int x0, int y0, int x1, int y1)
{
    PixelSet s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            s.insert({x, y});
    return s;
}

// Pixels where two images of the same size differ.
PixelSet changed(const QImage &before, const QImage &after)
{
    PixelSet s;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                s.insert({x, y});
    return s;
}

bool allOf(const QImage &image, const PixelSet &pixels, QRgb colour)
{
    for (const Pixel &p : pixels)
        if (image.pixel(p.first, p.second) != colour)
            return false;
    return true;
}

void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
          Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, keys);
    QApplication::sendEvent(w, &e);
}

void press(QWidget *w, QPoint at) { send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
void drag(QWidget *w, QPoint at) { send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
void release(QWidget *w, QPoint at) { send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

// Press at the first point, drag through the others, release at the last.
void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    press(w, points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        drag(w, points[i]);
    release(w, points.back());
}

void useTool(DataSets &view, int tool)
{
    switch (tool) {
    case DataSets::CurveTool: view.edit(); break;
    case DataSets::LineTool: view.line(); break;
    case DataSets::FillSelectionTool: view.select(); break;
    case DataSets::PickColourTool: view.pickcolour(); break;
    default: view.drag(); break;
    }
}

struct Layers
{
    QImage base;
    QImage lens;
    QImage view;
};

Layers layersOf(DataSets &view)
{
    // Deep copies: the view's images change in place.
    return {view.baseFull().copy(), view.lensLayer().copy(), view.baseView().copy()};
}

class EditingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = dir.filePath("base.png");
        lensPng = dir.filePath("lens.png");
        // The lens layer has its own size and shape: both layers are
        // stretched over the same view area.
        ASSERT_TRUE(positionPicture(512, 512).save(basePng));
        ASSERT_TRUE(coordinatePicture(384, 640).save(lensPng));
        DataSets::setMessageBoxHook([](QMessageBox *box) { QTimer::singleShot(0, box, &QMessageBox::accept); });
    }

    void TearDown() override
    {
        DataSets::setMessageBoxHook(nullptr);
        DragAid::enableMoves();
    }

    // 512 x 512 widget, layers fitted 1:1 for the base, lens at the centre.
    void open(DataSets &view, QSize size = QSize(512, 512))
    {
        view.setBaseImageFile(basePng);
        view.setLensImageFile(lensPng);
        view.resize(size);
        view.show();
        QApplication::processEvents();
        ASSERT_EQ(view.viewWidth(), 512);
        ASSERT_EQ(view.baseFull().size(), QSize(512, 512));
        ASSERT_EQ(view.lensLayer().size(), QSize(384, 640));
    }

    // Replaces the view's tools with an instance the test can look into.
    EditingTools *ownTools(DataSets &view)
    {
        auto tools = std::make_unique<EditingTools>(&view);
        EditingTools *seen = tools.get();
        view.setEditor(std::move(tools));
        return seen;
    }

    QTemporaryDir dir;
    QString basePng;
    QString lensPng;
};

// The lens sits at (256, 256) magnifying 3 times: a widget point at
// (256 + dx, 256 + dy) in its focus shows the layer point (256 + dx / 3,
// 256 + dy / 3). The offsets below keep clear of pixel borders.
TEST_F(EditingTest, EditsOverTheLensLandUndisplacedInBothLayers)
{
    struct Case
    {
        const char *name;
        int tool;
        std::vector<QPoint> gesture;
        PixelSet base;
        PixelSet lens;
    };
    const Case cases[] = {
        // (266, 263) shows layer point (259.3, 258.3): lens layer (194.5, 322.9).
        {"curve click", DataSets::CurveTool, {{266, 263}}, {{259, 258}}, {{194, 322}}},
        // Row 253.3 from x 252.7 to 260.7; lens layer row 316.7 from 189.5 to 195.5.
        {"line", DataSets::LineTool, {{246, 248}, {256, 270}, {270, 248}}, rect(252, 253, 260, 253),
         rect(189, 316, 195, 316)},
        // Corners (252.3, 254.3) and (260.3, 261.3).
        {"fill", DataSets::FillSelectionTool, {{245, 251}, {250, 256}, {269, 272}}, rect(252, 254, 260, 261),
         rect(189, 317, 195, 326)},
    };
    const QColor colour(250, 20, 30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataSets view(nullptr);
        open(view);
        const Layers before = layersOf(view);
        view.setDrawColour(colour);
        useTool(view, c.tool);
        gesture(&view, c.gesture);

        // Taken away, the lens leaves the edit where the data lies undisplaced.
        view.addRemoveLens();
        EXPECT_EQ(changed(before.base, view.baseFull()), c.base);
        EXPECT_EQ(changed(before.lens, view.lensLayer()), c.lens);
        EXPECT_TRUE(allOf(view.baseFull(), c.base, colour.rgb()));
        EXPECT_TRUE(allOf(view.lensLayer(), c.lens, colour.rgb()));
        // The view copy followed, so the undistorted picture shows it too.
        EXPECT_EQ(changed(before.view, view.baseView()), c.base);
        EXPECT_TRUE(allOf(view.outputImage(), c.base, colour.rgb()));
    }
}

// With the lens away a base pixel is a widget pixel. Lines and curve
// segments are plotted from their start, mirrored for the other directions,
// both ends included; only the last rubber line stays.
TEST_F(EditingTest, LinesArePlottedFromTheirStartBothEndsIncluded)
{
    struct Case
    {
        QPoint from;
        QPoint to;
        PixelSet pixels;
    };
    const Case cases[] = {
        {{10, 10}, {14, 12}, {{10, 10}, {11, 10}, {12, 11}, {13, 11}, {14, 12}}},
        {{14, 12}, {10, 10}, {{14, 12}, {13, 12}, {12, 11}, {11, 11}, {10, 10}}},
        {{10, 10}, {12, 14}, {{10, 10}, {10, 11}, {11, 12}, {11, 13}, {12, 14}}},
        {{20, 14}, {20, 10}, rect(20, 10, 20, 14)},
        {{40, 30}, {36, 30}, rect(36, 30, 40, 30)},
        {{30, 30}, {30, 30}, {{30, 30}}},
        // Leaving the layer: the pixels outside are skipped.
        {{508, 5}, {515, 5}, rect(508, 5, 511, 5)},
    };
    for (int tool : {int(DataSets::CurveTool), int(DataSets::LineTool)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "tool " << tool << " from " << c.from.x() << "," << c.from.y()
                                              << " to " << c.to.x() << "," << c.to.y());
            DataSets view(nullptr);
            open(view);
            view.addRemoveLens();
            const Layers before = layersOf(view);
            useTool(view, tool);
            if (tool == DataSets::LineTool)
                gesture(&view, {c.from, {200, 300}, {3, 400}, c.to});
            else
                gesture(&view, {c.from, c.to});
            EXPECT_EQ(changed(before.base, view.baseFull()), c.pixels);
            EXPECT_EQ(changed(before.view, view.baseView()), c.pixels);
            EXPECT_FALSE(changed(before.lens, view.lensLayer()).empty());
        }
    }
}

// However the rubber line or outline wandered, the result is that of a
// single move to the final point, in both layers and in the view copy.
TEST_F(EditingTest, RubberLineAndOutlineLeaveNothingBehind)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-40, 552);
    for (int tool : {int(DataSets::LineTool), int(DataSets::FillSelectionTool)}) {
        for (int round = 0; round < 3; ++round) {
            std::vector<QPoint> wandering;
            for (int i = 0; i < 12; ++i)
                wandering.emplace_back(coordinate(random), coordinate(random));
            const std::vector<QPoint> direct = {wandering.front(), wandering.back()};

            DataSets wandered(nullptr);
            open(wandered);
            DataSets straight(nullptr);
            open(straight);
            for (DataSets *view : {&wandered, &straight}) {
                view->setDrawColour(QColor(10, 200, 90));
                useTool(*view, tool);
            }
            gesture(&wandered, wandering);
            gesture(&straight, direct);
            EXPECT_EQ(wandered.baseFull(), straight.baseFull()) << "tool " << tool << " round " << round;
            EXPECT_EQ(wandered.lensLayer(), straight.lensLayer()) << "tool " << tool << " round " << round;
            EXPECT_EQ(wandered.baseView(), straight.baseView()) << "tool " << tool << " round " << round;
        }
    }
}

// Strokes, lines, fills, clicks, repeated clicks, fills clipped at the
// layer's corner, new colours and lens moves in a seeded mix: as many undos
// bring all three images back bit for bit.
TEST_F(EditingTest, UndoAfterARandomMixRestoresEveryImageExactly)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> coordinate(-30, 541);
        std::uniform_int_distribution<int> channel(0, 255);
        auto point = [&] { return QPoint(coordinate(random), coordinate(random)); };

        DataSets view(nullptr);
        open(view);
        ASSERT_EQ(view.baseView(), view.baseFull());
        const Layers before = layersOf(view);
        const int edits = 20;
        for (int i = 0; i < edits; ++i) {
            if (random() % 3 == 0)
                view.setDrawColour(QColor(channel(random), channel(random), channel(random)));
            if (random() % 4 == 0) {
                view.lens()->setPosition(anmPoint(float(coordinate(random)), float(coordinate(random))));
                view.refreshView();
            }
            std::vector<QPoint> g{point()};
            const int moves = int(random() % 5);
            for (int m = 0; m < moves; ++m)
                g.push_back(point());
            switch (random() % 5) {
            case 0:
                useTool(view, DataSets::CurveTool);
                gesture(&view, g);
                break;
            case 1:
                useTool(view, DataSets::LineTool);
                gesture(&view, g);
                break;
            case 2:
                useTool(view, DataSets::FillSelectionTool);
                gesture(&view, g);
                break;
            case 3:
                // A double click: the second press fills the same pixels again.
                useTool(view, DataSets::FillSelectionTool);
                gesture(&view, {g.front()});
                send(&view, QEvent::MouseButtonDblClick, g.front(), Qt::LeftButton, Qt::LeftButton);
                release(&view, g.front());
                break;
            default:
                // From beyond the top-left corner: the fill starts at pixel (0, 0).
                useTool(view, DataSets::FillSelectionTool);
                gesture(&view, {QPoint(-20, -20), QPoint(coordinate(random) / 8 + 5, coordinate(random) / 8 + 5)});
                break;
            }
        }
        EXPECT_NE(view.baseFull(), before.base);
        for (int i = 0; i < edits; ++i)
            view.undo();
        EXPECT_EQ(view.baseFull(), before.base);
        EXPECT_EQ(view.lensLayer(), before.lens);
        EXPECT_EQ(view.baseView(), before.view);
    }
}

// Thirty edits that each record: undoing twenty walks back through the
// states after edits 29 to 10, and then there is nothing left to undo.
TEST_F(EditingTest, UndoGoesBackTwentyEditsPerLayer)
{
    DataSets view(nullptr);
    open(view);
    EditingTools *tools = ownTools(view);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(0, 511);
    auto point = [&] { return QPoint(coordinate(random), coordinate(random)); };

    std::vector<Layers> states{layersOf(view)};
    for (int i = 0; i < 30; ++i) {
        // A colour of its own for every edit: no fill repeats another.
        view.setDrawColour(QColor(i * 8, 255 - i * 8, (i * 37) & 0xFF));
        const int tool = i % 3 == 0 ? DataSets::CurveTool : i % 3 == 1 ? DataSets::LineTool
                                                                        : DataSets::FillSelectionTool;
        useTool(view, tool);
        gesture(&view, {point(), point(), point()});
        states.push_back(layersOf(view));
        EXPECT_EQ(tools->baseUndoList().size(), std::size_t(std::min(i + 1, 20)));
        EXPECT_EQ(tools->lensUndoList().size(), std::size_t(std::min(i + 1, 20)));
    }
    for (int k = 1; k <= 20; ++k) {
        view.undo();
        EXPECT_EQ(view.baseFull(), states[30 - k].base) << k << " undone";
        EXPECT_EQ(view.lensLayer(), states[30 - k].lens) << k << " undone";
    }
    EXPECT_FALSE(tools->canUndo());
    view.undo();
    EXPECT_EQ(view.baseFull(), states[10].base);
    EXPECT_EQ(view.lensLayer(), states[10].lens);
}

TEST_F(EditingTest, TheTwentyFirstRecordPushesOutTheOldest)
{
    DataSets view(nullptr);
    open(view);
    view.addRemoveLens();
    EditingTools *tools = ownTools(view);
    view.edit();
    for (int i = 0; i < 21; ++i)
        gesture(&view, {QPoint(10 + i, 20)});
    const EditingTools::UndoList &list = tools->baseUndoList();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front()->points().front(), anmPoint(30.0f, 20.0f));
    EXPECT_EQ(list.back()->points().front(), anmPoint(11.0f, 20.0f));
    EXPECT_EQ(tools->lensUndoList().size(), 20u);
}

// What a click, a repeated click and fills at a shared corner record.
TEST_F(EditingTest, ClicksAndFillsRecordWhatTheyChange)
{
    DataSets view(nullptr);
    open(view);
    view.addRemoveLens();
    EditingTools *tools = ownTools(view);
    const Layers start = layersOf(view);
    const QImage &base = view.baseFull();

    struct Step
    {
        const char *name;
        int tool;
        std::vector<QPoint> gesture;
        QColor colour;
        bool recorded;
    };
    const Step steps[] = {
        {"curve click", DataSets::CurveTool, {{100, 100}}, Qt::red, true},
        {"line click", DataSets::LineTool, {{150, 150}}, Qt::red, false},
        // Its corner is (0, 0), the position stroke records have too.
        {"fill at the corner after a stroke", DataSets::FillSelectionTool, {{-5, -5}, {3, 2}}, Qt::red, true},
        {"fill click", DataSets::FillSelectionTool, {{60, 70}}, Qt::blue, true},
        {"same fill click again", DataSets::FillSelectionTool, {{60, 70}}, Qt::blue, false},
        {"same pixel, another colour", DataSets::FillSelectionTool, {{60, 70}}, Qt::green, true},
        {"same corner, larger", DataSets::FillSelectionTool, {{60, 70}, {64, 73}}, Qt::green, true},
        {"line after a fill at the same corner", DataSets::LineTool, {{60, 70}, {60, 90}}, Qt::green, true},
        {"fill at the corner again in another colour", DataSets::FillSelectionTool, {{0, 0}, {3, 2}}, Qt::blue,
         true},
    };
    std::size_t records = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const QImage before = base.copy();
        view.setDrawColour(s.colour);
        useTool(view, s.tool);
        gesture(&view, s.gesture);
        records += s.recorded ? 1 : 0;
        EXPECT_EQ(tools->baseUndoList().size(), records);
        EXPECT_EQ(tools->lensUndoList().size(), records);
        if (!s.recorded) {
            EXPECT_EQ(base, before);
        }
    }
    // The one-point stroke, the clipped fill and the 1 x 1 fill as recorded.
    const EditingTools::UndoList &list = tools->baseUndoList();
    const EditRecord &click = *list[records - 1];
    EXPECT_EQ(click.kind(), EditRecord::Stroke);
    EXPECT_EQ(click.count(), 1);
    EXPECT_EQ(click.points().front(), anmPoint(100.0f, 100.0f));
    EXPECT_EQ(click.oldColours().front(), start.base.pixel(100, 100));
    const EditRecord &corner = *list[records - 2];
    EXPECT_EQ(corner.kind(), EditRecord::Fill);
    EXPECT_EQ(corner.position(), anmPoint(0.0f, 0.0f));
    EXPECT_EQ(std::make_pair(corner.width(), corner.height()), std::make_pair(4, 3));
    const EditRecord &dot = *list[records - 3];
    EXPECT_EQ(dot.kind(), EditRecord::Fill);
    EXPECT_EQ(std::make_pair(dot.width(), dot.height()), std::make_pair(1, 1));

    for (std::size_t i = 0; i < records; ++i)
        view.undo();
    EXPECT_EQ(view.baseFull(), start.base);
    EXPECT_EQ(view.lensLayer(), start.lens);
    EXPECT_EQ(view.baseView(), start.view);
}

// With a base layer twice the view's size, four layer pixels share a view
// pixel. Undoing an edit puts back the colours it overwrote, then the edits
// that remain are drawn again, so the view copy still shows them.
TEST_F(EditingTest, UndoKeepsTheViewCopyShowingTheEditsThatRemain)
{
    const QString largeBase = dir.filePath("large.png");
    ASSERT_TRUE(positionPicture(1024, 1024).save(largeBase));
    DataSets view(nullptr);
    view.setBaseImageFile(largeBase);
    view.setLensImageFile(lensPng);
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.baseView().size(), QSize(512, 512));
    view.addRemoveLens();
    const QImage startView = view.baseView().copy();

    // Layer pixel (100, 100), view pixel (50, 50).
    view.setDrawColour(Qt::red);
    view.select();
    gesture(&view, {{50, 50}});
    EXPECT_EQ(view.baseView().pixel(50, 50), qRgb(255, 0, 0));
    // Layer pixels (102, 100), (101, 101), (100, 102): view pixels (51, 50),
    // (50, 50), (50, 51).
    view.setDrawColour(Qt::blue);
    view.edit();
    gesture(&view, {{51, 50}, {50, 51}});
    EXPECT_EQ(view.baseView().pixel(50, 50), qRgb(0, 0, 255));
    EXPECT_EQ(view.baseFull().pixel(101, 101), qRgb(0, 0, 255));

    view.undo();
    EXPECT_EQ(view.baseView().pixel(50, 50), qRgb(255, 0, 0));
    EXPECT_EQ(view.baseView().pixel(51, 50), view.baseFull().pixel(102, 100));
    EXPECT_EQ(view.baseFull().pixel(100, 100), qRgb(255, 0, 0));
    view.undo();
    EXPECT_EQ(view.baseView().pixel(50, 50), view.baseFull().pixel(100, 100));
    // Only the view pixels the edits wrote differ from the smooth scaling.
    EXPECT_EQ(changed(startView, view.baseView()), PixelSet({{50, 50}, {51, 50}, {50, 51}}));
}

// A stroke whose release the view never passed on (a key was held) is kept
// when the next one starts; undo in the middle of a stroke takes it back.
TEST_F(EditingTest, StrokesWithoutTheirReleaseAreStillRecorded)
{
    DataSets view(nullptr);
    open(view);
    const Layers start = layersOf(view);
    view.setDrawColour(Qt::magenta);

    view.line();
    press(&view, {100, 100});
    drag(&view, {160, 130});
    send(&view, QEvent::MouseButtonRelease, {160, 130}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    const QImage lineDrawn = view.baseFull().copy();
    view.select();
    gesture(&view, {{20, 400}, {90, 450}});
    EXPECT_NE(changed(start.base, lineDrawn), PixelSet());
    view.undo();
    EXPECT_EQ(view.baseFull(), lineDrawn);
    view.undo();
    EXPECT_EQ(view.baseFull(), start.base);
    EXPECT_EQ(view.lensLayer(), start.lens);

    view.edit();
    press(&view, {300, 300});
    drag(&view, {330, 320});
    view.undo();
    EXPECT_EQ(view.baseFull(), start.base);
    // The rest of that drag draws nothing.
    drag(&view, {360, 330});
    release(&view, {360, 330});
    EXPECT_EQ(view.baseFull(), start.base);
    EXPECT_EQ(view.lensLayer(), start.lens);
}

// Inside the lens the pick reads the picture seen there (the lens layer, or
// the base layer once swapped in), outside it the base layer; nothing is
// drawn or recorded, and a point off the picture picks nothing.
TEST_F(EditingTest, PickReadsThePictureShownAtThePointer)
{
    DataSets view(nullptr);
    open(view, QSize(600, 512));
    ASSERT_EQ(view.outputOrigin(), QPoint(44, 0));
    EditingTools *tools = ownTools(view);
    const Layers start = layersOf(view);
    view.pickcolour();

    struct Case
    {
        const char *name;
        QPoint at;
        bool swapped;
        QRgb expected;
    };
    const Case cases[] = {
        {"outside the lens", {44 + 60, 400}, false, start.base.pixel(60, 400)},
        // Layer point (259.3, 258.3), as above.
        {"in the focus", {44 + 266, 263}, false, start.lens.pixel(194, 322)},
        {"in the focus, swapped", {44 + 266, 263}, true, start.base.pixel(259, 258)},
        {"beside the picture", {10, 300}, false, qRgb(1, 2, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.setDrawColour(QColor(1, 2, 3));
        if (c.swapped != !view.lensShowsLensLayer())
            view.swapSourceBuffer();
        gesture(&view, {c.at});
        EXPECT_EQ(view.drawColour().argb(), c.expected);
    }
    EXPECT_FALSE(tools->canUndo());
    EXPECT_EQ(view.baseFull(), start.base);
    EXPECT_EQ(view.lensLayer(), start.lens);
}

// In the main window: the swatch shows a picked colour, and the Undo item
// is enabled exactly while there is an edit to undo.
TEST_F(EditingTest, MainWindowShowsThePickedColourAndWhetherUndoCanAct)
{
    MainWindow window;
    DataSets *view = window.view();
    view->setBaseImageFile(basePng);
    view->setLensImageFile(lensPng);
    window.show();
    QApplication::processEvents();

    QAction *undoItem = nullptr;
    for (QMenu *menu : window.menuBar()->findChildren<QMenu *>())
        for (QAction *action : menu->actions())
            if (action->data().toInt() == MainWindow::UndoId)
                undoItem = action;
    ASSERT_NE(undoItem, nullptr);
    QFrame *swatch = window.findChild<QFrame *>("colourSwatch");
    ASSERT_NE(swatch, nullptr);
    EXPECT_FALSE(undoItem->isEnabled());

    // A point well outside the lens, in widget coordinates of the view.
    const QPoint origin = view->outputOrigin();
    const QPoint corner = origin + QPoint(20, 25);
    view->pickcolour();
    gesture(view, {corner});
    const QRgb shown = view->drawColour().argb();
    EXPECT_NE(shown, qRgb(0, 0, 0));
    const QImage swatchPicture = swatch->palette().brush(QPalette::Window).texture().toImage();
    ASSERT_FALSE(swatchPicture.isNull());
    EXPECT_EQ(swatchPicture.size(), QSize(30, 30));
    EXPECT_EQ(swatchPicture.pixel(15, 15), shown);
    EXPECT_FALSE(undoItem->isEnabled());

    const QImage before = view->baseFull().copy();
    view->edit();
    gesture(view, {origin + QPoint(30, 30), origin + QPoint(60, 50)});
    EXPECT_TRUE(undoItem->isEnabled());
    QKeyEvent ctrlZ(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(&window, &ctrlZ);
    EXPECT_EQ(view->baseFull(), before);
    EXPECT_FALSE(undoItem->isEnabled());

    gesture(view, {origin + QPoint(30, 30)});
    EXPECT_TRUE(undoItem->isEnabled());
    undoItem->trigger();
    EXPECT_EQ(view->baseFull(), before);
    EXPECT_FALSE(undoItem->isEnabled());

    // Loading a layer drops the history.
    gesture(view, {origin + QPoint(40, 40)});
    EXPECT_TRUE(undoItem->isEnabled());
    view->setLensImageFile(lensPng);
    EXPECT_FALSE(undoItem->isEnabled());
}

// The three kinds of record on a small layer with a half-size view copy.
TEST(EditRecordTest, UndoAndReplayOfEachKind)
{
    QImage layer = positionPicture(8, 6);
    QImage view(4, 3, QImage::Format_RGB32);
    view.fill(qRgb(9, 9, 9));
    const QImage original = layer.copy();
    const anmColour red(255, 0, 0);

    struct Case
    {
        const char *name;
        EditRecord record;
        EditRecord::Kind kind;
        PixelSet pixels;
    };
    auto oldOf = [&](const std::vector<Pixel> &pixels) {
        std::vector<QRgb> old;
        for (const Pixel &p : pixels)
            old.push_back(original.pixel(p.first, p.second));
        return old;
    };
    const std::vector<Pixel> strokePixels{{1, 1}, {2, 1}, {3, 2}, {1, 1}};
    // Row order.
    const std::vector<Pixel> fillInside{{6, 4}, {7, 4}, {6, 5}, {7, 5}};
    const Case cases[] = {
        {"pixel", EditRecord(anmPoint(5.0f, 3.0f), original.pixel(5, 3), red), EditRecord::Pixel, {{5, 3}}},
        // A stroke may pass a pixel twice.
        {"stroke",
         EditRecord({anmPoint(1, 1), anmPoint(2, 1), anmPoint(3, 2), anmPoint(1, 1)}, oldOf(strokePixels), red),
         EditRecord::Stroke, PixelSet(strokePixels.begin(), strokePixels.end())},
        // Reaches beyond the layer: the record keeps the part inside it.
        {"fill", EditRecord(original, QRect(6, 4, 4, 3), 0xFFFF0000), EditRecord::Fill,
         PixelSet(fillInside.begin(), fillInside.end())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.kind(), c.kind);
        EditTarget target(&layer, &view, 4, 3);
        c.record.replay(target);
        EXPECT_EQ(changed(original, layer), c.pixels);
        EXPECT_TRUE(allOf(layer, c.pixels, 0xFFFF0000));
        // Each layer pixel (x, y) has view pixel (x / 2, y / 2).
        PixelSet viewPixels;
        for (const Pixel &p : c.pixels)
            viewPixels.insert({p.first / 2, p.second / 2});
        EXPECT_TRUE(allOf(view, viewPixels, 0xFFFF0000));
        c.record.undo(target);
        EXPECT_EQ(layer, original);
        view.fill(qRgb(9, 9, 9));
    }
}

} // namespace
