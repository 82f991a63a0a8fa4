/*
 * Keeps the lists of recently opened layers, one per kind, in QSettings under
 * "recentFiles/<kind>", newest first, and the folder where the open dialogs start. add turns local
 * files into absolute paths (URLs stay as given), removes duplicates, puts the file first and
 * trims the list to maxFiles.
 */
#include "RecentFiles.h"

#include "DataFolder.h"
#include "LayerOpening.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const char *const folderKey = "files/lastFolder";

} // namespace

RecentFiles::RecentFiles(const QString &kind)
    : key(QStringLiteral("recentFiles/") + kind)
{
}

QStringList RecentFiles::files() const
{
    // Empty entries are dropped, and a list longer than maxFiles in the settings is cut on
    // reading.
    QStringList list = QSettings().value(key).toStringList();
    list.removeAll(QString());
    return list.mid(0, maxFiles);
}

void RecentFiles::add(const QString &file)
{
    // One name for one file, however it was reached.
    const QString absolute = isLayerUrl(file) ? file : QFileInfo(file).absoluteFilePath();
    QStringList list = files();
    list.removeAll(absolute);
    list.prepend(absolute);
    store(list.mid(0, maxFiles));
}

void RecentFiles::remove(const QString &file)
{
    QStringList list = files();
    // Both forms are removed, since a URL is stored as given and a file by its absolute path.
    list.removeAll(QFileInfo(file).absoluteFilePath());
    list.removeAll(file);
    store(list);
}

void RecentFiles::clear()
{
    store(QStringList());
}

void RecentFiles::store(const QStringList &files)
{
    QSettings().setValue(key, files);
}

QString lastLayerFolder()
{
    const QString folder = QSettings().value(QLatin1String(folderKey)).toString();
    // A stored folder that no longer exists falls back to the data path.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return dataPath(QStringLiteral("./layerImages"));
}

void setLastLayerFolder(const QString &file)
{
    // A URL has no folder, so the last folder stays as it was.
    if (isLayerUrl(file))
        return;
    QSettings().setValue(QLatin1String(folderKey), QFileInfo(file).absolutePath());
}
