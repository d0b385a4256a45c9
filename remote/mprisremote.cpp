/*
 * Lets D-Bus clients read and steer the player: a call that reaches an adaptor goes on to
 * MprisRemote, which wraps the command in a closure over the player core and posts it to the event
 * loop. A command whose turn comes before attach() is kept in m_waiting, and attach() runs the
 * kept ones in order. Loop status, volume, rate and URIs are checked during the call itself, while
 * a refusal can still be answered; only the work is posted. In the other direction facts() takes a
 * snapshot of the core, and publishChanges() sends what differs from m_announced, the snapshot
 * recorded last. PropertiesAdaptor serves property reads and writes through the Qt meta-objects of
 * the other adaptors.
 */
#include "remote/mprisremote.h"

#include "platform/errorbox.h"
#include "remote/busnames.h"
#include "core/playercore.h"
#include "core/outputsetting.h"
#include "core/playlist.h"
#include "core/words.h"
#include "midi/base/lyrics.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMetaProperty>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

// The header with the inline constants is included above, so those are initialised before these
// copies are made.
const QString MprisRemote::objectPath = busnames::objectPath;
const QString MprisRemote::serviceName = busnames::service;
const QString MprisRemote::rootInterface = busnames::rootInterface;
const QString MprisRemote::playerInterface = busnames::playerInterface;
const QString MprisRemote::queueInterface = busnames::queueInterface;

namespace {

// Besides being sent to clients, statusStopped is compared with in positionUs(), so statusName()
// has to return these very strings.
const QString statusPlaying = QStringLiteral("Playing");
const QString statusPaused = QStringLiteral("Paused");
const QString statusStopped = QStringLiteral("Stopped");

// Track ids live outside /org/mpris, which belongs to the interface's own names.
const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// The song number follows: song 3 is /tonvik/track/3. metadataOf() and trackId() both build the
// path, and they must agree, or setPosition() would ignore the ids clients got from the metadata.
const QString trackPathPrefix = QStringLiteral("/tonvik/track/");

} // namespace

MprisRemote::MprisRemote(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // What the first publishChanges() compares with: a core that is stopped when attached causes
    // no PlaybackStatus change.
    m_announced.status = statusStopped;
    // The adaptors are children of this object, which is how QtDBus finds them and what deletes
    // them. They have to be there before registerObject() exports the object.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    new QueueAdaptor(this);
    new PropertiesAdaptor(this);
}

MprisRemote::~MprisRemote()
{
    if (m_bus.isConnected())
        m_bus.unregisterObject(objectPath);
}

