#pragma once

#include "platform/mediaplayer.h"

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QMouseEvent;
class QTimer;

namespace Ui {
class TForm1;
}

// The main window: the LED panel, the eight command buttons, four hidden key shortcuts
// (Esc, F12, F1, Space) and the once-a-second polling of the device control.
// The panel's controls come from the layout (resources/form1.ui) and are reached through
// its generated form (ui->). Everything runs on the GUI thread. Every handler reached from
// a button, a key or a timer runs inside the program's exception boundary
// (platform/errorbox.h); called directly, as the tests do, a handler lets its error through.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from its layout, starts both timers, opens the device control once
    // as the sequencer without a file, then runs FormCreate. A failure of that first opening
    // (no SoundFont, no audio output) leaves the constructor as the device's error.
    // commandLinePath is the first command-line argument, taken whole; empty: FormCreate
    // asks with the open dialog.
    TForm1(MediaPlayer::DeviceFactory deviceFactory, const QString& commandLinePath,
           QWidget* parent = nullptr);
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

    // Start-up: loads the command-line file, or the one picked in the open dialog.
    void FormCreate();
    // The first activation: reads the volume-control command line from the settings store.
    void FormActivate();

    void End1Click();
    void XExitClick();
    void Open1Click();
    // Opens path and plays it from its beginning, as a file chosen in the open dialog: the
    // Open command's path for a file that comes from elsewhere (a drop, a second start, a
    // remote). A file that cannot be opened is the device's error.
    void openFile(const QString& path);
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

    // The file a drop would open: the first of its URLs, when that is a local MIDI file (by
    // its name or by its first bytes); empty when the drop is refused.
    static QString droppedFile(const QMimeData* data);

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

    QString commandLinePath() const { return m_commandLinePath; }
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

private:
    // Opens path, shows its name, starts it and shows its total length.
    void loadFile(const QString& path);
    // Shows OpenDialog1; the chosen path, or an empty text when the user cancelled.
    QString runOpenDialog();
    void zeroElapsed();
    void seekBy(std::int64_t deltaMs);
    QAction* addHiddenAction(const QString& caption, Qt::Key key, void (TForm1::*handler)());

    std::unique_ptr<Ui::TForm1> ui;
    QFileDialog* m_openDialog1 = nullptr;
    QString m_commandLinePath;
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
