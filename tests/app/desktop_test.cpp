// The program as a desktop user meets it: the command line, dropped files,
// the open dialogs and Open Recent, the window's size, the lens that belongs
// to the picture, what reacts to the pointer, the status texts, the enabled
// states and the keys. Real widgets, real events, real files.
#include "CommandLine.h"
#include "test_window.h"
#include "DataSets.h"
#include "ImageLoading.h"
#include "MainWindow.h"
#include "RecentFiles.h"
#include "test_images.h"

#include "anm/geometry/anmBounds.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testimages;

// Readable failures.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

std::string str(const QString &s) { return s.toStdString(); }

const QRgb lensColour = qRgb(200, 40, 160);
const char *const loadError = "Could not load the specified file, it may be missing or in the wrong format.\n";

// ---------------------------------------------------------------------------
// The command line, as a function of its arguments

TEST(CommandLineTest, ReadsUpToTwoFilesAndTheOptions)
{
    struct Case {
        QStringList arguments;
        bool run;
        int exitCode;
        const char *base;
        const char *lens;
        bool verbose;
        const char *output; // a part of what goes to standard output
        const char *error;  // a part of what goes to standard error
    };
    const Case cases[] = {
        {{"layersdemo"}, true, 0, "", "", false, "", ""},
        {{"layersdemo", "map.jpg"}, true, 0, "map.jpg", "", false, "", ""},
        {{"layersdemo", "map.jpg", "ROSE.TIF"}, true, 0, "map.jpg", "ROSE.TIF", false, "", ""},
        {{"layersdemo", "--verbose", "map.jpg"}, true, 0, "map.jpg", "", true, "", ""},
        {{"layersdemo", "--", "-dash.png"}, true, 0, "-dash.png", "", false, "", ""},
        {{"layersdemo", "a.png", "b.png", "c.png"}, false, 1, "", "", false, "", "at most two files"},
        {{"layersdemo", "--frobnicate"}, false, 1, "", "", false, "", "frobnicate"},
        {{"layersdemo", "--help"}, false, 0, "", "", false, "[BASE [LENS]]", ""},
        {{"layersdemo", "--help"}, false, 0, "", "", false, "URL", ""},
        {{"layersdemo", "-h", "map.jpg"}, false, 0, "", "", false, "--verbose", ""},
        {{"layersdemo", "--version"}, false, 0, "", "", false, "Quorvel Layers Demo 0.1.0 beta 4\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(str(c.arguments.join(' ')));
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.run, c.run);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(str(line.baseFile), c.base);
        EXPECT_EQ(str(line.lensFile), c.lens);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_NE(str(line.output).find(c.output), std::string::npos) << str(line.output);
        EXPECT_NE(str(line.error).find(c.error), std::string::npos) << str(line.error);
        EXPECT_EQ(line.output.isEmpty(), std::string(c.output).empty());
        EXPECT_EQ(line.error.isEmpty(), std::string(c.error).empty());
    }
}

