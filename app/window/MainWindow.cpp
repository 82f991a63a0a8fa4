/*
 * Builds the main window around a DataSets view: menus, two tool bars, tool cursors and status
 * bar. The window turns commands into calls on the view, and turns the view's signals back into
 * check marks, enabled states, cursors and status text. The five drawing tools share one index
 * across toolTable, toolItems and toolButtons, and the check-mark, button and cursor helpers find
 * that index through toolIndex. Questions to the user go through the dialogSeam callables set in
 * the constructor. Saving runs through saveLayers or saveLayerAs, then saveLayerTo, which writes
 * on a BackgroundJob inside writeWithProgress and reports the result through reportSave. Quitting
 * and closing both pass through confirmDropEdits.
 */
#include "MainWindow.h"

#include "BackgroundJob.h"
#include "CursorPictures.h"

#include "TiledLayer.h"

#include "DataSets.h"
#include "EditJournal.h"
#include "EditRecovery.h"
#include "LayerSaving.h"
#include "VersionTitle.h"
#include "anmEHTMLBrowser.h"
#include "anm/interaction/anmQtLensController.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <atomic>

#include "icons/about.xpm"
#include "icons/activateLens.xpm"
#include "icons/addLens.xpm"
#include "icons/changeLens.xpm"
#include "icons/drawCurve.xpm"
#include "icons/drawLine.xpm"
#include "icons/fillSelection.xpm"
#include "icons/openBase.xpm"
#include "icons/openLens.xpm"
#include "icons/pickColour.xpm"
#include "icons/redo.xpm"
#include "icons/removeFold.xpm"
#include "icons/removeLens.xpm"
#include "icons/saveBaseAs.xpm"
#include "icons/saveLayers.xpm"
#include "icons/saveLensAs.xpm"
#include "icons/selectColour.xpm"
#include "icons/undo.xpm"


