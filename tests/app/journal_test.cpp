// The journal of unsaved edits on real files: what is written reads back, a
// writer killed with SIGKILL leaves a whole prefix, torn and garbled journals
// give up only what is damaged, and a journal only applies to the same files.
#include "EditJournal.h"
#include "journal_entries.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <vector>

#include <sys/types.h>

#include <zlib.h>

using journalentries::series;

bool operator==(const EditJournal::FileIdentity &a, const EditJournal::FileIdentity &b)
{
    return a.path == b.path && a.size == b.size && a.modifiedMs == b.modifiedMs && a.hash == b.hash;
}

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

std::vector<JournalEntry> prefix(const std::vector<JournalEntry> &all, size_t n)
{
    return std::vector<JournalEntry>(all.begin(), all.begin() + qint64(std::min(n, all.size())));
}

class JournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.filePath(QStringLiteral("base.png"));
        lens = dir.filePath(QStringLiteral("lens.tif"));
        writeFile(base, QByteArray(5000, 'b'));
        writeFile(lens, QByteArray(7000, 'l'));
        journalPath = dir.filePath(QStringLiteral("data/edits.journal"));
    }

    QVector<EditJournal::FileIdentity> files() const
    {
        return {EditJournal::identify(base), EditJournal::identify(lens)};
    }

    // A journal file holding `entries`, written the way the program writes it.
    QByteArray journalOf(const std::vector<JournalEntry> &entries)
    {
        EditJournal journal;
        journal.setPath(journalPath);
        journal.setLayerSizes({QSize(640, 512), QSize(500, 700)});
        journal.begin(files());
        for (const JournalEntry &e : entries)
            journal.append(e);
        journal.flush();
        return readFile(journalPath);
    }

    // Where each record begins, and the end of the last one.
    static std::vector<qint64> recordOffsets(const QByteArray &journal, const std::vector<JournalEntry> &entries)
    {
        qint64 total = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            total += EditJournal::encodeRecord(entries[i], quint32(i)).size();
        std::vector<qint64> at{journal.size() - total};
        for (size_t i = 0; i < entries.size(); ++i)
            at.push_back(at.back() + EditJournal::encodeRecord(entries[i], quint32(i)).size());
        return at;
    }

    QTemporaryDir dir;
    QString base;
    QString lens;
    QString journalPath;
};

TEST_F(JournalTest, EntriesOfEveryKindRoundTripWithTheFilesTheyApplyTo)
{
    std::vector<JournalEntry> entries = series(7, 300);
    // Extremes of every field.
    JournalEntry wide;
    wide.kind = JournalEntry::Stroke;
    wide.layer = 1;
    wide.colour = 0xFFFFFFFFu;
    wide.width = 65535;
    wide.vertices = {QPoint(-2147483647 - 1, 2147483647), QPoint(0, 0), QPoint(5, -5)};
    entries.push_back(wide);
    JournalEntry emptyStroke;
    emptyStroke.colour = 0x01020304;
    entries.push_back(emptyStroke);
    JournalEntry fill;
    fill.kind = JournalEntry::Fill;
    fill.layer = 1;
    fill.rect = QRect(-3, -4, 0, 70000);
    entries.push_back(fill);
    for (JournalEntry::Kind k : {JournalEntry::Undo, JournalEntry::Redo}) {
        JournalEntry e;
        e.kind = k;
        entries.push_back(e);
        e.layer = JournalEntry::LensBit;
        entries.push_back(e);
    }
    // Pixels: a rectangle of colours, one pixel and a noisy block.
    for (const QSize size : {QSize(1, 1), QSize(97, 33)}) {
        JournalEntry e;
        e.kind = JournalEntry::Pixels;
        e.layer = 1;
        e.edits = 7;
        e.rect = QRect(QPoint(5, 9), size);
        e.pixels = QImage(size, QImage::Format_RGB32);
        std::mt19937 noise(size.width());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                e.pixels.setPixel(x, y, 0xFF000000u | (noise() & 0xFFFFFFu));
        entries.push_back(e);
    }

    journalOf(entries);
    const EditJournal::Recovered r = EditJournal::read(journalPath);
    ASSERT_TRUE(r.found);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.version, quint32(EditJournal::FormatVersion));
    EXPECT_EQ(r.lost, 0);
    EXPECT_TRUE(r.entries == entries);
    EXPECT_EQ(r.validBytes, QFileInfo(journalPath).size());
    ASSERT_EQ(r.files.size(), 2);
    const QVector<EditJournal::FileIdentity> now = files();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.files[i].path, QFileInfo(i == 0 ? base : lens).absoluteFilePath());
        EXPECT_EQ(r.files[i].size, now[i].size);
        EXPECT_EQ(r.files[i].modifiedMs, now[i].modifiedMs);
        EXPECT_EQ(r.files[i].hash, EditJournal::hashFile(now[i].path));
        EXPECT_EQ(r.files[i].hash.size(), 32);
        EXPECT_EQ(r.files[i].layerSize, i == 0 ? QSize(640, 512) : QSize(500, 700));
        EXPECT_TRUE(EditJournal::matches(r.files[i]));
    }
    // No temporary file of the header is left beside it.
    EXPECT_FALSE(QFile::exists(journalPath + QStringLiteral(".new")));
}

