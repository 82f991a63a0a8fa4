/*
 * Finds a data file: as given if it exists, else under LAYERS_DATA_DIR one folder above the
 * program's folder, else the path unchanged.
 */
#include "DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString dataPath(const QString &relative)
{
    if (QFileInfo::exists(relative))
        return relative;
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../") + QStringLiteral(LAYERS_DATA_DIR);
    const QString path = QDir::cleanPath(installed + QLatin1Char('/') + relative);
    return QFileInfo::exists(path) ? path : relative;
}