bool MprisRemote::registerObject()
{
    // ExportAdaptors puts only the adaptors on the bus; this object's own signals and its
    // publishChanges() slot stay inside the process.
    return m_bus.isConnected() && m_bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

// The order matters: the signals are connected and the core's present state is announced before
// the kept commands run, so that the changes they make are compared with that state.
void MprisRemote::attach(PlayerCore* core)
{
    m_core = core;
    // One change of the core may raise several of these signals; publishChanges() returns early
    // when nothing differs, so the extra ones cost a comparison and send nothing.
    for (auto signal : {&PlayerCore::stateChanged, &PlayerCore::songChanged, &PlayerCore::queueChanged})
        connect(core, signal, this, &MprisRemote::publishChanges);
    // The window's keys and menu change these too.
    connect(core, &PlayerCore::volumeChanged, this, &MprisRemote::publishChanges);
    connect(core, &PlayerCore::tempoChanged, this, &MprisRemote::publishChanges);
    publishChanges();
    // What came while the window was being made, in the order it came.
    const auto waiting = std::exchange(m_waiting, {});
    // The loop runs over a local list, as a command may show an error box that runs its own event
    // loop. Commands that arrive meanwhile find m_core set and run directly.
    for (const auto& command : waiting)
        run(command);
}

QString MprisRemote::statusName(int mode)
{
    // Any mode not named here reads as stopped.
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

// Reads everything PropertiesChanged can announce in one go. Without a core, or without a song,
// the fields not reached keep their defaults: no track, empty texts, and full volume and plain
// tempo when there is no core. The position is left out, since it moves all the time; clients hear
// of jumps through Seeked.
MprisRemote::Facts MprisRemote::facts() const
{
    Facts facts;
    facts.status = statusStopped;
    facts.loopStatus = repeatName(Repeat::None);
    if (!m_core)
        return facts;
    const PlayerCore& core = *m_core;
    facts.status = statusName(core.mode());
    facts.loopStatus = repeatName(core.repeat());
    facts.shuffle = core.shuffle();
    facts.volume = core.volume();
    facts.tempo = core.tempo();
    facts.canGoNext = core.canGoNext();
    facts.canGoPrevious = core.canGoPrevious();
    facts.hasSong = core.hasSong();
    if (!facts.hasSong)
        return facts;
    const QString path = absolutePathOf(core.songPath());
    // A name that is not UTF-8 keeps its bytes, percent-encoded.
    facts.url = shownPath(path) == path ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) : fileUriOfPath(path);
    facts.title = shownText(core.title());
    const auto lyrics = core.lyrics();
    facts.author = shownText(QString::fromStdString(lyrics->author));
    facts.words = wordsOf(lyrics);
    // The core counts in milliseconds, MPRIS in microseconds: 2500 ms becomes 2500000.
    facts.lengthUs = core.lengthMs() * 1000;
    // The number is new also when the same file is opened again, so the metadata is announced
    // afresh although title and URL are equal.
    facts.track = core.songNumber();
    return facts;
}

// Keeps the text of one song in m_words, with m_wordsSource telling whose it is. Holding the
// shared pointer, not just its address, keeps the old object alive, so a new song's lyrics cannot
// turn up at the same address and be taken for the old ones.
QString MprisRemote::wordsOf(const std::shared_ptr<const midi::Lyrics>& lyrics) const
{
    // Each song's lyrics are a new object: the text is made when the song changes, not at
    // every read of a property.
    if (lyrics != m_wordsSource) {
        const std::string text = lyrics->plainText();
        m_words = QString::fromUtf8(midi::utf8Prefix(text, maxAsTextChars));
        m_wordsSource = lyrics;
    }
    return m_words;
}

// Song numbers count from 1; 0, the default in Facts, gives the NoTrack path.
QDBusObjectPath MprisRemote::trackId(int track) const
{
    return QDBusObjectPath(track > 0 ? trackPathPrefix + QString::number(track) : noTrack);
}

// Needs nothing but the snapshot, so a property read and an announcement give the same map for the
// same facts. Without a song only the NoTrack id is in it.
QVariantMap MprisRemote::metadataOf(const Facts& facts)
{
    if (!facts.hasSong)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(noTrack))}};
    QVariantMap metadata{
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(trackPathPrefix + QString::number(facts.track)))},
        {QStringLiteral("mpris:length"), QVariant::fromValue(facts.lengthUs)},
        {QStringLiteral("xesam:title"), facts.title},
        {QStringLiteral("xesam:url"), facts.url},
    };
    // An unknown author or missing words leave the key out, so a client does not show an empty
    // entry. The artist is a list because MPRIS defines it as one, even for a single name.
    if (!facts.author.isEmpty())
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{facts.author});
    if (!facts.words.isEmpty())
        metadata.insert(QStringLiteral("xesam:asText"), facts.words);
    return metadata;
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
    if (!m_core || statusName(m_core->mode()) == statusStopped)
        return 0;
    return m_core->positionMs() * 1000;
}

bool MprisRemote::hasSong() const
{
    return m_core && m_core->hasSong();
}

bool MprisRemote::canGoNext() const
{
    return m_core && m_core->canGoNext();
}

bool MprisRemote::canGoPrevious() const
{
    return m_core && m_core->canGoPrevious();
}

QString MprisRemote::loopStatus() const
{
    // Before attach() this and the getters below answer with the same values as the defaults in
    // facts(), so reads and announcements agree.
    return repeatName(m_core ? m_core->repeat() : Repeat::None);
}

bool MprisRemote::shuffle() const
{
    return m_core && m_core->shuffle();
}

double MprisRemote::volume() const
{
    // The core holds whole percents, the interface a factor; factorOf() converts on the way out
    // and nearestLevel() in setVolume() on the way in.
    return midi::hand::factorOf(m_core ? m_core->volume() : midi::hand::maxVolume);
}

double MprisRemote::rate() const
{
    return midi::hand::factorOf(m_core ? m_core->tempo() : midi::hand::plainTempo);
}

// NaN and the infinities are the only values refused. The percent is worked out during the call
// and captured by value, so the posted command depends on nothing of the caller's.
bool MprisRemote::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return false;
    const int percent = midi::hand::Volume::nearestLevel(volume).percent();
    queue([percent](PlayerCore& core) { core.setVolume(percent); });
    return true;
}

