// The filtered renderer's threads: a frame is the picture one thread draws,
// and it finishes even when no worker gets to run.

#include "tests/render/render_scene.h"

#include "anm/render/anmWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the workers at their wake until opened.
struct Gate
{
    std::mutex lock;
    std::condition_variable opened;
    std::condition_variable arrived;
    bool open = true;
    int held = 0; // wakes that found the gate shut
};
Gate gate;

void waitAtGate()
{
    std::unique_lock<std::mutex> hold(gate.lock);
    if (!gate.open) {
        ++gate.held;
        gate.arrived.notify_all();
    }
    gate.opened.wait(hold, [] { return gate.open; });
}

void setGate(bool open)
{
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = open;
    }
    gate.opened.notify_all();
}

} // namespace

// On 2 and 4 threads, with the workers free and with every worker held at
// its wake (as when the tile workers hold all cores): the frames along a
// path and after an edit are those one thread draws, and a frame with the
// workers held finishes on the calling thread alone.
TEST(FilteredThreads, FramesDoNotWaitForWorkersThatCannotRun)
{
    anmWorkersWakeHook = waitAtGate;
    const anmPoint path[] = {anmPoint(250.3f, 240.7f), anmPoint(262.0f, 251.5f), anmPoint(5.0f, 490.0f),
                             anmPoint(505.0f, 12.0f)};
    for (int threads : {2, 4})
        for (bool held : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, workers " << (held ? "held" : "free"));
            renderscene::ThreadedScenes s(threads);
            gate.held = 0;
            setGate(!held);
            for (int step = 0; step < 5; ++step) {
                const anmPoint at = path[step % 4];
                if (step == 4) {
                    // A later edit under a side band: each part's kept columns follow.
                    for (int y = 200; y < 260; ++y)
                        for (int x = 160; x < 200; ++x)
                            s.source.setPixel(x, y, qRgb(240, 30, 30));
                    s.a.presentation->sourceChanged(anmRect(160, 200, 199, 259));
                    s.b.presentation->sourceChanged(anmRect(160, 200, 199, 259));
                }
                s.a.lens->setPosition(at);
                s.b.lens->setPosition(at);
                s.a.buffers->update(true);
                auto frame = std::async(std::launch::async, [&s] { s.b.buffers->update(true); });
                const bool finished = frame.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
                if (!finished)
                    setGate(true); // lets the frame end before the test fails
                frame.get();
                ASSERT_TRUE(finished) << "the frame waited for a held worker at step " << step;
                EXPECT_EQ(s.one, s.many) << "step " << step;
            }
            if (held) {
                // The frames did share out: every worker woke and was held.
                std::unique_lock<std::mutex> hold(gate.lock);
                EXPECT_TRUE(gate.arrived.wait_for(hold, std::chrono::seconds(60),
                                                  [threads] { return gate.held >= threads - 1; }));
            }
            setGate(true);
        }
    anmWorkersWakeHook = nullptr;
}

// A job whose last part runs on a worker: the calling thread, done with its
// own part, sleeps until the worker's ends instead of waiting awake. The
// worker looks at the caller's state as the system shows it, a
// millisecond apart while its part lasts: a caller waiting awake (it did
// for up to 50 ms) shows as running or ready to run, a sleeping one does
// not. The caller and the worker are held on two cores: a worker woken on
// the caller's takes nothing.
int workerCpu = 0;

void toWorkerCpu()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(workerCpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// The scheduler's state letter of thread `tid` of this process.
char threadState(pid_t tid)
{
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (!f)
        return '?';
    char line[512] = {};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    // "tid (name) S ...": the name may hold spaces, the state follows its ')'.
    const char* close = std::strrchr(line, ')');
    return close && close + 2 < line + n ? close[2] : '?';
}

TEST(FilteredThreads, CallerSleepsWhileAWorkerFinishesItsPart)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one core only";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    workerCpu = cpus[1];
    anmWorkersWakeHook = toWorkerCpu;

    const std::thread::id caller = std::this_thread::get_id();
    const pid_t callerTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::vector<int> awake; // per wait, the looks that found the caller running or ready
    {
        anmWorkers workers(1);
        for (int round = 0; round < 20 && awake.size() < 5; ++round) {
            std::mutex lock;
            std::condition_variable changed;
            bool workerBegan = false;
            bool callerDone = false;
            bool counted = false;
            int seenAwake = 0;
            workers.run(2, [&](int) {
                std::unique_lock<std::mutex> hold(lock);
                if (std::this_thread::get_id() != caller) {
                    workerBegan = true;
                    changed.notify_all();
                    changed.wait(hold, [&] { return callerDone; });
                    hold.unlock();
                    for (int look = 0; look < 100; ++look) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        const char state = threadState(callerTid);
                        seenAwake += state == 'R' ? 1 : 0;
                    }
                    return;
                }
                // The caller's part ends once the worker's has begun. The
                // other part is left to the worker alone, so this wait ends
                // however late the worker wakes.
                changed.wait(hold, [&] { return workerBegan; });
                counted = true;
                callerDone = true;
                changed.notify_all();
            });
            if (counted)
                awake.push_back(seenAwake);
        }
    }
    anmWorkersWakeHook = nullptr;
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    ASSERT_FALSE(awake.empty()) << "no worker ever took a part";
    // A caller preempted on its way to sleep may show as ready a few times.
    for (std::size_t i = 0; i < awake.size(); ++i)
        EXPECT_LE(awake[i], 10) << "wait " << i << ": the caller waited awake";
}
