#include "EditJournal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QObject>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char magic[8] = {'Q', 'L', 'E', 'D', 'J', 'R', 'N', 'L'};
const quint32 recordSync = 0x314A5251; // "QRJ1" read little-endian
// A length field beyond these is damage, not data: nothing that large is ever written.
const quint32 maxHeaderBytes = 1u << 20;
const quint32 maxRecordBytes = 64u << 20;
const quint32 maxFiles = 16;
const int headerPrefix = 8 + 4 + 4 + 4; // magic, version, length, CRC
const int recordPrefix = 4 + 4 + 4 + 4; // sync, length, sequence, CRC

quint32 crcTable[256];

void makeCrcTable()
{
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

// CRC-32 (IEEE), continued from `crc`.
quint32 crc32(const char *data, qint64 size, quint32 crc = 0)
{
    static std::once_flag once;
    std::call_once(once, makeCrcTable);
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = crcTable[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, qint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

void putBytes(QByteArray &out, const QByteArray &bytes)
{
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

// Reads little-endian fields from a bounded buffer; past the end every read
// fails and leaves the reader failed.
class Reader
{
public:
    Reader(const char *data, qint64 size) : p(data), left(size) {}

    bool ok() const { return good; }
    bool atEnd() const { return good && left == 0; }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        return qFromLittleEndian<quint32>(p - 4);
    }
    qint64 i64()
    {
        if (!take(8))
            return 0;
        return qFromLittleEndian<qint64>(p - 8);
    }
    quint8 u8()
    {
        if (!take(1))
            return 0;
        return quint8(p[-1]);
    }
    quint16 u16()
    {
        if (!take(2))
            return 0;
        return qFromLittleEndian<quint16>(p - 2);
    }
    QByteArray bytes(quint32 limit)
    {
        const quint32 n = u32();
        if (!good || n > limit || qint64(n) > left) {
            good = false;
            return QByteArray();
        }
        QByteArray out(p, int(n));
        take(n);
        return out;
    }

private:
    bool take(qint64 n)
    {
        if (!good || n > left) {
            good = false;
            return false;
        }
        p += n;
        left -= n;
        return true;
    }

    const char *p;
    qint64 left;
    bool good = true;
};

QByteArray encodeEntry(const JournalEntry &e)
{
    QByteArray out(int(28 + 8 * e.vertices.size()), Qt::Uninitialized);
    char *p = out.data();
    auto put = [&p](quint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    *p++ = char(e.kind);
    *p++ = char(e.layer);
    qToLittleEndian(e.width, p);
    p += 2;
    put(e.colour);
    put(quint32(e.rect.x()));
    put(quint32(e.rect.y()));
    put(quint32(e.rect.width()));
    put(quint32(e.rect.height()));
    put(quint32(e.vertices.size()));
    for (const QPoint &v : e.vertices) {
        put(quint32(v.x()));
        put(quint32(v.y()));
    }
    return out;
}

bool decodeEntry(const char *data, qint64 size, JournalEntry *e)
{
    Reader r(data, size);
    const quint8 kind = r.u8();
    if (kind < JournalEntry::Stroke || kind > JournalEntry::Redo)
        return false;
    e->kind = JournalEntry::Kind(kind);
    e->layer = r.u8();
    e->width = r.u16();
    e->colour = r.u32();
    const int x = int(r.u32());
    const int y = int(r.u32());
    const int w = int(r.u32());
    const int h = int(r.u32());
    e->rect = QRect(x, y, w, h);
    const quint32 n = r.u32();
    // The count must match the bytes that are there, before anything is reserved.
    if (!r.ok() || qint64(n) * 8 != size - 28)
        return false;
    e->vertices.clear();
    e->vertices.reserve(n);
    for (quint32 i = 0; i < n; ++i) {
        const int vx = int(r.u32());
        const int vy = int(r.u32());
        e->vertices.emplace_back(vx, vy);
    }
    return r.atEnd();
}

QByteArray encodeHeader(const QVector<EditJournal::FileIdentity> &files)
{
    QByteArray payload;
    put64(payload, QDateTime::currentMSecsSinceEpoch());
    put32(payload, quint32(files.size()));
    for (const EditJournal::FileIdentity &f : files) {
        putBytes(payload, f.path.toUtf8());
        put64(payload, f.size);
        put64(payload, f.modifiedMs);
        putBytes(payload, f.hash);
        put32(payload, quint32(f.layerSize.width()));
        put32(payload, quint32(f.layerSize.height()));
    }
    QByteArray out(magic, sizeof magic);
    put32(out, EditJournal::FormatVersion);
    put32(out, quint32(payload.size()));
    put32(out, crc32(payload.constData(), payload.size()));
    out.append(payload);
    return out;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A rename or an unlink is only durable once the folder is synced.
bool syncFolder(const QString &file)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Writes the journal off the UI thread. Jobs run in the order they were
// queued; records queued together are written at once and synced once.
struct EditJournal::Worker
{
    struct Job
    {
        enum Type
        {
            Begin,
            Resume,
            Record,
            End,
            Close
        };
        Type type;
        QString path;
        QVector<FileIdentity> files;
        JournalEntry entry;
        quint32 sequence = 0;
        qint64 keepBytes = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Job> jobs;
    quint64 queued = 0;
    quint64 finished = 0;
    bool stopping = false;
    bool failedFlag = false;
    std::function<void(const QString &)> report;

    // Worker-side state.
    int fd = -1;
    bool broken = false;
    bool reported = false;
    QString path;

    std::thread thread;

    explicit Worker(std::function<void(const QString &)> reporter) : report(std::move(reporter))
    {
        thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
        closeFile();
    }

    void push(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
            ++queued;
        }
        wake.notify_one();
    }

    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return finished == queued; });
    }

    void run()
    {
        for (;;) {
            std::deque<Job> batch;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return;
                batch.swap(jobs);
            }
            const quint64 n = batch.size();
            // Records queued together go out in one write and one sync.
            QByteArray records;
            for (Job &job : batch) {
                if (job.type == Job::Record) {
                    if (fd >= 0 && !broken)
                        records += EditJournal::encodeRecord(job.entry, job.sequence);
                    continue;
                }
                writeAndSync(records);
                switch (job.type) {
                case Job::Begin:
                    start(job.path, job.files);
                    break;
                case Job::Resume:
                    carryOn(job.path, job.keepBytes);
                    break;
                case Job::End:
                    closeFile();
                    if (::unlink(QFile::encodeName(job.path).constData()) == 0 || errno == ENOENT)
                        syncFolder(job.path);
                    break;
                case Job::Close:
                    closeFile();
                    break;
                case Job::Record:
                    break;
                }
            }
            writeAndSync(records);
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished += n;
            }
            done.notify_all();
        }
    }

    void writeAndSync(QByteArray &records)
    {
        if (records.isEmpty())
            return;
        if (fd >= 0 && !broken) {
            if (!writeAll(fd, records.constData(), records.size()))
                fail(QStringLiteral("could not write %1: %2").arg(path, systemError()));
            else if (::fdatasync(fd) != 0)
                fail(QStringLiteral("could not sync %1: %2").arg(path, systemError()));
        }
        records.clear();
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void fail(const QString &why)
    {
        broken = true;
        closeFile();
        {
            std::lock_guard<std::mutex> lock(mutex);
            failedFlag = true;
        }
        if (!reported && report) {
            reported = true;
            report(why);
        }
    }

    void reset(const QString &newPath)
    {
        closeFile();
        path = newPath;
        broken = false;
        reported = false;
        std::lock_guard<std::mutex> lock(mutex);
        failedFlag = false;
    }

    // The header goes to a temporary file that is synced and renamed over the
    // journal, so a journal on disk always starts with a whole header.
    void start(const QString &journal, QVector<FileIdentity> files)
    {
        reset(journal);
        for (FileIdentity &f : files)
            if (f.size >= 0 && f.hash.isEmpty())
                f.hash = EditJournal::hashFile(f.path);
        if (!QDir().mkpath(QFileInfo(journal).absolutePath())) {
            fail(QStringLiteral("could not create the folder of %1").arg(journal));
            return;
        }
        const QString temporary = journal + QStringLiteral(".new");
        const QByteArray tmp = QFile::encodeName(temporary);
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(QStringLiteral("could not create %1: %2").arg(temporary, systemError()));
            return;
        }
        const QByteArray header = encodeHeader(files);
        if (!writeAll(fd, header.constData(), header.size()) || ::fdatasync(fd) != 0) {
            fail(QStringLiteral("could not write %1: %2").arg(temporary, systemError()));
            ::unlink(tmp.constData());
            return;
        }
        // The descriptor stays valid across the rename: records follow the header.
        if (::rename(tmp.constData(), QFile::encodeName(journal).constData()) != 0) {
            fail(QStringLiteral("could not replace %1: %2").arg(journal, systemError()));
            ::unlink(tmp.constData());
            return;
        }
        syncFolder(journal);
    }

    void carryOn(const QString &journal, qint64 keepBytes)
    {
        reset(journal);
        fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, keepBytes) != 0 || ::lseek(fd, keepBytes, SEEK_SET) < 0
            || ::fdatasync(fd) != 0)
            fail(QStringLiteral("could not continue %1: %2").arg(journal, systemError()));
    }
};

