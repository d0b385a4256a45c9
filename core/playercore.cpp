#include "core/playercore.h"

#include "platform/errorbox.h"
#include "platform/regstore.h"
#include "core/outputsetting.h"
#include "core/playlist.h"
#include "core/queuedcall.h"
#include "core/words.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// A folder holds few files; this bounds a walk past files that do not open all the same.
constexpr int maxFolderSteps = 100000;

constexpr const char* noDeviceOpen = "No MCI device open";

namespace hand = midi::hand;

void sayStoreError(const RegistryError& error)
{
    std::fprintf(stderr, "tonvik: %s\n", error.what());
}

} // namespace

PlayerCore::PlayerCore(DeviceFactory deviceFactory, QObject* parent)
    : QObject(parent), m_factory(std::move(deviceFactory))
{
    loadSettings();
    connect(&m_folder, &FolderList::listed, this, &PlayerCore::folderListed);
}

PlayerCore::~PlayerCore()
{
    stopExpanding();
    if (!m_device)
        return;
    // Waits for a call of the listener that is running: none comes after this.
    m_device->setStateListener({});
    if (m_open)
        m_device->close();
}

Playback& PlayerCore::device()
{
    if (!m_device) {
        m_device = m_factory();
        // The listener runs on the engine's watchdog thread; the news is handled here.
        m_device->setStateListener([this] { tellState(); });
        m_device->setLooping(m_repeat == Repeat::Track);
    }
    return *m_device;
}

void PlayerCore::tellState()
{
    QMetaObject::invokeMethod(this, &PlayerCore::deviceStateChanged, Qt::QueuedConnection);
}

void PlayerCore::openSong(const QString& fileName)
{
    // A file replaces the song in place: the device reads it before it lets the old one go,
    // so the presets both songs use stay loaded, and a file that cannot be read leaves the
    // old song playing. Opening without a file closes what is open.
    const bool replacing = m_open && !m_openFileName.isEmpty() && !fileName.isEmpty();
    if (!replacing)
        closeSong();
    OpenedSong song = device().open(pathBytes(fileName));
    m_open = true;
    m_openFileName = fileName;
    m_song = std::move(song);
    if (!m_song.lyrics)
        m_song.lyrics = std::make_shared<const midi::Lyrics>();
    m_lastEnded = m_song.endedCount;
    // The first opening makes the engine behind the device: it takes the hand from here on.
    if (!m_deviceStarted) {
        m_deviceStarted = true;
        giveHand();
    }
    tellState();
}

void PlayerCore::closeSong()
{
    if (!m_open)
        return;
    m_open = false;
    m_openFileName.clear();
    m_song = OpenedSong();
    m_device->close();
    tellState();
}

void PlayerCore::playFrom(std::optional<std::int64_t> fromMs, bool rewindAtEnd)
{
    if (!m_open)
        return;
    const std::optional<std::int64_t> startAt = std::exchange(m_startAt, std::nullopt);
    if (!fromMs)
        fromMs = startAt;
    if (rewindAtEnd && !fromMs && m_device->positionMs() == m_device->lengthMs())
        m_device->seekToStart();
    m_device->play(fromMs);
}

void PlayerCore::halt()
{
    if (m_open)
        m_device->stop();
}

bool PlayerCore::hasSong() const
{
    // The device opened without a file (at start-up) has no song to offer.
    return mode() != mpNotReady && !m_openFileName.isEmpty();
}

QString PlayerCore::songPath() const
{
    return hasSong() ? m_openFileName : QString();
}

QString PlayerCore::title() const
{
    if (!hasSong())
        return {};
    // Older files often hold Latin-1 text; valid UTF-8 is taken as such.
    const std::string& own = m_song.title;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(QByteArrayView(own.data(), static_cast<qsizetype>(own.size())));
    if (utf8.hasError())
        decoded = QString::fromLatin1(own.data(), static_cast<qsizetype>(own.size()));
    if (!decoded.isEmpty())
        return shownText(decoded);
    return shownText(shownPath(m_openFileName.mid(m_openFileName.lastIndexOf(QLatin1Char('/')) + 1)));
}