TEST_F(JournalTest, EndRemovesTheJournalAndADestroyedOneStays)
{
    {
        EditJournal journal;
        journal.setPath(journalPath);
        journal.begin(files());
        journal.append(series(1, 1)[0]);
        EXPECT_TRUE(journal.active());
    }
    // Neither saved nor discarded: the edits stay recoverable.
    EXPECT_EQ(EditJournal::read(journalPath).entries.size(), 1u);

    EditJournal journal;
    journal.setPath(journalPath);
    journal.begin(files());
    journal.append(series(2, 1)[0]);
    journal.end();
    EXPECT_FALSE(journal.active());
    EXPECT_FALSE(QFile::exists(journalPath));
    EXPECT_FALSE(EditJournal::read(journalPath).found);
    // Appends after the end go nowhere; a new begin starts afresh.
    journal.append(series(3, 1)[0]);
    journal.flush();
    EXPECT_FALSE(QFile::exists(journalPath));
    journal.begin(files());
    journal.append(series(4, 2)[1]);
    journal.flush();
    const EditJournal::Recovered r = EditJournal::read(journalPath);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_TRUE(r.entries[0] == series(4, 2)[1]);
}

TEST_F(JournalTest, AWriterKilledAtARandomPointLeavesAWholePrefixOfWhatItFlushed)
{
    std::mt19937 rng(20261213);
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(seed);
        QFile::remove(journalPath);
        QProcess child;
        child.start(QStringLiteral(JOURNAL_CHILD),
                    {QStringLiteral("append"), journalPath, QString::number(seed), base, lens});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Kill it after a random number of batches, while it keeps writing.
        const int batches = 1 + int(rng() % 120);
        int flushed = 0;
        QByteArray pending;
        for (int seen = 0; seen < batches;) {
            if (!child.canReadLine() && !child.waitForReadyRead(20000))
                break;
            while (child.canReadLine() && seen < batches) {
                flushed = child.readLine().trimmed().toInt();
                ++seen;
            }
        }
        ASSERT_GT(flushed, 0) << child.readAllStandardError().constData();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        const EditJournal::Recovered r = EditJournal::read(journalPath);
        ASSERT_TRUE(r.valid);
        ASSERT_GE(int(r.entries.size()), flushed);
        EXPECT_TRUE(r.entries == series(seed, int(r.entries.size())));
        // At most the record being written when the kill came is torn.
        EXPECT_LE(r.lost, 1);
        ASSERT_EQ(r.files.size(), 2);
        EXPECT_TRUE(EditJournal::matches(r.files[0]));
        EXPECT_TRUE(EditJournal::matches(r.files[1]));
    }
}

