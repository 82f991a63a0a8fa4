/*
 * Turns the program's arguments into a CommandLine and then either prints its text and returns its
 * exit code or runs the viewer. parseCommandLine only fills the struct, and runLayersDemo does the
 * printing. The run keeps a fixed order: diagnostics are switched on before the window exists, the
 * geometry is restored before the start files are set and the window shown, recovery is offered
 * after show, and the geometry is saved once the event loop returns.
 */
#include "CommandLine.h"

#include "Diagnostics.h"
#include "LevelCache.h"
#include "MainWindow.h"
#include "VersionTitle.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Views and edits two picture layers through a detail-in-context lens."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Write diagnostic lines (files read, why a file was refused)."));
    parser.addOption(verbose);
    // The two syntax strings, "[BASE" and "[LENS]]", join in the usage line as "[BASE [LENS]]".
    parser.addPositionalArgument(QStringLiteral("BASE"),
                                 QStringLiteral("Picture for the base layer: a file, or the URL of a served layer "
                                                "(http://, https://, ftp://, a {z}/{x}/{y} tile template)."),
                                 QStringLiteral("[BASE"));
    parser.addPositionalArgument(QStringLiteral("LENS"),
                                 QStringLiteral("Picture seen through the lens: a file or a URL, as BASE."),
                                 QStringLiteral("[LENS]]"));

    // Marks the run to stop with exit code 1 and returns a copy of the struct, with an error
    // naming the program and pointing at --help.
    auto fail = [&](const QString &why) {
        line.run = false;
        line.exitCode = 1;
        line.error = QStringLiteral("layersdemo: ") + why + QStringLiteral("\n")
                     + QStringLiteral("Try 'layersdemo --help' for more information.\n");
        return line;
    };
    // A parse failure, such as an unknown option, ends here before help or version are looked at.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // help-all is checked by name as well, so it too prints the help text, with the exit code left
    // at 0.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.run = false;
        line.output = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.run = false;
        line.output = QString::fromLatin1(versionString) + QStringLiteral("\n");
        return line;
    }
    const QStringList files = parser.positionalArguments();
    // More than two positional arguments are refused; fewer are allowed.
    if (files.size() > 2)
        return fail(QStringLiteral("at most two files: a base layer and a lens layer"));
    line.verbose = parser.isSet(verbose);
    // value() gives an empty string for a missing argument, so an absent BASE or LENS becomes an
    // empty file name.
    line.baseFile = files.value(0);
    line.lensFile = files.value(1);
    return line;
}

int runLayersDemo(const QStringList &arguments)
{
    const CommandLine line = parseCommandLine(arguments);
    if (!line.run) {
        // Each early end fills only one of output and error, so the other write prints nothing.
        std::fputs(line.output.toLocal8Bit().constData(), stdout);
        std::fputs(line.error.toLocal8Bit().constData(), stderr);
        return line.exitCode;
    }
    setVerboseDiagnostics(line.verbose);
    MainWindow window;
    window.restoreWindowGeometry();
    window.setStartFiles(line.baseFile, line.lensFile);
    window.show();
    // Level sets of files not opened for long go, off this thread.
    LevelCache::pruneInBackground();
    // The layers are loaded by now: edits a crash left behind go on top.
    window.offerRecovery();
    QApplication::exec();
    window.saveWindowGeometry();
    // The loop's own result is not passed on: leaving it is a normal end.
    return 0;
}
