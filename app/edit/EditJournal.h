#ifndef EDITJOURNAL_H
#define EDITJOURNAL_H

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLockFile;
class QObject;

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
        Redo = 4,   // the newest undone edit of each layer done again
        Pixels = 5  // a rectangle of layer pixels as they are (what a save left unsaved)
    };

    // Undo and Redo: the layers they act on, when not both.
    enum LayerBits : std::uint8_t
    {
        EachLayer = 0, // what journals written before the bits knew
        BaseBit = 1,
        LensBit = 2
    };

    Kind kind = Stroke;
    // 0 the base layer, 1 the lens layer (Stroke, Fill and Pixels); the
    // LayerBits of the layers an Undo or Redo acts on.
    std::uint8_t layer = 0;
    QRgb colour = 0;
    // Stroke width in layer pixels (Stroke).
    std::uint16_t width = 1;
    // Stroke: the polyline's vertices in layer pixels.
    std::vector<QPoint> vertices;
    // Fill and Pixels: the rectangle in layer pixels.
    QRect rect;
    // Pixels: the colours of `rect` (Format_RGB32, its size).
    QImage pixels;
    // Pixels: how many of the user's edits the rectangle stands for.
    std::uint32_t edits = 0;

    bool operator==(const JournalEntry &o) const
    {
        return kind == o.kind && layer == o.layer && colour == o.colour && width == o.width
               && vertices == o.vertices && rect == o.rect && edits == o.edits && pixels == o.pixels;
    }

    // The edits the user made that `entries`, replayed in order, leave
    // applied: what the user would count, not the records (an edit of both
    // layers is two, an undo takes one back).
    static int userEdits(const std::vector<JournalEntry> &entries);
};

// The journal of unsaved edits: every edit is appended as it is made, so that
// after a crash or a kill the next start can offer to restore them.
//
// The file (see JournalFormat) names the layer files the edits apply to and
// frames each entry, so that a torn or garbled tail is recognised and only the
// whole records before it are replayed. All encoding, writing, syncing and
// hashing happens on a worker thread; the UI thread only copies and queues.
class EditJournal
{
public:
    // What identifies a layer file: a journal only applies to the same files.
    struct FileIdentity
    {
        QString path;
        qint64 size = -1; // -1: there is no such file
        qint64 modifiedMs = 0;
        QByteArray hash;
        // The layer's size in pixels as it was edited: a base layer smaller
        // than the view is enlarged to the view when it is loaded.
        QSize layerSize;
    };

    // What a journal left behind holds.
    struct Recovered
    {
        bool found = false;          // a journal file exists
        bool valid = false;          // its header could be read
        QVector<FileIdentity> files; // base layer first, then the lens layer
        std::vector<JournalEntry> entries;
        int lost = 0;                // records that were damaged or cut off
        quint32 version = 0;         // the format version the header names
        qint64 validBytes = 0;       // where the last whole record ends
    };

    enum
    {
        // 2 added Pixels entries and the layer bits of Undo and Redo;
        // journals of version 1 are read as well.
        FormatVersion = 2
    };

    EditJournal();
    // Waits for what was appended, then leaves the file in place: edits that
    // were neither saved nor discarded stay recoverable.
    ~EditJournal();
    EditJournal(const EditJournal &) = delete;
    EditJournal &operator=(const EditJournal &) = delete;

    // The journal in the user's data folder.
    static QString defaultPath();
    void setPath(const QString &path);
    const QString &path() const { return journalPath; }
    // Where a journal for `path` may be: the path itself, then the places
    // begin() turns to while another running program journals there.
    static QStringList candidatePaths(const QString &path);
    // Whether another running program journals at `path` (it holds its lock).
    static bool inUse(const QString &path);

    // Path (absolute), size and modification time; the content hash is left
    // empty for begin() to take off the UI thread.
    static FileIdentity identify(const QString &file);
    static QByteArray hashFile(const QString &file);
    // Whether the file still is what `identity` describes.
    static bool matches(const FileIdentity &identity);

    // The sizes of the layers shown (base, lens), for identities begun
    // without their own.
    void setLayerSizes(const QVector<QSize> &sizes) { layerSizes = sizes; }

    // Starts a fresh journal for these layer files, replacing an old one;
    // `first` are its opening entries, on disk together with the header (the
    // old journal is replaced only once they are). Returns at once; missing
    // hashes are computed by the worker. While another running program
    // journals at path(), the journal moves to the next free candidate path.
    bool begin(const QVector<FileIdentity> &files, std::vector<JournalEntry> first = {});
    bool active() const { return isActive; }
    // Returns at once; the entry is written and synced off the UI thread.
    void append(const JournalEntry &entry);
    // Waits until everything appended is on disk.
    void flush();
    // Ends the journal this program began: its file goes. Does nothing while
    // none is active, so a journal left behind by a crash stays.
    void end();

    // Entries appended since begin().
    int count() const { return int(nextSeq); }
    // True once writing failed; editing goes on without a journal until the next begin().
    bool failed() const;
    // Called on the UI thread, once per journal, when writing fails.
    void setErrorHandler(std::function<void(const QString &message)> handler);

    static Recovered read(const QString &path);
    // The framed record of one entry, as append() writes it.
    static QByteArray encodeRecord(const JournalEntry &entry, quint32 sequence);

private:
    struct Worker;
    void startWorker();
    bool lock();
    void unlock();

    QString journalPath;
    bool isActive = false;
    quint32 nextSeq = 0;
    QVector<QSize> layerSizes;
    std::unique_ptr<Worker> worker;
    // Lives on the UI thread: error reports are queued to it.
    std::unique_ptr<QObject> uiContext;
    std::function<void(const QString &)> errorHandler;
    // Held while the journal is active, so that another running program
    // neither offers these edits for restoring nor writes over them.
    std::unique_ptr<QLockFile> lockFile;
};

#endif
