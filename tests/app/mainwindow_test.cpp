// The main window driven through its real menus, tool buttons and keys; the
// dialogs are answered through the window's dialog seam.
#include "MainWindow.h"
#include "test_window.h"

#include "DataSets.h"
#include "ImageLoading.h"

#include "anm/lens/anmRectLens.h"
#include "anm/geometry/anmBounds.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmMeshPresentation.h"

#include "app/icons/addLens.xpm"
#include "app/icons/removeLens.xpm"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string str(const QString &s) { return s.toStdString(); }

QImage argb(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32); }

bool sameCursor(const QCursor &a, const QCursor &b)
{
    if (a.shape() != b.shape())
        return false;
    if (a.shape() != Qt::BitmapCursor)
        return true;
    return a.hotSpot() == b.hotSpot() && argb(a.pixmap().toImage()) == argb(b.pixmap().toImage());
}

class MainWindowTest : public ::testing::Test
{
protected:
    // The hook is set through the DataSets class, not through this window, and its lambda captures
    // this fixture. Clearing it here keeps a later test from calling into a destroyed fixture.
    void TearDown() override { DataSets::setMessageBoxHook(nullptr); }

    // Settings are redirected before the window is built, so whatever the window reads while it is
    // constructed comes from this test's own temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // No recent files or folders from earlier tests or other test programs.
        testwindow::isolateSettings(dir.filePath("settings"));
        // The window is built but not yet shown, so every dialog answer below is in place before
        // anything could ask a question.
        window = std::make_unique<MainWindow>();
        // The size these tests were written for; the first size has its own test.
        window->resize(512, 512);
        // Every dialog is answered here; unless a test says otherwise it is cancelled.
        MainWindow::Dialogs &d = window->dialogs();
        // Each question is recorded as "title | directory | filter" so that one string comparison
        // checks all three parts. An empty fileAnswer is how a test cancels the dialog.
        d.openFileName = [this](const QString &title, const QString &directory, const QString &filter) {
            fileQuestions.push_back(str(title) + " | " + str(directory) + " | " + str(filter));
            return fileAnswer;
        };
        // The colour passed in is recorded, which lets a test see which colour the dialog would
        // start from. The default-constructed colourAnswer is invalid, which the tests treat as a
        // cancel.
        d.colour = [this](const QColor &initial) {
            colourQuestions.push_back(initial);
            return colourAnswer;
        };
        // An empty printAnswer declines the print setup. Otherwise the printer is pointed at a PDF
        // file, so a print leaves a file whose size can be checked.
        d.printSetup = [this](QPrinter *printer) {
            ++printQuestions;
            if (printAnswer.isEmpty())
                return false;
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printAnswer);
            return true;
        };
        // A load error would show a message box: counted and closed at once.
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            // Counted before closing, so a test can assert that a route caused no error boxes.
            ++messages;
            // The accept is posted rather than called, so it arrives once the box is running.
            // Using the box as the timer's context drops the call if the box is destroyed first.
            QTimer::singleShot(0, box, &QMessageBox::accept);
        });
        window->show();
        // Key clicks, grabs and pop-ups below need a mapped window. A fatal assertion here stops
        // SetUp before any test runs against an unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        messages = 0; // count only what the test itself causes
    }

    DataSets *view() const { return window->view(); }

    // Matches the menu bar's action text exactly. It returns nullptr when no title matches, so
    // item() can report the miss.
    QMenu *menu(const QString &title) const
    {
        for (QAction *a : window->menuBar()->actions()) {
            if (a->text() == title)
                return a->menu();
        }
        return nullptr;
    }

    // The text must match in full, including the tab and shortcut suffix, such as "Undo\t Ctrl+Z".
    // A miss is a non-fatal failure that names both the menu and the item.
    QAction *item(const QString &title, const QString &text) const
    {
        QMenu *m = menu(title);
        for (QAction *a : m ? m->actions() : QList<QAction *>()) {
            if (a->text() == text)
                return a;
        }
        ADD_FAILURE() << "no item " << str(title) << " / " << str(text);
        return nullptr;
    }

    // Only buttons whose parent is the toolbar returned by the unnamed findChild count. This keeps
    // buttons with the same tip on the "layersBar" row out of the search.
    QToolButton *button(const QString &tip) const
    {
        for (QToolButton *b : window->findChildren<QToolButton *>()) {
            if (b->toolTip() == tip && b->parentWidget() == window->findChild<QToolBar *>())
                return b;
        }
        ADD_FAILURE() << "no button " << str(tip);
        return nullptr;
    }

    // A solid colour layer file in the temporary directory.
    QString solidImage(const QString &name, QRgb colour, int size = 64)
    {
        // The file format comes from the name's extension. With the default size, a 64×64 image is
        // written.
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QImage output() const { return QImage(view()->outputImage()); }
    QRgb outputAtLens() const
    {
        const QImage image = output();
        // Alpha is forced to opaque so the result compares equal to opaque constants whatever
        // alpha the output carries. For example, 0x00E0C020 becomes 0xFFE0C020.
        return image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000u;
    }
    // Pixel (3, 3) lies well away from the lens, which sits at the centre, so it shows the base
    // layer.
    QRgb outputAtCorner() const { return output().pixel(3, 3) | 0xFF000000u; }

    // Loads a solid base and a solid lens layer through Ctrl+O and Ctrl+L.
    void loadSolidLayers(QRgb base, QRgb lens)
    {
        // Ctrl+O and Ctrl+L each read fileAnswer through the dialog seam, so the answer must be
        // set before each key.
        fileAnswer = solidImage("base.png", base);
        QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier);
        fileAnswer = solidImage("lens.png", lens);
        QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
        // Cleared so that any later dialog in the test is cancelled unless the test answers it
        // again.
        fileAnswer.clear();
        // Fatal checks, so that a test built on these layers never runs from an unknown picture.
        ASSERT_EQ(outputAtCorner(), base);
        ASSERT_EQ(outputAtLens(), lens);
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    // One entry per file dialog asked, in the form built in SetUp.
    std::vector<std::string> fileQuestions;
    QString fileAnswer;
    std::vector<QColor> colourQuestions;
    QColor colourAnswer;
    int printQuestions = 0;
    QString printAnswer;
    // Reset at the end of SetUp, so it counts only boxes shown after the window is up.
    int messages = 0;
};

