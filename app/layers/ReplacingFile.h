#ifndef REPLACINGFILE_H
#define REPLACINGFILE_H

#include <QByteArray>
#include <QString>

// A new file written beside a target and put in its place only when whole:
// it is created exclusively under a unique hidden name in the target's
// folder, given the old file's permissions (or the usual ones), synced,
// renamed over the target, and the folder synced after the rename. A
// failure, a crash or a power cut leaves either the old file or the new one;
// a file never committed is removed.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Creates the new file; false with *error set when the folder refuses it.
    bool create(QString *error);
    // The open descriptor of the new file (-1 once closed).
    int descriptor() const { return fd; }
    // Its name, for writers that open it themselves.
    const QByteArray &temporaryName() const { return temporary; }
    // Closes the descriptor, for those writers.
    void closeDescriptor();
    // Puts the new file in the target's place.
    bool commit(QString *error);

    static QString reasonOf(int error);

private:
    bool fail(int error, QString *message);

    QByteArray folder;
    QByteArray finalName;
    QByteArray temporary;
    int fd = -1;
    bool created = false;
};

#endif
