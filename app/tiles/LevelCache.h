#ifndef LEVELCACHE_H
#define LEVELCACHE_H

#include <QDateTime>
#include <QString>

// The reduced levels built for files that have none live in level sets,
// one folder per file (levels/<sha1> under the user's cache folder). They
// are rebuilt when missing, so old ones may go: sets unused for a month,
// and the least recently used beyond a size cap, are removed on start, in
// the background.
class LevelCache
{
public:
    // Where the level sets are kept.
    static QString root();
    // Notes that a level set is in use now.
    static void markUsed(const QString &folder);

    struct Pruned
    {
        int removed = 0;
        qint64 bytesLeft = 0;
    };
    // Removes from `root` the sets last used before now - maxAge, then the
    // least recently used ones until at most `capBytes` are left.
    static Pruned prune(const QString &root, qint64 capBytes, qint64 maxAgeDays, const QDateTime &now);
    // prune() of root() with the setting tiles/levelCacheMB (default 4096)
    // and 30 days, on a thread of TileThreads' jobs.
    static void pruneInBackground();
};

#endif