namespace {

// The five tools in the order of the window's tool arrays.
struct ToolEntry {
    // One of MainWindow's tool ids; toolIndex searches this field to turn an id into the shared
    // index of this table, toolItems and toolButtons.
    int id;
    int cursor; // a MainWindow::CursorId, or -1 for the standard arrow
};

// Row i describes toolItems[i] and toolButtons[i]. setMenuCheckMark, setToolButton and setCursor
// all rely on that, so a new tool needs its row here at the same position as in both arrays.
const ToolEntry toolTable[] = {
    {MainWindow::ActivateLensId, -1},
    {MainWindow::DrawCurveId, MainWindow::PencilCursor},
    {MainWindow::DrawLineId, MainWindow::CrossHairCursor},
    {MainWindow::FillSelectionId, MainWindow::FillCursor},
    {MainWindow::PickColourId, MainWindow::PipetteCursor},
};

// Larger than the 22-pixel swatch frame, so one tile of the brush covers the whole frame.
const int swatchPixmapSize = 30;

// A solid square of the colour, used as the swatch's background brush; an invalid colour shows as
// black.
QPixmap swatchPixmap(const QColor &colour)
{
    QPixmap pixmap(swatchPixmapSize, swatchPixmapSize);
    pixmap.fill(colour.isValid() ? colour : QColor(Qt::black));
    return pixmap;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // colour, print, confirmDropEdits and the save commands ask the user through these callables.
    // These defaults open Qt's own dialogs, parented to the window where a parent is passed.
    dialogSeam.openFileName = [this](const QString &title, const QString &directory, const QString &filter) {
        return QFileDialog::getOpenFileName(this, title, directory, filter);
    };
    // QColorDialog::getColor returns an invalid colour when cancelled, which colour() checks for.
    dialogSeam.colour = [](const QColor &initial) { return QColorDialog::getColor(initial); };
    // Returns true only when the user accepts; print then draws on the printer as set up.
    dialogSeam.printSetup = [](QPrinter *printer) {
        QPrintDialog dialog(printer);
        return dialog.exec() == QDialog::Accepted;
    };
    // With canRestore false only Discard exists. It is then both default and escape button, so
    // every way of closing the box returns DiscardEdits.
    dialogSeam.recoverEdits = [this](const QString &question, const QString &details, bool canRestore) {
        // The title is the window's own without the [*] placeholder that the modified marker uses.
        QMessageBox box(QMessageBox::Question, windowTitle().remove(QStringLiteral("[*]")), question,
                        QMessageBox::NoButton, this);
        box.setInformativeText(details);
        QPushButton *restore =
            canRestore ? box.addButton(QStringLiteral("Restore"), QMessageBox::AcceptRole) : nullptr;
        QPushButton *discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        // Closing the box keeps the edits: nothing is lost that the user did not throw away.
        box.setDefaultButton(restore ? restore : discard);
        box.setEscapeButton(restore ? restore : discard);
        DataSets::execMessageBox(box);
        // Closing with Escape counts as clicking the escape button, so only a click on Discard
        // itself returns DiscardEdits when Restore is offered.
        return box.clickedButton() == discard ? DiscardEdits : RestoreEdits;
    };
    dialogSeam.saveFileName = [this](const QString &caption, const QString &suggested, const QString &filter) {
        return QFileDialog::getSaveFileName(this, caption, suggested, filter);
    };
    // Returns the clicked standard button, with Save as the default. confirmDropEdits treats
    // anything other than Save or Discard, closing the box included, as Cancel.
    dialogSeam.question = [this](const QString &text) {
        QMessageBox box(QMessageBox::Warning, windowTitle().remove(QStringLiteral("[*]")), text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        return DataSets::execMessageBox(box);
    };

    // Created before the menus and tool bars, which connect their actions straight to it.
    dataSets = new DataSets(this, "Data Sets");
    setCentralWidget(dataSets);
    // The window is sized before the bars are added.
    resize(firstSize());
    // Image files dropped anywhere on the window open as layers.
    setAcceptDrops(true);

    buildMenus();
    // The filter keeps the arrow keys for the menu bar's own navigation (see eventFilter).
    menuBar()->installEventFilter(this);
    buildToolBar();
    // The cursors must exist before any tool is chosen, because setCursor and showLensStatus index
    // into them.
    buildCursors();
    // Called for its side effect: QMainWindow creates the status bar on first use.
    statusBar();
    buildTileStatus();
    // Sets the enabled state of every item and button from the stored flags, now that all of them
    // exist.
    updateActions();
    // Named after the base layer once one is shown; the modified marker
    // shows while a layer has unsaved edits.
    setWindowTitle("Quorvel Layers Demo[*]");
    // Editing goes on without a journal; the user should know it does.
    dataSets->journal().setErrorHandler([this](const QString &message) { statusBar()->showMessage(message); });
    // Connected last, so a signal that reaches the window finds the menus, buttons and swatch
    // already built.
    connectView();
}

void MainWindow::connectView()
{
    // What the view reports, the window shows.
    connect(dataSets, &DataSets::layerFilesChanged, this, &MainWindow::layerFilesChanged);
    connect(dataSets, &DataSets::statusCleared, this, &MainWindow::clearStatusText);
    connect(dataSets, &DataSets::statusMessage, this,
            [this](const QString &text, int timeout) { statusBar()->showMessage(text, timeout); });
    connect(dataSets, &DataSets::toolHintShown, this, &MainWindow::showToolHint);
    connect(dataSets, &DataSets::mapCoordinateChanged, this, &MainWindow::showMapCoordinate);
    connect(dataSets, &DataSets::lensStatusChanged, this, &MainWindow::showLensStatus);
    // A change in the number of missing tiles also refreshes the level progress shown next to it.
    connect(dataSets, &DataSets::tileStatusChanged, this, [this](int missing) {
        showMissingTiles(missing);
        showLevelProgress();
    });
    // Both flags are stored, and updateActions sets the Undo and Redo items and buttons from them.
    connect(dataSets, &DataSets::undoStateChanged, this, [this](bool canUndo, bool canRedo) {
        setUndoAvailable(canUndo);
        setRedoAvailable(canRedo);
    });
    // setWindowModified sends ModifiedChange, which event() turns into updateActions, so Save
    // follows the view's modified state.
    connect(dataSets, &DataSets::modifiedChanged, this, &MainWindow::setLayersModified);
    // A colour picked from the image changes only the swatch here. currentColour keeps what the
    // colour dialog last chose, and colour() starts from that.
    connect(dataSets, &DataSets::colourPicked, this,
            [this](const QColor &colour) { setSwatchPixmap(swatchPixmap(colour)); });
}

void MainWindow::about()
{
    showAboutBox(this);
    clearStatusText();
}

void MainWindow::helpTopics()
{
    openHelpWindow(this);
}

// Returns the number of journal entries that EditRecovery replayed, which is zero when nothing was
// restored.
int MainWindow::offerRecovery()
{
    return EditRecovery::offer(this);
}

MainWindow::~MainWindow() = default;

// Stores the id as the action's data and returns the action for further setup.
QAction *MainWindow::addItem(QMenu *menu, const QString &text, int id)
{
    QAction *action = menu->addAction(text);
    action->setData(id);
    return action;
}

void MainWindow::setKeys(QAction *action, const QList<QKeySequence> &shown,
                         QKeySequence::StandardKey standard)
{
    // The menu text names its key after a tab, as the manual spells it (PgDn,
    // not the toolkit's PgDown); the shortcuts are what the keys act through,
    // wherever the keyboard focus is in the window.
    QList<QKeySequence> keys = shown;
    // The platform's standard bindings for the command are added after the shown keys, skipping
    // any already listed; for example, Open's usual Ctrl+O is not bound twice.
    if (standard != QKeySequence::UnknownKey)
        for (const QKeySequence &key : QKeySequence::keyBindings(standard))
            if (!keys.contains(key))
                keys << key;
    action->setShortcuts(keys);
}

void MainWindow::buildMenus()
{
    // Items without a fixed id get ids of their own, below the fixed ones.
    int nextId = -2;

    fileMenu = menuBar()->addMenu("File");
    QAction *openBase = addItem(fileMenu, "Open base image\t Ctrl+O", nextId--);
    // Ctrl+Shift+O as well, so the command still answers with Shift held.
    setKeys(openBase, {QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
            QKeySequence::Open);
    connect(openBase, &QAction::triggered, this, &MainWindow::fileopen);
    QAction *openLens = addItem(fileMenu, "Open lens image\t Ctrl+L", nextId--);
    setKeys(openLens, {QKeySequence(Qt::CTRL | Qt::Key_L)});
    connect(openLens, &QAction::triggered, this, &MainWindow::lensfileopen);
    connect(addItem(fileMenu, "Open layer URL...", nextId--), &QAction::triggered, this, &MainWindow::openLayerUrl);
    // Rebuilt each time the menu is about to show, and once now so that the menu holds entries
    // before it is first opened.
    openRecentMenu = fileMenu->addMenu("Open Recent");
    connect(openRecentMenu, &QMenu::aboutToShow, this, &MainWindow::rebuildRecentMenu);
    rebuildRecentMenu();
    // Kept as a member: updateActions enables it only while the window is marked modified.
    saveItem = addItem(fileMenu, "Save layers\t Ctrl+S", nextId--);
    setKeys(saveItem, {QKeySequence(Qt::CTRL | Qt::Key_S)}, QKeySequence::Save);
    connect(saveItem, &QAction::triggered, this, &MainWindow::saveLayers);
    QAction *saveBaseAs = addItem(fileMenu, "Save base layer as...\t Ctrl+Shift+S", nextId--);
    setKeys(saveBaseAs, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}, QKeySequence::SaveAs);
    connect(saveBaseAs, &QAction::triggered, this, &MainWindow::saveBaseLayerAs);
    connect(addItem(fileMenu, "Save lens layer as...", nextId--), &QAction::triggered, this,
            &MainWindow::saveLensLayerAs);
    // Kept as a member: updateActions enables it only while a lens is present.
    changeLensItem = addItem(fileMenu, "Change lens image\t Ctrl+R", nextId--);
    setKeys(changeLensItem, {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)});
    connect(changeLensItem, &QAction::triggered, dataSets, &DataSets::swapSourceBuffer);
    QAction *quitItem = addItem(fileMenu, "Quit\t Ctrl+Q", nextId--);
    setKeys(quitItem, {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q)},
            QKeySequence::Quit);
    connect(quitItem, &QAction::triggered, this, &MainWindow::quit);

