#include "windows/form1.h"

#include "controls/access/accessibility.h"
#include "platform/completion.h"
#include "platform/dialogplacement.h"
#include "platform/errorbox.h"
#include "windows/aboutbox.h"
#include "windows/channelswindow.h"
#include "windows/lyricswindow.h"
#include "windows/mixersetting.h"
#include "windows/nastaveni.h"
#include "core/playercore.h"
#include "core/outputsetting.h"
#include "core/playlist.h"
#include "core/settings.h"
#include "platform/regstore.h"
#include "ui_form1.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>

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
// MIDI files and the music of games (MUS, XMI, HMP, HMI), which is converted as it is read.
const QString midiFilter = QStringLiteral(
    "MIDI Files (*.[mM][iI][dD] *.[mM][iI][dD][iI] *.[kK][aA][rR] *.[rR][mM][iI] *.[mM][uU][sS] *.[xX][mM][iI] "
    "*.[hH][mM][pP] *.[hH][mM][iI])");
const QString playlistFilter = QStringLiteral("Playlists (*.[mM]3[uU] *.[mM]3[uU]8 *.[xX][sS][pP][fF])");
const QString allFilesFilter = QStringLiteral("All files (*)");

constexpr int pollIntervalMs = 1000;

constexpr int openDialogWidth = 760;
// How much of the window must lie on a screen for its stored place to count: enough to see
// it and take hold of it.
constexpr int minimumOnScreen = 48;

} // namespace

