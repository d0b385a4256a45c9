#pragma once

#include <QDBusConnection>
#include <QString>

// One player a session, however it is started. The player that runs owns the remote's
// well-known name (org.mpris.MediaPlayer2.tonvik); a later start hands its file to that
// player (the remote's Raise, then OpenUri) and ends. A start with --new-instance, or one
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

// file is the command line's file (empty: none); a relative path is made absolute here,
// since the running player's working folder is another.
BusStart startOnBus(QDBusConnection bus, const QString& file, bool newInstance);

// The file URI the running player is handed for a command-line file.
QString handOverUri(const QString& file);
