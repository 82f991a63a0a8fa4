#ifndef EDITRECOVERY_H
#define EDITRECOVERY_H

#include <QString>

class MainWindow;

// At start-up: finds the journal a session that ended without saving left
// behind and offers to restore its edits onto the same layer files.
class EditRecovery
{
public:
    // Asks through the window's dialogs and reports in its status bar.
    // Returns the number of journal entries replayed (the question and the
    // status bar count the user's edits).
    static int offer(MainWindow *window);

    // Where a journal that cannot be read is put aside.
    static QString asidePath(const QString &journal);
};

#endif
