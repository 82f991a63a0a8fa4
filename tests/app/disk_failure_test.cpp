// Saving and the journal of unsaved edits on disks that fail, through the
// real window: a small tmpfs mounted by the test and filled up, and one
// remounted read-only; layers read whole and a layer read by tiles. A save says where and why it failed and leaves the
// old file byte for byte and the edits in memory; the journal keeps what
// could be written (on the full disk, what came before it filled; on
// another disk, everything); a save to another folder works after.
//
// Mounting needs root (CI runs the tests as root); elsewhere these skip.
#include "DataSets.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "GdalTiledLayer.h"
#include "ImageLoading.h"
#include "TiledLayer.h"
#include "MainWindow.h"
#include "file_overrides.h"
#include "journal_steps.h"
#include "test_images.h"
#include "test_window.h"
#include "tile_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testimages;
using journalsteps::gesture;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string str(const QString &s)
{
    return s.toStdString();
}

// A tmpfs of `size` at `path` while it lives.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const char *size) : m_path(QFile::encodeName(path))
    {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            m_why = "mounting a tmpfs needs root (CI runs the tests as root)";
            return;
        }
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_why = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string &why() const { return m_why; }

    // Takes every byte left with a file of its own (or `bytes` of them).
    bool fill(qint64 bytes = -1)
    {
        const int fd = ::open((m_path + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const std::vector<char> chunk(65536, 'f');
        qint64 written = 0;
        for (size_t n : {size_t(65536), size_t(4096), size_t(1)})
            for (ssize_t w; (bytes < 0 || written + qint64(n) <= bytes) && (w = ::write(fd, chunk.data(), n)) > 0;)
                written += w;
        const bool done = bytes < 0 ? errno == ENOSPC : written == bytes;
        ::close(fd);
        return done;
    }
    bool makeReadOnly()
    {
        return ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
            == 0;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
    std::string m_why;
};

class DiskFailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        testwindow::isolateSettings(dir.filePath("settings"));
        elsewhere = dir.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            messages << box->text();
            testwindow::clickFirstButtonLater(box);
        });
    }
    void TearDown() override
    {
        window.reset();
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
    }

    // The layers (a TIFF and a PNG, larger than the view) in `folder`,
    // shown in a window journalling to `journal`.
    void open(const QString &folder, const QString &journal)
    {
        base = folder + "/base.tif";
        lens = folder + "/lens.png";
        ASSERT_TRUE(writeTiff(base, positionPicture(640, 520)));
        ASSERT_TRUE(positionPicture(500, 560).mirrored(true, false).save(lens));
        baseBytes = bytesOf(base);
        lensBytes = bytesOf(lens);
        window = std::make_unique<MainWindow>();
        window->view()->journal().setPath(journal);
        window->view()->setLayerFiles(base, lens);
        window->dialogs().saveFileName = [this](const QString &, const QString &, const QString &) {
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
        window->resize(500, 450);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->view()->setLayerFiles(base, lens);
        ASSERT_FALSE(window->isWindowModified());
    }
    DataSets &view() const { return *window->view(); }

    // A long curve through the view: one edit of each layer, journalled as
    // a record of some kilobytes.
    void stroke(int row)
    {
        view().setDrawColour(QColor::fromRgb(0xFF000000u | (0x1F3D5Bu * unsigned(row + 1))));
        view().edit();
        std::vector<QPoint> points;
        for (int i = 0; i < 300; ++i)
            points.emplace_back(30 + (i * 7) % 400, 40 + row * 9 + (i % 2) * 5);
        gesture(&view(), points);
        ++edits;
    }
    QString journalMessage()
    {
        view().journal().flush();
        QApplication::processEvents();
        return window->statusBar()->currentMessage();
    }
    // "Save layers" fails for the base layer, with `reason`; nothing on the
    // failing disk changed and the edits are still shown.
    void expectFailedSave(const char *reason)
    {
        const QImage baseEdited = view().baseFull().copy();
        const QImage lensEdited = view().lensLayer().copy();
        messages.clear();
        {
            std::unique_ptr<WithoutFileOverrides> asUser;
            if (dropOverrides)
                asUser = std::make_unique<WithoutFileOverrides>();
            EXPECT_FALSE(window->saveLayers());
        }
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_NE(str(messages[0]).find(str(QDir::toNativeSeparators(base))), std::string::npos) << str(messages[0]);
        for (const QString &m : messages)
            EXPECT_NE(str(m).find(reason), std::string::npos) << str(m);
        EXPECT_EQ(bytesOf(base), baseBytes);
        EXPECT_EQ(bytesOf(lens), lensBytes);
        EXPECT_EQ(QDir(QFileInfo(base).path()).entryList({"*.saving-*"}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_TRUE(window->isWindowModified());
        EXPECT_TRUE(view().layerModified(true));
        EXPECT_TRUE(view().baseFull() == baseEdited);
        EXPECT_TRUE(view().lensLayer() == lensEdited);
    }
    // The layers' folder can no longer be written (for `reason`): the save
    // fails as a full disk's does, and the journal elsewhere keeps every
    // edit, before and after.
    void expectUnwritable(const QString &journal, const char *reason)
    {
        stroke(1);
        EXPECT_EQ(journalMessage(), QString());
        expectFailedSave(reason);
        stroke(2);
        EXPECT_EQ(journalMessage(), QString());
        EXPECT_GE(view().journal().count(), edits);
        EXPECT_EQ(EditJournal::read(journal).entries.size(), size_t(view().journal().count()));
        expectSaveElsewhere();
    }
    // Both layers saved under new names in another folder, and read back.
    void expectSaveElsewhere()
    {
        const QImage baseEdited = view().baseFull().copy();
        const QImage lensEdited = view().lensLayer().copy();
        messages.clear();
        saveAnswers = {elsewhere + "/base.tif", elsewhere + "/lens.png"};
        EXPECT_TRUE(window->saveBaseLayerAs());
        EXPECT_TRUE(window->saveLensLayerAs());
        EXPECT_EQ(messages, QStringList());
        QImage read;
        ASSERT_TRUE(readTiff(elsewhere + "/base.tif", &read));
        EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == baseEdited);
        ASSERT_TRUE(read.load(elsewhere + "/lens.png"));
        EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == lensEdited);
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(view().baseFileName(), elsewhere + "/base.tif");
    }

    QTemporaryDir dir;
    QString elsewhere;
    QString base, lens;
    QByteArray baseBytes, lensBytes;
    std::unique_ptr<MainWindow> window;
    QStringList messages;
    QStringList saveAnswers;
    int edits = 0;
    bool dropOverrides = false;
};

