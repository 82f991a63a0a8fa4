// The about box, the help windows and the help manual, driven through the
// main window's Help menu and the help window's own menus and buttons. The
// dialogs are answered through the windows' dialog seams.
#include "DataSets.h"
#include "Diagnostics.h"
#include "MainWindow.h"
#include "VersionTitle.h"
#include "anmEHTMLBrowser.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Converts to std::string so that gtest prints the text itself in a failure message and not an
// opaque QString.
std::string str(const QString &s) { return s.toStdString(); }

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one; callers that need the file assert that the bytes are not empty.
QByteArray fileBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cast yields null for every other kind of top-level widget. Tests take this set before and
// after an action, and the difference gives the windows that the action opened.
std::set<anmEHTMLBrowser *> visibleHelpWindows()
{
    std::set<anmEHTMLBrowser *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *help = qobject_cast<anmEHTMLBrowser *>(widget); help && help->isVisible())
            windows.insert(help);
    }
    return windows;
}

// Searches only one level deep: the direct items of each menu-bar menu, matched by exact text,
// ellipsis included. Bar actions without a menu are skipped. It returns the first match, or
// nullptr when nothing matches.
QAction *menuBarItem(QMainWindow *window, const QString &text)
{
    for (QAction *menu : window->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction *item : menu->menu()->actions()) {
            if (item->text() == text)
                return item;
        }
    }
    return nullptr;
}

// The main window, shown; a layer that cannot be loaded does not stop the test.
struct ShownMainWindow {
    ShownMainWindow()
    {
        // Each message box is accepted on the next pass of the event loop, so a layer that fails
        // to load cannot block the test. The destructor clears the hook again so that later tests
        // get the default behaviour.
        DataSets::setMessageBoxHook([](QMessageBox *box) { QTimer::singleShot(0, box, &QMessageBox::accept); });
        window.show();
    }
    ~ShownMainWindow() { DataSets::setMessageBoxHook(nullptr); }
    MainWindow window;
};

// A help window whose dialogs are answered by the test.
class HelpWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The window is owned here and deleted with the fixture. Its dialog hooks are replaced so
        // that nothing modal is ever shown: the file question counts itself and returns
        // saveAnswer, and a message box is recorded as "title: text" and answered Ok.
        help.reset(openHelpWindow());
        anmHTMLBrowser::Dialogs &d = help->dialogs();
        d.saveFileName = [this] {
            ++saveQuestions;
            return saveAnswer;
        };
        d.messageBox = [this](QMessageBox &box) {
            messages.push_back(str(box.windowTitle()) + ": " + str(box.text()));
            return int(QMessageBox::Ok);
        };
    }

    void saveAs(const QString &answer)
    {
        // The answer must be set before the trigger, because the save dialog hook reads saveAnswer
        // during the trigger. An empty answer is the case that the save test expects to write
        // nothing.
        saveAnswer = answer;
        help->menuItem(anmHTMLBrowser::SaveAsId)->trigger();
    }

    QStringList entries() const
    {
        // Hidden entries are included so that any leftover file from a failed or partial save also
        // shows up in the comparisons.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir dir;
    std::unique_ptr<anmEHTMLBrowser> help;
    QString saveAnswer;
    int saveQuestions = 0;
    std::vector<std::string> messages;
};

TEST(VersionTitle, BoldsTheProgramNameAndWrapsOnRequest)
{
    const struct {
        bool wrap;
        const char *expected;
    } cases[] = {
        {false, "<b>Quorvel Layers Demo</b> 0.1.0 beta 4"},
        {true, "<qt><b>Quorvel Layers Demo</b> 0.1.0 beta 4</qt>"},
    };
    for (const auto &c : cases) {
        // Filled in advance so the test shows that versionTitle replaces the string's contents
        // rather than appending to them.
        QString out = QStringLiteral("left over");
        versionTitle(out, c.wrap);
        EXPECT_EQ(str(out), c.expected) << "wrap " << c.wrap;
    }
}

