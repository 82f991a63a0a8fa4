#ifndef TILECACHE_H
#define TILECACHE_H

#include <QImage>
#include <QtGlobal>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

// One tile of one level of one layer.
struct TileKey
{
    quint64 layer = 0;
    int level = 0;
    int x = 0;
    int y = 0;
    bool operator==(const TileKey &o) const
    {
        return layer == o.layer && level == o.level && x == o.x && y == o.y;
    }
};

struct TileKeyHash
{
    size_t operator()(const TileKey &k) const
    {
        quint64 h = k.layer * 0x9E3779B97F4A7C15ull;
        h ^= (quint64(quint32(k.level)) << 58) ^ (quint64(quint32(k.x)) << 29) ^ quint64(quint32(k.y));
        return size_t(h * 0xBF58476D1CE4E5B9ull);
    }
};

using TilePtr = std::shared_ptr<const QImage>;

// The decoded tiles of every tiled layer, all levels, in one process-wide
// store with a byte budget. Every tile buffer is counted from its
// allocation to its release, in the cache or not, so bytes() is what tiles
// really hold; a buffer is only handed out when the budget has room for it,
// after the least recently used tiles nobody else holds are dropped. A
// caller holding a TilePtr keeps its pixels alive (a compose pins its tiles
// that way). Thread-safe: workers allocate and insert, the GUI finds.
class TileCache
{
public:
    static constexpr int tileSize = 256;
    static constexpr qint64 tileBytes = qint64(tileSize) * tileSize * 4;

    static TileCache &instance();

    // The budget starts at the setting tiles/cacheMB (default 1024).
    qint64 budget() const;
    void setBudget(qint64 bytes);
    // Bytes of every live tile buffer.
    qint64 bytes() const { return m_live.load(); }
    int count() const;

    // A fresh 256 x 256 RGB32 tile, or null when the budget has no room
    // even after eviction (everything is held elsewhere).
    std::shared_ptr<QImage> allocate();
    void insert(const TileKey &key, TilePtr tile);
    // The tile, marked as just used; null when absent.
    TilePtr find(const TileKey &key);
    bool contains(const TileKey &key) const;
    void remove(const TileKey &key);
    void removeLayer(quint64 layer);
    void clear();

    // A new identity for a layer's keys.
    static quint64 newLayerId();

private:
    TileCache();
    // Drops unheld tiles from the cold end until `needed` more bytes fit.
    bool makeRoom(qint64 needed);

    struct Entry
    {
        TileKey key;
        TilePtr tile;
    };
    mutable std::mutex m_mutex;
    std::list<Entry> m_lru; // most recent first
    std::unordered_map<TileKey, std::list<Entry>::iterator, TileKeyHash> m_index;
    qint64 m_budget;
    std::shared_ptr<std::atomic<qint64>> m_liveShared;
    std::atomic<qint64> &m_live;
};

#endif
