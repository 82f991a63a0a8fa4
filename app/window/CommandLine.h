#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

class MainWindow;

// What the command line `layersdemo [options] [BASE [LENS]]` asks for.
struct CommandLine
{
    // False when the program is to end at once (help, version, an error),
    // with `exitCode`, after printing `output` to standard output and
    // `error` to standard error.
    bool run = true;
    int exitCode = 0;
    QString output;
    QString error;
    QString baseFile;
    QString lensFile;
    bool verbose = false;
};

// Reads the arguments (the program name first, as QCoreApplication::arguments
// gives them) with QCommandLineParser. Prints nothing itself.
CommandLine parseCommandLine(const QStringList &arguments);

// The whole program after the application object exists: reads the command
// line, shows the window (where the user left it) with the files it names,
// runs the event loop and remembers the window's place. Returns the exit code.
int runLayersDemo(const QStringList &arguments);

#endif
