// The edit history: redo exactly like undo, edits that survive a refit,
// journal entries that replay bit for bit, and the memory budget.
#include "DataSets.h"
#include "DragAid.h"
#include "EditHistory.h"
#include "EditJournal.h"
#include "EditRecord.h"
#include "EditingTools.h"
#include "MainWindow.h"
#include "test_images.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

using namespace testimages;

namespace {

void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    send(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i)
        send(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

struct Layers
{
    QImage base;
    QImage lens;
    bool operator==(const Layers &o) const { return base == o.base && lens == o.lens; }
};

Layers layersOf(DataSets &view)
{
    return {view.baseFull().copy(), view.lensLayer().copy()};
}

// The records of one stack as far as they can be compared.
void expectSameRecords(const EditHistory::Stack &a, const EditHistory::Stack &b, const char *what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(std::string(what) + " record " + std::to_string(i));
        EXPECT_EQ(a[i]->kind(), b[i]->kind());
        EXPECT_EQ(a[i]->bounds(), b[i]->bounds());
        EXPECT_EQ(a[i]->value(), b[i]->value());
        EXPECT_EQ(a[i]->strokeWidth(), b[i]->strokeWidth());
        EXPECT_EQ(a[i]->count(), b[i]->count());
        EXPECT_EQ(a[i]->points(), b[i]->points());
        EXPECT_EQ(a[i]->oldColours(), b[i]->oldColours());
    }
}

std::size_t hashOf(const QImage &image)
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(image.constBits()), std::size_t(image.sizeInBytes())));
}

class HistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = dir.filePath("base.png");
        lensPng = dir.filePath("lens.png");
        ASSERT_TRUE(positionPicture(512, 512).save(basePng));
        ASSERT_TRUE(positionPicture(384, 640).mirrored(true, false).save(lensPng));
        DataSets::setMessageBoxHook([](QMessageBox *box) { QTimer::singleShot(0, box, &QMessageBox::accept); });
    }

    void TearDown() override
    {
        DataSets::setMessageBoxHook(nullptr);
        DragAid::enableMoves();
    }

    void open(DataSets &view, QSize size)
    {
        view.setBaseImageFile(basePng);
        view.setLensImageFile(lensPng);
        view.resize(size);
        view.show();
        QApplication::processEvents();
    }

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