TEST_F(MainWindowTest, ShowsCaptionMenusAndToolBar)
{
    // The title names the base layer shown; the placeholder carries the modified marker.
    EXPECT_EQ(str(window->windowTitle()), "seattleMap.jpg - Quorvel Layers Demo[*]");
    // The size set in SetUp has held through showing.
    EXPECT_EQ(window->size(), QSize(512, 512));
    EXPECT_EQ(window->centralWidget(), view());
    EXPECT_EQ(str(view()->objectName()), "Data Sets");

    // Empty strings stand for separators, whose action text is empty. The order here is not the
    // menu bar's order; the loop below looks each menu up by its title.
    const std::vector<std::pair<QString, QStringList>> menus = {
        {"File", {"Open base image\t Ctrl+O", "Open lens image\t Ctrl+L", "Open layer URL...", "Open Recent", "Save layers\t Ctrl+S",
                  "Save base layer as...\t Ctrl+Shift+S", "Save lens layer as...", "Change lens image\t Ctrl+R",
                  "Quit\t Ctrl+Q"}},
        {"Tools", {"Undo\t Ctrl+Z", "Redo\t Ctrl+Shift+Z", "", "Activate lens", "Draw curve", "Draw line", "Fill selection",
                   "Pick colour", "", "Select colour"}},
        {"Lens", {"Clear folding from lens", "Remove lens", "", "Increase magnification\t +",
                  "Decrease magnification\t -", "Enlarge focus\t ]", "Shrink focus\t [", "Enlarge lens\t Shift+]",
                  "Shrink lens\t Shift+[", "Move lens", "", "Filtered rendering"}},
        {"View", {"Zoom in\t Ctrl+=", "Zoom out\t Ctrl+-", "Zoom to fit\t Ctrl+0", "Actual size\t Ctrl+1", "",
                   "Centre the lens\t Ctrl+Shift+L", "", "Page up\t PgUp", "Page down\t PgDn", "Page left\t Shift+PgUp",
                   "Page right\t Shift+PgDn", "Top left\t Home", "Bottom right\t End", "", "Retry missing tiles\t F5"}},
        {"Help", {"Help Topics...", "About..."}},
    };
    QStringList titles;
    for (QAction *a : window->menuBar()->actions())
        titles << a->text();
    // The bar's order, with View before Lens, is checked on its own here.
    EXPECT_EQ(titles, QStringList({"File", "Tools", "View", "Lens", "Help"}));
    for (const auto &[title, texts] : menus) {
        QStringList shown;
        for (QAction *a : menu(title)->actions()) {
            shown << a->text();
            // A key named after the tab is the item's shortcut, so it acts wherever the focus is.
            const int tab = a->text().indexOf('\t');
            // The part after the tab must equal the action's shortcut in portable text.
            // PortableText spells Page Down as "PgDown", so "Page down\t PgDn" is compared as
            // "PgDown". Items without a tab must have no shortcut at all.
            const QString named = tab < 0 ? QString() : a->text().mid(tab + 1).trimmed().replace("PgDn", "PgDown");
            EXPECT_EQ(str(a->shortcut().toString(QKeySequence::PortableText)), str(named)) << str(a->text());
        }
        EXPECT_EQ(shown, texts) << str(title);
    }
    // Undo is enabled only while the editing tools have something to undo.
    QAction *undo = item("Tools", "Undo\t Ctrl+Z");
    EXPECT_FALSE(undo->isEnabled());
    // Toggled both ways to show the item follows the flag rather than being set once.
    window->setUndoAvailable(true);
    EXPECT_TRUE(undo->isEnabled());
    window->setUndoAvailable(false);
    EXPECT_FALSE(undo->isEnabled());
    // The tools carry their ids and the lens tool the check mark.
    const std::vector<std::pair<QString, int>> ids = {{"Undo\t Ctrl+Z", 8}, {"Activate lens", 4},
                                                      {"Draw curve", 2},    {"Draw line", 3},
                                                      {"Fill selection", 9}, {"Pick colour", 6},
                                                      {"Select colour", 5}};
    // The id is held in each action's data(). Of these, only id 4 (Activate lens) starts checked.
    for (const auto &[text, id] : ids) {
        EXPECT_EQ(item("Tools", text)->data().toInt(), id) << str(text);
        EXPECT_EQ(item("Tools", text)->isChecked(), id == 4) << str(text);
    }

    // Tool bar from left to right: tool tip, status text, toggle or not; "|" is a separator.
    struct Entry {
        const char *tip;
        const char *status;
        bool toggle;
    };
    const std::vector<Entry> bar = {
        {"Open base layer", "Open base layer image file", false},
        {"|", "", false},
        {"Open lens layer", "Open lens layer image file", false},
        {"Change lens image", "Swap lens image", false},
        {"|", "", false},
        {"Undo", "Undo the last edit", false},
        {"Redo", "Redo the last undone edit", false},
        {"|", "", false},
        {"Activate lens", "Activate lens", true},
        {"Draw curve", "Draw curve", true},
        {"Draw line", "Draw line", true},
        {"Select region and fill", "Select region and fill", true},
        {"Pick colour from image", "Pick colour from image", true},
        {"|", "", false},
        {"Select colour from dialog", "Select colour from dialog", false},
        {"spacer", "", false},
        {"swatch", "", false},
        {"|", "", false},
        {"Remove folding from lens", "Remove folding from lens", false},
        {"Add or remove a lens", "Add or remove a lens", false},
    };
    // The first toolbar findChild returns is the main one. Its action count must match the table
    // exactly, separators and embedded widgets included.
    auto *toolBar = window->findChild<QToolBar *>();
    ASSERT_NE(toolBar, nullptr);
    const QList<QAction *> actions = toolBar->actions();
    ASSERT_EQ(actions.size(), int(bar.size()));
    for (size_t i = 0; i < bar.size(); ++i) {
        const Entry &e = bar[i];
        QWidget *w = toolBar->widgetForAction(actions[int(i)]);
        SCOPED_TRACE(e.tip);
        // A separator gets only the separator check, since it has no button or frame to test.
        if (std::string(e.tip) == "|") {
            EXPECT_TRUE(actions[int(i)]->isSeparator());
            continue;
        }
        EXPECT_TRUE(w->isVisible()); // fits the window, not hidden in the overflow menu
        if (auto *b = qobject_cast<QToolButton *>(w)) {
            EXPECT_EQ(str(b->toolTip()), e.tip);
            EXPECT_EQ(str(b->statusTip()), e.status);
            EXPECT_EQ(b->isCheckable(), e.toggle);
            EXPECT_EQ(b->isChecked(), std::string(e.tip) == "Activate lens");
            EXPECT_FALSE(b->autoRaise());
            // Undo and Redo look as their menu items do: nothing to undo or redo yet.
            EXPECT_EQ(b->isEnabled(), std::string(e.tip) != "Undo" && std::string(e.tip) != "Redo");
            EXPECT_FALSE(b->icon().isNull());
            // Pointing at a button shows its status text.
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            // The enter event goes straight to the button, without moving the real mouse, and the
            // status tip must then appear in the status bar.
            QApplication::sendEvent(b, &enter);
            EXPECT_EQ(str(window->statusBar()->currentMessage()), e.status);
        } else {
            // Entries that are not buttons must be frames. The spacer is 3×22 and the colour
            // swatch is 22×22.
            auto *frame = qobject_cast<QFrame *>(w);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->size(), std::string(e.tip) == "spacer" ? QSize(3, 22) : QSize(22, 22));
        }
    }

    // The second row: saving, the stroke width and the about box, all visible.
    auto *layersBar = window->findChild<QToolBar *>("layersBar");
    ASSERT_NE(layersBar, nullptr);
    // toolBarBreak true puts the saving bar on a row of its own below the tools.
    EXPECT_EQ(window->toolBarBreak(layersBar), true);
    QStringList second;
    for (QAction *a : layersBar->actions()) {
        QWidget *w = layersBar->widgetForAction(a);
        if (a->isSeparator()) {
            second << "|";
            continue;
        }
        EXPECT_TRUE(w->isVisible());
        if (auto *b = qobject_cast<QToolButton *>(w))
            second << b->toolTip();
        else if (auto *box = qobject_cast<QSpinBox *>(w))
            second << QString("width %1-%2").arg(box->minimum()).arg(box->maximum());
        else
            second << "label";
    }
    EXPECT_EQ(second, QStringList({"Save layers", "Save base layer as...", "Save lens layer as...", "|", "label",
                                   "width 1-32", "|", "About..."}));
}