TEST_F(JournalTest, AJournalHeldByARunningProgramIsLeftToIt)
{
    QProcess child;
    child.start(QStringLiteral(JOURNAL_CHILD), {QStringLiteral("hold"), journalPath, QStringLiteral("81"), base, lens});
    ASSERT_TRUE(child.waitForStarted(10000));
    while (!child.canReadLine())
        ASSERT_TRUE(child.waitForReadyRead(20000)) << child.readAllStandardError().constData();
    ASSERT_EQ(child.readLine().trimmed(), QByteArray("held"));
    EXPECT_TRUE(EditJournal::inUse(journalPath));

    // A second program journals beside it, not over it.
    EditJournal journal;
    journal.setPath(journalPath);
    journal.begin(files());
    journal.append(series(82, 1)[0]);
    journal.flush();
    const QString beside = EditJournal::candidatePaths(journalPath)[1];
    EXPECT_EQ(journal.path(), beside);
    EXPECT_TRUE(EditJournal::read(journalPath).entries == series(81, 3));
    EXPECT_TRUE(EditJournal::read(beside).entries == series(82, 1));
    journal.end();
    EXPECT_FALSE(QFile::exists(beside));
    EXPECT_TRUE(QFile::exists(journalPath));

    // Killed, it holds nothing: its journal is there to be restored.
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_FALSE(EditJournal::inUse(journalPath));
    EXPECT_TRUE(EditJournal::read(journalPath).entries == series(81, 3));
}

TEST_F(JournalTest, ATornTailCutAtEveryByteLosesOnlyTheLastRecord)
{
    std::vector<JournalEntry> entries = series(21, 4);
    JournalEntry last;
    last.kind = JournalEntry::Stroke;
    last.colour = 0xFF123456;
    for (int i = 0; i < 12; ++i)
        last.vertices.emplace_back(i * 3, 100 - i);
    entries.push_back(last);
    const QByteArray whole = journalOf(entries);
    const std::vector<qint64> at = recordOffsets(whole, entries);
    ASSERT_EQ(at.back(), whole.size());

    const QString cut = dir.filePath(QStringLiteral("cut.journal"));
    for (qint64 end = at[4]; end < whole.size(); ++end) {
        SCOPED_TRACE(end);
        writeFile(cut, whole.left(end));
        const EditJournal::Recovered r = EditJournal::read(cut);
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.entries == prefix(entries, 4));
        EXPECT_EQ(r.lost, end == at[4] ? 0 : 1);
        EXPECT_EQ(r.validBytes, at[4]);
    }
    // Cut inside the header: found, but nothing can be trusted.
    for (qint64 end : {qint64(0), qint64(7), qint64(20), at[0] - 1}) {
        writeFile(cut, whole.left(end));
        const EditJournal::Recovered r = EditJournal::read(cut);
        EXPECT_TRUE(r.found);
        EXPECT_FALSE(r.valid);
        EXPECT_TRUE(r.entries.empty());
    }
}