EditJournal::EditJournal() : journalPath(defaultPath()), uiContext(std::make_unique<QObject>())
{
}

EditJournal::~EditJournal()
{
    if (worker) {
        worker->push({Worker::Job::Close, QString(), {}, {}, 0, 0});
        worker->waitIdle();
        // Before the context its reports are queued to.
        worker.reset();
    }
}

QString EditJournal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/edits.journal");
}

void EditJournal::setPath(const QString &path)
{
    if (path != journalPath)
        unlock();
    journalPath = path;
}

QStringList EditJournal::candidatePaths(const QString &path)
{
    const QFileInfo info(path);
    const QString stem = info.dir().filePath(info.completeBaseName());
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QStringList paths{path};
    for (int i = 2; i <= 9; ++i)
        paths << stem + QLatin1Char('-') + QString::number(i) + suffix;
    return paths;
}

namespace {

QString lockPath(const QString &journal)
{
    return journal + QStringLiteral(".lock");
}

} // namespace

bool EditJournal::inUse(const QString &path)
{
    QLockFile probe(lockPath(path));
    // A program that holds it for hours is still there; one that was killed
    // left a lock whose process is gone, and that lock is stale.
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

bool EditJournal::lock()
{
    if (lockFile && lockFile->fileName() == lockPath(journalPath) && lockFile->isLocked())
        return true;
    unlock();
    QDir().mkpath(QFileInfo(journalPath).absolutePath());
    auto candidate = std::make_unique<QLockFile>(lockPath(journalPath));
    candidate->setStaleLockTime(0);
    if (!candidate->tryLock(0))
        return false;
    lockFile = std::move(candidate);
    return true;
}

void EditJournal::unlock()
{
    lockFile.reset();
}

EditJournal::FileIdentity EditJournal::identify(const QString &file)
{
    FileIdentity id;
    const QFileInfo info(file);
    id.path = info.absoluteFilePath();
    if (info.isFile()) {
        id.size = info.size();
        id.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    }
    return id;
}

QByteArray EditJournal::hashFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return QByteArray();
    return hash.result();
}

