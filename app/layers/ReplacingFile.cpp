/*
 * Writes a file under a temporary name that mkstemp creates in the target's folder. commit then
 * gives it the target's permissions, syncs it, closes it and renames it over the target. The
 * destructor removes the temporary file if commit never renamed it.
 */
#include "ReplacingFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReplacingFile::ReplacingFile(const QString &target)
{
    const QFileInfo info(target);
    folder = QFile::encodeName(info.absolutePath());
    finalName = QFile::encodeName(info.absoluteFilePath());
    // Putting it in the target's folder keeps the rename within one file system; mkstemp replaces
    // the XXXXXX.
    temporary = folder + "/." + QFile::encodeName(info.fileName()) + ".saving-XXXXXX";
}

ReplacingFile::~ReplacingFile()
{
    closeDescriptor();
    if (created)
        ::unlink(temporary.constData());
}

QString ReplacingFile::reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool ReplacingFile::create(QString *error)
{
    // mkstemp rewrites the Xs in place, so every later call uses the real name.
    fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = reasonOf(errno);
        return false;
    }
    created = true;
    return true;
}

void ReplacingFile::closeDescriptor()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool ReplacingFile::fail(int error, QString *message)
{
    closeDescriptor();
    *message = reasonOf(error);
    return false;
}

bool ReplacingFile::commit(QString *error)
{
    if (!created)
        return fail(EBADF, error);
    struct stat old;
    mode_t mode;
    if (::stat(finalName.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so the old mask goes back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // A writer that closed the descriptor gets it reopened for the chmod and the sync.
    if (fd < 0) {
        fd = ::open(temporary.constData(), O_RDWR);
        if (fd < 0)
            return fail(errno, error);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(errno, error);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno, error);
    if (::rename(temporary.constData(), finalName.constData()) != 0)
        return fail(errno, error);
    // The temporary name no longer exists, so the destructor must not unlink it.
    created = false;
    // The rename itself must reach the disk, or a power cut may leave the
    // old name pointing nowhere.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
