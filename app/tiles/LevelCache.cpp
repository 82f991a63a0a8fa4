/*
 * Keeps level sets in a folder under the user's cache location, records a set's use by stamping a
 * hidden mark file, and removes sets by age and total size. prune() sizes each subfolder's files
 * recursively and dates the set by its mark, else its newest file, else the folder itself. It then
 * walks the sets newest first, keeping each that is recent enough and still fits the cap, and
 * removing the others. pruneInBackground() reads the cap setting and queues prune() as a job.
 */
#include "LevelCache.h"

#include "TileThreads.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace {

// A set's last use: its mark's time, else its newest file's.
struct LevelSet
{
    QString path;
    QDateTime used;
    qint64 bytes = 0;
};

const char *const usedMark = ".used";

} // namespace

QString LevelCache::root()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/levels");
}

void LevelCache::markUsed(const QString &folder)
{
    // Append mode creates the mark when it is absent and leaves its contents alone; the time is
    // set explicitly because nothing is written.
    QFile mark(folder + QLatin1Char('/') + QLatin1String(usedMark));
    if (mark.open(QIODevice::WriteOnly | QIODevice::Append))
        mark.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

LevelCache::Pruned LevelCache::prune(const QString &root, qint64 capBytes, qint64 maxAgeDays, const QDateTime &now)
{
    Pruned result;
    std::vector<LevelSet> sets;
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        LevelSet set;
        set.path = folder.absoluteFilePath();
        QDateTime newest;
        QDirIterator files(set.path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            set.bytes += file.size();
            if (!newest.isValid() || file.lastModified() > newest)
                newest = file.lastModified();
        }
        const QFileInfo mark(set.path + QLatin1Char('/') + QLatin1String(usedMark));
        set.used = mark.exists() ? mark.lastModified() : newest.isValid() ? newest : folder.lastModified();
        sets.push_back(set);
    }
    // Most recently used first: what is past the cap or too old goes.
    std::sort(sets.begin(), sets.end(), [](const LevelSet &a, const LevelSet &b) { return a.used > b.used; });
    const QDateTime oldest = now.addDays(-maxAgeDays);
    for (const LevelSet &set : sets) {
        // This is a greedy pass, not a strict cutoff: with a cap of 100 and sets of 60, 50 and 30
        // bytes (newest first), 60 is kept, 50 would make 110 and goes, and 30 makes 90 and stays.
        if (set.used >= oldest && result.bytesLeft + set.bytes <= capBytes) {
            result.bytesLeft += set.bytes;
            continue;
        }
        // A set that cannot be removed still counts toward bytesLeft, so the sets after it have
        // less room.
        if (QDir(set.path).removeRecursively())
            ++result.removed;
        else
            result.bytesLeft += set.bytes;
    }
    return result;
}

void LevelCache::pruneInBackground()
{
    // Megabytes to bytes: the default 4096 << 20 is 4 GiB.
    const qint64 cap = QSettings().value(QStringLiteral("tiles/levelCacheMB"), 4096).toLongLong() << 20;
    const QString folder = root();
    TileThreads::current().jobs().start(
        [folder, cap] { prune(folder, cap, 30, QDateTime::currentDateTimeUtc()); });
}