std::shared_ptr<const midi::Lyrics> PlayerCore::lyrics() const
{
    static const auto none = std::make_shared<const midi::Lyrics>();
    return hasSong() ? m_song.lyrics : none;
}

std::int64_t PlayerCore::lengthMs() const
{
    return m_open ? m_device->lengthMs() : 0;
}

std::int64_t PlayerCore::positionMs() const
{
    return m_open ? m_device->positionMs() : 0;
}

int PlayerCore::mode() const
{
    if (!m_open)
        return mpNotReady;
    const int mode = m_device->mode();
    return mode >= mpNotReady && mode <= mpOpen ? mode : mpNotReady;
}

QString PlayerCore::outputProblem() const
{
    return m_device ? QString::fromLocal8Bit(m_device->outputProblem()) : QString();
}

void PlayerCore::putInPlace(const QString& path)
{
    openSong(path);
    // The song's own tempo and transpose are in place before its first note; a new song
    // is at its start, so it plays from there (or from where a Stop asked).
    applySongHand();
    m_device->play(std::exchange(m_startAt, std::nullopt));
    ++m_songNumber;
}

void PlayerCore::openFile(const QString& path)
{
    try {
        putInPlace(path);
    } catch (const DeviceError& error) {
        // The box names the file: a name handed over by a remote or typed into the dialog is
        // not on the panel, and "The file does not exist" alone does not say which.
        const QString reason = QString::fromLocal8Bit(error.what());
        if (reason.contains(path))
            throw;
        throw DeviceError((path + QStringLiteral(": ") + reason).toStdString());
    }
    stopExpanding();
    m_queue.setSingle(path);
    m_folderStepWaiting = 0;
    m_folder.follow(path);
    folderNeighboursChanged();
    emit songChanged();
    emit queueChanged();
    rememberRecent(path);
}

void PlayerCore::openSources(const QStringList& paths, bool append)
{
    if (paths.size() == 1 && !append && !isPlaylistFile(paths.first()) && !isFolder(paths.first())) {
        openFile(paths.first());
        return;
    }
    stopExpanding();
    for (const QString& path : paths)
        rememberRecent(path);

    m_opening = Opening();
    m_opening.number = ++m_openings;
    m_opening.expanding = true;
    m_opening.append = append && !m_queue.isEmpty();
    m_opening.queue = m_queue;  // keeps shuffle and its random numbers
    m_opening.queue.clear();
    const qsizetype limit = maxQueueSongs - (m_opening.append ? m_queue.size() : 0);
    const QStringList known = m_opening.append ? m_queue.songs() : QStringList();
    m_stopExpanding = false;
    // Folders and playlists are read on a thread of their own, so that the window answers
    // while a large one is read. The first song found is handed over at once, so that it
    // plays without waiting for the rest; the rest come in batches.
    m_expander = std::thread([this, number = m_opening.number, paths, limit, known] {
        constexpr qsizetype batchSize = 1000;
        QStringList batch;
        bool first = true;
        auto handOver = [&] {
            if (batch.isEmpty())
                return;
            callOnThreadOf(this, [this, number, songs = std::move(batch)] { songsFound(number, songs); });
            batch = QStringList();
        };
        QueueSources sources = expandSources(paths, limit, known, [&](const QString& song) {
            if (m_stopExpanding.load())
                return false;
            batch.append(song);
            if (std::exchange(first, false) || batch.size() >= batchSize)
                handOver();
            return true;
        });
        handOver();
        callOnThreadOf(this, [this, number, sources = std::move(sources)] { sourcesExpanded(number, sources); });
    });
}

bool PlayerCore::busy() const
{
    return m_opening.expanding || (m_queue.single() && !m_folder.ready());
}

void PlayerCore::stopExpanding()
{
    if (m_expander.joinable()) {
        m_stopExpanding = true;
        m_expander.join();
    }
    // What it has still handed over is not taken.
    m_opening.expanding = false;
}

