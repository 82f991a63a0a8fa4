// The View menu and its keys: zoom in and out, fit, actual size, the lens
// brought back into the view, and the keys that pan the picture.
#include "MainWindow.h"

#include "DataSets.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

void MainWindow::buildViewMenu()
{
    // After the tools, before the lens menu.
    QMenu *view = new QMenu(QStringLiteral("View"), this);
    menuBar()->insertMenu(lensMenu->menuAction(), view);
    struct Item
    {
        const char *text;
        void (DataSets::*slot)();
    };
    const Item items[] = {
        {"Zoom in\t Ctrl+=", &DataSets::zoomIn},
        {"Zoom out\t Ctrl+-", &DataSets::zoomOut},
        {"Zoom to fit\t Ctrl+0", &DataSets::zoomToFit},
        {"Actual size\t Ctrl+1", &DataSets::actualSize},
    };
    for (const Item &item : items)
        connect(view->addAction(QString::fromLatin1(item.text)), &QAction::triggered, dataSets, item.slot);
    view->addSeparator();
    // The lens stays on its picture point as the picture moves; this fetches
    // it when that point has left the view.
    connect(view->addAction(QStringLiteral("Centre the lens\t Ctrl+Shift+L")), &QAction::triggered, dataSets,
            &DataSets::centreLens);
    view->addSeparator();
    struct PanItem
    {
        const char *text;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const PanItem pans[] = {
        {"Page up\t PgUp", Qt::Key_PageUp, Qt::NoModifier},
        {"Page down\t PgDn", Qt::Key_PageDown, Qt::NoModifier},
        {"Page left\t Shift+PgUp", Qt::Key_PageUp, Qt::ShiftModifier},
        {"Page right\t Shift+PgDn", Qt::Key_PageDown, Qt::ShiftModifier},
        {"Top left\t Home", Qt::Key_Home, Qt::NoModifier},
        {"Bottom right\t End", Qt::Key_End, Qt::NoModifier},
    };
    for (const PanItem &p : pans) {
        const int key = p.key;
        const Qt::KeyboardModifiers modifiers = p.modifiers;
        connect(view->addAction(QString::fromLatin1(p.text)), &QAction::triggered, this,
                [this, key, modifiers] { dataSets->navigationKeyPress(key, modifiers); });
    }
    view->addSeparator();
    connect(view->addAction(QStringLiteral("Retry missing tiles\t F5")), &QAction::triggered, dataSets,
            &DataSets::retryMissingTiles);
}

bool MainWindow::viewKeyPress(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat())
            dataSets->setSpaceHeld(true);
        return true;
    }
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        dataSets->retryMissingTiles();
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            dataSets->zoomIn();
            return true;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            dataSets->zoomOut();
            return true;
        case Qt::Key_0:
            dataSets->zoomToFit();
            return true;
        case Qt::Key_1:
            dataSets->actualSize();
            return true;
        case Qt::Key_L:
            // Ctrl+L alone opens the lens image.
            if (!(event->modifiers() & Qt::ShiftModifier))
                return false;
            dataSets->centreLens();
            return true;
        default:
            return false;
        }
    }
    return dataSets->navigationKeyPress(event->key(), event->modifiers());
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        dataSets->setSpaceHeld(false);
    QMainWindow::keyReleaseEvent(event);
}
