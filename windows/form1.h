#pragma once

#include "core/playqueue.h"
#include "windows/mediaplayer.h"

#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

class ChannelsWindow;
class LyricsWindow;
class PlayerCore;
class QAction;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QMenu;
class QMimeData;
class QMouseEvent;
class QMoveEvent;
class QTimer;

namespace Ui {
class TForm1;
}

// The main window: the LED panel, the eight command buttons (each reached by Tab and by a
// key of its own), hidden key shortcuts (Esc, F12, F1, Space, X, S, M, F2, O, the seek and
// queue keys, K for the Lyrics window, C for the Channels window, volume, tempo and
// transpose), the panel's context
// menu and the once-a-second polling of the device control. It drives the player core and
// shows what the core says: a song put in place by anyone (a remote, the queue at a song's
// end) comes to the panel through the core's signals.
// The panel's controls come from the layout (resources/form1.ui) and are reached through
// its generated form (ui->). Everything runs on the GUI thread. Every handler reached from
// a button, a key or a timer runs inside the program's exception boundary
// (platform/errorbox.h); called directly, as the tests do, a handler lets its error through.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from its layout, starts both timers, opens the core's device control
    // once as the sequencer without a file, then runs FormCreate. A failure of that first
    // opening (no SoundFont, no audio output) leaves the constructor as the device's error.
    // commandLineFiles are the command line's files, folders and playlists, each taken whole;
    // none: FormCreate asks with the open dialog.
    TForm1(PlayerCore& core, const QStringList& commandLineFiles, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls that the layout file does not hold.
    MediaPlayer* MediaPlayer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer1 = nullptr;
    QAction* End1 = nullptr;      // Esc
    QAction* Open1 = nullptr;     // F12
    QAction* Help1 = nullptr;     // F1
    QAction* MenuPlay = nullptr;  // Space
    QAction* SeekBack = nullptr;     // Left
    QAction* SeekForward = nullptr;  // Right
    QAction* NextSong = nullptr;      // N
    QAction* PreviousSong = nullptr;  // P
    QAction* CycleRepeat = nullptr;   // L: None, Track, Playlist
    QAction* ToggleShuffle = nullptr; // R
    QAction* ShowLyrics = nullptr;    // K: the Lyrics window
    QAction* ShowChannels = nullptr;  // C: the Channels window
    QAction* Louder = nullptr;        // Up
    QAction* Quieter = nullptr;       // Down
    QAction* Faster = nullptr;        // ]
    QAction* Slower = nullptr;        // [
    QAction* NormalTempo = nullptr;   // =
    QAction* TransposeUp = nullptr;   // + (also Shift+=, the keypad's +)
    QAction* TransposeDown = nullptr; // -
    QAction* TransposeNone = nullptr; // 0
    QAction* PlaySong = nullptr;          // X: the Play button
    QAction* StopSong = nullptr;          // S: the Stop button
    QAction* OpenFolder = nullptr;        // O: Open Folder
    QAction* ShowVolumeControl = nullptr; // M: the Volume Control button
    QAction* ShowSettings = nullptr;      // F2: the Settings button

    // Start-up: loads the command-line file (or queues its files, folders and playlists), or
    // the one picked in the open dialog.
    void FormCreate();
    // The first activation: reads the volume-control command line from the settings store.
    void FormActivate();

    void End1Click();
    void XExitClick();
    void Open1Click();
    // Opens path and plays it from its beginning, as a file chosen in the open dialog. A file
    // that cannot be opened is the device's error, and the song in place plays on.
    void openFile(const QString& path);
    // Open Folder in the context menu: a folder's MIDI files as the queue.
    void openFolderClick();
    void nextClick();
    void previousClick();
    void repeatClick();
    void shuffleClick();
    void lyricsClick();
    void channelsClick();
    // The hand on the music: volume in volumeStep, tempo in tempoStep, transpose by a
    // semitone; the core takes values past the ends as the ends.
    void louderClick();
    void quieterClick();
    void fasterClick();
    void slowerClick();
    void normalTempoClick();
    void transposeUpClick();
    void transposeDownClick();
    void transposeNoneClick();
    // What a state key shows over the track name for a moment (TLEDLabel::ShowMessage):
    // "REPEAT OFF", "REPEAT ONE", "REPEAT ALL"; "SHUFFLE ON", "SHUFFLE OFF"; "VOL 80";
    // "TEMPO 120"; "KEY +2", "KEY 0", "KEY -3".
    static QString stateMessage(Repeat repeat);
    static QString transposeMessage(int semitones);
    void forgetSongClick();
    ChannelsWindow* channelsWindow() const { return m_channelsWindow; }
    void XOpenClick();
    void XPlayClick();
    void XPauseClick();
    void XStopClick();
    void MenuPlayClick();
    void MediaPlayer1Click(TMPBtnType button, bool& doDefault);
    void XVolumeClick();
    void XNastavClick();
    void XInfoClick();
    void Help1Click();

    // Left and Right: 5 s back or forward in the song. A paused song stays paused at the new
    // place, a stopped one does not move; the time row shows the new place at once.
    void seekBackClick();
    void seekForwardClick();
    static constexpr std::int64_t seekStepMs = 5000;

    // What a drop would queue: its local MIDI files (by name or by their first bytes),
    // folders and playlists, in order; empty when the drop is refused.
    static QStringList droppedSources(const QMimeData* data);
    // The context menu of the panel, made afresh for each showing (the recent files and the
    // repeat and shuffle marks change).
    QMenu* makeContextMenu();

    // Timer1: the device's mode onto the panel; switches Timer2 off while stopped.
    void Timer1Timer();
    // Once for each new problem of the output (a sound server or MIDI port gone for a
    // while): says it in the error box. Called by Timer1Timer.
    void reportOutputProblem();
    // Timer2: the elapsed time (as the total is shown), or zeros while nothing is loaded.
    void Timer2Timer();

    // The open dialog, made when it is first needed: a dialog that exists already lists its
    // folder (the last one visited), which would slow down every start with a file.
    QFileDialog* OpenDialog1();
    // Where the open dialog starts: the song's folder, else the folder a file was last chosen
    // in (the store's LastFolder); empty when neither is there, and the dialog stays where
    // it was.
    QString openDialogFolder() const;

    QString commandLinePath() const { return m_commandLineFiles.value(0); }
    // The loaded track's length as the load sequence read it (SMPTE-24), and its whole
    // minutes and the seconds past them.
    std::uint32_t totalLength() const { return m_totalLength; }
    int totalMinutes() const { return m_totalMinutes; }
    int totalSeconds() const { return m_totalSeconds; }

    // The two fields of the time row for an SMPTE-24 time: whole minutes and seconds (up to
    // 99:59), or, for a song longer than that (hoursAndMinutes), hours and minutes (up to
    // 99:59, which longer times also read).
    struct TimeFields {
        QString first;
        QString second;
    };
    static TimeFields timeFields(std::uint32_t smpte24, bool hoursAndMinutes);
    // The time row as a screen reader reads it, from its four fields: "0:02 of 3:10".
    static QString timeReading(const QString& elapsedFirst, const QString& elapsedSecond,
                               const QString& totalFirst, const QString& totalSecond);
    // The longest song whose time row reads minutes and seconds: 99:59.
    static constexpr int maxMinutesShown = 99;
    // Whether the time row of the song in place reads hours and minutes.
    bool showsHours() const { return m_showsHours; }

    // The window's place. The constructor puts the window at defaultPlace; restorePlace moves
    // it to where it was left (the store's Left and Top), when that is still on a screen,
    // and, beside another player (besideAnother), a step down and right of that, kept on
    // the screen. storePlace writes the place; the window also stores it itself a moment
    // after it was moved. A store that cannot be read or written is said on stderr only.
    // Where the window system keeps places to itself (Wayland), neither moves nor stores.
    void restorePlace(bool besideAnother);
    void storePlace();
    static constexpr QPoint defaultPlace{204, 189};
    static constexpr QPoint besideAnotherStep{32, 32};
    // Where a window of size goes, given the stored place (none when there is none) and the
    // available areas of the screens there are now.
    static QPoint chooseSpot(const std::optional<QPoint>& stored, bool besideAnother, const QSize& size,
                             const QList<QRect>& screens);

    // The name shown for a path: what follows its last "/", at most 255 characters.
    static QString trackName(const QString& path);
    // A number with a "0" in front when it has exactly one digit.
    static QString twoDigits(int value);
    // The panel's name of a device mode; a value outside the table reads as not ready.
    static QString modeName(int mode);

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Pressing on the panel (anywhere but a button) and dragging moves the window.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The core's song onto the panel: its name and length, the elapsed time at zero.
    void showSong();
    void raiseWindow();
    // Opens path (a song, or the songs of a playlist as a queue), shows its name, starts it
    // and shows its total length.
    void loadFile(const QString& path);
    // Shows OpenDialog1 in openDialogFolder, and keeps the chosen file's folder as the last
    // one; the chosen path, or an empty text when the user cancelled.
    QString runOpenDialog();
    void zeroElapsed();
    // The time row's fields onto the one text a screen reader reads of it.
    void showTimeReading();
    void showState(const QString& message);
    void seekBy(std::int64_t deltaMs);
    QAction* addHiddenAction(const QString& caption, Qt::Key key, void (TForm1::*handler)());
    QAction* addHiddenAction(const QString& caption, const QList<QKeySequence>& keys, void (TForm1::*handler)());

    PlayerCore& m_core;
    LyricsWindow* m_lyricsWindow = nullptr;
    ChannelsWindow* m_channelsWindow = nullptr;
    std::unique_ptr<Ui::TForm1> ui;
    QFileDialog* m_openDialog1 = nullptr;
    QStringList m_commandLineFiles;
    std::uint32_t m_totalLength = 0;
    int m_totalMinutes = 0;
    int m_totalSeconds = 0;
    bool m_showsHours = false;
    bool m_activated = false;
    QString m_reportedProblem;  // the output problem last said; empty once it has passed
    bool m_reportingProblem = false;
    // The plain move, where the window manager does not move the window itself: the press
    // point in the window, while a drag is on.
    std::optional<QPoint> m_dragOffset;
    QTimer* m_storePlaceTimer = nullptr;  // a moment after the last move
};

extern TForm1* Form1;
