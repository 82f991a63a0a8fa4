// Saving the layers through the real window: every format written and read
// back, the sample layers never overwritten, the modified marker, failures
// that leave the old file as it was (a read-only folder, a name that is a
// folder, a file size limit in a child process), a child killed in the
// middle of writing, and the question before edits are dropped.
#include "DataSets.h"
#include "DragAid.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "ImageLoading.h"
#include "LayerSaving.h"
#include "MainWindow.h"
#include "file_overrides.h"
#include "test_images.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testimages;

namespace {

std::string str(const QString &s)
{
    return s.toStdString();
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files the saves left beside the targets.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({"*.saving-*"}, QDir::Files | QDir::Hidden);
}

// A picture that compresses badly, so that writing it takes a while.
QImage noise(int width, int height, std::uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = 0xFF000000u | (seed >> 8);
        }
    }
    return image;
}

void click(QWidget *w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

class SavingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = dir.filePath("base.png");
        lensTif = dir.filePath("lens.tif");
        ASSERT_TRUE(positionPicture(400, 300).save(basePng));
        ASSERT_TRUE(writeTiff(lensTif, positionPicture(300, 360).mirrored(true, false)));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            messages << box->text();
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        });
        window = std::make_unique<MainWindow>();
        window->dialogs().openFileName = [this](const QString &, const QString &, const QString &) { return openAnswer; };
        window->dialogs().saveFileName = [this](const QString &caption, const QString &, const QString &) {
            saveQuestions << caption;
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
        window->dialogs().question = [this](const QString &text) {
            questions << text;
            return answer;
        };
        view()->setBaseImageFile(basePng);
        view()->setLensImageFile(lensTif);
        window->show();
        QApplication::processEvents();
        // The first show loads the sample layers: the test's own go in again.
        view()->setBaseImageFile(basePng);
        view()->setLensImageFile(lensTif);
        ASSERT_FALSE(window->isWindowModified());
    }

    // Keys reach the window's shortcuts while it is the active window; a
    // message box that closed leaves no window active on the offscreen screen.
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        DataSets::setMessageBoxHook(nullptr);
        DragAid::enableMoves();
    }

    DataSets *view() const { return window->view(); }

    // A red dot in both layers through the curve tool.
    void edit(QColor colour = Qt::red)
    {
        view()->setDrawColour(colour);
        view()->edit();
        click(view(), view()->outputOrigin() + QPoint(40 + edits * 7, 50));
        ++edits;
    }

    QAction *fileItem(const QString &text)
    {
        for (QAction *a : window->menuBar()->actions())
            if (a->text() == "File")
                for (QAction *i : a->menu()->actions())
                    if (i->text() == text)
                        return i;
        return nullptr;
    }

    QTemporaryDir dir;
    QString basePng;
    QString lensTif;
    std::unique_ptr<MainWindow> window;
    QString openAnswer;
    QStringList saveAnswers;
    QStringList saveQuestions;
    QStringList questions;
    int answer = QMessageBox::Cancel;
    QStringList messages;
    int edits = 0;
};

