#ifndef BACKGROUNDJOB_H
#define BACKGROUNDJOB_H

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// One piece of work on a thread of its own, owned by this object: the
// constructor starts the thread and the destructor waits for it, so the
// work never outlives what it reports to. finished() and progressed()
// arrive queued on the thread that made the job; progressed() is
// compressed, at most one waits in the queue however often the work
// reports. Nothing here polls: the owner's event loop sleeps until a
// signal comes.
class BackgroundJob : public QObject
{
    Q_OBJECT

public:
    // `name` names the thread for the system's tools (at most 15 characters).
    BackgroundJob(const char *name, std::function<void(BackgroundJob &job)> work, QObject *parent = nullptr);
    ~BackgroundJob() override;

    // From the work, on its thread: asks for a progressed() signal.
    void reportProgress();

    // On the owner's thread: whether finished() has been delivered.
    bool isFinished() const { return m_finished; }
    // Blocks until the work has ended and its thread is joined.
    void wait();

signals:
    void progressed();
    void finished();

private:
    std::atomic<bool> m_progressQueued{false};
    bool m_finished = false;
    std::thread m_thread;
};

#endif