bool MprisRemote::setRate(double rate)
{
    if (!std::isfinite(rate))
        return false;
    // This has to come before nearest(), which would take 0 as a very slow tempo and change the
    // song's speed.
    if (rate == 0.0)
        return true;  // MPRIS leaves it to the player: the song plays on as it was
    const int percent = midi::hand::Tempo::nearest(rate).percent();
    queue([percent](PlayerCore& core) { core.setTempo(percent); });
    return true;
}

// Works from the difference of two snapshots and not from which signal came, so it may be called
// at any time and as often as wanted.
void MprisRemote::publishChanges()
{
    const Facts now = facts();
    if (now == m_announced)
        return;
    QVariantMap changed;
    if (now.status != m_announced.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    // Metadata is a single property: a change in any of its parts sends the whole map again.
    if (now.hasSong != m_announced.hasSong || now.track != m_announced.track || now.lengthUs != m_announced.lengthUs ||
        now.title != m_announced.title || now.author != m_announced.author || now.words != m_announced.words ||
        now.url != m_announced.url)
        changed.insert(QStringLiteral("Metadata"), metadataOf(now));
    // The three names are answered from hasSong() alone, so they change together.
    if (now.hasSong != m_announced.hasSong) {
        for (const char* name : {"CanPlay", "CanPause", "CanSeek"})
            changed.insert(QString::fromLatin1(name), now.hasSong);
    }
    if (now.canGoNext != m_announced.canGoNext)
        changed.insert(QStringLiteral("CanGoNext"), now.canGoNext);
    if (now.canGoPrevious != m_announced.canGoPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), now.canGoPrevious);
    if (now.loopStatus != m_announced.loopStatus)
        changed.insert(QStringLiteral("LoopStatus"), now.loopStatus);
    if (now.shuffle != m_announced.shuffle)
        changed.insert(QStringLiteral("Shuffle"), now.shuffle);
    // Compared as whole percents, so no rounding of the factor can look like a change.
    if (now.volume != m_announced.volume)
        changed.insert(QStringLiteral("Volume"), midi::hand::factorOf(now.volume));
    if (now.tempo != m_announced.tempo)
        changed.insert(QStringLiteral("Rate"), midi::hand::factorOf(now.tempo));
    // Recorded before anything is sent, so a listener that calls back into publishChanges() does
    // not announce the same change twice. A field added to Facts needs a comparison of its own
    // above; without one its change would be recorded here and never announced.
    m_announced = now;
    if (changed.isEmpty())
        return;
    emit propertiesChanged(playerInterface, changed);
    if (m_bus.isConnected()) {
        // QtDBus does not send PropertiesChanged for adaptor properties by itself, so the message
        // is put together by hand.
        QDBusMessage signal = QDBusMessage::createSignal(
            objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // The last argument lists properties that changed without their new value being sent; it
        // is empty because the values are all in the map.
        signal << playerInterface << changed << QStringList();
        m_bus.send(signal);
    }
}

// Posts the command to this object, so it is dropped if the object is gone by then. Whether there
// is a core is asked when the command's turn comes, not when it is posted: one posted before
// attach() but reached after it runs directly, and the order of the calls is kept.
void MprisRemote::queue(std::function<void(PlayerCore&)> command)
{
    QMetaObject::invokeMethod(
        this,
        [this, command = std::move(command)] {
            if (m_core)
                run(command);
            else
                m_waiting.push_back(command);
        },
        Qt::QueuedConnection);
}

// Needs m_core to be set. The core is a QPointer and is tested again after the command, which may
// have ended it; otherwise the changes are published even where no signal of the core told of
// them.
void MprisRemote::run(const std::function<void(PlayerCore&)>& command)
{
    guarded([&] { command(*m_core); });
    if (m_core)
        publishChanges();
}

void MprisRemote::play()
{
    queue([](PlayerCore& core) { core.play(); });
}

void MprisRemote::pause()
{
    // The Pause button also resumes; this only pauses.
    queue([](PlayerCore& core) {
        // The mode is read here and not in the call, so the commands posted earlier have already
        // run.
        if (core.mode() == mpPlaying)
            core.pause();
    });
}

void MprisRemote::playPause()
{
    // The core's pause() both pauses and resumes, which covers the two modes where a song is under
    // way; from any other mode the button starts playing.
    queue([](PlayerCore& core) {
        const int mode = core.mode();
        if (mode == mpPlaying || mode == mpPaused)
            core.pause();
        else
            core.play();
    });
}

void MprisRemote::stop()
{
    queue([](PlayerCore& core) { core.stop(); });
}

// Reports the position read back from the core after the move, not the one asked for, so clients
// show where the song really is.
void MprisRemote::seekTo(PlayerCore& core, std::int64_t ms)
{
    if (!core.seek(ms))
        return;  // stopped: the song stays where it is
    emit seeked(positionUs());
}

void MprisRemote::seek(qlonglong offsetUs)
{
    // The offset is cut to whole milliseconds towards zero: -1500 µs moves back by 1 ms, and 999
    // µs by nothing.
    queue([this, offsetUs](PlayerCore& core) {
        if (!core.hasSong())
            return;
        // From where the song is heard when the device gets there: the position read here
        // would be behind by then. Before the start the song goes to its start; past the end
        // to its end, where a playing song ends as it would have there.
        if (!core.seekBy(offsetUs / 1000))
            return;  // stopped: the song stays where it is
        emit seeked(positionUs());
    });
}

// Bad input is dropped without an error reply, since the checks run after the caller has had its
// answer.
void MprisRemote::setPosition(const QDBusObjectPath& track, qlonglong positionUs)
{
    queue([this, track, positionUs](PlayerCore& core) {
        // A position meant for another track, or outside this one, is ignored.
        const Facts now = facts();
        // Checked against the song in place now: if it changed after the client read its metadata,
        // the ids differ and the old position is not applied to the new song. Both ends are
        // allowed: with a length of 2500000 µs, 2500000 is taken and 2500001 is not.
        if (!now.hasSong || track != trackId(now.track) || positionUs < 0 || positionUs > now.lengthUs)
            return;
        seekTo(core, positionUs / 1000);
    });
}

void MprisRemote::next()
{
    queue([](PlayerCore& core) { core.next(); });
}

void MprisRemote::previous()
{
    queue([](PlayerCore& core) { core.previous(); });
}

// The name is parsed during the call, so an unknown one can be refused at once; the posted command
// carries only a valid value.
bool MprisRemote::setLoopStatus(const QString& status)
{
    const std::optional<Repeat> repeat = parseRepeat(status);
    if (!repeat)
        return false;
    queue([repeat](PlayerCore& core) { core.setRepeat(*repeat); });
    return true;
}

void MprisRemote::setShuffle(bool on)
{
    queue([on](PlayerCore& core) { core.setShuffle(on); });
}

// The result speaks of the URI's form alone. Whether the file exists and opens shows only when the
// posted command runs, so true does not mean that it plays.
bool MprisRemote::openUri(const QString& uri)
{
    const QString path = localPathOfUri(uri);
    if (path.isEmpty())
        return false;
    queue([path](PlayerCore& core) { core.openSources({path}); });
    return true;
}

// Tells apart the two reasons for a false from openUri(). An http URI has a foreign scheme and
// gives NotSupported; plain text such as song.mid has no scheme and gives InvalidArgs, as does a
// file URI without a usable local path. The scheme's case does not matter.
QDBusError::ErrorType MprisRemote::uriRefusal(const QString& uri)
{
    if (!localPathOfUri(uri).isEmpty())
        return QDBusError::NoError;
    const QString scheme = QUrl(uri).scheme();
    if (!scheme.isEmpty() && scheme.compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0)
        return QDBusError::NotSupported;
    return QDBusError::InvalidArgs;
}

void MprisRemote::openPaths(const QStringList& given, bool append)
{
    // A starting player hands a name that is not UTF-8 over as a file URI of its bytes (a
    // D-Bus string is UTF-8); a path of its own never starts with "file://".
    QStringList paths = given;
    // Replaced in place, so the order of the songs stays as given. A file URI that cannot be
    // turned into a path is passed on unchanged.
    for (QString& path : paths)
        if (path.startsWith(QLatin1String("file://")))
            if (const QString local = localPathOfUri(path); !local.isEmpty())
                path = local;
    queue([paths, append](PlayerCore& core) { core.openSources(paths, append); });
}

void MprisRemote::raise()
{
    queue([](PlayerCore& core) { core.raise(); });
}

void MprisRemote::quit()
{
    // Quit needs no window, so it does not wait for one: it also ends a player whose window
    // is still being made, whose start-up open dialog is up. Leaving every event loop closes
    // that dialog's; the entry then starts no main loop, as quitAsked() tells it.
    m_quitAsked = true;
    // Posted directly and not through queue(), which would keep the command until attach(). It is
    // still deferred, so the call returns before any event loop is left.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_core)
                run([](PlayerCore& core) { core.quit(); });
            else
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

bool MprisRemote::quitAsked() const
{
    return m_quitAsked;
}

// The remote is the parent that deletes its adaptors, so the plain pointer to it needs no null
// check in their methods.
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

// The last two are playlists, which openUri() takes as well as songs.
QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return {QStringLiteral("audio/midi"),  QStringLiteral("audio/x-midi"),    QStringLiteral("audio/x-rmid"),
            QStringLiteral("audio/x-mus"), QStringLiteral("audio/x-xmidi"),   QStringLiteral("audio/x-hmp"),
            QStringLiteral("audio/x-hmi"), QStringLiteral("audio/x-mpegurl"), QStringLiteral("application/xspf+xml")};
}

// QtDBus takes the D-Bus method names from the slot names, here and in the other adaptors;
// renaming a slot changes the interface clients call.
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
    // Only the adaptors' signals reach the bus, so the remote's seeked has to be passed on through
    // this one.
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

void MprisPlayerAdaptor::setLoopStatus(const QString& status)
{
    // The setter may also be called from plain C++, where there is no message to answer;
    // calledFromDBus() keeps the error reply to real calls. The remote is asked because it, not
    // the adaptor, holds the call's context.
    if (!m_remote->setLoopStatus(status) && m_remote->calledFromDBus())
        m_remote->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("LoopStatus is None, Track or Playlist"));
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    // Sent only for a value that is not finite; a number outside the range is accepted and moved
    // to its nearest end.
    if (!m_remote->setVolume(volume) && m_remote->calledFromDBus())
        m_remote->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Volume is a number from 0 to 1"));
}

