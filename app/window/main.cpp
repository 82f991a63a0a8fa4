#include "CommandLine.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayers"));
    return runLayersDemo(QApplication::arguments());
}