// A seeded mix of curves of every width, lines, fills, undos and redos,
// with refits and swaps in between, through the mouse and over the lens.
// Every undo gives the layers of the step before, every redo those of the
// step after, a new edit empties redo; and the journal entries, replayed
// over the same files in a view of another size, give the same layers and
// the same undo and redo records.
TEST_F(HistoryTest, EditsUndosAndRedosReplayFromTheirJournalEntries)
{
    DataSets view(nullptr);
    open(view, QSize(512, 512));
    EditingTools *tools = ownTools(view);
    std::vector<JournalEntry> entries;
    tools->setEntryObserver([&](const JournalEntry &e) { entries.push_back(e); });
    const Layers start = layersOf(view);

    std::mt19937 random(1313);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto point = [&] {
        const QPoint origin = view.outputOrigin();
        return origin + QPoint(8 + pick(view.viewWidth() - 16), 8 + pick(view.viewHeight() - 16));
    };

    std::vector<Layers> done{start};
    std::vector<Layers> undone;
    int edits = 0, undos = 0, redos = 0;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        int kind = pick(10);
        // Kinds 0-4 edit, 5-6 undo, 7-8 redo, 9 refit or swap.
        if (kind < 3 && !undone.empty() && pick(2))
            kind = 7;
        if (kind < 5) {
            // A colour of its own for every edit: no fill repeats another.
            view.setDrawColour(QColor(pick(256), pick(256), (step * 41) & 0xFF));
            view.setStrokeWidth(pick(3) == 0 ? 1 + pick(32) : 1 + pick(4));
            std::vector<QPoint> path{point()};
            switch (kind % 3) {
            case 0:
                view.edit();
                for (int i = pick(6); i >= 0; --i)
                    path.push_back(point());
                break;
            case 1:
                view.line();
                path.push_back(path.front() + QPoint(30 + pick(50), 20 - pick(40)));
                break;
            default:
                view.select();
                path.push_back(path.front() + QPoint(10 + pick(90), 10 + pick(90)));
                break;
            }
            gesture(&view, path);
            done.push_back(layersOf(view));
            if (done.size() > std::size_t(EditingTools::UndoDepth) + 1)
                done.erase(done.begin());
            undone.clear();
            ++edits;
        } else if (kind < 7) {
            view.undo();
            if (done.size() > 1) {
                undone.push_back(done.back());
                done.pop_back();
                ++undos;
            }
            ASSERT_TRUE(layersOf(view) == done.back());
        } else if (kind < 9) {
            view.redo();
            if (!undone.empty()) {
                done.push_back(undone.back());
                undone.pop_back();
                ++redos;
            }
            ASSERT_TRUE(layersOf(view) == done.back());
        } else {
            // Neither a refit nor a swap touches the history.
            if (pick(2))
                view.resize(400 + pick(300), 380 + pick(120));
            else
                view.swapSourceBuffer();
            QApplication::processEvents();
            ASSERT_TRUE(layersOf(view) == done.back());
        }
        EXPECT_EQ(tools->baseUndoList().size(), done.size() - 1);
        EXPECT_EQ(tools->history().redoStack(EditHistory::Base).size(), undone.size());
        EXPECT_EQ(tools->canRedo(), !undone.empty());
    }
    EXPECT_GT(undos, 10);
    EXPECT_GT(redos, 5);
    EXPECT_GT(edits, 30);

    DataSets replay(nullptr);
    open(replay, QSize(700, 450));
    EditingTools *replayTools = ownTools(replay);
    for (const JournalEntry &e : entries)
        replayTools->applyJournalEntry(e);
    EXPECT_TRUE(replay.baseFull() == view.baseFull());
    EXPECT_TRUE(replay.lensLayer() == view.lensLayer());
    for (int layer : {EditHistory::Base, EditHistory::Lens}) {
        expectSameRecords(tools->history().undoStack(layer), replayTools->history().undoStack(layer), "undo");
        expectSameRecords(tools->history().redoStack(layer), replayTools->history().redoStack(layer), "redo");
        EXPECT_EQ(tools->history().modified(layer), replayTools->history().modified(layer));
    }

    // Both undo back to the oldest state kept.
    for (int i = 0; i <= EditingTools::UndoDepth; ++i) {
        view.undo();
        replay.undo();
    }
    EXPECT_TRUE(layersOf(view) == done.front());
    EXPECT_TRUE(layersOf(replay) == done.front());
}

// Undo and redo of wide strokes and fills put the view copy back too, and
// the records keep the stroke width.
// Strokes replayed from a journal whose vertices lie far off the layer (a
// fuzzed journal found them: the line's arithmetic overflowed an int and its
// trace took billions of steps). Within a pointer's reach they draw what
// reaches the layer; beyond it they are refused and change nothing.
TEST_F(HistoryTest, JournalStrokesFarOffTheLayerDrawOnlyWhatReachesIt)
{
    DataSets view(nullptr);
    open(view, QSize(512, 512));
    EditingTools *tools = ownTools(view);
    const QImage start = view.baseFull().copy();
    ASSERT_EQ(start.size(), QSize(512, 512));
    const QRgb ink = qRgb(1, 2, 3);
    auto stroke = [&](std::vector<QPoint> vertices) {
        JournalEntry e;
        e.kind = JournalEntry::Stroke;
        e.layer = 0;
        e.colour = ink;
        e.width = 1;
        e.vertices = std::move(vertices);
        return tools->applyJournalEntry(e);
    };
    // The pixels that changed.
    auto changed = [&] {
        std::vector<QPoint> out;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                if (view.baseFull().pixel(x, y) != start.pixel(x, y))
                    out.emplace_back(x, y);
        return out;
    };

    struct Case
    {
        const char *name;
        std::vector<QPoint> vertices;
        bool drawn;
        std::function<bool(const QPoint &)> on; // the pixels it must change
    };
    const Case cases[] = {
        {"across a row", {{-9000, 200}, {9000, 200}}, true, [](const QPoint &p) { return p.y() == 200; }},
        {"across the diagonal", {{-6000, -6000}, {6000, 6000}}, true, [](const QPoint &p) { return p.x() == p.y(); }},
        {"beyond any pointer", {{-1577058239, 10}, {1500000000, 2000000000}}, false, nullptr},
        {"back and forth beyond", {{5, 5}, {2147483647, -2147483647 - 1}, {-2147483647 - 1, 2147483647}}, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stroke(c.vertices), c.drawn);
        const std::vector<QPoint> seen = changed();
        if (!c.drawn) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(seen.size(), size_t(512));
        for (const QPoint &p : seen)
            EXPECT_TRUE(c.on(p) && view.baseFull().pixel(p) == ink) << p.x() << "," << p.y();
        view.undo();
        EXPECT_TRUE(changed().empty());
    }
}