TEST_F(MainWindowTest, CursorsAreMaskedPicturesWithTheirHotSpots)
{
    struct Case {
        MainWindow::CursorId id;
        QPoint hotSpot;
        bool whiteOutline; // black picture with a white outline, which the mask must keep
    };
    const Case cases[] = {
        {MainWindow::PencilCursor, {12, 22}, false},
        {MainWindow::PipetteCursor, {9, 23}, false},
        {MainWindow::FillCursor, {7, 3}, false},
        {MainWindow::CrossHairCursor, {15, 15}, false},
        {MainWindow::PlaceCursor, {16, 16}, true},
        {MainWindow::FoldCursor, {16, 16}, false},
        {MainWindow::MagnifyCursor, {8, 7}, false},
        {MainWindow::MoveCursor, {16, 16}, true},
        {MainWindow::ResizeVerticalCursor, {16, 16}, true},
        {MainWindow::ResizeHorizontalCursor, {16, 16}, true},
        {MainWindow::ResizeDiagonalACursor, {16, 16}, true},
        {MainWindow::ResizeDiagonalBCursor, {16, 16}, true},
        {MainWindow::ScoopCursor, {5, 7}, true},
    };
    // Every cursor picture must differ from all earlier ones, so no two ids share an image.
    std::vector<QImage> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.id));
        const QCursor &cursor = window->customCursor(c.id);
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursor.hotSpot(), c.hotSpot);
        const QImage image = argb(cursor.pixmap().toImage());
        // Fatal, because the corner and hot spot lookups below assume 32×32.
        ASSERT_EQ(image.size(), QSize(32, 32));
        // The white ground is masked away, the picture under the hot spot is not.
        for (QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
        EXPECT_EQ(qAlpha(image.pixel(c.hotSpot)), 255);
        bool light = false;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x)
                light = light || (qAlpha(image.pixel(x, y)) == 255 && qGray(image.pixel(x, y)) > 240);
        }
        // Only outlined cursors must keep such pixels. The others are not checked either way.
        if (c.whiteOutline) {
            EXPECT_TRUE(light);
        }
        for (const QImage &other : seen)
            EXPECT_NE(image, other);
        seen.push_back(image);
    }
}

