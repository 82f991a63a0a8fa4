// The child process of the journal's crash tests. Until the test kills it,
// or for a given number of steps, it either journals a seeded series of
// entries or edits through the real window, reporting on standard output how
// much is on disk so far.
//
//   journal_child append <journal> <seed> <layer file>...
//   journal_child hold <journal> <seed> <layer file>...
//   journal_child edit <journal> <seed> <steps> <base> <lens> [<base out> <lens out> [keep]]
#include "DataSets.h"
#include "EditJournal.h"
#include "MainWindow.h"
#include "journal_entries.h"

#include "anm/lens/anmRectLens.h"

#include <QApplication>
#include <QMouseEvent>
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

void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Press, drag through, release: what a hand on the mouse does.
void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    send(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < points.size(); ++i)
        send(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

// One seeded step through the real window: a curve, a line, a fill, an
// undo, a redo, another colour or stroke width, or a move of the lens.
void editStep(MainWindow &window, std::mt19937 &rng)
{
    DataSets *view = window.view();
    const int w = view->width();
    const int h = view->height();
    // Mostly over the picture and through the lens, now and then beyond it.
    auto point = [&] {
        if (rng() % 4 == 0)
            return QPoint(int(rng() % quint32(w)), int(rng() % quint32(h)));
        return QPoint(w / 2 - 60 + int(rng() % 120), h / 2 - 60 + int(rng() % 120));
    };
    std::vector<QPoint> points;
    const int kind = int(rng() % 12);
    switch (kind) {
    case 0:
    case 1:
    case 2:
        view->edit();
        for (int i = 0, n = 1 + int(rng() % 10); i < n; ++i)
            points.push_back(point());
        gesture(view, points);
        break;
    case 3:
    case 4:
        view->line();
        gesture(view, {point(), point(), point()});
        break;
    case 5:
    case 6:
        view->select();
        gesture(view, {point(), point(), point()});
        break;
    case 7:
        view->undo();
        break;
    case 8:
        view->redo();
        break;
    case 9:
        view->setDrawColour(QColor::fromRgb(rng() & 0xFFFFFFu));
        break;
    case 10:
        view->setStrokeWidth(1 + int(rng() % 6));
        break;
    default: {
        // The lens moves: later edits map through it elsewhere. Set, not
        // dragged: a drag's event draining depends on timing, and the test
        // compares two processes.
        anmRectLens *lens = view->lens();
        lens->setPosition(anmPoint(lens->position.x + float(int(rng() % 41) - 20),
                                   lens->position.y + float(int(rng() % 41) - 20)));
        view->refreshView();
        break;
    }
    }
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
        editStep(window, rng);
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
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("append"))
        return appendForever(args);
    if (args.size() > 1 && args[1] == QLatin1String("hold"))
        return holdJournal(args);
    if (args.size() > 1 && args[1] == QLatin1String("edit"))
        return editThroughTheWindow(args);
    std::fprintf(stderr, "usage: journal_child append <journal> <seed> <layer file>...\n"
                         "       journal_child edit <journal> <seed> <steps> <base> <lens> [<base out> <lens out> [keep]]\n");
    return 2;
}
