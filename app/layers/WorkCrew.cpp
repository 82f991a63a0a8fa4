/*
 * Spreads one job's parts over helper threads and the caller. run publishes the job under the lock
 * and bumps generation, and each helper in serve wakes once per generation, counts itself busy and
 * pulls indices through work, as the caller does. run then clears the job and waits until busy is
 * zero.
 */
#include "WorkCrew.h"

#include <algorithm>

WorkCrew::WorkCrew(unsigned count)
{
    helpers.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        helpers.emplace_back(&WorkCrew::serve, this, i + 1);
}

WorkCrew::~WorkCrew()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread &t : helpers)
        t.join();
}

unsigned WorkCrew::defaultHelpers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // Eight cores give seven helpers; one core, or an unknown count (0), gives none.
    return cores > 1 ? std::min(cores - 1, 63u) : 0u;
}

void WorkCrew::run(std::size_t parts, const std::function<void(std::size_t, unsigned)> &part)
{
    if (parts == 0)
        return;
    if (helpers.empty() || parts == 1) {
        for (std::size_t i = 0; i < parts; ++i)
            part(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        job = &part;
        count = parts;
        next = 0;
        ++generation;
    }
    wake.notify_all();
    work(0);
    // No helper joins the job from here on; wait for those still in it.
    std::unique_lock<std::mutex> hold(lock);
    // Clearing the job keeps late-waking helpers out, since serve waits for a non-null job.
    job = nullptr;
    finished.wait(hold, [this] { return busy == 0; });
}

void WorkCrew::serve(unsigned worker)
{
    unsigned long long seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return stopping || (job && generation != seen); });
        if (stopping)
            return;
        seen = generation;
        ++busy;
        hold.unlock();
        work(worker);
        hold.lock();
        if (--busy == 0)
            finished.notify_one();
    }
}

void WorkCrew::work(unsigned worker)
{
    std::unique_lock<std::mutex> hold(lock);
    while (job && next < count) {
        // The index is taken under the lock, so each index runs once.
        const std::size_t index = next++;
        const auto *part = job;
        hold.unlock();
        (*part)(index, worker);
        hold.lock();
    }
}
