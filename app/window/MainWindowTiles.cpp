// The main window's side of tiled layers: the URL to open, the map
// coordinate under the pointer and the tiles a server did not deliver.
#include "MainWindow.h"

#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "LayerOpening.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// The layers whose reduced levels are being built.
std::vector<GdalTiledLayer *> layersBuildingLevels(DataSets *view)
{
    // Base and lens can be the same layer object, so the find keeps each layer once; otherwise
    // Cancel would stop it twice, its name would be listed twice and it would count double in the
    // progress average.
    std::vector<GdalTiledLayer *> building;
    for (TiledLayer *layer : {view->tiledBase(), view->tiledLens()}) {
        auto *gdal = qobject_cast<GdalTiledLayer *>(layer);
        if (gdal && gdal->buildingLevels()
            && std::find(building.begin(), building.end(), gdal) == building.end())
            building.push_back(gdal);
    }
    return building;
}

// Shows the last part of a path, e.g. "/data/a.tif" gives "a.tif"; when that part is empty (a
// source ending in "/"), the whole source is shown.
QString shownName(const QString &source)
{
    const QString name = QFileInfo(source).fileName();
    return name.isEmpty() ? source : name;
}

} // namespace

void MainWindow::buildTileStatus()
{
    // prepareServedOpen relies on this opener, so this method has to run before any served layer
    // is opened.
    servedOpener = new ServedOpener(this);
    // Permanent fields: the tools' and the lens's texts keep the rest of the bar.
    tilesLabel = new QLabel(this);
    // Both labels stay hidden until showMapCoordinate or showMissingTiles gives them text.
    mapLabel = new QLabel(this);
    for (QLabel *label : {tilesLabel, mapLabel}) {
        label->hide();
        statusBar()->addPermanentWidget(label);
    }
    // The preparation of reduced levels: its text, its progress and a stop.
    levelsLabel = new QLabel(this);
    levelsLabel->setObjectName(QStringLiteral("levelsLabel"));
    levelsBar = new QProgressBar(this);
    levelsBar->setObjectName(QStringLiteral("levelsBar"));
    // The range matches showLevelProgress, which turns the average progress into percent.
    levelsBar->setRange(0, 100);
    levelsBar->setMaximumWidth(140);
    levelsCancel = new QToolButton(this);
    levelsCancel->setObjectName(QStringLiteral("levelsCancel"));
    levelsCancel->setText(QStringLiteral("Cancel"));
    levelsCancel->setToolTip(QStringLiteral("Stop preparing the reduced levels; the layer shows what is ready"));
    for (QWidget *widget : std::initializer_list<QWidget *>{levelsLabel, levelsBar, levelsCancel}) {
        widget->hide();
        statusBar()->addPermanentWidget(widget);
    }
    // After stopping every layer, showLevelProgress reads the state again at once instead of
    // waiting up to one timer interval.
    connect(levelsCancel, &QToolButton::clicked, this, [this] {
        QStringList names;
        for (GdalTiledLayer *layer : layersBuildingLevels(dataSets)) {
            layer->stopBuildingLevels();
            names << shownName(layer->source());
        }
        showLevelProgress();
        if (!names.isEmpty())
            statusBar()->showMessage(
                QStringLiteral("Preparing reduced levels of %1 was cancelled").arg(names.join(QStringLiteral(", "))),
                8000);
    });
    // The timer polls the progress every 100 ms; showLevelProgress starts it and stops it, so
    // nothing else needs to manage it.
    levelsTimer = new QTimer(this);
    levelsTimer->setInterval(100);
    connect(levelsTimer, &QTimer::timeout, this, &MainWindow::showLevelProgress);
    // url and base go in as the starting values of the two dialogs and come out as the choice. The
    // result is false on either Cancel or on a blank URL, and then neither value changes.
    dialogSeam.layerUrl = [this](QString *url, bool *base) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Open layer URL"),
                                                   QStringLiteral("URL of a picture or a tile service:"),
                                                   QLineEdit::Normal, *url, &ok);
        if (!ok || text.trimmed().isEmpty())
            return false;
        const QStringList layers{QStringLiteral("Base layer"), QStringLiteral("Lens layer")};
        const QString layer = QInputDialog::getItem(this, QStringLiteral("Open layer URL"),
                                                    QStringLiteral("Open as:"), layers, *base ? 0 : 1, false, &ok);
        if (!ok)
            return false;
        *url = text.trimmed();
        *base = layer == layers[0];
        return true;
    };
}