TEST_F(MainWindowTest, MenusButtonsAndCursorFollowTheChosenTool)
{
    struct Tool {
        const char *item;
        const char *tip;
        // The numbers are the view's own mode values for each tool, compared through
        // view()->mode().
        int mode; // the view's tool
        QPoint hotSpot; // (-1, -1): the standard arrow
    };
    const Tool tools[] = {
        {"Activate lens", "Activate lens", 1, {-1, -1}},
        {"Draw curve", "Draw curve", 0, {12, 22}},
        {"Draw line", "Draw line", 4, {15, 15}},
        {"Fill selection", "Select region and fill", 3, {7, 3}},
        {"Pick colour", "Pick colour from image", 2, {9, 23}},
    };
    // All five items and buttons are checked each time, so exactly one is checked and it is the
    // active one.
    auto expectTool = [&](int active) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(item("Tools", tools[i].item)->isChecked(), i == active) << tools[i].item;
            EXPECT_EQ(button(tools[i].tip)->isChecked(), i == active) << tools[i].tip;
        }
        EXPECT_EQ(view()->mode(), tools[active].mode);
        const QCursor cursor = view()->cursor();
        if (tools[active].hotSpot.x() < 0) {
            EXPECT_EQ(cursor.shape(), Qt::ArrowCursor);
        } else {
            EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
            EXPECT_EQ(cursor.hotSpot(), tools[active].hotSpot);
        }
    };
    // Each route in a sequence that also repeats the active tool.
    const int sequence[] = {1, 2, 2, 3, 4, 0, 0, 4};
    for (const char *route : {"menu", "button"}) {
        for (int t : sequence) {
            SCOPED_TRACE(std::string(route) + " " + tools[t].item);
            if (std::string(route) == "menu") {
                // Through the real pop-up, as a user picks it.
                QMenu *tools_ = menu("Tools");
                // The menu is popped up at the window's top left corner, and the click lands on
                // the centre of the item's geometry, as a user's click would.
                tools_->popup(window->mapToGlobal(QPoint(0, 0)));
                ASSERT_TRUE(QTest::qWaitForWindowExposed(tools_));
                QAction *a = item("Tools", tools[t].item);
                QTest::mouseClick(tools_, Qt::LeftButton, {}, tools_->actionGeometry(a).center());
                EXPECT_FALSE(tools_->isVisible());
            } else {
                QTest::mouseClick(button(tools[t].tip), Qt::LeftButton);
            }
            expectTool(t);
        }
    }

    // "Select colour", "Undo" and the ids without a tool change none of it.
    QTest::mouseClick(button("Draw line"), Qt::LeftButton);
    item("Tools", "Select colour")->trigger();
    // The colour dialog was asked, and cancelled by the default invalid answer, without changing
    // the tool.
    EXPECT_EQ(colourQuestions.size(), 1u);
    window->setUndoAvailable(true);
    item("Tools", "Undo\t Ctrl+Z")->trigger();
    // Passed to all three setters, these ids must leave the item marks, buttons and cursor
    // unchanged.
    for (int id : {5, 8, 0, 7, -2}) {
        window->setMenuCheckMark(id);
        window->setToolButton(id);
        window->setCursor(id);
    }
    expectTool(2);
}

