#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

// The MIDI files of one folder in natural order, for stepping from a file opened alone to
// its neighbours. The folder is listed once, on a thread of its own, and listed again only
// when it changes (a file added, removed or renamed), so a step costs a lookup in the kept
// list, not a listing and a sort of the whole folder.
class FolderList : public QObject {
    Q_OBJECT

public:
    // Lists a folder: the names of its MIDI files in natural order. Runs on the listing thread.
    using Lister = std::function<QStringList(const QString& folder)>;

    // Without a lister, midiNamesInFolder lists.
    explicit FolderList(Lister lister = {}, QObject* parent = nullptr);
    ~FolderList() override;

    // Follows the folder file is in: lists it unless its list is kept and up to date.
    void follow(const QString& file);
    // Whether the followed folder's list is known and no change waits to be listed.
    bool ready() const { return m_ready; }
    // The MIDI file step places after or before file in the followed folder (as
    // neighbourInFolder); empty when there is none, or the list is not ready.
    QString neighbour(const QString& file, int step) const;

signals:
    // The followed folder's list is ready (again).
    void listed();

private:
    void list();
    void takeList(const QStringList& names);
    void joinWorker();

    Lister m_lister;
    QString m_folder;  // absolute, cleaned; empty before the first file
    QStringList m_names;
    bool m_ready = false;
    QFileSystemWatcher m_watcher;
    QDateTime m_listedAt;  // the folder's modification time when it was last listed
    std::thread m_worker;
    bool m_again = false;  // list again when the running listing ends: it is out of date
};
