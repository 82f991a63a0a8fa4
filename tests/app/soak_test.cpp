// A long, seeded run of random interactions through the main window: lens
// drags in every mode, hovers, tool switches, strokes, lines, fills, picks,
// undos, redos, saves, adding and removing the lens, swapping the lens
// picture, resizes and file loads (each after the question about unsaved
// edits). After every step the lens stays finite and within its limits, the
// output has the view size, the layers change only through recorded edits,
// undo takes each recorded edit back to the exact pixels it found, redo puts
// them back again, and a saved layer reads back as it is.
//
// LAYERS_SOAK_STEPS and LAYERS_SOAK_SEED change the length and the seed.

#include "DataSets.h"
#include "test_window.h"
#include "DragAid.h"
#include "EditHistory.h"
#include "EditingTools.h"
#include "ImageLoading.h"
#include "MainWindow.h"
#include "test_images.h"

#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace testimages;

namespace {

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, modifiers);
    QApplication::sendEvent(w, &e);
}

void postMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QCoreApplication::postEvent(
        w, new QMouseEvent(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier));
}

// The layers as they were before one recorded edit.
using History = std::deque<QImage>;

class Soak
{
public:
    Soak() : rng(unsigned(environmentNumber("LAYERS_SOAK_SEED", 20240611))) {}

    void SetUp()
    {
        ASSERT_TRUE(dir.isValid());
        // Layers of many shapes: wider, taller, smaller than the view, a
        // lossy one, a TIFF, a sliver; and files that are no layer at all.
        const QString base = dir.filePath("base.png");
        ASSERT_TRUE(positionPicture(640, 480).save(base));
        const QString lens = dir.filePath("lens.png");
        ASSERT_TRUE(positionPicture(300, 400).mirrored(true, true).save(lens));
        ASSERT_TRUE(positionPicture(800, 300).save(dir.filePath("wide.jpg"), "JPEG", 80));
        ASSERT_TRUE(writeTiff(dir.filePath("small.tif"), positionPicture(200, 150)));
        ASSERT_TRUE(filled(1, 1, qRgb(30, 200, 90)).save(dir.filePath("dot.png")));
        ASSERT_TRUE(positionPicture(1500, 4).save(dir.filePath("sliver.png")));
        files = {base, lens, dir.filePath("wide.jpg"), dir.filePath("small.tif"), dir.filePath("dot.png"),
                 dir.filePath("sliver.png")};
        ASSERT_TRUE(writeBytes(dir.filePath("letter.jpg"), QByteArray("not a picture\n").repeated(20)));
        ASSERT_TRUE(writeBytes(dir.filePath("empty.png"), QByteArray()));
        ASSERT_TRUE(writeTiffHeaderOnly(dir.filePath("huge.tif"), 100000, 100000));
        badFiles = {dir.filePath("letter.jpg"), dir.filePath("empty.png"), dir.filePath("huge.tif")};

        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            ++refusals;
            testwindow::clickFirstButtonLater(box);
        });
        window.dialogs().openFileName = [this](const QString &, const QString &, const QString &) {
            return chosenFile;
        };
        window.dialogs().colour = [this](const QColor &) { return QColor(int(rng() % 256), int(rng() % 256), int(rng() % 256)); };
        window.dialogs().question = [this](const QString &) {
            ++questions;
            return guardAnswer;
        };
        window.dialogs().saveFileName = [this](const QString &, const QString &, const QString &) {
            return saveName;
        };

        view = window.view();
        // The view's own editing tools, held here too so the undo lists can be read.
        auto editing = std::make_unique<EditingTools>(view);
        tools = editing.get();
        view->setEditor(std::move(editing));

        for (QToolButton *b : window.findChildren<QToolButton *>())
            buttons[b->toolTip()] = b;
        for (const char *name : {"Activate lens", "Draw curve", "Draw line", "Select region and fill",
                                 "Pick colour from image", "Undo", "Redo", "Change lens image", "Open base layer",
                                 "Open lens layer", "Remove folding from lens", "Select colour from dialog"})
            ASSERT_TRUE(buttons.count(name)) << name;

        view->setBaseImageFile(base);
        view->setLensImageFile(lens);
        window.resize(760, 640);
        window.show();
        QApplication::processEvents();
        ASSERT_EQ(refusals, 0);
    }

    void TearDown()
    {
        DataSets::setMessageBoxHook(nullptr);
        DragAid::enableMoves();
    }

    void run(int steps);

