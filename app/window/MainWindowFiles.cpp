// The main window's side of files and of the desktop around it: the open
// dialogs, Open Recent, dropped files, saving layers read by tiles, the
// window's size and title, the status texts of the tools and the lens keys
// in the menus.
#include "MainWindow.h"

#include "DataSets.h"
#include "ImageLoading.h"
#include "LayerOpening.h"
#include "LayerSaving.h"
#include "RecentFiles.h"
#include "TiledLayer.h"
#include "TiledSaving.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

const char *const programTitle = "Quorvel Layers Demo";
const char *const geometryKey = "window/geometry";

RecentFiles recentList(bool base)
{
    return RecentFiles(base ? QStringLiteral("base") : QStringLiteral("lens"));
}

} // namespace

void MainWindow::openFile(bool base)
{
    const QString name = dialogSeam.openFileName(base ? QStringLiteral("Open base layer")
                                                      : QStringLiteral("Open lens layer"),
                                                 lastLayerFolder(), layerFileFilters().join(QLatin1String(";;")));
    clearStatusText();
    if (name.isEmpty())
        return;
    openLayerFile(name, base);
}

bool MainWindow::openLayerFile(const QString &file, bool base)
{
    // Loading reads both layers again: their unsaved edits would go.
    if (!confirmDropEdits())
        return false;
    if (isLayerUrl(file) && !prepareServedOpen(file))
        return false;
    // Keeps an editing tool from acting on moves and releases that arrive
    // while the file is being read.
    dataSets->setFileBusy(1);
    const bool loaded = base ? dataSets->setBaseImageFile(file) : dataSets->setLensImageFile(file);
    dataSets->setFileBusy(0);
    RecentFiles recent = recentList(base);
    if (loaded) {
        recent.add(file);
        setLastLayerFolder(file);
    } else {
        recent.remove(file);
    }
    // The menu follows when it is next shown: its own item may be what
    // triggered this open.
    return loaded;
}

void MainWindow::rebuildRecentMenu()
{
    if (!openRecentMenu)
        return;
    openRecentMenu->clear();
    bool any = false;
    for (bool base : {true, false}) {
        const QStringList files = recentList(base).files();
        if (files.isEmpty())
            continue;
        any = true;
        openRecentMenu->addSection(base ? QStringLiteral("Base layer") : QStringLiteral("Lens layer"));
        for (int i = 0; i < files.size(); ++i) {
            const QString &file = files[i];
            QAction *action = openRecentMenu->addAction(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(file).fileName()));
            action->setData(file);
            action->setStatusTip(file);
            action->setToolTip(file);
            connect(action, &QAction::triggered, this, [this, file, base] { openLayerFile(file, base); });
        }
    }
    if (!any)
        openRecentMenu->addAction(QStringLiteral("No recent files"))->setEnabled(false);
}

QStringList MainWindow::droppedFiles(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    QStringList files;
    for (const QUrl &url : mime->urls()) {
        // A picture or a tile service on a web server opens as a served layer.
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            // A tile template's {z}/{x}/{y} come percent-encoded.
            QString address = url.toString();
            address.replace(QLatin1String("%7B"), QLatin1String("{"), Qt::CaseInsensitive)
                .replace(QLatin1String("%7D"), QLatin1String("}"), Qt::CaseInsensitive);
            files << address;
            continue;
        }
        // Otherwise only files on this machine, and no folders.
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir())
            return {};
        files << url.toLocalFile();
    }
    if (files.size() > 2)
        return {};
    return files;
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (files.size() == 2) {
        openLayerFile(files[0], true);
        openLayerFile(files[1], false);
        return;
    }
    // One file: the lens layer when it lands on the lens, else the base layer.
    const QPoint inView = dataSets->mapFrom(this, event->position().toPoint());
    openLayerFile(files[0], !dataSets->isOverLens(inView));
}

QSize MainWindow::firstSize() const
{
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shown ? shown->availableGeometry() : QRect(0, 0, 1024, 768);
    // Each side times the square root of 3/4: three quarters of the area.
    const double side = std::sqrt(0.75);
    return QSize(int(available.width() * side), int(available.height() * side));
}