// The real program asked only to print, with no display to connect to:
// it prints and ends normally.
TEST(CommandLineTest, PrintingOptionsNeedNoDisplay)
{
    struct Case
    {
        const char *option;
        const char *output; // a part of what goes to standard output
    };
    const Case cases[] = {{"--version", "Quorvel Layers Demo "}, {"--help", "URL"}, {"-h", "--verbose"}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LAYERSDEMO), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
        EXPECT_NE(str(QString::fromLocal8Bit(program.readAllStandardOutput())).find(c.output), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// The main window with real files

class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Settings of this test alone: other test programs run at the same
        // time, and recent files and the window's place from earlier runs
        // must not count.
        testwindow::isolateSettings(dir.filePath("settings"));
        basePng = file("base.png", positionPicture(600, 400));
        lensPng = file("lens.png", filled(200, 200, lensColour));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxes << box->text();
            testwindow::clickFirstButtonLater(box);
        });
    }

    void TearDown() override
    {
        window.reset();
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
    }

    QString file(const QString &name, const QImage &picture)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    // A window whose dialogs are answered here; `start` files as from the command line.
    MainWindow &makeWindow(const QString &startBase = QString(), const QString &startLens = QString(),
                           QSize size = QSize(640, 480))
    {
        window = std::make_unique<MainWindow>();
        if (size.isValid())
            window->resize(size);
        window->dialogs().openFileName = [this](const QString &title, const QString &directory,
                                                const QString &filter) {
            questions << QStringList{title, directory, filter};
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        window->dialogs().colour = [](const QColor &) { return QColor(); };
        window->setStartFiles(startBase, startLens);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // The window with the fixture's own layers.
    MainWindow &openWindow(QSize size = QSize(640, 480))
    {
        makeWindow(basePng, lensPng, size);
        EXPECT_TRUE(boxes.isEmpty());
        return *window;
    }

    DataSets &view() const { return *window->view(); }
    anmRectLens &lens() const { return *window->view()->lens(); }
    QString status() const { return window->statusBar()->currentMessage(); }

    QPoint toWidget(const anmPoint &world) const
    {
        return view().outputOrigin() + QPoint(int(std::lround(world.x)), int(std::lround(world.y)));
    }
    QRgb shownAtLens() const
    {
        return view().outputImage().pixel(int(lens().position.x), int(lens().position.y)) | 0xFF000000u;
    }

    QAction *item(const QString &menuTitle, const QString &text) const
    {
        for (QAction *m : window->menuBar()->actions()) {
            if (m->text() != menuTitle)
                continue;
            for (QAction *a : m->menu()->actions())
                if (a->text() == text)
                    return a;
        }
        ADD_FAILURE() << "no item " << str(text);
        return nullptr;
    }

    QToolButton *button(const QString &tip) const
    {
        for (QToolButton *b : window->findChild<QToolBar *>()->findChildren<QToolButton *>())
            if (b->toolTip() == tip)
                return b;
        ADD_FAILURE() << "no button " << str(tip);
        return nullptr;
    }

    QTemporaryDir dir;
    QString basePng;
    QString lensPng;
    QStringList boxes;
    QList<QStringList> questions;
    QStringList answers;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DesktopTest, FilesOnTheCommandLineOpenAsTheMenuWouldOpenThem)
{
    const QString missing = dir.filePath("missing.jpg");
    const QString defaultBase = "layerImages/Seattle/seattleMap.jpg";
    const QString defaultLens = "layerImages/Seattle/seattlePhoto.jpg";
    struct Case {
        QString base, lens;     // given
        QString shownBase, shownLens;
        QString reported;       // the file named by the one load error, if any
    };
    const Case cases[] = {
        {basePng, lensPng, basePng, lensPng, ""},
        {basePng, "", basePng, defaultLens, ""},
        // A file that cannot be read is reported; the layer it was to replace stays.
        {missing, lensPng, defaultBase, lensPng, missing},
        {basePng, missing, basePng, defaultLens, missing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(str(c.base + " " + c.lens));
        boxes.clear();
        makeWindow(c.base, c.lens);
        EXPECT_EQ(view().baseFileName(), c.shownBase);
        EXPECT_EQ(view().lensFileName(), c.shownLens);
        if (c.reported.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty());
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes[0], loadError + c.reported);
        }
        // The title names the base layer shown.
        EXPECT_EQ(window->windowTitle(), QFileInfo(c.shownBase).fileName() + " - Quorvel Layers Demo[*]");
        EXPECT_FALSE(view().baseFull().isNull());
    }
    // Both given and readable: the picture is the base layer, the lens shows the lens layer.
    makeWindow(basePng, lensPng);
    EXPECT_EQ(view().baseFull().pixel(0, 0), positionPicture(600, 400).pixel(0, 0));
    EXPECT_NEAR(double(view().viewWidth()) / view().viewHeight(), 1.5, 0.01);
    // Given files are recent files, as if opened from the menu.
    EXPECT_EQ(RecentFiles("base").files().value(0), basePng);
    EXPECT_EQ(RecentFiles("lens").files().value(0), lensPng);
    EXPECT_EQ(shownAtLens(), lensColour);
}

