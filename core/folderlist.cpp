#include "core/folderlist.h"

#include "core/playlist.h"
#include "core/queuedcall.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

FolderList::FolderList(Lister lister, QObject* parent)
    : QObject(parent), m_lister(lister ? std::move(lister) : Lister(midiNamesInFolder))
{
    // Any change of the folder's entries makes the kept list old: it is listed again.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        if (folder == m_folder)
            list();
    });
}

FolderList::~FolderList()
{
    joinWorker();
}

void FolderList::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void FolderList::follow(const QString& file)
{
    const QString folder = QDir::cleanPath(QFileInfo(file).absolutePath());
    if (folder == m_folder) {
        // A change the watcher has not told of yet (or cannot: it may be out of watches)
        // shows in the folder's modification time.
        if (m_ready && QFileInfo(m_folder).lastModified() != m_listedAt)
            list();
        return;
    }
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_folder = folder;
    m_names.clear();
    // Watched before it is listed: a change while it is listed is listed again.
    if (QFileInfo(m_folder).isDir())
        m_watcher.addPath(m_folder);
    list();
}

void FolderList::list()
{
    m_ready = false;
    // One listing at a time: while one runs, the next waits for it and follows it.
    if (m_worker.joinable()) {
        m_again = true;
        return;
    }
    m_listedAt = QFileInfo(m_folder).lastModified();
    m_worker = std::thread([this, folder = m_folder, lister = m_lister] {
        QStringList names = lister(folder);
        callOnThreadOf(this, [this, names = std::move(names)] { takeList(names); });
    });
}

void FolderList::takeList(const QStringList& names)
{
    joinWorker();
    if (std::exchange(m_again, false)) {
        list();  // the folder changed, or another was followed, while it was listed
        return;
    }
    m_names = names;
    m_ready = true;
    emit listed();
}

QString FolderList::neighbour(const QString& file, int step) const
{
    if (!m_ready)
        return {};
    const QFileInfo info(file);
    if (info.fileName().isEmpty() || QDir::cleanPath(info.absolutePath()) != m_folder)
        return {};
    const qsizetype index = neighbourIndex(m_names, info.fileName(), step);
    return index < 0 ? QString() : QDir(m_folder).filePath(m_names[index]);
}
