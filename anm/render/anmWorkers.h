#ifndef ANM_WORKERS_H
#define ANM_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Threads kept from job to job that share out a job's parts with the
// calling thread. Starting a thread costs about as much as a small lens
// takes to draw, so they wait between jobs for the next one.
//
// Whoever comes first claims the next part, and the calling thread claims
// until none is left: it waits only for parts a worker has begun, never
// for a worker that got no core (tile workers may hold both of a small
// machine's). For a begun part it waits awake, since a part takes a few
// milliseconds at most: a core left idle meanwhile can be slow to wake
// (a virtual machine's idle core sleeps in its host), which made a frame
// wait for a part long done.
// On Linux the workers are named "anm-worker".
class anmWorkers
{
public:
    // Starts `count` worker threads (0: every job runs on the caller alone).
    explicit anmWorkers(int count);
    ~anmWorkers();

    // The number of worker threads (the caller not counted).
    int count() const { return static_cast<int>(threads_.size()); }

    // Calls call(context, i) once for each i in [0, parts), here and on the
    // workers; returns when all are done.
    void run(int parts, void (*call)(void*, int), void* context);

    // Calls part(i) for each i in [0, parts) the same way.
    template <typename Part>
    void run(int parts, const Part& part)
    {
        run(parts, [](void* context, int i) { (*static_cast<const Part*>(context))(i); },
            const_cast<void*>(static_cast<const void*>(&part)));
    }

    // Waits awake, as run does for a begun part, until done() holds: true
    // then, false when it still does not after a wait far longer than a
    // part takes (the caller then sleeps on it).
    template <typename Done>
    static bool waitAwake(const Done& done)
    {
        const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + AwakeLimit;
        for (int spins = 1; !done(); ++spins)
            if (!pause(spins, until))
                return false;
        return true;
    }

private:
    // How long a wait stays awake.
    static const std::chrono::milliseconds AwakeLimit;
    // One turn of an awake wait: a pause, and now and then a yield to a
    // thread that shares the core; false once `until` has passed.
    static bool pause(int spins, std::chrono::steady_clock::time_point until);
    void work();

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*call_)(void*, int);
    void* context_;
    int parts_;
    int next_;                 // the next part to claim
    int callerCpu_;            // the core the calling thread started the job on
    std::atomic<int> running_; // parts the workers have claimed and not finished
    unsigned round_;
    bool quit_;
};

// Called by a worker as it wakes for a job, before it claims a part: a test
// holds the workers back with it to show that a job does not wait for them.
extern std::atomic<void (*)()> anmWorkersWakeHook;

#endif
