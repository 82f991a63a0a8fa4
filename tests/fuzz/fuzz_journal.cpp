// The edit journal's reader on arbitrary bytes, and the replay of what it
// accepts onto two small layers, as the start of the program does after a
// crash. Each input is read as it is, then again with its header's and
// records' CRCs put right, so that the fuzzer gets past the checks to what
// they guard; the second reading is replayed.
//
// What is read must be whole records in sequence, written back as the
// journal writes them to the very bytes they came from; the replay must
// leave both layers at their sizes.
//
// FUZZ_JOURNAL_READ_ONLY=1 leaves the replay out: the reader alone runs
// many times faster.
// FUZZ_WRITE_SEEDS=DIR writes journals as the program writes them into DIR
// and exits (the committed corpus in tests/fuzz/corpus/journal).

#include "DataSets.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "JournalFormat.h"
#include "fuzz_input_file.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QtEndian>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

const int headerPrefix = 20; // magic, version, length, CRC
const int recordPrefix = 16; // sync, length, sequence, CRC

DataSets *view = nullptr;
QString basePath, lensPath;
QSize baseSize, lensSize;

void quietQt(QtMsgType, const QMessageLogContext &, const QString &) {}

void failed(int line)
{
    std::fprintf(stderr, "fuzz_journal.cpp:%d: check failed\n", line);
    std::abort();
}
#define check(ok) ((ok) ? void() : failed(__LINE__))

quint32 get32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

void set32(char *p, quint32 v)
{
    qToLittleEndian(v, p);
}

quint32 crcOf(const char *p, qint64 n, quint32 crc = 0)
{
    return quint32(crc32(crc, reinterpret_cast<const Bytef *>(p), uInt(n)));
}

// Puts the header's CRC and those of the records that follow it right,
// walking the records by their own lengths.
void mendChecks(QByteArray &bytes)
{
    char *d = bytes.data();
    const qint64 size = bytes.size();
    if (size < headerPrefix)
        return;
    const quint32 headerLength = get32(d + 12);
    if (headerLength > size - headerPrefix)
        return;
    set32(d + 16, crcOf(d + headerPrefix, headerLength));
    qint64 at = headerPrefix + qint64(headerLength);
    while (size - at >= recordPrefix) {
        const quint32 length = get32(d + at + 4);
        if (length > size - at - recordPrefix)
            return;
        quint32 crc = crcOf(d + at + 4, 8);
        crc = crcOf(d + at + recordPrefix, length, crc);
        set32(d + at + 12, crc);
        at += recordPrefix + length;
    }
}

JournalEntry randomEntry(std::mt19937 &rng)
{
    JournalEntry e;
    e.kind = JournalEntry::Kind(1 + rng() % 4);
    e.layer = std::uint8_t(rng() % 2);
    e.colour = 0xFF000000u | (rng() & 0xFFFFFFu);
    if (e.kind == JournalEntry::Stroke) {
        e.width = std::uint16_t(1 + rng() % 12);
        const int n = 1 + int(rng() % 6);
        for (int i = 0; i < n; ++i)
            e.vertices.emplace_back(int(rng() % 90) - 10, int(rng() % 70) - 10);
    } else if (e.kind == JournalEntry::Fill) {
        e.rect = QRect(int(rng() % 60) - 5, int(rng() % 50) - 5, int(rng() % 40), int(rng() % 40));
    }
    return e;
}

void writeSeeds(const QString &dir)
{
    QDir().mkpath(dir);
    const QVector<EditJournal::FileIdentity> files = {EditJournal::identify(basePath),
                                                      EditJournal::identify(lensPath)};
    const int counts[] = {0, 1, 3, 8};
    for (int i = 0; i < 4; ++i) {
        std::mt19937 rng(unsigned(17 + i));
        QByteArray bytes = JournalFormat::header(files);
        for (int n = 0; n < counts[i]; ++n)
            bytes += JournalFormat::record(randomEntry(rng), quint32(n));
        QFile out(QStringLiteral("%1/journal-%2").arg(dir).arg(counts[i]));
        check(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietQt);
    static int argc = 1;
    static char name[] = "fuzz_journal";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);

    // The layers the replay draws on.
    basePath = fuzzInputPath("-base.png");
    lensPath = fuzzInputPath("-lens.png");
    QImage base(64, 48, QImage::Format_RGB32);
    base.fill(0xFF336699u);
    QImage lens(40, 40, QImage::Format_RGB32);
    lens.fill(0xFFCC9933u);
    check(base.save(basePath, "PNG") && lens.save(lensPath, "PNG"));
    if (!qEnvironmentVariableIsEmpty("FUZZ_WRITE_SEEDS"))
        writeSeeds(qEnvironmentVariable("FUZZ_WRITE_SEEDS"));

    DataSets::setMessageBoxHook([](QMessageBox *box) {
        QMetaObject::invokeMethod(box, [box] { box->done(0); }, Qt::QueuedConnection);
    });
    view = new DataSets(nullptr);
    // The replay journals nothing: a journal where no folder can be made is
    // given up at its first edit (writing and syncing it would cost more
    // than everything else here).
    view->journal().setPath(QStringLiteral("/proc/quorvel-fuzz/edits.journal"));
    view->resize(64, 48);
    view->show();
    QApplication::processEvents();
    check(view->setLayerFiles(basePath, lensPath));
    baseSize = view->baseLayerSize();
    lensSize = view->lensLayerSize();
    return 0;
}

namespace {

// Reads the bytes as a journal and checks what came out; replays it.
void exercise(const QByteArray &bytes, bool replay)
{
    static const QString path = fuzzInputPath(".journal");
    writeFuzzInput(path, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));

    const EditJournal::Recovered r = EditJournal::read(path);
    check(r.found);
    check(r.lost >= 0);
    if (!r.valid) {
        check(r.entries.empty() && r.files.isEmpty());
        return;
    }
    // Journals of the first version are still read.
    check(r.version >= 1 && r.version <= EditJournal::FormatVersion);
    check(r.validBytes >= headerPrefix && r.validBytes <= bytes.size());
    // No more records lost than the bytes behind the whole ones could hold.
    check(r.lost <= std::max<qint64>((bytes.size() - r.validBytes) / (recordPrefix + 28), 1));
    // The records kept, written again, are the bytes they were read from.
    QByteArray again;
    for (size_t i = 0; i < r.entries.size(); ++i)
        again += EditJournal::encodeRecord(r.entries[i], quint32(i));
    check(again.size() <= r.validBytes - headerPrefix);
    check(std::memcmp(again.constData(), bytes.constData() + r.validBytes - again.size(), size_t(again.size())) == 0);
    check(r.validBytes - again.size() == headerPrefix + qint64(get32(bytes.constData() + 12)));
    if (!replay || r.entries.empty())
        return;

    auto *tools = dynamic_cast<EditingTools *>(view->currentEditor());
    check(tools != nullptr);
    for (const JournalEntry &e : r.entries)
        tools->applyJournalEntry(e);
    check(view->baseLayerSize() == baseSize && view->lensLayerSize() == lensSize);
    // Back to the layers as loaded, now and then: what is drawn on them
    // changes no step of a replay, and loading them costs more than the rest.
    view->discardEdits();
    static int replays = 0;
    if (++replays % 64 == 0)
        check(view->setLayerFiles(basePath, lensPath));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As it is, then with its checks put right.
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QByteArray mended = bytes;
    mendChecks(mended);
    if (mended != bytes)
        exercise(bytes, false);
    static const bool replay = qEnvironmentVariableIsEmpty("FUZZ_JOURNAL_READ_ONLY");
    exercise(mended, replay);
    return 0;
}
