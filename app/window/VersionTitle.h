#ifndef VERSIONTITLE_H
#define VERSIONTITLE_H

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The program name and version, one line.
extern const char *const versionString;

// The version string as rich text with the program name in bold; with `wrap`
// the text is enclosed in <qt> and </qt>.
void versionTitle(QString &out, bool wrap);

// The whole text of the about box: the bold version line followed by the
// description of the program, closed by </qt>.
QString aboutBoxText();

// Shows the about box (caption "About...") over `parent` and waits until it
// is closed.
void showAboutBox(QWidget *parent);

// Runs the about box and returns its result. Starts as QMessageBox::exec;
// tests put a function here that answers the box without a user.
using AboutBoxRunner = std::function<int(QMessageBox &box)>;
void setAboutBoxRunner(AboutBoxRunner runner);

#endif
