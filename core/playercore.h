#pragma once

#include "core/folderlist.h"
#include "core/mediatypes.h"
#include "core/outputsetting.h"
#include "core/playback.h"
#include "core/playlist.h"
#include "core/playqueue.h"
#include "core/settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// The player itself, on the GUI thread: the playback device and the song in place, the queue
// of songs and where it goes at a song's end, repeat and shuffle, the recent files, the
// output choice, and the listener's hand on the music (volume, tempo, transpose, each
// channel's mute and solo). The main window, the MPRIS remote, the settings dialog and the hand-over
// from a second start are its equal users: they give it commands and listen to its signals,
// and none of them reaches another.
//
// The core is the only one that drives playback, through the one seam (Playback): it holds
// the listener's truth (the song, the hand on the music) and gives the device what it needs
// when it needs it. The window's device control sits on top of the core.
//
// Mode and position come from the device's state listener (the engine's watchdog thread),
// handed to this thread's queue: no polling. A command's failure is thrown as DeviceError
// for the caller's exception boundary.
class PlayerCore : public QObject {
    Q_OBJECT

public:
    using DeviceFactory = std::function<std::unique_ptr<Playback>()>;

    // The device is made by the first opening and kept until the core goes, so that the
    // synthesiser behind it stays loaded from one song to the next.
    explicit PlayerCore(DeviceFactory deviceFactory, QObject* parent = nullptr);
    ~PlayerCore() override;

    // The device as the window's device control drives it, by the control's own rules.
    // openSong puts fileName in place, stopped at its start, or with an empty name only
    // starts the device; a song that is open is replaced in one step, and a file that
    // cannot be opened leaves it as it was. Throws DeviceError.
    void openSong(const QString& fileName);
    void closeSong();
    bool songOpen() const { return m_open; }
    // Plays from fromMs; else from the start when the last Stop asked for it; else from where
    // the song stands, from its start when it stands at its end and rewindAtEnd says so. A
    // refusal is not reported.
    void playFrom(std::optional<std::int64_t> fromMs, bool rewindAtEnd = true);
    // Stops, keeping the position.
    void halt();

    // The song in place: its file (empty when none), its own title or else its file name,
    // its length; and a number that is new for every song put in place, also the same file
    // again.
    bool hasSong() const;
    QString songPath() const;
    QString title() const;
    // With no song open these read 0 and mpNotReady; a mode outside 0..6 never comes out.
    std::int64_t lengthMs() const;
    std::int64_t positionMs() const;
    int mode() const;
    int songNumber() const { return m_songNumber; }
    // Why nothing has been heard for a while; empty while the output plays or no song is
    // open.
    QString outputProblem() const;
    // The song's words, with its title and author as the file has them; empty lyrics (never
    // null) when it has none or no song is in place.
    std::shared_ptr<const midi::Lyrics> lyrics() const;

    // Opens a file alone and plays it from its beginning: a queue of one, whose Next and
    // Previous step through the file's folder. A file that cannot be opened changes nothing
    // (a song in place plays on) and throws its DeviceError, whose reason names the file.
    void openFile(const QString& path);
    // Queues what paths name (files, folders of MIDI files, playlists) and plays the first
    // song of it that opens; or, with append, adds them to the queue (and plays the first
    // of them when no song is in place). The names are expanded on a thread of their own:
    // this returns at once, the first song plays as soon as it is found and opens, and the
    // rest come into the queue as they are found (each file once, at most maxQueueSongs).
    // Songs that cannot be opened are skipped with one line on stderr; when none of them
    // opens, nothing changes and the error box says why. A newer opening ends one still
    // expanding. One plain file is opened alone, as openFile does (and throws DeviceError).
    void openSources(const QStringList& paths, bool append = false);
    // Whether names given to openSources are still being expanded, or the folder of a file
    // opened alone is still being listed (Next and Previous then wait for it).
    bool busy() const;

