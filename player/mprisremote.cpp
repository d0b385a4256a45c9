/*
 * Makes the player controllable over D-Bus through the MPRIS interfaces. Commands travel inwards:
 * an adaptor calls the remote, which posts the command to the event loop and runs it on the window
 * inside the exception boundary. State travels outwards: facts() takes a snapshot from the device
 * control, and publishChanges() announces what differs from the snapshot last announced. Until
 * attach() supplies the window, commands wait in a list and the state reads as stopped without a
 * song.
 */
#include "player/mprisremote.h"

#include "platform/errorbox.h"
#include "player/form1.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

const QString MprisRemote::objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString MprisRemote::serviceName = QStringLiteral("org.mpris.MediaPlayer2.tonvik");
const QString MprisRemote::rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString MprisRemote::playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

namespace {

const QString statusPlaying = QStringLiteral("Playing");
const QString statusPaused = QStringLiteral("Paused");
const QString statusStopped = QStringLiteral("Stopped");

// Track ids live outside /org/mpris, which belongs to the interface's own names.
const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString trackPathPrefix = QStringLiteral("/tonvik/track/");

} // namespace

MprisRemote::MprisRemote(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // The status facts() gives while there is no window, so a player that is still stopped at the
    // first publishing announces no change of status.
    m_announced.status = statusStopped;
    // The adaptors are children of this object: Qt finds them there when the object is registered,
    // and deletes them with it. They must exist before registerObject() is called.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisRemote::~MprisRemote()
{
    // The device's watchdog must not post to this object once it is gone; clearing the
    // listener waits for a call that is running.
    if (m_form)
        m_form->MediaPlayer1->setStateListener({});
    if (m_bus.isConnected())
        m_bus.unregisterObject(objectPath);
}

// False when the bus is not connected or the path is already taken. Only the adaptors are
// exported, not this object's own methods.
bool MprisRemote::registerObject()
{
    return m_bus.isConnected() && m_bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

void MprisRemote::attach(TForm1* form)
{
    m_form = form;
    // The listener may be called from the device's watchdog, so it only posts; publishChanges()
    // then runs in this object's own thread, where it can read the form.
    form->MediaPlayer1->setStateListener(
        [this] { QMetaObject::invokeMethod(this, &MprisRemote::publishChanges, Qt::QueuedConnection); });
    publishChanges();
    // What came while the window was being made, in the order it came.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& command : waiting)
        run(command);
}

QString MprisRemote::statusName(int mode)
{
    switch (mode) {
    case mpPlaying:
    case mpSeeking:  // stands still only while the song is being put in place
        return statusPlaying;
    case mpPaused:
        return statusPaused;
    default:
        return statusStopped;
    }
}

// Although const, this keeps the track numbering up to date: the number rises when the URL, title
// or length differs from the last song seen. Seeing no song clears the key, so if song A was track
// 1 and was seen unloaded, loading A again makes it track 2.
MprisRemote::Facts MprisRemote::facts() const
{
    Facts facts;
    facts.status = statusStopped;
    if (!m_form)
        return facts;
    const MediaPlayer& player = *m_form->MediaPlayer1;
    const int mode = player.Mode();
    facts.status = statusName(mode);
    // The device opened without a file (at start-up) has no song to offer.
    facts.hasSong = mode != mpNotReady && !player.FileName().isEmpty();
    if (!facts.hasSong) {
        m_trackKey.clear();
        return facts;
    }
    // The path is made absolute first, since a file name relative to the working directory would
    // mean nothing to another program.
    facts.url = QUrl::fromLocalFile(QFileInfo(player.FileName()).absoluteFilePath()).toString(QUrl::FullyEncoded);
    facts.title = player.title();
    if (facts.title.isEmpty())
        facts.title = TForm1::trackName(player.FileName());
    facts.lengthUs = player.lengthMs() * 1000;
    // The encoded URL holds no raw line break, so the first one in the key marks where the title
    // begins.
    const QString key = facts.url + QLatin1Char('\n') + facts.title + QLatin1Char('\n') +
                        QString::number(facts.lengthUs);
    if (key != m_trackKey) {
        m_trackKey = key;
        ++m_trackNumber;
    }
    facts.track = m_trackNumber;
    return facts;
}

// Track 3 becomes "/tonvik/track/3"; zero or less gives the standard's path for no track.
QDBusObjectPath MprisRemote::trackId(int track) const
{
    return QDBusObjectPath(track > 0 ? trackPathPrefix + QString::number(track) : noTrack);
}

QVariantMap MprisRemote::metadataOf(const Facts& facts)
{
    if (!facts.hasSong)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(noTrack))}};
    return {
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(trackPathPrefix + QString::number(facts.track)))},
        {QStringLiteral("mpris:length"), QVariant::fromValue(facts.lengthUs)},
        {QStringLiteral("xesam:title"), facts.title},
        {QStringLiteral("xesam:url"), facts.url},
    };
}