// Every format through "Save base layer as...": lossless ones read back bit
// for bit, JPEG within its loss, and each file opens in the program again.
TEST_F(SavingTest, EachFormatRoundTripsThroughTheWindow)
{
    struct Case
    {
        const char *name;
        bool lossless;
        const char *magic;
    };
    const Case cases[] = {
        {"strips.tif", true, "II*"},
        {"upper.TIFF", true, "II*"},
        {"plain.png", true, "\x89PNG"},
        {"shout.PNG", true, "\x89PNG"},
        {"photo.jpg", false, "\xFF\xD8\xFF"},
        {"photo.JPEG", false, "\xFF\xD8\xFF"},
        {"bitmap.bmp", true, "BM"},
        // Large enough for tiles.
        {"tiles.tif", true, "II*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        if (std::string(c.name) == "tiles.tif") {
            // Noise in tiles of 256, the last row and column of tiles partial.
            const QString large = dir.filePath("large.png");
            ASSERT_TRUE(noise(2100, 600, 3).save(large));
            view()->setBaseImageFile(large);
        }
        edit(QColor(10, 200, 30));
        ASSERT_TRUE(window->isWindowModified());
        const QImage layer = view()->baseFull().copy();
        saveAnswers = {path};
        QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(messages, QStringList());
        EXPECT_TRUE(bytesOf(path).startsWith(QByteArray(c.magic)));
        EXPECT_EQ(str(view()->baseFileName()), str(path));
        EXPECT_FALSE(view()->layerModified(true));
        // The lens layer still has its dot.
        EXPECT_TRUE(window->isWindowModified());
        EXPECT_EQ(leftovers(dir.path()), QStringList());

        QImage read;
        ASSERT_TRUE(readLayerImage(path, &read));
        ASSERT_EQ(read.size(), layer.size());
        if (c.lossless) {
            EXPECT_TRUE(read == layer);
        } else {
            // Within the loss of quality 92: as the encoder itself gives it.
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(layer.save(&buffer, "JPEG", 92));
            QImage expected;
            ASSERT_TRUE(expected.loadFromData(encoded, "JPEG"));
            EXPECT_TRUE(read == expected.convertToFormat(QImage::Format_RGB32));
        }
        // Opened again: the question first, since the lens layer has edits.
        answer = QMessageBox::Discard;
        openAnswer = path;
        questions.clear();
        QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(questions, QStringList({"Save changes to the layers?"}));
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_TRUE(view()->baseFull() == read);
        view()->setLensImageFile(lensTif);
    }
}

// A long save shows the busy cursor at once and, past half a second, a
// progress dialog; the window keeps painting meanwhile: its event loop
// turns while the file is written on another thread.
TEST_F(SavingTest, ALongSaveShowsItIsBusy)
{
    const QImage large = noise(6000, 6000, 21);
    view()->baseFull() = large;
    view()->fitLayers(true);
    edit();
    const QImage layer = view()->baseFull().copy();
    const QString path = dir.filePath("large.tif");
    int busyTurns = 0;
    QStringList dialogs;
    bool shownModal = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QCursor *cursor = QApplication::overrideCursor();
        if (!cursor || cursor->shape() != Qt::WaitCursor)
            return;
        ++busyTurns;
        for (QProgressDialog *d : window->findChildren<QProgressDialog *>()) {
            dialogs << d->labelText();
            shownModal = shownModal && (!d->isVisible() || d->windowModality() == Qt::WindowModal);
        }
    });
    watch.start(5);
    saveAnswers = {path};
    ASSERT_TRUE(window->saveBaseLayerAs());
    watch.stop();
    EXPECT_GT(busyTurns, 0) << "the event loop turned under the busy cursor while the file was written";
    dialogs.removeDuplicates();
    EXPECT_EQ(dialogs, QStringList({"Saving large.tif"})) << "the progress dialog is ready for a long save";
    EXPECT_TRUE(shownModal);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QImage read;
    ASSERT_TRUE(readTiff(path, &read));
    EXPECT_TRUE(read == layer);
}