void PlayerCore::songsFound(std::uint64_t opening, const QStringList& songs)
{
    if (opening != m_opening.number || !m_opening.expanding)
        return;
    m_opening.songs += songs.size();
    if (m_opening.append) {
        const int first = m_queue.size();
        m_queue.append(songs);
        if (!hasSong()) {
            PlayQueue queue = m_queue;
            queue.setCurrent(first - 1 >= 0 ? first - 1 : 0);
            if (stepTo(queue, true, false, &m_opening.skips)) {
                m_queue = queue;
                m_opening.started = true;
                saySkipped(m_opening.skips);
                emit songChanged();
            }
        }
        emit queueChanged();
        return;
    }
    if (m_opening.started) {
        m_queue.append(songs);
        emit queueChanged();
        return;
    }
    m_opening.queue.append(songs);
    if (!stepTo(m_opening.queue, true, false, &m_opening.skips))
        return;
    m_opening.started = true;
    saySkipped(m_opening.skips);
    m_queue = m_opening.queue;
    emit songChanged();
    emit queueChanged();
}

void PlayerCore::sourcesExpanded(std::uint64_t opening, const QueueSources& sources)
{
    if (opening != m_opening.number || !m_opening.expanding)
        return;
    m_expander.join();
    m_opening.expanding = false;
    m_opening.queue.clear();
    if (!sources.skipped.isEmpty()) {
        std::fprintf(stderr, "tonvik: %s\n",
                     pathBytes(skippedLine(sources.skipped.size(), sources.skipped.first())).c_str());
        m_skipped += static_cast<int>(sources.skipped.size());
    }
    if (sources.full)
        std::fprintf(stderr, "tonvik: a queue holds at most %s songs; the rest were left out\n",
                     qPrintable(QLocale(QLocale::English).toString(maxQueueSongs)));
    const QString firstError = m_opening.skips.first;
    saySkipped(m_opening.skips);
    emit queueChanged();
    if (m_opening.started || m_opening.append)
        return;
    // None of it opened: the song in place plays on, the queue stays, and a box says why.
    QString message;
    if (m_opening.songs == 0)
        message = sources.skipped.isEmpty() ? QStringLiteral("There are no MIDI files to play there")
                                            : QStringLiteral("Nothing there can be played: ") + sources.skipped.first();
    else
        message = QStringLiteral("None of the %1 songs can be played; the first: %2").arg(m_opening.songs).arg(firstError);
    showErrorBox(message);
}

bool PlayerCore::stepTo(PlayQueue& queue, bool forward, bool wrap, Skips* skips)
{
    Skips own;
    Skips& passed = skips ? *skips : own;
    bool opened = false;
    for (int tries = 0; tries < queue.size(); ++tries) {
        const std::optional<int> index = forward ? queue.advance(wrap) : queue.retreat(wrap);
        if (!index)
            break;
        const QString path = queue.songs()[*index];
        try {
            putInPlace(path);
            opened = true;
            break;
        } catch (const DeviceError& error) {
            skip(passed, path, QString::fromLocal8Bit(error.what()));
        }
    }
    saySkipped(own);
    return opened;
}

bool PlayerCore::stepInFolder(int step)
{
    QString from = m_queue.currentPath();
    // A folder that changed since it was listed is listed again first.
    m_folder.follow(from);
    if (!m_folder.ready()) {
        m_folderStepWaiting = step;
        return true;
    }
    Skips skips;
    for (int tries = 0; tries < maxFolderSteps; ++tries) {
        const QString path = m_folder.neighbour(from, step);
        if (path.isEmpty())
            break;
        try {
            putInPlace(path);
        } catch (const DeviceError& error) {
            skip(skips, path, QString::fromLocal8Bit(error.what()));
            from = path;
            continue;
        }
        saySkipped(skips);
        m_queue.setSingle(path);
        folderNeighboursChanged();
        emit songChanged();
        emit queueChanged();
        return true;
    }
    saySkipped(skips);
    return false;
}

void PlayerCore::folderListed()
{
    folderNeighboursChanged();
    emit queueChanged();
    const int step = std::exchange(m_folderStepWaiting, 0);
    if (step != 0 && m_queue.single())
        stepInFolder(step);
}

void PlayerCore::skip(Skips& skips, const QString& path, const QString& reason)
{
    ++m_skipped;
    if (skips.count++ == 0)
        skips.first = path + QStringLiteral(": ") + reason;
}

