#include "BackgroundJob.h"

#ifdef __linux__
#include <pthread.h>
#endif

BackgroundJob::BackgroundJob(const char *name, std::function<void(BackgroundJob &job)> work, QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this, name, work = std::move(work)] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), name);
#else
        (void)name;
#endif
        work(*this);
        // The last thing the thread does with this object: the owner joins
        // it before the object goes, and the queued call goes with it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_finished = true;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

BackgroundJob::~BackgroundJob()
{
    wait();
}

void BackgroundJob::reportProgress()
{
    if (m_progressQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_progressQueued = false;
            emit progressed();
        },
        Qt::QueuedConnection);
}

void BackgroundJob::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