TEST_F(MainWindowTest, LensStatusShowsModeCursorAndText)
{
    using MW = MainWindow;
    const QString resize = "Increase or decrease the size of the focal region or the shoulder region";
    struct Case {
        int mode;
        int handle;
        int cursor; // a CursorId, -1 for the standard arrow
        QString text;
    };
    const Case cases[] = {
        {0, 8, MW::MoveCursor, "Position the lens"},
        {1, 8, MW::FoldCursor, "Fold the lens"},
        {2, 8, MW::MagnifyCursor, "Increase or decrease the magnification of the lens"},
        {3, 0, MW::ResizeVerticalCursor, resize},
        {3, 1, MW::ResizeVerticalCursor, resize},
        {3, 2, MW::ResizeHorizontalCursor, resize},
        {3, 3, MW::ResizeHorizontalCursor, resize},
        {3, 4, MW::ResizeDiagonalACursor, resize},
        {3, 7, MW::ResizeDiagonalACursor, resize},
        {3, 5, MW::ResizeDiagonalBCursor, resize},
        {3, 6, MW::ResizeDiagonalBCursor, resize},
        {3, 8, -1, resize},
        {3, -1, -1, resize},
        {4, 8, MW::PlaceCursor, "Place the lens"},
        {5, 8, MW::ScoopCursor, "Increase or decrease the scoop of the lens"},
        {6, 8, -1, ""},
    };
    // The view names the controller's mode and handle; the window shows the name.
    auto show = [&](int mode, int handle) {
        // lensStatusOf yields nothing for a mode it does not know, and then the window is not told
        // anything.
        const std::optional<DataSets::LensStatus> status = DataSets::lensStatusOf(mode, handle);
        if (status)
            window->showLensStatus(*status);
        return status.has_value();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.handle));
        // Each case starts from the move status, so a case that expects the arrow or empty text
        // proves its own change rather than inheriting state from the case before.
        ASSERT_TRUE(show(0, 8));
        ASSERT_TRUE(show(c.mode, c.handle));
        const QCursor expected = c.cursor < 0 ? QCursor(Qt::ArrowCursor)
                                              : window->customCursor(MW::CursorId(c.cursor));
        EXPECT_TRUE(sameCursor(view()->cursor(), expected));
        EXPECT_EQ(str(window->statusBar()->currentMessage()), str(c.text));
    }
    // An unknown mode leaves cursor and text as they were.
    EXPECT_TRUE(show(4, 8));
    // Mode 7 has no status. Place, set by the call before, must stay.
    EXPECT_FALSE(show(7, 3));
    EXPECT_TRUE(sameCursor(view()->cursor(), window->customCursor(MW::PlaceCursor)));
    EXPECT_EQ(str(window->statusBar()->currentMessage()), "Place the lens");

    // Hovering over the real view: the lens sits at its centre.
    const QPoint centre(view()->width() / 2, view()->height() / 2);
    // The lens sits at the view's centre by default, so hovering there gives the move handle.
    // Corner (2, 2) is outside it and restores the arrow with an empty message.
    QTest::mouseMove(view(), centre);
    EXPECT_TRUE(sameCursor(view()->cursor(), window->customCursor(MW::MoveCursor)));
    EXPECT_EQ(str(window->statusBar()->currentMessage()), "Position the lens");
    QTest::mouseMove(view(), QPoint(2, 2));
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(str(window->statusBar()->currentMessage()), "");
}

