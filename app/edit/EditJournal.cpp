/*
 * Journals unsaved edits to disk, with writing done on a background Worker thread. On the UI
 * thread begin() locks the journal path, or the next free candidate, and queues a Begin job,
 * append() queues entries with rising sequence numbers, and end() queues an End job and waits for
 * it. The worker takes whatever is queued as one batch: the header goes through a temporary file
 * renamed over the journal, records are appended with one fdatasync per batch, and End unlinks the
 * file. The threads share only the job queue, the queued and finished counts and the failure flag,
 * all under the Worker's mutex.
 */
#include "EditJournal.h"

#include "JournalFormat.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops because write() may take only part of the buffer; EINTR retries, any other error returns
// false with errno left for systemError().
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

// Reads errno, so it has to run before any other call may change it, as the fail() messages do by
// building their text first.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Writes the journal off the UI thread. Jobs run in the order they were
// queued; records queued together are written at once and synced once.
struct EditJournal::Worker
{
    // One queued request: Begin uses path, files and first, Record uses entry and sequence, End
    // uses path, Close uses nothing.
    struct Job
    {
        enum Type
        {
            Begin,
            Record,
            End,
            Close
        };
        Type type;
        QString path;
        QVector<FileIdentity> files;
        JournalEntry entry;
        quint32 sequence = 0;
        std::vector<JournalEntry> first;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Job> jobs;
    // Jobs pushed and jobs processed; waitIdle() returns once both are equal, so a batch still
    // being written keeps it waiting even with the queue empty.
    quint64 queued = 0;
    quint64 finished = 0;
    bool stopping = false;
    // The UI thread's view of broken, read by failed() under the mutex.
    bool failedFlag = false;
    std::function<void(const QString &)> report;

    // Worker-side state.
    int fd = -1;
    // Once set, records are dropped until the next Begin resets it.
    bool broken = false;
    // Keeps report() to one call per journal.
    bool reported = false;
    QString path;

    std::thread thread;

    // The thread starts in the body, after report is set, and run() then waits on the mutex for
    // the first job.
    explicit Worker(std::function<void(const QString &)> reporter) : report(std::move(reporter))
    {
        thread = std::thread([this] { run(); });
    }

