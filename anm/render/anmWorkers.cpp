#include "anm/render/anmWorkers.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

std::atomic<void (*)()> anmWorkersWakeHook(nullptr);

anmWorkers::anmWorkers(int count)
    : call_(nullptr), context_(nullptr), parts_(0), next_(0), callerCpu_(-1), running_(0), round_(0), quit_(false)
{
    threads_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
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
    std::unique_lock<std::mutex> hold(lock_);
    call_ = call;
    context_ = context;
    parts_ = parts;
    next_ = 0;
#ifdef __linux__
    callerCpu_ = sched_getcpu();
#endif
    ++round_;
    // Only when there is a part for them: a job of one part is the
    // caller's alone.
    if (parts > 1 && !threads_.empty()) {
        hold.unlock();
        wake_.notify_all();
        hold.lock();
    }
    while (next_ < parts_) {
        const int i = next_++;
        hold.unlock();
        call(context, i);
        hold.lock();
    }
    // Only parts a worker has begun are waited for, asleep.
    done_.wait(hold, [this] { return running_ == 0; });
}

void anmWorkers::work()
{
#ifdef __linux__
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
                done_.notify_all();
        }
    }
}