TEST_F(DiskFailureTest, AFullDiskKeepsTheOldFilesTheEditsAndTheJournalWrittenBeforeItFilled)
{
    SmallDisk disk(dir.filePath("disk"), "4m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const QString journal = dir.filePath("disk/data/edits.journal");
    open(dir.filePath("disk"), journal);

    // Journalled while there is room.
    stroke(0);
    EXPECT_EQ(journalMessage(), QString());
    const size_t before = EditJournal::read(journal).entries.size();
    ASSERT_GE(before, 1u);

    // The disk fills: editing goes on, and the journal says it stopped.
    ASSERT_TRUE(disk.fill());
    QString message;
    for (int row = 1; row < 12 && message.isEmpty(); ++row) {
        stroke(row);
        message = journalMessage();
    }
    EXPECT_TRUE(message.startsWith("Unsaved edits are not journalled: ")) << str(message);
    EXPECT_NE(str(message).find(std::strerror(ENOSPC)), std::string::npos) << str(message);
    const EditJournal::Recovered kept = EditJournal::read(journal);
    EXPECT_TRUE(kept.valid);
    EXPECT_GE(kept.entries.size(), before) << "what was written before the disk filled stays";
    EXPECT_LT(kept.entries.size(), size_t(view().journal().count()));

    expectFailedSave(std::strerror(ENOSPC));
    expectSaveElsewhere();
}

// A disk remounted read-only, and a folder this user may not write (root's
// overrides dropped while saving, so that it means the same under CI's root).
TEST_F(DiskFailureTest, AnUnwritableDiskOrFolderKeepsTheOldFilesAndTheEditsInTheJournalElsewhere)
{
    const QString journal = dir.filePath("data/edits.journal");
    {
        SCOPED_TRACE("read-only disk");
        SmallDisk disk(dir.filePath("disk"), "4m");
        if (disk.mounted()) {
            open(dir.filePath("disk"), journal);
            stroke(0);
            ASSERT_TRUE(disk.makeReadOnly());
            expectUnwritable(journal, std::strerror(EROFS));
        } else {
            std::printf("read-only disk case skipped: %s\n", disk.why().c_str());
        }
    }
    {
        SCOPED_TRACE("unwritable folder");
        window.reset();
        edits = 0;
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir().mkpath(locked));
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(elsewhere);
        open(locked, journal);
        stroke(0);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        dropOverrides = true;
        expectUnwritable(journal, std::strerror(EACCES));
        dropOverrides = false;
        ::chmod(QFile::encodeName(locked).constData(), 0755);
    }
}

