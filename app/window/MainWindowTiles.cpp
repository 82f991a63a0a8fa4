// The main window's side of tiled layers: the URL to open, the map
// coordinate under the pointer and the tiles a server did not deliver.
#include "MainWindow.h"

#include "DataSets.h"
#include "LayerOpening.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

void MainWindow::buildTileStatus()
{
    // Permanent fields: the tools' and the lens's texts keep the rest of the bar.
    tilesLabel = new QLabel(this);
    mapLabel = new QLabel(this);
    for (QLabel *label : {tilesLabel, mapLabel}) {
        label->hide();
        statusBar()->addPermanentWidget(label);
    }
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
    if (!dialogSeam.layerUrl(&url, &base))
        return;
    openLayerFile(url, base);
}

void MainWindow::openStartUrls()
{
    // Into a window that shows, and not under a dialog of the start (the
    // offer to recover edits): after it.
    if (!isVisible() || QApplication::activeModalWidget()) {
        QTimer::singleShot(50, this, &MainWindow::openStartUrls);
        return;
    }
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
    QApplication::setOverrideCursor(Qt::BusyCursor);
    dataSets->setFileBusy(1);
    const bool ok = prepareServedLayer(url);
    dataSets->setFileBusy(0);
    QApplication::restoreOverrideCursor();
    clearStatusText();
    return ok;
}

void MainWindow::showMapCoordinate(const QString &text)
{
    if (!mapLabel)
        return;
    mapLabel->setText(text);
    mapLabel->setVisible(!text.isEmpty());
}

void MainWindow::showMissingTiles(int count)
{
    if (!tilesLabel)
        return;
    tilesLabel->setText(count > 0 ? QStringLiteral("Tiles missing: %1 \u2014 View > Retry missing tiles (F5)").arg(count)
                                  : QString());
    tilesLabel->setVisible(count > 0);
}

QString MainWindow::mapCoordinateText() const
{
    return mapLabel && mapLabel->isVisible() ? mapLabel->text() : QString();
}

QString MainWindow::missingTilesText() const
{
    return tilesLabel ? tilesLabel->text() : QString();
}
