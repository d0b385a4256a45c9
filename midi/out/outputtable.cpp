// The table of outputs: every output this build knows, in the order they are tried, and what
// the rest of the program asks of it. The one place that knows the concrete outputs.
#include "midi/out/output.h"

#include "midi/out/audiooutput.h"
#include "midi/out/jackmidi.h"
#include "midi/out/pipewiremidi.h"
#include "midi/out/pulseoutput.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace midi {

namespace {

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

template <class Port>
std::unique_ptr<Output> portRow(const OutputPlace& place)
{
    return Port::open(place.sequencer, place.portTarget, place.startReset);
}

} // namespace

const std::vector<OutputRow>& outputTable()
{
    static const std::vector<OutputRow> table = {
        {pulseaudio, OutputKind::Audio, "PulseAudio (or PipeWire's PulseAudio server)", &pulseRow},
        {alsa, OutputKind::Audio, "ALSA's default device", &audioRow<alsa>},
        {sdl2, OutputKind::Audio, "SDL2's audio", &audioRow<sdl2>},
        {jack, OutputKind::Audio, "JACK audio, connected to the system's playback ports", &audioRow<jack>},
        {null, OutputKind::Audio, "no sound: a clock of its own at the audio's pace", &audioRow<null>, false},
        {JackMidiOutput::driver, OutputKind::MidiPort, "a JACK MIDI port", &portRow<JackMidiOutput>, true, "JACK",
         &listJackMidiInputs},
        {PipeWireMidiOutput::driver, OutputKind::MidiPort, "a PipeWire MIDI port", &portRow<PipeWireMidiOutput>,
         true, "PipeWire", &listPipeWireMidiInputs},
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

std::vector<std::string> defaultAudioDrivers()
{
    std::vector<std::string> names;
    for (const OutputRow& row : outputTable())
        if (row.kind == OutputKind::Audio && row.tried)
            names.emplace_back(row.name);
    return names;
}

std::vector<const OutputRow*> midiPortOutputs()
{
    std::vector<const OutputRow*> rows;
    for (const OutputRow& row : outputTable())
        if (row.kind == OutputKind::MidiPort && row.tried)
            rows.push_back(&row);
    return rows;
}

std::string midiServerNames()
{
    std::string names;
    for (const OutputRow* row : midiPortOutputs())
        names += (names.empty() ? "" : " or ") + std::string(row->server);
    return names;
}

std::unique_ptr<Output> openMidiPort(const OutputPlace& place)
{
    for (const OutputRow* row : midiPortOutputs()) {
        try {
            return row->make(place);
        } catch (const OutputError&) {
            // Its server does not run: the next one's may.
        }
    }
    throw OutputError("No " + midiServerNames() + " server runs (MIDI output)");
}

namespace {

std::atomic<int> stuckListings{0};

// One server's listing, shared between the thread that asks and the one that waits.
struct Listing {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::vector<std::string>> ports;
    bool givenUp = false;  // the waiter left: the asking thread counts itself stuck until it ends
};

} // namespace

MidiInputs listMidiInputs(std::chrono::milliseconds limit)
{
    return listMidiInputs(midiPortOutputs(), limit);
}

MidiInputs listMidiInputs(const std::vector<const OutputRow*>& rows, std::chrono::milliseconds limit)
{
    MidiInputs inputs;
    for (const OutputRow* row : rows) {
        if (!row->listInputs)
            continue;
        auto listing = std::make_shared<Listing>();
        // Detached: a client library that waits for a stopped server may never return, and
        // nothing may wait for it (not even the program's end).
        std::thread([listing, list = row->listInputs] {
            auto ports = list();
            std::lock_guard lock(listing->lock);
            listing->ports = std::move(ports);
            listing->done = true;
            if (listing->givenUp)
                stuckListings.fetch_sub(1);
            listing->answered.notify_all();
        }).detach();
        std::unique_lock lock(listing->lock);
        if (!listing->answered.wait_for(lock, limit, [&] { return listing->done; })) {
            listing->givenUp = true;
            stuckListings.fetch_add(1);
            inputs.silent.emplace_back(row->server);
            continue;
        }
        if (listing->ports) {
            inputs.output = row;
            inputs.ports = std::move(*listing->ports);
            return inputs;
        }
    }
    return inputs;
}

int listingsStuck()
{
    return stuckListings.load();
}

} // namespace midi
