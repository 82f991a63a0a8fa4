// The child process of the journal's crash tests: it journals a seeded series
// of entries until the test kills it, reporting on standard output how many
// are on disk so far.
//
//   journal_child append <journal> <seed> <layer file>...
#include "EditJournal.h"
#include "journal_entries.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <random>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("append"))
        return appendForever(args);
    std::fprintf(stderr, "usage: journal_child append <journal> <seed> <layer file>...\n");
    return 2;
}
