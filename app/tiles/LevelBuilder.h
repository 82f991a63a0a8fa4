#ifndef LEVELBUILDER_H
#define LEVELBUILDER_H

#include "TileReading.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Builds the reduced levels a file lacks, on a thread of its own, level by
// level: each from the one before by averaging 2 x 2 pixels, into a tiled
// GeoTIFF written under a temporary name and renamed when whole, so that a
// level file that exists is complete.
class LevelBuilder
{
public:
    // `done(level)` is called on the builder's thread when a level is ready,
    // `finished()` when it stops (all built, failed or cancelled).
    LevelBuilder(std::vector<LevelSource> levels, std::function<void(int level)> done,
                 std::function<void()> finished = std::function<void()>());
    // Stops at the next tile and waits for the thread.
    ~LevelBuilder();

    bool running() const { return !m_finished.load(); }
    // Asks the thread to stop at the next tile; the level under way is not kept.
    void cancel() { m_cancel = true; }
    // The share of the missing levels' pixels written so far (0 to 1).
    double progress() const;

    // Builds level `level` of `levels` from level - 1; false on a failure or
    // when `cancel` turns true. Adds the pixels it writes to `*written`.
    static bool build(const std::vector<LevelSource> &levels, int level, const std::atomic<bool> &cancel,
                      std::atomic<long long> *written = nullptr);

private:
    std::vector<LevelSource> m_levels;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    long long m_total = 0;
    std::atomic<long long> m_written{0};
    std::thread m_thread;
};

#endif