bool EditJournal::matches(const FileIdentity &identity)
{
    const FileIdentity now = identify(identity.path);
    if (identity.size < 0)
        return now.size < 0;
    return now.size == identity.size && now.modifiedMs == identity.modifiedMs && !identity.hash.isEmpty()
           && hashFile(identity.path) == identity.hash;
}

void EditJournal::startWorker()
{
    if (worker)
        return;
    // Reports cross to the UI thread; queued to a context object of the
    // journal, they are dropped if the journal is gone by then.
    QObject *context = uiContext.get();
    worker = std::make_unique<Worker>([this, context](const QString &why) {
        QMetaObject::invokeMethod(
            context,
            [this, why] {
                if (errorHandler)
                    errorHandler(QStringLiteral("Unsaved edits are not journalled: ") + why);
            },
            Qt::QueuedConnection);
    });
}

bool EditJournal::begin(const QVector<FileIdentity> &files)
{
    if (journalPath.isEmpty())
        return false;
    if (!lock() && inUse(journalPath)) {
        // Another running program journals here: take the next free place.
        for (const QString &other : candidatePaths(journalPath).mid(1)) {
            const QString previous = journalPath;
            setPath(other);
            if (lock())
                break;
            setPath(previous);
        }
    }
    startWorker();
    QVector<FileIdentity> identities = files;
    for (int i = 0; i < identities.size() && i < layerSizes.size(); ++i)
        if (identities[i].layerSize.isEmpty())
            identities[i].layerSize = layerSizes[i];
    worker->push({Worker::Job::Begin, journalPath, identities, {}, 0, 0});
    nextSeq = 0;
    isActive = true;
    return true;
}

bool EditJournal::resume(const Recovered &recovered)
{
    if (journalPath.isEmpty() || !recovered.valid || (!lock() && inUse(journalPath)))
        return false;
    startWorker();
    worker->push({Worker::Job::Resume, journalPath, {}, {}, 0, recovered.validBytes});
    nextSeq = quint32(recovered.entries.size());
    isActive = true;
    return true;
}

void EditJournal::append(const JournalEntry &entry)
{
    if (!isActive || !worker)
        return;
    // Encoding and checksumming are the worker's: the UI thread only copies.
    worker->push({Worker::Job::Record, QString(), {}, entry, nextSeq++, 0});
}

void EditJournal::flush()
{
    if (worker)
        worker->waitIdle();
}

void EditJournal::end()
{
    // Only a journal this program began goes: one left behind by a crash
    // waits for the offer to restore it.
    if (!isActive)
        return;
    worker->push({Worker::Job::End, journalPath, {}, {}, 0, 0});
    worker->waitIdle();
    isActive = false;
    nextSeq = 0;
    unlock();
}