void MprisPlayerAdaptor::setRate(double rate)
{
    if (!m_remote->setRate(rate) && m_remote->calledFromDBus())
        m_remote->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Rate is a number from %1 to %2")
                                                              .arg(MprisRemote::minimumRate)
                                                              .arg(MprisRemote::maximumRate));
}

void MprisPlayerAdaptor::Next()
{
    m_remote->next();
}

void MprisPlayerAdaptor::Previous()
{
    m_remote->previous();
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
    // Nothing more is to be done when the URI was taken, or when there is no D-Bus caller to tell
    // of the refusal.
    if (m_remote->openUri(Uri) || !m_remote->calledFromDBus())
        return;
    if (MprisRemote::uriRefusal(Uri) == QDBusError::NotSupported)
        m_remote->sendErrorReply(QDBusError::NotSupported, QStringLiteral("Tonvik opens file URIs only"));
    else
        m_remote->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Tonvik opens absolute local file URIs only"));
}

QueueAdaptor::QueueAdaptor(MprisRemote* remote) : QDBusAbstractAdaptor(remote), m_remote(remote) {}

void QueueAdaptor::Open(const QStringList& Paths, bool Append)
{
    // No error reply is possible here: whether the paths open is found out after the caller has
    // its answer.
    m_remote->openPaths(Paths, Append);
}