TEST_F(MainWindowTest, FileRoutesOpenTheDialogAndLoadTheLayer)
{
    loadSolidLayers(0xFF2060A0, 0xFFE0C020);
    // Cleared so each route below starts counting from zero questions.
    fileQuestions.clear();

    struct Route {
        const char *name;
        bool base;
        std::function<void()> run;
    };
    const std::vector<Route> routes = {
        {"Ctrl+O", true, [&] { QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier); }},
        {"Ctrl+Shift+O", true, [&] { QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"base item", true, [&] { item("File", "Open base image\t Ctrl+O")->trigger(); }},
        {"base button", true, [&] { QTest::mouseClick(button("Open base layer"), Qt::LeftButton); }},
        {"Ctrl+L", false, [&] { QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier); }},
        {"lens item", false, [&] { item("File", "Open lens image\t Ctrl+L")->trigger(); }},
        {"lens button", false, [&] { QTest::mouseClick(button("Open lens layer"), Qt::LeftButton); }},
    };
    // Each route adds 0x00202020, so the first loads 0xFF304050, the next 0xFF506070, and so on. A
    // distinct colour per route shows that the newly chosen file, not a stale one, is displayed.
    QRgb colour = 0xFF102030;
    for (const Route &r : routes) {
        SCOPED_TRACE(r.name);
        // Cancelled: both layers stay.
        const QImage before = output();
        fileAnswer.clear();
        r.run();
        ASSERT_EQ(fileQuestions.size(), 1u);
        // Titled by the layer, starting in the folder used last, filtered by the formats read.
        const std::string title = r.base ? "Open base layer" : "Open lens layer";
        const std::string filters = str(layerFileFilters().join(";;"));
        // The starting folder is the temporary directory, because the solid layers were last
        // opened from there.
        EXPECT_EQ(fileQuestions[0], title + " | " + str(dir.path()) + " | " + filters);
        EXPECT_EQ(output(), before);
        // Answered: the chosen layer is shown.
        colour += 0x00202020;
        // The file name carries the colour in hex, such as "layerff304050.png", so no two routes
        // share a file.
        fileAnswer = solidImage(QString("layer%1.png").arg(colour, 0, 16), colour);
        r.run();
        EXPECT_EQ(r.base ? outputAtCorner() : outputAtLens(), colour);
        fileQuestions.clear();
    }
    fileAnswer.clear();
    // Every load succeeded, so no error box was shown.
    EXPECT_EQ(messages, 0);

    // Without Control, and for other keys, nothing opens.
    for (auto key : {Qt::Key_O, Qt::Key_L}) {
        // Plain O and L, and Alt with them, must not open a dialog, and neither may Ctrl+X.
        QTest::keyClick(view(), key);
        QTest::keyClick(view(), key, Qt::AltModifier);
    }
    QTest::keyClick(view(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(fileQuestions.empty());
}

TEST_F(MainWindowTest, ChangeLensImageSwapsWhatTheLensShows)
{
    loadSolidLayers(0xFF2060A0, 0xFFE0C020);
    const std::vector<std::function<void()>> routes = {
        [&] { QTest::keyClick(view(), Qt::Key_R, Qt::ControlModifier); },
        [&] { item("File", "Change lens image\t Ctrl+R")->trigger(); },
        [&] { QTest::mouseClick(button("Change lens image"), Qt::LeftButton); },
    };
    // Each route is run twice: the first run puts the base colour in the lens, and the second
    // restores the lens colour.
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(i);
        routes[i]();
        EXPECT_EQ(outputAtLens(), 0xFF2060A0u);
        routes[i]();
        EXPECT_EQ(outputAtLens(), 0xFFE0C020u);
    }
}

