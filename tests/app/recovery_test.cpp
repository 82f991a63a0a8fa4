// Restoring unsaved edits at start-up through the real window: a child
// process edits through the real widgets and is killed with SIGKILL; a new
// window restores its journal onto the same files and must hold the layers
// a process that made the same edits holds, bit for bit.
#include "DataSets.h"
#include "EditJournal.h"
#include "MainWindow.h"
#include "journal_entries.h"
#include "journal_steps.h"
#include "test_images.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <random>

#include <sys/types.h>

using namespace testimages;
using journalsteps::send;

namespace {

// Returns an empty array when the file cannot be opened, so comparing a missing file with expected
// bytes fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Both images are converted to ARGB32 so that equal pixels held in different formats, such as a
// loaded PNG and a layer, compare equal.
bool sameImage(const QImage &a, const QImage &b)
{
    return a.size() == b.size()
           && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// A picture where neighbouring pixels differ, so a misplaced edit shows.
QImage pattern(int width, int height, unsigned seed)
{
    // A seeded mt19937 makes the same seed give the same picture in this process and in the child.
    // Alpha is forced opaque and the colour bits are random.
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
    return image;
}

// A fill through the middle of the view: one edit of each layer.
void fillThroughTheView(DataSets *view, int offset = 0)
{
    // The drag runs 30×20 pixels from the centre. `offset` moves it so that repeated fills touch
    // other pixels. The tests expect one fill to journal two entries.
    view->select();
    const QPoint c(view->width() / 2 + offset, view->height() / 2 + offset);
    send(view, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, c + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, c + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
}

// Holds the arguments one call of the recoverEdits hook received, for the tests to inspect.
struct Question
{
    QString question;
    QString details;
    bool canRestore = false;
};

class RecoveryTest : public ::testing::Test
{
protected:
    // Three patterns with different seeds keep base, lens and `other` distinct. The journal sits
    // in a `data` subfolder that does not exist yet.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Larger than the view, so that they are edited at their own resolution.
        base = dir.filePath(QStringLiteral("base.png"));
        lens = dir.filePath(QStringLiteral("lens.png"));
        other = dir.filePath(QStringLiteral("other.png"));
        ASSERT_TRUE(pattern(800, 640, 1).save(base));
        ASSERT_TRUE(pattern(500, 700, 2).save(lens));
        ASSERT_TRUE(pattern(700, 700, 3).save(other));
        journalPath = dir.filePath(QStringLiteral("data/edits.journal"));
    }

    // A window showing `shownBase` and `shownLens`, its journal at the test's
    // path, answering the recovery question with `answer`.
    std::unique_ptr<MainWindow> window(const QString &shownBase, const QString &shownLens,
                                       MainWindow::RecoveryAnswer answer, const QString &journal = {})
    {
        // The journal path and files are set before show(), because show() loads the layers. The
        // hook records each question and always gives the fixed `answer`.
        auto w = std::make_unique<MainWindow>();
        w->view()->journal().setPath(journal.isEmpty() ? journalPath : journal);
        w->view()->setBaseImageFile(shownBase);
        w->view()->setLensImageFile(shownLens);
        w->dialogs().recoverEdits = [this, answer](const QString &q, const QString &d, bool canRestore) {
            asked.push_back({q, d, canRestore});
            return answer;
        };
        w->resize(500, 450);
        // As the program starts: the first resize, which loads the layers,
        // happens within show(), so the offer can follow at once.
        w->show();
        return w;
    }

    // Runs the child editing through its own window; `steps` < 0 runs until killed.
    void startChild(QProcess &child, const QString &journal, unsigned seed, int steps, const QString &baseOut = {},
                    const QString &lensOut = {}, bool keepJournal = false)
    {
        // Arguments for the child's "edit" mode: journal, seed, step count, base and lens. Output
        // files are added when given, and "keep" when set.
        QStringList args{QStringLiteral("edit"), journal, QString::number(seed), QString::number(steps), base, lens};
        if (!baseOut.isEmpty())
            args << baseOut << lensOut;
        if (keepJournal)
            args << QStringLiteral("keep");
        // Separate channels keep stdout free for the progress lines parsed by the tests and stderr
        // readable for failure messages.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(JOURNAL_CHILD), args);
        ASSERT_TRUE(child.waitForStarted(10000));
    }

    // The layers of a process that made the first `steps` seeded edits and saved them.
    void reference(unsigned seed, int steps, QImage *baseOut, QImage *lensOut)
    {
        // Output names carry the step count, so several references in one test do not overwrite
        // each other. The separate ref.journal leaves journalPath alone.
        const QString b = dir.filePath(QStringLiteral("ref-base-%1.png").arg(steps));
        const QString l = dir.filePath(QStringLiteral("ref-lens-%1.png").arg(steps));
        QProcess child;
        startChild(child, dir.filePath(QStringLiteral("ref.journal")), seed, steps, b, l);
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
        ASSERT_TRUE(baseOut->load(b));
        ASSERT_TRUE(lensOut->load(l));
    }

    QTemporaryDir dir;
    QString base;
    QString lens;
    QString other;
    QString journalPath;
    std::vector<Question> asked;
};

TEST_F(RecoveryTest, WithoutAJournalNothingIsAsked)
{
    auto w = window(base, lens, MainWindow::RestoreEdits);
    // With no journal file, offerRecovery restores nothing, asks nothing and leaves the window
    // unmodified.
    EXPECT_EQ(w->offerRecovery(), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(w->isWindowModified());
}

TEST_F(RecoveryTest, AnUnreadableJournalIsPutAsideUntouchedAndNothingIsAsked)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journalPath).absolutePath()));
    // The length is given explicitly because the bytes contain embedded zeros.
    const QByteArray garbage("QLEDJRNL\x07\x00\x00\x00 a journal of a future version", 40);
    ASSERT_TRUE(writeBytes(journalPath, garbage));
    auto w = window(base, lens, MainWindow::RestoreEdits);
    EXPECT_EQ(w->offerRecovery(), 0);
    EXPECT_TRUE(asked.empty());
    // The journal is moved aside, not deleted: exactly one file with the "unreadable-" name
    // remains, holding the same bytes.
    EXPECT_FALSE(QFile::exists(journalPath));
    const QStringList aside = QFileInfo(journalPath).dir().entryList({QStringLiteral("edits.journal.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(QFileInfo(journalPath).dir().filePath(aside[0])), garbage);
    EXPECT_TRUE(w->statusBar()->currentMessage().contains(QStringLiteral("could not be read")));
    EXPECT_TRUE(sameImage(w->view()->baseFull(), QImage(base)));
}

TEST_F(RecoveryTest, AJournalWithoutAWholeEditAsksNothingAndSaysWhatWasLost)
{
    {
        EditJournal journal;
        journal.setPath(journalPath);
        // One entry is journalled and then the last 3 bytes are cut, so no complete record
        // remains. The status bar reports that 1 edit was lost.
        journal.begin({EditJournal::identify(base), EditJournal::identify(lens)});
        journal.append(journalentries::series(5, 1)[0]);
    }
    const QByteArray whole = readFile(journalPath);
    ASSERT_TRUE(writeBytes(journalPath, whole.left(whole.size() - 3)));
    auto w = window(base, lens, MainWindow::RestoreEdits);
    EXPECT_EQ(w->offerRecovery(), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(QFile::exists(journalPath));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("1 unsaved edits were lost: the journal was damaged"));
}

TEST_F(RecoveryTest, AJournalThatCannotBeWrittenIsReportedOnceAndEditingGoesOn)
{
    // Its folder would have to be where a plain file is.
    ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("blocker")), "x"));
    // mkpath cannot create a folder where the plain file "blocker" is, so journalling fails.
    journalPath = dir.filePath(QStringLiteral("blocker/edits.journal"));
    auto w = window(base, lens, MainWindow::RestoreEdits);
    const QImage before = w->view()->baseFull().copy();
    fillThroughTheView(w->view());
    // flush forces the write, so the failure is reported now; processEvents lets the status bar
    // update.
    w->view()->journal().flush();
    QApplication::processEvents();
    const QString message = w->statusBar()->currentMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Unsaved edits are not journalled"))) << message.toStdString();
    EXPECT_NE(w->view()->baseFull(), before);
    // After the message is cleared, a second edit must not show it again: the failure is reported
    // once. The edit itself still changes the layer.
    w->statusBar()->clearMessage();
    fillThroughTheView(w->view(), 30);
    w->view()->journal().flush();
    QApplication::processEvents();
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
}

