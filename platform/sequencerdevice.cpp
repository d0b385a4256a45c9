#include "platform/sequencerdevice.h"

#include "midi/audiooutput.h"
#include "midi/sequencer.h"
#include "midi/synth.h"

SequencerDevice::SequencerDevice(DeviceOptions options) : m_options(std::move(options)) {}

SequencerDevice::~SequencerDevice()
{
    // The audio callbacks end first; then nothing else touches the sequencer or the synth.
    m_output.reset();
    m_sequencer.reset();
    m_synth.reset();
}

void SequencerDevice::start()
{
    if (m_output)
        return;
    try {
        if (!m_synth)
            m_synth = std::make_unique<midi::Synth>(midi::findSoundFont(m_options.soundFont));
        if (!m_sequencer)
            m_sequencer = std::make_unique<midi::Sequencer>(*m_synth, midi::Synth::sampleRate);
        m_output = midi::AudioOutput::open(*m_synth, *m_sequencer, m_options.audioDriver);
    } catch (const midi::SynthError& error) {
        throw DeviceError(error.what());
    }
}

void SequencerDevice::open(const std::string& fileName)
{
    start();
    if (fileName.empty()) {
        close();
        return;
    }
    std::unique_ptr<midi::Song> song;
    try {
        song = std::make_unique<midi::Song>(midi::readMidiFile(fileName));
    } catch (const midi::MidiFileError& error) {
        throw DeviceError(error.what());
    } catch (const std::bad_alloc&) {
        throw DeviceError("The file is too large to play");
    }
    const auto presets = midi::presetsOfSong(*song);
    // The old song goes first (silenced, its presets unpinned), then the new one's presets
    // are loaded here on the GUI thread before the song can play.
    close();
    m_synth->pinPresets(presets);
    m_sequencer->setSong(std::move(song));
}

void SequencerDevice::close()
{
    if (!m_sequencer)
        return;
    // The old song is freed here, on this thread, after the audio callback has let go of it.
    m_sequencer->setSong(nullptr).reset();
    m_synth->pinPresets({});
}

bool SequencerDevice::play(std::optional<std::int64_t> fromMs)
{
    if (!m_sequencer)
        return false;
    std::optional<std::int64_t> fromFrames;
    if (fromMs)
        fromFrames = m_sequencer->framesOf(*fromMs * 1'000'000);
    return m_sequencer->play(fromFrames);
}

bool SequencerDevice::pause()
{
    return m_sequencer && m_sequencer->pause();
}

bool SequencerDevice::resume()
{
    return m_sequencer && m_sequencer->resume();
}

bool SequencerDevice::stop()
{
    return m_sequencer && m_sequencer->stop();
}

bool SequencerDevice::seekToStart()
{
    return m_sequencer && m_sequencer->seekToStart();
}

int SequencerDevice::mode() const
{
    return m_sequencer ? static_cast<int>(m_sequencer->mode()) : mpNotReady;
}

std::int64_t SequencerDevice::positionMs() const
{
    return m_sequencer ? m_sequencer->msOf(m_sequencer->positionFrames()) : 0;
}

std::int64_t SequencerDevice::lengthMs() const
{
    return m_sequencer ? m_sequencer->msOf(m_sequencer->lengthFrames()) : 0;
}

std::string SequencerDevice::driverName() const
{
    return m_output ? m_output->driverName() : std::string();
}

std::unique_ptr<MediaDevice> makeSequencerDevice(const DeviceOptions& options)
{
    return std::make_unique<SequencerDevice>(options);
}
