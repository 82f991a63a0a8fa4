#include "EditJournal.h"

#include <QStandardPaths>

EditJournal::EditJournal() : journalPath(defaultPath())
{
}

EditJournal::~EditJournal() = default;

QString EditJournal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/edits.journal");
}

void EditJournal::setPath(const QString &path)
{
    journalPath = path;
}

EditJournal::FileIdentity EditJournal::identify(const QString &file)
{
    FileIdentity id;
    id.path = file;
    return id;
}

bool EditJournal::matches(const FileIdentity &)
{
    return false;
}

bool EditJournal::begin(const QVector<FileIdentity> &)
{
    isActive = true;
    return true;
}

void EditJournal::append(const JournalEntry &)
{
}

void EditJournal::flush()
{
}

void EditJournal::end()
{
    isActive = false;
}

EditJournal::Recovered EditJournal::read(const QString &)
{
    return Recovered();
}