    // Each tools item runs its own slot first, then brings check marks,
    // buttons and cursor in step with its id.
    toolsMenu = menuBar()->addMenu("Tools");
    // The view's slot is connected before menuActivated. Qt calls slots in connection order, so
    // the view has changed tool before the window updates marks, buttons and cursor.
    auto toolItem = [this](const QString &text, int id, auto *receiver, auto slot) {
        QAction *action = addItem(toolsMenu, text, id);
        connect(action, &QAction::triggered, receiver, slot);
        connect(action, &QAction::triggered, this, [this, id] { menuActivated(id); });
        return action;
    };
    // Enabled by the editing tools once there is something to undo.
    undoItem = toolItem("Undo\t Ctrl+Z", UndoId, dataSets, &DataSets::undo);
    setKeys(undoItem, {QKeySequence(Qt::CTRL | Qt::Key_Z)}, QKeySequence::Undo);
    // Ctrl+Shift+Z, Ctrl+Y and Ctrl+Shift+Y, plus the platform's standard Redo keys.
    redoItem = toolItem("Redo\t Ctrl+Shift+Z", RedoId, dataSets, &DataSets::redo);
    setKeys(redoItem,
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y)},
            QKeySequence::Redo);
    toolsMenu->addSeparator();
    // Indices 0 to 4 follow the rows of toolTable.
    toolItems[0] = toolItem("Activate lens", ActivateLensId, dataSets, &DataSets::drag);
    toolItems[1] = toolItem("Draw curve", DrawCurveId, dataSets, &DataSets::edit);
    toolItems[2] = toolItem("Draw line", DrawLineId, dataSets, &DataSets::line);
    toolItems[3] = toolItem("Fill selection", FillSelectionId, dataSets, &DataSets::select);
    toolItems[4] = toolItem("Pick colour", PickColourId, dataSets, &DataSets::pickcolour);
    for (QAction *item : toolItems)
        item->setCheckable(true);
    // The lens tool is selected at start, matching toolButtons[0] in buildToolBar.
    toolItems[0]->setChecked(true);
    toolsMenu->addSeparator();
    // Undo, Redo and Select colour have no row in toolTable. menuActivated gets index -1 for them
    // and leaves check marks, buttons and cursor as they are.
    toolItem("Select colour", SelectColourId, this, &MainWindow::colour);

    lensMenu = menuBar()->addMenu("Lens");
    // Kept as members because addRemoveLens(int) compares the id it receives against them.
    clearFoldId = nextId--;
    removeLensId = nextId--;
    clearFoldItem = addItem(lensMenu, "Clear folding from lens", clearFoldId);
    connect(clearFoldItem, &QAction::triggered, dataSets, &DataSets::fold);
    // Passes clearFoldId, which addRemoveLens(int) ignores, so clearing the fold leaves
    // lensPresent unchanged.
    connect(clearFoldItem, &QAction::triggered, this, [this] { addRemoveLens(clearFoldId); });
    removeLensItem = addItem(lensMenu, "Remove lens", removeLensId);
    // qOverload picks the no-argument overload of DataSets::addRemoveLens.
    connect(removeLensItem, &QAction::triggered, dataSets, qOverload<>(&DataSets::addRemoveLens));
    // The view toggles its lens first; then removeLensId makes the window flip lensPresent, the
    // icon and this item's text.
    connect(removeLensItem, &QAction::triggered, this, [this] { addRemoveLens(removeLensId); });
    buildLensKeyItems();
    lensMenu->addSeparator();
    filteredItem = addItem(lensMenu, "Filtered rendering", nextId--);
    filteredItem->setCheckable(true);
    // Starts as the view renders now. It is connected to toggled rather than triggered, so a
    // programmatic setChecked also reaches the view.
    filteredItem->setChecked(dataSets->filteredRendering());
    connect(filteredItem, &QAction::toggled, dataSets, &DataSets::setFilteredRendering);

    buildViewMenu();

    helpMenu = menuBar()->addMenu("Help");
    connect(addItem(helpMenu, "Help Topics...", nextId--), &QAction::triggered, this, &MainWindow::helpTopics);
    connect(addItem(helpMenu, "About...", nextId--), &QAction::triggered, this, &MainWindow::about);
}

// A null bar means the first tool bar, which buildToolBar creates before any button is added.
QToolButton *MainWindow::addButton(const char *const *xpm, const QString &tip, const QString &status,
                                   QToolBar *bar)
{
    if (!bar)
        bar = toolBar;
    // The icon is kept at the xpm's own size, so the picture is not scaled.
    const QPixmap pixmap(xpm);
    auto *button = new QToolButton(bar);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    button->setText(tip);
    button->setToolTip(tip);
    button->setStatusTip(status);
    bar->addWidget(button);
    // As in image editors, a click on a button leaves the keyboard where it
    // was: the arrows and Space stay the map's and never walk or press buttons.
    button->setFocusPolicy(Qt::NoFocus);
    // After adding it: the tool bar makes the buttons it takes auto-raising.
    button->setAutoRaise(false);
    return button;
}

// Four slots in connection order: the view changes tool, then this button alone is checked, the
// menu check mark moves, and the cursor and hint change. These are the same three window steps
// that menuActivated takes for a menu item.
void MainWindow::connectToolButton(QToolButton *button, void (DataSets::*viewSlot)(),
                                   void (MainWindow::*buttons)(), void (MainWindow::*checkMark)(),
                                   void (MainWindow::*cursor)())
{
    button->setCheckable(true);
    connect(button, &QToolButton::clicked, dataSets, viewSlot);
    connect(button, &QToolButton::clicked, this, buttons);
    connect(button, &QToolButton::clicked, this, checkMark);
    connect(button, &QToolButton::clicked, this, cursor);
}