// The lens is drawn filtered by default; the checkable item switches to the
// mesh renderer and back, and what the lens shows stays the lens layer.
TEST_F(MainWindowTest, FilteredRenderingItemSwitchesThePresentation)
{
    loadSolidLayers(0xFF2060A0, 0xFFE0C020);
    QAction *filtered = item("Lens", "Filtered rendering");
    ASSERT_TRUE(filtered->isCheckable());
    // The item is triggered only when its state differs from the wanted one. The sequence starts
    // with true, so it also checks that filtered rendering is the default.
    for (bool on : {true, false, true, false, true}) {
        SCOPED_TRACE(on);
        if (filtered->isChecked() != on)
            filtered->trigger();
        EXPECT_EQ(filtered->isChecked(), on);
        EXPECT_EQ(view()->filteredRendering(), on);
        EXPECT_EQ(view()->presentation(), on ? static_cast<anmPresentation *>(view()->filteredPresentation())
                                             : static_cast<anmPresentation *>(view()->meshPresentation()));
        // Both presentations must read the view's one set of source buffers, or the lens would
        // show different pixels after a switch.
        EXPECT_EQ(view()->presentation()->sourceBuffers(), static_cast<anmSourceBuffers *>(view()->sourceBuffers()));
        EXPECT_EQ(outputAtLens(), 0xFFE0C020u);
        EXPECT_EQ(outputAtCorner(), 0xFF2060A0u);
    }
}

// An edit of the lens layer that the view is told of reaches the lens's
// shoulder, which the filtered presentation reads from reduced copies of
// the layer; an edit of the other layer leaves them alone.
TEST_F(MainWindowTest, LayerPixelsChangedReachesTheShoulder)
{
    // 4096-pixel layers, large enough that the shoulder is read from reduced copies, as the
    // comment above the test says.
    fileAnswer = solidImage("base.png", 0xFF2060A0, 4096);
    QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier);
    fileAnswer = solidImage("lens.png", 0xFFE0C020, 4096);
    QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
    fileAnswer.clear();
    const anmRectLens *lens = view()->lens();
    // Near the rim of the left shoulder, where the layer is read reduced.
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    lens->getBounds(outer);
    // Four pixels inside the outer bound's left edge, at the lens centre's height, lies on the
    // shoulder rather than the focus.
    const QPoint rim(int(outer.x0 + 4.0f), int(lens->position.y));
    ASSERT_EQ(output().pixel(rim) | 0xFF000000u, 0xFFE0C020u);

    QImage &layer = view()->lensLayer();
    const uchar *before = layer.constBits();
    // Filled in place, so the layer's bits stay at the same address and only the view's
    // notification can tell it about the change.
    layer.fill(0xFF10D040u);
    ASSERT_EQ(layer.constBits(), before); // written in place, as the editing tools do
    // Told with true, the rim keeps the old lens colour. Only the call with false below brings the
    // new colour to both the rim and the centre.
    view()->layerPixelsChanged(true, layer.rect());
    view()->refreshView();
    EXPECT_EQ(output().pixel(rim) | 0xFF000000u, 0xFFE0C020u); // the reduced copies are not the base layer's
    view()->layerPixelsChanged(false, layer.rect());
    view()->refreshView();
    EXPECT_EQ(output().pixel(rim) | 0xFF000000u, 0xFF10D040u);
    EXPECT_EQ(outputAtLens(), 0xFF10D040u);
}

TEST_F(MainWindowTest, AddRemoveLensKeepsItemButtonAndViewInStep)
{
    loadSolidLayers(0xFF2060A0, 0xFFE0C020);
    const QImage addIcon = argb(QPixmap(addLens_xpm).toImage());
    const QImage removeIcon = argb(QPixmap(removeLens_xpm).toImage());
    QToolButton *addRemove = button("Add or remove a lens");
    // The second Lens item, the one whose text switches between "Remove lens" and "Add a lens".
    QAction *lensItem = menu("Lens")->actions().at(1);

    auto expectPresent = [&](bool present) {
        EXPECT_EQ(str(lensItem->text()), present ? "Remove lens" : "Add a lens");
        EXPECT_EQ(argb(addRemove->icon().pixmap(QSize(22, 22)).toImage()), present ? removeIcon : addIcon);
        // lensPresent reports 1 with a lens and -1 without one.
        EXPECT_EQ(view()->lensPresent(), present ? 1 : -1);
        EXPECT_EQ(outputAtLens(), present ? 0xFFE0C020u : 0xFF2060A0u);
    };
    // Menu and button alternate; clearing the fold and foreign ids toggle nothing.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0)
            lensItem->trigger();
        else
            QTest::mouseClick(addRemove, Qt::LeftButton);
        // Round 0 removes the lens through the menu, and round 1 adds it back with the button. The
        // lens is present after odd rounds.
        expectPresent(round % 2 == 1);
        item("Lens", "Clear folding from lens")->trigger();
        // An id 100 away from the item's own data must toggle nothing.
        window->addRemoveLens(lensItem->data().toInt() + 100);
        expectPresent(round % 2 == 1);
    }
    // After round 3 the lens is present, and removing the folding keeps it that way.
    QTest::mouseClick(button("Remove folding from lens"), Qt::LeftButton);
    expectPresent(true);
}

