#include "CommandLine.h"
#include "TileThreads.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    {
        // --help and --version only print: they need no display, and the
        // window system's connection (which aborts without one) is not made
        // for them. What is not read here (the toolkit's own options) is
        // read again below.
        QCoreApplication reading(argc, argv);
        const CommandLine line = parseCommandLine(QCoreApplication::arguments());
        if (!line.run && line.exitCode == 0) {
            std::fputs(line.output.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayers"));
    // Every thread that reads layers in the background ends with it.
    TileThreads threads;
    return runLayersDemo(QApplication::arguments());
}
