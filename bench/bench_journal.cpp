// The journal of unsaved edits: what append() costs the UI thread, and how
// many entries per second reach the disk synced, for curve strokes of a few
// to many thousand vertices (one entry per layer at the stroke's release).
//
// "copyEntry" is a plain copy of the entry for comparison with append();
// "rawWriteSync" writes the same record bytes with write() and fdatasync()
// on the UI thread, which is what append() keeps off it.

#include "EditJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

// On the disk the user's data folder is on, not a memory file system.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_journal-XXXXXX"));
    return dir;
}

JournalEntry stroke(int vertices)
{
    JournalEntry e;
    e.kind = JournalEntry::Stroke;
    e.colour = 0xFF204080;
    e.width = 3;
    std::mt19937 rng{unsigned(vertices)};
    int x = 4000, y = 4000;
    for (int i = 0; i < vertices; ++i) {
        x += int(rng() % 7) - 3;
        y += int(rng() % 7) - 3;
        e.vertices.emplace_back(x, y);
    }
    return e;
}

QVector<EditJournal::FileIdentity> noFiles()
{
    return {};
}

void appendOnUiThread(benchmark::State &state)
{
    const JournalEntry entry = stroke(int(state.range(0)));
    EditJournal journal;
    journal.setPath(scratch().filePath(QStringLiteral("append.journal")));
    journal.begin(noFiles());
    journal.flush();
    int pending = 0;
    for (auto _ : state) {
        journal.append(entry);
        // The queue is drained now and then outside the timing, as a user's
        // pauses between strokes would.
        if (++pending == 64) {
            state.PauseTiming();
            journal.flush();
            pending = 0;
            state.ResumeTiming();
        }
    }
    journal.end();
    state.SetItemsProcessed(state.iterations());
}

void copyEntry(benchmark::State &state)
{
    const JournalEntry entry = stroke(int(state.range(0)));
    for (auto _ : state) {
        JournalEntry copy = entry;
        benchmark::DoNotOptimize(copy.vertices.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Each entry appended and waited for until it is synced: the worst case.
void syncedOneByOne(benchmark::State &state)
{
    const JournalEntry entry = stroke(int(state.range(0)));
    EditJournal journal;
    journal.setPath(scratch().filePath(QStringLiteral("synced.journal")));
    journal.begin(noFiles());
    for (auto _ : state) {
        journal.append(entry);
        journal.flush();
    }
    journal.end();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * EditJournal::encodeRecord(entry, 0).size());
}

// Entries appended as fast as they come: the worker syncs them in batches.
void syncedStream(benchmark::State &state)
{
    const JournalEntry entry = stroke(int(state.range(0)));
    EditJournal journal;
    journal.setPath(scratch().filePath(QStringLiteral("stream.journal")));
    journal.begin(noFiles());
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i)
            journal.append(entry);
        journal.flush();
    }
    journal.end();
    state.SetItemsProcessed(state.iterations() * 256);
}

void rawWriteSync(benchmark::State &state)
{
    const QByteArray record = EditJournal::encodeRecord(stroke(int(state.range(0))), 0);
    const QString path = scratch().filePath(QStringLiteral("raw.journal"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (auto _ : state) {
        if (::write(fd, record.constData(), size_t(record.size())) != record.size())
            state.SkipWithError("write failed");
        ::fdatasync(fd);
    }
    ::close(fd);
    QFile::remove(path);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(appendOnUiThread)->Arg(16)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyEntry)->Arg(16)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(syncedOneByOne)->Arg(16)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(syncedStream)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rawWriteSync)->Arg(16)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