TEST(AboutBox, ShowsTheVersionLineAndTheDescriptionOverTheMainWindow)
{
    ShownMainWindow shownWindow;
    MainWindow &window = shownWindow.window;
    std::vector<std::string> shown;
    setAboutBoxRunner([&](QMessageBox &box) {
        shown.push_back(str(box.windowTitle()));
        EXPECT_EQ(box.parentWidget(), &window);
        EXPECT_EQ(box.icon(), QMessageBox::Information);
        EXPECT_EQ(box.buttons().size(), 1);
        const std::string text = str(box.text());
        // rfind with position 0 is a starts-with test. The closing check below compares the last
        // 18 characters, which is exactly the length of "</blockquote></qt>".
        EXPECT_EQ(text.rfind("<qt><b>Quorvel Layers Demo</b> 0.1.0 beta 4<p><b>", 0), 0u) << text;
        EXPECT_NE(text.find("\"Help Topics...\""), std::string::npos);
        EXPECT_NE(text.find("<blockquote><b>"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 18), "</blockquote></qt>");
        return int(QMessageBox::Ok);
    });
    // Both ways to the about box: the Help menu and the tool button.
    menuBarItem(&window, "About...")->trigger();
    // Clicks every tool button with this tooltip. Because the expected list has exactly two
    // titles, there must be one such button besides the menu item.
    for (QToolButton *button : window.findChildren<QToolButton *>()) {
        if (button->toolTip() == "About...")
            button->click();
    }
    setAboutBoxRunner(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"About...", "About..."}));
}

TEST(HelpTopics, EveryUseOpensAFurtherWindowOnTheManual)
{
    ShownMainWindow shownWindow;
    MainWindow &window = shownWindow.window;
    // In a corner of the screen, where a help window centred on it would reach past the edges.
    const QRect screen = window.screen()->availableGeometry();
    // A 520 x 420 window placed 540 and 440 pixels from the right and bottom edges leaves a
    // 20-pixel margin. A larger window centred on it would therefore cross those edges unless it
    // is moved back onto the screen.
    window.resize(520, 420);
    window.move(screen.right() - 540, screen.bottom() - 440);
    QApplication::processEvents();
    const std::set<anmEHTMLBrowser *> before = visibleHelpWindows();
    QAction *topics = menuBarItem(&window, "Help Topics...");
    ASSERT_NE(topics, nullptr);

    // Nothing on standard output; the pages read are diagnostic lines, when asked for.
    static std::string lines;
    lines.clear();
    setVerboseDiagnostics(true);
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // Only messages in the help category are kept. Other Qt messages raised while the
            // manual loads are ignored.
            if (QByteArray(context.category) == "quorvel.help")
                lines += message.toStdString() + "\n";
        });
    testing::internal::CaptureStdout();
    topics->trigger();
    topics->trigger();
    // The previous handler is restored and verbose mode switched off before any assertion, so a
    // failure cannot leave them in place for later tests.
    const std::string out = testing::internal::GetCapturedStdout();
    qInstallMessageHandler(previous);
    setVerboseDiagnostics(false);

    std::set<anmEHTMLBrowser *> opened;
    for (anmEHTMLBrowser *help : visibleHelpWindows()) {
        if (!before.count(help))
            opened.insert(help);
    }
    ASSERT_EQ(opened.size(), 2u);
    const QRect area = window.screen()->availableGeometry();
    for (anmEHTMLBrowser *help : opened) {
        // The help windows have no parent, so the test takes ownership and deletes each one at the
        // end of its iteration.
        std::unique_ptr<anmEHTMLBrowser> owned(help);
        EXPECT_EQ(help->parentWidget(), nullptr);
        // Titled after the page it shows, whole on the screen, over the main window.
        EXPECT_EQ(str(help->windowTitle()), "Quorvel Layers Demo: Help");
        EXPECT_TRUE(area.contains(help->frameGeometry()))
            << help->frameGeometry().x() << "," << help->frameGeometry().y() << " "
            << help->frameGeometry().width() << "x" << help->frameGeometry().height();
        EXPECT_TRUE(help->frameGeometry().contains(window.frameGeometry().center()));
        EXPECT_EQ(str(help->objectName()), "anmHTMLBrowser");
        EXPECT_TRUE(help->navigation());
        EXPECT_EQ(str(help->textBrowser()->source().fileName()), "layersEditDemo-help.html");
        EXPECT_EQ(str(help->textBrowser()->documentTitle()), "Quorvel Layers Demo: Help");
        help->textBrowser()->setSource(QUrl(QStringLiteral("tools.html")));
        EXPECT_EQ(str(help->windowTitle()), "Quorvel Layers Demo: The tools");
    }
    // Each trigger logs the path and the file name once, so two triggers give the same two lines
    // twice.
    const std::string page = "path htmlhelp/\nfilename layersEditDemo-help.html\n";
    EXPECT_EQ(lines, page + page);
    EXPECT_EQ(out, "");
}

