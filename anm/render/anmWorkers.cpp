#include "anm/render/anmWorkers.h"

#include <chrono>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::atomic<void (*)()> anmWorkersWakeHook(nullptr);

// Far longer than a part takes, so that only a worker stalled for good
// reason (a debugger, a machine swapping) sends the caller to sleep.
const std::chrono::milliseconds anmWorkers::AwakeLimit(50);

bool anmWorkers::pause(int spins, std::chrono::steady_clock::time_point until)
{
#if defined(__SSE2__)
    _mm_pause();
#endif
    if (spins % 256)
        return true;
    if (std::chrono::steady_clock::now() > until)
        return false;
    std::this_thread::yield();
    return true;
}

anmWorkers::anmWorkers(int count)
    : call_(nullptr), context_(nullptr), parts_(0), next_(0), callerCpu_(-1), running_(0), round_(0), quit_(false)
{
    for (int i = 0; i < count; ++i)
        threads_.emplace_back([this] { work(); });
}

anmWorkers::~anmWorkers()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void anmWorkers::run(int parts, void (*call)(void*, int), void* context)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        call_ = call;
        context_ = context;
        parts_ = parts;
        next_ = 0;
#ifdef __linux__
        callerCpu_ = sched_getcpu();
#endif
        ++round_;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> hold(lock_);
    while (next_ < parts_) {
        const int i = next_++;
        hold.unlock();
        call(context, i);
        hold.lock();
    }
    if (running_.load() != 0) {
        hold.unlock();
        waitAwake([this] { return running_.load(std::memory_order_acquire) == 0; });
        hold.lock();
    }
    done_.wait(hold, [this] { return running_.load() == 0; });
}

void anmWorkers::work()
{
#ifdef __linux__
    // Woken on the core the calling thread runs on, a worker does not take
    // it over: the calling thread claims the parts meanwhile.
    sched_param none = {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
    // Named, for the system's tools and for the benchmarks that time it.
    pthread_setname_np(pthread_self(), "anm-worker");
#endif
    unsigned seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return quit_ || round_ != seen; });
        if (quit_)
            return;
        seen = round_;
        if (void (*hook)() = anmWorkersWakeHook.load()) {
            hold.unlock();
            hook();
            hold.lock();
        }
#ifdef __linux__
        // Running on the calling thread's core, a worker could only take
        // turns with it there: better it claims nothing.
        if (sched_getcpu() == callerCpu_)
            continue;
#endif
        // Parts of a later job are as good: call and context are read with
        // the claim.
        while (next_ < parts_) {
            const int i = next_++;
            void (*call)(void*, int) = call_;
            void* context = context_;
            ++running_;
            hold.unlock();
            call(context, i);
            hold.lock();
            if (--running_ == 0)
                done_.notify_one();
        }
    }
}