TEST_F(RecoveryTest, EditsOfChangedFilesAreOnlyDiscardedAndTheFilesLeftAlone)
{
    {
        EditJournal journal;
        journal.setPath(journalPath);
        journal.begin({EditJournal::identify(base), EditJournal::identify(lens)});
        for (const JournalEntry &e : journalentries::series(3, 5))
            journal.append(e);
    }
    // Same size and time, other content: only the hash tells.
    QByteArray bytes = readFile(lens);
    // The modification time is saved before the write and set back afterwards. Size and time then
    // match what the journal recorded, and only the content differs.
    const QDateTime modified = QFileInfo(lens).lastModified();
    // Flips the lowest bit of the middle byte.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
    ASSERT_TRUE(writeBytes(lens, bytes));
    {
        QFile f(lens);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const QByteArray baseBytes = readFile(base);

    // The window shows `other`, so a restore would have to load the journal's files. Instead the
    // edits are refused: canRestore is false, the journal is removed and neither changed file is
    // rewritten.
    auto w = window(other, other, MainWindow::RestoreEdits);
    EXPECT_EQ(w->offerRecovery(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].canRestore);
    EXPECT_FALSE(QFile::exists(journalPath));
    EXPECT_EQ(readFile(base), baseBytes);
    EXPECT_EQ(readFile(lens), bytes);
    EXPECT_EQ(w->view()->baseFileName(), other);
    EXPECT_FALSE(w->isWindowModified());
    EXPECT_TRUE(w->statusBar()->currentMessage().contains(QStringLiteral("changed")));
}

TEST_F(RecoveryTest, DiscardRemovesTheJournalAndKeepsTheLayersAsLoaded)
{
    {
        EditJournal journal;
        journal.setPath(journalPath);
        journal.begin({EditJournal::identify(base), EditJournal::identify(lens)});
        for (const JournalEntry &e : journalentries::series(4, 3))
            journal.append(e);
    }
    auto w = window(base, lens, MainWindow::DiscardEdits);
    EXPECT_EQ(w->offerRecovery(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].question, QStringLiteral("Restore unsaved edits?"));
    EXPECT_TRUE(asked[0].canRestore);
    // The details count user edits of the journalled series, computed with
    // JournalEntry::userEdits, not the number of records.
    EXPECT_TRUE(asked[0].details.contains(
        QStringLiteral(" %1 edits ").arg(JournalEntry::userEdits(journalentries::series(4, 3)))));
    EXPECT_FALSE(QFile::exists(journalPath));
    EXPECT_TRUE(sameImage(w->view()->baseFull(), QImage(base)));
    EXPECT_TRUE(sameImage(w->view()->lensLayer(), QImage(lens)));
    EXPECT_FALSE(w->isWindowModified());
}

TEST_F(RecoveryTest, TheJournalOfAProgramStillRunningIsNotOfferedUntilItIsKilled)
{
    QProcess child;
    // In "hold" mode the child keeps its journal while running. The test waits for its first
    // output line before going on.
    child.start(QStringLiteral(JOURNAL_CHILD), {QStringLiteral("hold"), journalPath, QStringLiteral("9"), base, lens});
    ASSERT_TRUE(child.waitForStarted(10000));
    while (!child.canReadLine())
        ASSERT_TRUE(child.waitForReadyRead(20000)) << child.readAllStandardError().constData();
    {
        // While the child lives, its journal is neither offered nor removed. After SIGKILL it is
        // offered and, once discarded, deleted.
        auto w = window(base, lens, MainWindow::DiscardEdits);
        EXPECT_EQ(w->offerRecovery(), 0);
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(QFile::exists(journalPath));
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    auto w = window(base, lens, MainWindow::DiscardEdits);
    EXPECT_EQ(w->offerRecovery(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].details.contains(
        QStringLiteral(" %1 edits ").arg(JournalEntry::userEdits(journalentries::series(9, 3)))));
    EXPECT_FALSE(QFile::exists(journalPath));
}

TEST_F(RecoveryTest, ASmallBaseIsEnlargedAsTheSessionThatEditedItEnlargedIt)
{
    // Smaller than the child's view: that session enlarged it to its view,
    // and its edits are in pixels of the enlarged layer.
    ASSERT_TRUE(pattern(300, 240, 7).save(base));
    const QString refBase = dir.filePath(QStringLiteral("ref-base.png"));
    const QString refLens = dir.filePath(QStringLiteral("ref-lens.png"));
    QProcess child;
    // "keep" makes the child end without removing its journal. Its base is 300×240, smaller than
    // its view, so it is enlarged before the edits.
    startChild(child, journalPath, 77, 12, refBase, refLens, true);
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    // It ended without saving through the program: the journal stays.
    const EditJournal::Recovered left = EditJournal::read(journalPath);
    ASSERT_GT(left.entries.size(), 0u);
    const QImage edited(refBase);
    ASSERT_GT(edited.width(), 300);
    // The journal records the layer size the edits were made in, the enlarged size.
    EXPECT_EQ(left.files[0].layerSize, edited.size());

    // A smaller window would not enlarge it as much.
    auto w = window(other, other, MainWindow::RestoreEdits);
    // offerRecovery returns the number of journal entries restored. The restoring window is
    // smaller, so matching `edited` shows the recorded size is used.
    EXPECT_EQ(w->offerRecovery(), int(left.entries.size()));
    EXPECT_TRUE(sameImage(w->view()->baseFull(), edited));
    EXPECT_TRUE(sameImage(w->view()->lensLayer(), QImage(refLens)));
}

TEST_F(RecoveryTest, SavingOrDiscardingEndsTheJournalAndCancelKeepsIt)
{
    auto w = window(base, lens, MainWindow::RestoreEdits);
    DataSets *view = w->view();
    int questions = 0;
    int answer = QMessageBox::Cancel;
    // Both dialogs are replaced: the question returns whatever `answer` holds when asked, and the
    // open dialog always chooses `other`.
    w->dialogs().question = [&](const QString &) {
        ++questions;
        return answer;
    };
    w->dialogs().openFileName = [&](const QString &, const QString &, const QString &) { return other; };
    EXPECT_FALSE(QFile::exists(journalPath));
    fillThroughTheView(view);
    view->journal().flush();
    // One fill journals two entries, one for each layer.
    EXPECT_EQ(EditJournal::read(journalPath).entries.size(), 2u);

    // Saved: everything is in the files.
    ASSERT_TRUE(w->saveLayers());
    EXPECT_FALSE(QFile::exists(journalPath));

    // The next edit begins a fresh journal; Cancel keeps it, Discard ends it.
    fillThroughTheView(view, 40);
    view->journal().flush();
    EXPECT_EQ(EditJournal::read(journalPath).entries.size(), 2u);
    // With Cancel, fileopen asks once and keeps both the layers and the journal.
    w->fileopen();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(EditJournal::read(journalPath).entries.size(), 2u);
    answer = QMessageBox::Discard;
    // With Discard, the same call opens `other` and the journal file is deleted.
    w->fileopen();
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(view->baseFileName(), other);
    EXPECT_FALSE(QFile::exists(journalPath));
}

// Whatever state a save left the layers in, what is still unsaved survives
// a kill: a child takes a user's actions through its window, is killed, and
// a new window restores onto the files the journal names what the child
// showed. The question counts the user's edits, not the journal's records.
TEST_F(RecoveryTest, WhatASaveLeavesUnsavedIsRestoredAfterAKill)
{
    // Each case is a script for the child's "script" mode. `edits` is the expected count of
    // unsaved user edits, and `base` is the file the restored base should name.
    const QString savedAs = dir.filePath(QStringLiteral("saved-as.png"));
    struct Case
    {
        const char *what;
        QStringList actions;
        int edits; // 0: nothing unsaved, nothing asked
        QString base;
    };
    // For example, "undone past a save" (fill, fill, save, undo) leaves the file with two fills
    // and the layer with one: one unsaved edit. Redoing after that undo returns to the saved
    // state, so nothing is unsaved.
    const Case cases[] = {
        {"four fills", {"fill", "fill", "fill", "fill"}, 4, base},
        {"four fills, one undone", {"fill", "fill", "fill", "fill", "undo"}, 3, base},
        {"saved under a new name", {"fill", "save-base-as=" + savedAs, "fill", "fill"}, 3, savedAs},
        {"one layer saved, one modified", {"fill", "save-base", "fill"}, 2, base},
        {"undone past a save", {"fill", "fill", "save", "undo"}, 1, base},
        {"undone past a save, then edited", {"fill", "save", "undo", "fill"}, 2, base},
        {"undone past a save and redone", {"fill", "save", "undo", "redo"}, 0, base},
        {"both saved", {"fill", "save"}, 0, base},
    };
    // The original bytes are written back before each case, since the child's saves overwrite the
    // files.
    const QByteArray baseBytes = readFile(base);
    const QByteArray lensBytes = readFile(lens);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        ASSERT_TRUE(writeBytes(base, baseBytes));
        ASSERT_TRUE(writeBytes(lens, lensBytes));
        QFile::remove(savedAs);
        QFile::remove(journalPath);
        const QString shown = dir.filePath(QStringLiteral("shown"));
        QProcess child;
        // The child writes what it showed to `shown`-base.png and `shown`-lens.png, and prints
        // "ready" once its script is done.
        QStringList args{QStringLiteral("script"), journalPath, base, lens, shown};
        args += c.actions;
        child.start(QStringLiteral(JOURNAL_CHILD), args);
        ASSERT_TRUE(child.waitForStarted(10000));
        bool ready = false;
        // Reads lines until "ready" arrives or 120 s pass with no output.
        while (!ready && child.waitForReadyRead(120000))
            while (child.canReadLine())
                ready = ready || child.readLine().trimmed() == "ready";
        ASSERT_TRUE(ready) << child.readAllStandardError().constData();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));

        auto w = window(other, other, MainWindow::RestoreEdits);
        const int restored = w->offerRecovery();
        // With nothing unsaved, nothing is offered, the journal is gone, and the files on disk
        // already equal what the child showed.
        if (c.edits == 0) {
            EXPECT_EQ(restored, 0);
            EXPECT_TRUE(asked.empty());
            EXPECT_FALSE(QFile::exists(journalPath));
            EXPECT_TRUE(sameImage(QImage(base), QImage(shown + QStringLiteral("-base.png"))));
            EXPECT_TRUE(sameImage(QImage(lens), QImage(shown + QStringLiteral("-lens.png"))));
            continue;
        }
        ASSERT_EQ(asked.size(), 1u) << "nothing was offered";
        EXPECT_TRUE(asked[0].canRestore);
        EXPECT_TRUE(asked[0].details.contains(QStringLiteral(" %1 edits ").arg(c.edits))) << asked[0].details.toStdString();
        EXPECT_GT(restored, 0);
        // In the "saved under a new name" case, the restored base must name savedAs, the name the
        // child saved to.
        EXPECT_EQ(QFileInfo(w->view()->baseFileName()).absoluteFilePath(), QFileInfo(c.base).absoluteFilePath());
        EXPECT_EQ(QFileInfo(w->view()->lensFileName()).absoluteFilePath(), QFileInfo(lens).absoluteFilePath());
        EXPECT_TRUE(sameImage(w->view()->baseFull(), QImage(shown + QStringLiteral("-base.png"))));
        EXPECT_TRUE(sameImage(w->view()->lensLayer(), QImage(shown + QStringLiteral("-lens.png"))));
        // Restored edits are unsaved, so the window shows itself as modified and the status bar
        // gives the user-edit count.
        EXPECT_TRUE(w->isWindowModified());
        EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Restored %1 unsaved edits").arg(c.edits));
    }
}

