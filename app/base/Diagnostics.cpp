#include "Diagnostics.h"

// Info and debug lines are off by default; warnings stay on.
Q_LOGGING_CATEGORY(lcLayerFiles, "quorvel.layers", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHelp, "quorvel.help", QtWarningMsg)

void setVerboseDiagnostics(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("quorvel.*=true") : QString());
}