void MainWindow::openLayerUrl()
{
    QString url;
    bool base = true;
    // The first dialog starts blank, with the base layer preselected in the second.
    if (!dialogSeam.layerUrl(&url, &base))
        return;
    openLayerFile(url, base);
}

void MainWindow::openStartUrls()
{
    // Into a window that shows, and not under a dialog of the start (the
    // offer to recover edits): after it.
    if (!isVisible() || QApplication::activeModalWidget()) {
        // The call checks again every 50 ms until both conditions hold.
        QTimer::singleShot(50, this, &MainWindow::openStartUrls);
        return;
    }
    // The start URLs are copied and cleared before opening, so a later call finds them empty and
    // opens nothing twice.
    const QString base = startBaseUrl;
    const QString lens = startLensUrl;
    startBaseUrl.clear();
    startLensUrl.clear();
    if (!base.isEmpty())
        openLayerFile(base, true);
    if (!lens.isEmpty())
        openLayerFile(lens, false);
}

bool MainWindow::prepareServedOpen(const QString &url)
{
    // The window keeps drawing and the lens keeps moving meanwhile; the
    // editing tools wait, as they do while a file is read.
    statusBar()->showMessage(QStringLiteral("Opening %1...").arg(QUrl(url).host()));
    // Cursor and busy state are set before the blocking prepare and undone after it, whether it
    // succeeds or fails.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    dataSets->setFileBusy(1);
    const bool ok = servedOpener->prepare(url);
    dataSets->setFileBusy(0);
    QApplication::restoreOverrideCursor();
    clearStatusText();
    return ok;
}

void MainWindow::showMapCoordinate(const QString &text)
{
    // Calls before buildTileStatus find no label and are ignored.
    if (!mapLabel)
        return;
    mapLabel->setText(text);
    mapLabel->setVisible(!text.isEmpty());
}

void MainWindow::showMissingTiles(int count)
{
    if (!tilesLabel)
        return;
    // A count of zero or less clears the text and hides the label.
    tilesLabel->setText(count > 0 ? QStringLiteral("Tiles missing: %1 \u2014 View > Retry missing tiles (F5)").arg(count)
                                  : QString());
    tilesLabel->setVisible(count > 0);
}

void MainWindow::showLevelProgress()
{
    if (!levelsLabel || !dataSets)
        return;
    const std::vector<GdalTiledLayer *> building = layersBuildingLevels(dataSets);
    const bool shown = !building.empty();
    if (shown) {
        QStringList names;
        double done = 0;
        for (GdalTiledLayer *layer : building) {
            names << shownName(layer->source());
            // Each layer weighs 1/n, e.g. two layers at 0.4 and 0.8 give 0.6, so the bar shows 60.
            done += layer->levelProgress() / double(building.size());
            // The end of the building is taken up at once.
            connect(layer, &GdalTiledLayer::levelsFinished, this, &MainWindow::showLevelProgress,
                    Qt::UniqueConnection);
        }
        levelsLabel->setText(
            QStringLiteral("Preparing reduced levels of %1\u2026").arg(names.join(QStringLiteral(", "))));
        levelsBar->setValue(int(done * 100));
    }
    for (QWidget *widget : std::initializer_list<QWidget *>{levelsLabel, levelsBar, levelsCancel})
        widget->setVisible(shown);
    // The timer runs only while some layer is building; when none is left, the widgets hide and
    // polling stops.
    if (shown && !levelsTimer->isActive())
        levelsTimer->start();
    else if (!shown)
        levelsTimer->stop();
}

QString MainWindow::mapCoordinateText() const
{
    // The label is hidden exactly when its text is empty, so this gives an empty string then.
    return mapLabel && mapLabel->isVisible() ? mapLabel->text() : QString();
}

QString MainWindow::missingTilesText() const
{
    // The text is empty whenever no tiles are missing, because showMissingTiles sets it to an
    // empty string.
    return tilesLabel ? tilesLabel->text() : QString();
}