// A base layer smaller than the view is enlarged anew, edits and all, when
// the window grows: its history goes, but what is unsaved stays journalled.
TEST_F(RecoveryTest, ABaseEnlargedAnewWithItsEditsStaysRestorable)
{
    // 300×240 is smaller than the 500×450 window's view. Growing the window to 900×760 enlarges
    // the base again, along with its edits.
    ASSERT_TRUE(pattern(300, 240, 8).save(base));
    auto w = window(base, lens, MainWindow::RestoreEdits);
    fillThroughTheView(w->view());
    const QSize before = w->view()->baseFull().size();
    w->resize(900, 760);
    QApplication::processEvents();
    ASSERT_NE(w->view()->baseFull().size(), before) << "the base was not enlarged anew";
    ASSERT_TRUE(w->view()->layersModified());
    w->view()->journal().flush();
    ASSERT_TRUE(QFile::exists(journalPath)) << "the unsaved edits are not journalled";
    // The restoring window reads a copy, so the first window's journal file is left as it is.
    const QString copy = dir.filePath(QStringLiteral("copy/edits.journal"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).absolutePath()));
    ASSERT_TRUE(QFile::copy(journalPath, copy));
    auto restored = window(other, other, MainWindow::RestoreEdits, copy);
    EXPECT_GT(restored->offerRecovery(), 0);
    ASSERT_EQ(asked.size(), 1u);
    // One fill was made, so the details report 1 edit.
    EXPECT_TRUE(asked[0].details.contains(QStringLiteral(" 1 edits "))) << asked[0].details.toStdString();
    EXPECT_TRUE(sameImage(restored->view()->baseFull(), w->view()->baseFull()));
    EXPECT_TRUE(sameImage(restored->view()->lensLayer(), w->view()->lensLayer()));
}

