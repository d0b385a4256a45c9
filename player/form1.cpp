#include "player/form1.h"

#include "platform/completion.h"
#include "platform/errorbox.h"
#include "platform/launcher.h"
#include "player/aboutbox.h"
#include "player/mixersetting.h"
#include "player/nastaveni.h"
#include "ui_form1.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <array>

TForm1* Form1 = nullptr;

// The pictures live in the player library; a static library's resources must be registered
// by hand before the layout loads them.
static void initPlayerResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tonvik);
        return true;
    }();
    (void)done;
}

namespace {

const QString emptyTrack = QStringLiteral("---EMPTY---");
const QString zeroField = QStringLiteral("00");

// Linux file names are case-sensitive, so each pattern names both cases of every letter;
// the dialog shows only the filter's name.
const QString midiFilter = QStringLiteral(
    "MIDI Files (*.[mM][iI][dD] *.[mM][iI][dD][iI] *.[kK][aA][rR] *.[rR][mM][iI])");

constexpr int pollIntervalMs = 1000;

} // namespace

TForm1::TForm1(MediaPlayer::DeviceFactory deviceFactory, const QString& commandLinePath,
               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::TForm1>()),
      m_commandLinePath(commandLinePath)
{
    initPlayerResources();
    ui->setupUi(this);
    move(204, 189);  // where the window system lets a program place its window

    MediaPlayer1 = new MediaPlayer(std::move(deviceFactory), this);
    MediaPlayer1->setDeviceType(dtSequencer);
    MediaPlayer1->setAutoRewind(true);
    connectGuarded(MediaPlayer1, &MediaPlayer::OnClick, this, &TForm1::MediaPlayer1Click);

    End1 = addHiddenAction(QStringLiteral("&End"), Qt::Key_Escape, &TForm1::End1Click);
    Open1 = addHiddenAction(QStringLiteral("&Open"), Qt::Key_F12, &TForm1::Open1Click);
    Help1 = addHiddenAction(QStringLiteral("&Help"), Qt::Key_F1, &TForm1::Help1Click);
    MenuPlay = addHiddenAction(QStringLiteral("&Play"), Qt::Key_Space, &TForm1::MenuPlayClick);
    SeekBack = addHiddenAction(QStringLiteral("&Back"), Qt::Key_Left, &TForm1::seekBackClick);
    SeekForward = addHiddenAction(QStringLiteral("&Forward"), Qt::Key_Right, &TForm1::seekForwardClick);
    setAcceptDrops(true);

    const std::array<std::pair<TIEButton*, void (TForm1::*)()>, 8> buttons = {{
        {ui->XPlay, &TForm1::XPlayClick},
        {ui->XStop, &TForm1::XStopClick},
        {ui->XPause, &TForm1::XPauseClick},
        {ui->XOpen, &TForm1::XOpenClick},
        {ui->XInfo, &TForm1::XInfoClick},
        {ui->XVolume, &TForm1::XVolumeClick},
        {ui->XNastav, &TForm1::XNastavClick},
        {ui->XExit, &TForm1::XExitClick},
    }};
    for (const auto& [button, handler] : buttons)
        connectGuarded(button, &TIEButton::clicked, this, handler);

    // Both timers run from here on, so their ticks also arrive while FormCreate's open
    // dialog is up and FormCreate has not finished.
    Timer2 = new QTimer(this);
    Timer2->setInterval(pollIntervalMs);
    connectGuarded(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(pollIntervalMs);
    connectGuarded(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2->start();
    Timer1->start();

    // The load-time opening of the sequencer without a file; nothing here catches its error.
    MediaPlayer1->Open();

    guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

QAction* TForm1::addHiddenAction(const QString& caption, Qt::Key key, void (TForm1::*handler)())
{
    // Never shown in any menu, yet its key works while this window is the active one.
    auto* action = new QAction(caption, this);
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connectGuarded(action, &QAction::triggered, this, handler);
    return action;
}

void TForm1::FormCreate()
{
    if (!m_commandLinePath.isEmpty()) {
        loadFile(m_commandLinePath);
    } else {
        const QString chosen = runOpenDialog();
        if (!chosen.isEmpty())
            loadFile(chosen);
    }
    zeroElapsed();
    if (MediaPlayer1->FileName().isEmpty()) {
        ui->Nazev->setCaption(emptyTrack);
        MediaPlayer1->setEnabledButtons(buttonBit(btPause));
    }
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        m_activated = true;
        guarded([this] { FormActivate(); });
    }
}

void TForm1::FormActivate()
{
    loadMixerCommandLine();
}

QFileDialog* TForm1::OpenDialog1()
{
    if (!m_openDialog1) {
        m_openDialog1 = new QFileDialog(this);
        m_openDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        // Any typed name is accepted; the device says whether it can play it.
        m_openDialog1->setFileMode(QFileDialog::AnyFile);
        // The program's own dialog: the same filter rules, edit field and tests everywhere.
        m_openDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        m_openDialog1->setNameFilter(midiFilter);
        closeCompletionWithDialog(m_openDialog1);
    }
    return m_openDialog1;
}

QString TForm1::runOpenDialog()
{
    if (OpenDialog1()->exec() != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1()->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TForm1::loadFile(const QString& path)
{
    // The form's sequencer type serves only the load-time opening; files are opened by name.
    MediaPlayer1->setDeviceType(dtAutoSelect);
    MediaPlayer1->setFileName(path);
    MediaPlayer1->Open();
    ui->Nazev->setCaption(trackName(path));
    MediaPlayer1->Play();
    MediaPlayer1->setEnabledButtons(buttonBit(btPause) | buttonBit(btStop));
    MediaPlayer1->setTimeFormat(tfSMPTE24);
    m_totalLength = MediaPlayer1->Length();
    m_totalMinutes = static_cast<int>((m_totalLength >> 8) & 0xFF);
    m_totalSeconds = static_cast<int>((m_totalLength >> 16) & 0xFF);
    ui->CelkSekundy->setCaption(twoDigits(m_totalSeconds));
    ui->CelkMinuty->setCaption(twoDigits(m_totalMinutes));
}

void TForm1::zeroElapsed()
{
    ui->MinutySkladby->setCaption(zeroField);
    ui->SekundySkladby->setCaption(zeroField);
}

void TForm1::End1Click()
{
    // Ends the event loop; the windows and the device go afterwards, in the entry.
    QCoreApplication::exit(0);
}

void TForm1::XExitClick()
{
    End1->trigger();
}

void TForm1::Open1Click()
{
    const QString chosen = runOpenDialog();
    if (chosen.isEmpty())
        return;  // cancelled: a playing track plays on
    openFile(chosen);
}

void TForm1::openFile(const QString& path)
{
    loadFile(path);
    zeroElapsed();
}

void TForm1::seekBackClick()
{
    seekBy(-seekStepMs);
}

void TForm1::seekForwardClick()
{
    seekBy(seekStepMs);
}

void TForm1::seekBy(std::int64_t deltaMs)
{
    if (MediaPlayer1->Mode() == mpNotReady)
        return;  // nothing loaded
    const std::int64_t target =
        std::clamp<std::int64_t>(MediaPlayer1->positionMs() + deltaMs, 0, MediaPlayer1->lengthMs());
    if (MediaPlayer1->Seek(target))
        Timer2Timer();
}

QString TForm1::droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return {};
    const QUrl url = data->urls().first();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    static const QStringList extensions = {QStringLiteral("mid"), QStringLiteral("midi"),
                                           QStringLiteral("kar"), QStringLiteral("rmi")};
    if (extensions.contains(info.suffix().toLower()))
        return path;
    // Any other name: a Standard MIDI File or a RIFF RMID file by its first bytes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(12);
    if (head.startsWith("MThd") || (head.startsWith("RIFF") && head.mid(8, 4) == "RMID"))
        return path;
    return {};
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Refused drops are left ignored: the cursor shows that nothing would happen.
    if (!droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    guarded([this, &path] { openFile(path); });
}

void TForm1::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager's own move, as with a title bar; where it has none, our own.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TForm1::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
    else
        QWidget::mouseMoveEvent(event);
}

void TForm1::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void TForm1::XOpenClick()
{
    Open1->trigger();
}

void TForm1::XPlayClick()
{
    MediaPlayer1->Play();
}

void TForm1::XPauseClick()
{
    MediaPlayer1->Pause();
}

void TForm1::XStopClick()
{
    MediaPlayer1->Stop();
    MediaPlayer1->setStartPos(0);
}

void TForm1::MenuPlayClick()
{
    // Decided by the panel's mode caption, not by the device: the caption is up to a
    // second old, and the pause does not change it, so one press never pauses and plays.
    if (ui->Mode->Caption() == QLatin1String("Playing"))
        MediaPlayer1->Pause();
    if (ui->Mode->Caption() == QLatin1String("Paused"))
        MediaPlayer1->Play();
}

void TForm1::MediaPlayer1Click(TMPBtnType button, bool& doDefault)
{
    (void)doDefault;  // left set: the control runs the button's command afterwards
    switch (button) {
    case btPlay:
    case btPause:
        MediaPlayer1->setEnabledButtons(buttonBit(btPause) | buttonBit(btStop));
        break;
    case btStop:
        MediaPlayer1->setEnabledButtons(buttonBit(btPlay));
        MediaPlayer1->setStartPos(0);
        break;
    default:
        break;
    }
}

void TForm1::XVolumeClick()
{
    launchCommandLine(MixerCommandLine);
}

void TForm1::XNastavClick()
{
    if (Nastaveni)
        Nastaveni->exec();
}

void TForm1::XInfoClick()
{
    if (AboutBox)
        AboutBox->exec();
}

void TForm1::Help1Click()
{
    XInfoClick();
}

void TForm1::Timer1Timer()
{
    ui->Mode->setCaption(modeName(MediaPlayer1->Mode()));
    if (MediaPlayer1->Mode() == mpStopped) {
        Timer2->stop();
        zeroElapsed();
        MediaPlayer1->setEnabledButtons(buttonBit(btPlay));
    } else if (!Timer2->isActive()) {
        Timer2->start();  // a running timer is left as it is, not restarted
    }
    reportOutputProblem();
}

void TForm1::reportOutputProblem()
{
    // The box is modal: the timer's ticks that come while it shows must not open another.
    if (m_reportingProblem)
        return;
    const QString problem = MediaPlayer1->outputProblem();
    if (problem == m_reportedProblem)
        return;
    m_reportedProblem = problem;
    if (problem.isEmpty())
        return;
    m_reportingProblem = true;
    showErrorBox(problem);
    m_reportingProblem = false;
}

void TForm1::Timer2Timer()
{
    if (ui->Nazev->Caption() == emptyTrack) {
        zeroElapsed();
        ui->CelkMinuty->setCaption(zeroField);
        ui->CelkSekundy->setCaption(zeroField);
        return;
    }
    MediaPlayer1->setTimeFormat(tfSMPTE24);
    const std::uint32_t position = MediaPlayer1->Position();
    ui->SekundySkladby->setCaption(twoDigits(static_cast<int>((position >> 16) & 0xFF)));
    ui->MinutySkladby->setCaption(twoDigits(static_cast<int>((position >> 8) & 0xFF)));
}

QString TForm1::trackName(const QString& path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).left(255);
    // Never leave half of a character that needs two UTF-16 units.
    if (!name.isEmpty() && name.back().isHighSurrogate())
        name.chop(1);
    return name;
}

QString TForm1::twoDigits(int value)
{
    const QString digits = QString::number(value);
    return digits.size() == 1 ? QLatin1Char('0') + digits : digits;
}

QString TForm1::modeName(int mode)
{
    static const std::array<const char*, 7> names = {
        "Not ready", "Stopped", "Playing", "Recording", "Seeking", "Paused", "Open",
    };
    if (mode < 0 || mode >= static_cast<int>(names.size()))
        mode = mpNotReady;
    return QString::fromLatin1(names[static_cast<size_t>(mode)]);
}
