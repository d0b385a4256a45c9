#pragma once

#include "midi/base/hand.h"
#include "midi/base/outputchoice.h"
#include "core/playqueue.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <optional>

// The player's stored settings: every value of the file Tonvik.conf (the settings store's key
// "Software\Velmora\Tonvik", see platform/regstore.h) is named, read and written here alone,
// each in the form the file has always had it, so that the files users have keep working.
//
// A read goes to the store each time; a value that is absent, or does not read as its kind,
// gives the default named at its getter. A store that cannot be read throws RegistryError.
//
// Writes come in two kinds:
// - Values set by a single deliberate act (a window's place, the open dialog's folder, the
//   Lyrics window, the volume control, the output) are written at once; a store that cannot
//   be written throws RegistryError.
// - Values that keys and the remote change in quick steps (volume, repeat, shuffle, the
//   remembered songs' tempo and transpose), and the recent files, wait: they are written
//   together, in one replacement of the file, writeDelayMs after the last change, when the
//   application is about to quit, at flush(), and when this object goes. Until then reads
//   through this object give them. A write that fails is said on stderr ("tonvik: ...") and
//   never thrown: the values hold for this run, only the next start does not have them.
//
// The player core owns the instance that holds the waiting values; the windows use the
// core's. Any other instance may read every value and write those of the first kind. GUI
// thread only.
class Settings : public QObject {
    Q_OBJECT

public:
    explicit Settings(QObject* parent = nullptr);
    ~Settings() override;  // writes what waits

    static constexpr int writeDelayMs = 1000;

    // --- written after a pause ---

    // The volume in percent, as stored (not clamped); nullopt when there is none.
    std::optional<int> volume() const;
    void setVolume(int percent);
    // Repeat::None when absent or not a mode's name.
    Repeat repeat() const;
    void setRepeat(Repeat repeat);
    bool shuffle() const;  // false when absent
    void setShuffle(bool on);
    // The files, folders and playlists opened last, the newest first.
    QStringList recentFiles() const;
    void setRecentFiles(const QStringList& paths);

    // A song's own tempo (percent) and transpose (semitones), by the SHA-256 of its file.
    struct SongHand {
        QString hash;
        int tempo = 100;
        int transpose = 0;
    };
    // The remembered songs, the most recent first, values as stored (not clamped); a line
    // that does not read as hash, tempo and transpose (edited by hand) is left out.
    QList<SongHand> songHands() const;
    void setSongHands(const QList<SongHand>& hands);

    // Writes the waiting values now, in one replacement of the file; nothing when none wait.
    void flush();
    bool hasPending() const { return !m_pending.isEmpty(); }

    // --- written at once ---

    // The main window's top-left corner; nullopt unless both coordinates are stored.
    std::optional<QPoint> windowPlace() const;
    void setWindowPlace(const QPoint& place);
    // The folder a file was last chosen in with the open dialog; empty when none.
    QString lastFolder() const;
    void setLastFolder(const QString& folder);
    // Whether the Lyrics window was open, and where it stood.
    bool lyricsOpen() const;
    void setLyricsOpen(bool open);
    // Whether a sound bank beside a song (SONG.sf2 beside SONG.mid, or the folder's own)
    // plays it; true unless "0" is stored.
    bool banksBesideSongs() const;
    void setBanksBesideSongs(bool on);
    std::optional<QPoint> lyricsPlace() const;
    void setLyricsPlace(const QPoint& place);
    // The volume-control program's command line; empty when none is stored.
    QString mixerCommandLine() const;
    void setMixerCommandLine(const QString& commandLine);
    // Where the songs sound: a missing value gives the default, a reset that is none of the
    // names (letter case aside) gives GM. The three values are written in one replacement.
    midi::OutputChoice outputChoice() const;
    void setOutputChoice(const midi::OutputChoice& choice);
    // Reverb and chorus: on or off, and a level in percent (clamped); what is absent or does
    // not read gives the default (hand::defaultReverb, hand::defaultChorus). Each effect's two
    // values are written in one replacement.
    midi::hand::Effect reverb() const;
    void setReverb(midi::hand::Effect reverb);
    midi::hand::Effect chorus() const;
    void setChorus(midi::hand::Effect chorus);

private:
    midi::hand::Effect effect(const QString& onKey, const QString& levelKey, midi::hand::Effect byDefault) const;
    // The value as stored (a waiting one first), or defaultValue when absent.
    QString read(const QString& name, const QString& defaultValue = QString()) const;
    // Sets a value (a text or a list of texts) to be written after the pause.
    void defer(const QString& name, const QVariant& value);

    QList<QPair<QString, QVariant>> m_pending;  // name, value; in the order first set
    QTimer m_writeTimer;
};