void MainWindow::buildToolBar()
{
    toolBar = addToolBar("Tools");
    toolBar->setObjectName("toolBar");
    // Packed tightly so that every item fits the 512 pixel wide window.
    toolBar->layout()->setSpacing(0);
    toolBar->layout()->setContentsMargins(0, 0, 0, 0);

    openBaseButton = addButton(openBase_xpm, "Open base layer", "Open base layer image file");
    connect(openBaseButton, &QToolButton::clicked, this, &MainWindow::fileopen);
    toolBar->addSeparator();
    openLensButton = addButton(openLens_xpm, "Open lens layer", "Open lens layer image file");
    connect(openLensButton, &QToolButton::clicked, this, &MainWindow::lensfileopen);
    changeLensButton = addButton(changeLens_xpm, "Change lens image", "Swap lens image");
    connect(changeLensButton, &QToolButton::clicked, dataSets, &DataSets::swapSourceBuffer);
    toolBar->addSeparator();
    undoButton = addButton(undo_xpm, "Undo", "Undo the last edit");
    connect(undoButton, &QToolButton::clicked, dataSets, &DataSets::undo);
    // buildMenus ran first, so undoItem exists and the button starts out the same as the item.
    undoButton->setEnabled(undoItem && undoItem->isEnabled());
    redoButton = addButton(redo_xpm, "Redo", "Redo the last undone edit");
    connect(redoButton, &QToolButton::clicked, dataSets, &DataSets::redo);
    redoButton->setEnabled(false);
    toolBar->addSeparator();

    // Same order as toolTable and toolItems, which setToolButton relies on.
    toolButtons[0] = addButton(activateLens_xpm, "Activate lens", "Activate lens");
    connectToolButton(toolButtons[0], &DataSets::drag, &MainWindow::drag, &MainWindow::dragCheckMark,
                      &MainWindow::setDragCursor);
    toolButtons[1] = addButton(drawCurve_xpm, "Draw curve", "Draw curve");
    connectToolButton(toolButtons[1], &DataSets::edit, &MainWindow::edit, &MainWindow::editCheckMark,
                      &MainWindow::setEditCursor);
    toolButtons[2] = addButton(drawLine_xpm, "Draw line", "Draw line");
    connectToolButton(toolButtons[2], &DataSets::line, &MainWindow::line, &MainWindow::lineCheckMark,
                      &MainWindow::setLineCursor);
    toolButtons[3] = addButton(fillSelection_xpm, "Select region and fill", "Select region and fill");
    connectToolButton(toolButtons[3], &DataSets::select, &MainWindow::select, &MainWindow::selectCheckMark,
                      &MainWindow::setSelectCursor);
    toolButtons[4] = addButton(pickColour_xpm, "Pick colour from image", "Pick colour from image");
    connectToolButton(toolButtons[4], &DataSets::pickcolour, &MainWindow::pickcolour,
                      &MainWindow::pickerCheckMark, &MainWindow::setPickerCursor);
    toolButtons[0]->setChecked(true);
    toolBar->addSeparator();

    colourButton = addButton(selectColour_xpm, "Select colour from dialog", "Select colour from dialog");
    connect(colourButton, &QToolButton::clicked, this, &MainWindow::colour);
    // A 3-pixel gap between the colour button and the swatch.
    spacer = new QFrame(toolBar);
    spacer->setFixedSize(3, 22);
    toolBar->addWidget(spacer);
    // A plain frame shows the colour; setSwatchPixmap replaces its Window brush.
    colourSwatch = new QFrame(toolBar);
    colourSwatch->setObjectName("colourSwatch");
    colourSwatch->setFixedSize(22, 22);
    toolBar->addWidget(colourSwatch);
    colourSwatch->setBackgroundRole(QPalette::Window);
    // Makes the frame paint its Window brush, which is the one setSwatchPixmap changes.
    colourSwatch->setAutoFillBackground(true);
    setSwatchPixmap(swatchPixmap(QColor(Qt::black)));
    toolBar->addSeparator();

    removeFoldButton = addButton(removeFold_xpm, "Remove folding from lens", "Remove folding from lens");
    connect(removeFoldButton, &QToolButton::clicked, dataSets, &DataSets::fold);
    // The view toggles its lens, then addRemoveLens() flips lensPresent, the icon and the menu
    // text. Nothing in this file reads the view's lens state back, so these two connections keep
    // the window and the view in step.
    addRemoveButton = addButton(removeLens_xpm, "Add or remove a lens", "Add or remove a lens");
    connect(addRemoveButton, &QToolButton::clicked, dataSets, qOverload<>(&DataSets::addRemoveLens));
    connect(addRemoveButton, &QToolButton::clicked, this, qOverload<>(&MainWindow::addRemoveLens));

    // The first row is full at the window's 512 pixels: files, the stroke
    // width and the about box go on a second one.
    addToolBarBreak();
    layersBar = addToolBar("Layers");
    layersBar->setObjectName("layersBar");
    layersBar->layout()->setSpacing(0);
    layersBar->layout()->setContentsMargins(0, 0, 0, 0);
    saveButton = addButton(saveLayers_xpm, "Save layers", "Save the edited layers to their files", layersBar);
    connect(saveButton, &QToolButton::clicked, this, &MainWindow::saveLayers);
    // Run now that saveButton exists, so the button starts in the state the modified marker gives.
    updateActions();
    QToolButton *saveBase =
        addButton(saveBaseAs_xpm, "Save base layer as...", "Save the base layer to a new file", layersBar);
    connect(saveBase, &QToolButton::clicked, this, &MainWindow::saveBaseLayerAs);
    QToolButton *saveLens =
        addButton(saveLensAs_xpm, "Save lens layer as...", "Save the lens layer to a new file", layersBar);
    connect(saveLens, &QToolButton::clicked, this, &MainWindow::saveLensLayerAs);
    layersBar->addSeparator();
    auto *widthLabel = new QLabel(" Width ", layersBar);
    layersBar->addWidget(widthLabel);
    widthBox = new QSpinBox(layersBar);
    widthBox->setObjectName("strokeWidth");
    // From 1 to 32 layer pixels; a view width outside that range is clamped by QSpinBox.
    widthBox->setRange(1, 32);
    widthBox->setValue(dataSets->strokeWidth());
    widthBox->setToolTip("Stroke width");
    widthBox->setStatusTip("Width of curves and lines in layer pixels");
    // Tab never lands here, so the keyboard stays with the map until the box is clicked.
    widthBox->setFocusPolicy(Qt::ClickFocus);
    // While the box has the keyboard, the lens keys it has no use for stay the lens's.
    widthBox->installEventFilter(this);
    // The spin box's inner line edit receives the keys while the box has focus, so it needs the
    // same filter.
    for (QLineEdit *edit : widthBox->findChildren<QLineEdit *>())
        edit->installEventFilter(this);
    layersBar->addWidget(widthBox);
    // Each step of the value reaches the view at once.
    connect(widthBox, qOverload<int>(&QSpinBox::valueChanged), dataSets, &DataSets::setStrokeWidth);
    layersBar->addSeparator();
    aboutButton = addButton(about_xpm, "About...", "About...", layersBar);
    connect(aboutButton, &QToolButton::clicked, this, &MainWindow::about);
}