TEST(HelpTopics, WindowsStillOpenGoWhenTheEventLoopEnds)
{
    QPointer<anmEHTMLBrowser> first = openHelpWindow();
    QPointer<anmEHTMLBrowser> second = openHelpWindow();
    std::unique_ptr<anmEHTMLBrowser> closedEarlier(openHelpWindow());
    // The third window is deleted before the loop runs, and only the other two are expected to be
    // removed when it ends. QPointer turns null once its object is deleted.
    closedEarlier.reset();
    ASSERT_TRUE(first && second);
    // Quits as soon as the event loop starts, so exec returns straight after processing any
    // pending deletions.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

TEST(HelpTopics, AnOpenHelpWindowDoesNotKeepTheProgramRunning)
{
    ShownMainWindow shownWindow;
    QPointer<anmEHTMLBrowser> help = openHelpWindow();
    ASSERT_TRUE(help && help->isVisible());
    bool stillRunning = false;
    QTimer::singleShot(0, &shownWindow.window, &QWidget::close);
    // A fallback: if closing the main window does not end the loop within 3 seconds, this quits it
    // and sets the flag that fails the test.
    QTimer::singleShot(3000, qApp, [&] {
        stillRunning = true;
        QCoreApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(stillRunning) << "closing the main window left the program running";
}

TEST_F(HelpWindowTest, BackAndForwardFollowTheHistoryOfThePagesRead)
{
    QTextBrowser *browser = help->textBrowser();
    QAction *backItem = help->menuItem(anmHTMLBrowser::BackId);
    QAction *forwardItem = help->menuItem(anmHTMLBrowser::ForwardId);
    // Checks that the menu item and the tool button agree for each direction, and that the page
    // actually loaded text.
    auto expectState = [&](const char *page, bool back, bool forward, const char *step) {
        EXPECT_EQ(str(browser->source().fileName()), page) << step;
        EXPECT_FALSE(browser->toPlainText().isEmpty()) << step;
        EXPECT_EQ(backItem->isEnabled(), back) << step;
        EXPECT_EQ(help->backButton()->isEnabled(), back) << step;
        EXPECT_EQ(forwardItem->isEnabled(), forward) << step;
        EXPECT_EQ(help->forwardButton()->isEnabled(), forward) << step;
    };
    expectState("layersEditDemo-help.html", false, false, "opened");
    EXPECT_TRUE(help->homeButton()->isEnabled());

    // Following a link of the manual.
    browser->setSource(QUrl("lens.html"));
    expectState("lens.html", true, false, "link followed");
    backItem->trigger();
    expectState("layersEditDemo-help.html", false, true, "Back item");
    help->forwardButton()->click();
    expectState("lens.html", true, false, "Forward button");
    help->backButton()->click();
    expectState("layersEditDemo-help.html", false, true, "Back button");
    forwardItem->trigger();
    expectState("lens.html", true, false, "Forward item");
    help->menuItem(anmHTMLBrowser::HomeId)->trigger();
    EXPECT_EQ(str(browser->source().fileName()), "layersEditDemo-help.html");
    browser->setSource(QUrl("tools.html"));
    // Home works from any page, not only after moving back and forward.
    help->homeButton()->click();
    EXPECT_EQ(str(browser->source().fileName()), "layersEditDemo-help.html");
}

TEST(HelpWindow, WithoutNavigationTheButtonsStayDisabled)
{
    // The false argument turns navigation off. The second argument becomes the object name,
    // checked below.
    anmEHTMLBrowser help(nullptr, "plain", false);
    EXPECT_EQ(str(help.objectName()), "plain");
    help.setDocumentPath(helpDocumentPath, "html", "text/html");
    help.showDocument(helpDocumentFile);
    help.textBrowser()->setSource(QUrl("lens.html"));
    // Even with a real history entry to go back to, the buttons and menu items stay disabled.
    help.textBrowser()->backward();
    EXPECT_FALSE(help.backButton()->isEnabled());
    EXPECT_FALSE(help.forwardButton()->isEnabled());
    EXPECT_FALSE(help.menuItem(anmHTMLBrowser::BackId)->isEnabled());
    EXPECT_FALSE(help.menuItem(anmHTMLBrowser::ForwardId)->isEnabled());
}

TEST_F(HelpWindowTest, SaveAsCopiesTheFeatureFileUnderTheChosenName)
{
    // Read relative to the working directory, where the window also looks for the feature file.
    const QByteArray feature = fileBytes("html/feature.html");
    ASSERT_FALSE(feature.isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.d"));
    const struct {
        // ".html" is added only when the last path component has no dot of its own. A dot in an
        // earlier folder name does not count.
        const char *answer;
        const char *written;
    } cases[] = {
        {"result", "result.html"},
        {"my.file", "my.file"},
        // A dot in a folder name is not an extension.
        {"dir.d/result", "dir.d/result.html"},
    };
    for (const auto &c : cases) {
        saveAs(dir.filePath(c.answer));
        EXPECT_EQ(fileBytes(dir.filePath(c.written)), feature) << c.answer;
    }
    EXPECT_EQ(saveQuestions, 3);
    EXPECT_TRUE(messages.empty());
    // QDir lists by name by default, so the order here is alphabetical.
    EXPECT_EQ(entries(), (QStringList{"dir.d", "my.file", "result.html"}));
    EXPECT_EQ(QDir(dir.filePath("dir.d")).entryList(QDir::Files), QStringList{"result.html"});

    // Saving again replaces the file; a cancelled dialog writes nothing.
    QFile old(dir.filePath("result.html"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the feature file, so a save that replaced the contents without truncating would
    // leave a tail and fail the byte comparison.
    old.write("an older and longer text than the feature file could ever hold, surely");
    old.close();
    saveAs(dir.filePath("result"));
    EXPECT_EQ(fileBytes(dir.filePath("result.html")), feature);
    saveAs(QString());
    // Three questions from the cases above, plus one each for the replacing save and the empty
    // answer. The empty answer adds no entry.
    EXPECT_EQ(saveQuestions, 5);
    EXPECT_EQ(entries().size(), 3);
}

TEST_F(HelpWindowTest, AFailedSaveIsReportedAndLeavesNoFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.html"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("elsewhere"));
    const struct {
        const char *name;
        QString answer;
        QString workingDirectory;
    } cases[] = {
        {"missing folder", dir.filePath("missing/result"), QString()},
        {"target is a folder", dir.filePath("taken"), QString()},
        // The feature file is looked up in the working directory.
        {"missing feature file", dir.filePath("result"), dir.filePath("elsewhere")},
    };
    // Each case restores the working directory before its other assertions. An early return can
    // then never leave the process in the wrong folder.
    const QString repository = QDir::currentPath();
    for (const auto &c : cases) {
        messages.clear();
        if (!c.workingDirectory.isEmpty()) {
            ASSERT_TRUE(QDir::setCurrent(c.workingDirectory));
        }
        saveAs(c.answer);
        ASSERT_TRUE(QDir::setCurrent(repository));
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].rfind("Save As: The result was not saved.", 0), 0u) << messages[0];
        // A failed save must leave only the two folders made in advance: no result file and no
        // temporary file.
        EXPECT_EQ(entries(), (QStringList{"elsewhere", "taken.html"})) << c.name;
        EXPECT_TRUE(QFileInfo(dir.filePath("taken.html")).isDir());
        EXPECT_TRUE(QDir(dir.filePath("elsewhere")).isEmpty());
    }
}

// Every page of the manual reaches its pictures, the pages it links to and the
// places in them.
TEST(HelpManual, EveryLinkAndPictureResolves)
{
    const QDir manual("htmlhelp");
    ASSERT_TRUE(manual.exists("layersEditDemo-help.html"));
    // Group 1 is the path before any '#', and group 2 the fragment. An empty path means a link to
    // a place on the same page.
    const QRegularExpression reference(R"((?:href|src)\s*=\s*"([^"#]*)(?:#([^"]*))?")");
    int checked = 0;
    for (const QString &page : manual.entryList({"*.html"}, QDir::Files)) {
        const QString text = QString::fromUtf8(fileBytes(manual.filePath(page)));
        for (const QRegularExpressionMatch &m : reference.globalMatch(text)) {
            const QString target = m.captured(1).isEmpty() ? page : m.captured(1);
            // Targets with a colon carry a scheme, such as http: or mailto:, and point outside the
            // manual, so they are not checked.
            if (target.contains(':'))
                continue;
            ++checked;
            // ASSERT stops at the first missing target, since reading that target to look for a
            // fragment would be meaningless.
            ASSERT_TRUE(QFileInfo::exists(manual.filePath(target))) << str(page) << " -> " << str(target);
            const QString place = m.captured(2);
            if (!place.isEmpty()) {
                const QString targetText = QString::fromUtf8(fileBytes(manual.filePath(target)));
                // Places are found only as a literal name="…" attribute. A target marked with an
                // id attribute would not match.
                EXPECT_TRUE(targetText.contains("name=\"" + place + "\""))
                    << str(page) << " -> " << str(target) << "#" << str(place);
            }
        }
    }
    // Makes sure the pattern matched something, so the test cannot pass with nothing checked.
    EXPECT_GT(checked, 0);
}

} // namespace