private:
    enum Step
    {
        LensDrag,
        FlungLensDrag,
        Hover,
        Curve,
        Line,
        Fill,
        Pick,
        Undo,
        UndoAll,
        Redo,
        Save,
        ToolSwitch,
        Colour,
        AddRemoveLens,
        Swap,
        Unfold,
        Resize,
        Load,
        StepKinds
    };

    int pick(int n) { return int(rng() % unsigned(n)); }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    QPoint toWidget(const anmPoint &world) const
    {
        return view->outputOrigin() + QPoint(int(std::lround(world.x)), int(std::lround(world.y)));
    }
    anmPoint anywhere()
    {
        // Mostly over the output, sometimes over the border or off the widget.
        const float m = 40.0f;
        return anmPoint(uniform(-m, float(view->viewWidth()) + m), uniform(-m, float(view->viewHeight()) + m));
    }
    void click(const char *button) { buttons.at(button)->click(); }
    void chooseTool(int mode);
    anmPoint lensTarget();

    void lensDrag(bool flung);
    void hover();
    void stroke(int mode);
    void undo(bool all);
    void redo();
    void save();
    void resize();
    void load();

    void checkView(const std::string &where);
    void checkLayers(Step step, const QImage &baseBefore, const QImage &lensBefore, const EditRecord *baseFront,
                     const EditRecord *lensFront, const std::string &where);

    QTemporaryDir dir;
    std::vector<QString> files;
    std::vector<QString> badFiles;
    QString chosenFile;
    std::mt19937 rng;
    MainWindow window;
    DataSets *view = nullptr;
    EditingTools *tools = nullptr;
    std::map<QString, QToolButton *> buttons;
    int refusals = 0;

    History baseHistory;
    History lensHistory;
    // The layers as they were after each undone edit, newest last.
    History baseRedo;
    History lensRedo;
    int guardAnswer = QMessageBox::Discard;
    int questions = 0;
    QString saveName;
    int saves = 0;
    int redone = 0;
    int cancelledLoads = 0;
    // What the run reached, for the closing checks.
    std::set<int> modesDragged;
    int recordedEdits = 0;
    int undone = 0;
    int pushedOut = 0;
    int loads = 0;
    int refusedLoads = 0;
};

void Soak::chooseTool(int mode)
{
    static const char *const byMode[] = {"Draw curve", "Activate lens", "Pick colour from image",
                                         "Select region and fill", "Draw line"};
    if (view->mode() != mode)
        click(byMode[mode]);
    ASSERT_EQ(view->mode(), mode);
}

// A point where the lens can be taken: its centre, the edges and handles of
// the magnified focus and of the outer rectangle, the two strips beside it.
anmPoint Soak::lensTarget()
{
    anmRectLens *lens = view->lens();
    const anmBounds outer = lens->bounds();
    const float m = lens->magnification(view->lensSpace()->viewDistance);
    const anmPoint focusCentre(lens->position.x + lens->fold.x * (m - 1.0f), lens->position.y + lens->fold.y * (m - 1.0f));
    const float hw = lens->focusWidth * m * 0.5f;
    const float hh = lens->focusHeight * m * 0.5f;
    auto onEdge = [this](float x0, float y0, float x1, float y1) {
        switch (pick(3)) {
        case 0: // a corner
            return anmPoint(pick(2) ? x0 : x1, pick(2) ? y0 : y1);
        case 1: // an edge midpoint
            return pick(2) ? anmPoint((x0 + x1) * 0.5f, pick(2) ? y0 : y1) : anmPoint(pick(2) ? x0 : x1, (y0 + y1) * 0.5f);
        default: // anywhere along an edge, a little off it
            return pick(2) ? anmPoint(uniform(x0, x1), (pick(2) ? y0 : y1) + uniform(-2.0f, 2.0f))
                           : anmPoint((pick(2) ? x0 : x1) + uniform(-2.0f, 2.0f), uniform(y0, y1));
        }
    };
    switch (pick(6)) {
    case 0:
        return anmPoint(focusCentre.x + uniform(-hw, hw) * 0.5f, focusCentre.y + uniform(-hh, hh) * 0.5f);
    case 1:
        return onEdge(focusCentre.x - hw, focusCentre.y - hh, focusCentre.x + hw, focusCentre.y + hh);
    case 2:
        return onEdge(outer.x0, outer.y0, outer.x1, outer.y1);
    case 3: // magnifier strip, on either side
        return anmPoint(pick(2) ? outer.x1 + 9.0f : outer.x0 - 9.0f, uniform(outer.y0, outer.y1));
    case 4: // scoop strip, above or below
        return anmPoint(uniform(outer.x0, outer.x1), pick(2) ? outer.y1 + 9.0f : outer.y0 - 9.0f);
    default:
        return anywhere();
    }
}

