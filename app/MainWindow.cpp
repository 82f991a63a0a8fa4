/*
 * Sets up the main window: a File menu whose Exit item, also on Ctrl+Q, quits the application, a
 * centred label as the central widget, and a 512 by 512 size.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle("Quorvel Layers Demo");
    QMenu *file = menuBar()->addMenu("&File");
    QAction *quit = file->addAction("E&xit", qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    auto *label = new QLabel("Quorvel Layers", this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(512, 512);
}
