#include "playback/sequencerdevice.h"

#include "core/mediatypes.h"
#include "midi/base/bankbeside.h"
#include "midi/base/midibytes.h"
#include "midi/engine/engine.h"
#include "playback/outputwords.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

SequencerDevice::SequencerDevice(DeviceOptions options) : m_options(std::move(options)) {}

SequencerDevice::~SequencerDevice() = default;

void SequencerDevice::prepare()
{
    if (m_engine)
        return;
    try {
        midi::EngineOptions options;
        options.output = m_options.output;
        options.audioDriver = m_options.audioDriver;
        m_engine = std::make_unique<midi::Engine>(std::move(options));
    } catch (const midi::SynthError& error) {
        throw DeviceError(error.what());
    }
    m_engine->setEventListener([](const midi::OutputEvent& event) {
        const std::string line = outputEventText(event);
        if (!line.empty())
            std::fprintf(stderr, "tonvik: %s\n", line.c_str());
    });
    m_engine->setStateListener(m_listener);
    m_engine->setLooping(m_looping);
}

void SequencerDevice::start()
{
    prepare();
    try {
        m_engine->startOutput();
    } catch (const midi::SynthError& error) {
        throw DeviceError(error.what());
    }
}

OpenedSong SequencerDevice::open(const std::string& fileName)
{
    start();
    if (fileName.empty()) {
        close();
        return {};
    }
    OpenedSong opened;
    try {
        // Read once: the same bytes are the song and the key it is remembered by.
        const std::vector<std::uint8_t> bytes = midi::readMidiBytes(fileName);
        const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
        opened.contentHash = QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex().toStdString();
        auto song = std::make_unique<midi::Song>(midi::parseMidi(bytes));
        song->bank = midi::bankFor(*song, fileName, m_options.banksBeside);
        opened.lyrics = std::make_shared<const midi::Lyrics>(midi::readLyrics(*song));
        if (opened.lyrics->cut)
            std::fprintf(stderr, "tonvik: %s: %.*s\n", fileName.c_str(), static_cast<int>(midi::wordsCutNote.size()),
                         midi::wordsCutNote.data());
        m_engine->load(std::move(song));
        if (const std::string& problem = m_engine->songBankProblem(); !problem.empty())
            std::fprintf(stderr, "tonvik: %s: %s; it plays with %s\n", fileName.c_str(), problem.c_str(),
                         m_engine->soundFontPath().c_str());
    } catch (const midi::MidiFileError& error) {
        throw DeviceError(error.what());
    } catch (const std::bad_alloc&) {
        throw DeviceError("The file is too large to play");
    }
    // Its own title: the karaoke title, else the first track's name when that is not a
    // tempo track's or an instrument's. The stream's name in the volume mixer is the title
    // the remote shows: that one, else the file's name.
    opened.title = opened.lyrics->title;
    m_engine->setMediaTitle(!opened.title.empty() ? opened.title : fileName.substr(fileName.rfind('/') + 1));
    opened.endedCount = m_engine->endedCount();
    return opened;
}

void SequencerDevice::close()
{
    if (m_engine)
        m_engine->close();
}

bool SequencerDevice::play(std::optional<std::int64_t> fromMs)
{
    if (!m_engine)
        return false;
    std::optional<std::int64_t> fromFrames;
    if (fromMs)
        fromFrames = m_engine->sequencer().framesOf(*fromMs * 1'000'000);
    return m_engine->sequencer().play(fromFrames);
}

bool SequencerDevice::pause()
{
    return m_engine && m_engine->sequencer().pause();
}

bool SequencerDevice::resume()
{
    return m_engine && m_engine->sequencer().resume();
}

bool SequencerDevice::stop()
{
    return m_engine && m_engine->sequencer().stop();
}

bool SequencerDevice::seekToStart()
{
    return m_engine && m_engine->sequencer().seekToStart();
}

bool SequencerDevice::seekMs(std::int64_t ms)
{
    if (!m_engine)
        return false;
    // Clamped first: a remote may ask for any 64-bit time, and nanoseconds would overflow.
    ms = std::clamp<std::int64_t>(ms, 0, lengthMs());
    return m_engine->sequencer().seek(m_engine->sequencer().framesOf(ms * 1'000'000));
}

