/*
 * Holds one process-wide tile store: a most-recent-first list of entries, with a hash index from
 * key to list iterator, both guarded by one mutex. allocate() evicts and reserves bytes under the
 * lock, then creates the image outside it. The image's deleter gives the bytes back through a
 * counter shared by shared_ptr, so tiles released later still decrement it. Eviction takes only
 * entries whose tile no one else holds.
 */
#include "TileCache.h"

#include <QSettings>

TileCache &TileCache::instance()
{
    static TileCache cache;
    return cache;
}

TileCache::TileCache()
    : m_budget(qint64(QSettings().value(QStringLiteral("tiles/cacheMB"), 1024).toLongLong()) << 20)
    , m_liveShared(std::make_shared<std::atomic<qint64>>(0))
    , m_live(*m_liveShared)
{
    // The smallest budget is four tiles: 4 × 262144 bytes, or 1 MiB.
    if (m_budget < 4 * tileBytes)
        m_budget = 4 * tileBytes;
}

qint64 TileCache::budget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_budget;
}

void TileCache::setBudget(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_budget = qMax(bytes, 4 * tileBytes);
    // Evicts down to a lowered budget now, instead of waiting for the next allocate().
    makeRoom(0);
}

int TileCache::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_index.size());
}

bool TileCache::makeRoom(qint64 needed)
{
    auto it = m_lru.end();
    // Walks back from the cold end; erase returns the following entry, so the next decrement
    // reaches the one before it. Returns false when held tiles alone exceed the budget.
    while (m_live.load() + needed > m_budget && it != m_lru.begin()) {
        --it;
        // A use count of 1 means only this entry holds the tile, so erasing it frees the buffer
        // and lowers m_live.
        if (it->tile.use_count() == 1) {
            m_index.erase(it->key);
            it = m_lru.erase(it); // releases the buffer
        }
    }
    return m_live.load() + needed <= m_budget;
}

std::shared_ptr<QImage> TileCache::allocate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!makeRoom(tileBytes))
            return nullptr;
        // The reservation happens under the lock, so two threads cannot both claim the same room.
        m_live += tileBytes; // reserved before the buffer exists
    }
    // The counter outlives the cache: tiles may be released after it.
    std::shared_ptr<std::atomic<qint64>> live = m_liveShared;
    QImage *image = new QImage(tileSize, tileSize, QImage::Format_RGB32);
    if (image->isNull()) {
        delete image;
        *live -= tileBytes;
        return nullptr;
    }
    return std::shared_ptr<QImage>(image, [live](QImage *p) {
        delete p;
        *live -= tileBytes;
    });
}

void TileCache::insert(const TileKey &key, TilePtr tile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        found->second->tile = std::move(tile);
        // splice moves the node to the front and keeps the iterators stored in m_index valid.
        m_lru.splice(m_lru.begin(), m_lru, found->second);
        return;
    }
    m_lru.push_front(Entry{key, std::move(tile)});
    m_index.emplace(key, m_lru.begin());
}

TilePtr TileCache::find(const TileKey &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, found->second);
    return found->second->tile;
}

bool TileCache::contains(const TileKey &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index.count(key) != 0;
}

void TileCache::remove(const TileKey &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end())
        return;
    // Only the cache's reference is dropped; the bytes are counted until the last holder lets go.
    m_lru.erase(found->second);
    m_index.erase(found);
}

void TileCache::removeLayer(quint64 layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->key.layer == layer) {
            m_index.erase(it->key);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
}

void TileCache::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_lru.clear();
}

quint64 TileCache::newLayerId()
{
    // Starts at 1, so no layer receives TileKey's default of 0.
    static std::atomic<quint64> next{1};
    return next++;
}
