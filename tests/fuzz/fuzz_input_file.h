#ifndef FUZZ_INPUT_FILE_H
#define FUZZ_INPUT_FILE_H

// The loaders read named files, so each fuzz input is written to a file of
// this process in a memory-backed directory first.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

inline QString fuzzInputPath(const char *suffix)
{
    const char *shm = "/dev/shm";
    const QString dir = QDir(shm).exists() ? QString::fromLatin1(shm) : QDir::tempPath();
    return QStringLiteral("%1/layers-fuzz-%2%3").arg(dir).arg(::getpid()).arg(QLatin1String(suffix));
}

inline void writeFuzzInput(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
}

#endif