void MainWindow::restoreWindowGeometry()
{
    const QByteArray geometry = QSettings().value(QLatin1String(geometryKey)).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void MainWindow::saveWindowGeometry() const
{
    QSettings().setValue(QLatin1String(geometryKey), saveGeometry());
}

void MainWindow::setStartFiles(const QString &base, const QString &lens)
{
    // Served layers open as the window's own form opens them, after the
    // window shows (see openStartUrls); the view starts without them.
    startBaseUrl = isLayerUrl(base) ? base : QString();
    startLensUrl = isLayerUrl(lens) ? lens : QString();
    startBase = startBaseUrl.isEmpty() ? base : QString();
    startLens = startLensUrl.isEmpty() ? lens : QString();
    dataSets->setStartFiles(startBase, startLens);
    if (!startBaseUrl.isEmpty() || !startLensUrl.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::openStartUrls);
}

void MainWindow::layerFilesChanged()
{
    updateWindowTitle();
    // The first load after the start: what was given and loaded is a recent file.
    const std::pair<QString, bool> given[] = {{startBase, true}, {startLens, false}};
    for (const auto &[file, base] : given) {
        if (!file.isEmpty() && file == (base ? dataSets->baseFileName() : dataSets->lensFileName())) {
            recentList(base).add(file);
            setLastLayerFolder(file);
        }
    }
    startBase.clear();
    startLens.clear();
}

void MainWindow::updateWindowTitle()
{
    // A served layer is named by its file and its server.
    const QString base = layerTitleName(dataSets->baseFileName());
    // "[*]" is where the toolkit shows the modified marker.
    setWindowTitle((base.isEmpty() ? QString::fromLatin1(programTitle)
                                   : base + QStringLiteral(" - ") + QString::fromLatin1(programTitle))
                   + QStringLiteral("[*]"));
}

void MainWindow::showToolHint()
{
    QString hint;
    switch (dataSets->mode()) {
    case DataSets::CurveTool:
        hint = QStringLiteral("Draw curve: drag to draw freehand in the drawing colour, through the lens too");
        break;
    case DataSets::LineTool:
        hint = QStringLiteral("Draw line: press at one end, drag to the other and release");
        break;
    case DataSets::FillSelectionTool:
        hint = QStringLiteral("Select region and fill: drag a rectangle to fill it with the drawing colour");
        break;
    case DataSets::PickColourTool:
        hint = QStringLiteral("Pick colour from image: click a point to draw in its colour");
        break;
    default:
        return;
    }
    if (statusBar()->currentMessage() != hint)
        statusBar()->showMessage(hint);
}

void MainWindow::clearStatusText()
{
    statusBar()->clearMessage();
}

void MainWindow::buildLensKeyItems()
{
    using K = QKeySequence;
    struct KeyItem {
        const char *text;
        int key;
        Qt::KeyboardModifiers modifiers;
        // The first is the one shown; the others as layouts deliver the same key.
        QList<QKeySequence> keys;
    };
    const KeyItem sizes[] = {
        {"Increase magnification\t +", Qt::Key_Plus, Qt::NoModifier,
         {K(Qt::Key_Plus), K(Qt::Key_Equal), K(Qt::SHIFT | Qt::Key_Plus), K(Qt::SHIFT | Qt::Key_Equal)}},
        {"Decrease magnification\t -", Qt::Key_Minus, Qt::NoModifier,
         {K(Qt::Key_Minus), K(Qt::Key_Underscore), K(Qt::SHIFT | Qt::Key_Underscore), K(Qt::SHIFT | Qt::Key_Minus)}},
        {"Enlarge focus\t ]", Qt::Key_BracketRight, Qt::NoModifier, {K(Qt::Key_BracketRight)}},
        {"Shrink focus\t [", Qt::Key_BracketLeft, Qt::NoModifier, {K(Qt::Key_BracketLeft)}},
        {"Enlarge lens\t Shift+]", Qt::Key_BracketRight, Qt::ShiftModifier,
         {K(Qt::SHIFT | Qt::Key_BracketRight), K(Qt::Key_BraceRight), K(Qt::SHIFT | Qt::Key_BraceRight)}},
        {"Shrink lens\t Shift+[", Qt::Key_BracketLeft, Qt::ShiftModifier,
         {K(Qt::SHIFT | Qt::Key_BracketLeft), K(Qt::Key_BraceLeft), K(Qt::SHIFT | Qt::Key_BraceLeft)}},
    };
    const KeyItem moves[] = {
        {"Left\t Left", Qt::Key_Left, Qt::NoModifier, {K(Qt::Key_Left)}},
        {"Right\t Right", Qt::Key_Right, Qt::NoModifier, {K(Qt::Key_Right)}},
        {"Up\t Up", Qt::Key_Up, Qt::NoModifier, {K(Qt::Key_Up)}},
        {"Down\t Down", Qt::Key_Down, Qt::NoModifier, {K(Qt::Key_Down)}},
        {"Left by 10 pixels\t Shift+Left", Qt::Key_Left, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_Left)}},
        {"Right by 10 pixels\t Shift+Right", Qt::Key_Right, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_Right)}},
        {"Up by 10 pixels\t Shift+Up", Qt::Key_Up, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_Up)}},
        {"Down by 10 pixels\t Shift+Down", Qt::Key_Down, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_Down)}},
    };
    auto add = [this](QMenu *menu, const KeyItem &k) {
        QAction *action = menu->addAction(QString::fromLatin1(k.text));
        action->setProperty("lensKey", k.key);
        setKeys(action, k.keys);
        const int key = k.key;
        const Qt::KeyboardModifiers modifiers = k.modifiers;
        connect(action, &QAction::triggered, this, [this, key, modifiers] { dataSets->lensKeyPress(key, modifiers); });
    };
    lensMenu->addSeparator();
    for (const KeyItem &k : sizes)
        add(lensMenu, k);
    QMenu *move = lensMenu->addMenu(QStringLiteral("Move lens"));
    for (const KeyItem &k : moves)
        add(move, k);
}