TForm1::TForm1(PlayerCore& core, const QStringList& commandLineFiles, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_core(core),
      ui(std::make_unique<Ui::TForm1>())
{
    for (const QString& file : commandLineFiles)
        if (!file.isEmpty())
            m_commandLineFiles << file;
    initPlayerResources();
    installAccessibility();
    ui->setupUi(this);
    // What a screen reader is told of the panel: each title, in one letter case, then the
    // display it labels, the time row as one text ("0:02 of 0:10", on the minutes' display),
    // then the buttons from left to right. The time row's other cells and the frames are
    // left out. Set before anything can ask for the panel's accessible interface.
    setReadingOrder(this, {ui->Nazev_tit, ui->Nazev, ui->Mod_tit, ui->Mode, ui->Cas_tit, ui->MinutySkladby,
                           ui->XOpen, ui->XPlay, ui->XPause, ui->XStop, ui->XVolume, ui->XNastav, ui->XInfo,
                           ui->XExit, ui->Label1});
    setAccessibleName(QStringLiteral("Tonvik"));
    ui->Nazev_tit->setAccessibleName(QStringLiteral("Track name"));
    ui->Mod_tit->setAccessibleName(QStringLiteral("Track mode"));
    ui->Cas_tit->setAccessibleName(QStringLiteral("Track time"));
    setLabelFor(ui->Nazev_tit, ui->Nazev);
    setLabelFor(ui->Mod_tit, ui->Mode);
    setLabelFor(ui->Cas_tit, ui->MinutySkladby);
    // Tab walks the buttons as they stand; the window keeps the focus itself until then, so
    // that no button shows a focus before the listener tabs.
    setTabOrder(ui->XOpen, ui->XPlay);
    setTabOrder(ui->XPlay, ui->XPause);
    setTabOrder(ui->XPause, ui->XStop);
    setTabOrder(ui->XStop, ui->XVolume);
    setTabOrder(ui->XVolume, ui->XNastav);
    setTabOrder(ui->XNastav, ui->XInfo);
    setTabOrder(ui->XInfo, ui->XExit);
    setFocus();
    if (windowPlacesKnown())
        move(defaultPlace);  // until restorePlace

    MediaPlayer1 = new MediaPlayer(m_core, this);
    MediaPlayer1->setDeviceType(dtSequencer);
    MediaPlayer1->setAutoRewind(true);
    connectGuarded(MediaPlayer1, &MediaPlayer::OnClick, this, &TForm1::MediaPlayer1Click);

    End1 = addHiddenAction(QStringLiteral("&End"), Qt::Key_Escape, &TForm1::End1Click);
    Open1 = addHiddenAction(QStringLiteral("&Open"), Qt::Key_F12, &TForm1::Open1Click);
    Help1 = addHiddenAction(QStringLiteral("&Help"), Qt::Key_F1, &TForm1::Help1Click);
    MenuPlay = addHiddenAction(QStringLiteral("&Play"), Qt::Key_Space, &TForm1::MenuPlayClick);
    SeekBack = addHiddenAction(QStringLiteral("&Back"), Qt::Key_Left, &TForm1::seekBackClick);
    SeekForward = addHiddenAction(QStringLiteral("&Forward"), Qt::Key_Right, &TForm1::seekForwardClick);
    NextSong = addHiddenAction(QStringLiteral("&Next"), Qt::Key_N, &TForm1::nextClick);
    PreviousSong = addHiddenAction(QStringLiteral("&Previous"), Qt::Key_P, &TForm1::previousClick);
    CycleRepeat = addHiddenAction(QStringLiteral("&Repeat"), Qt::Key_L, &TForm1::repeatClick);
    ToggleShuffle = addHiddenAction(QStringLiteral("&Shuffle"), Qt::Key_R, &TForm1::shuffleClick);
    ShowLyrics = addHiddenAction(QStringLiteral("&Lyrics"), Qt::Key_K, &TForm1::lyricsClick);
    ShowChannels = addHiddenAction(QStringLiteral("&Channels"), Qt::Key_C, &TForm1::channelsClick);
    Louder = addHiddenAction(QStringLiteral("&Louder"), Qt::Key_Up, &TForm1::louderClick);
    Quieter = addHiddenAction(QStringLiteral("&Quieter"), Qt::Key_Down, &TForm1::quieterClick);
    Faster = addHiddenAction(QStringLiteral("&Faster"), Qt::Key_BracketRight, &TForm1::fasterClick);
    Slower = addHiddenAction(QStringLiteral("&Slower"), Qt::Key_BracketLeft, &TForm1::slowerClick);
    NormalTempo = addHiddenAction(QStringLiteral("&Normal Tempo"), Qt::Key_Equal, &TForm1::normalTempoClick);
    // "+" is Shift and "=" on many keyboards: the key arrives as "+", with or without the
    // Shift that made it, depending on the platform. The keypad's keys match these too.
    TransposeUp = addHiddenAction(QStringLiteral("Transpose &Up"),
                                  {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::SHIFT | Qt::Key_Plus)},
                                  &TForm1::transposeUpClick);
    TransposeDown = addHiddenAction(QStringLiteral("Transpose &Down"), Qt::Key_Minus, &TForm1::transposeDownClick);
    TransposeNone = addHiddenAction(QStringLiteral("Transpose N&one"), Qt::Key_0, &TForm1::transposeNoneClick);
    PlaySong = addHiddenAction(QStringLiteral("Pla&y"), Qt::Key_X, &TForm1::XPlayClick);
    StopSong = addHiddenAction(QStringLiteral("&Stop"), Qt::Key_S, &TForm1::XStopClick);
    OpenFolder = addHiddenAction(QStringLiteral("Open &Folder"), Qt::Key_O, &TForm1::openFolderClick);
    ShowVolumeControl = addHiddenAction(QStringLiteral("&Volume Control"), Qt::Key_M, &TForm1::XVolumeClick);
    ShowSettings = addHiddenAction(QStringLiteral("Se&ttings"), Qt::Key_F2, &TForm1::XNastavClick);
    m_channelsWindow = new ChannelsWindow(m_core, this);
    // The hand on the music, Space and C also work while the Channels window is the active one.
    m_channelsWindow->addActions({MenuPlay, ShowChannels, Louder, Quieter, Faster, Slower, NormalTempo, TransposeUp,
                                  TransposeDown, TransposeNone});
    // A window of its own, opened again once the panel is up when it was open last time.
    m_lyricsWindow = new LyricsWindow(m_core, this);
    QTimer::singleShot(0, this, [this] { guarded([this] { m_lyricsWindow->restore(); }); });
    setAcceptDrops(true);

    // A song that anyone put in place (the queue at a song's end, a remote, a drop) comes to
    // the panel from the core; so does a seek, wherever the time row counts.
    connect(&m_core, &PlayerCore::songChanged, this, &TForm1::showSong);
    connect(&m_core, &PlayerCore::seeked, this, [this] {
        if (Timer2->isActive())
            Timer2Timer();
    });
    connect(&m_core, &PlayerCore::raiseRequested, this, &TForm1::raiseWindow);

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
    // Each button's key, told to a screen reader with the button's press action.
    const std::array<std::pair<TIEButton*, QAction*>, 8> keys = {{
        {ui->XPlay, PlaySong}, {ui->XStop, StopSong}, {ui->XPause, MenuPlay}, {ui->XOpen, Open1},
        {ui->XInfo, Help1}, {ui->XVolume, ShowVolumeControl}, {ui->XNastav, ShowSettings}, {ui->XExit, End1},
    }};
    for (const auto& [button, action] : keys)
        setPressKey(button, action->shortcut());

    // A drag moves the window many times; the place is stored once it has come to rest.
    m_storePlaceTimer = new QTimer(this);
    m_storePlaceTimer->setSingleShot(true);
    m_storePlaceTimer->setInterval(1000);
    connect(m_storePlaceTimer, &QTimer::timeout, this, &TForm1::storePlace);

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
    return addHiddenAction(caption, QList<QKeySequence>{QKeySequence(key)}, handler);
}