TEST_F(JournalTest, GarbledBytesKeepTheRecordsBeforeTheDamageAndCountTheRest)
{
    const std::vector<JournalEntry> entries = series(31, 10);
    const QByteArray whole = journalOf(entries);
    const std::vector<qint64> at = recordOffsets(whole, entries);
    const QString garbled = dir.filePath(QStringLiteral("garbled.journal"));

    struct Damage
    {
        const char *what;
        int offset; // from the record's start
        quint8 value;
    };
    // Sync word, length (small and absurd), sequence number, CRC, payload.
    const Damage damages[] = {{"sync", 0, 0x00}, {"length", 4, 0x7F}, {"absurd length", 7, 0xFF},
                              {"sequence", 8, 0x05}, {"crc", 12, 0x00}, {"kind", 16, 0x09},
                              {"payload", 20, 0x5A}};
    for (int j : {0, 3, 9}) {
        for (const Damage &d : damages) {
            SCOPED_TRACE(testing::Message() << "record " << j << ' ' << d.what);
            QByteArray bytes = whole;
            const qint64 p = at[size_t(j)] + d.offset;
            bytes[p] = char(quint8(bytes[p]) == d.value ? d.value ^ 1 : d.value);
            writeFile(garbled, bytes);
            const EditJournal::Recovered r = EditJournal::read(garbled);
            ASSERT_TRUE(r.valid);
            EXPECT_TRUE(r.entries == prefix(entries, size_t(j)));
            EXPECT_EQ(r.lost, 10 - j);
        }
    }

    // Two records swapped: each is whole, but out of order.
    QByteArray swapped = whole.left(at[2]) + whole.mid(at[3], at[4] - at[3]) + whole.mid(at[2], at[3] - at[2])
                         + whole.mid(at[4]);
    writeFile(garbled, swapped);
    EditJournal::Recovered r = EditJournal::read(garbled);
    EXPECT_TRUE(r.entries == prefix(entries, 2));
    EXPECT_EQ(r.lost, 8);

    // A damaged header: nothing is trusted.
    QByteArray header = whole;
    header[30] = char(header[30] ^ 0x40);
    writeFile(garbled, header);
    r = EditJournal::read(garbled);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.valid);

    // Random damage anywhere never crashes and never returns more than a prefix.
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = whole;
        const int hits = 1 + int(rng() % 4);
        for (int i = 0; i < hits; ++i)
            bytes[int(rng() % quint32(bytes.size()))] = char(rng());
        if (rng() % 3 == 0)
            bytes.truncate(int(rng() % quint32(bytes.size())));
        writeFile(garbled, bytes);
        r = EditJournal::read(garbled);
        ASSERT_LE(r.entries.size(), entries.size());
        EXPECT_TRUE(r.entries == prefix(entries, r.entries.size()));
        if (r.valid && r.entries.size() < entries.size() && bytes.size() == whole.size()) {
            EXPECT_GE(r.lost, 1);
        }
    }
}

// Records whose frame and CRC are whole but whose contents the writer never
// writes (found by fuzzing the reader): a fill whose rectangle ends past the
// ints or whose side is so negative that its length does not fit, and a
// sequence number near 2^32, which made the count of lost edits
// negative. Both are damage; what came before stays, and the count of what
// was lost is at least one and no more than the bytes behind could hold.
TEST_F(JournalTest, RecordsTheWriterCannotHaveWrittenAreDamage)
{
    const std::vector<JournalEntry> entries = series(41, 10);
    const QByteArray whole = journalOf(entries);
    const std::vector<qint64> at = recordOffsets(whole, entries);
    const QString forged = dir.filePath(QStringLiteral("forged.journal"));
    // A fill's record with fields changed and its CRC put right.
    auto fill = [](quint32 sequence, quint32 x, quint32 w) {
        JournalEntry e;
        e.kind = JournalEntry::Fill;
        e.rect = QRect(1, 2, 3, 4);
        QByteArray record = EditJournal::encodeRecord(e, sequence);
        qToLittleEndian(x, record.data() + 16 + 8);
        qToLittleEndian(w, record.data() + 16 + 16);
        uLong crc = crc32(0, reinterpret_cast<const Bytef *>(record.constData()) + 4, 8);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(record.constData()) + 16, uInt(record.size() - 16));
        qToLittleEndian(quint32(crc), record.data() + 12);
        return record;
    };

    struct Case
    {
        const char *what;
        QByteArray bytes;
        size_t kept;
        int lost;
    };
    const Case cases[] = {
        {"a rectangle past the ints in the middle", whole.left(at[3]) + fill(3, 2054514221u, 758330417u) + whole.mid(at[4]), 3, 7},
        {"a rectangle past the ints at the end", whole + fill(10, 5, 0x7FFFFFFFu), 10, 1},
        {"a sequence number near 2^32", whole + fill(0xFFFFFFF0u, 5, 6), 10, 1},
        {"a side so negative its length overflows", whole + fill(10, 12, 0x80000003u), 10, 1},
        {"a rectangle ending at the last int", whole + fill(10, 1, 0x7FFFFFFFu), 10, 1},
        {"one after a torn record", whole.left(at[5] + 9) + fill(0xFFFFFFFEu, 5, 6), 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(forged, c.bytes);
        const EditJournal::Recovered r = EditJournal::read(forged);
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.entries == prefix(entries, c.kept));
        EXPECT_EQ(r.lost, c.lost);
    }
}

