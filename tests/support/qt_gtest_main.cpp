// Shared main of the application tests: a QApplication on the offscreen
// platform unless the caller chose another one.
#include "TileThreads.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings, recent files and journals of tests stay out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayersTest"));
    ::testing::InitGoogleTest(&argc, argv);
    TileThreads threads;
    return RUN_ALL_TESTS();
}
