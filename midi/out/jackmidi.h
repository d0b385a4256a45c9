#pragma once

#include "midi/out/portoutput.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// JACK's handle types, as its own header declares them.
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace midi {

class Sequencer;

// JACK would not do what was asked: no server answers, or it refused a client or a port.
class JackError : public OutputError {
public:
    using OutputError::OutputError;
};

// The JACK MIDI output: a JACK client "Tonvik" with one MIDI output port, "midi_out", whose
// process callback is the sequencer's clock (position = JACK frames played). It never starts
// a server. JACK tells the client when ports come and go or are connected, which is when
// PortOutput looks at the target again; it is looked up by its full name, and connected to
// with jack_connect. Each message of the song goes into the port's buffer of the cycle with
// jack_midi_event_reserve.
class JackMidiOutput : public PortOutput {
public:
    // Opens the client, activates it and connects to target (a full port name; empty: left
    // unconnected). Its callbacks play once the engine has handed the sequencer the sink
    // at sampleRate() and called start(). Throws JackError when no server answers.
    static std::unique_ptr<JackMidiOutput> open(Sequencer& sequencer, const std::string& target,
                                                StartReset startReset = StartReset::GM);
    ~JackMidiOutput() override;

    int sampleRate() const override { return m_sampleRate; }
    // Our port's full name ("Tonvik:midi_out", or the name JACK gave a second client).
    std::string portName() const override;

    static constexpr const char* driver = "jack-midi";

private:
    JackMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset);
    static int process(std::uint32_t frames, void* data);
    static void shutdown(void* data);
    static void portRegistered(std::uint32_t port, int registered, void* data);
    static void portConnected(std::uint32_t a, std::uint32_t b, int connected, void* data);
    PortTargetState lookAtTarget(bool& connectable) override;
    bool connectToTarget() override;

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    int m_sampleRate = 0;
};

// The JACK MIDI input ports other clients offer, by full name; nullopt when no JACK server
// runs. Opens a short-lived client of its own.
std::optional<std::vector<std::string>> listJackMidiInputs();

} // namespace midi
