#pragma once

#include <QString>

// The player's names on the session bus, shared by the object that answers there (the
// MPRIS remote) and by a second start that hands its files over to it.
namespace busnames {

inline const QString service = QStringLiteral("org.mpris.MediaPlayer2.tonvik");
inline const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
inline const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The player's own interface, beside MPRIS: the hand-over of several files.
inline const QString queueInterface = QStringLiteral("example.velmora.Tonvik.Queue");

} // namespace busnames