// Drags `urls` over `target` at `at` and drops them; returns whether the drop was taken.
bool dropOn(QWidget *target, const QPoint &at, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(DesktopTest, DroppedFilesBecomeTheBaseOrTheLensLayer)
{
    openWindow();
    const QString other = file("other.png", positionPicture(300, 300));
    const QString green = file("green.png", filled(50, 50, qRgb(20, 180, 60)));
    const QString blue = file("blue.png", filled(50, 50, qRgb(20, 40, 220)));
    const QString broken = dir.filePath("broken.jpg");
    ASSERT_TRUE(writeBytes(broken, QByteArray("\xFF\xD8\xFF\xE0 not a picture")));
    auto url = [](const QString &f) { return QUrl::fromLocalFile(f); };
    // Away from the lens on the picture, and on the lens itself.
    const QPoint offLens = view().outputOrigin() + QPoint(5, 5);
    auto onLens = [&] { return toWidget(lens().position) + QPoint(3, -2); };
    ASSERT_FALSE(view().isOverLens(offLens));
    ASSERT_TRUE(view().isOverLens(onLens()));

    // One file off the lens: the base layer; the lens layer stays.
    EXPECT_TRUE(dropOn(&view(), offLens, {url(other)}));
    EXPECT_EQ(view().baseFileName(), other);
    EXPECT_EQ(view().lensFileName(), lensPng);
    // One file on the lens: the lens layer.
    EXPECT_TRUE(dropOn(&view(), onLens(), {url(green)}));
    EXPECT_EQ(view().baseFileName(), other);
    EXPECT_EQ(view().lensFileName(), green);
    EXPECT_EQ(shownAtLens(), qRgb(20, 180, 60));
    // On the tool bar: the base layer.
    QToolBar *toolBar = window->findChild<QToolBar *>();
    EXPECT_TRUE(dropOn(toolBar, QPoint(2, 2), {url(basePng)}));
    EXPECT_EQ(view().baseFileName(), basePng);
    // Two files: base and lens, in their order.
    EXPECT_TRUE(dropOn(&view(), onLens(), {url(other), url(blue)}));
    EXPECT_EQ(view().baseFileName(), other);
    EXPECT_EQ(view().lensFileName(), blue);
    EXPECT_TRUE(boxes.isEmpty());

    // What is no pair of layer files is refused at once.
    const QList<QList<QUrl>> refused = {
        {url(basePng), url(lensPng), url(other)},
        {url(dir.path())},
        {QUrl("mailto:someone@example.org")},
        {},
    };
    for (const QList<QUrl> &urls : refused) {
        EXPECT_FALSE(dropOn(&view(), offLens, urls));
        EXPECT_EQ(view().baseFileName(), other);
        EXPECT_EQ(view().lensFileName(), blue);
    }
    // A file that cannot be read is reported, as from the dialog, and changes nothing.
    EXPECT_TRUE(dropOn(&view(), onLens(), {url(broken)}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], loadError + broken);
    EXPECT_EQ(view().lensFileName(), blue);
    // A photo cut short is reported as damaged, not shown with a grey part.
    QImage photo(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y * y) & 0xFF, ((y * 5) ^ x) & 0xFF, (x * x + y) & 0xFF));
    const QString whole = dir.filePath("photo.jpg");
    ASSERT_TRUE(photo.save(whole, "JPEG", 90));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = wholeFile.readAll();
    const QString cut = dir.filePath("cut.jpg");
    ASSERT_TRUE(writeBytes(cut, bytes.left(bytes.size() * 2 / 3)));
    EXPECT_TRUE(dropOn(&view(), offLens, {url(cut)}));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], "Could not load the specified file, it is damaged: only part of the picture could be read.\n"
                            + cut);
    EXPECT_EQ(view().baseFileName(), other);
    boxes.clear();
    // Without the lens nothing is "on the lens": the base layer.
    QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
    EXPECT_TRUE(dropOn(&view(), onLens(), {url(green)}));
    EXPECT_EQ(view().baseFileName(), green);
    EXPECT_EQ(view().lensFileName(), blue);
    QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
    ASSERT_TRUE(dropOn(&view(), offLens, {url(other)}));
    // Dropped files are recent files like any other.
    EXPECT_EQ(RecentFiles("base").files(), QStringList({other, green, basePng}));
    EXPECT_EQ(RecentFiles("lens").files(), QStringList({blue, green, lensPng}));
}

TEST_F(DesktopTest, OpenDialogsStartInTheLastFolderAndOpenRecentOutlivesTheProgram)
{
    openWindow();
    const QString sub = dir.filePath("maps");
    ASSERT_TRUE(QDir().mkpath(sub));
    QStringList maps;
    for (int i = 1; i <= 9; ++i)
        maps << file(QString("maps/map%1.png").arg(i), positionPicture(100 + i, 80));

    // The first dialog starts in the folder of the files given at the start.
    QTest::keyClick(&view(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringList({"Open base layer", dir.path(), layerFileFilters().join(";;")}));
    EXPECT_TRUE(questions[0][2].endsWith(";;All files (*)"));
    // Nine base layers through the dialog, one lens layer through the button.
    for (const QString &m : maps) {
        answers << m;
        item("File", "Open base image\t Ctrl+O")->trigger();
    }
    answers << lensPng;
    QTest::mouseClick(button("Open lens layer"), Qt::LeftButton);
    EXPECT_EQ(questions.last()[0], "Open lens layer");
    // Each dialog starts where the file before it was found.
    EXPECT_EQ(questions[1][1], dir.path());
    EXPECT_EQ(questions[2][1], sub);
    EXPECT_EQ(questions.last()[1], sub);
    EXPECT_EQ(view().baseFileName(), maps[8]);

    // The last eight of each kind, newest first, in a menu that outlives the window.
    QStringList newest;
    for (int i = 8; i >= 1; --i)
        newest << maps[i];
    auto menuTexts = [this] {
        emit window->recentMenu()->aboutToShow();
        QStringList texts;
        for (QAction *a : window->recentMenu()->actions())
            texts << (a->isSeparator() ? "[" + a->text() + "]" : a->text());
        return texts;
    };
    QStringList expected{"[Base layer]"};
    for (int i = 0; i < 8; ++i)
        expected << QString("&%1 map%2.png").arg(i + 1).arg(9 - i);
    expected << "[Lens layer]" << "&1 lens.png";
    // base.png, given at the start, was pushed out by the ninth map.
    EXPECT_EQ(menuTexts(), expected);

    window.reset();
    openWindow();
    EXPECT_EQ(RecentFiles("base").files(), QStringList({basePng}) + newest.mid(0, 7));
    // Choosing an entry opens that file as its kind of layer.
    menuTexts();
    QAction *third = window->recentMenu()->actions().at(3);
    EXPECT_EQ(third->data().toString(), maps[7]);
    third->trigger();
    EXPECT_EQ(view().baseFileName(), maps[7]);
    EXPECT_EQ(RecentFiles("base").files().first(), maps[7]);
    // An entry whose file is gone is reported and leaves the list.
    ASSERT_TRUE(QFile::remove(maps[6]));
    menuTexts();
    for (QAction *a : window->recentMenu()->actions())
        if (a->data().toString() == maps[6]) {
            a->trigger();
            break;
        }
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], loadError + maps[6]);
    EXPECT_FALSE(RecentFiles("base").files().contains(maps[6]));
    EXPECT_EQ(view().baseFileName(), maps[7]);

    // With nothing opened yet the menu says so.
    RecentFiles("base").clear();
    RecentFiles("lens").clear();
    EXPECT_EQ(menuTexts(), QStringList({"No recent files"}));
    EXPECT_FALSE(window->recentMenu()->actions().at(0)->isEnabled());
}