TEST_F(HistoryTest, RedoIsExactlyWhatUndoTookBack)
{
    DataSets view(nullptr);
    open(view, QSize(512, 512));
    view.addRemoveLens();
    EditingTools *tools = ownTools(view);
    const QImage startView = view.baseView().copy();
    const Layers start = layersOf(view);

    view.setStrokeWidth(9);
    view.setDrawColour(Qt::red);
    view.edit();
    gesture(&view, {{100, 100}, {200, 140}, {220, 300}});
    ASSERT_EQ(tools->baseUndoList().size(), 1u);
    EXPECT_EQ(tools->baseUndoList().front()->strokeWidth(), 9);
    // A width 9 curve covers about nine pixels across its length.
    const int length = 100 + 160;
    EXPECT_GT(tools->baseUndoList().front()->count(), 8 * length);
    EXPECT_LT(tools->baseUndoList().front()->count(), 11 * length);
    view.setDrawColour(Qt::blue);
    view.select();
    gesture(&view, {{150, 120}, {260, 260}});
    const Layers drawn = layersOf(view);
    const QImage drawnView = view.baseView().copy();

    view.undo();
    view.undo();
    EXPECT_TRUE(layersOf(view) == start);
    EXPECT_EQ(view.baseView(), startView);
    view.redo();
    view.redo();
    EXPECT_TRUE(layersOf(view) == drawn);
    EXPECT_EQ(view.baseView(), drawnView);
    view.redo();
    EXPECT_TRUE(layersOf(view) == drawn);

    // A new edit empties redo.
    view.undo();
    EXPECT_TRUE(tools->canRedo());
    gesture(&view, {{10, 10}, {20, 20}});
    EXPECT_FALSE(tools->canRedo());
}

// In the window: Ctrl+Shift+Z, Ctrl+Y, the Redo item and the Redo button
// each redo; they are enabled only while there is something undone, and the
// status bar says what is left.
TEST_F(HistoryTest, RedoRoutesFollowTheHistoryInTheWindow)
{
    MainWindow window;
    DataSets *view = window.view();
    open(*view, QSize(512, 512));
    window.show();
    QApplication::processEvents();
    view->setBaseImageFile(basePng);
    view->setLensImageFile(lensPng);
    QAction *redoItem = nullptr;
    for (QMenu *menu : window.menuBar()->findChildren<QMenu *>())
        for (QAction *action : menu->actions())
            if (action->data().toInt() == MainWindow::RedoId)
                redoItem = action;
    ASSERT_NE(redoItem, nullptr);
    EXPECT_EQ(redoItem->text().toStdString(), "Redo\t Ctrl+Shift+Z");
    QToolButton *redoButton = nullptr;
    for (QToolButton *b : window.findChildren<QToolButton *>())
        if (b->toolTip() == "Redo")
            redoButton = b;
    ASSERT_NE(redoButton, nullptr);
    auto enabled = [&] {
        EXPECT_EQ(redoItem->isEnabled(), redoButton->isEnabled());
        return redoItem->isEnabled();
    };
    EXPECT_FALSE(enabled());

    const QImage start = view->baseFull().copy();
    // The width chosen on the tool bar is the width drawn and recorded.
    auto *width = window.findChild<QSpinBox *>("strokeWidth");
    ASSERT_NE(width, nullptr);
    width->setValue(5);
    view->setDrawColour(Qt::red);
    view->edit();
    gesture(view, {view->outputOrigin() + QPoint(30, 30), view->outputOrigin() + QPoint(90, 60)});
    const QImage drawn = view->baseFull().copy();
    const auto *tools = static_cast<const EditingTools *>(view->currentEditor());
    ASSERT_EQ(tools->baseUndoList().size(), 1u);
    EXPECT_EQ(tools->baseUndoList().front()->strokeWidth(), 5);
    EXPECT_GT(tools->baseUndoList().front()->count(), 4 * 60);
    const std::vector<std::pair<const char *, std::function<void()>>> routes = {
        {"Ctrl+Shift+Z", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Ctrl+Y", [&] { QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier); }},
        {"Redo item", [&] { redoItem->trigger(); }},
        {"Redo button", [&] { redoButton->click(); }},
    };
    for (const auto &[name, run] : routes) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(enabled());
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(view->baseFull() == start);
        EXPECT_TRUE(enabled());
        EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "Undone: 0 edits left to undo, 1 to redo");
        run();
        EXPECT_TRUE(view->baseFull() == drawn);
        EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "Redone: 1 edits left to undo, 0 to redo");
    }
    EXPECT_FALSE(enabled());
    // A new edit after an undo leaves nothing to redo.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(enabled());
    gesture(view, {view->outputOrigin() + QPoint(60, 80)});
    EXPECT_FALSE(enabled());
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "Nothing to redo: 1 edits left to undo, 0 to redo");
}

