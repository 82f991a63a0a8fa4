// The child process of the journal's crash tests. Until the test kills it,
// or for a given number of steps, it either journals a seeded series of
// entries or edits through the real window, reporting on standard output how
// much is on disk so far.
//
//   journal_child append <journal> <seed> <layer file>...
//   journal_child hold <journal> <seed> <layer file>...
//   journal_child edit <journal> <seed> <steps> <base> <lens> [<base out> <lens out> [keep]]
//   journal_child script <journal> <base> <lens> <shown out> <action>...
//
// A script's actions are fill, undo, redo, save (Save layers), save-base (the
// base layer to its own file) and save-base-as=<path> ("Save base layer
// as..."). Then the layers shown go to <shown out>-base.png and -lens.png,
// written beside the program, and the child waits to be killed.
#include "DataSets.h"
#include "EditJournal.h"
#include "MainWindow.h"
#include "TileThreads.h"
#include "journal_entries.h"
#include "journal_steps.h"

#include <QApplication>
#include <QColor>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <random>
#include <vector>

namespace {

int appendForever(const QStringList &args)
{
    if (args.size() < 4)
        return 2;
    EditJournal journal;
    journal.setPath(args[2]);
    const unsigned seed = args[3].toUInt();
    QVector<EditJournal::FileIdentity> files;
    for (int i = 4; i < args.size(); ++i)
        files.append(EditJournal::identify(args[i]));
    journal.begin(files);
    std::mt19937 rng(seed);
    std::mt19937 batching(seed ^ 0x9E3779B9u);
    for (int total = 0; total < 200000;) {
        const int batch = 1 + int(batching() % 8);
        for (int i = 0; i < batch; ++i)
            journal.append(journalentries::entry(rng));
        total += batch;
        journal.flush();
        std::printf("%d\n", total);
        std::fflush(stdout);
    }
    return 0;
}

int editThroughTheWindow(const QStringList &args)
{
    if (args.size() < 7)
        return 2;
    MainWindow window;
    DataSets *view = window.view();
    view->journal().setPath(args[2]);
    std::mt19937 rng(args[3].toUInt());
    const int steps = args[4].toInt();
    view->setBaseImageFile(args[5]);
    view->setLensImageFile(args[6]);
    window.resize(640, 560);
    window.show();
    QApplication::processEvents();
    for (int step = 1; step <= steps; ++step) {
        journalsteps::editStep(window, rng);
        view->journal().flush();
        // Image loading has its own lines on standard output.
        std::printf("step %d %d\n", step, view->journal().count());
        std::fflush(stdout);
    }
    if (args.size() >= 9) {
        // Saved as the user saves, unless the journal is to stay: then the
        // layers are written beside the program's back.
        const bool keepJournal = args.size() >= 10 && args[9] == QLatin1String("keep");
        const bool saved = keepJournal
                               ? view->baseFull().save(args[7], "PNG") && view->lensLayer().save(args[8], "PNG")
                               : window.saveLayerTo(true, args[7]) && window.saveLayerTo(false, args[8]);
        if (!saved)
            return 3;
    }
    return 0;
}

// Actions as a user takes them, then a wait for the kill.
int runScript(const QStringList &args)
{
    if (args.size() < 6)
        return 2;
    MainWindow window;
    DataSets *view = window.view();
    view->journal().setPath(args[2]);
    view->setBaseImageFile(args[3]);
    view->setLensImageFile(args[4]);
    window.resize(640, 560);
    window.show();
    QApplication::processEvents();
    QString saveAs;
    window.dialogs().saveFileName = [&saveAs](const QString &, const QString &, const QString &) { return saveAs; };
    int fills = 0;
    for (const QString &action : args.mid(6)) {
        bool done = true;
        if (action == QLatin1String("fill")) {
            // Each fill elsewhere and in a colour of its own.
            view->setDrawColour(QColor::fromRgb(0x204080u + 0x3B1F07u * quint32(++fills)));
            view->select();
            const QPoint at(view->width() / 2 - 80 + 14 * fills, view->height() / 2 - 60 + 9 * fills);
            journalsteps::gesture(view, {at, at + QPoint(30, 20), at + QPoint(60, 40)});
        } else if (action == QLatin1String("undo")) {
            view->undo();
        } else if (action == QLatin1String("redo")) {
            view->redo();
        } else if (action == QLatin1String("save")) {
            done = window.saveLayers();
        } else if (action == QLatin1String("save-base")) {
            done = window.saveLayerTo(true, view->baseFileName());
        } else if (action.startsWith(QLatin1String("save-base-as="))) {
            saveAs = action.section(QLatin1Char('='), 1);
            done = window.saveBaseLayerAs();
        } else {
            done = false;
        }
        if (!done) {
            std::fprintf(stderr, "%s failed\n", qPrintable(action));
            return 3;
        }
    }
    view->journal().flush();
    if (!view->baseFull().save(args[5] + QStringLiteral("-base.png"))
        || !view->lensLayer().save(args[5] + QStringLiteral("-lens.png")))
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

// Journals a few entries, then holds the journal, as a program that is
// still running with unsaved edits does.
int holdJournal(const QStringList &args)
{
    if (args.size() < 4)
        return 2;
    EditJournal journal;
    journal.setPath(args[2]);
    QVector<EditJournal::FileIdentity> files;
    for (int i = 4; i < args.size(); ++i)
        files.append(EditJournal::identify(args[i]));
    journal.begin(files);
    for (const JournalEntry &e : journalentries::series(args[3].toUInt(), 3))
        journal.append(e);
    journal.flush();
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Whatever the window keeps stays out of the user's own data folder.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("QuorvelLayersTest"));
    TileThreads threads;
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("append"))
        return appendForever(args);
    if (args.size() > 1 && args[1] == QLatin1String("hold"))
        return holdJournal(args);
    if (args.size() > 1 && args[1] == QLatin1String("edit"))
        return editThroughTheWindow(args);
    if (args.size() > 1 && args[1] == QLatin1String("script"))
        return runScript(args);
    std::fprintf(stderr, "usage: journal_child append <journal> <seed> <layer file>...\n"
                         "       journal_child edit <journal> <seed> <steps> <base> <lens> [<base out> <lens out> [keep]]\n"
                         "       journal_child script <journal> <base> <lens> <shown out> <action>...\n");
    return 2;
}
