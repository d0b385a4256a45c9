#pragma once

#include "midi/out/output.h"
#include "midi/out/portsink.h"

#include <atomic>
#include <chrono>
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

// The song as MIDI bytes for a JACK MIDI port: each message goes into the port's buffer of
// the cycle with jack_midi_event_reserve (see PortSink for the rest).
// Threads: used by whoever holds the sequencer's song (see EventSink), never two at once.
class JackMidiSink : public PortSink {
public:
    using PortSink::PortSink;

    // Set by the JACK output around the sequencer's processing: the port's buffer for this
    // cycle, or null.
    void setCycleBuffer(void* buffer) noexcept { m_cycleBuffer = buffer; }

protected:
    std::size_t openBuffer() noexcept override;
    bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::uint32_t frame) noexcept override;
    void closeBuffer() noexcept override { m_buffer = nullptr; }

private:
    void* m_cycleBuffer = nullptr;
    void* m_buffer = nullptr;  // set while a block is open
};

// JACK would not do what was asked: no server answers, or it refused a client or a port.
class JackError : public OutputError {
public:
    using OutputError::OutputError;
};

// The JACK MIDI output: a JACK client "Tonvik" with one MIDI output port, "midi_out", whose
// process callback is the sequencer's clock (position = JACK frames played). It never starts
// a server. With a target port it connects to it, and keepConnected() connects again when the
// port comes back. JACK tells the client when ports come and go or are connected (flags the
// engine's watchdog reads through keepConnected()); it looks again then, and once a second
// besides, and asks the server for a connection only to a MIDI input.
// Created and destroyed on one thread at a time (the GUI's, or the engine's watchdog).
class JackMidiOutput : public PortOutput {
public:
    // Opens the client, activates it and connects to target (a full port name; empty: left
    // unconnected). Its callbacks play once the engine has handed the sequencer the sink
    // at sampleRate() and called start(). Throws JackError when no server answers.
    static std::unique_ptr<JackMidiOutput> open(Sequencer& sequencer, const std::string& target,
                                                StartReset startReset = StartReset::GM);
    ~JackMidiOutput() override;
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    int sampleRate() const override { return m_sampleRate; }
    // Our port's full name ("Tonvik:midi_out", or the name JACK gave a second client).
    std::string portName() const override;
    bool serverGone() const override { return m_serverGone.load(); }
    PortVerdict keepConnected() override;
    void endHold() override;
    PortSink& sink() override { return m_sink; }

    static constexpr const char* driver = "jack-midi";
    static constexpr const char* clientName = "Tonvik";
    static constexpr const char* portShortName = "midi_out";

private:
    JackMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset);
    static int process(std::uint32_t frames, void* data);
    static void shutdown(void* data);
    static void portRegistered(std::uint32_t port, int registered, void* data);
    static void portConnected(std::uint32_t a, std::uint32_t b, int connected, void* data);
    PortTargetState lookAtTarget(bool& connectable) const;

    Sequencer& m_sequencer;
    // Made with the output and gone with it: the client is closed, and no callback runs,
    // before the sink goes.
    JackMidiSink m_sink;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    int m_sampleRate = 0;
    std::atomic<bool> m_serverGone{false};
    // Raised by JACK's notifications when ports come, go or are connected; lowered by the
    // look that follows.
    std::atomic<bool> m_portsChanged{true};
    std::chrono::steady_clock::time_point m_lastLook;
};

// The JACK MIDI input ports other clients offer, by full name; nullopt when no JACK server
// runs. Opens a short-lived client of its own.
std::optional<std::vector<std::string>> listJackMidiInputs();

} // namespace midi
