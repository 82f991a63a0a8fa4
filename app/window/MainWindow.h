#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "DataSets.h"

#include <QColor>
#include <QCursor>
#include <QKeySequence>
#include <QMainWindow>
#include <QString>

#include <array>
#include <atomic>
#include <functional>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QCloseEvent;
class QDragMoveEvent;
class QKeyEvent;
class QLabel;
class QMimeData;
class QMenu;
class QProgressDialog;
class QImage;
class QPixmap;
class QPrinter;
class QProgressBar;
class QTimer;
class QSpinBox;
class QToolBar;
class QToolButton;
class ServedOpener;

// The window around the lens view: menus, tool bar, cursors and status bar.
// The tool state lives in the view; the window mirrors it in the tools menu's
// check marks, the tool buttons and the view's cursor.
class TiledLayer;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Ids of the tools menu items; the same ids select the tool buttons and
    // the view cursor in setToolButton(), setMenuCheckMark() and setCursor().
    enum ToolId {
        DrawCurveId = 2,
        DrawLineId = 3,
        ActivateLensId = 4,
        SelectColourId = 5,
        PickColourId = 6,
        UndoId = 8,
        FillSelectionId = 9,
        RedoId = 10
    };

    enum CursorId {
        PencilCursor,
        PipetteCursor,
        FillCursor,
        CrossHairCursor,
        PlaceCursor,
        FoldCursor,
        MagnifyCursor,
        MoveCursor,
        ResizeVerticalCursor,
        ResizeHorizontalCursor,
        ResizeDiagonalACursor,
        ResizeDiagonalBCursor,
        ScoopCursor,
        CursorCount
    };

    enum RecoveryAnswer { RestoreEdits, DiscardEdits };

    // Every dialog the window itself opens goes through these, so that tests
    // can answer them without a user. Each starts as the toolkit's own dialog.
    struct Dialogs {
        // Name of one existing file, or an empty string when cancelled.
        // `filter` holds the name filters separated by ";;".
        std::function<QString(const QString &title, const QString &directory, const QString &filter)> openFileName;
        // The chosen colour, or an invalid colour when cancelled.
        std::function<QColor(const QColor &initial)> colour;
        // Printer set-up; true when the user accepts.
        std::function<bool(QPrinter *printer)> printSetup;
        // Edits a crash left behind: `question` with Restore and Discard, or
        // Discard only when they cannot be restored.
        std::function<RecoveryAnswer(const QString &question, const QString &details, bool canRestore)>
            recoverEdits;
        // Name to save a file under, or an empty string when cancelled.
        std::function<QString(const QString &caption, const QString &suggested, const QString &filter)>
            saveFileName;
        // A question answered with QMessageBox::Save, Discard or Cancel.
        std::function<int(const QString &text)> question;
        // A layer's URL and whether it is to be the base layer (else the
        // lens layer); false when cancelled.
        std::function<bool(QString *url, bool *base)> layerUrl;
    };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    DataSets *view() const { return dataSets; }
    Dialogs &dialogs() { return dialogSeam; }

    const QCursor &customCursor(CursorId id) const { return cursors[id]; }

    // The lens tool's hover as the view reports it: the view cursor and a status text.
    void showLensStatus(DataSets::LensStatus status);

    // The one-line hint of the drawing tool in use; nothing in the lens tool.
    void showToolHint();
    // Clears the status text once what it said no longer holds.
    void clearStatusText();

    // Opens a file as base or lens layer as every route does (dialog, Open
    // Recent, drop, command line): a file that loads goes first in its
    // recent list and its folder becomes the dialogs' start; one that fails
    // is reported and leaves the list. Returns whether it loaded.
    bool openLayerFile(const QString &file, bool base);
    // Files to open from the start (the command line), handed to the view;
    // those that load count as opened by the user (Open Recent).
    void setStartFiles(const QString &base, const QString &lens);
    // The served layers setStartFiles was given, each opened on a worker
    // thread with "Opening <host>..." in the status bar, as File > Open
    // layer URL opens them.
    void openStartUrls();
    // The Open Recent menu, rebuilt whenever it is shown.
    QMenu *recentMenu() const { return openRecentMenu; }
    void rebuildRecentMenu();

    // Size and place the user gave the window last time (saved when the program ends);
    // without them the window keeps its first size, three quarters of the
    // screen's area.
    void restoreWindowGeometry();
    void saveWindowGeometry() const;
    // About three quarters of the available area of the window's screen.
    QSize firstSize() const;

    // The pick-colour tool shows the colour it picked in the swatch.
    void setSwatchPixmap(const QPixmap &pixmap);
    // The editing tools enable the Undo item while there is an edit to undo.
    void setUndoAvailable(bool available);
    void setRedoAvailable(bool available);
    // The title's modified marker follows the layers.
    void setLayersModified(bool modified);

    // Offers to restore the unsaved edits that a session ended by a crash or
    // a kill left in the view's journal; called once the layers are shown.
    // Returns how many edits were restored.
    int offerRecovery();
    // Asks "Save changes to the layers?" when a layer has unsaved edits.
    // True when the edits may go (saved or discarded); false on Cancel or a
    // failed save. Everything that drops the layers asks here first.
    bool confirmDropEdits();
    // Writes one layer to `path`; a failure is reported in a message box.
    bool saveLayerTo(bool base, const QString &path);
    // The same for a layer read by tiles: a GeoTIFF streamed from its
    // original and its changed tiles, with a progress dialog that can cancel.
    bool saveTiledLayerTo(bool base, TiledLayer &layer, const QString &path);
    // The end of a save: the failure's message box, or the layer marked saved.
    bool reportSave(bool saved, bool base, const QString &path, const QString &error);
    // Runs `write` on a thread of its own while this one keeps the window
    // painted, behind a busy cursor and a progress dialog that shows after
    // half a second; `write` calls the function it is given when it got on,
    // and `step` then brings the dialog up to date, on this thread. With
    // `cancel` the dialog has a Cancel button that sets it.
    bool writeWithProgress(const QString &path, const std::function<bool(const std::function<void()> &progressed)> &write,
                           const std::function<void(QProgressDialog &)> &step, std::atomic<bool> *cancel);
    // Where Save As suggests saving a tiled layer, and whether "Save layers"
    // may write it back to its own source (a local GeoTIFF).
    static QString tiledSaveSuggestion(const QString &source);
    static bool tiledSavesInPlace(const QString &source);

    // QWidget::setCursor stays reachable beside the tool-id slot below.
    using QWidget::setCursor;

    // The view read new layer files: the title names the base layer.
    void layerFilesChanged();

    // Tiled layers (MainWindowTiles.cpp): the map coordinate under the
    // pointer (empty: none) and the count of tiles that could not be read,
    // each in a field of the status bar of its own.
    void showMapCoordinate(const QString &text);
    void showMissingTiles(int count);
    // While a tiled layer's reduced levels are built: what is prepared, how
    // far it is, and a button that stops it; followed until it ends.
    void showLevelProgress();
    QString mapCoordinateText() const;
    QString missingTilesText() const;
    // File > Open layer URL...: asks for the URL and the layer, then opens it.
    void openLayerUrl();

