// The threads of this test process, as the system lists them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <set>

// The ids of this process's threads with the name given. A thread takes
// the name of the thread that started it, so helpers a named thread starts
// (GDAL's pool, for one) carry its name too.
inline std::set<long> threadIdsNamed(const QByteArray &name)
{
    std::set<long> ids;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ids.insert(task.toLong());
    }
    return ids;
}

inline int threadsNamed(const QByteArray &name)
{
    return int(threadIdsNamed(name).size());
}