void Soak::lensDrag(bool flung)
{
    chooseTool(DataSets::LensTool);
    const QPoint start = toWidget(lensTarget());
    sendMouse(view, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    const int mode = view->lensController()->mode();
    if (view->lensPresent() == 1)
        modesDragged.insert(mode);

    QPoint at = start;
    const int moves = 1 + pick(12);
    // A move with Shift held is a hover, even in the middle of a drag.
    const bool shifty = pick(4) == 0;
    const int reach = pick(3) == 0 ? 400 : 60;
    std::vector<QPoint> path;
    for (int i = 0; i < moves; ++i) {
        at += QPoint(pick(2 * reach + 1) - reach, pick(2 * reach + 1) - reach) / (1 + pick(4));
        path.push_back(at);
    }
    if (flung) {
        // The moves and the release are already queued when the first move
        // arrives: the drag ends at the release, the stale moves are skipped.
        for (const QPoint &p : path)
            postMouse(view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        postMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        sendMouse(view, QEvent::MouseMove, start + QPoint(1, 1), Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();
    } else {
        for (const QPoint &p : path) {
            const bool shift = shifty && pick(3) == 0;
            sendMouse(view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton,
                      shift ? Qt::ShiftModifier : Qt::NoModifier);
        }
        sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    ASSERT_FALSE(view->buttonDown());
    ASSERT_TRUE(DragAid::movesEnabled());
}

void Soak::hover()
{
    for (int i = 0, n = 1 + pick(8); i < n; ++i)
        sendMouse(view, QEvent::MouseMove, toWidget(pick(2) ? lensTarget() : anywhere()), Qt::NoButton,
                  Qt::NoButton);
}

void Soak::stroke(int mode)
{
    chooseTool(mode);
    QPoint at = toWidget(pick(3) ? lensTarget() : anywhere());
    sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    const int moves = mode == DataSets::PickColourTool ? 0 : pick(10);
    for (int i = 0; i < moves; ++i) {
        at += QPoint(pick(121) - 60, pick(121) - 60);
        sendMouse(view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void Soak::undo(bool all)
{
    for (int i = 0, n = all ? EditingTools::UndoDepth + 1 : 1; i < n; ++i) {
        const QImage baseBefore = view->baseFull().copy();
        const QImage lensBefore = view->lensLayer().copy();
        click("Undo");
        for (auto [history, redoes, layer, before] :
             {std::make_tuple(&baseHistory, &baseRedo, &view->baseFull(), &baseBefore),
              std::make_tuple(&lensHistory, &lensRedo, &view->lensLayer(), &lensBefore)}) {
            const QImage &expected = history->empty() ? *before : history->back();
            ASSERT_TRUE(*layer == expected) << (layer == &view->baseFull() ? "base" : "lens")
                                            << " layer after undo, " << history->size() << " edits recorded";
            if (!history->empty()) {
                history->pop_back();
                redoes->push_back(*before);
                ++undone;
            }
        }
    }
}

void Soak::redo()
{
    const QImage baseBefore = view->baseFull().copy();
    const QImage lensBefore = view->lensLayer().copy();
    click("Redo");
    for (auto [history, redoes, layer, before] :
         {std::make_tuple(&baseHistory, &baseRedo, &view->baseFull(), &baseBefore),
          std::make_tuple(&lensHistory, &lensRedo, &view->lensLayer(), &lensBefore)}) {
        const QImage &expected = redoes->empty() ? *before : redoes->back();
        ASSERT_TRUE(*layer == expected) << (layer == &view->baseFull() ? "base" : "lens") << " layer after redo, "
                                        << redoes->size() << " edits undone";
        if (!redoes->empty()) {
            redoes->pop_back();
            history->push_back(*before);
            ++redone;
        }
    }
}

// Either layer under a new name in a lossless format: it reads back as it
// is, and is no longer modified.
void Soak::save()
{
    const bool base = pick(2);
    static const char *const suffixes[] = {".png", ".tif", ".bmp"};
    saveName = dir.filePath(QString("saved-%1%2").arg(saves++).arg(suffixes[pick(3)]));
    const QImage layer = (base ? view->baseFull() : view->lensLayer()).copy();
    ASSERT_TRUE(base ? window.saveBaseLayerAs() : window.saveLensLayerAs());
    QImage read;
    ASSERT_TRUE(readLayerImage(saveName, &read));
    ASSERT_TRUE(read == layer) << saveName.toStdString();
    EXPECT_FALSE(view->layerModified(base));
    EXPECT_EQ(base ? view->baseFileName() : view->lensFileName(), saveName);
}

void Soak::resize()
{
    const QSize before = view->size();
    const QSize baseBefore = view->baseFull().size();
    const anmPoint place(view->lens()->position.x / float(view->viewWidth()),
                         view->lens()->position.y / float(view->viewHeight()));
    window.resize(260 + pick(700), 220 + pick(560));
    QApplication::processEvents();
    if (view->size() != before) {
        // A refit keeps the history in layer pixels and the lens on the same
        // part of the picture; only a base layer enlarged to the new view
        // drops the history.
        if (view->baseFull().size() != baseBefore) {
            baseHistory.clear();
            lensHistory.clear();
            baseRedo.clear();
            lensRedo.clear();
        }
        EXPECT_NEAR(view->lens()->position.x / float(view->viewWidth()), place.x, 1e-4f);
        EXPECT_NEAR(view->lens()->position.y / float(view->viewHeight()), place.y, 1e-4f);
    }
}

void Soak::load()
{
    const std::vector<QString> &from = pick(4) == 0 ? badFiles : files;
    chosenFile = from[size_t(pick(int(from.size())))];
    const int refusalsBefore = refusals;
    const QImage baseBefore = view->baseFull().copy();
    const QImage lensBefore = view->lensLayer().copy();
    const bool modified = window.isWindowModified();
    const int questionsBefore = questions;
    // Unsaved edits are asked about first; Cancel keeps everything.
    guardAnswer = pick(4) == 0 ? QMessageBox::Cancel : QMessageBox::Discard;
    click(pick(2) ? "Open base layer" : "Open lens layer");
    EXPECT_EQ(questions - questionsBefore, modified ? 1 : 0);
    ++loads;
    if (modified && guardAnswer == QMessageBox::Cancel) {
        ++cancelledLoads;
        EXPECT_TRUE(view->baseFull() == baseBefore);
        EXPECT_TRUE(view->lensLayer() == lensBefore);
        EXPECT_TRUE(window.isWindowModified());
    } else if (refusals == refusalsBefore) {
        baseHistory.clear();
        lensHistory.clear();
        baseRedo.clear();
        lensRedo.clear();
        EXPECT_FALSE(window.isWindowModified());
    } else {
        // A refused file changes nothing, not even the history.
        ++refusedLoads;
        EXPECT_TRUE(view->baseFull() == baseBefore);
        EXPECT_TRUE(view->lensLayer() == lensBefore);
    }
}

void Soak::checkView(const std::string &where)
{
    const anmRectLens *l = view->lens();
    const float values[] = {l->position.x, l->position.y, l->fold.x, l->fold.y, l->height, l->scoop,
                            l->focusWidth, l->focusHeight, l->shoulderMinX, l->shoulderMaxX, l->shoulderMaxY,
                            l->shoulderMinY};
    for (float v : values)
        ASSERT_TRUE(std::isfinite(v)) << where;
    const float m = l->magnification(view->lensSpace()->viewDistance);
    EXPECT_TRUE(m >= 1.0f - 1e-3f && m <= 7.0f + 1e-3f) << where << ": magnification " << m;
    EXPECT_TRUE(l->scoop >= 0.0f && l->scoop <= 1.0f) << where << ": scoop " << l->scoop;
    EXPECT_TRUE(l->focusWidth >= 0.0f && l->focusHeight >= 0.0f) << where;
    EXPECT_TRUE(l->shoulderMinX >= 0.0f && l->shoulderMaxX >= 0.0f && l->shoulderMinY >= 0.0f
                && l->shoulderMaxY >= 0.0f)
        << where << ": shoulders " << l->shoulderMinX << " " << l->shoulderMaxX << " " << l->shoulderMinY << " "
        << l->shoulderMaxY;

    const QSize viewSize(view->viewWidth(), view->viewHeight());
    // Whatever moved, refitted or reloaded the view, the mouse can reach the lens.
    EXPECT_TRUE(l->position.x >= 0.0f && l->position.y >= 0.0f && l->position.x <= float(viewSize.width())
                && l->position.y <= float(viewSize.height()))
        << where << ": lens at " << l->position.x << ", " << l->position.y << " in a view of " << viewSize.width()
        << "x" << viewSize.height();
    EXPECT_EQ(view->outputImage().size(), viewSize) << where;
    EXPECT_EQ(view->baseView().size(), viewSize) << where;
    EXPECT_TRUE(viewSize.width() >= 1 && viewSize.height() >= 1 && viewSize.width() <= view->width()
                && viewSize.height() <= view->height())
        << where << ": view " << viewSize.width() << "x" << viewSize.height();
    EXPECT_EQ(view->backdrop().size(), view->size()) << where;
    EXPECT_EQ(tools->baseUndoList().size(), baseHistory.size()) << where;
    EXPECT_EQ(tools->lensUndoList().size(), lensHistory.size()) << where;
    EXPECT_EQ(tools->history().redoStack(EditHistory::Base).size(), baseRedo.size()) << where;
    EXPECT_EQ(tools->history().redoStack(EditHistory::Lens).size(), lensRedo.size()) << where;
    EXPECT_EQ(window.isWindowModified(), view->layerModified(true) || view->layerModified(false)) << where;
}

// The layers change only through edits that were recorded, and each such
// edit keeps the picture it changed for undo.
void Soak::checkLayers(Step step, const QImage &baseBefore, const QImage &lensBefore, const EditRecord *baseFront,
                       const EditRecord *lensFront, const std::string &where)
{
    if (step == Undo || step == UndoAll || step == Redo || step == Save || step == Resize || step == Load)
        return;
    for (auto [history, front, layer, before] :
         {std::make_tuple(&baseHistory, baseFront, &view->baseFull(), &baseBefore),
          std::make_tuple(&lensHistory, lensFront, &view->lensLayer(), &lensBefore)}) {
        const auto &list = history == &baseHistory ? tools->baseUndoList() : tools->lensUndoList();
        const EditRecord *now = list.empty() ? nullptr : list.front().get();
        if (now != front) {
            history->push_back(*before);
            // A new edit empties redo.
            baseRedo.clear();
            lensRedo.clear();
            EXPECT_TRUE(window.isWindowModified()) << where;
            ++recordedEdits;
            if (history->size() > size_t(EditingTools::UndoDepth)) {
                history->pop_front();
                ++pushedOut;
            }
        } else {
            EXPECT_TRUE(*layer == *before) << where << ": a layer changed without an undo record";
        }
    }
}

void Soak::run(int steps)
{
    // Weights of the step kinds, in the order of Step. Every third stretch
    // of steps neither undoes nor drops the history, so that it fills up to
    // the undo depth and records get pushed out.
    const int weights[StepKinds] = {20, 3, 8, 10, 7, 6, 4, 7, 1, 5, 1, 4, 2, 2, 3, 1, 2, 3};
    const int editingWeights[StepKinds] = {20, 3, 8, 10, 7, 6, 4, 0, 0, 0, 0, 4, 2, 2, 3, 1, 2, 0};
    std::discrete_distribution<int> kind(std::begin(weights), std::end(weights));
    std::discrete_distribution<int> editingKind(std::begin(editingWeights), std::end(editingWeights));
    static const char *const names[StepKinds] = {"lens drag", "flung lens drag", "hover", "curve", "line", "fill",
                                                 "pick", "undo", "undo all", "redo", "save", "tool switch",
                                                 "colour", "add/remove lens", "swap", "unfold", "resize", "load"};
    std::vector<int> taken(StepKinds, 0);

    for (int i = 0; i < steps; ++i) {
        const Step step = Step(i / 200 % 3 == 2 ? editingKind(rng) : kind(rng));
        ++taken[step];
        const std::string where = "step " + std::to_string(i) + " (" + names[step] + ")";
        SCOPED_TRACE(where);
        const QImage baseBefore = view->baseFull().copy();
        const QImage lensBefore = view->lensLayer().copy();
        const EditRecord *baseFront = tools->baseUndoList().empty() ? nullptr : tools->baseUndoList().front().get();
        const EditRecord *lensFront = tools->lensUndoList().empty() ? nullptr : tools->lensUndoList().front().get();

        switch (step) {
        case LensDrag: lensDrag(false); break;
        case FlungLensDrag: lensDrag(true); break;
        case Hover: hover(); break;
        case Curve: stroke(DataSets::CurveTool); break;
        case Line: stroke(DataSets::LineTool); break;
        case Fill: stroke(DataSets::FillSelectionTool); break;
        case Pick: stroke(DataSets::PickColourTool); break;
        case Undo: undo(false); break;
        case UndoAll: undo(true); break;
        case Redo: redo(); break;
        case Save: save(); break;
        case ToolSwitch: chooseTool(pick(5)); break;
        case Colour: click("Select colour from dialog"); break;
        case AddRemoveLens: window.addRemoveLens(); break;
        case Swap: click("Change lens image"); break;
        case Unfold: click("Remove folding from lens"); break;
        case Resize: resize(); break;
        case Load: load(); break;
        case StepKinds: break;
        }
        if (::testing::Test::HasFatalFailure())
            return;
        checkLayers(step, baseBefore, lensBefore, baseFront, lensFront, where);
        checkView(where);
        if (::testing::Test::HasFailure())
            return;
    }

    // Everything still recorded goes back, edit by edit, to where it began.
    undo(true);

    std::printf("soak: %d steps;", steps);
    for (int k = 0; k < StepKinds; ++k)
        std::printf(" %s %d,", names[k], taken[k]);
    std::printf(" %d edits recorded, %d undone, %d redone, %d pushed out of the history, %d saves, %d loads (%d "
                "refused, %d cancelled)\n",
                recordedEdits, undone, redone, pushedOut, saves, loads, refusedLoads, cancelledLoads);

    // A run of the default length reaches everything it is meant to exercise.
    if (steps < 3000)
        return;
    for (int mode : {anmLensController::Move, anmLensController::Fold, anmLensController::Magnify,
                     anmLensController::Resize, anmLensController::Place, anmLensController::Scoop})
        EXPECT_TRUE(modesDragged.count(mode)) << "no lens drag in mode " << mode;
    EXPECT_GT(pushedOut, 0) << "the history never reached the undo depth";
    EXPECT_GT(redone, 0);
    EXPECT_GT(saves, 0);
    EXPECT_GT(cancelledLoads, 0);
    EXPECT_GT(refusedLoads, 0);
    EXPECT_GT(loads, refusedLoads);
}

class SoakTest : public ::testing::Test
{
protected:
    void SetUp() override { soak.SetUp(); }
    void TearDown() override { soak.TearDown(); }
    Soak soak;
};

TEST_F(SoakTest, ThousandsOfRandomInteractionsLoseNothing)
{
    soak.run(environmentNumber("LAYERS_SOAK_STEPS", 6000));
}

} // namespace
