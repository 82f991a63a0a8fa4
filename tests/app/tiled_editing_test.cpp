// Editing layers read by tiles: the changed-tile overlay and its reduced
// levels, and the editing tools working on tiles exactly as on a layer in
// memory, with undo and redo.
#include "DataSets.h"
#include "EditHistory.h"
#include "EditingTools.h"
#include "TileOverlay.h"
#include "memory_tiled_layer.h"
#include "test_images.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using namespace testimages;

namespace {

// Level `level` of `image` by the area-averaging rule, one level at a time.
QImage levelOf(QImage image, int level)
{
    for (int l = 0; l < level; ++l)
        image = TileOverlay::reduced(image);
    return image;
}

int largestDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

QImage noisePicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int(random() & 0xFF), (x * 3 + y) & 0xFF, int(random() % 7) * 30));
    return image;
}

} // namespace

// Random writes (strokes, whole tiles, fills of one colour, blocks across
// tile corners, writes that put the original back) on a layer whose sides
// are not multiples of the tile: at every level the original's level with
// the overlay painted over it is the level of the edited picture, exactly up
// to level 8 and within rounding above (where a whole tile filled with one
// colour, never read, would only be estimated).
TEST(TileOverlayTest, EveryLevelShowsTheEditsAsTheEditedPictureReducesThem)
{
    const QImage original = noisePicture(1100, 2700, 7);
    QImage edited = original.copy();
    TileOverlay overlay([&](int tx, int ty, QImage &tile) {
        const QImage part = original.copy(QRect(tx * 256, ty * 256, 256, 256) & original.rect());
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                tile.setPixel(x, y, part.pixel(x, y));
    });
    auto tileRect = [&](int tx, int ty) { return QRect(tx * 256, ty * 256, 256, 256) & original.rect(); };
    std::mt19937 random(16);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };

    for (int step = 0; step < 40; ++step) {
        QRect r;
        switch (step % 5) {
        case 0: // a stroke-sized block
            r = QRect(pick(1100), pick(2700), 1 + pick(40), 1 + pick(40));
            break;
        case 1: // a whole tile
            r = tileRect(pick(5), pick(11));
            break;
        case 2: // a block over tile corners, never a whole tile
            r = QRect(213 + pick(200), 200 + pick(2000), 290, 400);
            break;
        default: // the layer's lower right corner, partial tiles
            r = QRect(900 + pick(150), 2500 + pick(150), 200, 200);
            break;
        }
        r &= original.rect();
        QImage block;
        if (step % 7 == 3) {
            block = original.copy(r); // the original back
        } else if (step % 3 == 0 && step % 5 != 1) {
            block = QImage(r.size(), QImage::Format_RGB32);
            block.fill(qRgb(pick(256), pick(256), pick(256)));
        } else {
            block = noisePicture(r.width(), r.height(), unsigned(step));
        }
        overlay.write(r.topLeft(), block, original.size());
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                edited.setPixel(r.left() + x, r.top() + y, block.pixel(x, y));
    }

    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        QImage shown = levelOf(original, level);
        overlay.paint(level, shown, shown.rect());
        const QImage expected = levelOf(edited, level);
        if (level < TileOverlay::TileLevels)
            EXPECT_EQ(shown, expected);
        else
            EXPECT_LE(largestDifference(shown, expected), 2);
    }
    // A part of a level, not at the origin, is painted in the same places.
    const QRect part(37, 61, 101, 213);
    QImage shown = levelOf(original, 2).copy(part);
    overlay.paint(2, shown, part);
    EXPECT_EQ(shown, levelOf(edited, 2).copy(part));

    // Writing the original back over every changed tile empties the set.
    for (const QPoint &t : overlay.changedTiles()) {
        const QRect r = overlay.tileRect(t.x(), t.y());
        overlay.write(r.topLeft(), original.copy(r), original.size());
    }
    EXPECT_TRUE(overlay.isEmpty());
    EXPECT_EQ(overlay.bytes(), 0u);
}

