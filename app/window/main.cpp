#include "CommandLine.h"
#include "LayerOpening.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayers"));
    const int result = runLayersDemo(QApplication::arguments());
    endLayerReading();
    return result;
}