PropertiesAdaptor::PropertiesAdaptor(MprisRemote* remote) : QDBusAbstractAdaptor(remote), m_remote(remote) {}

// The remote may have children that are no adaptors; the cast leaves them out. This adaptor is
// left out too, so an empty interface name covers only the interfaces that have player properties.
QList<QObject*> PropertiesAdaptor::otherAdaptors() const
{
    QList<QObject*> adaptors;
    for (QObject* child : m_remote->children())
        if (child != this && qobject_cast<QDBusAbstractAdaptor*>(child))
            adaptors << child;
    return adaptors;
}

// Matches the name each adaptor class declares as its "D-Bus Interface" class info. When none
// matches, the error reply has been sent by the time nullptr is returned, so callers just return.
QObject* PropertiesAdaptor::adaptorOf(const QString& interfaceName)
{
    for (QObject* child : m_remote->children()) {
        const QMetaObject* type = child->metaObject();
        const int info = type->indexOfClassInfo("D-Bus Interface");
        if (child != this && qobject_cast<QDBusAbstractAdaptor*>(child) && info >= 0
            && interfaceName == QLatin1String(type->classInfo(info).value()))
            return child;
    }
    m_remote->sendErrorReply(QDBusError::UnknownInterface,
                             QStringLiteral("Interface %1 was not found in object %2").arg(interfaceName, MprisRemote::objectPath));
    return nullptr;
}