TEST_F(DesktopTest, TheFirstWindowFitsTheScreenAndItsPlaceIsRemembered)
{
    makeWindow(basePng, lensPng, QSize());
    const QRect available = window->screen()->availableGeometry();
    const double share = double(window->width()) * window->height() / (double(available.width()) * available.height());
    EXPECT_NEAR(share, 0.75, 0.01);
    EXPECT_NEAR(double(window->width()) / window->height(), double(available.width()) / available.height(), 0.01);
    // Nothing saved yet: restoring keeps the first size.
    const QSize first = window->size();
    window->restoreWindowGeometry();
    EXPECT_EQ(window->size(), first);

    window->resize(700, 450);
    window->move(40, 30);
    window->saveWindowGeometry();
    window.reset();
    window = std::make_unique<MainWindow>();
    window->restoreWindowGeometry();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), QSize(700, 450));
    EXPECT_EQ(window->pos(), QPoint(40, 30));
}

// The lens in picture terms: place as fractions, sizes against the square root of the area.
struct LensOnPicture {
    double x, y, focus, shoulder;
};

LensOnPicture onPicture(const DataSets &view)
{
    const anmRectLens &l = *view.lens();
    const double s = std::sqrt(double(view.viewWidth()) * view.viewHeight());
    return {l.position.x / view.viewWidth(), l.position.y / view.viewHeight(), l.focusWidth / s,
            l.shoulderMaxX / s};
}

void expectSamePlace(const LensOnPicture &a, const LensOnPicture &b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.focus, b.focus, 1e-4);
    EXPECT_NEAR(a.shoulder, b.shoulder, 1e-4);
}

TEST_F(DesktopTest, TheLensKeepsItsPlaceAndSizeOnThePicture)
{
    openWindow();
    // Somewhere off centre, as a user leaves it.
    lens().setPosition(anmPoint(view().viewWidth() * 0.3f, view().viewHeight() * 0.7f));
    const LensOnPicture start = onPicture(view());
    const float startFocus = lens().focusWidth;
    const QSize startView(view().viewWidth(), view().viewHeight());

    for (QSize size : {QSize(300, 250), QSize(1000, 700), QSize(640, 480)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QApplication::processEvents();
        expectSamePlace(onPicture(view()), start);
        // Small windows get a small lens: it never covers the whole picture.
        anmBounds outer(0, 0, 0, 0);
        lens().getBounds(outer);
        EXPECT_LT(outer.width(), view().viewWidth() * 0.75f);
    }
    EXPECT_EQ(QSize(view().viewWidth(), view().viewHeight()), startView);
    EXPECT_NEAR(lens().focusWidth, startFocus, 1e-3);

    // A portrait picture: the lens is on the same part of it, still square and inside.
    const QString portrait = file("portrait.png", positionPicture(200, 400));
    ASSERT_TRUE(view().setBaseImageFile(portrait));
    expectSamePlace(onPicture(view()), start);
    EXPECT_FLOAT_EQ(lens().focusWidth, lens().focusHeight);
    EXPECT_LT(lens().position.x, float(view().viewWidth()));
    // Back to the first picture: back to the first size.
    ASSERT_TRUE(view().setBaseImageFile(basePng));
    EXPECT_NEAR(lens().focusWidth, startFocus, 1e-3);
    expectSamePlace(onPicture(view()), start);
}

TEST_F(DesktopTest, OnlyWhatIsDrawnReactsToThePointer)
{
    // A tall picture leaves grey margins on both sides.
    const QString tall = file("tall.png", positionPicture(300, 600));
    makeWindow(tall, lensPng);
    const QRect picture = view().pictureRect();
    ASSERT_GT(picture.left(), 40);
    anmQtLensController *controller = view().lensController();
    const float m = lens().magnification(512.0f);

    // The lens at the right edge: its magnifier strip lies over the margin.
    auto stripCentre = [&] {
        const anmBounds strip = controller->magnifierStrip();
        return toWidget(anmPoint(strip.centreX(), strip.centreY() + strip.height() * 0.25f));
    };
    lens().setPosition(anmPoint(view().viewWidth() * 0.5f, view().viewHeight() * 0.5f));
    view().refreshView();
    QTest::mouseMove(&view(), stripCentre());
    EXPECT_EQ(str(status()), "Increase or decrease the magnification of the lens");

    lens().setPosition(anmPoint(view().viewWidth() - 2.0f, view().viewHeight() * 0.5f));
    view().refreshView();
    const QPoint inMargin = stripCentre();
    ASSERT_FALSE(picture.contains(inMargin));
    QTest::mouseMove(&view(), inMargin);
    EXPECT_EQ(str(status()), "");
    EXPECT_EQ(view().cursor().shape(), Qt::ArrowCursor);
    // Neither a drag nor a click there changes the lens.
    const anmPoint at = lens().position;
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, inMargin);
    QTest::mouseMove(&view(), inMargin + QPoint(0, 60));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, inMargin + QPoint(0, 60));
    EXPECT_FLOAT_EQ(lens().magnification(512.0f), m);
    EXPECT_EQ(lens().position, at);
    // The outer band beyond the picture would place the lens: it does not either.
    anmBounds outer(0, 0, 0, 0);
    lens().getBounds(outer);
    const QPoint band = toWidget(anmPoint(outer.x1, outer.y0 + outer.height() * 0.3f));
    ASSERT_FALSE(picture.contains(band));
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_EQ(lens().position, at);
    // A drag that starts on the picture goes on over the margin.
    // Near the centre, inside the focus whatever the lens's size in this window.
    const QPoint onLens = toWidget(lens().position) - QPoint(4, 0);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, onLens);
    QTest::mouseMove(&view(), onLens + QPoint(-30, 40));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, onLens + QPoint(-30, 40));
    EXPECT_NEAR(lens().position.x, at.x - 30.0f, 0.5f);
    EXPECT_NEAR(lens().position.y, at.y + 40.0f, 0.5f);
}

