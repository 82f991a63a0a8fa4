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
    using K = QKeySequence;
    auto add = [this, view](const char *text, QList<QKeySequence> keys,
                            QKeySequence::StandardKey standard = QKeySequence::UnknownKey) {
        QAction *action = view->addAction(QString::fromLatin1(text));
        setKeys(action, keys, standard);
        return action;
    };
    // + and _ as the layouts that need Shift for them deliver them.
    connect(add("Zoom in\t Ctrl+=",
                {K(Qt::CTRL | Qt::Key_Equal), K(Qt::CTRL | Qt::Key_Plus), K(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
                 K(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)},
                QKeySequence::ZoomIn),
            &QAction::triggered, dataSets, &DataSets::zoomIn);
    connect(add("Zoom out\t Ctrl+-",
                {K(Qt::CTRL | Qt::Key_Minus), K(Qt::CTRL | Qt::Key_Underscore),
                 K(Qt::CTRL | Qt::SHIFT | Qt::Key_Underscore), K(Qt::CTRL | Qt::SHIFT | Qt::Key_Minus)},
                QKeySequence::ZoomOut),
            &QAction::triggered, dataSets, &DataSets::zoomOut);
    connect(add("Zoom to fit\t Ctrl+0", {K(Qt::CTRL | Qt::Key_0)}), &QAction::triggered, dataSets,
            &DataSets::zoomToFit);
    connect(add("Actual size\t Ctrl+1", {K(Qt::CTRL | Qt::Key_1)}), &QAction::triggered, dataSets,
            &DataSets::actualSize);
    view->addSeparator();
    // The lens stays on its picture point as the picture moves; this fetches
    // it when that point has left the view.
    connect(add("Centre the lens\t Ctrl+Shift+L", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}), &QAction::triggered,
            dataSets, &DataSets::centreLens);
    view->addSeparator();
    struct PanItem
    {
        const char *text;
        int key;
        Qt::KeyboardModifiers modifiers;
        QList<QKeySequence> keys;
    };
    const PanItem pans[] = {
        {"Page up\t PgUp", Qt::Key_PageUp, Qt::NoModifier, {K(Qt::Key_PageUp)}},
        {"Page down\t PgDn", Qt::Key_PageDown, Qt::NoModifier, {K(Qt::Key_PageDown)}},
        {"Page left\t Shift+PgUp", Qt::Key_PageUp, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_PageUp)}},
        {"Page right\t Shift+PgDn", Qt::Key_PageDown, Qt::ShiftModifier, {K(Qt::SHIFT | Qt::Key_PageDown)}},
        {"Top left\t Home", Qt::Key_Home, Qt::NoModifier, {K(Qt::Key_Home), K(Qt::SHIFT | Qt::Key_Home)}},
        {"Bottom right\t End", Qt::Key_End, Qt::NoModifier, {K(Qt::Key_End), K(Qt::SHIFT | Qt::Key_End)}},
    };
    for (const PanItem &p : pans) {
        const int key = p.key;
        const Qt::KeyboardModifiers modifiers = p.modifiers;
        connect(add(p.text, p.keys), &QAction::triggered, this,
                [this, key, modifiers] { dataSets->navigationKeyPress(key, modifiers); });
    }
    view->addSeparator();
    connect(add("Retry missing tiles\t F5", {K(Qt::Key_F5)}), &QAction::triggered, dataSets,
            &DataSets::retryMissingTiles);
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        dataSets->setSpaceHeld(false);
    QMainWindow::keyReleaseEvent(event);
}