// What the overlay holds follows the edits: a stroke holds the few tiles it
// crossed, a fill of one colour next to nothing per tile, whatever the size
// of the layer; a tile is read from the original only when a write covers
// part of it.
TEST(TileOverlayTest, HoldsWhatTheEditsCoverNotTheLayer)
{
    const QSize huge(60000, 60000);
    int reads = 0;
    TileOverlay overlay([&](int tx, int ty, QImage &tile) {
        ++reads;
        tile.fill(qRgb(tx & 0xFF, ty & 0xFF, 7));
    });
    QImage stroke(600, 9, QImage::Format_RGB32);
    stroke.fill(Qt::red);
    overlay.write(QPoint(30000, 40100), stroke, huge);
    // 600 pixels from x = 30000 cross three tiles; the rows cross one or two.
    const std::size_t tiles = overlay.tileCount();
    EXPECT_GE(tiles, 3u);
    EXPECT_LE(tiles, 6u);
    EXPECT_EQ(reads, int(tiles));
    const std::size_t tileBytes = std::size_t(256) * 256 * 4;
    EXPECT_LT(overlay.bytes(), tiles * tileBytes * 3 / 2);

    // A fill of 100 tiles in one colour reads nothing and costs far less than one tile.
    QImage fill(2560, 2560, QImage::Format_RGB32);
    fill.fill(Qt::blue);
    const std::size_t before = overlay.bytes();
    overlay.write(QPoint(0, 0), fill, huge);
    EXPECT_EQ(reads, int(tiles));
    EXPECT_LT(overlay.bytes() - before, tileBytes);
    EXPECT_EQ(overlay.tileImage(3, 4).pixel(100, 100), qRgb(0, 0, 255));
    ASSERT_TRUE(overlay.tile(3, 4));
    EXPECT_EQ(overlay.tile(3, 4)->pixel(255, 255), qRgb(0, 0, 255));
    // A partial write over a tile of one colour needs no read either.
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::green);
    overlay.write(QPoint(300, 300), dot, huge);
    EXPECT_EQ(reads, int(tiles));
    const QImage t = overlay.tileImage(1, 1);
    EXPECT_EQ(t.pixel(44, 44), qRgb(0, 255, 0));
    EXPECT_EQ(t.pixel(45, 44), qRgb(0, 0, 255));
}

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

QImage wholeOf(TiledLayer &layer)
{
    return layer.readPixels(QRect(QPoint(0, 0), layer.size()));
}

class TiledEditingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = dir.filePath("base.png");
        lensPng = dir.filePath("lens.png");
        // Larger than the view: a stroke across the view crosses several tiles.
        ASSERT_TRUE(positionPicture(1300, 900).save(basePng));
        ASSERT_TRUE(noisePicture(700, 1100, 3).save(lensPng));
        DataSets::setMessageBoxHook([](QMessageBox *box) { QTimer::singleShot(0, box, &QMessageBox::accept); });
    }

    void TearDown() override { DataSets::setMessageBoxHook(nullptr); }

    void open(DataSets &view)
    {
        view.setBaseImageFile(basePng);
        view.setLensImageFile(lensPng);
        view.resize(QSize(520, 420));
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

} // namespace

// The same seeded gestures (curves of every width, lines, fills, colour
// picks), undos and redos through the mouse on two views: one edits its
// layers in memory, the other the same layers read by tiles. After every
// step the tiled layers show exactly the in-memory pixels, the tiled view's
// own images are never written, the journal entries are the same, and the
// overlay holds only tiles the edits touched.
TEST_F(TiledEditingTest, ToolsUndoAndRedoOnTilesMatchTheSameEditsInMemory)
{
    DataSets memory(nullptr);
    open(memory);
    EditingTools *memoryTools = ownTools(memory);
    DataSets tiledView(nullptr);
    open(tiledView);
    EditingTools *tiledTools = ownTools(tiledView);
    MemoryTiledLayer base(tiledView.baseFull());
    MemoryTiledLayer lens(tiledView.lensLayer());
    tiledView.setTiledSource([&](bool isBase) -> TiledLayer * { return isBase ? &base : &lens; });
    const QImage untouchedBase = tiledView.baseFull().copy();
    const QImage untouchedLens = tiledView.lensLayer().copy();
    std::vector<JournalEntry> memoryEntries, tiledEntries;
    memoryTools->setEntryObserver([&](const JournalEntry &e) { memoryEntries.push_back(e); });
    tiledTools->setEntryObserver([&](const JournalEntry &e) { tiledEntries.push_back(e); });

    std::mt19937 random(1616);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto point = [&] {
        return memory.outputOrigin() + QPoint(4 + pick(memory.viewWidth() - 8), 4 + pick(memory.viewHeight() - 8));
    };
    // Every tile an edit's record covers, so that the overlay can be held to them.
    std::set<std::pair<int, int>> touched[2];
    auto noteTouched = [&] {
        for (int layer : {EditHistory::Base, EditHistory::Lens})
            for (const auto &r : memoryTools->history().undoStack(layer)) {
                const QRect b = r->bounds();
                for (int ty = b.top() / 256; ty <= b.bottom() / 256; ++ty)
                    for (int tx = b.left() / 256; tx <= b.right() / 256; ++tx)
                        touched[layer].insert({tx, ty});
            }
    };

    int fills = 0, undos = 0, redos = 0;
    for (int step = 0; step < 70; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int kind = pick(10);
        if (kind < 6) {
            const QColor colour(pick(256), pick(256), (step * 41) & 0xFF);
            const int width = pick(3) == 0 ? 1 + pick(32) : 1 + pick(4);
            std::vector<QPoint> path{point()};
            std::function<void(DataSets &)> tool;
            switch (kind % 3) {
            case 0:
                tool = [](DataSets &v) { v.edit(); };
                for (int i = pick(6); i >= 0; --i)
                    path.push_back(point());
                break;
            case 1:
                tool = [](DataSets &v) { v.line(); };
                // A rubber line drawn and taken back on its way.
                path.push_back(point());
                path.push_back(point());
                break;
            default:
                tool = [](DataSets &v) { v.select(); };
                path.push_back(path.front() + QPoint(pick(40), pick(40)));
                path.push_back(path.front() + QPoint(10 + pick(200), 10 + pick(200)));
                ++fills;
                break;
            }
            for (DataSets *v : {&memory, &tiledView}) {
                v->setDrawColour(colour);
                v->setStrokeWidth(width);
                tool(*v);
                gesture(v, path);
            }
        } else if (kind < 8) {
            memory.undo();
            tiledView.undo();
            ++undos;
        } else if (kind < 9) {
            memory.redo();
            tiledView.redo();
            ++redos;
        } else {
            const QPoint at = point();
            for (DataSets *v : {&memory, &tiledView}) {
                v->pickcolour();
                gesture(v, {at});
            }
            EXPECT_EQ(tiledView.drawColour().red, memory.drawColour().red);
            EXPECT_EQ(tiledView.drawColour().green, memory.drawColour().green);
            EXPECT_EQ(tiledView.drawColour().blue, memory.drawColour().blue);
        }
        noteTouched();
        ASSERT_EQ(wholeOf(base), memory.baseFull());
        ASSERT_EQ(wholeOf(lens), memory.lensLayer());
    }
    EXPECT_GT(fills, 5);
    EXPECT_GT(undos, 5);
    EXPECT_GT(redos, 3);
    EXPECT_EQ(tiledView.baseFull(), untouchedBase);
    EXPECT_EQ(tiledView.lensLayer(), untouchedLens);
    EXPECT_EQ(tiledEntries.size(), memoryEntries.size());
    for (std::size_t i = 0; i < std::min(tiledEntries.size(), memoryEntries.size()); ++i) {
        EXPECT_EQ(tiledEntries[i].kind, memoryEntries[i].kind);
        EXPECT_EQ(tiledEntries[i].vertices, memoryEntries[i].vertices);
        EXPECT_EQ(tiledEntries[i].rect, memoryEntries[i].rect);
    }
    for (const QPoint &t : base.overlay.changedTiles())
        EXPECT_TRUE(touched[EditHistory::Base].count({t.x(), t.y()})) << t.x() << "," << t.y();
    for (const QPoint &t : lens.overlay.changedTiles())
        EXPECT_TRUE(touched[EditHistory::Lens].count({t.x(), t.y()})) << t.x() << "," << t.y();

    // Back to the start: every undo on tiles puts the in-memory pixels back.
    for (int i = 0; i <= EditingTools::UndoDepth; ++i) {
        memory.undo();
        tiledView.undo();
    }
    EXPECT_EQ(wholeOf(base), memory.baseFull());
    EXPECT_EQ(wholeOf(lens), memory.lensLayer());
}

