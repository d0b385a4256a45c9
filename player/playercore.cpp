/*
 * Opens songs on one media player, steps through a queue or a folder, and keeps the listener's
 * settings. Opening goes through putInPlace, which throws when the device refuses a file; the
 * stepping methods catch that, count the file as skipped and try the next one. Steps within the
 * queue work on a copy that replaces m_queue only once a song has opened, so a failed step leaves
 * the old position. News from the device comes from another thread, is queued to this object's
 * thread and turns there into signals and the step to the next song.
 */
#include "player/playercore.h"

#include "midi/jackmidi.h"
#include "midi/pipewiremidi.h"
#include "midi/synth.h"
#include "platform/regstore.h"
#include "player/playlist.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

// A folder holds few files; this bounds a walk past files that do not open all the same.
constexpr int maxFolderSteps = 100000;

// The SHA-256 of a file's bytes in hex; empty when it cannot be read.
QString fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read that fails halfway gives no hash at all, so part of a file never passes for the
    // whole.
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

void sayStoreError(const RegistryError& error)
{
    std::fprintf(stderr, "tonvik: %s\n", error.what());
}

} // namespace

// The player is a child object: it still exists while the destructor's body takes the listener
// off, and QObject's destructor deletes it afterwards.
PlayerCore::PlayerCore(MediaPlayer::DeviceFactory deviceFactory, QObject* parent)
    : QObject(parent), m_player(new MediaPlayer(std::move(deviceFactory), this))
{
    // The listener runs on the engine's watchdog thread; the news is handled here.
    m_player->setStateListener(
        [this] { QMetaObject::invokeMethod(this, &PlayerCore::deviceStateChanged, Qt::QueuedConnection); });
    // Needs m_player, since it hands the loaded loop and volume settings to it.
    loadSettings();
}

PlayerCore::~PlayerCore()
{
    // Waits for a call of the listener that is running: none comes after this.
    m_player->setStateListener({});
}

bool PlayerCore::hasSong() const
{
    // The device opened without a file (at start-up) has no song to offer.
    return m_player->Mode() != mpNotReady && !m_player->FileName().isEmpty();
}

QString PlayerCore::songPath() const
{
    return hasSong() ? m_player->FileName() : QString();
}