// In one process, for speed: at every checkpoint the journal as synced is
// what a kill would leave; a second window restores a copy of it and must
// hold what the first one shows, through saves, resizes and lens swaps.
TEST_F(RecoveryTest, ALongSeriesWithSavesResizesAndSwapsRestoresAtEveryCheckpoint)
{
    auto w = window(base, lens, MainWindow::RestoreEdits);
    w->resize(640, 560);
    QApplication::processEvents();
    // 240 seeded steps: each of the values 0, 1 and 2 out of 24 picks a resize, a lens swap or a
    // save, and the rest make an edit. A checkpoint comes every 40 steps, six in all.
    std::mt19937 rng(4242);
    const QString copy = dir.filePath(QStringLiteral("checkpoint/edits.journal"));
    int restoredAtCheckpoints = 0;
    for (int step = 1; step <= 240; ++step) {
        const int kind = int(rng() % 24);
        if (kind == 0) {
            // Smaller than the layers in both directions: the base is never enlarged.
            w->resize(480 + int(rng() % 160), 420 + int(rng() % 140));
            QApplication::processEvents();
        } else if (kind == 1) {
            w->view()->swapSourceBuffer();
        } else if (kind == 2) {
            ASSERT_TRUE(w->saveLayers());
        } else {
            journalsteps::editStep(*w, rng);
        }
        if (step % 40 != 0)
            continue;
        SCOPED_TRACE(step);
        w->view()->journal().flush();
        // The copy's folder is emptied at each checkpoint, so a copy left from an earlier
        // checkpoint is never restored when no journal exists now.
        QDir(QFileInfo(copy).absolutePath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).absolutePath()));
        const bool journalled = QFile::exists(journalPath);
        // Whatever the saves and undos did, what is unsaved is journalled.
        EXPECT_TRUE(journalled || !w->view()->layersModified());
        if (journalled) {
            ASSERT_TRUE(QFile::copy(journalPath, copy));
        }
        asked.clear();
        auto restored = window(other, other, MainWindow::RestoreEdits, copy);
        const int count = restored->offerRecovery();
        if (journalled) {
            // Every journalled entry must be restored, and the checkpoint counts are summed to
            // prove at least one restore happened.
            EXPECT_EQ(count, int(EditJournal::read(journalPath).entries.size()));
            restoredAtCheckpoints += count;
        } else {
            // Nothing unsaved: the files hold it all.
            restored->view()->setBaseImageFile(base);
            restored->view()->setLensImageFile(lens);
        }
        EXPECT_TRUE(sameImage(restored->view()->baseFull(), w->view()->baseFull()));
        EXPECT_TRUE(sameImage(restored->view()->lensLayer(), w->view()->lensLayer()));
    }
    EXPECT_GT(restoredAtCheckpoints, 0);
}

