#pragma once

#include <QDBusConnection>
#include <QString>

// One player a session, however it is started. The player that runs owns the remote's
// well-known name (org.mpris.MediaPlayer2.tonvik); a later start hands its files to that
// player (the remote's Raise, then the player's own Queue interface, which opens one plain
// file alone and makes a queue of anything more, or adds to it for --enqueue) and ends. A start with --new-instance, or one
// whose hand-over finds nobody answering, is a player of its own under
// org.mpris.MediaPlayer2.tonvik.instance<pid>. Without a session bus every start is a
// player of its own, nameless.
//
// Claiming the name first and handing over only when it is taken makes two starts at the
// same moment (several files opened at once) end up in one player: the claim is decided by
// the bus, and the winner's remote is registered before it claims, so it answers from then
// on even while it is still starting.
struct BusStart {
    bool handedOver = false;  // the running player took the file: this start ends, with 0
    QString busName;          // the name this player owns; empty: none
};

// files are the command line's files, folders and playlists (none: the running player only
// comes to the front); relative paths are made absolute here, since the running player's
// working folder is another. enqueue: the running player adds them to its queue.
BusStart startOnBus(QDBusConnection bus, const QStringList& files, bool newInstance, bool enqueue = false);
