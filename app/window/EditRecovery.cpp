#include "EditRecovery.h"

#include "DataSets.h"
#include "EditJournal.h"
#include "EditingTools.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>

namespace {

bool sameFile(const QString &shown, const QString &journalled)
{
    return QFileInfo(shown).absoluteFilePath() == journalled;
}

QString fileNames(const QVector<EditJournal::FileIdentity> &files)
{
    QStringList names;
    for (const EditJournal::FileIdentity &f : files)
        names << QDir::toNativeSeparators(f.path);
    names.removeDuplicates();
    return names.join(QStringLiteral(" and "));
}

// The same busy cursor for hashing large files and for replaying.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

QString EditRecovery::asidePath(const QString &journal)
{
    return journal + QStringLiteral(".unreadable-")
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
}

int EditRecovery::offer(MainWindow *window)
{
    DataSets *view = window->view();
    EditJournal &journal = view->journal();
    // A journal that another running program holds is that program's business.
    QString path;
    for (const QString &candidate : EditJournal::candidatePaths(journal.path()))
        if (QFile::exists(candidate) && !EditJournal::inUse(candidate)) {
            path = candidate;
            break;
        }
    if (path.isEmpty())
        return 0;
    const EditJournal::Recovered found = EditJournal::read(path);
    if (!found.found)
        return 0;
    // Restored edits go on in the journal they came from.
    journal.setPath(path);

    if (!found.valid) {
        // Kept for whoever wants to look at it, but out of the way of the next journal.
        const QString aside = asidePath(path);
        if (QFile::rename(path, aside))
            window->statusBar()->showMessage(
                QStringLiteral("The journal of unsaved edits could not be read; it was put aside as %1")
                    .arg(QDir::toNativeSeparators(aside)));
        else
            window->statusBar()->showMessage(QStringLiteral("The journal of unsaved edits could not be read: %1")
                                                 .arg(QDir::toNativeSeparators(path)));
        return 0;
    }

    bool same = found.files.size() == 2;
    {
        BusyCursor busy;
        for (const EditJournal::FileIdentity &f : found.files)
            same = same && EditJournal::matches(f);
    }
    const int count = int(found.entries.size());
    if (count == 0) {
        // Nothing whole to restore: the kill came before the first edit was on disk.
        QFile::remove(path);
        if (found.lost > 0)
            window->statusBar()->showMessage(
                QStringLiteral("%1 unsaved edits were lost: the journal was damaged").arg(found.lost));
        return 0;
    }
    if (!same) {
        window->dialogs().recoverEdits(
            QStringLiteral("Unsaved edits cannot be restored"),
            QStringLiteral("The program ended without saving edits of %1, but the files have changed since. "
                           "The edits cannot be restored and are discarded; the files are left as they are.")
                .arg(fileNames(found.files)),
            false);
        QFile::remove(path);
        window->statusBar()->showMessage(
            QStringLiteral("Unsaved edits discarded: the layer files changed since they were made"));
        return 0;
    }

    // What the user did, not the records: an edit of both layers is one.
    const int userEdits = JournalEntry::userEdits(found.entries);
    QString details = QStringLiteral("The program ended without saving %1 edits of %2.")
                          .arg(userEdits)
                          .arg(fileNames(found.files));
    if (found.lost > 0)
        details += QStringLiteral(" The journal was damaged: %1 more cannot be restored.").arg(found.lost);
    if (window->dialogs().recoverEdits(QStringLiteral("Restore unsaved edits?"), details, true)
        != MainWindow::RestoreEdits) {
        QFile::remove(path);
        window->statusBar()->showMessage(QStringLiteral("Unsaved edits discarded"));
        return 0;
    }

    // The edits go onto the layers as loaded: edits of this session go first.
    const bool edited = view->layersModified();
    if (edited && !window->confirmDropEdits())
        return 0;
    const QString basePath = found.files[0].path;
    const QString lensPath = found.files[1].path;
    if (edited || !sameFile(view->baseFileName(), basePath) || !sameFile(view->lensFileName(), lensPath)) {
        if (!view->setLayerFiles(basePath, lensPath)) {
            // The journal stays for a later start.
            window->statusBar()->showMessage(QStringLiteral("Unsaved edits not restored: %1 could not be loaded")
                                                 .arg(QDir::toNativeSeparators(basePath)));
            return 0;
        }
    }

    // The edits were made to the layers at the size they had then: a base
    // smaller than the view was enlarged to the view of that session.
    const QSize baseSize = found.files[0].layerSize;
    const QSize lensSize = found.files[1].layerSize;
    if (!baseSize.isEmpty() && view->baseLayerSize() != baseSize && !view->enlargeBaseLayer(baseSize)) {
        window->statusBar()->showMessage(
            QStringLiteral("Unsaved edits not restored: the base layer was edited at %1 x %2 pixels")
                .arg(baseSize.width())
                .arg(baseSize.height()));
        return 0;
    }
    if (!lensSize.isEmpty() && view->lensLayerSize() != lensSize) {
        window->statusBar()->showMessage(
            QStringLiteral("Unsaved edits not restored: the lens layer was edited at %1 x %2 pixels")
                .arg(lensSize.width())
                .arg(lensSize.height()));
        return 0;
    }

    auto *tools = dynamic_cast<EditingTools *>(view->currentEditor());
    int restored = 0;
    {
        BusyCursor busy;
        for (const JournalEntry &e : found.entries) {
            if (!tools)
                break;
            tools->applyJournalEntry(e);
            ++restored;
        }
    }
    // The journal now holds the restored edits: the tools journal what they
    // replay; whatever they did not is written afresh.
    if (!journal.active() || journal.count() != restored) {
        journal.begin(found.files);
        for (int i = 0; i < restored; ++i)
            journal.append(found.entries[size_t(i)]);
    }
    journal.flush();
    view->refreshView();
    window->setWindowModified(view->layersModified());

    QString text = QStringLiteral("Restored %1 unsaved edits")
                       .arg(JournalEntry::userEdits(std::vector<JournalEntry>(
                           found.entries.begin(), found.entries.begin() + restored)));
    const int lost = found.lost + (count - restored);
    if (lost > 0)
        text += QStringLiteral("; %1 were lost: the journal was damaged").arg(lost);
    window->statusBar()->showMessage(text);
    return restored;
}