// Draws every cursor at the current device pixel ratio and records that ratio, so
// followDeviceRatio rebuilds only when it changes. Each QCursor takes the hot spot that
// toolkitHotSpot gives for its picture.
void MainWindow::buildCursors()
{
    cursorRatio = devicePixelRatioF();
    for (int i = 0; i < CursorCount; ++i) {
        const CursorPictures::Picture picture = CursorPictures::draw(i, cursorRatio);
        cursors[i] = QCursor(picture.pixmap, CursorPictures::toolkitHotSpot(picture).x(),
                             CursorPictures::toolkitHotSpot(picture).y());
    }
}

void MainWindow::followDeviceRatio()
{
    if (devicePixelRatioF() == cursorRatio)
        return;
    // The view keeps the cursor it shows, drawn for the new screen.
    int shown = -1;
    // The view's cursor is recognised by its pixmap's cache key, which matches only a cursor built
    // by the last buildCursors.
    const qint64 key = dataSets->cursor().pixmap().cacheKey();
    for (int i = 0; i < CursorCount; ++i) {
        // A standard-shape cursor such as the arrow never matches. shown then stays -1, and the
        // view keeps its cursor.
        if (dataSets->cursor().shape() == Qt::BitmapCursor && cursors[i].pixmap().cacheKey() == key)
            shown = i;
    }
    // Rebuilding replaces every pixmap and so every cache key, which is why the match is found
    // before this call.
    buildCursors();
    if (shown >= 0)
        dataSets->setCursor(cursors[shown]);
}

bool MainWindow::event(QEvent *e)
{
    // ScreenChangeInternal covers a move to another screen; from Qt 6.6, a ratio change on the
    // same screen has its own event.
    if (e->type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        || e->type() == QEvent::DevicePixelRatioChange
#endif
    )
        followDeviceRatio();
    // setWindowModified sends this event, so Save follows the modified marker without its callers
    // calling updateActions.
    if (e->type() == QEvent::ModifiedChange)
        updateActions();
    return QMainWindow::event(e);
}

// A linear search of toolTable. It returns -1 for ids that are not tools, and each caller then
// returns without changing anything.
int MainWindow::toolIndex(int id) const
{
    for (int i = 0; i < ToolCount; ++i) {
        if (toolTable[i].id == id)
            return i;
    }
    return -1;
}

// Runs after the view's own slot for a menu item: the button, the check mark and the cursor all
// follow the chosen id.
void MainWindow::menuActivated(int id)
{
    setMenuCheckMark(id);
    setToolButton(id);
    setCursor(id);
}

void MainWindow::setToolButton(int id)
{
    const int index = toolIndex(id);
    if (index < 0)
        return;
    // Exactly one button ends up checked, so the five act as a radio group.
    for (int i = 0; i < ToolCount; ++i)
        toolButtons[i]->setChecked(i == index);
}

void MainWindow::setMenuCheckMark(int id)
{
    const int index = toolIndex(id);
    if (index < 0)
        return;
    for (int i = 0; i < ToolCount; ++i)
        toolItems[i]->setChecked(i == index);
}

// Takes a tool id, not a QCursor, and sets the cursor of the view rather than of the window.
void MainWindow::setCursor(int id)
{
    const int index = toolIndex(id);
    if (index < 0)
        return;
    const int cursor = toolTable[index].cursor;
    // -1 in the table means the standard arrow, as for the lens tool.
    if (cursor < 0)
        dataSets->setCursor(Qt::ArrowCursor);
    else
        dataSets->setCursor(cursors[cursor]);
    // The chosen tool says how it is used; the lens tool speaks when hovered.
    if (id == ActivateLensId)
        clearStatusText();
    else
        showToolHint();
}

// Fixed-id slots for connectToolButton's member pointers; each one forwards a single tool id.
void MainWindow::edit() { setToolButton(DrawCurveId); }
void MainWindow::drag() { setToolButton(ActivateLensId); }
void MainWindow::line() { setToolButton(DrawLineId); }
void MainWindow::select() { setToolButton(FillSelectionId); }
void MainWindow::pickcolour() { setToolButton(PickColourId); }

void MainWindow::editCheckMark() { setMenuCheckMark(DrawCurveId); }
void MainWindow::dragCheckMark() { setMenuCheckMark(ActivateLensId); }
void MainWindow::pickerCheckMark() { setMenuCheckMark(PickColourId); }
void MainWindow::lineCheckMark() { setMenuCheckMark(DrawLineId); }
void MainWindow::selectCheckMark() { setMenuCheckMark(FillSelectionId); }

