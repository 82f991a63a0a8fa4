#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <QLoggingCategory>

// Diagnostic lines of the program (what was read, how large, why a file was
// refused). Silent unless switched on with --verbose or QT_LOGGING_RULES
// ("quorvel.*.debug=true"); they go to the toolkit's message handler, never
// to standard output.
Q_DECLARE_LOGGING_CATEGORY(lcLayerFiles)
// The help browser's pages: the search path and the document shown.
Q_DECLARE_LOGGING_CATEGORY(lcHelp)

// Switches every diagnostic category of the program on or off.
void setVerboseDiagnostics(bool on);

#endif
