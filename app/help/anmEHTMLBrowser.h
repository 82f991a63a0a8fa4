#ifndef ANMEHTMLBROWSER_H
#define ANMEHTMLBROWSER_H

#include "anmHTMLBrowser.h"

class QToolBar;
class QToolButton;

// The help window: the rich-text viewer with a Go menu and a tool bar to move
// back, forward and home through the pages read.
class anmEHTMLBrowser : public anmHTMLBrowser
{
    Q_OBJECT

public:
    explicit anmEHTMLBrowser(QWidget *parent = nullptr, const char *name = nullptr, bool navigation = false);
    ~anmEHTMLBrowser() override;

    QToolButton *backButton() const { return back; }
    QToolButton *forwardButton() const { return forward; }
    QToolButton *homeButton() const { return home; }
    QToolBar *navigationBar() const { return tools; }

protected slots:
    void menuActivate(int id) override;
    void backwardAvailable(bool available);
    void forwardAvailable(bool available);
    void homeClicked();
    void forwardClicked();
    void backClicked();

protected:
    QToolButton *back = nullptr;
    QToolButton *forward = nullptr;
    QToolButton *home = nullptr;
    QToolBar *tools = nullptr;

private:
    QToolButton *addButton(const QIcon &icon, const QString &tip, const QString &status);
};

// The manual: its folder, its first page and the mime type of its pages.
extern const char *const helpDocumentPath;
extern const char *const helpDocumentFile;

// Opens a further help window on the manual and shows it. The window has no
// parent and stays open when another one is opened; windows still open are
// deleted when the application leaves its event loop. It is titled after the
// page it shows and placed over `over` (else the active window), whole on
// that window's screen.
anmEHTMLBrowser *openHelpWindow(QWidget *over = nullptr);

#endif