void MainWindow::setDragCursor() { setCursor(ActivateLensId); }
void MainWindow::setEditCursor() { setCursor(DrawCurveId); }
void MainWindow::setPickerCursor() { setCursor(PickColourId); }
void MainWindow::setLineCursor() { setCursor(DrawLineId); }
void MainWindow::setSelectCursor() { setCursor(FillSelectionId); }

// true opens the base layer, false the lens layer.
void MainWindow::fileopen() { openFile(true); }
void MainWindow::lensfileopen() { openFile(false); }

void MainWindow::colour()
{
    // The dialog opens on the last chosen colour. A cancelled dialog returns an invalid colour,
    // and the old one is kept.
    const QColor chosen = dialogSeam.colour(currentColour);
    clearStatusText();
    if (chosen.isValid())
        currentColour = chosen;
    // Black until a colour is first chosen, so the swatch and the drawing colour agree.
    const QColor shown = currentColour.isValid() ? currentColour : QColor(Qt::black);
    setSwatchPixmap(swatchPixmap(shown));
    // Even after a cancel, the swatch and the view's drawing colour are reset to currentColour.
    dataSets->setDrawColour(shown);
}

// The swatch shows the pixmap as its Window brush; its palette is copied, changed and set back.
void MainWindow::setSwatchPixmap(const QPixmap &pixmap)
{
    QPalette palette = colourSwatch->palette();
    palette.setBrush(QPalette::Window, QBrush(pixmap));
    colourSwatch->setPalette(palette);
}

// Stores the flag, and updateActions enables the Undo item and button from it.
void MainWindow::setUndoAvailable(bool available)
{
    undoAvailable = available;
    updateActions();
}

// Stores the flag, and updateActions enables the Redo item and button from it.
void MainWindow::setRedoAvailable(bool available)
{
    redoAvailable = available;
    updateActions();
}

void MainWindow::updateActions()
{
    // Every command's enabled state, from what the view and its edits last
    // reported; each button looks as its item does. The view may report
    // before the menus and buttons exist.
    auto enable = [](bool on, QAction *item, QToolButton *button) {
        if (item)
            item->setEnabled(on);
        if (button)
            button->setEnabled(on);
    };
    // Each enable call sets an item and its button to the same state; a null one is skipped.
    enable(undoAvailable, undoItem, undoButton);
    enable(redoAvailable, redoItem, redoButton);
    // Only what is unsaved can be saved: the modified marker says whether anything is.
    enable(isWindowModified(), saveItem, saveButton);
    // The lens's commands act only while there is a lens.
    const bool present = lensPresent > 0;
    // Clear folding and Change lens act only on a lens that is shown.
    enable(present, clearFoldItem, removeFoldButton);
    enable(present, changeLensItem, changeLensButton);
    // Only actions carrying a lensKey property, or holding a submenu, follow the lens here; the
    // others keep their state.
    if (lensMenu) {
        for (QAction *action : lensMenu->actions())
            if (action->property("lensKey").isValid() || action->menu())
                action->setEnabled(present);
    }
}

// Goes through setWindowModified, so the title marker shows and, through ModifiedChange, Save is
// enabled.
void MainWindow::setLayersModified(bool modified)
{
    setWindowModified(modified);
}

void MainWindow::addRemoveLens()
{
    // The sign carries the state and the magnitude stays the same: negative means no lens, so the
    // button and item then offer to add one.
    lensPresent = -lensPresent;
    if (lensPresent < 0) {
        addRemoveButton->setIcon(QIcon(QPixmap(addLens_xpm)));
        removeLensItem->setText("Add a lens");
    } else {
        addRemoveButton->setIcon(QIcon(QPixmap(removeLens_xpm)));
        removeLensItem->setText("Remove lens");
    }
    updateActions();
}

// Shared by the lens menu's items: only removeLensId flips the lens state.
void MainWindow::addRemoveLens(int id)
{
    if (id == removeLensId)
        addRemoveLens();
}

// Maps the part of the lens under the pointer to a cursor and a hint; Nothing gives the arrow and
// an empty status text.
void MainWindow::showLensStatus(DataSets::LensStatus status)
{
    using S = DataSets::LensStatus;
    int cursor = -1;
    QString text;
    switch (status) {
    case S::Move:
        cursor = MoveCursor;
        text = "Position the lens";
        break;
    case S::Fold:
        cursor = FoldCursor;
        text = "Fold the lens";
        break;
    case S::Magnify:
        cursor = MagnifyCursor;
        text = "Increase or decrease the magnification of the lens";
        break;
    case S::ResizeVertical:
    case S::ResizeHorizontal:
    case S::ResizeDiagonalA:
    case S::ResizeDiagonalB:
    case S::Resize:
        // Each resize direction has a cursor of its own; plain Resize gets -1 and so shows the
        // arrow.
        cursor = status == S::ResizeVertical     ? ResizeVerticalCursor
                 : status == S::ResizeHorizontal ? ResizeHorizontalCursor
                 : status == S::ResizeDiagonalA  ? ResizeDiagonalACursor
                 : status == S::ResizeDiagonalB  ? ResizeDiagonalBCursor
                                                 : -1;
        text = "Increase or decrease the size of the focal region or the shoulder region";
        break;
    case S::Place:
        cursor = PlaceCursor;
        text = "Place the lens";
        break;
    case S::Scoop:
        cursor = ScoopCursor;
        text = "Increase or decrease the scoop of the lens";
        break;
    case S::Nothing:
        break;
    }
    if (cursor < 0)
        dataSets->setCursor(Qt::ArrowCursor);
    else
        dataSets->setCursor(cursors[cursor]);
    // An empty text, as for Nothing, clears the status bar.
    statusBar()->showMessage(text);
}