QString MprisRemote::playbackStatus() const
{
    return facts().status;
}

QVariantMap MprisRemote::metadata() const
{
    return metadataOf(facts());
}

qlonglong MprisRemote::positionUs() const
{
    // As the panel's time row: a stopped song reads 0, and plays from there.
    if (!m_form || facts().status == statusStopped)
        return 0;
    return m_form->MediaPlayer1->positionMs() * 1000;
}

bool MprisRemote::hasSong() const
{
    return facts().hasSong;
}

// Compares a new snapshot with the last announced one, so repeated calls without a change send
// nothing. The playing position is not among the announced properties; a jump is told by seeked
// instead.
void MprisRemote::publishChanges()
{
    const Facts now = facts();
    if (now == m_announced)
        return;
    QVariantMap changed;
    if (now.status != m_announced.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (now.hasSong != m_announced.hasSong || now.track != m_announced.track || now.lengthUs != m_announced.lengthUs ||
        now.title != m_announced.title || now.url != m_announced.url)
        changed.insert(QStringLiteral("Metadata"), metadataOf(now));
    if (now.hasSong != m_announced.hasSong) {
        for (const char* name : {"CanPlay", "CanPause", "CanSeek"})
            changed.insert(QString::fromLatin1(name), now.hasSong);
    }
    // Stored before anything is sent: a slot of propertiesChanged that leads back here finds
    // nothing new and does not announce the same change twice.
    m_announced = now;
    if (changed.isEmpty())
        return;
    emit propertiesChanged(playerInterface, changed);
    if (m_bus.isConnected()) {
        QDBusMessage signal = QDBusMessage::createSignal(
            objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // The last argument lists properties whose values a client must fetch itself; it is empty
        // because the new values are sent along.
        signal << playerInterface << changed << QStringList();
        m_bus.send(signal);
    }
}

// The caller returns before the command has run. Whether there is a window is tested when the
// posted call is delivered, not when it is made, so a command posted just before attach() may
// still run directly.
void MprisRemote::queue(std::function<void(TForm1&)> command)
{
    QMetaObject::invokeMethod(
        this,
        [this, command = std::move(command)] {
            if (m_form)
                run(command);
            else
                m_waiting.push_back(command);
        },
        Qt::QueuedConnection);
}

// Publishing follows even when the command failed, since it may have changed the state before its
// error reached the boundary.
void MprisRemote::run(const std::function<void(TForm1&)>& command)
{
    guarded([&] { command(*m_form); });
    if (m_form)
        publishChanges();
}

void MprisRemote::play()
{
    queue([](TForm1& form) { form.XPlayClick(); });
}

void MprisRemote::pause()
{
    // The Pause button also resumes; this only pauses.
    queue([](TForm1& form) {
        if (form.MediaPlayer1->Mode() == mpPlaying)
            form.XPauseClick();
    });
}

void MprisRemote::playPause()
{
    queue([](TForm1& form) {
        // The mode is read when the command runs, so the second of two quick calls acts on the
        // state that the first one left.
        const int mode = form.MediaPlayer1->Mode();
        if (mode == mpPlaying || mode == mpPaused)
            form.XPauseClick();
        else
            form.XPlayClick();
    });
}

void MprisRemote::stop()
{
    queue([](TForm1& form) { form.XStopClick(); });
}

void MprisRemote::seekTo(TForm1& form, std::int64_t ms)
{
    if (!form.MediaPlayer1->Seek(ms))
        return;  // stopped: the song stays where it is
    // The time row shows the new place at once, wherever it counts.
    if (form.Timer2->isActive())
        form.Timer2Timer();
    // The position is read back from the device rather than repeated from ms, so clients hear
    // where the song really stands.
    emit seeked(positionUs());
}

void MprisRemote::seek(qlonglong offsetUs)
{
    queue([this, offsetUs](TForm1& form) {
        if (!hasSong())
            return;
        // Before the start the song goes to its start; past the end to its end, where a
        // playing song ends as it would have there.
        const std::int64_t length = form.MediaPlayer1->lengthMs();
        // Microseconds become whole milliseconds. At 58000 ms of a 60000 ms song, an offset of
        // 5000000 gives 63000, which is clamped to 60000; an offset of -70000000 gives -12000,
        // clamped to 0.
        const std::int64_t target = form.MediaPlayer1->positionMs() + offsetUs / 1000;
        seekTo(form, std::clamp<std::int64_t>(target, 0, length));
    });
}

void MprisRemote::setPosition(const QDBusObjectPath& track, qlonglong positionUs)
{
    queue([this, track, positionUs](TForm1& form) {
        // A position meant for another track, or outside this one, is ignored.
        const Facts now = facts();
        // Checked when the command runs, so a request for track 3 that arrives after track 4 has
        // taken its place does nothing. Both ends of the song are allowed.
        if (!now.hasSong || track != trackId(now.track) || positionUs < 0 || positionUs > now.lengthUs)
            return;
        seekTo(form, positionUs / 1000);
    });
}

bool MprisRemote::openUri(const QString& uri)
{
    const QUrl url(uri);
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return false;
    const QString path = url.toLocalFile();
    queue([path](TForm1& form) { form.openFile(path); });
    return true;
}

void MprisRemote::raise()
{
    queue([](TForm1& form) {
        form.show();
        // Only the minimized flag is cleared, so a maximized window stays maximized.
        form.setWindowState(form.windowState() & ~Qt::WindowMinimized);
        form.raise();
        form.activateWindow();
    });
}

void MprisRemote::quit()
{
    queue([](TForm1& form) { form.XExitClick(); });
}

MprisRootAdaptor::MprisRootAdaptor(MprisRemote* remote) : QDBusAbstractAdaptor(remote), m_remote(remote) {}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Tonvik");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return QStringLiteral("tonvik");
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return {QStringLiteral("file")};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};
}

void MprisRootAdaptor::Raise()
{
    m_remote->raise();
}

void MprisRootAdaptor::Quit()
{
    m_remote->quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisRemote* remote) : QDBusAbstractAdaptor(remote), m_remote(remote)
{
    // Passes the remote's signal on as the adaptor's own, which is the one Qt sends out on the
    // bus.
    connect(remote, &MprisRemote::seeked, this, &MprisPlayerAdaptor::Seeked);
}

void MprisPlayerAdaptor::Play()
{
    m_remote->play();
}

void MprisPlayerAdaptor::Pause()
{
    m_remote->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_remote->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_remote->stop();
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_remote->seek(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    m_remote->setPosition(TrackId, Position);
}

void MprisPlayerAdaptor::OpenUri(const QString& Uri)
{
    // An error reply needs a D-Bus call to answer; when called directly, a refused URI is dropped
    // silently.
    if (!m_remote->openUri(Uri) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Tonvik opens file URIs only"));
}
