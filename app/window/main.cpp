#include "MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayers"));
    {
        MainWindow window;
        window.show();
        // The layers are loaded by now: edits a crash left behind go on top.
        window.offerRecovery();
        app.exec();
    }
    // The loop's own result is not passed on: leaving it is a normal end.
    return 0;
}
