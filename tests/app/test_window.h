#ifndef TEST_WINDOW_H
#define TEST_WINDOW_H

// What the window tests share: settings of their own and message boxes
// that answer themselves.

#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>
#include <QSettings>
#include <QString>

namespace testwindow {

// Settings (recent files, the window's place) go to `file` and start empty,
// so nothing from earlier tests or runs counts.
inline void isolateSettings(const QString &file)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, file);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, file);
    QSettings().clear();
}

// Clicks the box's first button once its own event loop runs.
inline void clickFirstButtonLater(QMessageBox *box)
{
    QAbstractButton *button = box->buttons().value(0);
    QMetaObject::invokeMethod(box, [button] { button->click(); }, Qt::QueuedConnection);
}

} // namespace testwindow

#endif