public slots:
    void setToolButton(int id);
    void fileopen();
    void lensfileopen();
    void edit();
    void drag();
    void line();
    void colour();
    void select();
    void pickcolour();
    void setMenuCheckMark(int id);
    void editCheckMark();
    void dragCheckMark();
    void pickerCheckMark();
    void lineCheckMark();
    void selectCheckMark();
    void setCursor(int id);
    void setDragCursor();
    void setEditCursor();
    void setPickerCursor();
    void setLineCursor();
    void setSelectCursor();
    void addRemoveLens();
    void addRemoveLens(int id);
    void print();
    // Writes every modified layer to its own file; layers from the sample
    // folder or in formats that cannot be written go through Save As.
    bool saveLayers();
    bool saveBaseLayerAs();
    bool saveLensLayerAs();
    // Quits after the unsaved edits question.
    void quit();
    // Help > About... and the about button; Help > Help Topics...
    void about();
    void helpTopics();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    enum { ToolCount = 5 };

    // Sets every command's enabled state from what the view last reported.
    void updateActions();
    // Shows what the view reports.
    void connectView();

    void buildMenus();
    void buildToolBar();
    void buildCursors();
    // Draws the cursors anew for a screen of another ratio.
    void followDeviceRatio();
    QAction *addItem(QMenu *menu, const QString &text, int id);
    // Gives a command its keys: those `shown` (the first is the one its menu
    // names) and the platform's own for `standard`, where it has one.
    static void setKeys(QAction *action, const QList<QKeySequence> &shown,
                        QKeySequence::StandardKey standard = QKeySequence::UnknownKey);
    QToolButton *addButton(const char *const *xpm, const QString &tip, const QString &status,
                           QToolBar *bar = nullptr);
    void connectToolButton(QToolButton *button, void (DataSets::*viewSlot)(), void (MainWindow::*buttons)(),
                           void (MainWindow::*checkMark)(), void (MainWindow::*cursor)());
    void menuActivated(int id);
    void openFile(bool base);
    // Layer files a drag carries: one or two local files, else none.
    static QStringList droppedFiles(const QMimeData *mime);
    void buildLensKeyItems();
    // The View menu: zoom and pan (MainWindowView.cpp).
    void buildViewMenu();
    void updateWindowTitle();
    void buildTileStatus();
    // Reads a served layer's header off the UI thread, saying so in the
    // status bar; false when the open is not to go on.
    bool prepareServedOpen(const QString &url);
    bool saveLayerAs(bool base);
    int toolIndex(int id) const;

    QMenu *fileMenu = nullptr;
    QMenu *toolsMenu = nullptr;
    QMenu *lensMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QToolBar *toolBar = nullptr;
    // The second row: saving, the stroke width, about.
    QToolBar *layersBar = nullptr;
    QSpinBox *widthBox = nullptr;
    QToolButton *openBaseButton = nullptr;
    QToolButton *openLensButton = nullptr;
    QToolButton *changeLensButton = nullptr;
    // Indexed like the tools: lens, curve, line, fill selection, pick colour.
    std::array<QToolButton *, ToolCount> toolButtons{};
    std::array<QAction *, ToolCount> toolItems{};
    QFrame *spacer = nullptr;
    QFrame *colourSwatch = nullptr;
    QToolButton *colourButton = nullptr;
    QToolButton *addRemoveButton = nullptr;
    QToolButton *undoButton = nullptr;
    QToolButton *redoButton = nullptr;
    QToolButton *removeFoldButton = nullptr;
    QToolButton *aboutButton = nullptr;
    std::array<QCursor, CursorCount> cursors;
    qreal cursorRatio = 1.0;
    int clearFoldId = 0;
    int removeLensId = 0;
    QAction *removeLensItem = nullptr;
    QAction *clearFoldItem = nullptr;
    QAction *changeLensItem = nullptr;
    QMenu *openRecentMenu = nullptr;
    QString startBase;
    QString startLens;
    // Served layers given at the start, opened once the window shows.
    QString startBaseUrl;
    QString startLensUrl;
    // Checked while the lens is drawn by the filtered presentation.
    QAction *filteredItem = nullptr;
    QAction *undoItem = nullptr;
    QAction *redoItem = nullptr;
    // Enabled while anything is unsaved.
    QAction *saveItem = nullptr;
    QToolButton *saveButton = nullptr;
    QColor currentColour;
    int lensPresent = 1;
    bool undoAvailable = false;
    bool redoAvailable = false;
    DataSets *dataSets = nullptr;
    Dialogs dialogSeam;
    QLabel *mapLabel = nullptr;
    QLabel *tilesLabel = nullptr;
    QLabel *levelsLabel = nullptr;
    QProgressBar *levelsBar = nullptr;
    QToolButton *levelsCancel = nullptr;
    QTimer *levelsTimer = nullptr;
    // Opens served layers on threads it owns; joins them when the window goes.
    ServedOpener *servedOpener = nullptr;
};

#endif