TEST_F(DesktopTest, TheStripsFollowTheFoldAtOnce)
{
    openWindow();
    anmQtLensController *controller = view().lensController();
    anmLensDecorator *decorator = view().decorator();
    auto magnifierOnRight = [&] {
        anmBounds outer(0, 0, 0, 0);
        lens().getBounds(outer);
        return controller->magnifierStrip().x0 > outer.x1;
    };
    // Folds the lens to the right with a real drag on the focus edge.
    auto foldRight = [&] {
        anmBounds focus = controller->displayedFocusBounds();
        const QPoint edge = toWidget(anmPoint(focus.x1 - 1.0f, focus.y0 + focus.height() * 0.25f));
        QTest::mouseMove(&view(), edge);
        ASSERT_EQ(str(status()), "Fold the lens");
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, edge);
        QTest::mouseMove(&view(), edge + QPoint(25, 0));
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(25, 0));
        ASSERT_GT(lens().fold.x, 1.0f);
        ASSERT_FALSE(magnifierOnRight());
        ASSERT_FALSE(decorator->flags.isAnySet(anmLensDecorator::MagnifierAtMaxX));
    };
    const std::vector<std::pair<const char *, std::function<void()>>> unfolds = {
        {"Clear folding from lens", [&] { item("Lens", "Clear folding from lens")->trigger(); }},
        {"Remove folding button", [&] { QTest::mouseClick(button("Remove folding from lens"), Qt::LeftButton); }},
        {"remove and add the lens", [&] {
             QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
             QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
         }},
    };
    for (const auto &[name, unfold] : unfolds) {
        SCOPED_TRACE(name);
        foldRight();
        unfold();
        EXPECT_EQ(lens().fold, anmPoint(0.0f, 0.0f));
        // Drawn and hit on the unfolded side without another press.
        EXPECT_TRUE(decorator->flags.isAnySet(anmLensDecorator::MagnifierAtMaxX));
        EXPECT_TRUE(magnifierOnRight());
        const anmBounds strip = controller->magnifierStrip();
        QTest::mouseMove(&view(), toWidget(anmPoint(strip.centreX(), strip.centreY())));
        EXPECT_EQ(str(status()), "Increase or decrease the magnification of the lens");
    }
}

TEST_F(DesktopTest, StatusTextsSayWhatHoldsNow)
{
    openWindow();
    // Over the lens, then out of the view.
    QTest::mouseMove(&view(), toWidget(lens().position));
    EXPECT_EQ(str(status()), "Position the lens");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view(), &leave);
    EXPECT_EQ(str(status()), "");
    // Off the lens on the picture.
    QTest::mouseMove(&view(), toWidget(lens().position));
    QTest::mouseMove(&view(), view().outputOrigin() + QPoint(2, 2));
    EXPECT_EQ(str(status()), "");

    // A dialog that closes leaves no text of what was pointed at before.
    int step = 0;
    for (const char *tip : {"Open base layer", "Open lens layer", "Select colour from dialog"}) {
        SCOPED_TRACE(tip);
        // A move to where the pointer already is would not be delivered.
        QTest::mouseMove(&view(), toWidget(lens().position) + QPoint(++step, 0));
        ASSERT_EQ(str(status()), "Position the lens");
        button(tip)->click();
        EXPECT_EQ(str(status()), "");
    }

    // Each drawing tool says in one line how it is used, while the pointer is on the view.
    const std::vector<std::pair<const char *, const char *>> tools = {
        {"Draw curve", "Draw curve: drag to draw freehand in the drawing colour, through the lens too"},
        {"Draw line", "Draw line: press at one end, drag to the other and release"},
        {"Select region and fill", "Select region and fill: drag a rectangle to fill it with the drawing colour"},
        {"Pick colour from image", "Pick colour from image: click a point to draw in its colour"},
    };
    for (const auto &[tip, hint] : tools) {
        SCOPED_TRACE(tip);
        QTest::mouseClick(button(tip), Qt::LeftButton);
        EXPECT_EQ(str(status()), hint);
        QApplication::sendEvent(&view(), &leave);
        EXPECT_EQ(str(status()), "");
        QTest::mouseMove(&view(), view().outputOrigin() + QPoint(30 + ++step, 30));
        EXPECT_EQ(str(status()), hint);
        EXPECT_FALSE(status().contains(QLatin1Char(10)));
    }
    QTest::mouseClick(button("Activate lens"), Qt::LeftButton);
    EXPECT_EQ(str(status()), "");
}

