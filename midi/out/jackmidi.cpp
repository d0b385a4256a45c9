#include "midi/out/jackmidi.h"

#include "midi/play/sequencer.h"
#include "midi/synth/synth.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace midi {

namespace {

// libjack prints its own complaints to stderr ("Cannot connect to server socket ..."),
// which say nothing a user can act on: we say what went wrong in our own words.
void quiet(const char*) {}

void silenceJackLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
}

jack_client_t* openClient(const char* name, jack_status_t* status)
{
    silenceJackLibrary();
    return jack_client_open(name, JackNoStartServer, status);
}

} // namespace

// ---- the sink ----

std::size_t JackMidiSink::openBuffer() noexcept
{
    m_buffer = m_cycleBuffer;
    // The buffer is empty at the start of the cycle: what it takes now is its largest.
    return m_buffer ? jack_midi_max_event_size(m_buffer) : 0;
}

bool JackMidiSink::writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                                 std::uint32_t frame) noexcept
{
    jack_midi_data_t* data = jack_midi_event_reserve(m_buffer, frame, head.size() + body.size());
    if (!data)
        return false;
    copyMessage(data, head, body);
    return true;
}

// ---- the output ----

JackMidiOutput::JackMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset)
    : PortOutput(driver, std::move(target)), m_sequencer(sequencer), m_sink(startReset)
{
}

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(Sequencer& sequencer, const std::string& target,
                                                     StartReset startReset)
{
    std::unique_ptr<JackMidiOutput> output(new JackMidiOutput(sequencer, target, startReset));
    jack_status_t status{};
    output->m_client = openClient(clientName, &status);
    if (!output->m_client)
        throw JackError("No JACK server runs (JACK MIDI output)");
    output->m_port = jack_port_register(output->m_client, portShortName, JACK_DEFAULT_MIDI_TYPE,
                                        JackPortIsOutput, 0);
    if (!output->m_port)
        throw JackError("JACK would not make a MIDI port for Tonvik");
    output->m_sampleRate = static_cast<int>(jack_get_sample_rate(output->m_client));
    output->m_sink.setSampleRate(output->m_sampleRate);
    jack_set_process_callback(output->m_client, &JackMidiOutput::process, output.get());
    jack_on_shutdown(output->m_client, &JackMidiOutput::shutdown, output.get());
    jack_set_port_registration_callback(output->m_client, &JackMidiOutput::portRegistered, output.get());
    jack_set_port_connect_callback(output->m_client, &JackMidiOutput::portConnected, output.get());
    if (jack_activate(output->m_client) != 0)
        throw JackError("JACK would not start Tonvik's MIDI client");
    return output;
}

JackMidiOutput::~JackMidiOutput()
{
    gate().close();
    if (m_client) {
        if (!m_serverGone.load())
            jack_deactivate(m_client);
        jack_client_close(m_client);
    }
}

std::string JackMidiOutput::portName() const
{
    return m_port ? jack_port_name(m_port) : std::string();
}

int JackMidiOutput::process(std::uint32_t frames, void* data)
{
    auto& self = *static_cast<JackMidiOutput*>(data);
    self.countCallback();
    void* buffer = jack_port_get_buffer(self.m_port, frames);
    jack_midi_clear_buffer(buffer);
    if (self.m_hold.load(std::memory_order_acquire) || !self.gate().enter())
        return 0;
    {
        const AudioBlockMark block;
        self.m_sink.setCycleBuffer(buffer);
        self.m_sequencer.process(static_cast<int>(frames), nullptr, nullptr);
        self.m_sink.setCycleBuffer(nullptr);
    }
    self.gate().leave();
    return 0;
}

void JackMidiOutput::shutdown(void* data)
{
    static_cast<JackMidiOutput*>(data)->m_serverGone.store(true);
}

// JACK's notification thread: only a flag for the thread that calls keepConnected().
void JackMidiOutput::portRegistered(std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->m_portsChanged.store(true);
}

void JackMidiOutput::portConnected(std::uint32_t, std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->m_portsChanged.store(true);
}

// Where the target stands; `connectable` says whether it is a MIDI input that is there
// and not connected yet.
PortTargetState JackMidiOutput::lookAtTarget(bool& connectable) const
{
    connectable = false;
    jack_port_t* port = jack_port_by_name(m_client, m_target.c_str());
    if (!port)
        return PortTargetState::Missing;
    if (jack_port_connected_to(m_port, m_target.c_str()))
        return PortTargetState::Connected;
    const char* type = jack_port_type(port);
    if (!(jack_port_flags(port) & JackPortIsInput) || !type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0)
        return PortTargetState::NotMidiInput;
    connectable = true;
    return PortTargetState::Missing;
}

void JackMidiOutput::endHold()
{
    m_hold.store(false, std::memory_order_release);
}

PortVerdict JackMidiOutput::keepConnected()
{
    if (m_serverGone.load())
        return PortVerdict::Hold;
    if (m_target.empty())
        return PortVerdict::Play;
    const auto now = std::chrono::steady_clock::now();
    if (!m_portsChanged.exchange(false) && now - m_lastLook < std::chrono::seconds(1))
        return m_state.load() == PortTargetState::Connected && !m_hold.load() ? PortVerdict::Play : PortVerdict::Hold;
    m_lastLook = now;

    bool connectable = false;
    PortTargetState state = lookAtTarget(connectable);
    bool heldNow = false;
    if (state != PortTargetState::Connected) {
        // The receiver went away: the song stands still at its place until it is back.
        if (!m_hold.load()) {
            m_hold.store(true, std::memory_order_release);
            heldNow = true;
        }
        if (!m_missingSince)
            m_missingSince = now;
        // The server is asked only for what it can do: a connection to a MIDI input that
        // is there. A failed request is tried again at the next change, or a second later.
        if (connectable && jack_connect(m_client, portName().c_str(), m_target.c_str()) == 0)
            state = PortTargetState::Connected;
    }
    m_state.store(state);
    if (state != PortTargetState::Connected)
        return PortVerdict::Hold;
    m_missingSince.reset();
    if (heldNow) {
        // Held and connected in one go: the song goes on at the next look, once no callback
        // that saw it before the hold can be running.
        m_portsChanged.store(true);
        return PortVerdict::Hold;
    }
    // A receiver that came back may have forgotten everything: the song is chased anew. The
    // hold has stood since an earlier look, so the callback that last saw the song has ended.
    return m_hold.load() ? PortVerdict::Chase : PortVerdict::Play;
}

std::optional<std::vector<std::string>> listJackMidiInputs()
{
    jack_status_t status{};
    jack_client_t* client = openClient("tonvik-ports", &status);
    if (!client)
        return std::nullopt;
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port; ++port)
            names.emplace_back(*port);
        jack_free(ports);
    }
    jack_client_close(client);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace midi