bool SequencerDevice::seekByMs(std::int64_t deltaMs)
{
    if (!m_engine)
        return false;
    // Clamped first, as seekMs: no move goes farther than the song is long.
    const std::int64_t length = lengthMs();
    deltaMs = std::clamp<std::int64_t>(deltaMs, -length, length);
    const std::int64_t frames = m_engine->sequencer().framesOf(std::abs(deltaMs) * 1'000'000);
    return m_engine->sequencer().seekBy(deltaMs < 0 ? -frames : frames);
}

int SequencerDevice::mode() const
{
    if (!m_engine)
        return mpNotReady;
    switch (m_engine->sequencer().mode()) {
    case midi::SequencerMode::NotReady:
        return mpNotReady;
    case midi::SequencerMode::Stopped:
        return mpStopped;
    case midi::SequencerMode::Playing:
        return mpPlaying;
    case midi::SequencerMode::Seeking:
        return mpSeeking;
    case midi::SequencerMode::Paused:
        return mpPaused;
    }
    return mpNotReady;
}

std::int64_t SequencerDevice::positionMs() const
{
    return m_engine ? m_engine->sequencer().msOf(m_engine->sequencer().heardFrames()) : 0;
}

std::int64_t SequencerDevice::lengthMs() const
{
    return m_engine ? m_engine->sequencer().msOf(m_engine->sequencer().lengthFrames()) : 0;
}

void SequencerDevice::setStateListener(std::function<void()> listener)
{
    m_listener = std::move(listener);
    if (m_engine)
        m_engine->setStateListener(m_listener);
}

std::string SequencerDevice::outputProblem() const
{
    return m_engine ? outputProblemText(m_engine->outputProblem()) : std::string();
}

std::uint64_t SequencerDevice::endedCount() const
{
    return m_engine ? m_engine->endedCount() : 0;
}

void SequencerDevice::setLooping(bool on)
{
    m_looping = on;
    if (m_engine)
        m_engine->setLooping(on);
}

void SequencerDevice::setHand(const HandState& hand)
{
    // A device that has not started keeps nothing: the core gives the hand again after the
    // first open, which makes the engine.
    if (!m_engine)
        return;
    m_engine->setVolume(hand.volume);
    m_engine->setTempo(hand.tempo);
    m_engine->setTranspose(hand.transpose);
    m_engine->setEffects(hand.reverb, hand.chorus);
    for (int channel = 0; channel < midi::channelCount; ++channel) {
        m_engine->setChannelMuted(channel, midi::hand::has(hand.muted, channel));
        m_engine->setChannelSolo(channel, midi::hand::has(hand.solo, channel));
    }
}

float SequencerDevice::channelLevel(int channel) const
{
    if (!m_engine || channel < 0 || channel >= midi::channelCount)
        return 0.0f;
    return m_engine->channelLevel(channel);
}

std::string SequencerDevice::channelProgramName(int channel) const
{
    if (!m_engine || !m_engine->hasSong() || channel < 0 || channel >= midi::channelCount)
        return {};
    return m_engine->channelProgramName(channel);
}

midi::OutputChoice SequencerDevice::output() const
{
    return m_engine ? m_engine->output() : m_options.output;
}

void SequencerDevice::setOutput(const midi::OutputChoice& choice)
{
    if (!m_engine) {
        m_options.output = choice;  // the first open starts with it
        return;
    }
    // Another MIDI port is asked of its server first: one that is not there, or does not
    // answer, is refused at once and the output plays on as it was, rather than switching to
    // a port that plays nothing while the engine waits for a server.
    if (!choice.usesSynth() && choice.midiOut != m_engine->output().midiOut) {
        const std::string problem = portUnreachableText(choice, midi::listMidiInputs());
        if (!problem.empty())
            throw DeviceError(problem);
    }
    try {
        m_engine->setOutput(choice);
    } catch (const midi::SynthError& error) {
        throw DeviceError(error.what());
    }
}

std::string SequencerDevice::driverName() const
{
    return m_engine ? m_engine->driverName() : std::string();
}

std::unique_ptr<Playback> makeSequencerDevice(const DeviceOptions& options)
{
    return std::make_unique<SequencerDevice>(options);
}
