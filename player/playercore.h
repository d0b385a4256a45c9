#pragma once

#include "platform/mediaplayer.h"
#include "player/outputsetting.h"
#include "player/playqueue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// The player itself, on the GUI thread: the device control and the song in place, the queue
// of songs and where it goes at a song's end, repeat and shuffle, the recent files and the
// output choice. The main window, the MPRIS remote, the settings dialog and the hand-over
// from a second start are its equal users: they give it commands and listen to its signals,
// and none of them reaches another.
//
// Mode and position come from the device's state listener (the engine's watchdog thread),
// handed to this thread's queue: no polling. A command's failure is thrown as DeviceError
// for the caller's exception boundary, as the device control's own errors are.
class PlayerCore : public QObject {
    Q_OBJECT

public:
    explicit PlayerCore(MediaPlayer::DeviceFactory deviceFactory, QObject* parent = nullptr);
    ~PlayerCore() override;

    // The device control; the main window drives it by its buttons' rules.
    MediaPlayer& device() { return *m_player; }
    const MediaPlayer& device() const { return *m_player; }

    // The song in place: its file (empty when none), its own title or else its file name,
    // its length; and a number that is new for every song put in place, also the same file
    // again.
    bool hasSong() const;
    QString songPath() const;
    QString title() const;
    std::int64_t lengthMs() const { return m_player->lengthMs(); }
    std::int64_t positionMs() const { return m_player->positionMs(); }
    int mode() const { return m_player->Mode(); }
    int songNumber() const { return m_songNumber; }
    // The song's words, with its title and author as the file has them; empty lyrics (never
    // null) when it has none or no song is in place.
    std::shared_ptr<const midi::Lyrics> lyrics() const;

    // Opens a file alone and plays it from its beginning: a queue of one, whose Next and
    // Previous step through the file's folder. A file that cannot be opened changes nothing
    // (a song in place plays on) and throws its DeviceError.
    void openFile(const QString& path);
    // Queues what paths name (files, folders of MIDI files, playlists) and plays the first
    // song of it that opens; or, with append, adds them to the queue (and plays the first
    // of them when no song is in place). Songs that cannot be opened are skipped with a line
    // on stderr; when none of them opens, nothing changes and DeviceError says why. One plain
    // file is opened alone, as openFile does.
    void openSources(const QStringList& paths, bool append = false);

    void play();
    void pause();  // the Pause button: pauses a playing song, resumes a paused one
    void stop();   // the next play starts from the beginning
    // Moves within the song (a playing song plays on from there, a paused one stays paused,
    // a stopped one does not move); false when it did not move.
    bool seek(std::int64_t ms);
    // The next song of the queue (or of the file's folder); nothing when there is none.
    void next();
    // Within the first seconds of a song, the song before it; later, back to its start.
    void previous();
    bool canGoNext() const;
    bool canGoPrevious() const;
    static constexpr std::int64_t previousRestartsAfterMs = 3000;

    Repeat repeat() const { return m_repeat; }
    void setRepeat(Repeat repeat);  // stored
    bool shuffle() const { return m_queue.shuffle(); }
    void setShuffle(bool on);       // stored
    const PlayQueue& queue() const { return m_queue; }
    // Songs that could not be opened and were passed over, since the start.
    int skippedCount() const { return m_skipped; }

    // The files, folders and playlists opened last, the newest first (at most maxRecent).
    QStringList recentFiles() const { return m_recent; }
    static constexpr int maxRecent = 10;

    // What the settings dialog asks about the output, answered by the device.
    OutputHooks outputHooks();

    void raise() { emit raiseRequested(); }
    void quit();

signals:
    // A new song is in place and playing (or could not start); its facts are readable.
    void songChanged();
    // The device's mode changed, a song ended, or the output came or went.
    void stateChanged();
    void modeChanged(int mode);
    // A seek moved the song to ms.
    void seeked(std::int64_t ms);
    // The queue, repeat, shuffle or where Next and Previous can go changed.
    void queueChanged();
    void raiseRequested();

private:
    void deviceStateChanged();
    void songEnded();
    // Opens path in place of the song there and plays it. Throws DeviceError; then the old
    // song is as it was.
    void putInPlace(const QString& path);
    // Moves through queue until a song opens (at most once round); false when none did.
    bool stepTo(PlayQueue& queue, bool forward, bool wrap, QString* firstError = nullptr);
    // The queue's next or previous song that opens, in place; false when there is none.
    bool stepQueue(bool forward);
    // Opens the neighbour of the file alone in its folder, passing over files that do not open.
    bool stepInFolder(int step);
    void reportSkipped(const QString& path, const QString& reason);
    void rememberRecent(const QString& path);
    void loadSettings();
    void storeSettings();
    void folderNeighboursChanged();

    MediaPlayer* m_player;
    PlayQueue m_queue;
    Repeat m_repeat = Repeat::None;
    QStringList m_recent;
    int m_songNumber = 0;
    int m_skipped = 0;
    int m_lastMode = -1;
    std::uint64_t m_lastEnded = 0;
    // For a file alone: whether its folder has MIDI files before and after it.
    bool m_folderHasNext = false;
    bool m_folderHasPrevious = false;
};
