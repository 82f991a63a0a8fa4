// A job on a thread of its own: it reports progress and its end as queued
// signals on the thread that made it, which turns its event loop meanwhile
// (nothing polls), and the job's owner joins the thread when the job goes.
#include "BackgroundJob.h"
#include "process_threads.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Turns the event loop, sleeping while nothing comes, until `done` holds.
template <typename Done>
void turnUntil(const Done &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

TEST(BackgroundJobTest, ProgressAndTheEndComeQueuedAndTheThreadEndsWithItsOwner)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reported = false;
    bool go = false;
    bool ended = false;
    std::thread::id worker;
    int progressed = 0;
    int finished = 0;
    int aliveWhileWaiting = -1;
    {
        BackgroundJob job("bg-job-test", [&](BackgroundJob &self) {
            worker = std::this_thread::get_id();
            // A hundred reports before the owner turns its loop: one signal.
            for (int i = 0; i < 100; ++i)
                self.reportProgress();
            std::unique_lock<std::mutex> lock(mutex);
            reported = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
            lock.unlock();
            self.reportProgress();
            ended = true;
        });
        QObject::connect(&job, &BackgroundJob::progressed, [&] {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            ++progressed;
        });
        QObject::connect(&job, &BackgroundJob::finished, [&] { ++finished; });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return reported; });
        }
        turnUntil([&] { return progressed > 0; });
        EXPECT_EQ(progressed, 1) << "reports waiting together come as one signal";
        EXPECT_NE(worker, std::this_thread::get_id());
        aliveWhileWaiting = threadsNamed("bg-job-test");
        EXPECT_FALSE(job.isFinished());
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        changed.notify_all();
        turnUntil([&] { return job.isFinished(); });
        EXPECT_EQ(progressed, 2);
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(aliveWhileWaiting, 1);
    EXPECT_EQ(threadsNamed("bg-job-test"), 0);
}

TEST(BackgroundJobTest, AJobThatGoesBeforeItsEndWaitsForItsWorkAndDropsItsSignals)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool go = false;
    bool ended = false;
    int arrived = 0;
    std::thread release;
    {
        BackgroundJob job("bg-job-gone", [&](BackgroundJob &self) {
            std::unique_lock<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
            lock.unlock();
            self.reportProgress();
            ended = true;
        });
        QObject::connect(&job, &BackgroundJob::progressed, [&] { ++arrived; });
        QObject::connect(&job, &BackgroundJob::finished, [&] { ++arrived; });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
        lock.unlock();
        // Let go by another thread while this one is on its way into the
        // job's destructor: the destructor returns only after the work.
        release = std::thread([&] {
            std::lock_guard<std::mutex> hold(mutex);
            go = true;
            changed.notify_all();
        });
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(threadsNamed("bg-job-gone"), 0);
    release.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, 0) << "what the job queued went with it";
}

} // namespace
