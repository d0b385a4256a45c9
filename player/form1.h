#pragma once

#include "platform/mediaplayer.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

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
class QTimer;

namespace Ui {
class TForm1;
}

// The main window: the LED panel, the eight command buttons, hidden key shortcuts (Esc,
// F12, F1, Space, the seek and queue keys, K for the Lyrics window), the panel's context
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
    // Timer2: the elapsed minutes and seconds, or zeros while nothing is loaded.
    void Timer2Timer();

    // The open dialog, made when it is first needed: a dialog that exists already lists its
    // folder (the last one visited), which would slow down every start with a file.
    QFileDialog* OpenDialog1();

    QString commandLinePath() const { return m_commandLineFiles.value(0); }
    // The loaded track's length as the load sequence read it (SMPTE-24), and its parts.
    std::uint32_t totalLength() const { return m_totalLength; }
    int totalMinutes() const { return m_totalMinutes; }
    int totalSeconds() const { return m_totalSeconds; }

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

private:
    // The core's song onto the panel: its name and length, the elapsed time at zero.
    void showSong();
    void raiseWindow();
    // Opens path, shows its name, starts it and shows its total length.
    void loadFile(const QString& path);
    // Shows OpenDialog1; the chosen path, or an empty text when the user cancelled.
    QString runOpenDialog();
    void zeroElapsed();
    void seekBy(std::int64_t deltaMs);
    QAction* addHiddenAction(const QString& caption, Qt::Key key, void (TForm1::*handler)());

    PlayerCore& m_core;
    LyricsWindow* m_lyricsWindow = nullptr;
    std::unique_ptr<Ui::TForm1> ui;
    QFileDialog* m_openDialog1 = nullptr;
    QStringList m_commandLineFiles;
    std::uint32_t m_totalLength = 0;
    int m_totalMinutes = 0;
    int m_totalSeconds = 0;
    bool m_activated = false;
    QString m_reportedProblem;  // the output problem last said; empty once it has passed
    bool m_reportingProblem = false;
    // The plain move, where the window manager does not move the window itself: the press
    // point in the window, while a drag is on.
    std::optional<QPoint> m_dragOffset;
};

extern TForm1* Form1;
