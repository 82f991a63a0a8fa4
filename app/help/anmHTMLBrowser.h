#ifndef ANMHTMLBROWSER_H
#define ANMHTMLBROWSER_H

#include <QMainWindow>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QMessageBox;
class QTextBrowser;

// A rich-text viewer window. Its File menu saves the feature result file under
// a name the user chooses; the text shown is not what is saved.
class anmHTMLBrowser : public QMainWindow
{
    Q_OBJECT

public:
    // Menu item ids, carried as the items' action data.
    enum MenuId { SaveAsId = 100, BackId = 200, ForwardId = 201, HomeId = 202 };

    // Every dialog the window opens goes through these, so that tests can
    // answer them without a user. Each starts as the toolkit's own dialog.
    struct Dialogs {
        // The name to save under, or an empty string when cancelled.
        std::function<QString()> saveFileName;
        // Runs a modal message box and returns its result.
        std::function<int(QMessageBox &box)> messageBox;
    };

    // A null name gives the object name "anmHTMLBrowser". With `navigation`
    // the help browser follows the text browser's history.
    explicit anmHTMLBrowser(QWidget *parent = nullptr, const char *name = nullptr, bool navigation = false);
    ~anmHTMLBrowser() override;

    // Documents are looked up in `path`; files ending in `extension` are read
    // as `mimeType`. Replaces the lookup set before.
    void setDocumentPath(const char *path, const char *extension, const char *mimeType);
    // Shows the file, found through the document path.
    void showDocument(const char *fileName);

    QTextBrowser *textBrowser() const { return browser; }
    // The menu item with that id, or null.
    QAction *menuItem(int id) const;
    bool navigation() const { return followHistory; }
    Dialogs &dialogs() { return dialogSeam; }

    // The file that "Save As..." copies, relative to the working directory.
    static QString resultSourceFile();
    // The name a save answer is stored under: ".html" is added when the file
    // name itself has no dot.
    static QString resultFileName(const QString &answer);
    // Copies `source` to `target` whole: the target is written to a temporary
    // file beside it and takes its place only when everything was written, so
    // a failure leaves no half-written file. On failure returns false and
    // puts the reason in `error`.
    static bool copyFile(const QString &source, const QString &target, QString *error);

protected slots:
    virtual void menuActivate(int id);

protected:
    QAction *addMenuItem(QMenu *menu, const QString &text, int id);

    QTextBrowser *browser = nullptr;
    QMenu *fileMenu = nullptr;
    QMenuBar *bar = nullptr;
    bool followHistory = false;

private:
    void saveResultAs();

    Dialogs dialogSeam;
};

#endif