bool EditJournal::failed() const
{
    if (!worker)
        return false;
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->failedFlag;
}

void EditJournal::setErrorHandler(std::function<void(const QString &)> handler)
{
    errorHandler = std::move(handler);
}

QByteArray EditJournal::encodeRecord(const JournalEntry &entry, quint32 sequence)
{
    const QByteArray payload = encodeEntry(entry);
    QByteArray out;
    out.reserve(recordPrefix + payload.size());
    put32(out, recordSync);
    put32(out, quint32(payload.size()));
    put32(out, sequence);
    // The CRC covers the length and the sequence number as well as the payload.
    quint32 crc = crc32(out.constData() + 4, 8);
    crc = crc32(payload.constData(), payload.size(), crc);
    put32(out, crc);
    out.append(payload);
    return out;
}

EditJournal::Recovered EditJournal::read(const QString &path)
{
    Recovered result;
    QFile file(path);
    if (!file.exists())
        return result;
    result.found = true;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const qint64 size = file.size();
    if (size < headerPrefix)
        return result;
    // Mapped, not read: a huge or garbled file costs no memory of its own.
    const char *data = reinterpret_cast<const char *>(file.map(0, size));
    QByteArray whole;
    if (!data) {
        whole = file.readAll();
        if (whole.size() != size)
            return result;
        data = whole.constData();
    }

    if (std::memcmp(data, magic, sizeof magic) != 0)
        return result;
    Reader prefix(data + 8, 12);
    result.version = prefix.u32();
    const quint32 headerLength = prefix.u32();
    const quint32 headerCrc = prefix.u32();
    if (result.version != FormatVersion || headerLength > maxHeaderBytes || headerLength > size - headerPrefix)
        return result;
    const char *header = data + headerPrefix;
    if (crc32(header, headerLength) != headerCrc)
        return result;
    Reader h(header, headerLength);
    h.i64(); // when the journal was begun
    const quint32 fileCount = h.u32();
    if (!h.ok() || fileCount > maxFiles)
        return result;
    for (quint32 i = 0; i < fileCount; ++i) {
        FileIdentity f;
        f.path = QString::fromUtf8(h.bytes(maxHeaderBytes));
        f.size = h.i64();
        f.modifiedMs = h.i64();
        f.hash = h.bytes(1024);
        const int w = int(h.u32());
        const int hgt = int(h.u32());
        f.layerSize = QSize(w, hgt);
        result.files.append(f);
    }
    if (!h.atEnd()) {
        result.files.clear();
        return result;
    }
    result.valid = true;

    // Records: the whole ones up to the first damage are kept. An edit after
    // a lost one would be replayed onto a picture the user never saw, so
    // what follows the damage only counts towards `lost`.
    qint64 at = headerPrefix + qint64(headerLength);
    result.validBytes = at;
    bool damaged = false;
    qint64 highestSeq = -1;
    while (at < size) {
        bool framed = false;
        quint32 length = 0;
        if (size - at >= recordPrefix) {
            Reader r(data + at, recordPrefix);
            const quint32 sync = r.u32();
            length = r.u32();
            const quint32 seq = r.u32();
            const quint32 crc = r.u32();
            if (sync == recordSync && length <= maxRecordBytes && length <= size - at - recordPrefix) {
                const char *payload = data + at + recordPrefix;
                quint32 check = crc32(data + at + 4, 8);
                check = crc32(payload, length, check);
                JournalEntry entry;
                if (check == crc && decodeEntry(payload, length, &entry)) {
                    framed = true;
                    if (!damaged && seq == result.entries.size()) {
                        result.entries.push_back(std::move(entry));
                        result.validBytes = at + recordPrefix + length;
                    } else {
                        damaged = true;
                    }
                    highestSeq = std::max<qint64>(highestSeq, seq);
                }
            }
        }
        if (framed) {
            at += recordPrefix + length;
            continue;
        }
        // Damage: look for the next record that frames, so that the records
        // behind it are counted as lost rather than guessed at.
        damaged = true;
        const char *next = nullptr;
        for (qint64 p = at + 1; p + 4 <= size; ++p)
            if (qFromLittleEndian<quint32>(data + p) == recordSync) {
                next = data + p;
                break;
            }
        if (!next) {
            // A torn tail: at least the record it began.
            highestSeq = std::max<qint64>(highestSeq, qint64(result.entries.size()));
            break;
        }
        at = next - data;
    }
    if (damaged)
        result.lost = int(std::max<qint64>(highestSeq + 1 - qint64(result.entries.size()), 1));
    return result;
}
