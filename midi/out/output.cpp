#include "midi/out/output.h"

#include "midi/out/audiooutput.h"
#include "midi/out/jackmidi.h"
#include "midi/out/pipewiremidi.h"
#include "midi/out/pulseoutput.h"

#include <future>
#include <thread>

namespace midi {

// Defined only by the probe a test preloads (tests/support/audioprobe.cpp).
extern "C" {
__attribute__((weak)) void tonvik_audio_block_begin();
__attribute__((weak)) void tonvik_audio_block_end();
}

AudioBlockMark::AudioBlockMark() noexcept
{
    if (tonvik_audio_block_begin)
        tonvik_audio_block_begin();
}

AudioBlockMark::~AudioBlockMark()
{
    if (tonvik_audio_block_end)
        tonvik_audio_block_end();
}

void CallbackGate::close() noexcept
{
    m_closed.store(true);
    while (m_inside.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

namespace {

std::atomic<int> closingOutputs{0};

std::unique_ptr<Output> makeAudio(std::string_view name, const OutputPlace& place)
{
    if (!place.synth)
        throw OutputError("The " + std::string(name) + " audio output needs the built-in synthesiser");
    return AudioOutput::openDriver(*place.synth, place.sequencer, std::string(name));
}

template <const char* name>
std::unique_ptr<Output> audioRow(const OutputPlace& place)
{
    return makeAudio(name, place);
}

constexpr char pulseaudio[] = "pulseaudio";
constexpr char alsa[] = "alsa";
constexpr char sdl2[] = "sdl2";
constexpr char jack[] = "jack";
constexpr char null[] = "null";

std::unique_ptr<Output> pulseRow(const OutputPlace& place)
{
    if (!place.synth)
        throw OutputError("The pulseaudio audio output needs the built-in synthesiser");
    return openPulseOutput(place.sequencer);
}

std::unique_ptr<Output> jackMidiRow(const OutputPlace& place)
{
    return JackMidiOutput::open(place.sequencer, place.portTarget, place.startReset);
}

std::unique_ptr<Output> pipeWireMidiRow(const OutputPlace& place)
{
    return PipeWireMidiOutput::open(place.sequencer, place.portTarget, place.startReset);
}

} // namespace

bool Output::release(std::unique_ptr<Output> output, std::chrono::milliseconds grace)
{
    if (!output)
        return true;
    output->gate().close();
    output->wakeCutOff();
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    closingOutputs.fetch_add(1);
    std::thread([output = std::move(output), closed]() mutable {
        output.reset();
        closingOutputs.fetch_sub(1);
        closed->set_value();
    }).detach();
    return done.wait_for(grace) == std::future_status::ready;
}

int Output::stillClosing()
{
    return closingOutputs.load();
}

const std::vector<OutputRow>& outputTable()
{
    static const std::vector<OutputRow> table = {
        {pulseaudio, OutputKind::Audio, "PulseAudio (or PipeWire's PulseAudio server)", &pulseRow},
        {alsa, OutputKind::Audio, "ALSA's default device", &audioRow<alsa>},
        {sdl2, OutputKind::Audio, "SDL2's audio", &audioRow<sdl2>},
        {jack, OutputKind::Audio, "JACK audio, connected to the system's playback ports", &audioRow<jack>},
        {null, OutputKind::Audio, "no sound: a clock of its own at the audio's pace", &audioRow<null>},
        {JackMidiOutput::driver, OutputKind::MidiPort, "a JACK MIDI port", &jackMidiRow},
        {PipeWireMidiOutput::driver, OutputKind::MidiPort, "a PipeWire MIDI port", &pipeWireMidiRow},
    };
    return table;
}

const OutputRow* findOutput(std::string_view name)
{
    for (const OutputRow& row : outputTable())
        if (row.name == name)
            return &row;
    return nullptr;
}

std::unique_ptr<Output> makeOutput(std::string_view name, const OutputPlace& place)
{
    // A name not in the table may still be one of FluidSynth's own drivers (oss, pipewire, ...).
    const OutputRow* row = findOutput(name);
    return row ? row->make(place) : makeAudio(name, place);
}

} // namespace midi
