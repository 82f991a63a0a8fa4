#ifndef RECENTFILES_H
#define RECENTFILES_H

#include <QString>
#include <QStringList>

// The files of one kind (base or lens layers) opened last, newest first,
// kept in the program's settings so that they outlive the program.
class RecentFiles
{
public:
    static const int maxFiles = 8;

    // `kind` names the list in the settings ("base", "lens").
    explicit RecentFiles(const QString &kind);

    QStringList files() const;
    // Puts the file first; the list keeps maxFiles names at most.
    void add(const QString &file);
    void remove(const QString &file);
    void clear();

private:
    void store(const QStringList &files);
    QString key;
};

// The folder of the file opened last, where the open dialogs start;
// "./layerImages" until a file has been opened.
QString lastLayerFolder();
void setLastLayerFolder(const QString &file);

#endif