// Sends exactly one error reply when it returns nullptr: either adaptorOf() has sent it, or the
// end of this method does. index is meaningful only with a non-null result.
QObject* PropertiesAdaptor::find(const QString& interfaceName, const QString& name, int& index)
{
    QList<QObject*> adaptors;
    // D-Bus allows the interface name to be empty; the first adaptor that has the property is then
    // taken.
    if (interfaceName.isEmpty()) {
        adaptors = otherAdaptors();
    } else if (QObject* adaptor = adaptorOf(interfaceName)) {
        adaptors << adaptor;
    } else {
        return nullptr;
    }
    const QByteArray key = name.toUtf8();
    for (QObject* adaptor : adaptors) {
        index = adaptor->metaObject()->indexOfProperty(key.constData());
        // The base class brings one property of its own, QObject's objectName at index 0. An
        // unknown name gives -1, so both fall below the count of 1 and are not exposed, while
        // CanQuit, the first of the root adaptor's own, has index 1 and is found.
        if (index >= QDBusAbstractAdaptor::staticMetaObject.propertyCount())
            return adaptor;
    }
    m_remote->sendErrorReply(QDBusError::UnknownProperty,
                             QStringLiteral("Property %1 was not found in object %2").arg(name, MprisRemote::objectPath));
    return nullptr;
}

QDBusVariant PropertiesAdaptor::Get(const QString& interface_name, const QString& property_name)
{
    int index = -1;
    QObject* adaptor = find(interface_name, property_name, index);
    // The empty value is not what the caller sees: the error reply sent in find() takes the place
    // of the normal one.
    if (!adaptor)
        return {};
    // Reading goes through the adaptor's getter, so the value comes from the core at this moment
    // and not from m_announced.
    return QDBusVariant(adaptor->metaObject()->property(index).read(adaptor));
}

// An unknown interface is answered with an error; a known one without properties, such as the
// queue's, gives an empty map and no error.
QVariantMap PropertiesAdaptor::GetAll(const QString& interface_name)
{
    QVariantMap all;
    QList<QObject*> adaptors;
    if (!interface_name.isEmpty()) {
        if (QObject* adaptor = adaptorOf(interface_name))
            adaptors << adaptor;
    } else {
        adaptors = otherAdaptors();
    }
    for (QObject* adaptor : adaptors) {
        const QMetaObject* type = adaptor->metaObject();
        // Starts behind the inherited properties, so objectName does not show up among the
        // player's.
        for (int i = QDBusAbstractAdaptor::staticMetaObject.propertyCount(); i < type->propertyCount(); ++i)
            all.insert(QString::fromLatin1(type->property(i).name()), type->property(i).read(adaptor));
    }
    return all;
}

// Goes through its checks in order: the property exists, it is writable, the value has its type.
// The setter is reached only after all three, and each failure sends its own error.
void PropertiesAdaptor::Set(const QString& interface_name, const QString& property_name, const QDBusVariant& value)
{
    int index = -1;
    QObject* adaptor = find(interface_name, property_name, index);
    if (!adaptor)
        return;
    const QMetaProperty property = adaptor->metaObject()->property(index);
    if (!property.isWritable()) {
        m_remote->sendErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("Property %1 is read-only").arg(property_name));
        return;
    }
    // A whole number is a number too; any other type than the property's is refused.
    QVariant given = value.variant();
    const int wholeTypes[] = {QMetaType::UChar, QMetaType::Short, QMetaType::UShort, QMetaType::Int,
                              QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong};
    // Clients often send the integer 1 for Volume or Rate, which becomes 1.0 here. Only
    // whole-number types are converted: a string or a boolean keeps its type and is refused below.
    if (property.metaType() == QMetaType::fromType<double>()
        && std::find(std::begin(wholeTypes), std::end(wholeTypes), given.metaType().id()) != std::end(wholeTypes))
        given.convert(property.metaType());
    // The types must be equal, as write() would otherwise try a conversion of its own, for example
    // from a string to a boolean for Shuffle.
    if (given.metaType() != property.metaType()) {
        m_remote->sendErrorReply(QDBusError::InvalidArgs,
                                 QStringLiteral("%1 takes a value of type %2")
                                     .arg(property_name, QString::fromLatin1(QDBusMetaType::typeToSignature(property.metaType()))));
        return;
    }
    // The setter runs in this call's context: a value it refuses is answered with its error.
    property.write(adaptor, given);
}