// Twenty whole-layer fills of a pair of 8192 x 8192 layers fit the default
// budget with room to spare: the first keeps the pictures compressed, the
// others cover one colour each and cost next to nothing. All of them can be
// undone to the exact pixels.
TEST_F(HistoryTest, WholeLayerFillsOfLargeLayersStayWithinTheBudget)
{
    DataSets view(nullptr);
    open(view, QSize(512, 512));
    EditingTools *tools = ownTools(view);
    // Put large layers in place of the loaded ones: lines on a ground, and
    // a photo-like noise on a gradient.
    const int size = 8192;
    QImage base(size, size, QImage::Format_RGB32);
    QImage lens(size, size, QImage::Format_RGB32);
    std::uint32_t seed = 5;
    for (int y = 0; y < size; ++y) {
        QRgb *b = reinterpret_cast<QRgb *>(base.scanLine(y));
        QRgb *l = reinterpret_cast<QRgb *>(lens.scanLine(y));
        for (int x = 0; x < size; ++x) {
            b[x] = (x % 97 < 3 || y % 89 < 2) ? 0xFF203040u : 0xFFF0E8D8u;
            seed = seed * 1664525u + 1013904223u;
            const unsigned noise = (seed >> 24) & 0x0F;
            l[x] = qRgb((x >> 5) + noise, (y >> 5) + noise, 128 + noise);
        }
    }
    view.baseFull() = base;
    view.lensLayer() = lens;
    view.fitLayers(true);
    const std::size_t baseHash = hashOf(base);
    const std::size_t lensHash = hashOf(lens);
    base = QImage();
    lens = QImage();

    auto fillBoth = [&](int i) {
        for (std::uint8_t layer : {std::uint8_t(0), std::uint8_t(1)}) {
            JournalEntry e;
            e.kind = JournalEntry::Fill;
            e.layer = layer;
            e.colour = qRgb(i * 10, 255 - i * 10, 77);
            e.rect = QRect(0, 0, size, size);
            EXPECT_TRUE(tools->applyJournalEntry(e));
        }
    };
    auto allOf = [](const QImage &image, QRgb colour) {
        const QRgb *p = reinterpret_cast<const QRgb *>(image.constBits());
        return std::all_of(p, p + std::size_t(image.width()) * std::size_t(image.height()),
                           [colour](QRgb c) { return c == colour; });
    };

    // The fill over the pictures undoes to their exact pixels and redoes.
    fillBoth(0);
    view.undo();
    EXPECT_EQ(hashOf(view.baseFull()), baseHash);
    EXPECT_EQ(hashOf(view.lensLayer()), lensHash);
    view.redo();
    EXPECT_TRUE(allOf(view.lensLayer(), qRgb(0, 255, 77)));

    const int fills = 20;
    for (int i = 1; i < fills; ++i) {
        fillBoth(i);
        EXPECT_LE(tools->history().bytes(), tools->history().budget());
    }
    EXPECT_EQ(tools->baseUndoList().size(), std::size_t(fills));
    EXPECT_EQ(tools->lensUndoList().size(), std::size_t(fills));
    // Far below the 256 MB a whole-layer copy of one layer would take.
    std::printf("history of %d whole-layer fills of two %dx%d layers: %.1f MB\n", fills, size, size,
                double(tools->history().bytes()) / 1048576.0);
    EXPECT_LT(tools->history().bytes(), std::size_t(200) << 20);
    view.undo();
    EXPECT_TRUE(allOf(view.baseFull(), qRgb(180, 75, 77)));
    EXPECT_TRUE(allOf(view.lensLayer(), qRgb(180, 75, 77)));
}