void MainWindow::print()
{
    // The printer uses screen resolution, so the view's image prints at about one printer dot per
    // pixel.
    QPrinter printer(QPrinter::ScreenResolution);
    // Nothing is printed if the setup dialog is cancelled.
    if (!dialogSeam.printSetup(&printer))
        return;
    QPainter painter;
    // If the painter cannot start on the printer, nothing is drawn.
    if (!painter.begin(&printer))
        return;
    painter.setPen(Qt::red);
    painter.setBrush(Qt::yellow);
    // A red-outlined yellow square at 10,20 with 100-pixel sides; the image drawn next, from
    // 10,10, lies over it.
    painter.drawRect(10, 20, 100, 100);
    // The view is refreshed before its output image is taken.
    dataSets->refreshView();
    painter.drawImage(10, 10, dataSets->outputImage());
    painter.end();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // The commands' keys are their actions' shortcuts. What comes here is
    // Space, held to pan, and the keys of disabled commands.
    if (event->key() == Qt::Key_Space) {
        // Auto-repeats of a held Space are ignored; only the first press is passed on.
        if (!event->isAutoRepeat())
            dataSets->setSpaceHeld(true);
    } else if (event->modifiers() & Qt::ControlModifier) {
        // Undo and Redo say so when there is nothing to undo or redo.
        if (event->key() == Qt::Key_Z)
            (event->modifiers() & Qt::ShiftModifier) ? dataSets->redo() : dataSets->undo();
        else if (event->key() == Qt::Key_Y)
            dataSets->redo();
    }
    // Taken either way: without a lens its keys do nothing.
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The lens keys are shortcuts, which come before the key press reaches
    // the widget with the keyboard; these widgets keep the keys they need.
    if (event->type() != QEvent::ShortcutOverride)
        return QMainWindow::eventFilter(watched, event);
    // ShortcutOverride events are QKeyEvents, so the cast follows the type check.
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys with Ctrl, Alt or Meta go to their shortcuts from every widget.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QMainWindow::eventFilter(watched, event);
    const int k = key->key();
    const bool arrow = k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down;
    if (watched == menuBar()) {
        // Reached by Alt or F10, the menu bar walks its menus by the arrows.
        if (arrow) {
            // Accepting a ShortcutOverride tells Qt to deliver the key as a key press instead of
            // firing a shortcut bound to it.
            key->accept();
            return true;
        }
        return QMainWindow::eventFilter(watched, event);
    }
    // The width box steps its value by the arrows, PgUp and PgDn and moves
    // through its text; + and -, [ and ] it would only refuse, so they stay the lens's.
    switch (k) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Accepted, so the width box gets these keys as presses rather than the lens shortcuts
        // taking them.
        key->accept();
        return true;
    // Both keys of each pair count, plain and shifted: +/=, -/_, [/{ and ]/}. The filter returns
    // true without accepting, so the key is not claimed and its shortcut fires.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_BraceLeft:
    case Qt::Key_BraceRight:
        // Not the box's: the shortcut takes it.
        return true;
    default:
        // Left, Right, digits and other keys take Qt's usual route.
        return QMainWindow::eventFilter(watched, event);
    }
}

// Quits only once the unsaved edits are saved or discarded. Cancel, or a save that fails, keeps
// the program running.
void MainWindow::quit()
{
    if (!confirmDropEdits())
        return;
    QCoreApplication::exit(0);
}

// Same rule as quit: the window stays open unless confirmDropEdits agrees.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (confirmDropEdits())
        event->accept();
    else
        event->ignore();
}

// Returns true when the layers may be dropped: nothing was modified, the save succeeded, or the
// user chose Discard and the view dropped its edits.
bool MainWindow::confirmDropEdits()
{
    if (!dataSets->layersModified())
        return true;
    switch (dialogSeam.question("Save changes to the layers?")) {
    case QMessageBox::Save:
        // A save that fails keeps everything, as Cancel does.
        return saveLayers();
    case QMessageBox::Discard:
        dataSets->discardEdits();
        return true;
    default:
        return false;
    }
}

bool MainWindow::saveLayers()
{
    // The base goes first, then the lens. The loop stops at the first failed or cancelled save, so
    // a failed base leaves the lens unsaved as well.
    for (bool base : {true, false}) {
        if (!dataSets->layerModified(base))
            continue;
        // Tiled layers decide through tiledSavesInPlace; plain layers decide through the sample
        // check and LayerSaver's format.
        const bool tiled = dataSets->tiledLayer(base) != nullptr;
        const QString path = base ? dataSets->baseFileName() : dataSets->lensFileName();
        // The sample layers are never overwritten, and a file in a format
        // that cannot be written gets a new name (a served layer always does).
        const bool ownFile = tiled ? tiledSavesInPlace(path)
                                   : !LayerSaver::isSampleFile(path) && LayerSaver::formatOf(path) != LayerSaver::Unknown;
        // Own file: written in place. Otherwise the user is asked for a name, and cancelling that
        // dialog returns false as a failure does.
        if (!(ownFile ? saveLayerTo(base, path) : saveLayerAs(base)))
            return false;
    }
    return true;
}

bool MainWindow::saveBaseLayerAs()
{
    return saveLayerAs(true);
}

bool MainWindow::saveLensLayerAs()
{
    return saveLayerAs(false);
}

