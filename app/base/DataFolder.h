#ifndef DATAFOLDER_H
#define DATAFOLDER_H

#include <QString>

// The path of run-time data (the default layers, the help manual, the
// feature page) given relative to the data folder. Run from the repository
// root the working directory holds the data, and `relative` comes back as it
// is; an installed program finds it in the share folder beside its own
// (<prefix>/share/quorvel-layers for <prefix>/bin/layersdemo). When neither
// has it, `relative` comes back as it is.
QString dataPath(const QString &relative);

#endif
