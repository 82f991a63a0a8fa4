#include "anmHTMLBrowser.h"

#include "DataFolder.h"
#include "Diagnostics.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextBrowser>
#include <QUrl>


namespace {

// A text browser that reads files by the mime type their extension maps to;
// an extension it does not know is left to the toolkit to recognise.
class MimeTextBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    void setMimeTypes(const QHash<QString, QString> &types) { mimeTypes = types; }

protected:
    void doSetSource(const QUrl &name, QTextDocument::ResourceType type) override
    {
        if (type == QTextDocument::UnknownResource) {
            const QString mime = mimeTypes.value(QFileInfo(name.path()).suffix().toLower());
            if (mime == QLatin1String("text/html"))
                type = QTextDocument::HtmlResource;
            else if (mime == QLatin1String("text/markdown"))
                type = QTextDocument::MarkdownResource;
        }
        QTextBrowser::doSetSource(name, type);
    }

private:
    QHash<QString, QString> mimeTypes;
};

} // namespace

anmHTMLBrowser::anmHTMLBrowser(QWidget *parent, const char *name, bool navigation)
    : QMainWindow(parent), followHistory(navigation)
{
    dialogSeam.saveFileName = [] {
        return QFileDialog::getSaveFileName(nullptr, QString(), QString(), QStringLiteral("HTML (*.html)"));
    };
    dialogSeam.messageBox = [](QMessageBox &box) { return box.exec(); };

    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("anmHTMLBrowser"));
    resize(596, 480);
    setMinimumSize(596, 480);
    setWindowTitle(QStringLiteral("Get Feature Info Results"));
    // A help window left open must not keep the program running once the
    // main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    bar = menuBar();
    fileMenu = bar->addMenu(QStringLiteral("&File"));
    QAction *saveAs = addMenuItem(fileMenu, QStringLiteral("Save &As..."), SaveAsId);
    saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction *closeItem = fileMenu->addAction(QStringLiteral("&Close"));
    connect(closeItem, &QAction::triggered, this, &QWidget::close);
    // menuActivate is virtual: one connection reaches the most derived
    // handler, so each activation is handled once.
    connect(bar, &QMenuBar::triggered, this, [this](QAction *item) {
        if (item->data().isValid())
            menuActivate(item->data().toInt());
    });

    auto *textBrowser = new MimeTextBrowser(this);
    textBrowser->setObjectName(QStringLiteral("TextBrowser1"));
    textBrowser->setGeometry(0, 0, 601, 430);
    browser = textBrowser;
    setCentralWidget(browser);
}

anmHTMLBrowser::~anmHTMLBrowser() = default;

QAction *anmHTMLBrowser::addMenuItem(QMenu *menu, const QString &text, int id)
{
    QAction *item = menu->addAction(text);
    item->setData(id);
    return item;
}

QAction *anmHTMLBrowser::menuItem(int id) const
{
    for (const QAction *entry : bar->actions()) {
        if (!entry->menu())
            continue;
        for (QAction *item : entry->menu()->actions()) {
            if (item->data().isValid() && item->data().toInt() == id)
                return item;
        }
    }
    return nullptr;
}

void anmHTMLBrowser::setDocumentPath(const char *path, const char *extension, const char *mimeType)
{
    const QString searchPath = QString::fromLocal8Bit(path);
    browser->setSearchPaths(QStringList{searchPath});
    QHash<QString, QString> types;
    types.insert(QString::fromLocal8Bit(extension).toLower(), QString::fromLatin1(mimeType));
    static_cast<MimeTextBrowser *>(browser)->setMimeTypes(types);
    qCInfo(lcHelp, "path %s", path);
}

void anmHTMLBrowser::showDocument(const char *fileName)
{
    qCInfo(lcHelp, "filename %s", fileName);
    browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    browser->setSource(QUrl(QString::fromLocal8Bit(fileName)));
}

void anmHTMLBrowser::menuActivate(int id)
{
    if (!browser)
        return;
    if (id == SaveAsId)
        saveResultAs();
}

QString anmHTMLBrowser::resultSourceFile()
{
    return dataPath(QStringLiteral("html")) + QStringLiteral("//") + QStringLiteral("feature.html");
}

QString anmHTMLBrowser::resultFileName(const QString &answer)
{
    // Only the file's own name counts: a dot in a folder name is no extension.
    if (QFileInfo(answer).fileName().contains(QLatin1Char('.')))
        return answer;
    return answer + QStringLiteral(".html");
}

bool anmHTMLBrowser::copyFile(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Could not read %1: %2").arg(source, in.errorString());
        return false;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Could not read %1: %2").arg(source, in.errorString());
        return false;
    }
    in.close();

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Could not write %1: %2").arg(target, out.errorString());
        return false;
    }
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        *error = QStringLiteral("Could not write %1: %2").arg(target, out.errorString());
        out.cancelWriting();
        return false;
    }
    return true;
}

void anmHTMLBrowser::saveResultAs()
{
    const QString answer = dialogSeam.saveFileName();
    if (answer.isEmpty())
        return;
    const QString target = resultFileName(answer);
    QString error;
    if (copyFile(resultSourceFile(), target, &error))
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Save As"),
                    QStringLiteral("The result was not saved.\n") + error, QMessageBox::Ok, this);
    dialogSeam.messageBox(box);
}
