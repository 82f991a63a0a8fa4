/*
 * Builds the rich text of the version line and the about box, and shows that box through a runner
 * that can be replaced. versionTitle makes the program name bold, and aboutBoxText puts that line
 * in front of the fixed description. showAboutBox hands the box to the runner, or calls exec when
 * the runner is empty.
 */
#include "VersionTitle.h"

#include <QMessageBox>

const char *const versionString = "Quorvel Layers Demo 0.1.0 beta 4";

namespace {

// Follows the bold version line of the about box; kept in Latin-1.
const char *const aboutText =
    "<p><b>Quorvel Layers, a demonstration of the Quorvel Layers project</b><br>"
    "This program uses lens technology to view and edit two layers of data at once. "
    "The lens is a detail-in-context viewing tool: it magnifies the information under it "
    "while the surroundings stay in view, and as it roams over the image it reveals a second "
    "layer of the same area. Through undisplacement the magnified information inside the lens "
    "can be edited directly; when the lens moves away or is removed, the data returns to its "
    "undistorted state with every edit in its right place."
    "<p><p><b>Directions for use</b><br>"
    "Choose \"Help Topics...\" under the Help menu to open the HTML version of the help manual. "
    "A printable version of the manual exists as well: the same pages, kept in the htmlhelp "
    "folder beside the program, open in any web browser and print from there."
    "<p> <p><b>About the Quorvel Layers project</b><br>"
    "The Quorvel Layers project builds detail-in-context lenses and the tools around them. "
    "Its lens library gives programs a perspective lens that can be moved, folded, magnified, "
    "resized and scooped, together with the rendering and the mouse handling that go with it; "
    "programs built on it serve wherever a close look must not lose the overview, such as maps "
    "and aerial photographs, plans, diagrams and large images. Further demonstrations can be "
    "requested through the project's issue tracker."
    "<p><p><b>About this demonstration</b><br>"
    "This program was built with version 2.1 of the Quorvel lens library. Anyone who would "
    "like to build on the lens technology as a development partner is invited to get in touch "
    "through the project's issue tracker."
    "<blockquote>"
    "<b>The maintainers, Quorvel Layers project</b><br>"
    "Quorvel Layers<br>"
    "No telephone or fax: please write through the issue tracker<br>"
    "E-mail: none; report problems through the project's issue tracker<br>"
    "Web: the project's repository and its issue tracker"
    "</blockquote>"
    "</qt>";

AboutBoxRunner &aboutBoxRunner()
{
    // A function-local static exists from its first use and starts as an empty function, so
    // showAboutBox falls back to exec.
    static AboutBoxRunner runner;
    return runner;
}

} // namespace

void versionTitle(QString &out, bool wrap)
{
    QString t = QString::fromLatin1(versionString);
    // out is replaced, not appended to.
    out.clear();
    if (wrap)
        out = QStringLiteral("<qt>");
    t.insert(0, QStringLiteral("<b>"));
    // The name ends at the last blank before the first dot of the version.
    const int dot = t.indexOf(QLatin1Char('.'));
    // For "Name App 1.2" the text is "<b>Name App 1.2"; the last blank before the dot sits before
    // "1", which gives "<b>Name App</b> 1.2". With no dot, or no blank before it, end becomes the
    // length and the whole line is bold.
    int end = dot < 0 ? -1 : t.lastIndexOf(QLatin1Char(' '), dot);
    if (end < 0)
        end = t.size();
    t.insert(end, QStringLiteral("</b>"));
    out += t;
    if (wrap)
        out += QStringLiteral("</qt>");
}

QString aboutBoxText()
{
    QString title;
    versionTitle(title, false);
    // The title is made without the wrap, because the opening tag is added here and the closing
    // one comes from aboutText.
    return QStringLiteral("<qt>") + title + QString::fromLatin1(aboutText);
}

void setAboutBoxRunner(AboutBoxRunner runner)
{
    // Passing an empty function brings back the plain exec.
    aboutBoxRunner() = std::move(runner);
}

void showAboutBox(QWidget *parent)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("About..."), aboutBoxText(), QMessageBox::Ok,
                    parent);
    // The text is set as rich text explicitly, so the tags are never shown as plain characters.
    box.setTextFormat(Qt::RichText);
    // The runner's return value is ignored; only the dialog's run matters here.
    if (aboutBoxRunner())
        aboutBoxRunner()(box);
    else
        box.exec();
}