// A layer read by tiles (a georeferenced COG) saved over itself on a disk
// that fills up while GDAL writes: the same promises as for whole layers.
TEST_F(DiskFailureTest, ATiledLayerSavedOnAFullDiskKeepsItsFileAndEdits)
{
    SmallDisk disk(dir.filePath("disk"), "8m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    // Noise, so that the saved file needs about as much room as it has pixels.
    tilefiles::RasterPlan plan = tilefiles::cogPlan(1024, 768);
    plan.pixel = [](int x, int y) {
        const quint32 h = quint32(x) * 2654435761u ^ quint32(y) * 40503u;
        return qRgb(int(h >> 24), int(h >> 16) & 0xFF, int(h >> 8) & 0xFF);
    };
    plan.transform = {500000, 1, 0, 5300000, 0, -1};
    plan.epsg = 32610;
    const QString map = dir.filePath("disk/map.tif");
    ASSERT_EQ(tilefiles::writeRaster(map, plan), QString());
    const QByteArray mapBytes = bytesOf(map);
    // Room for a third of another copy.
    ASSERT_TRUE(disk.fill());
    ASSERT_EQ(::unlink(QFile::encodeName(dir.filePath("disk/filler")).constData()), 0);
    ASSERT_TRUE(disk.fill(8 * 1024 * 1024 - mapBytes.size() - mapBytes.size() / 3));

    window = std::make_unique<MainWindow>();
    window->view()->journal().setPath(dir.filePath("data/edits.journal"));
    window->dialogs().saveFileName = [this](const QString &, const QString &, const QString &) {
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    };
    window->resize(500, 450);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->openLayerFile(map, true));
    ASSERT_NE(view().tiledBase(), nullptr);
    auto *tools = dynamic_cast<EditingTools *>(view().currentEditor());
    ASSERT_NE(tools, nullptr);
    JournalEntry fill;
    fill.kind = JournalEntry::Fill;
    fill.colour = qRgb(10, 200, 30);
    fill.rect = QRect(100, 100, 400, 300);
    ASSERT_TRUE(tools->applyJournalEntry(fill));
    ASSERT_TRUE(view().layerModified(true));

    messages.clear();
    EXPECT_FALSE(window->saveLayers());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_NE(str(messages[0]).find(str(QDir::toNativeSeparators(map))), std::string::npos) << str(messages[0]);
    EXPECT_NE(str(messages[0]).find(std::strerror(ENOSPC)), std::string::npos) << str(messages[0]);
    EXPECT_EQ(bytesOf(map), mapBytes);
    EXPECT_EQ(QDir(dir.filePath("disk")).entryList({"*.saving-*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(view().layerModified(true));
    EXPECT_EQ(view().tiledBase()->readPixels(QRect(150, 150, 1, 1)).pixel(0, 0), qRgb(10, 200, 30));

    // Elsewhere it saves, edits and all.
    messages.clear();
    saveAnswers = {elsewhere + "/map.tif"};
    EXPECT_TRUE(window->saveBaseLayerAs());
    EXPECT_EQ(messages, QStringList());
    auto saved = GdalTiledLayer::open(elsewhere + "/map.tif");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->readPixels(QRect(150, 150, 1, 1)).pixel(0, 0), qRgb(10, 200, 30));
    EXPECT_EQ(saved->readPixels(QRect(50, 50, 1, 1)).pixel(0, 0), plan.pixel(50, 50));
}

} // namespace