bool MainWindow::saveLayerAs(bool base)
{
    // A tiled layer is offered only GeoTIFF, with tiledSaveSuggestion as the suggested name.
    if (dataSets->tiledLayer(base)) {
        const QString current = base ? dataSets->baseFileName() : dataSets->lensFileName();
        QString name = dialogSeam.saveFileName(base ? "Save base layer as" : "Save lens layer as",
                                               tiledSaveSuggestion(current), "GeoTIFF (*.tif *.tiff)");
        if (name.isEmpty())
            return false;
        // A name typed without an extension gets .tif; for example, map becomes map.tif.
        if (QFileInfo(name).suffix().isEmpty())
            name += ".tif";
        return saveLayerTo(base, name);
    }
    const QString current = base ? dataSets->baseFileName() : dataSets->lensFileName();
    const QFileInfo info(current);
    // The samples suggest a name of the user's own in the working folder.
    QString suggested = LayerSaver::isSampleFile(current) ? QDir::current().filePath(info.fileName())
                                                           : info.absoluteFilePath();
    // A source whose format LayerSaver cannot write suggests a .tif of the same base name in the
    // source's folder; for example, /maps/area.xyz becomes /maps/area.tif.
    if (LayerSaver::formatOf(suggested) == LayerSaver::Unknown)
        suggested = info.absolutePath() + "/" + info.completeBaseName() + ".tif";
    QString name = dialogSeam.saveFileName(base ? "Save base layer as" : "Save lens layer as", suggested,
                                           "Images (*.tif *.tiff *.png *.jpg *.jpeg *.bmp)");
    if (name.isEmpty())
        return false;
    // As for tiled layers, a name without an extension is saved as .tif.
    if (QFileInfo(name).suffix().isEmpty())
        name += ".tif";
    return saveLayerTo(base, name);
}

bool MainWindow::saveLayerTo(bool base, const QString &path)
{
    // settleEdits runs before the layer is read for writing.
    dataSets->settleEdits();
    if (TiledLayer *tiled = dataSets->tiledLayer(base))
        return saveTiledLayerTo(base, *tiled, path);
    // A reference to the view's image, which is read from the background job. User input is kept
    // out of the event loop until writeWithProgress returns.
    const QImage &image = base ? dataSets->baseFull() : dataSets->lensLayer();
    QString error;
    LayerSaver::Progress counts;
    // No input reaches the layers meanwhile.
    const bool saved = writeWithProgress(
        path,
        [&](const std::function<void()> &progressed) {
            // LayerSaver calls this as it writes, which reports progress from the job to the
            // dialog.
            counts.changed = progressed;
            return LayerSaver::save(image, path, &error, &counts);
        },
        [&counts](QProgressDialog &progress) {
            // Formats written in one go have no steps to count: the dialog
            // then only shows that the program is busy.
            const int total = counts.total;
            // For example, total 40 and done 40 shows 39 of 40, so the bar stays below its maximum
            // until the dialog goes away. With a total of 0 or 1 the maximum stays 0, which
            // QProgressDialog shows as a busy bar.
            if (total > 1 && progress.maximum() != total)
                progress.setMaximum(total);
            if (progress.maximum() > 0)
                progress.setValue(std::min(counts.done.load(), total - 1));
        },
        nullptr);
    return reportSave(saved, base, path, error);
}

bool MainWindow::writeWithProgress(const QString &path,
                                   const std::function<bool(const std::function<void()> &progressed)> &write,
                                   const std::function<void(QProgressDialog &)> &step, std::atomic<bool> *cancel)
{
    // Runs write on a BackgroundJob while this thread turns a nested event loop until the job
    // finishes; step updates the dialog on each progress report.
    bool saved = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        QProgressDialog progress(QString("Saving %1").arg(QFileInfo(path).fileName()),
                                 cancel ? QString("Cancel") : QString(), 0, cancel ? 1000 : 0, this);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        // The dialog neither closes nor resets at its maximum; it goes away when progress is
        // destroyed at the end of this block.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        if (cancel)
            connect(&progress, &QProgressDialog::canceled, &progress, [cancel] { *cancel = true; });
        QEventLoop wait;
        // The dialog's Cancel button is the one input that gets through: the
        // wait turns again with input once it shows.
        const auto inputWanted = [&] { return cancel && progress.isVisible(); };
        bool withInput = false;
        // When the wanted mode differs from the one the loop runs in, exit(1) ends this turn and
        // the while loop re-enters exec with the other flags. For example, when the dialog appears
        // at 500 ms with Cancel, inputWanted becomes true while withInput is false, so the loop
        // restarts with AllEvents.
        const auto turnAgainIfInputWanted = [&] {
            if (inputWanted() != withInput)
                wait.exit(1);
        };
        // saved is written on the job's thread and read only after writer.wait().
        BackgroundJob writer("layer-save", [&](BackgroundJob &job) {
            saved = write([&job] { job.reportProgress(); });
        });
        connect(&writer, &BackgroundJob::progressed, &progress, [&] {
            step(progress);
            turnAgainIfInputWanted();
        });
        // finished ends the turn with 0, and the while condition then sees that the job is done.
        connect(&writer, &BackgroundJob::finished, &wait, [&] { wait.exit(0); });
        // Shows the dialog at 500 ms whatever the writer has reported, then switches the loop to
        // take input if the dialog has a Cancel button.
        QTimer::singleShot(500, &progress, [&] {
            if (!progress.isVisible())
                progress.show();
            turnAgainIfInputWanted();
        });
        // A turn can also end with 1 to change input mode, so only a finished job or a negative
        // return leaves the loop.
        while (!writer.isFinished()) {
            withInput = inputWanted();
            // Minus one: the application quits and no loop turns any more;
            // the save then ends without one.
            if (wait.exec(withInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents) < 0)
                break;
        }
        // Joins the job before the objects its lambdas capture (saved, the dialog, the loop) go
        // out of scope.
        writer.wait();
    }
    // The cursor is restored after the dialog has been destroyed.
    QApplication::restoreOverrideCursor();
    return saved;
}

bool MainWindow::reportSave(bool saved, bool base, const QString &path, const QString &error)
{
    // On failure the layer stays modified and the user sees the path and the saver's error text.
    if (!saved) {
        QMessageBox box(QMessageBox::Warning, "Could Not Save File",
                        QString("Could not save %1:\n%2").arg(QDir::toNativeSeparators(path), error),
                        QMessageBox::Ok, this);
        DataSets::execMessageBox(box);
        return false;
    }
    // The view is told the layer is saved at path only after a successful write.
    dataSets->layerSaved(base, path);
    // Saved under a new name, the base layer names the window by it.
    if (base)
        updateWindowTitle();
    // The message clears after 5000 ms.
    statusBar()->showMessage(QString("Saved %1").arg(QDir::toNativeSeparators(path)), 5000);
    return true;
}