    // run() returns only once stopping is set and the queue is empty, so jobs pushed before
    // destruction are still done; the descriptor closes only after join, when no worker code can
    // use it.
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
                // Takes all pending jobs at once and releases the lock, so push() never waits on
                // disk I/O.
                batch.swap(jobs);
            }
            const quint64 n = batch.size();
            // Records queued together go out in one write and one sync.
            QByteArray records;
            for (Job &job : batch) {
                if (job.type == Job::Record) {
                    if (fd >= 0 && !broken)
                        records += JournalFormat::record(job.entry, job.sequence);
                    continue;
                }
                // Records collected so far go out before any other job, keeping queued order: for
                // Record 3, Record 4, End, records 3 and 4 are written and synced before the file
                // is closed and unlinked.
                writeAndSync(records);
                switch (job.type) {
                case Job::Begin:
                    start(job.path, job.files, job.first);
                    break;
                case Job::End:
                    closeFile();
                    // A journal already gone counts as removed; only then is the folder synced so
                    // the removal survives a crash.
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
                // Jobs whose records were dropped count as finished too, so waitIdle() returns
                // after a failure.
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
        // Cleared on every path, also when nothing was written, so records never carry over into
        // the next job's file.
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
        // The descriptor closes at once, so later batches skip their writes; report runs on this
        // worker thread.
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

    // Called by each Begin: the failure state goes, so failed() is false again and the next error
    // is reported anew.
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
    void start(const QString &journal, QVector<FileIdentity> files, const std::vector<JournalEntry> &first)
    {
        reset(journal);
        // Only existing files get a hash here, off the UI thread; a missing one keeps size -1 and
        // no hash.
        for (FileIdentity &f : files)
            if (f.size >= 0 && f.hash.isEmpty())
                f.hash = EditJournal::hashFile(f.path);
        if (!QDir().mkpath(QFileInfo(journal).absolutePath())) {
            fail(QStringLiteral("could not create the folder of %1").arg(journal));
            return;
        }
        const QString temporary = journal + QStringLiteral(".new");
        const QByteArray tmp = QFile::encodeName(temporary);
        // New files are owner-only; O_TRUNC discards a .new left by an earlier failed start.
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(QStringLiteral("could not create %1: %2").arg(temporary, systemError()));
            return;
        }
        QByteArray header = JournalFormat::header(files);
        // Opening entries are numbered 0 up to first.size() minus 1, which is where begin() starts
        // nextSeq.
        for (size_t i = 0; i < first.size(); ++i)
            header += JournalFormat::record(first[i], quint32(i));
        // When writing or the rename fails, the temporary file is removed and the old journal
        // stays as it was.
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
};

// uiContext is made on the constructing thread, which is where queued error reports then run.
EditJournal::EditJournal() : journalPath(defaultPath()), uiContext(std::make_unique<QObject>())
{
}

EditJournal::~EditJournal()
{
    if (worker) {
        // The Close job and the wait make sure every appended record is synced before the worker
        // stops; no End job is sent, so the file stays.
        worker->push({Worker::Job::Close, QString(), {}, {}, 0, {}});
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
    // The lock belongs to the old path, so it is released when the path changes.
    if (path != journalPath)
        unlock();
    journalPath = path;
}

// Example: /d/edits.journal gives itself, then /d/edits-2.journal through /d/edits-9.journal, nine
// paths; a name without a suffix gets no dot.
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
    // A zero timeout only tries; when the lock can be taken nobody holds it, and it is released
    // again at once.
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    // Any other lock error, such as a folder that cannot be written, is not taken as another
    // program.
    return probe.error() == QLockFile::LockFailedError;
}

bool EditJournal::lock()
{
    if (lockFile && lockFile->fileName() == lockPath(journalPath) && lockFile->isLocked())
        return true;
    unlock();
    // The lock file lives beside the journal, so its folder must exist first; on failure lockFile
    // stays empty.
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

// A path that is missing or not a regular file keeps size -1 and modifiedMs 0.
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
    // A layer of gigabytes is known by its size and its two ends (beside
    // the modification time the identity holds): reading it all would take
    // minutes for every journal begun.
    const qint64 whole = qint64(256) << 20;
    const qint64 end = qint64(4) << 20;
    // Example: a 300 MiB file hashes its size as decimal text, its first 4 MiB and its last 4 MiB;
    // a file of 256 MiB or less is hashed whole. An unreadable file gives an empty hash.
    if (f.size() > whole) {
        hash.addData(QByteArray::number(f.size()));
        hash.addData(f.read(end));
        if (!f.seek(f.size() - end))
            return QByteArray();
        hash.addData(f.read(end));
        return hash.result();
    }
    if (!hash.addData(&f))
        return QByteArray();
    return hash.result();
}

bool EditJournal::matches(const FileIdentity &identity)
{
    const FileIdentity now = identify(identity.path);
    // A recorded missing file matches only while the file is still missing.
    if (identity.size < 0)
        return now.size < 0;
    // An empty stored hash never matches, and the file is read again only when size and time
    // already agree.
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
    // Runs on the worker thread; invokeMethod with the context posts the handler call to the UI
    // thread.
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

bool EditJournal::begin(const QVector<FileIdentity> &files, std::vector<JournalEntry> first)
{
    if (journalPath.isEmpty())
        return false;
    // A lock that fails with no running holder leaves the journal at this path, unlocked; when no
    // candidate locks, the path stays as it was and the journal is begun there.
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
    // Identities take layerSizes by index, base first; one that already has a size keeps it.
    for (int i = 0; i < identities.size() && i < layerSizes.size(); ++i)
        if (identities[i].layerSize.isEmpty())
            identities[i].layerSize = layerSizes[i];
    const quint32 opening = quint32(first.size());
    worker->push({Worker::Job::Begin, journalPath, identities, {}, 0, std::move(first)});
    // Example: three opening entries take sequences 0 to 2 in the header write, so the first
    // append() gets 3.
    nextSeq = opening;
    isActive = true;
    // True once queued: write errors surface later through failed() and the error handler.
    return true;
}

void EditJournal::append(const JournalEntry &entry)
{
    // Nothing is queued without an active journal; nextSeq rises on the UI thread, so sequences
    // follow call order.
    if (!isActive || !worker)
        return;
    // Encoding and checksumming are the worker's: the UI thread only copies.
    worker->push({Worker::Job::Record, QString(), {}, entry, nextSeq++, {}});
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
    worker->push({Worker::Job::End, journalPath, {}, {}, 0, {}});
    // Waiting means the file is gone before unlock() frees the lock for other programs.
    worker->waitIdle();
    isActive = false;
    nextSeq = 0;
    unlock();
}

bool EditJournal::failed() const
{
    if (!worker)
        return false;
    // The flag is written on the worker thread, hence the worker's mutex.
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->failedFlag;
}

void EditJournal::setErrorHandler(std::function<void(const QString &)> handler)
{
    errorHandler = std::move(handler);
}

QByteArray EditJournal::encodeRecord(const JournalEntry &entry, quint32 sequence)
{
    return JournalFormat::record(entry, sequence);
}

EditJournal::Recovered EditJournal::read(const QString &path)
{
    return JournalFormat::read(path);
}

int JournalEntry::userEdits(const std::vector<JournalEntry> &entries)
{
    // Per layer, as the history keeps them: what is applied and what was
    // taken back, each record with the edits it stands for. An edit of both
    // layers counts once, as the status bar's "edits left to undo" does.
    std::vector<int> applied[2];
    std::vector<int> undone[2];
    for (const JournalEntry &e : entries) {
        switch (e.kind) {
        case Stroke:
        case Fill:
        case Pixels:
            if (e.layer > 1)
                break;
            applied[e.layer].push_back(e.kind == Pixels ? int(e.edits) : 1);
            // A new edit drops what was undone on both layers, as a push clears both redo stacks.
            undone[0].clear();
            undone[1].clear();
            break;
        case Undo:
        case Redo:
            for (int l = 0; l < 2; ++l) {
                // EachLayer acts on both layers; otherwise bit 1 << l selects layer l. An Undo or
                // Redo with nothing to move leaves that layer unchanged.
                if (e.layer != EachLayer && !(e.layer & (1 << l)))
                    continue;
                std::vector<int> &from = e.kind == Undo ? applied[l] : undone[l];
                std::vector<int> &to = e.kind == Undo ? undone[l] : applied[l];
                if (!from.empty()) {
                    to.push_back(from.back());
                    from.pop_back();
                }
            }
            break;
        }
    }
    qint64 counts[2] = {0, 0};
    for (int l = 0; l < 2; ++l)
        for (int n : applied[l])
            counts[l] += n;
    // Example: base Stroke, lens Stroke, base Pixels with edits 3, then Undo with BaseBit leave
    // base [1] and lens [1], so the result is 1, the larger layer sum, capped at the int maximum.
    return int(std::min<qint64>(std::max(counts[0], counts[1]), std::numeric_limits<int>::max()));
}