    void play();
    void pause();  // the Pause button: pauses a playing song, resumes a paused one
    void stop();   // the next play starts from the beginning
    // Moves within the song (a playing song plays on from there, a paused one stays paused,
    // a stopped one does not move); false when it did not move.
    bool seek(std::int64_t ms);
    // Moves by deltaMs from where the song is heard when the device gets there (not from
    // where it was shown a moment before), clamped to the song, as seek otherwise; by 0 the
    // sound goes on untouched. false when it did not move.
    bool seekBy(std::int64_t deltaMs);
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

    // The listener's own hand on the music, in the ranges and steps of midi::hand. Volume in
    // percent (stored, kept from one start to the next); tempo in percent of the song's own,
    // in steps; transpose in semitones. Values outside are taken as the nearest end. Tempo
    // and transpose belong to the song: they are remembered for the song in place by its
    // content (a file moved or copied keeps them) and come back when it is opened again; a
    // song with nothing remembered plays at its own tempo and pitch.
    int volume() const { return m_hand.volume.percent(); }
    void setVolume(int percent);
    // Reverb and chorus of the built-in synthesiser: heard at once and stored (a store that
    // cannot be written is said on stderr; the value holds for this run).
    midi::hand::Effect reverb() const { return m_hand.reverb; }
    void setReverb(midi::hand::Effect reverb);
    midi::hand::Effect chorus() const { return m_hand.chorus; }
    void setChorus(midi::hand::Effect chorus);
    int tempo() const { return m_hand.tempo.percent(); }
    void setTempo(int percent);
    int transpose() const { return m_hand.transpose.semitones(); }
    void setTranspose(int semitones);
    // Whether tempo or transpose is remembered for the song in place; forgetSong drops it
    // and puts both back to 100 % and 0.
    bool songRemembered() const;
    void forgetSong();
    // The SHA-256 of the song in place's file, in hex; empty when none is in place or its
    // file could not be read.
    QString songHash() const { return hasSong() ? QString::fromStdString(m_song.contentHash) : QString(); }
    // Songs remembered at most; the one used longest ago goes first.
    static constexpr int maxRememberedSongs = 300;

    // Each MIDI channel (0..15) may be muted or played alone (solo); with any channel on
    // solo only those sound. Not stored: every song put in place starts with all channels
    // sounding.
    bool channelMuted(int channel) const { return midi::hand::has(m_hand.muted, channel); }
    void setChannelMuted(int channel, bool muted);
    bool channelSolo(int channel) const { return midi::hand::has(m_hand.solo, channel); }
    void setChannelSolo(int channel, bool solo);
    // What the device says of a channel now: its level (0..1) and its program's name; 0 and
    // empty before the device is made.
    float channelLevel(int channel) const;
    QString channelProgramName(int channel) const;

    // The files, folders and playlists opened last, the newest first (at most maxRecent).
    QStringList recentFiles() const { return m_recent; }
    static constexpr int maxRecent = 10;

    // The output that plays the songs, and a switch to another one: a playing song goes on
    // from the same place, with the listener's hand. setOutput throws DeviceError, and then
    // nothing has changed.
    midi::OutputChoice output() const;
    void setOutput(const midi::OutputChoice& choice);
    // What the settings dialog asks about the output that only the player knows: what plays
    // now, and the switch.
    OutputHooks outputHooks();

    // The stored settings, for the windows too. The core's own values (volume, repeat,
    // shuffle, the recent files, the songs' tempo and transpose) are written a moment after
    // they change, when the application quits, or when the core goes.
    Settings& settings() { return m_settings; }