void PlayerCore::saySkipped(Skips& skips)
{
    if (skips.count > 0)
        std::fprintf(stderr, "tonvik: %s\n", pathBytes(skippedLine(skips.count, skips.first)).c_str());
    skips = Skips();
}

void PlayerCore::play()
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    playFrom(std::nullopt);
}

void PlayerCore::pause()
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    switch (m_device->mode()) {
    case mpPlaying:
        m_device->pause();
        break;
    case mpPaused:
        if (!m_device->resume())
            playFrom(std::nullopt);
        break;
    default:
        break;
    }
}

void PlayerCore::stop()
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    m_device->stop();
    m_startAt = 0;
}

bool PlayerCore::seek(std::int64_t ms)
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    if (!m_device->seekMs(ms))
        return false;
    emit seeked(m_device->positionMs());
    return true;
}

bool PlayerCore::seekBy(std::int64_t deltaMs)
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    if (!m_device->seekByMs(deltaMs))
        return false;
    emit seeked(m_device->positionMs());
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

void PlayerCore::previous()
{
    if (m_queue.isEmpty())
        return;
    const int mode = this->mode();
    const bool started = mode == mpPlaying || mode == mpPaused || mode == mpSeeking;
    if (started && positionMs() > previousRestartsAfterMs) {
        seek(0);
        return;
    }
    if (m_queue.single()) {
        if (!stepInFolder(-1) && started)
            seek(0);
        return;
    }
    if (!stepQueue(false) && started)
        seek(0);
}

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

void PlayerCore::folderNeighboursChanged()
{
    const QString path = m_queue.single() ? m_queue.currentPath() : QString();
    m_folderHasNext = !path.isEmpty() && !m_folder.neighbour(path, 1).isEmpty();
    m_folderHasPrevious = !path.isEmpty() && !m_folder.neighbour(path, -1).isEmpty();
}

void PlayerCore::setRepeat(Repeat repeat)
{
    m_repeat = repeat;
    // The engine loops the song itself, without a gap, honouring the file's loop points.
    if (m_device)
        m_device->setLooping(repeat == Repeat::Track);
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
    const hand::Volume volume = hand::Volume::nearest(percent);
    if (volume == m_hand.volume)
        return;
    m_hand.volume = volume;
    giveHand();
    emit volumeChanged(volume.percent());
    // The level is heard at once; a store that cannot be written only loses it for the next start.
    m_settings.setVolume(volume.percent());
}