// "Save layers" writes each modified layer to its own file in its own
// format; the marker follows the history back and forth across the save.
TEST_F(SavingTest, SaveLayersWritesEachEditedLayerToItsOwnFile)
{
    // "Save layers" can be chosen while there is something to save.
    QAction *saveItem = fileItem("Save layers\t Ctrl+S");
    auto saveButton = [this] {
        for (QToolButton *b : window->findChildren<QToolButton *>())
            if (b->toolTip() == "Save layers")
                return b;
        return static_cast<QToolButton *>(nullptr);
    };
    ASSERT_NE(saveButton(), nullptr);
    auto saveable = [&] {
        EXPECT_EQ(saveButton()->isEnabled(), saveItem->isEnabled());
        return saveItem->isEnabled();
    };
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(saveable());
    edit();
    edit(Qt::blue);
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(saveable());
    const QImage base = view()->baseFull().copy();
    const QImage lens = view()->lensLayer().copy();
    saveItem->trigger();
    EXPECT_EQ(messages, QStringList());
    EXPECT_EQ(saveQuestions, QStringList());
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(saveable());
    QImage read;
    ASSERT_TRUE(readLayerImage(basePng, &read));
    EXPECT_TRUE(read == base);
    ASSERT_TRUE(readTiff(lensTif, &read));
    EXPECT_TRUE(read == lens);
    EXPECT_TRUE(bytesOf(lensTif).startsWith("II*"));

    // Away from the saved state and back again.
    view()->undo();
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(saveable());
    view()->redo();
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(saveable());
    view()->undo();
    view()->undo();
    EXPECT_TRUE(window->isWindowModified());
    // Saved with nothing modified writes nothing.
    view()->redo();
    view()->redo();
    const QByteArray saved = bytesOf(basePng);
    QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(bytesOf(basePng), saved);
    // A resize and a swap keep history and marker.
    edit(Qt::green);
    window->resize(420, 400);
    view()->swapSourceBuffer();
    QApplication::processEvents();
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(static_cast<EditingTools *>(view()->currentEditor())->canUndo());
}

// The journal begins at the first edit over layers that are as their files,
// runs whatever a save or an undo leaves unsaved (begun afresh over the files
// as saved, under their new names), and ends when everything is saved or the
// layers are loaded again; edits the user chose to discard are not journalled.
TEST_F(SavingTest, TheJournalRunsWhileAnythingIsUnsaved)
{
    EditJournal &journal = view()->journal();
    auto journalledBase = [&] {
        journal.flush();
        const EditJournal::Recovered r = EditJournal::read(journal.path());
        return r.files.isEmpty() ? QString() : r.files[0].path;
    };
    EXPECT_FALSE(journal.active());
    edit();
    EXPECT_TRUE(journal.active());
    view()->undo();
    view()->redo();
    EXPECT_TRUE(journal.active());
    QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(journal.active());
    edit();
    EXPECT_TRUE(journal.active());
    // Back past the save: the layers differ from the saved files.
    view()->undo();
    view()->undo();
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(journal.active());
    edit();
    EXPECT_TRUE(journal.active());
    // A load starts over.
    view()->setBaseImageFile(basePng);
    edit();
    EXPECT_TRUE(journal.active());
    // Only one layer saved, under a new name: the journal goes on over it.
    const QString copy = dir.filePath("copy.png");
    saveAnswers = {copy};
    ASSERT_TRUE(window->saveBaseLayerAs());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(journal.active());
    EXPECT_EQ(journalledBase(), QFileInfo(copy).absoluteFilePath());
    edit();
    EXPECT_TRUE(journal.active());
    // Discarded edits stay in the layers until they are replaced.
    view()->setBaseImageFile(basePng);
    edit();
    view()->discardEdits();
    EXPECT_FALSE(journal.active());
    edit();
    EXPECT_FALSE(journal.active());
    view()->setLensImageFile(lensTif);
    edit();
    EXPECT_TRUE(journal.active());
}

// The sample layers shipped with the program go through Save As: the
// samples stay as they are.
TEST_F(SavingTest, SampleLayersAreSavedUnderANewName)
{
    const QString sample = QDir::current().filePath("layerImages/Seattle/seattleMap.jpg");
    ASSERT_TRUE(QFileInfo::exists(sample));
    ASSERT_TRUE(LayerSaver::isSampleFile(sample));
    EXPECT_FALSE(LayerSaver::isSampleFile(basePng));
    view()->setBaseImageFile("layerImages/Seattle/seattleMap.jpg");
    const QByteArray before = bytesOf(sample);
    edit();
    const QString mine = dir.filePath("myMap.png");
    saveAnswers = {mine, dir.filePath("lens-copy.tif")};
    QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saveQuestions, QStringList({"Save base layer as"}));
    EXPECT_EQ(bytesOf(sample), before);
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_EQ(str(view()->baseFileName()), str(mine));
    EXPECT_FALSE(window->isWindowModified());
    // The window is named by the file it now shows.
    EXPECT_EQ(str(window->windowTitle()), "myMap.png - Quorvel Layers Demo[*]");

    // Cancelling Save As saves nothing and keeps the marker.
    view()->setBaseImageFile("layerImages/Seattle/seattleMap.jpg");
    edit();
    saveAnswers.clear();
    saveQuestions.clear();
    activate();
    QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saveQuestions, QStringList({"Save base layer as"}));
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(bytesOf(sample), before);
}

