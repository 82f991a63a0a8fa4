/*
 * Runs a small pool of threads that read requested tiles through GDAL into the shared TileCache
 * and report each outcome back on the GUI thread. Layers, the request queue, the in-flight set,
 * the undelivered count and the drop flags all sit under one mutex, which a worker releases while
 * it reads. request() fills the queue, and beginCompose() advances a layer's serial and the global
 * stamp that order and age requests. A worker takes the lowest rank of the newest stamp, reads it,
 * caches it and queues deliver(). checkDrained() emits drained() once something was dropped and
 * nothing is left queued, in flight or undelivered.
 */
#include "TileLoader.h"

#include <QCoreApplication>
#include <QThread>

#include <gdal.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TileLoader::TileLoader()
{
    TileReading::initGdal();
    // Served tiles spend most of their time waiting: one more worker than
    // cores, within 2..4.
    const int count = qBound(2, QThread::idealThreadCount() + 1, 4);
    for (int i = 0; i < count; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
    }
    // Threads start only once every Worker exists: work() indexes m_workers, and a push_back while
    // a thread ran could reallocate the vector under it.
    for (int i = 0; i < count; ++i)
        m_workers[size_t(i)]->thread = std::thread([this, i] { work(i); });
}

TileLoader::~TileLoader()
{
    {
        // m_stop is set under the lock so no worker can test its wait predicate and then miss the
        // notify; each worker closes its own handles before its join returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto &worker : m_workers)
        worker->thread.join();
}

void TileLoader::addLayer(quint64 layer, Levels levels, Receiver receiver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Re-adding an existing layer keeps its serial and epoch, so its queued requests do not turn
    // stale.
    LayerEntry &entry = m_layers[layer];
    entry.levels = std::move(levels);
    entry.receiver = std::move(receiver);
}

void TileLoader::setLevels(quint64 layer, Levels levels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_layers.find(layer);
    if (found != m_layers.end())
        found->second.levels = std::move(levels);
}

void TileLoader::removeLayer(quint64 layer)
{
    {
        // Queued requests go now; a read already in flight finishes, and its worker then takes the
        // tile back out of the cache instead of delivering it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_layers.erase(layer);
        for (auto it = m_queue.begin(); it != m_queue.end();)
            it = it->first.layer == layer ? m_queue.erase(it) : std::next(it);
        // Each worker gets the layer because handles are per thread; it closes them on its next
        // wake.
        for (auto &worker : m_workers)
            worker->closing.push_back(layer);
        // Drops said once idle are said now, if this leaves the loader idle:
        // they must not wait for the next layer's first delivery.
        if (m_dropped && !m_drainQueued) {
            // m_drainQueued keeps at most one checkDrained() waiting in the event queue.
            m_drainQueued = true;
            QMetaObject::invokeMethod(this, [this] { checkDrained(); }, Qt::QueuedConnection);
        }
    }
    m_wake.notify_all();
}

void TileLoader::forgetFailures(quint64 layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_layers.find(layer);
    // deliver() compares this against the epoch captured when a read began.
    if (found != m_layers.end())
        ++found->second.epoch;
}

void TileLoader::beginCompose(quint64 layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_layers.find(layer);
    if (found != m_layers.end())
        ++found->second.serial;
    // The stamp is global: the compose begun last, of any layer, is served first.
    ++m_stamp;
}

bool TileLoader::queue(const TileKey &key, int rank)
{
    auto found = m_layers.find(key.layer);
    // A tile read while its compose ran is in the cache by now: a worker
    // puts it there before it stops being in flight.
    if (found == m_layers.end() || m_inFlight.count(key) || TileCache::instance().contains(key))
        return false;
    // operator[] reuses an existing entry, so asking again for a queued tile only moves it to the
    // current serial, stamp and rank.
    Request &r = m_queue[key];
    r.serial = found->second.serial;
    r.stamp = m_stamp;
    r.rank = rank;
    return true;
}

void TileLoader::request(const TileKey &key, int rank)
{
    bool queued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queued = queue(key, rank);
    }
    // Only a newly queued tile wakes a worker, and one request needs only one.
    if (queued)
        m_wake.notify_one();
}

void TileLoader::request(const std::vector<TileKey> &keys, int rank)
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const TileKey &key : keys)
            queued |= queue(key, rank++);
    }
    if (queued)
        m_wake.notify_all();
}

bool TileLoader::pending(const TileKey &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A tile read but not yet delivered counts as neither.
    return m_queue.count(key) || m_inFlight.count(key);
}

int TileLoader::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_queue.size() + m_inFlight.size()) + m_undelivered;
}

