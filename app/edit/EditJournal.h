#ifndef EDITJOURNAL_H
#define EDITJOURNAL_H

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

// One edit as the journal keeps it: what the user did, in layer pixels, not
// the pixels it changed. Replaying the entries in order over the layers as
// they were loaded gives the same layers bit for bit.
struct JournalEntry
{
    enum Kind : std::uint8_t
    {
        Stroke = 1, // a polyline through layer pixels (curve, line, single click)
        Fill = 2,   // a filled rectangle of layer pixels
        Undo = 3,   // the newest edit of each layer taken back
        Redo = 4    // the newest undone edit of each layer done again
    };

    Kind kind = Stroke;
    // 0 the base layer, 1 the lens layer (Stroke and Fill).
    std::uint8_t layer = 0;
    QRgb colour = 0;
    // Stroke width in layer pixels (Stroke).
    std::uint16_t width = 1;
    // Stroke: the polyline's vertices in layer pixels.
    std::vector<QPoint> vertices;
    // Fill: the rectangle in layer pixels.
    QRect rect;

    bool operator==(const JournalEntry &o) const
    {
        return kind == o.kind && layer == o.layer && colour == o.colour && width == o.width
               && vertices == o.vertices && rect == o.rect;
    }
};

// The journal of unsaved edits: every edit is appended as it is made, so that
// after a crash or a kill the next start can offer to restore them.
class EditJournal
{
public:
    // What identifies a layer file: a journal only applies to the same files.
    struct FileIdentity
    {
        QString path;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        QByteArray hash;
    };

    // What a journal left behind holds.
    struct Recovered
    {
        bool found = false;          // a journal file exists
        bool valid = false;          // its header could be read
        QVector<FileIdentity> files; // base layer first, then the lens layer
        std::vector<JournalEntry> entries;
        int lost = 0;                // records that were damaged or cut off
    };

    EditJournal();
    ~EditJournal();
    EditJournal(const EditJournal &) = delete;
    EditJournal &operator=(const EditJournal &) = delete;

    // The journal in the user's data folder.
    static QString defaultPath();
    void setPath(const QString &path);
    const QString &path() const { return journalPath; }

    static FileIdentity identify(const QString &file);
    // Whether the file still is what `identity` describes.
    static bool matches(const FileIdentity &identity);

    // Starts a fresh journal for these layer files, replacing an old one.
    bool begin(const QVector<FileIdentity> &files);
    bool active() const { return isActive; }
    // Returns at once; the entry is written and synced off the UI thread.
    void append(const JournalEntry &entry);
    // Waits until everything appended is on disk.
    void flush();
    // Ends the journal: its file goes.
    void end();

    static Recovered read(const QString &path);

private:
    QString journalPath;
    bool isActive = false;
};

#endif
