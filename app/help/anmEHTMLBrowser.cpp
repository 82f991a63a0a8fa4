/*
 * A help window with Back, Forward and Home, each offered both in a Go menu and as a toolbar
 * button. When navigation is on, the text browser's history signals enable or disable the matching
 * menu item and button together. The menu path goes through menuActivate and the buttons through
 * their own slots, but both end in the same QTextBrowser calls. openHelpWindow creates each
 * window, titles it from the page shown, loads the manual, places it on screen and then shows it.
 * It also keeps guarded pointers to the open windows so that those still open are deleted when the
 * application is about to quit.
 */
#include "anmEHTMLBrowser.h"

#include "DataFolder.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "icons/help_back.xpm"
#include "icons/help_back_disabled.xpm"
#include "icons/help_forward.xpm"
#include "icons/help_forward_disabled.xpm"
#include "icons/help_home.xpm"

const char *const helpDocumentPath = "htmlhelp/";
// The first page openHelpWindow shows, looked up under the document path it sets.
const char *const helpDocumentFile = "layersEditDemo-help.html";

namespace {

// With no disabled picture, as for Home, the icon has only its Normal pixmap and Qt derives the
// greyed look itself.
QIcon navigationIcon(const char *const *picture, const char *const *disabledPicture)
{
    QIcon icon;
    icon.addPixmap(QPixmap(picture), QIcon::Normal);
    if (disabledPicture)
        icon.addPixmap(QPixmap(disabledPicture), QIcon::Disabled);
    return icon;
}

// Places a window that is about to show over `over` (or in the middle of
// the screen), with its frame whole on the screen's available area: a
// window manager left to itself may put it partly off the screen.
void placeOnScreen(QWidget *window, QWidget *over)
{
    QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame a window manager adds is known only once the window shows:
    // a title bar and thin borders are allowed for.
    const int border = 4;
    // Worked example, taking a title bar metric of 20: the frame is 8 by 28. On a 1920x1040 area,
    // a 2000x1200 window is cut to 1912x1012, so its outer rectangle exactly fills the area and
    // the clamps pin it at the area's corner.
    const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border;
    const QSize frame(2 * border, titleBar + border);
    const QSize size = window->size().boundedTo(area.size() - frame);
    // Without lowering the minimum first, a larger minimum size would keep resize from shrinking
    // the window to fit.
    window->setMinimumSize(window->minimumSize().boundedTo(size));
    window->resize(size);
    QRect outer(QPoint(0, 0), size + frame);
    outer.moveCenter(over ? over->frameGeometry().center() : area.center());
    // The outer rectangle is never wider or taller than the area here, so each clamp range is well
    // formed.
    outer.moveLeft(std::clamp(outer.left(), area.left(), area.left() + area.width() - outer.width()));
    outer.moveTop(std::clamp(outer.top(), area.top(), area.top() + area.height() - outer.height()));
    // A window's position is that of its frame.
    window->move(outer.topLeft());
}

} // namespace

anmEHTMLBrowser::anmEHTMLBrowser(QWidget *parent, const char *name, bool navigation)
    : anmHTMLBrowser(parent, name, navigation)
{
    // Back and Forward start disabled because a new browser has no history yet.
    QMenu *goMenu = bar->addMenu(QStringLiteral("&Go"));
    addMenuItem(goMenu, QStringLiteral("Back"), BackId)->setEnabled(false);
    addMenuItem(goMenu, QStringLiteral("Forward"), ForwardId)->setEnabled(false);
    addMenuItem(goMenu, QStringLiteral("Home"), HomeId);

    tools = addToolBar(QStringLiteral("Orbelune HTML Tools"));
    tools->setObjectName(QStringLiteral("Orbelune HTML Tools"));
    home = addButton(navigationIcon(help_home_xpm, nullptr), QStringLiteral("Home"), QStringLiteral("Go home"));
    connect(home, &QToolButton::clicked, this, &anmEHTMLBrowser::homeClicked);
    back = addButton(navigationIcon(help_back_xpm, help_back_disabled_xpm), QStringLiteral("Back"),
                     QStringLiteral("Go back to previous page"));
    connect(back, &QToolButton::clicked, this, &anmEHTMLBrowser::backClicked);
    forward = addButton(navigationIcon(help_forward_xpm, help_forward_disabled_xpm), QStringLiteral("Forward"),
                        QStringLiteral("Go forward to next page"));
    connect(forward, &QToolButton::clicked, this, &anmEHTMLBrowser::forwardClicked);
    back->setEnabled(false);
    forward->setEnabled(false);

    // The menu bar already reaches menuActivate, which is virtual.
    if (followHistory) {
        connect(browser, &QTextBrowser::forwardAvailable, this, &anmEHTMLBrowser::forwardAvailable);
        connect(browser, &QTextBrowser::backwardAvailable, this, &anmEHTMLBrowser::backwardAvailable);
    }
}

