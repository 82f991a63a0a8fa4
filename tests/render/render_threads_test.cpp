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