TEST_F(RecoveryTest, AKilledSessionIsRestoredBitForBitAndDamageLosesOnlyTheRest)
{
    // The same seed drives the child's edits and the local rng. The local rng picks both the kill
    // step and, later, the damaged step.
    const unsigned seed = 20261213;
    // The child edits through its window until it is killed after a random step.
    QProcess child;
    // Kills the child even when an assertion leaves the test early.
    struct KillAtExit
    {
        QProcess &p;
        ~KillAtExit()
        {
            p.kill();
            p.waitForFinished(10000);
        }
    } killAtExit{child};
    // 100000 steps means the child runs until it is killed.
    startChild(child, journalPath, seed, 100000);
    std::mt19937 rng(seed);
    const int killAfter = 8 + int(rng() % 20);
    // Filled from the child's "step N M" lines: after step N, M entries were journalled. Step 0
    // has none.
    std::map<int, int> entriesAfter{{0, 0}}; // step -> entries journalled
    int steps = 0;
    // Stops once the kill step is reached, or when 60 s pass with no output.
    while (steps < killAfter) {
        if (!child.canReadLine() && !child.waitForReadyRead(60000))
            break;
        while (child.canReadLine()) {
            const QList<QByteArray> fields = child.readLine().trimmed().split(' ');
            if (fields.size() != 3 || fields[0] != "step")
                continue;
            steps = fields[1].toInt();
            entriesAfter[steps] = fields[2].toInt();
        }
    }
    ASSERT_GE(steps, killAfter) << child.readAllStandardError().constData();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // CrashExit confirms the child died from the signal and did not exit on its own.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    EditJournal::Recovered killed = EditJournal::read(journalPath);
    ASSERT_TRUE(killed.valid);
    // The journal on disk holds at least the entries reported for the last step seen.
    ASSERT_GE(int(killed.entries.size()), entriesAfter[steps]);
    ASSERT_GT(killed.entries.size(), 0u) << "the edits were not journalled";
    // The whole steps on disk. A kill between the entries of one step (the
    // base layer's written, the lens layer's not yet) is a kill before it:
    // the journal is cut back to the step's start, which no process could
    // otherwise reproduce.
    int wholeSteps = 0;
    // Picks the last step whose entries are all on disk. For example, with {0:0, 1:2, 2:2, 3:4}
    // and 3 entries on disk, wholeSteps is 2 and wholeEntries is 2.
    for (const auto &[step, count] : entriesAfter)
        if (count <= int(killed.entries.size()))
            wholeSteps = std::max(wholeSteps, step);
    const int wholeEntries = entriesAfter[wholeSteps];
    const QByteArray journalBytes = readFile(journalPath);
    // Subtracts the encoded size of each entry past wholeEntries from the end of the valid bytes,
    // giving the byte where the last whole step ends. The file is cut there only when a partial
    // step or lost bytes are present.
    qint64 recordsEnd = killed.validBytes;
    for (size_t i = size_t(wholeEntries); i < killed.entries.size(); ++i)
        recordsEnd -= EditJournal::encodeRecord(killed.entries[i], quint32(i)).size();
    if (wholeEntries < int(killed.entries.size()) || killed.lost > 0) {
        ASSERT_TRUE(writeBytes(journalPath, journalBytes.left(recordsEnd)));
    }

    SCOPED_TRACE(testing::Message() << "killed after step " << steps << ", " << killed.entries.size()
                                    << " entries, restoring " << wholeSteps << " steps of " << wholeEntries);
    QImage refBase, refLens;
    // A reference child replays exactly the whole steps and saves its layers for comparison.
    reference(seed, wholeSteps, &refBase, &refLens);
    {
        // Shown are other files: the restore loads the journal's.
        auto w = window(other, other, MainWindow::RestoreEdits);
        EXPECT_EQ(w->offerRecovery(), wholeEntries);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].question, QStringLiteral("Restore unsaved edits?"));
        EXPECT_EQ(QFileInfo(w->view()->baseFileName()).absoluteFilePath(), QFileInfo(base).absoluteFilePath());
        EXPECT_EQ(QFileInfo(w->view()->lensFileName()).absoluteFilePath(), QFileInfo(lens).absoluteFilePath());
        EXPECT_TRUE(sameImage(w->view()->baseFull(), refBase));
        EXPECT_TRUE(sameImage(w->view()->lensLayer(), refLens));
        EXPECT_TRUE(w->isWindowModified());
        // The question and the status bar count user edits among the restored entries, not journal
        // records.
        const std::vector<JournalEntry> whole(killed.entries.begin(), killed.entries.begin() + wholeEntries);
        EXPECT_TRUE(asked[0].details.contains(QStringLiteral(" %1 edits ").arg(JournalEntry::userEdits(whole))));
        EXPECT_EQ(w->statusBar()->currentMessage(),
                  QStringLiteral("Restored %1 unsaved edits").arg(JournalEntry::userEdits(whole)));
        // The journal goes on holding the restored edits.
        w->view()->journal().flush();
        const EditJournal::Recovered kept = EditJournal::read(journalPath);
        EXPECT_EQ(kept.lost, 0);
        EXPECT_TRUE(kept.entries == std::vector<JournalEntry>(killed.entries.begin(),
                                                               killed.entries.begin() + wholeEntries));
        // and what is edited next follows them.
        fillThroughTheView(w->view());
        w->view()->journal().flush();
        EXPECT_EQ(EditJournal::read(journalPath).entries.size(), size_t(wholeEntries) + 2);
    }

    // Damage at the start of an earlier step that journalled something: its
    // entries and all after are lost.
    std::vector<int> journalling;
    // Only steps that journalled something are candidates, so damaging the start of one always
    // loses entries.
    for (int s = 1; s <= wholeSteps; ++s)
        if (entriesAfter[s] > entriesAfter[s - 1])
            journalling.push_back(s);
    ASSERT_FALSE(journalling.empty());
    // The rng continues the sequence that chose killAfter, so the pick is reproducible from the
    // seed.
    const int damagedStep = journalling[rng() % journalling.size()];
    const int keptEntries = entriesAfter[damagedStep - 1];
    SCOPED_TRACE(testing::Message() << "damaged at step " << damagedStep << ", keeping " << keptEntries);
    // `at` is the byte where the damaged step's first record starts, found the same way as
    // recordsEnd.
    qint64 at = killed.validBytes;
    for (size_t i = size_t(keptEntries); i < killed.entries.size(); ++i)
        at -= EditJournal::encodeRecord(killed.entries[i], quint32(i)).size();
    QImage damagedBase, damagedLens;
    // The expected layers are those of a process that stopped just before the damaged step.
    reference(seed, damagedStep - 1, &damagedBase, &damagedLens);
    struct Damage
    {
        const char *what;
        QByteArray bytes;
        int lost;
    };
    QByteArray garbled = journalBytes;
    garbled[at + 18] = char(garbled[at + 18] ^ 0x10);
    // "torn" cuts the file a few bytes past `at`, leaving part of one record, so 1 is lost.
    // "garbled" flips a bit inside that record, which loses it and every entry after it, plus
    // those already lost.
    const Damage damages[] = {{"torn", journalBytes.left(at + 7), 1},
                              {"garbled", garbled, int(killed.entries.size()) + killed.lost - keptEntries}};
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        asked.clear();
        ASSERT_TRUE(writeBytes(journalPath, d.bytes));
        auto w = window(base, lens, MainWindow::RestoreEdits);
        // Each kind of damage keeps the entries before the damaged step, and the details and
        // status bar name the number lost.
        EXPECT_EQ(w->offerRecovery(), keptEntries);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].details.contains(QStringLiteral("%1 more cannot be restored").arg(d.lost)));
        EXPECT_TRUE(sameImage(w->view()->baseFull(), damagedBase));
        EXPECT_TRUE(sameImage(w->view()->lensLayer(), damagedLens));
        EXPECT_EQ(w->statusBar()->currentMessage(),
                  QStringLiteral("Restored %1 unsaved edits; %2 were lost: the journal was damaged")
                      .arg(JournalEntry::userEdits(std::vector<JournalEntry>(
                          killed.entries.begin(), killed.entries.begin() + keptEntries)))
                      .arg(d.lost));
    }
}

} // namespace