anmEHTMLBrowser::~anmEHTMLBrowser() = default;

QToolButton *anmEHTMLBrowser::addButton(const QIcon &icon, const QString &tip, const QString &status)
{
    auto *button = new QToolButton(tools);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setText(tip);
    button->setToolTip(tip);
    button->setStatusTip(status);
    button->setAutoRaise(false);
    tools->addWidget(button);
    return button;
}

void anmEHTMLBrowser::menuActivate(int id)
{
    if (!browser)
        return;
    // The base class handles its own ids first; only the navigation ids are acted on here.
    anmHTMLBrowser::menuActivate(id);
    switch (id) {
    case BackId:
        browser->backward();
        break;
    case ForwardId:
        browser->forward();
        break;
    case HomeId:
        browser->home();
        break;
    default:
        break;
    }
}

void anmEHTMLBrowser::backwardAvailable(bool available)
{
    if (!browser || !followHistory)
        return;
    if (QAction *item = menuItem(BackId))
        item->setEnabled(available);
    back->setEnabled(available);
}

void anmEHTMLBrowser::forwardAvailable(bool available)
{
    if (!browser || !followHistory)
        return;
    if (QAction *item = menuItem(ForwardId))
        item->setEnabled(available);
    forward->setEnabled(available);
}

void anmEHTMLBrowser::homeClicked()
{
    if (browser)
        browser->home();
}

void anmEHTMLBrowser::forwardClicked()
{
    if (browser)
        browser->forward();
}

void anmEHTMLBrowser::backClicked()
{
    if (browser)
        browser->backward();
}

anmEHTMLBrowser *openHelpWindow(QWidget *over)
{
    // Help windows live until the program ends; the ones still open then are
    // deleted as the event loop is left, while the application still exists.
    static QList<QPointer<anmEHTMLBrowser>> openWindows;
    static bool cleanupConnected = false;
    // qApp is null before the application exists; the connection is then tried again on a later
    // call.
    if (!cleanupConnected && qApp) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
            // The slot iterates a copy of the list, which is cleared first. A window already
            // deleted elsewhere shows as a null QPointer, and deleting null does nothing.
            const QList<QPointer<anmEHTMLBrowser>> windows = openWindows;
            openWindows.clear();
            for (const QPointer<anmEHTMLBrowser> &window : windows)
                delete window.data();
        });
        cleanupConnected = true;
    }

    auto *window = new anmEHTMLBrowser(nullptr, nullptr, true);
    // Entries for windows deleted in the meantime are dropped, so the list grows only with windows
    // still alive.
    openWindows.removeAll(nullptr);
    openWindows.append(window);
    QTextBrowser *pages = window->textBrowser();
    // The title follows each page shown, falling back to a fixed title when the page has none.
    QObject::connect(pages, &QTextBrowser::sourceChanged, window, [window, pages] {
        const QString title = pages->documentTitle();
        window->setWindowTitle(title.isEmpty() ? QStringLiteral("Quorvel Layers Demo: Help") : title);
    });
    // Installed, the manual lives in the share folder.
    const QString folder = dataPath(QStringLiteral("htmlhelp")) + QLatin1Char('/');
    // The document path is handed over as local 8-bit bytes, because setDocumentPath takes a C
    // string.
    window->setDocumentPath(folder.toLocal8Bit().constData(), "html", "text/html");
    window->showDocument(helpDocumentFile);
    // Placement happens before show(). Without a window to cover, it falls back to the active
    // window, and without one of those either, to the centre of the primary screen.
    placeOnScreen(window, over ? over : QApplication::activeWindow());
    window->show();
    return window;
}