// The song's own title, else the file name: "/music/a.mid" gives "a.mid". Without a slash
// lastIndexOf gives -1, so mid(0) keeps the whole name.
QString PlayerCore::title() const
{
    if (!hasSong())
        return {};
    const QString own = m_player->title();
    if (!own.isEmpty())
        return own;
    const QString path = m_player->FileName();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Never gives null: without a song or without lyrics, callers get one shared empty object.
std::shared_ptr<const midi::Lyrics> PlayerCore::lyrics() const
{
    static const auto none = std::make_shared<const midi::Lyrics>();
    auto lyrics = hasSong() ? m_player->lyrics() : nullptr;
    return lyrics ? lyrics : none;
}

// Opens and starts a song but leaves the queue and its signals to the caller. When Open throws,
// the hash, the channel masks and the song number still belong to the song before.
void PlayerCore::putInPlace(const QString& path)
{
    // The device control's load sequence: the file by name, whatever its type, then play.
    m_player->setDeviceType(dtAutoSelect);
    m_player->setFileName(path);
    m_player->Open();
    // The song's own tempo and transpose are in place before its first note.
    m_songHash = fileHash(path);
    applySongHand();
    m_player->Play();
    m_player->setEnabledButtons(buttonBit(btPause) | buttonBit(btStop));
    // News of the previous song's end may still be queued. Taking the count over here marks that
    // end as seen; deviceStateChanged would otherwise step on from the song just opened.
    m_lastEnded = m_player->endedCount();
    ++m_songNumber;
}

void PlayerCore::openFile(const QString& path)
{
    // Comes first because it may throw: the queue and the recent list then stay as they were.
    putInPlace(path);
    m_queue.setSingle(path);
    folderNeighboursChanged();
    emit songChanged();
    emit queueChanged();
    rememberRecent(path);
}

void PlayerCore::openSources(const QStringList& paths, bool append)
{
    // A lone plain file is queued as a single, so next and previous walk its folder. A playlist, a
    // folder, several paths or an append are expanded into a queue instead.
    if (paths.size() == 1 && !append && !isPlaylistFile(paths.first()) && !QFileInfo(paths.first()).isDir()) {
        openFile(paths.first());
        return;
    }
    const QueueSources sources = expandSources(paths);
    for (const QString& line : sources.skipped)
        std::fprintf(stderr, "tonvik: %s (skipped)\n", line.toLocal8Bit().constData());
    m_skipped += static_cast<int>(sources.skipped.size());
    // The paths are remembered as given, so a folder or playlist is one entry, and before a song
    // is tried. The last path ends up at the front of the list.
    for (const QString& path : paths)
        rememberRecent(path);

    // Appending to an empty queue falls through to the replacing branch below, which also starts
    // to play.
    if (append && !m_queue.isEmpty()) {
        const int first = m_queue.size();
        m_queue.append(sources.paths);
        if (!hasSong() && !sources.paths.isEmpty()) {
            PlayQueue queue = m_queue;
            // The last old song is made current so that, in list order, the step lands on the
            // first new one: with 3 old songs first is 3, current becomes 2 and advance gives 3.
            queue.setCurrent(first - 1 >= 0 ? first - 1 : 0);
            if (stepTo(queue, true, false)) {
                m_queue = queue;
                emit songChanged();
            }
        }
        emit queueChanged();
        return;
    }

    PlayQueue queue = m_queue;  // keeps shuffle and its random numbers
    queue.setSongs(sources.paths);
    QString firstError;
    // On failure the method throws before the copy is stored, so m_queue keeps its old songs. An
    // empty list fails without a try and has its own messages.
    if (!stepTo(queue, true, false, &firstError)) {
        if (sources.paths.isEmpty())
            throw DeviceError(sources.skipped.isEmpty() ? "There are no MIDI files to play there"
                                                         : "Nothing there can be played: " +
                                                               sources.skipped.first().toStdString());
        throw DeviceError(QStringLiteral("None of the %1 songs can be played; the first: %2")
                              .arg(sources.paths.size())
                              .arg(firstError)
                              .toStdString());
    }
    m_queue = queue;
    emit songChanged();
    emit queueChanged();
}

// Moves the given queue until a song opens. The position moves even when the result is false,
// which is why callers pass a copy. firstError may be null; otherwise it keeps the first failure
// only.
bool PlayerCore::stepTo(PlayQueue& queue, bool forward, bool wrap, QString* firstError)
{
    // The bound ends the walk when wrapping: in a queue of 3 broken songs, advance would go round
    // for ever, but the loop gives up after the third try.
    for (int tries = 0; tries < queue.size(); ++tries) {
        const std::optional<int> index = forward ? queue.advance(wrap) : queue.retreat(wrap);
        if (!index)
            return false;
        const QString path = queue.songs()[*index];
        try {
            putInPlace(path);
            return true;
        } catch (const DeviceError& error) {
            const QString reason = QString::fromLocal8Bit(error.what());
            reportSkipped(path, reason);
            if (firstError && firstError->isEmpty())
                *firstError = path + QStringLiteral(": ") + reason;
        }
    }
    return false;
}

// Walks from the current file to its neighbours in the folder, step being 1 or -1. The queue
// changes only after a file has opened; an empty neighbour means the folder's end.
bool PlayerCore::stepInFolder(int step)
{
    QString from = m_queue.currentPath();
    for (int tries = 0; tries < maxFolderSteps; ++tries) {
        const QString path = neighbourInFolder(from, step);
        if (path.isEmpty())
            return false;
        try {
            putInPlace(path);
        } catch (const DeviceError& error) {
            reportSkipped(path, QString::fromLocal8Bit(error.what()));
            // The next search starts from the file that failed; without this the same neighbour
            // would be found again.
            from = path;
            continue;
        }
        m_queue.setSingle(path);
        folderNeighboursChanged();
        emit songChanged();
        emit queueChanged();
        return true;
    }
    return false;
}

void PlayerCore::reportSkipped(const QString& path, const QString& reason)
{
    ++m_skipped;
    std::fprintf(stderr, "tonvik: %s: %s (skipped)\n", path.toLocal8Bit().constData(),
                 reason.toLocal8Bit().constData());
}

void PlayerCore::play()
{
    m_player->Play();
}

void PlayerCore::pause()
{
    m_player->Pause();
}

void PlayerCore::stop()
{
    m_player->Stop();
    m_player->setStartPos(0);
}

bool PlayerCore::seek(std::int64_t ms)
{
    if (!m_player->Seek(ms))
        return false;
    // Reports the position the player gives after the seek, which need not equal the requested ms.
    emit seeked(m_player->positionMs());
    return true;
}

void PlayerCore::next()
{
    if (m_queue.isEmpty())
        return;
    if (m_queue.single()) {
        stepInFolder(1);
        return;
    }
    stepQueue(true);
}

// Takes over the moved copy only if a song opened. Songs wrap round at the ends only under Repeat
// Playlist; queueChanged is sent whether or not the step succeeded.
bool PlayerCore::stepQueue(bool forward)
{
    PlayQueue queue = m_queue;
    const bool moved = stepTo(queue, forward, m_repeat == Repeat::Playlist);
    if (moved) {
        m_queue = queue;
        emit songChanged();
    }
    emit queueChanged();
    return moved;
}

// Goes back to the start of a song that has played past the limit, else to the song before. Were
// the limit 3000 ms, a press at 5000 would restart and one at 1000 would step back. A stopped song
// is not started, so it steps back at once.
void PlayerCore::previous()
{
    if (m_queue.isEmpty())
        return;
    const int mode = m_player->Mode();
    const bool started = mode == mpPlaying || mode == mpPaused || mode == mpSeeking;
    if (started && m_player->positionMs() > previousRestartsAfterMs) {
        seek(0);
        return;
    }
    if (m_queue.single()) {
        // With nothing before it that opens, a started song begins again instead.
        if (!stepInFolder(-1) && started)
            seek(0);
        return;
    }
    if (!stepQueue(false) && started)
        seek(0);
}

// For a single file the answer is the one folderNeighboursChanged last worked out, so asking does
// not search the folder; files added since then do not show.
bool PlayerCore::canGoNext() const
{
    if (m_queue.single())
        return m_folderHasNext;
    return m_queue.peekNext(m_repeat == Repeat::Playlist).has_value();
}

bool PlayerCore::canGoPrevious() const
{
    if (m_queue.single())
        return m_folderHasPrevious;
    return m_queue.peekPrevious(m_repeat == Repeat::Playlist).has_value();
}

// Must run after m_queue has its new song, as it reads the current path from there. For a queue
// that is not a single both flags become false.
void PlayerCore::folderNeighboursChanged()
{
    const QString path = m_queue.single() ? m_queue.currentPath() : QString();
    m_folderHasNext = !path.isEmpty() && !neighbourInFolder(path, 1).isEmpty();
    m_folderHasPrevious = !path.isEmpty() && !neighbourInFolder(path, -1).isEmpty();
}

void PlayerCore::setRepeat(Repeat repeat)
{
    m_repeat = repeat;
    // The engine loops the song itself, without a gap, honouring the file's loop points.
    m_player->setLooping(repeat == Repeat::Track);
    // Repeat Playlist decides whether the queue wraps, so canGoNext and canGoPrevious may answer
    // differently now.
    emit queueChanged();
    m_settings.setRepeat(repeat);
}

void PlayerCore::setShuffle(bool on)
{
    m_queue.setShuffle(on);
    emit queueChanged();
    m_settings.setShuffle(on);
}

void PlayerCore::setVolume(int percent)
{
    // Clamped before the comparison, so asking for 120 at full volume changes and stores nothing.
    percent = std::clamp(percent, 0, 100);
    if (percent == m_volume)
        return;
    m_volume = percent;
    m_player->setVolume(percent / 100.0);
    emit volumeChanged(percent);
    // The level is heard at once; a store that cannot be written only loses it for the next start.
    m_settings.setVolume(percent);
}

void PlayerCore::setTempo(int percent)
{
    percent = std::clamp(percent, minTempo, maxTempo);
    // Rounds to the nearest step: with a step of 5, 97 becomes 95 and 98 becomes 100. As it
    // follows the clamp, the result stays in range only while both limits are multiples of
    // tempoStep.
    percent = (percent + tempoStep / 2) / tempoStep * tempoStep;
    if (percent == m_tempo)
        return;
    applyTempo(percent);
    rememberSong();
}

void PlayerCore::setTranspose(int semitones)
{
    semitones = std::clamp(semitones, -maxTranspose, maxTranspose);
    if (semitones == m_transpose)
        return;
    applyTranspose(semitones);
    rememberSong();
}

// Sets the player even when the value is unchanged, as a newly opened song needs it too; only the
// signal waits for a change. It stores nothing, so applySongHand can use it without writing an
// entry.
void PlayerCore::applyTempo(int percent)
{
    m_player->setTempo(percent / 100.0);
    if (percent == m_tempo)
        return;
    m_tempo = percent;
    emit tempoChanged(percent);
}

void PlayerCore::applyTranspose(int semitones)
{
    m_player->setTranspose(semitones);
    if (semitones == m_transpose)
        return;
    m_transpose = semitones;
    emit transposeChanged(semitones);
}

void PlayerCore::setChannelMuted(int channel, bool muted)
{
    if (channel < 0 || channel >= channelCount || channelMuted(channel) == muted)
        return;
    // One bit for each channel, channel 3 being 1 << 3 = 8. Flipping is enough because the check
    // above has returned when the bit already has the wanted value.
    m_muted ^= static_cast<std::uint16_t>(1u << channel);
    m_player->setChannelMuted(channel, muted);
    emit channelsChanged();
}

void PlayerCore::setChannelSolo(int channel, bool solo)
{
    if (channel < 0 || channel >= channelCount || channelSolo(channel) == solo)
        return;
    // Solo has a mask of its own, so switching it leaves the mute bits alone.
    m_solo ^= static_cast<std::uint16_t>(1u << channel);
    m_player->setChannelSolo(channel, solo);
    emit channelsChanged();
}

// Gives the song its remembered tempo and transpose, found by the hash of its bytes, so a renamed
// copy finds them too. Without a hash or an entry it applies SongHand's defaults, which also
// clears what the previous song had.
void PlayerCore::applySongHand()
{
    SongHand hand;
    m_songRemembered = false;
    if (!m_songHash.isEmpty()) {
        try {
            QList<SongHand> hands = loadSongHands();
            const auto found = std::find_if(hands.begin(), hands.end(),
                                            [this](const SongHand& h) { return h.hash == m_songHash; });
            if (found != hands.end()) {
                // Copied before the erase below invalidates found. As hand is set before the list
                // is stored, a failed write still leaves the song its values.
                hand = *found;
                m_songRemembered = true;
                // The song played last is the last to be dropped.
                if (found != hands.begin()) {
                    hands.erase(found);
                    hands.prepend(hand);
                    storeSongHands(hands);
                }
            }
        } catch (const RegistryError& error) {
            sayStoreError(error);
        }
    }
    applyTempo(hand.tempo);
    applyTranspose(hand.transpose);

    // Mutes and solos do not carry over to the next song. The masks are zeroed after the loop,
    // because channelMuted and channelSolo tell it which channels to reset; one signal then covers
    // them all.
    if (m_muted || m_solo) {
        for (int channel = 0; channel < channelCount; ++channel) {
            if (channelMuted(channel))
                m_player->setChannelMuted(channel, false);
            if (channelSolo(channel))
                m_player->setChannelSolo(channel, false);
        }
        m_muted = 0;
        m_solo = 0;
        emit channelsChanged();
    }
}

bool PlayerCore::songRemembered() const
{
    return hasSong() && m_songRemembered;
}

// Puts the song's current values at the front of the stored list. The old entry goes first, so a
// hash appears at most once. A store error is only printed, and the values stay in force for this
// song.
void PlayerCore::rememberSong()
{
    const QString hash = songHash();
    if (hash.isEmpty())
        return;  // no song: the values hold until one is put in place
    try {
        QList<SongHand> hands = loadSongHands();
        hands.erase(std::remove_if(hands.begin(), hands.end(), [&](const SongHand& h) { return h.hash == hash; }),
                    hands.end());
        // The plain values need no entry: a song without one plays at them.
        m_songRemembered = m_tempo != 100 || m_transpose != 0;
        if (m_songRemembered)
            hands.prepend({hash, m_tempo, m_transpose});
        // New and replayed songs are at the front, so the cut at the end drops those untouched
        // longest.
        while (hands.size() > maxRememberedSongs)
            hands.removeLast();
        storeSongHands(hands);
    } catch (const RegistryError& error) {
        sayStoreError(error);
    }
}

void PlayerCore::forgetSong()
{
    if (songHash().isEmpty())
        return;
    applyTempo(100);
    applyTranspose(0);
    // At tempo 100 and transpose 0 this removes the song's entry and adds none.
    rememberSong();
}

// Stored numbers may lie outside the limits, so they are clamped here, before anything is applied
// or written back.
QList<PlayerCore::SongHand> PlayerCore::loadSongHands() const
{
    QList<SongHand> hands = m_settings.songHands();
    for (SongHand& hand : hands) {
        hand.tempo = std::clamp(hand.tempo, minTempo, maxTempo);
        hand.transpose = std::clamp(hand.transpose, -maxTranspose, maxTranspose);
    }
    return hands;
}

void PlayerCore::storeSongHands(const QList<SongHand>& hands)
{
    m_settings.setSongHands(hands);
}

// Compares the player's state now with what was last seen, rather than trusting one call per
// change: two ends between calls give one songEnded.
void PlayerCore::deviceStateChanged()
{
    const int mode = m_player->Mode();
    if (mode != m_lastMode) {
        m_lastMode = mode;
        emit modeChanged(mode);
    }
    const std::uint64_t ended = m_player->endedCount();
    if (ended != m_lastEnded) {
        // Set before songEnded, since putInPlace may store a newer count during that call; set
        // afterwards, this older value would overwrite it.
        m_lastEnded = ended;
        songEnded();
    }
    emit stateChanged();
}

void PlayerCore::songEnded()
{
    if (!hasSong())
        return;
    // Repeat Track loops inside the engine; a device that cannot loop plays the song again.
    if (m_repeat == Repeat::Track || (m_repeat == Repeat::Playlist && m_queue.size() == 1)) {
        m_player->Play();  // from the beginning: the control rewinds a song at its end
        return;
    }
    // A file opened alone ends as a single song does.
    if (m_queue.single() || m_queue.size() < 2)
        return;
    // After the last song without Repeat Playlist no next one is found, and the player stays at
    // the end.
    stepQueue(true);
}

void PlayerCore::rememberRecent(const QString& path)
{
    // Made absolute so that a file opened by a relative path and by its full path has one entry; a
    // repeated file moves to the front.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_recent.removeAll(absolute);
    m_recent.prepend(absolute);
    while (m_recent.size() > maxRecent)
        m_recent.removeLast();
    // A list that cannot be stored is no reason to stop a song from playing: the store says
    // so on stderr.
    m_settings.setRecentFiles(m_recent);
}

void PlayerCore::loadSettings()
{
    try {
        m_repeat = m_settings.repeat();
        m_queue.setShuffle(m_settings.shuffle());
        m_recent = m_settings.recentFiles().mid(0, maxRecent);
        if (const std::optional<int> volume = m_settings.volume())
            m_volume = std::clamp(*volume, 0, 100);
    } catch (const RegistryError& error) {
        // The store's own error box comes when the settings are next read; play meanwhile.
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    // Runs after a failed load too: the player gets the values read before the error and the
    // earlier ones for the rest.
    m_player->setLooping(m_repeat == Repeat::Track);
    m_player->setVolume(m_volume / 100.0);
}

void PlayerCore::quit()
{
    // Ends the event loop; the windows and the device go afterwards, in the entry.
    QCoreApplication::exit(0);
}

// Two of the hooks hold this object's pointer, so they must not be called once it is gone. Errors
// leave checkSoundFont and apply as text, an empty string meaning success.
OutputHooks PlayerCore::outputHooks()
{
    OutputHooks hooks;
    hooks.current = [this] { return m_player->output(); };
    hooks.defaultSoundFont = [] {
        try {
            return pathText(midi::findSoundFont({}));
        } catch (const midi::SynthError&) {
            return QString();
        }
    };
    hooks.listPorts = []() -> std::optional<QStringList> {
        auto ports = midi::listJackMidiInputs();
        // PipeWire is asked only when JACK gives nullopt; a JACK server without ports gives an
        // empty list, which stands.
        if (!ports)
            ports = midi::listPipeWireMidiInputs();  // a PipeWire desktop without JACK
        if (!ports)
            return std::nullopt;
        QStringList names;
        for (const auto& port : *ports)
            names << QString::fromStdString(port);
        return names;
    };
    hooks.checkSoundFont = [](const QString& path) {
        return QString::fromLocal8Bit(midi::soundFontProblem(pathBytes(path)));
    };
    hooks.apply = [this](const midi::OutputChoice& choice) {
        try {
            m_player->setOutput(choice);
        } catch (const DeviceError& error) {
            return QString::fromLocal8Bit(error.what());
        }
        return QString();
    };
    return hooks;
}