QAction* TForm1::addHiddenAction(const QString& caption, const QList<QKeySequence>& keys, void (TForm1::*handler)())
{
    // Never shown in any menu, yet its key works while this window is the active one.
    auto* action = new QAction(caption, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connectGuarded(action, &QAction::triggered, this, handler);
    return action;
}

void TForm1::FormCreate()
{
    if (!m_commandLineFiles.isEmpty()) {
        // The core decides: one plain file opens alone, as the open dialog's file does;
        // anything more is a queue.
        m_core.openSources(m_commandLineFiles);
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
    MixerCommandLine = m_core.settings().mixerCommandLine();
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
        m_openDialog1->setNameFilters({midiFilter, playlistFilter, allFilesFilter});
        closeCompletionWithDialog(m_openDialog1);
        // Wide enough for the name beside whole sizes, types and dates: those columns take
        // the width of what they show, and the name takes the rest.
        m_openDialog1->resize(std::max(m_openDialog1->width(), openDialogWidth), m_openDialog1->height());
        if (auto* details = m_openDialog1->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            QHeaderView* header = details->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < header->count(); ++column)
                header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    return m_openDialog1;
}

QString TForm1::openDialogFolder() const
{
    // The song's own folder, else the one a file was last chosen in.
    const QString song = m_core.songPath();
    if (!song.isEmpty()) {
        const QFileInfo info(song);
        if (info.absoluteDir().exists())
            return info.absolutePath();
    }
    try {
        const QString last = m_core.settings().lastFolder();
        if (!last.isEmpty() && QFileInfo(last).isDir())
            return last;
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    return {};
}

QString TForm1::runOpenDialog()
{
    if (const QString folder = openDialogFolder(); !folder.isEmpty())
        OpenDialog1()->setDirectory(folder);
    if (OpenDialog1()->exec() != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1()->selectedFiles();
    if (files.isEmpty())
        return {};
    try {
        m_core.settings().setLastFolder(QFileInfo(files.first()).absolutePath());
    } catch (const RegistryError& error) {
        // The file opens all the same; only the next dialog starts elsewhere.
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    return files.first();
}

void TForm1::loadFile(const QString& path)
{
    // The core opens the file by name and plays it, or the queue a playlist names; the
    // panel follows its songChanged.
    m_core.openSources({path});
}

void TForm1::showSong()
{
    ui->Nazev->setCaption(trackName(m_core.songPath()));
    MediaPlayer1->setTimeFormat(tfSMPTE24);
    m_totalLength = MediaPlayer1->Length();
    m_totalMinutes = static_cast<int>(m_totalLength & 0xFF) * 60 + static_cast<int>((m_totalLength >> 8) & 0xFF);
    m_totalSeconds = static_cast<int>((m_totalLength >> 16) & 0xFF);
    // A song decides once how its row reads, so that elapsed and total always agree.
    m_showsHours = m_totalMinutes > maxMinutesShown;
    const TimeFields total = timeFields(m_totalLength, m_showsHours);
    ui->CelkMinuty->setCaption(total.first);
    ui->CelkSekundy->setCaption(total.second);
    zeroElapsed();
}

QPoint TForm1::chooseSpot(const std::optional<QPoint>& stored, bool besideAnother, const QSize& size,
                          const QList<QRect>& screens)
{
    // The screen that holds most of the window at a place; null when none holds enough.
    const auto screenOf = [&](const QPoint& place) {
        QRect best;
        int bestArea = 0;
        for (const QRect& screen : screens) {
            const QRect common = screen.intersected(QRect(place, size));
            if (common.width() >= std::min(minimumOnScreen, size.width())
                && common.height() >= std::min(minimumOnScreen, size.height())
                && common.width() * common.height() > bestArea) {
                best = screen;
                bestArea = common.width() * common.height();
            }
        }
        return best;
    };
    QPoint place = stored && !screenOf(*stored).isNull() ? *stored : defaultPlace;
    if (!besideAnother)
        return place;
    const QRect screen = screenOf(place);
    place += besideAnotherStep;
    if (screen.isNull())
        return place;
    // Wholly on the screen, where it fits.
    place.setX(std::max(screen.left(), std::min(place.x(), screen.right() + 1 - size.width())));
    place.setY(std::max(screen.top(), std::min(place.y(), screen.bottom() + 1 - size.height())));
    return place;
}

void TForm1::restorePlace(bool besideAnother)
{
    if (!windowPlacesKnown())
        return;  // the window system places the window itself
    std::optional<QPoint> stored;
    try {
        stored = m_core.settings().windowPlace();
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    move(chooseSpot(stored, besideAnother, frameGeometry().size(), screens));
    m_storePlaceTimer->stop();
}

void TForm1::storePlace()
{
    m_storePlaceTimer->stop();
    // Where the window's place cannot be read, the one stored before stays for the next
    // start on a window system that can.
    if (!windowPlacesKnown())
        return;
    try {
        m_core.settings().setWindowPlace(pos());
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Only the user's moves of the window on screen; the placing before the first showing
    // is no news.
    if (isVisible() && m_storePlaceTimer)
        m_storePlaceTimer->start();
}

void TForm1::raiseWindow()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TForm1::zeroElapsed()
{
    ui->MinutySkladby->setCaption(zeroField);
    ui->SekundySkladby->setCaption(zeroField);
    showTimeReading();
}

QString TForm1::timeReading(const QString& elapsedFirst, const QString& elapsedSecond, const QString& totalFirst,
                            const QString& totalSecond)
{
    const auto field = [](const QString& first, const QString& second) {
        return QString::number(first.toInt()) + QLatin1Char(':') + twoDigits(second.toInt());
    };
    return field(elapsedFirst, elapsedSecond) + QStringLiteral(" of ") + field(totalFirst, totalSecond);
}

void TForm1::showTimeReading()
{
    const QString reading = timeReading(ui->MinutySkladby->Caption(), ui->SekundySkladby->Caption(),
                                        ui->CelkMinuty->Caption(), ui->CelkSekundy->Caption());
    if (ui->MinutySkladby->accessibleName() != reading)
        ui->MinutySkladby->setAccessibleName(reading);
}

void TForm1::End1Click()
{
    // Ends the event loop; the windows and the device go afterwards, in the entry.
    m_core.quit();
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
}

void TForm1::openFolderClick()
{
    auto* chooser = new QFileDialog(this, QStringLiteral("Open Folder"));
    chooser->setAttribute(Qt::WA_DeleteOnClose, false);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    const QString current = m_core.songPath();
    if (!current.isEmpty())
        chooser->setDirectory(QFileInfo(current).absolutePath());
    const bool accepted = chooser->exec() == QDialog::Accepted;
    const QStringList chosen = chooser->selectedFiles();
    delete chooser;
    if (accepted && !chosen.isEmpty())
        m_core.openSources({chosen.first()});
}

void TForm1::nextClick()
{
    m_core.next();
}

void TForm1::previousClick()
{
    m_core.previous();
}

void TForm1::repeatClick()
{
    m_core.setRepeat(nextRepeat(m_core.repeat()));
    showState(stateMessage(m_core.repeat()));
}

void TForm1::shuffleClick()
{
    m_core.setShuffle(!m_core.shuffle());
    showState(m_core.shuffle() ? QStringLiteral("SHUFFLE ON") : QStringLiteral("SHUFFLE OFF"));
}

void TForm1::lyricsClick()
{
    m_lyricsWindow->toggle();
}

void TForm1::channelsClick()
{
    m_channelsWindow->toggle();
}

void TForm1::louderClick()
{
    m_core.setVolume(m_core.volume() + midi::hand::volumeStep);
    showState(QStringLiteral("VOL %1").arg(m_core.volume()));
}

void TForm1::quieterClick()
{
    m_core.setVolume(m_core.volume() - midi::hand::volumeStep);
    showState(QStringLiteral("VOL %1").arg(m_core.volume()));
}

void TForm1::fasterClick()
{
    m_core.setTempo(m_core.tempo() + midi::hand::tempoStep);
    showState(QStringLiteral("TEMPO %1").arg(m_core.tempo()));
}

void TForm1::slowerClick()
{
    m_core.setTempo(m_core.tempo() - midi::hand::tempoStep);
    showState(QStringLiteral("TEMPO %1").arg(m_core.tempo()));
}

void TForm1::normalTempoClick()
{
    m_core.setTempo(midi::hand::plainTempo);
    showState(QStringLiteral("TEMPO %1").arg(m_core.tempo()));
}

void TForm1::transposeUpClick()
{
    m_core.setTranspose(m_core.transpose() + 1);
    showState(transposeMessage(m_core.transpose()));
}

void TForm1::transposeDownClick()
{
    m_core.setTranspose(m_core.transpose() - 1);
    showState(transposeMessage(m_core.transpose()));
}

void TForm1::transposeNoneClick()
{
    m_core.setTranspose(0);
    showState(transposeMessage(m_core.transpose()));
}

QString TForm1::stateMessage(Repeat repeat)
{
    switch (repeat) {
    case Repeat::Track:
        return QStringLiteral("REPEAT ONE");
    case Repeat::Playlist:
        return QStringLiteral("REPEAT ALL");
    case Repeat::None:
        break;
    }
    return QStringLiteral("REPEAT OFF");
}

QString TForm1::transposeMessage(int semitones)
{
    return semitones > 0 ? QStringLiteral("KEY +%1").arg(semitones) : QStringLiteral("KEY %1").arg(semitones);
}

void TForm1::showState(const QString& message)
{
    // Over the track name for a moment; its caption, which the timers and Space read, stays.
    ui->Nazev->ShowMessage(message);
}

void TForm1::forgetSongClick()
{
    m_core.forgetSong();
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
    if (m_core.seek(target))
        Timer2Timer();
}

QStringList TForm1::droppedSources(const QMimeData* data)
{
    QStringList sources;
    if (!data || !data->hasUrls())
        return sources;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (isMidiFile(path) || isPlaylistFile(path) || QFileInfo(path).isDir())
            sources << path;
    }
    return sources;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Refused drops are left ignored: the cursor shows that nothing would happen.
    if (!droppedSources(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!droppedSources(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList sources = droppedSources(event->mimeData());
    if (sources.isEmpty())
        return;
    event->acceptProposedAction();
    guarded([this, &sources] { m_core.openSources(sources); });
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
    m_core.play();
}

void TForm1::XPauseClick()
{
    m_core.pause();
}

void TForm1::XStopClick()
{
    m_core.stop();
}

void TForm1::MenuPlayClick()
{
    // Decided by the panel's mode caption, not by the device: the caption is up to a
    // second old, and the pause does not change it, so one press never pauses and plays.
    if (ui->Mode->Caption() == QLatin1String("Playing"))
        m_core.pause();
    if (ui->Mode->Caption() == QLatin1String("Paused"))
        m_core.play();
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
    // What cannot be started is said in the error box.
    startVolumeControl(MixerCommandLine);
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
        showTimeReading();
        return;
    }
    MediaPlayer1->setTimeFormat(tfSMPTE24);
    const TimeFields elapsed = timeFields(MediaPlayer1->Position(), m_showsHours);
    ui->SekundySkladby->setCaption(elapsed.second);
    ui->MinutySkladby->setCaption(elapsed.first);
    showTimeReading();
}

TForm1::TimeFields TForm1::timeFields(std::uint32_t smpte24, bool hoursAndMinutes)
{
    // SMPTE-24: hours in the low byte, then minutes, then seconds.
    const int hours = static_cast<int>(smpte24 & 0xFF);
    const int minutes = static_cast<int>((smpte24 >> 8) & 0xFF);
    const int seconds = static_cast<int>((smpte24 >> 16) & 0xFF);
    int first = hoursAndMinutes ? hours : hours * 60 + minutes;
    int second = hoursAndMinutes ? minutes : seconds;
    // Two cells a field: what does not fit reads as the most they show.
    if (first > maxMinutesShown) {
        first = maxMinutesShown;
        second = 59;
    }
    return {twoDigits(first), twoDigits(second)};
}

QString TForm1::trackName(const QString& path)
{
    QString name = shownPath(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)).left(255);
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

QMenu* TForm1::makeContextMenu()
{
    auto* menu = new QMenu(this);
    // Each entry runs the same handler as its button or key, inside the exception boundary;
    // the key, where there is one, is shown after a tab, as menus show shortcuts.
    auto add = [this](QMenu* into, const QString& text, const QString& key, auto handler) {
        QAction* action = into->addAction(key.isEmpty() ? text : text + QLatin1Char('\t') + key);
        connectGuarded(action, &QAction::triggered, this, handler);
        return action;
    };
    add(menu, QStringLiteral("Open..."), QStringLiteral("F12"), &TForm1::XOpenClick);
    add(menu, QStringLiteral("Open Folder..."), QStringLiteral("O"), &TForm1::openFolderClick);
    QMenu* recent = menu->addMenu(QStringLiteral("Recent Files"));
    const QStringList files = m_core.recentFiles();
    recent->setEnabled(!files.isEmpty());
    for (const QString& path : files) {
        QAction* action = recent->addAction(shownPath(path));
        connectGuarded(action, &QAction::triggered, this, [this, path] {
            m_core.openSources({path});
        });
    }
    menu->addSeparator();
    add(menu, QStringLiteral("Play"), QStringLiteral("X"), &TForm1::XPlayClick);
    add(menu, QStringLiteral("Pause"), QStringLiteral("Space"), &TForm1::XPauseClick);
    add(menu, QStringLiteral("Stop"), QStringLiteral("S"), &TForm1::XStopClick);
    menu->addSeparator();
    add(menu, QStringLiteral("Next"), QStringLiteral("N"), &TForm1::nextClick)->setEnabled(m_core.canGoNext());
    add(menu, QStringLiteral("Previous"), QStringLiteral("P"), &TForm1::previousClick);
    QMenu* repeat = menu->addMenu(QStringLiteral("Repeat"));
    for (const Repeat mode : {Repeat::None, Repeat::Track, Repeat::Playlist}) {
        QAction* action = repeat->addAction(repeatName(mode) + QStringLiteral("\tL"));
        action->setCheckable(true);
        action->setChecked(m_core.repeat() == mode);
        connectGuarded(action, &QAction::triggered, this, [this, mode] {
            m_core.setRepeat(mode);
            showState(stateMessage(m_core.repeat()));
        });
    }
    QAction* shuffle = add(menu, QStringLiteral("Shuffle"), QStringLiteral("R"), &TForm1::shuffleClick);
    shuffle->setCheckable(true);
    shuffle->setChecked(m_core.shuffle());
    QAction* lyrics = add(menu, QStringLiteral("Lyrics"), QStringLiteral("K"), &TForm1::lyricsClick);
    lyrics->setCheckable(true);
    lyrics->setChecked(m_lyricsWindow->isVisible());
    menu->addSeparator();
    // The hand on the music: each submenu's title shows the value in force.
    QAction* channels = add(menu, QStringLiteral("Channels"), QStringLiteral("C"), &TForm1::channelsClick);
    channels->setCheckable(true);
    channels->setChecked(m_channelsWindow->isVisible());
    QMenu* volume = menu->addMenu(QStringLiteral("Volume %1%").arg(m_core.volume()));
    add(volume, QStringLiteral("Louder"), QStringLiteral("Up"), &TForm1::louderClick)
        ->setEnabled(m_core.volume() < midi::hand::maxVolume);
    add(volume, QStringLiteral("Quieter"), QStringLiteral("Down"), &TForm1::quieterClick)
        ->setEnabled(m_core.volume() > midi::hand::minVolume);
    QMenu* tempo = menu->addMenu(QStringLiteral("Tempo %1%").arg(m_core.tempo()));
    add(tempo, QStringLiteral("Faster"), QStringLiteral("]"), &TForm1::fasterClick)
        ->setEnabled(m_core.tempo() < midi::hand::maxTempo);
    add(tempo, QStringLiteral("Slower"), QStringLiteral("["), &TForm1::slowerClick)
        ->setEnabled(m_core.tempo() > midi::hand::minTempo);
    add(tempo, QStringLiteral("Normal"), QStringLiteral("="), &TForm1::normalTempoClick)
        ->setEnabled(m_core.tempo() != midi::hand::plainTempo);
    const int semitones = m_core.transpose();
    QMenu* transpose = menu->addMenu(
        semitones == 0 ? QStringLiteral("Transpose 0")
                       : QStringLiteral("Transpose %1%2").arg(semitones > 0 ? QStringLiteral("+") : QString()).arg(semitones));
    add(transpose, QStringLiteral("Up"), QStringLiteral("+"), &TForm1::transposeUpClick)
        ->setEnabled(semitones < midi::hand::maxTranspose);
    add(transpose, QStringLiteral("Down"), QStringLiteral("-"), &TForm1::transposeDownClick)
        ->setEnabled(semitones > -midi::hand::maxTranspose);
    add(transpose, QStringLiteral("None"), QStringLiteral("0"), &TForm1::transposeNoneClick)->setEnabled(semitones != 0);
    // Reverb and chorus: on or off, and a level; the title shows what is in force.
    const auto effectMenu = [&](const QString& name, midi::hand::Effect now,
                                void (PlayerCore::*set)(midi::hand::Effect)) {
        QMenu* effect = menu->addMenu(now.on() ? QStringLiteral("%1 %2%").arg(name).arg(now.percent())
                                               : name + QStringLiteral(" Off"));
        QAction* on = effect->addAction(QStringLiteral("On"));
        on->setCheckable(true);
        on->setChecked(now.on());
        connect(on, &QAction::triggered, this,
                [this, now, set](bool checked) { (m_core.*set)(midi::hand::Effect::nearest(checked, now.percent())); });
        effect->addSeparator();
        for (int percent = 10; percent <= midi::hand::maxEffectLevel; percent += 10) {
            QAction* level = effect->addAction(QStringLiteral("%1%").arg(percent));
            level->setCheckable(true);
            level->setChecked(now.percent() == percent);
            connect(level, &QAction::triggered, this,
                    [this, percent, set] { (m_core.*set)(midi::hand::Effect::nearest(true, percent)); });
        }
    };
    effectMenu(QStringLiteral("Reverb"), m_core.reverb(), &PlayerCore::setReverb);
    effectMenu(QStringLiteral("Chorus"), m_core.chorus(), &PlayerCore::setChorus);
    add(menu, QStringLiteral("Forget for this song"), QString(), &TForm1::forgetSongClick)
        ->setEnabled(m_core.songRemembered());
    menu->addSeparator();
    add(menu, QStringLiteral("Volume Control"), QStringLiteral("M"), &TForm1::XVolumeClick);
    add(menu, QStringLiteral("Settings..."), QStringLiteral("F2"), &TForm1::XNastavClick);
    add(menu, QStringLiteral("About..."), QStringLiteral("F1"), &TForm1::XInfoClick);
    menu->addSeparator();
    add(menu, QStringLiteral("Exit"), QStringLiteral("Esc"), &TForm1::XExitClick);
    return menu;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