void TileLoader::work(int index)
{
    Worker &self = *m_workers[size_t(index)];
#ifdef __linux__
    // Decoding yields to the UI thread: on a machine of few cores a worker
    // must never make a drag wait for the processor.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
    // This worker's own handles, by layer and dataset name.
    std::map<std::pair<quint64, QByteArray>, GDALDatasetH> handles;
    // Closes and forgets every handle of one layer; runs with the lock released.
    auto closeLayer = [&handles](quint64 layer) {
        for (auto it = handles.begin(); it != handles.end();) {
            if (it->first.first == layer) {
                TileReading::close(it->second);
                it = handles.erase(it);
            } else {
                ++it;
            }
        }
    };

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // m_stop is tested first, so queued requests are abandoned on shutdown.
        m_wake.wait(lock, [&] { return m_stop || !m_queue.empty() || !self.closing.empty(); });
        if (m_stop)
            break;
        // Closing comes before any read, so a removed layer's files are shut before this worker
        // opens anything else.
        if (!self.closing.empty()) {
            std::vector<quint64> closing;
            closing.swap(self.closing);
            lock.unlock();
            for (quint64 layer : closing)
                closeLayer(layer);
            lock.lock();
            continue;
        }
        // The newest compose first, in its order; stale requests go.
        auto best = m_queue.end();
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            auto layer = m_layers.find(it->first.layer);
            // Stale means two composes behind or more: a request made under serial 3 survives one
            // beginCompose (serial 4, 4 < 4 is false) and goes at the second (serial 5). A request
            // whose layer is gone goes too.
            if (layer == m_layers.end() || it->second.serial + 1 < layer->second.serial) {
                it = m_queue.erase(it);
                m_dropped = true;
                continue;
            }
            // Highest stamp wins; within one stamp, the lowest rank.
            if (best == m_queue.end() || it->second.stamp > best->second.stamp
                || (it->second.stamp == best->second.stamp && it->second.rank < best->second.rank))
                best = it;
            ++it;
        }
        if (best == m_queue.end()) {
            // Every queued request was dropped: if nothing else is busy, drained() must still
            // come, so the check is queued here.
            if (m_dropped && m_inFlight.empty() && m_undelivered == 0 && !m_drainQueued) {
                m_drainQueued = true;
                QMetaObject::invokeMethod(this, [this] { checkDrained(); }, Qt::QueuedConnection);
            }
            continue;
        }
        const TileKey key = best->first;
        m_queue.erase(best);
        // The layer exists: the scan just kept this request under the same lock. Levels and epoch
        // are copied so the read can run unlocked.
        const Levels levels = m_layers[key.layer].levels;
        const quint64 epoch = m_layers[key.layer].epoch;
        m_inFlight.insert(key);
        lock.unlock();

        Outcome outcome = Failed;
        if (levels && key.level >= 0 && key.level < int(levels->size())) {
            const LevelSource &level = (*levels)[size_t(key.level)];
            std::shared_ptr<QImage> tile = TileCache::instance().allocate();
            if (!tile) {
                outcome = NoRoom;
            } else {
                // A handle is opened on first use and reused; a failed open leaves a null entry
                // that is tried again next time.
                GDALDatasetH &handle = handles[{key.layer, level.openName}];
                if (!handle)
                    handle = TileReading::openShared(level.openName);
                const int s = TileCache::tileSize;
                // Tiles at a level's right and bottom edges are clipped: column x covers x*s
                // through x*s+s-1, cut at the level's width.
                const QRect rect = QRect(key.x * s, key.y * s, s, s)
                                       .intersected(QRect(0, 0, level.width, level.height));
                if (handle && level.available
                    && TileReading::readRect(handle, level, rect,
                                             reinterpret_cast<quint32 *>(tile->bits()), s)) {
                    outcome = Loaded;
                    // Inserted before the lock is retaken and the key leaves m_inFlight, which
                    // queue() relies on.
                    TileCache::instance().insert(key, std::move(tile));
                }
            }
        }

        lock.lock();
        m_inFlight.erase(key);
        // The layer went away during the read: the tile leaves the cache and nothing is delivered,
        // so m_undelivered is not raised.
        if (!m_layers.count(key.layer)) {
            TileCache::instance().remove(key);
            continue;
        }
        // Counted until deliver() runs on the GUI thread, so pendingCount() and checkDrained() see
        // the tile as busy meanwhile.
        ++m_undelivered;
        QMetaObject::invokeMethod(
            this, [this, key, outcome, epoch] { deliver(key.layer, key.level, key.x, key.y, outcome, epoch); },
            Qt::QueuedConnection);
    }
    lock.unlock();
    for (auto &h : handles)
        TileReading::close(h.second);
}

void TileLoader::deliver(quint64 layer, int level, int x, int y, Outcome outcome, quint64 epoch)
{
    Receiver receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_undelivered;
        auto found = m_layers.find(layer);
        if (found != m_layers.end()) {
            receiver = found->second.receiver;
            // A read that failed before forgetFailures() bumped the epoch comes back Forgotten, so
            // it is asked for again rather than counted.
            if (outcome == Failed && epoch != found->second.epoch)
                outcome = Forgotten;
        }
    }
    // A tile of a layer gone meanwhile is not handed on, but it may be the
    // last the loader was busy with.
    if (receiver)
        receiver(level, x, y, outcome);
    checkDrained();
}

void TileLoader::checkDrained()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared first, so a later drop can queue another check even when this one returns early.
        m_drainQueued = false;
        if (!m_dropped || !m_queue.empty() || !m_inFlight.empty() || m_undelivered > 0)
            return;
        m_dropped = false;
    }
    emit drained();
}