TEST_F(DesktopTest, WhatCannotActLooksDisabled)
{
    openWindow();
    QToolButton *undo = button("Undo");
    QAction *undoItem = item("Tools", "Undo\t Ctrl+Z");
    for (bool available : {false, true, false}) {
        window->setUndoAvailable(available);
        EXPECT_EQ(undoItem->isEnabled(), available);
        EXPECT_EQ(undo->isEnabled(), available);
    }

    QList<QObject *> lensOnly = {item("Lens", "Clear folding from lens"), item("File", "Change lens image\t Ctrl+R"),
                                 button("Remove folding from lens"), button("Change lens image"),
                                 item("Lens", "Increase magnification\t +"), item("Lens", "Move lens")};
    auto enabled = [](QObject *o) {
        if (auto *a = qobject_cast<QAction *>(o))
            return a->isEnabled();
        return qobject_cast<QWidget *>(o)->isEnabled();
    };
    for (QObject *o : lensOnly)
        EXPECT_TRUE(enabled(o));
    QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
    for (QObject *o : lensOnly)
        EXPECT_FALSE(enabled(o));
    EXPECT_TRUE(item("Lens", "Add a lens")->isEnabled());
    // Ctrl+R, like its item, does nothing without a lens.
    ASSERT_TRUE(view().lensShowsLensLayer());
    QTest::keyClick(&view(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(view().lensShowsLensLayer());
    item("Lens", "Add a lens")->trigger();
    for (QObject *o : lensOnly)
        EXPECT_TRUE(enabled(o));
    QTest::keyClick(&view(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(view().lensShowsLensLayer());
}

void wheel(QWidget *w, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(w->width() / 2, w->height() / 2);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

TEST_F(DesktopTest, KeysAndTheWheelMoveMagnifyAndResizeTheLens)
{
    openWindow();
    const float d = 512.0f;
    auto mag = [&] { return lens().magnification(d); };
    auto outerWidth = [&] {
        anmBounds o(0, 0, 0, 0);
        lens().getBounds(o);
        return o.width();
    };

    // Arrows: one pixel, ten with Shift, never off the picture.
    struct Move {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        float dx, dy;
    };
    const Move moves[] = {
        {Qt::Key_Right, Qt::NoModifier, 1, 0},    {Qt::Key_Left, Qt::NoModifier, -1, 0},
        {Qt::Key_Up, Qt::NoModifier, 0, -1},      {Qt::Key_Down, Qt::NoModifier, 0, 1},
        {Qt::Key_Right, Qt::ShiftModifier, 10, 0}, {Qt::Key_Left, Qt::ShiftModifier, -10, 0},
        {Qt::Key_Up, Qt::ShiftModifier, 0, -10},  {Qt::Key_Down, Qt::ShiftModifier, 0, 10},
    };
    for (const Move &m : moves) {
        const anmPoint before = lens().position;
        QTest::keyClick(&view(), m.key, m.modifiers);
        EXPECT_EQ(lens().position, anmPoint(before.x + m.dx, before.y + m.dy)) << m.key << " " << int(m.modifiers);
    }
    // In a drawing tool too.
    QTest::mouseClick(button("Draw curve"), Qt::LeftButton);
    const anmPoint drawing = lens().position;
    QTest::keyClick(&view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(lens().position, anmPoint(drawing.x, drawing.y + 10.0f));
    QTest::mouseClick(button("Activate lens"), Qt::LeftButton);
    lens().setPosition(anmPoint(view().viewWidth() - 3.0f, 4.0f));
    QTest::keyClick(&view(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(lens().position, anmPoint(float(view().viewWidth()), 0.0f));
    lens().setPosition(anmPoint(view().viewWidth() * 0.5f, view().viewHeight() * 0.5f));

    // + and - (and = for +) in half steps between 1 and 7.
    ASSERT_NEAR(mag(), 3.0f, 1e-3);
    QTest::keyClick(&view(), Qt::Key_Plus);
    EXPECT_NEAR(mag(), 3.5f, 1e-3);
    QTest::keyClick(&view(), Qt::Key_Equal);
    EXPECT_NEAR(mag(), 4.0f, 1e-3);
    QTest::keyClick(&view(), Qt::Key_Minus);
    EXPECT_NEAR(mag(), 3.5f, 1e-3);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&view(), Qt::Key_Plus);
    EXPECT_NEAR(mag(), 7.0f, 1e-3);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&view(), Qt::Key_Minus);
    EXPECT_NEAR(mag(), 1.0f, 1e-3);
    // Ctrl+wheel the same, a half step a notch; the plain wheel does nothing.
    wheel(&view(), 240, Qt::ControlModifier);
    EXPECT_NEAR(mag(), 2.0f, 1e-3);
    wheel(&view(), -120, Qt::ControlModifier);
    EXPECT_NEAR(mag(), 1.5f, 1e-3);
    wheel(&view(), 120, Qt::NoModifier);
    EXPECT_NEAR(mag(), 1.5f, 1e-3);
    // A folded lens keeps its magnified focus where it is seen, as the strip drag does.
    lens().setMagnification(3.0f, d, false);
    lens().setFold(anmPoint(12.0f, -7.0f));
    anmPoint seen(0, 0);
    view().lensSpace()->displace(lens().position, &seen);
    QTest::keyClick(&view(), Qt::Key_Plus);
    anmPoint seenAfter(0, 0);
    view().lensSpace()->displace(lens().position, &seenAfter);
    EXPECT_NEAR(seenAfter.x, seen.x, 0.05f);
    EXPECT_NEAR(seenAfter.y, seen.y, 0.05f);
    lens().setFold(anmPoint(0.0f, 0.0f));

    // [ and ] the focus, Shift+[ and Shift+] the whole lens, by a tenth.
    struct Size {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        float focus, outer;
    };
    const Size sizes[] = {
        {Qt::Key_BracketRight, Qt::NoModifier, 1.1f, 0.0f},
        {Qt::Key_BracketLeft, Qt::NoModifier, 1 / 1.1f, 0.0f},
        {Qt::Key_BracketRight, Qt::ShiftModifier, 1.1f, 1.1f},
        {Qt::Key_BracketLeft, Qt::ShiftModifier, 1 / 1.1f, 1 / 1.1f},
        {Qt::Key_BraceRight, Qt::ShiftModifier, 1.1f, 1.1f}, // Shift+] as a US keyboard sends it
        {Qt::Key_BraceLeft, Qt::ShiftModifier, 1 / 1.1f, 1 / 1.1f},
    };
    for (const Size &s : sizes) {
        const float focus = lens().focusWidth;
        const float outer = outerWidth();
        const float shoulder = lens().shoulderMinX;
        QTest::keyClick(&view(), s.key, s.modifiers);
        EXPECT_NEAR(lens().focusWidth, focus * s.focus, 1e-3) << s.key;
        EXPECT_NEAR(lens().focusWidth, lens().focusHeight, 1e-3);
        if (s.outer > 0.0f) {
            EXPECT_NEAR(outerWidth(), outer * s.outer, 1e-2) << s.key;
        } else {
            EXPECT_NEAR(lens().shoulderMinX, shoulder, 1e-3) << s.key;
        }
    }
    // The focus does not shrink to nothing.
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(&view(), Qt::Key_BracketLeft);
    EXPECT_GE(lens().focusWidth, 4.0f);

    // The menu items act as their keys do.
    const float before = mag();
    item("Lens", "Increase magnification\t +")->trigger();
    EXPECT_NEAR(mag(), before + 0.5f, 1e-3);
    const anmPoint at = lens().position;
    QMenu *moveMenu = item("Lens", "Move lens")->menu();
    moveMenu->actions().at(4)->trigger(); // Left by 10 pixels
    EXPECT_EQ(lens().position, anmPoint(at.x - 10.0f, at.y));

    // Without a lens the keys change nothing.
    QTest::mouseClick(button("Add or remove a lens"), Qt::LeftButton);
    const anmPoint gone = lens().position;
    const float goneMag = mag();
    const float goneFocus = lens().focusWidth;
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Plus, Qt::Key_BracketRight})
        QTest::keyClick(&view(), key);
    wheel(&view(), 120, Qt::ControlModifier);
    EXPECT_EQ(lens().position, gone);
    EXPECT_FLOAT_EQ(mag(), goneMag);
    EXPECT_FLOAT_EQ(lens().focusWidth, goneFocus);
}

// Through the window's own input: after a tool button and a click into the
// picture, the arrows move the lens and Space pans the map; neither walks
// nor presses the tool bar's buttons.
TEST_F(DesktopTest, AfterAClickIntoThePictureArrowsMoveTheLensAndSpacePans)
{
    openWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWindow *w = window->windowHandle();
    auto click = [&](QWidget *widget, QPoint at) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, widget->mapTo(window.get(), at));
    };
    view().zoomIn();
    view().zoomIn();
    ASSERT_FALSE(view().viewport().isFitted());

    for (const char *tip : {"Draw line", "Activate lens"}) {
        SCOPED_TRACE(tip);
        click(button(tip), button(tip)->rect().center());
        EXPECT_FALSE(qobject_cast<QToolButton *>(QApplication::focusWidget()));
        // A corner of the picture, away from the lens.
        click(&view(), view().pictureRect().topLeft() + QPoint(20, 20));
        QTest::qWait(0);

        const anmPoint before = lens().position;
        QTest::keyClick(w, Qt::Key_Left);
        QTest::keyClick(w, Qt::Key_Down, Qt::ShiftModifier);
        const float step = float(view().deviceRatio());
        EXPECT_EQ(lens().position, anmPoint(before.x - step, before.y + 10.0f * step));

        // Space and a left drag pan; nothing opens.
        const QPoint picture = view().viewport().pictureRect().topLeft();
        QTest::keyPress(w, Qt::Key_Space);
        EXPECT_TRUE(view().spaceHeld());
        const QPoint from = view().mapTo(window.get(), view().rect().center());
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(w, from + QPoint(-30, -20));
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, from + QPoint(-30, -20));
        QTest::keyRelease(w, Qt::Key_Space);
        EXPECT_FALSE(view().spaceHeld());
        const QPoint moved = view().viewport().pictureRect().topLeft() - picture;
        EXPECT_LT(moved.x(), 0);
        EXPECT_LT(moved.y(), 0);
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_TRUE(boxes.isEmpty());
    }
    // A click on a scroll bar leaves the keys with the lens too.
    QScrollBar *bar = view().horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    click(bar, QPoint(bar->width() - 4, bar->height() / 2));
    const anmPoint before = lens().position;
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(lens().position, anmPoint(before.x + float(view().deviceRatio()), before.y));

    // In the stroke width box the arrows and digits are the box's; the lens's
    // other keys still reach the lens.
    auto *width = window->findChild<QSpinBox *>("strokeWidth");
    ASSERT_TRUE(width);
    click(width, width->rect().center());
    ASSERT_TRUE(width->hasFocus() || width->isAncestorOf(QApplication::focusWidget()));
    const int widthBefore = width->value();
    QTest::keyClick(w, Qt::Key_Up);
    EXPECT_EQ(width->value(), widthBefore + 1);
    const float magnification = lens().magnification(512.0f);
    QTest::keyClick(w, Qt::Key_Plus);
    EXPECT_NEAR(lens().magnification(512.0f), magnification + 0.5f, 1e-3);
    const float focus = lens().focusWidth;
    QTest::keyClick(w, Qt::Key_BracketRight);
    EXPECT_GT(lens().focusWidth, focus);
    EXPECT_EQ(width->value(), widthBefore + 1);
}

TEST_F(DesktopTest, EveryKeyInTheMenusIsInTheManual)
{
    openWindow();
    // The manual's key cells, each a comma-separated list of keys.
    QFile page("htmlhelp/keys.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    QSet<QString> listed;
    const QRegularExpression cell("<td>([^<]*)</td>");
    for (const QRegularExpressionMatch &m : cell.globalMatch(text))
        for (const QString &key : m.captured(1).split(", "))
            listed.insert(key.trimmed());

    int keys = 0;
    std::function<void(QMenu *)> visit = [&](QMenu *menu) {
        for (QAction *a : menu->actions()) {
            if (a->menu())
                visit(a->menu());
            const int tab = a->text().indexOf('\t');
            if (tab < 0)
                continue;
            const QString key = a->text().mid(tab + 1).trimmed();
            ++keys;
            EXPECT_TRUE(listed.contains(key)) << str(a->text());
            // Shown in the menu and acted on through the item's own shortcut.
            EXPECT_FALSE(a->shortcuts().isEmpty()) << str(a->text());
        }
    };
    for (QAction *m : window->menuBar()->actions())
        visit(m->menu());
    EXPECT_GE(keys, 19);
}

// Every menu item, tool bar button and box has its row in the manual's
// tables of menus and buttons, under the name the program shows.
TEST_F(DesktopTest, EveryItemAndButtonIsInTheManual)
{
    openWindow();
    QFile page("htmlhelp/menus.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The names in the table cells of the menus' part and of the tool bar's.
    const int toolBarPart = text.indexOf(QStringLiteral("<a name=\"toolbar\">"));
    ASSERT_GT(toolBarPart, 0);
    auto cells = [](const QString &part) {
        QSet<QString> listed;
        const QRegularExpression cell("<td>([^<]*)</td>");
        for (const QRegularExpressionMatch &m : cell.globalMatch(part))
            for (const QString &name : m.captured(1).split(", "))
                listed.insert(name.trimmed());
        return listed;
    };
    const QSet<QString> items = cells(text.left(toolBarPart));
    const QSet<QString> buttons = cells(text.mid(toolBarPart));

    int count = 0;
    for (QAction *m : window->menuBar()->actions())
        for (QAction *a : m->menu()->actions())
            if (!a->isSeparator()) {
                ++count;
                EXPECT_TRUE(items.contains(a->text().section('\t', 0, 0).trimmed())) << str(a->text());
            }
    for (QToolBar *bar : window->findChildren<QToolBar *>()) {
        QStringList names;
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            if (!b->toolTip().isEmpty())
                names << b->toolTip();
        for (QSpinBox *box : bar->findChildren<QSpinBox *>())
            names << box->toolTip();
        for (const QString &name : names) {
            ++count;
            EXPECT_TRUE(buttons.contains(name)) << str(name);
        }
    }
    EXPECT_GE(count, 50);
}

} // namespace
