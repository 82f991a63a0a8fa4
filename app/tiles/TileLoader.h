#ifndef TILELOADER_H
#define TILELOADER_H

#include "TileCache.h"
#include "TileReading.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A few worker threads that read tiles into the TileCache. Each worker
// opens its own GDAL dataset per layer and level file (handles are never
// shared between threads). Requests are deduplicated; the newest compose's
// tiles go first and requests a layer's later composes no longer ask for
// are dropped. Outcomes come back on the GUI thread. Owned by TileThreads:
// made on the GUI thread, and its destructor stops and joins the workers.
class TileLoader : public QObject
{
    Q_OBJECT

public:
    // Forgotten: a failure of a read begun before the layer's last retry,
    // to be asked for again rather than counted.
    enum Outcome { Loaded, Failed, NoRoom, Forgotten };
    using Levels = std::shared_ptr<const std::vector<LevelSource>>;
    using Receiver = std::function<void(int level, int x, int y, Outcome outcome)>;

    TileLoader();
    ~TileLoader() override;

    // `receiver` is called on the GUI thread for each tile of the layer.
    void addLayer(quint64 layer, Levels levels, Receiver receiver);
    void setLevels(quint64 layer, Levels levels);
    // Drops the layer's requests and has the workers close its handles.
    void removeLayer(quint64 layer);
    // Failures of reads under way now come back Forgotten.
    void forgetFailures(quint64 layer);

    // Starts a new compose of the layer: requests of the compose before the
    // previous one are stale from now on.
    void beginCompose(quint64 layer);
    // Asks for a tile; `rank` orders the requests of one compose (0 first).
    void request(const TileKey &key, int rank);
    // Asks for tiles ranked from `rank` on, under one hold of the lock: the
    // UI thread's compose takes it once, not once a tile.
    void request(const std::vector<TileKey> &keys, int rank);
    bool pending(const TileKey &key) const;
    // Requests queued, being read, or read and not yet delivered; all layers.
    int pendingCount() const;

    int workerCount() const { return int(m_workers.size()); }

signals:
    // Nothing is left to read, and some requests were dropped unread since
    // the last time (their composes were left behind): what still waits for
    // those tiles should ask again.
    void drained();

private:
    void work(int index);
    // Queues a request (the lock held); false when the layer is gone or the
    // tile is being read already or is in the cache.
    bool queue(const TileKey &key, int rank);
    void deliver(quint64 layer, int level, int x, int y, Outcome outcome, quint64 epoch);
    // On the GUI thread: emits drained() when the loader has become idle after drops.
    void checkDrained();

    struct LayerEntry
    {
        Levels levels;
        Receiver receiver;
        quint64 serial = 0;
        quint64 epoch = 0;
    };
    struct Request
    {
        quint64 serial = 0;
        quint64 stamp = 0;
        int rank = 0;
    };
    struct Worker
    {
        std::thread thread;
        std::vector<quint64> closing;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    quint64 m_stamp = 0;
    int m_undelivered = 0;
    bool m_dropped = false;
    bool m_drainQueued = false;
    std::map<quint64, LayerEntry> m_layers;
    std::unordered_map<TileKey, Request, TileKeyHash> m_queue;
    std::unordered_set<TileKey, TileKeyHash> m_inFlight;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

#endif
