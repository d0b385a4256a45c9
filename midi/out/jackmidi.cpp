/*
 * Plays the sequencer's song as MIDI events through a JACK client's output port, and lists the
 * MIDI inputs on offer. open() prepares the client and activates it last; from then on JACK's
 * process callback clears the port's buffer each cycle and hands it to playBlock(), for
 * JackMidiSink to write into. The shutdown and port callbacks only leave marks for other code to
 * act on. The destructor closes the gate before it takes the client down.
 */
#include "midi/out/jackmidi.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace midi {

namespace {

// libjack prints its own complaints to stderr ("Cannot connect to server socket ..."),
// which say nothing a user can act on: we say what went wrong in our own words.
void quiet(const char*) {}

void silenceJackLibrary()
{
    // The handlers hold for the whole process, so setting them once is enough; a second thread
    // opening a client meanwhile waits here until both are set.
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

// The song as MIDI bytes for the port: each message goes into the port's buffer of the
// cycle (the block's PortSink cycle) with jack_midi_event_reserve.
class JackMidiSink final : public PortSink {
public:
    using PortSink::PortSink;

private:
    std::size_t openBuffer() noexcept override
    {
        // The buffer is empty at the start of the cycle: what it takes now is its largest.
        return cycle() ? jack_midi_max_event_size(cycle()) : 0;
    }
    bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::uint32_t frame) noexcept override
    {
        // Head and body share one reservation because JACK takes an event as one contiguous run of
        // bytes: a head of 1 and a body of 5 reserve 6. On null nothing has been written.
        jack_midi_data_t* data = jack_midi_event_reserve(cycle(), frame, head.size() + body.size());
        if (!data)
            return false;
        copyMessage(data, head, body);
        return true;
    }
};

} // namespace

JackMidiOutput::JackMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset)
    : PortOutput(driver, sequencer, std::move(target), std::make_unique<JackMidiSink>(startReset))
{
}

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(Sequencer& sequencer, const std::string& target,
                                                     StartReset startReset)
{
    // Owned from the start, so that each throw below runs the destructor, which closes the client
    // if there is one.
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
    // The sink's rate, the port and the callbacks must be in place before jack_activate(), since
    // process() may run on JACK's thread from that call on.
    output->sink().setSampleRate(output->m_sampleRate);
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
        // Once the server is gone there is nothing to deactivate, but the client handle must still
        // be closed.
        if (!serverGone())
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
    // JACK wants the buffer cleared in every cycle before events are reserved, so this comes ahead
    // of playBlock() even when nothing will play.
    jack_midi_clear_buffer(buffer);
    self.playBlock(buffer, static_cast<int>(frames), jack_last_frame_time(self.m_client));
    return 0;
}

void JackMidiOutput::shutdown(void* data)
{
    static_cast<JackMidiOutput*>(data)->markServerGone();
}

// JACK's notification thread: only a flag for the thread that calls keepConnected().
void JackMidiOutput::portRegistered(std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->markPortsChanged();
}

void JackMidiOutput::portConnected(std::uint32_t, std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->markPortsChanged();
}

// Missing covers two cases that connectable tells apart: false when no port has the name, true
// when a fitting MIDI input exists but is not connected yet.
PortTargetState JackMidiOutput::lookAtTarget(bool& connectable)
{
    connectable = false;
    jack_port_t* port = jack_port_by_name(m_client, target().c_str());
    if (!port)
        return PortTargetState::Missing;
    if (jack_port_connected_to(m_port, target().c_str()))
        return PortTargetState::Connected;
    const char* type = jack_port_type(port);
    // An audio input fails on its type, a MIDI output on its flags.
    if (!(jack_port_flags(port) & JackPortIsInput) || !type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0)
        return PortTargetState::NotMidiInput;
    connectable = true;
    return PortTargetState::Missing;
}

bool JackMidiOutput::connectToTarget()
{
    return jack_connect(m_client, portName().c_str(), target().c_str()) == 0;
}

std::optional<std::vector<std::string>> listJackMidiInputs()
{
    jack_status_t status{};
    jack_client_t* client = openClient("tonvik-ports", &status);
    if (!client)
        return std::nullopt;
    std::vector<std::string> names;
    // With no matching port JACK returns null, and the result is an empty list rather than
    // nullopt, which means that no client could be opened.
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
