#ifndef JOURNALFORMAT_H
#define JOURNALFORMAT_H

#include "EditJournal.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The journal's file: a header (magic, format version, length, CRC-32, then
// the layer files' identities), followed by one record per entry (sync word,
// length, sequence number, CRC-32 over length, sequence and payload, then
// the payload). Integers are little-endian. Whatever a damaged file holds,
// reading it allocates no more than the file's own size and returns only
// whole records in sequence.
class JournalFormat
{
public:
    enum
    {
        // The most pixels one Pixels entry holds.
        MaxPixels = 4 << 20
    };

    static QByteArray header(const QVector<EditJournal::FileIdentity> &files);
    static QByteArray record(const JournalEntry &entry, quint32 sequence);
    static EditJournal::Recovered read(const QString &path);
};

#endif