// A save that fails leaves the old file byte for byte, no temporary file,
// the layer modified, and says where and why.
TEST_F(SavingTest, FailedSavesKeepTheOldFileAndSayWhy)
{
    const QString lockedFolder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(lockedFolder));
    const QString lockedFile = lockedFolder + "/layer.png";
    ASSERT_TRUE(positionPicture(40, 30).save(lockedFile));
    const QString folderName = dir.filePath("folder.png");
    ASSERT_TRUE(QDir().mkdir(folderName));

    struct Case
    {
        const char *name;
        QString path;
        std::string reason;
    };
    const Case cases[] = {
        {"read-only folder", lockedFile, std::strerror(EACCES)},
        {"a folder's name", folderName, std::strerror(EISDIR)},
        {"unknown format", dir.filePath("layer.xyz"), "Unknown image format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        edit();
        const QByteArray before = bytesOf(c.path);
        messages.clear();
        saveAnswers = {c.path};
        bool saved = true;
        {
            ASSERT_EQ(::chmod(QFile::encodeName(lockedFolder).constData(), 0555), 0);
            WithoutFileOverrides noOverride;
            QFile probe(lockedFolder + "/probe");
            const bool writable = probe.open(QIODevice::WriteOnly);
            if (writable)
                probe.remove();
            if (c.path == lockedFile && writable) {
                ::chmod(QFile::encodeName(lockedFolder).constData(), 0755);
                std::printf("the read-only folder stays writable for this process: case skipped\n");
                continue;
            }
            saved = window->saveBaseLayerAs();
        }
        ::chmod(QFile::encodeName(lockedFolder).constData(), 0755);
        EXPECT_FALSE(saved);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_NE(str(messages[0]).find(str(QDir::toNativeSeparators(c.path))), std::string::npos) << str(messages[0]);
        EXPECT_NE(str(messages[0]).find(c.reason), std::string::npos) << str(messages[0]);
        EXPECT_EQ(bytesOf(c.path), before);
        EXPECT_TRUE(window->isWindowModified());
        EXPECT_TRUE(view()->layerModified(true));
        EXPECT_EQ(str(view()->baseFileName()), str(basePng));
        EXPECT_EQ(leftovers(lockedFolder), QStringList());
        EXPECT_EQ(leftovers(dir.path()), QStringList());
    }

    // The encoder refuses: JPEG holds no picture 70000 pixels wide.
    view()->baseFull() = filled(70000, 2, qRgb(1, 2, 3));
    view()->fitLayers(true);
    messages.clear();
    const QString wide = dir.filePath("wide.jpg");
    saveAnswers = {wide};
    EXPECT_FALSE(window->saveBaseLayerAs());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_NE(str(messages[0]).find(str(QDir::toNativeSeparators(wide))), std::string::npos) << str(messages[0]);
    EXPECT_NE(str(messages[0]).find("JPEG encoder refused"), std::string::npos) << str(messages[0]);
    EXPECT_FALSE(QFileInfo::exists(wide));
    EXPECT_EQ(leftovers(dir.path()), QStringList());
    EXPECT_TRUE(window->isWindowModified());
}

