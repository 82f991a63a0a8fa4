// The crew that saves and undoes large layers on every core: every part of a
// job runs once, on the caller and the crew's own threads together, job
// after job, and the crew's threads end with it.

#include "WorkCrew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(WorkCrewTest, RunsEveryPartOnceJobAfterJob)
{
    struct Case
    {
        unsigned helpers;
        std::size_t parts;
    };
    for (const Case c : {Case{0, 5}, Case{1, 1}, Case{1, 2}, Case{3, 0}, Case{3, 1000}}) {
        WorkCrew crew(c.helpers);
        EXPECT_EQ(crew.size(), c.helpers + 1);
        for (int job = 0; job < 20; ++job) {
            std::vector<std::atomic<int>> runs(c.parts);
            std::atomic<bool> workerInRange{true};
            crew.run(c.parts, [&](std::size_t i, unsigned worker) {
                ++runs[i];
                if (worker >= crew.size())
                    workerInRange = false;
            });
            // run() returned: every part has finished, none twice.
            for (std::size_t i = 0; i < c.parts; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "helpers " << c.helpers << " part " << i << " job " << job;
            EXPECT_TRUE(workerInRange);
        }
    }
}

TEST(WorkCrewTest, PartsRunAtTheSameTimeOnTheCrewsThreads)
{
    // The first part waits for the second to start: only a crew that runs
    // them side by side lets it through (the wait's bound only keeps a
    // broken crew from hanging the test).
    WorkCrew crew(1);
    std::mutex lock;
    std::condition_variable started;
    bool secondStarted = false;
    bool sawSecond = false;
    std::set<std::thread::id> threads;
    crew.run(2, [&](std::size_t i, unsigned) {
        std::unique_lock<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
        if (i == 1) {
            secondStarted = true;
            started.notify_all();
            return;
        }
        sawSecond = started.wait_for(hold, std::chrono::minutes(2), [&] { return secondStarted; });
    });
    EXPECT_TRUE(sawSecond);
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}