// With a budget too small for every record the oldest go first, the window
// says so, and what remains still undoes exactly.
TEST_F(HistoryTest, TheOldestRecordsGoWhenTheBudgetIsFull)
{
    MainWindow window;
    DataSets *view = window.view();
    open(*view, QSize(512, 512));
    view->addRemoveLens();
    EditingTools *tools = ownTools(*view);
    // Noise does not compress: a fill over it keeps about 4 bytes a pixel.
    std::mt19937 random(9);
    for (QImage *layer : {&view->baseFull(), &view->lensLayer()})
        for (int y = 0; y < layer->height(); ++y)
            for (int x = 0; x < layer->width(); ++x)
                layer->setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    const std::size_t budget = 600 * 1024;
    tools->history().setBudget(budget);
    // The default budget comes from the settings.
    {
        QSettings settings;
        settings.setValue("history/budgetMB", 3);
        EXPECT_EQ(EditingTools(view).history().budget(), std::size_t(3) << 20);
        settings.remove("history/budgetMB");
        EXPECT_EQ(EditingTools(view).history().budget(), std::size_t(512) << 20);
    }

    std::vector<Layers> states{layersOf(*view)};
    view->select();
    for (int i = 0; i < 8; ++i) {
        view->setDrawColour(QColor(i * 30, 0, 255 - i * 30));
        // Apart from each other, 150 x 150 view pixels: about 90 KB of old
        // colours in the base layer.
        const QPoint corner(20 + (i % 3) * 160, 20 + (i / 3) * 160);
        gesture(view, {corner, corner + QPoint(149, 149)});
        states.push_back(layersOf(*view));
        EXPECT_LE(tools->history().bytes(), budget);
    }
    const std::size_t kept = tools->baseUndoList().size() + tools->lensUndoList().size();
    EXPECT_LT(kept, 16u);
    EXPECT_GT(kept, 0u);
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("Undo memory is full"))
        << window.statusBar()->currentMessage().toStdString();
    // The base layer's records that are left undo back through their states.
    const std::size_t baseKept = tools->baseUndoList().size();
    for (std::size_t k = 1; k <= baseKept; ++k) {
        view->undo();
        EXPECT_TRUE(view->baseFull() == states[states.size() - 1 - k].base) << k;
    }
}

} // namespace

// A fill large enough that its old colours are packed and unpacked on every
// core: undo gives back every pixel, of noise and of plain runs alike, and
// a copy of the layer taken before the undo keeps the fill.
TEST(EditRecordTest, UndoOfALargeFillPutsBackEveryPixel)
{
    QImage layer(1600, 1000, QImage::Format_RGB32);
    std::mt19937 noise(7);
    for (int y = 0; y < layer.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x)
            row[x] = y < 300 ? qRgb(10, 20, 30) : 0xFF000000u | (noise() & 0xFFFFFFu);
    }
    const QImage before = layer.copy();
    const QRect area(3, 5, 1590, 990); // tiles cut at every edge
    const QRgb colour = qRgb(200, 10, 10);
    EditRecord record(layer, area, colour);
    EditTarget target(&layer);
    target.fill(area.left(), area.top(), area.right(), area.bottom(), colour);
    const QImage filled = layer; // shares the pixels until the undo writes
    record.undo(target);
    EXPECT_EQ(layer, before);
    EXPECT_EQ(filled.pixel(area.topLeft()), colour);
    EXPECT_EQ(filled.pixel(area.bottomRight()), colour);
    record.replay(target);
    EXPECT_EQ(layer, filled);
}
