#ifndef ANM_WORKERS_H
#define ANM_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Threads kept from job to job that share out a job's parts with the
// calling thread. Starting a thread costs about as much as a small lens
// takes to draw, so they sleep between jobs until the next one.
//
// Whoever comes first claims the next part, and the calling thread claims
// until none is left: it waits only for parts a worker has begun, never
// for a worker that got no core (tile workers may hold both of a small
// machine's). Every wait sleeps on a condition variable: no thread burns a
// core while it waits. The workers are started by the constructor and
// joined by the destructor, the only owner of them.
// On Linux the workers are named "anm-worker".
class anmWorkers
{
public:
    // Starts `count` worker threads (0: every job runs on the caller alone).
    explicit anmWorkers(int count);
    // Wakes the workers, lets them end and joins them.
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

private:
    anmWorkers(const anmWorkers&) = delete;
    anmWorkers& operator=(const anmWorkers&) = delete;

    void work();

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*call_)(void*, int);
    void* context_;
    int parts_;
    int next_;      // the next part to claim
    int callerCpu_; // the core the calling thread started the job on
    int running_;   // parts the workers have claimed and not finished
    unsigned round_;
    bool quit_;
};

// Called by a worker as it wakes for a job, before it claims a part: a test
// holds the workers back with it to show that a job does not wait for them.
extern std::atomic<void (*)()> anmWorkersWakeHook;

#endif