TEST_F(MainWindowTest, ColourDialogSetsTheSwatchAndKeepsItOnCancel)
{
    auto *swatch = window->findChild<QFrame *>("colourSwatch");
    ASSERT_NE(swatch, nullptr);
    // Pixel (11, 11) is inside the 22×22 swatch, so the frame's border does not affect the sample.
    auto swatchColour = [&] { return swatch->grab().toImage().pixelColor(11, 11); };
    EXPECT_EQ(swatchColour(), QColor(Qt::black));

    const QColor red(200, 30, 40);
    struct Step {
        // The colour the dialog is given to start from is the last accepted choice, or an invalid
        // colour before any choice.
        QColor answer; // invalid: cancelled
        QColor asked;
        QColor shown;
    };
    const Step steps[] = {
        {QColor(), QColor(), Qt::black}, // cancelled before any choice: black
        {red, QColor(), red},
        {QColor(), red, red},            // cancelled: the colour stays
        {QColor(Qt::green), red, Qt::green},
    };
    for (const Step &s : steps) {
        colourQuestions.clear();
        colourAnswer = s.answer;
        QTest::mouseClick(button("Select colour from dialog"), Qt::LeftButton);
        ASSERT_EQ(colourQuestions.size(), 1u);
        EXPECT_EQ(colourQuestions[0], s.asked);
        EXPECT_EQ(swatchColour(), s.shown);
        // The view's drawing colour follows the swatch, compared as ARGB values.
        EXPECT_EQ(view()->drawColour().argb(), s.shown.rgba());
    }
    // The pick-colour tool hands over its own picture.
    QPixmap picked(30, 30);
    picked.fill(QColor(10, 20, 250));
    window->setSwatchPixmap(picked);
    EXPECT_EQ(swatchColour(), QColor(10, 20, 250));
}

TEST_F(MainWindowTest, PrintWritesOnlyWhenTheDialogIsAccepted)
{
    const QString pdf = dir.filePath("print.pdf");
    // With no printAnswer the setup is declined, so no PDF is written.
    window->print();
    EXPECT_EQ(printQuestions, 1);
    EXPECT_FALSE(QFileInfo::exists(pdf));

    printAnswer = pdf;
    window->print();
    EXPECT_EQ(printQuestions, 2);
    // Accepted, the print writes a PDF file of more than 1000 bytes.
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
}

TEST_F(MainWindowTest, ControlQAndQuitEndTheProgramWithStatusZero)
{
    // Q alone does not quit: the loop ends only through the exit posted after it.
    QTimer::singleShot(0, view(), [&] { QTest::keyClick(view(), Qt::Key_Q); });
    // Both calls are queued before exec starts, so the Q key is handled inside the loop. A result
    // of 5 means only the posted exit ended the loop.
    QTimer::singleShot(0, view(), [] { QCoreApplication::exit(5); });
    EXPECT_EQ(QApplication::exec(), 5);

    // The quit item last: quitting also closes the window.
    const std::vector<std::pair<const char *, std::function<void()>>> routes = {
        {"Ctrl+Q", [&] { QTest::keyClick(view(), Qt::Key_Q, Qt::ControlModifier); }},
        {"Ctrl+Shift+Q", [&] { QTest::keyClick(view(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Quit item", [&] { item("File", "Quit\t Ctrl+Q")->trigger(); }},
    };
    for (const auto &[name, run] : routes) {
        SCOPED_TRACE(name);
        // The route runs from inside the loop that exec starts on the next line.
        QTimer::singleShot(0, view(), run);
        // Ends the loop with another status should the route not quit.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        // The 20-second guard ends a route that does not quit with status 3, so the test fails
        // instead of hanging. A quit ends the loop with 0.
        guard.start(20000);
        EXPECT_EQ(QApplication::exec(), 0);
    }
}

} // namespace