    void raise() { emit raiseRequested(); }
    void quit();

signals:
    // A new song is in place and playing (or could not start); its facts are readable.
    void songChanged();
    // The device's mode changed, a song ended, or the output came or went.
    void stateChanged();
    // A seek moved the song to ms.
    void seeked(std::int64_t ms);
    // The queue, repeat, shuffle or where Next and Previous can go changed.
    void queueChanged();
    void raiseRequested();
    // The volume, the tempo or the transpose changed (from any user, or a song put in place
    // with its own remembered values).
    void volumeChanged(int percent);
    void tempoChanged(int percent);
    // A channel's mute or solo changed.
    void channelsChanged();

private:
    Playback& device();
    // Hands news of the device to this thread's queue.
    void tellState();
    void deviceStateChanged();
    void songEnded();
    // Opens path in place of the song there and plays it. Throws DeviceError; then the old
    // song is as it was.
    void putInPlace(const QString& path);
    // Songs passed over because they did not open: how many, and the first with its reason.
    struct Skips {
        qsizetype count = 0;
        QString first;  // "PATH: reason"
    };
    // Moves through queue until a song opens (at most once round); false when none did.
    // The songs passed over are added to skips, or without skips said in one line.
    bool stepTo(PlayQueue& queue, bool forward, bool wrap, Skips* skips = nullptr);
    // The queue's next or previous song that opens, in place; false when there is none.
    bool stepQueue(bool forward);
    // Opens the neighbour of the file alone in its folder, passing over files that do not
    // open; while the folder is being listed, the step waits for its list (and true).
    bool stepInFolder(int step);
    void skip(Skips& skips, const QString& path, const QString& reason);
    // Says the songs passed over in one line on stderr, and forgets them.
    static void saySkipped(Skips& skips);
    // From the expanding thread: songs found for opening number opening, and its end.
    void songsFound(std::uint64_t opening, const QStringList& songs);
    void sourcesExpanded(std::uint64_t opening, const QueueSources& sources);
    // Ends the expanding of an opening, waiting for its thread; what it found is kept.
    void stopExpanding();
    void folderListed();
    void rememberRecent(const QString& path);
    void loadSettings();
    void folderNeighboursChanged();
    // The song's remembered tempo and transpose (or 100 % and 0) onto the device, and every
    // channel sounding: for a song just put in place.
    void applySongHand();
    void applyTempo(midi::hand::Tempo tempo);
    // Sets the muted or soloed channels to now, and gives the hand when they changed.
    void setChannels(midi::hand::Channels& channels, midi::hand::Channels now);
    // The listener's hand onto the device, when there is one.
    void giveHand();
    // Writes the song's entry (or drops it when both values are the plain ones); moves it
    // to the front of the list.
    void rememberSong();
    // The remembered songs: hash, tempo and transpose a line, the most recent first.
    struct SongHand {
        QString hash;
        midi::hand::Tempo tempo{};
        midi::hand::Transpose transpose{};
    };
    QList<SongHand> loadSongHands() const;
    void storeSongHands(const QList<SongHand>& hands);
    DeviceFactory m_factory;
    std::unique_ptr<Playback> m_device;
    bool m_open = false;
    bool m_deviceStarted = false;  // opened once: it holds the hand given since
    QString m_openFileName;  // the file of the song that is open; empty for none
    OpenedSong m_song;       // what the device said of it
    // Where the next play starts when it is not told: the start, after a Stop.
    std::optional<std::int64_t> m_startAt;
    PlayQueue m_queue;
    Repeat m_repeat = Repeat::None;
    QStringList m_recent;
    int m_songNumber = 0;
    int m_skipped = 0;
    std::uint64_t m_lastEnded = 0;
    // For a file alone: its folder's files, whether there are any before and after it, and
    // a step asked for while the folder was being listed.
    FolderList m_folder;
    bool m_folderHasNext = false;
    bool m_folderHasPrevious = false;
    int m_folderStepWaiting = 0;
    // The opening whose names are being expanded (or were last).
    struct Opening {
        std::uint64_t number = 0;
        bool expanding = false;
        bool append = false;
        bool started = false;  // one of its songs plays; its queue is in m_queue
        PlayQueue queue;       // its queue until then
        qsizetype songs = 0;   // found so far
        Skips skips;           // its songs that did not open before one did
    };
    Opening m_opening;
    std::uint64_t m_openings = 0;
    std::thread m_expander;
    std::atomic<bool> m_stopExpanding{false};
    // The listener's hand: the truth, which the device only follows.
    HandState m_hand;
    bool m_songRemembered = false;
    Settings m_settings;
};