// A fill of a whole large tiled layer and its undo: the record keeps the
// old pixels compactly as it does in memory, the overlay holds the fill as
// one colour per tile, and the undo, writing whole tiles back as they were,
// leaves no changed tile behind.
TEST_F(TiledEditingTest, WholeLayerFillOfALargeTiledLayerAndItsUndo)
{
    DataSets view(nullptr);
    open(view);
    EditingTools *tools = ownTools(view);
    const QSize size(9000, 7000);
    const auto reader = [](const QRect &r) {
        QImage tile(r.size(), QImage::Format_RGB32);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                tile.setPixel(x, y, qRgb(((r.x() + x) >> 4) & 0xFF, ((r.y() + y) >> 4) & 0xFF, 60));
        return tile;
    };
    MemoryTiledLayer base(size, reader);
    view.setTiledSource([&](bool isBase) -> TiledLayer * { return isBase ? &base : nullptr; });

    JournalEntry fill;
    fill.kind = JournalEntry::Fill;
    fill.layer = EditHistory::Base;
    fill.colour = qRgb(200, 10, 30);
    fill.rect = QRect(QPoint(0, 0), size);
    ASSERT_TRUE(tools->applyJournalEntry(fill));
    const std::size_t layerBytes = std::size_t(size.width()) * std::size_t(size.height()) * 4;
    EXPECT_LT(base.overlay.bytes(), layerBytes / 100);
    EXPECT_LT(tools->history().bytes(), layerBytes / 4);
    EXPECT_EQ(base.readPixels(QRect(8999, 6999, 1, 1)).pixel(0, 0), fill.colour);
    EXPECT_EQ(base.readPixels(QRect(4000, 3000, 1, 1)).pixel(0, 0), fill.colour);

    JournalEntry undo;
    undo.kind = JournalEntry::Undo;
    ASSERT_TRUE(tools->applyJournalEntry(undo));
    EXPECT_TRUE(base.overlay.isEmpty());
    EXPECT_FALSE(base.modified());
    const QRect probe(4090, 3070, 20, 20);
    EXPECT_EQ(base.readPixels(probe), reader(probe));

    JournalEntry redo;
    redo.kind = JournalEntry::Redo;
    ASSERT_TRUE(tools->applyJournalEntry(redo));
    EXPECT_EQ(base.readPixels(QRect(17, 6001, 1, 1)).pixel(0, 0), fill.colour);
    EXPECT_LT(base.overlay.bytes(), layerBytes / 100);
}