// The child half of the two tests below: it runs only when the parent
// starts this program again with the variable set.
TEST(SavingChild, SavesUnderAFileSizeLimitOrUntilKilled)
{
    const QByteArray job = qgetenv("LAYERS_SAVING_CHILD");
    if (job.isEmpty())
        GTEST_SKIP() << "runs as a child of the saving tests";
    const QString folder = qEnvironmentVariable("LAYERS_SAVING_FOLDER");
    if (job == "limit") {
        // Writing past the limit fails with EFBIG instead of a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        QStringList messages;
        DataSets::setMessageBoxHook([&](QMessageBox *box) {
            messages << box->text();
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        });
        MainWindow window;
        window.view()->setBaseImageFile(folder + "/base.tif");
        window.view()->setLensImageFile(folder + "/base.tif");
        window.show();
        QApplication::processEvents();
        window.view()->setBaseImageFile(folder + "/base.tif");
        window.view()->edit();
        click(window.view(), window.view()->outputOrigin() + QPoint(30, 30));
        ASSERT_TRUE(window.view()->layerModified(true));
        const rlimit limit{64 * 1024, RLIM_INFINITY};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        window.dialogs().saveFileName = [&](const QString &, const QString &, const QString &) {
            return folder + "/base.tif";
        };
        EXPECT_FALSE(window.saveBaseLayerAs());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_NE(str(messages[0]).find(std::strerror(EFBIG)), std::string::npos) << str(messages[0]);
        EXPECT_NE(str(messages[0]).find("base.tif"), std::string::npos);
        EXPECT_TRUE(window.isWindowModified());
        DataSets::setMessageBoxHook(nullptr);
    } else if (job == "kill") {
        // A large layer, saved until the parent kills this process.
        const QImage large = noise(6000, 6000, 77);
        std::printf("writing\n");
        std::fflush(stdout);
        QString error;
        LayerSaver::save(large, folder + "/layer.tif", &error);
    }
}

QProcess *startChild(const char *job, const QString &folder)
{
    auto *child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LAYERS_SAVING_CHILD", job);
    env.insert("LAYERS_SAVING_FOLDER", folder);
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=SavingChild.SavesUnderAFileSizeLimitOrUntilKilled"});
    return child;
}

// A disk that fills up: a child process under a file size limit saves a
// layer over its file; the save fails with the limit's reason.
TEST_F(SavingTest, AFullDiskInAChildProcessKeepsTheOldFile)
{
    const QString base = dir.filePath("base.tif");
    ASSERT_TRUE(writeTiff(base, noise(600, 400, 5)));
    const QByteArray before = bytesOf(base);
    ASSERT_GT(before.size(), 200 * 1024);
    std::unique_ptr<QProcess> child(startChild("limit", dir.path()));
    ASSERT_TRUE(child->waitForFinished(120000));
    const QByteArray output = child->readAll();
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child->exitCode(), 0) << output.constData();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.constData();
    EXPECT_EQ(bytesOf(base), before);
    EXPECT_EQ(leftovers(dir.path()), QStringList());
}

// A child killed with SIGKILL in the middle of writing a large layer leaves
// the old file whole; only its unfinished temporary file stays behind.
TEST_F(SavingTest, AKillInTheMiddleOfASaveKeepsTheOldFile)
{
    const QString layer = dir.filePath("layer.tif");
    ASSERT_TRUE(writeTiff(layer, positionPicture(320, 200)));
    const QByteArray before = bytesOf(layer);
    std::unique_ptr<QProcess> child(startChild("kill", dir.path()));
    ASSERT_TRUE(child->waitForStarted(20000));
    // Wait until the new file has grown past a megabyte, then kill.
    qint64 written = 0;
    QElapsedTimer clock;
    clock.start();
    while (written < (1 << 20) && clock.elapsed() < 60000 && child->state() == QProcess::Running) {
        for (const QString &name : leftovers(dir.path()))
            written = std::max(written, QFileInfo(dir.filePath(name)).size());
        QThread::msleep(5);
    }
    ASSERT_EQ(child->state(), QProcess::Running) << child->readAll().constData();
    ASSERT_GE(written, 1 << 20);
    ASSERT_EQ(::kill(pid_t(child->processId()), SIGKILL), 0);
    ASSERT_TRUE(child->waitForFinished(20000));
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(bytesOf(layer), before);
    QImage read;
    ASSERT_TRUE(readTiff(layer, &read));
    EXPECT_TRUE(read == positionPicture(320, 200));
    EXPECT_EQ(leftovers(dir.path()).size(), 1);
}

