/*
 * Plays songs by passing each call on to a midi::Engine that is made on first need and then kept
 * from song to song. Opening prepares the engine, starts its output and loads the file; playing,
 * pausing, seeking and mode queries then go to the engine's sequencer. Looping, the listener and
 * the volume, tempo, transpose and channel settings are stored here as well, so they can be set
 * before there is an engine and are handed over once it is made. Until then queries give neutral
 * answers such as 0, false or mpNotReady. Engine and file errors caught here leave as DeviceError.
 */
#include "platform/sequencerdevice.h"

#include "midi/engine.h"
#include "midi/midibytes.h"
#include "platform/mediatypes.h"
#include "platform/outputwords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

SequencerDevice::SequencerDevice(DeviceOptions options) : m_options(std::move(options)) {}

SequencerDevice::~SequencerDevice() = default;

// Does nothing once an engine exists. When the constructor throws, m_engine stays null, so the
// next call tries again from the start.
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
    // From here on the new engine catches up with what the setters stored while there was none.
    m_engine->setStateListener(m_listener);
    m_engine->setLooping(m_looping);
    applyHand();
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

void SequencerDevice::open(const std::string& fileName)
{
    // Runs before the name is looked at, so an empty name still makes the engine and starts the
    // output, and then closes whatever song was loaded.
    start();
    if (fileName.empty()) {
        close();
        return;
    }
    try {
        // The load comes first because a MidiFileError from it skips the next line, which leaves
        // m_lyrics with the words of the previous song.
        m_engine->load(fileName);
        m_lyrics = std::make_shared<const midi::Lyrics>(midi::readLyrics(*m_engine->sequencer().song()));
        // The stream's name in the volume mixer: the title the remote shows (the file's name
        // without one, which the load has set).
        if (!m_lyrics->title.empty())
            m_engine->setMediaTitle(m_lyrics->title);
    } catch (const midi::MidiFileError& error) {
        throw DeviceError(error.what());
    }
}

void SequencerDevice::close()
{
    if (m_engine)
        m_engine->close();
    // Drops only the device's own reference; a caller still holding the shared pointer keeps its
    // lyrics.
    m_lyrics.reset();
}

bool SequencerDevice::play(std::optional<std::int64_t> fromMs)
{
    if (!m_engine)
        return false;
    std::optional<std::int64_t> fromFrames;
    // framesOf takes nanoseconds, so 1500 ms goes in as 1,500,000,000. Without fromMs the optional
    // stays empty and the sequencer picks the starting point.
    if (fromMs)
        fromFrames = m_engine->sequencer().framesOf(*fromMs * 1'000'000);
    return m_engine->sequencer().play(fromFrames);
}

bool SequencerDevice::pause()
{
    // False means either that there is no engine or that the sequencer declined; the caller cannot
    // tell the two apart.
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
    // In a song of 180,000 ms, a request for 200,000 arrives here as 180,000 and one for -5 as 0.
    return m_engine->sequencer().seek(m_engine->sequencer().framesOf(ms * 1'000'000));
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
    // Reached only by a value outside the cases above, which then counts as not ready.
    return mpNotReady;
}

std::int64_t SequencerDevice::positionMs() const
{
    return m_engine ? m_engine->sequencer().msOf(m_engine->sequencer().positionFrames()) : 0;
}

std::int64_t SequencerDevice::lengthMs() const
{
    return m_engine ? m_engine->sequencer().msOf(m_engine->sequencer().lengthFrames()) : 0;
}

std::string SequencerDevice::title() const
{
    // Its own title: the karaoke title, else the first track's name when that is not a
    // tempo track's or an instrument's.
    return m_lyrics ? m_lyrics->title : std::string();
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

// Uses m_engine unchecked, so it may be called only once the engine exists, as prepare does.
void SequencerDevice::applyHand()
{
    m_engine->setVolume(m_hand.volume);
    m_engine->setTempo(m_hand.tempo);
    m_engine->setTranspose(m_hand.transpose);
    for (int channel = 0; channel < midi::channelCount; ++channel) {
        // Bit c of the mask stands for channel c: a muted mask of 0x0005 mutes channels 0 and 2
        // and unmutes the others.
        m_engine->setChannelMuted(channel, (m_hand.muted >> channel) & 1);
        m_engine->setChannelSolo(channel, (m_hand.solo >> channel) & 1);
    }
}

void SequencerDevice::setVolume(double volume)
{
    // The finite test comes first because clamp would let a NaN through. NaN and both infinities
    // give 1.0, while 1.7 is cut to 1.0 and -0.2 to 0.0.
    m_hand.volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
    if (m_engine)
        m_engine->setVolume(m_hand.volume);
}

void SequencerDevice::setTempo(double factor)
{
    // An infinite factor gives the song's own tempo, 1.0, not the upper bound; a finite 3.0
    // becomes 2.0.
    m_hand.tempo = std::isfinite(factor) ? std::clamp(factor, 0.5, 2.0) : 1.0;
    if (m_engine)
        m_engine->setTempo(m_hand.tempo);
}

void SequencerDevice::setTranspose(int semitones)
{
    m_hand.transpose = std::clamp(semitones, -12, 12);
    if (m_engine)
        m_engine->setTranspose(m_hand.transpose);
}

// Sets or clears a channel's bit in a mask of the 16 channels; false for no such channel.
static bool setChannelBit(std::uint32_t& mask, int channel, bool on)
{
    // Must precede the shift, which is undefined for a negative count. The mask is untouched when
    // this returns false.
    if (channel < 0 || channel >= midi::channelCount)
        return false;
    // Channel 9 gives 0x200; setting it in 0x001 makes 0x201, and clearing it again leaves 0x001.
    const std::uint32_t bit = std::uint32_t{1} << channel;
    mask = on ? mask | bit : mask & ~bit;
    return true;
}

void SequencerDevice::setChannelMuted(int channel, bool muted)
{
    // The mask is updated before the engine is tested, so a mute set early is kept for applyHand;
    // a bad channel number stops here and never reaches the engine.
    if (setChannelBit(m_hand.muted, channel, muted) && m_engine)
        m_engine->setChannelMuted(channel, muted);
}

void SequencerDevice::setChannelSolo(int channel, bool solo)
{
    if (setChannelBit(m_hand.solo, channel, solo) && m_engine)
        m_engine->setChannelSolo(channel, solo);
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
    // Once there is an engine its own answer counts, since a later switch does not update
    // m_options.
    return m_engine ? m_engine->output() : m_options.output;
}

void SequencerDevice::setOutput(const midi::OutputChoice& choice)
{
    if (!m_engine) {
        m_options.output = choice;  // the first open starts with it
        return;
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

std::unique_ptr<MediaDevice> makeSequencerDevice(const DeviceOptions& options)
{
    // Cheap, as no engine is made yet; a synthesiser that cannot start shows up at the first open
    // instead.
    return std::make_unique<SequencerDevice>(options);
}