bool MainWindow::tiledSavesInPlace(const QString &source)
{
    const QUrl url(source);
    const bool served = isLayerUrl(source) || (url.scheme().size() > 1 && !url.isLocalFile());
    return !served && TiledSaver::canWrite(source) && !LayerSaver::isSampleFile(source);
}

QString MainWindow::tiledSaveSuggestion(const QString &source)
{
    const QUrl url(source);
    const bool served = isLayerUrl(source) || (url.scheme().size() > 1 && !url.isLocalFile());
    // A served layer is saved in the working folder under its own name.
    QFileInfo info(served ? url.path() : source);
    QString stem = info.completeBaseName();
    if (stem.isEmpty() || stem.contains(QLatin1Char('{')))
        stem = QStringLiteral("layer");
    const QString folder = served || LayerSaver::isSampleFile(source) ? QDir::currentPath() : info.absolutePath();
    return folder + QLatin1Char('/') + stem + QStringLiteral(".tif");
}

bool MainWindow::saveTiledLayerTo(bool base, TiledLayer &layer, const QString &path)
{
    QString error;
    TiledSaver::Progress counts;
    // No input reaches the layers meanwhile, so the changed tiles stay as
    // they are.
    const bool saved = writeWithProgress(
        path,
        [&](const std::function<void()> &progressed) {
            counts.changed = progressed;
            return TiledSaver::save(layer, path, &error, &counts);
        },
        [&counts](QProgressDialog &progress) {
            const long long total = counts.total;
            if (total > 0)
                progress.setValue(int(std::min<long long>(999, counts.done * 1000 / total)));
        },
        &counts.cancel);
    if (!saved && counts.cancel) {
        statusBar()->showMessage(QString("Saving %1 was cancelled").arg(QDir::toNativeSeparators(path)), 5000);
        return false;
    }
    return reportSave(saved, base, path, error);
}