void PlayerCore::setReverb(hand::Effect reverb)
{
    if (reverb == m_hand.reverb)
        return;
    m_hand.reverb = reverb;
    giveHand();
    try {
        m_settings.setReverb(reverb);
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
}

void PlayerCore::setChorus(hand::Effect chorus)
{
    if (chorus == m_hand.chorus)
        return;
    m_hand.chorus = chorus;
    giveHand();
    try {
        m_settings.setChorus(chorus);
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
}

void PlayerCore::setTempo(int percent)
{
    const hand::Tempo tempo = hand::Tempo::nearestStep(percent);
    if (tempo == m_hand.tempo)
        return;
    applyTempo(tempo);
    giveHand();
    rememberSong();
}

void PlayerCore::setTranspose(int semitones)
{
    const hand::Transpose transpose = hand::Transpose::nearest(semitones);
    if (transpose != m_hand.transpose) {
        m_hand.transpose = transpose;
        giveHand();
        rememberSong();
    }
}

void PlayerCore::applyTempo(hand::Tempo tempo)
{
    if (tempo == m_hand.tempo)
        return;
    m_hand.tempo = tempo;
    emit tempoChanged(tempo.percent());
}

void PlayerCore::setChannelMuted(int channel, bool muted)
{
    setChannels(m_hand.muted, hand::with(m_hand.muted, channel, muted));
}

void PlayerCore::setChannelSolo(int channel, bool solo)
{
    setChannels(m_hand.solo, hand::with(m_hand.solo, channel, solo));
}

void PlayerCore::setChannels(hand::Channels& channels, hand::Channels now)
{
    if (now == channels)
        return;
    channels = now;
    giveHand();
    emit channelsChanged();
}

void PlayerCore::giveHand()
{
    if (m_device)
        m_device->setHand(m_hand);
}

float PlayerCore::channelLevel(int channel) const
{
    if (!m_device || !hand::bit(channel))
        return 0.0f;
    return std::clamp(m_device->channelLevel(channel), 0.0f, 1.0f);
}

QString PlayerCore::channelProgramName(int channel) const
{
    if (!m_device || !hand::bit(channel))
        return {};
    return QString::fromStdString(m_device->channelProgramName(channel));
}

void PlayerCore::applySongHand()
{
    SongHand hand;
    m_songRemembered = false;
    const QString hash = songHash();
    if (!hash.isEmpty()) {
        try {
            QList<SongHand> hands = loadSongHands();
            const auto found = std::find_if(hands.begin(), hands.end(),
                                            [&hash](const SongHand& h) { return h.hash == hash; });
            if (found != hands.end()) {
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
    m_hand.transpose = hand.transpose;
    // Every song put in place starts with all channels sounding.
    const bool channelsWere = m_hand.muted || m_hand.solo;
    m_hand.muted = 0;
    m_hand.solo = 0;
    giveHand();
    if (channelsWere)
        emit channelsChanged();
}

bool PlayerCore::songRemembered() const
{
    return hasSong() && m_songRemembered;
}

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
        m_songRemembered = m_hand.tempo != hand::Tempo() || m_hand.transpose != hand::Transpose();
        if (m_songRemembered)
            hands.prepend({hash, m_hand.tempo, m_hand.transpose});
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
    applyTempo(hand::Tempo());
    m_hand.transpose = hand::Transpose();
    giveHand();
    rememberSong();
}

QList<PlayerCore::SongHand> PlayerCore::loadSongHands() const
{
    QList<SongHand> hands;
    for (const Settings::SongHand& stored : m_settings.songHands())
        hands << SongHand{stored.hash, hand::Tempo::nearestStep(stored.tempo), hand::Transpose::nearest(stored.transpose)};
    return hands;
}

void PlayerCore::storeSongHands(const QList<SongHand>& hands)
{
    QList<Settings::SongHand> stored;
    for (const SongHand& hand : hands)
        stored << Settings::SongHand{hand.hash, hand.tempo.percent(), hand.transpose.semitones()};
    m_settings.setSongHands(stored);
}

void PlayerCore::deviceStateChanged()
{
    const std::uint64_t ended = m_device ? m_device->endedCount() : 0;
    if (ended != m_lastEnded) {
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
        playFrom(std::nullopt);  // from the beginning: a song at its end is rewound
        return;
    }
    // A file opened alone ends as a single song does.
    if (m_queue.single() || m_queue.size() < 2)
        return;
    stepQueue(true);
}

void PlayerCore::rememberRecent(const QString& path)
{
    const QString absolute = absolutePathOf(path);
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
            m_hand.volume = hand::Volume::nearest(*volume);
        m_hand.reverb = m_settings.reverb();
        m_hand.chorus = m_settings.chorus();
    } catch (const RegistryError& error) {
        // The store's own error box comes when the settings are next read; play meanwhile.
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
}

void PlayerCore::quit()
{
    // Ends the event loop; the windows and the device go afterwards, in the entry.
    QCoreApplication::exit(0);
}

OutputHooks PlayerCore::outputHooks()
{
    OutputHooks hooks;
    hooks.current = [this] { return output(); };
    hooks.apply = [this](const midi::OutputChoice& choice) {
        try {
            setOutput(choice);
        } catch (const DeviceError& error) {
            return QString::fromLocal8Bit(error.what());
        }
        return QString();
    };
    return hooks;
}

midi::OutputChoice PlayerCore::output() const
{
    return m_device ? m_device->output() : midi::OutputChoice();
}

void PlayerCore::setOutput(const midi::OutputChoice& choice)
{
    if (!m_device)
        throw DeviceError(noDeviceOpen);
    m_device->setOutput(choice);
    // The new output plays with the listener's hand, whatever the old one held.
    giveHand();
    tellState();
}