TEST_F(JournalTest, AHeaderOfAnUnknownVersionIsFoundButNotReadAndTheFirstVersionIsRead)
{
    const std::vector<JournalEntry> entries = series(41, 3);
    QByteArray bytes = journalOf(entries);
    // The version follows the magic. Version 1 differs only by what it
    // cannot hold: its journals, left by an older program, are read.
    for (const quint32 version : {0u, 1u, quint32(EditJournal::FormatVersion), quint32(EditJournal::FormatVersion) + 1}) {
        SCOPED_TRACE(version);
        bytes[8] = char(version);
        writeFile(journalPath, bytes);
        const EditJournal::Recovered r = EditJournal::read(journalPath);
        const bool known = version >= 1 && version <= quint32(EditJournal::FormatVersion);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.valid, known);
        EXPECT_EQ(r.version, version);
        EXPECT_TRUE(known ? r.entries == entries : r.entries.empty());
        EXPECT_EQ(r.files.size(), known ? 2 : 0);
    }

    writeFile(journalPath, QByteArray("not a journal at all, just text\n"));
    EXPECT_FALSE(EditJournal::read(journalPath).valid);
    EXPECT_FALSE(EditJournal::read(dir.filePath(QStringLiteral("absent"))).found);
}

TEST_F(JournalTest, AJournalOnlyMatchesTheSameFiles)
{
    journalOf(series(51, 2));
    const EditJournal::Recovered r = EditJournal::read(journalPath);
    ASSERT_EQ(r.files.size(), 2);
    const EditJournal::FileIdentity id = r.files[0];
    ASSERT_TRUE(EditJournal::matches(id));
    const QDateTime modified = QFileInfo(base).lastModified();

    struct Change
    {
        const char *what;
        QByteArray content;
        bool keepTime;
    };
    const Change changes[] = {{"size", QByteArray(5001, 'b'), true},
                              {"modification time", QByteArray(5000, 'b'), false},
                              {"content only", QByteArray(4999, 'b') + 'X', true}};
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        writeFile(base, c.content);
        QFile f(base);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(c.keepTime ? modified : modified.addSecs(-60), QFileDevice::FileModificationTime));
        f.close();
        EXPECT_FALSE(EditJournal::matches(id));
    }
    // Put back byte for byte with its time: the same file again.
    writeFile(base, QByteArray(5000, 'b'));
    {
        QFile f(base);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(EditJournal::matches(id));
    QFile::remove(base);
    EXPECT_FALSE(EditJournal::matches(id));
    // A layer that had no file matches while there still is none.
    EditJournal::FileIdentity none = EditJournal::identify(dir.filePath(QStringLiteral("none.png")));
    EXPECT_EQ(none.size, -1);
    EXPECT_TRUE(EditJournal::matches(none));
}

TEST_F(JournalTest, AFailureToWriteIsReportedOnceAndEditingGoesOn)
{
    // The journal's folder would have to be a plain file.
    writeFile(dir.filePath(QStringLiteral("blocker")), "x");
    EditJournal journal;
    journal.setPath(dir.filePath(QStringLiteral("blocker/edits.journal")));
    QStringList reports;
    journal.setErrorHandler([&](const QString &m) { reports << m; });
    journal.begin(files());
    for (const JournalEntry &e : series(71, 20))
        journal.append(e);
    journal.flush();
    EXPECT_TRUE(journal.failed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("blocker"))) << reports[0].toStdString();
    journal.end();
}

} // namespace