// Every way of dropping the layers asks first. Cancel keeps everything;
// Discard goes on; Save saves, then goes on; a Save that fails is a Cancel.
TEST_F(SavingTest, DroppingEditsAsksFirst)
{
    const QString other = dir.filePath("other.png");
    ASSERT_TRUE(positionPicture(200, 200).save(other));
    const QString folderName = dir.filePath("folder.png");
    ASSERT_TRUE(QDir().mkdir(folderName));
    struct Route
    {
        const char *name;
        std::function<void()> run;
        // Whether the route went on (the program quits, the window closes,
        // the file loads).
        std::function<bool()> wentOn;
    };
    bool quitSeen = false;
    // Runs `action` inside the event loop; true when it ended the loop with 0.
    auto quits = [&](std::function<void()> action) {
        auto pending = std::make_shared<bool>(true);
        QTimer::singleShot(0, view(), [action, pending] {
            action();
            QTimer::singleShot(0, [pending] {
                if (*pending)
                    QCoreApplication::exit(7);
            });
        });
        const bool ended = QApplication::exec() == 0;
        *pending = false;
        return ended;
    };
    const std::vector<Route> routes = {
        {"Ctrl+Q", [&] { quitSeen = quits([&] { QTest::keyClick(view(), Qt::Key_Q, Qt::ControlModifier); }); },
         [&] { return quitSeen; }},
        {"Quit item", [&] { quitSeen = quits([&] { fileItem("Quit\t Ctrl+Q")->trigger(); }); },
         [&] { return quitSeen; }},
        {"close the window", [&] { window->close(); }, [&] { return !window->isVisible(); }},
        {"open base layer",
         [&] {
             openAnswer = other;
             QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier);
         },
         [&] { return view()->baseFileName() == other; }},
        {"open lens layer",
         [&] {
             openAnswer = other;
             QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
         },
         [&] { return view()->lensFileName() == other; }},
    };
    struct Answer
    {
        const char *name;
        int button;
        bool saveFails;
    };
    const Answer answers[] = {{"cancel", QMessageBox::Cancel, false},
                              {"failing save", QMessageBox::Save, true},
                              {"discard", QMessageBox::Discard, false},
                              {"save", QMessageBox::Save, false}};
    const QString saved = dir.filePath("saved.png");
    for (const Route &route : routes) {
        for (const Answer &a : answers) {
            SCOPED_TRACE(std::string(route.name) + ", " + a.name);
            // Fresh layers from the test's own files, one edit.
            window->show();
            activate();
            view()->setBaseImageFile(basePng);
            view()->setLensImageFile(lensTif);
            // The base layer's file is a folder's name for a save that fails.
            view()->layerSaved(true, a.saveFails ? folderName : saved);
            edit();
            const QImage base = view()->baseFull().copy();
            ASSERT_TRUE(window->isWindowModified());
            questions.clear();
            messages.clear();
            quitSeen = false;
            answer = a.button;
            saveAnswers = {saved};
            route.run();
            EXPECT_EQ(questions, QStringList({"Save changes to the layers?"}));
            const bool goesOn = a.button == QMessageBox::Discard || (a.button == QMessageBox::Save && !a.saveFails);
            EXPECT_EQ(route.wentOn(), goesOn);
            EXPECT_EQ(messages.size(), a.saveFails ? 1 : 0);
            if (!goesOn) {
                EXPECT_TRUE(window->isWindowModified());
                EXPECT_TRUE(view()->baseFull() == base);
                EXPECT_TRUE(static_cast<EditingTools *>(view()->currentEditor())->canUndo());
            }
            if (a.button == QMessageBox::Save && !a.saveFails) {
                QImage read;
                ASSERT_TRUE(readLayerImage(saved, &read));
                EXPECT_TRUE(read == base);
            }
        }
    }
    // Nothing modified: nothing asked.
    view()->setBaseImageFile(basePng);
    questions.clear();
    openAnswer = other;
    QTest::keyClick(view(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(questions, QStringList());
}

} // namespace
