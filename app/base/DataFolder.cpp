#include "DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Set by the build from the install layout; builds of their own (the fuzz
// targets) take the usual one.
#ifndef LAYERS_DATA_DIR
#define LAYERS_DATA_DIR "share/quorvel-layers"
#endif

QString dataPath(const QString &relative)
{
    if (QFileInfo::exists(relative))
        return relative;
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../") + QStringLiteral(LAYERS_DATA_DIR);
    const QString path = QDir::cleanPath(installed + QLatin1Char('/') + relative);
    return QFileInfo::exists(path) ? path : relative;
}
