#pragma once

#include "midi/out/output.h"
#include "midi/out/portsink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_filter;
struct pw_proxy;
struct spa_pod_builder;
struct spa_io_position;
struct spa_dict;
struct spa_hook;

namespace midi {

class Sequencer;

// PipeWire would not do what was asked: no server answers, or it refused the port.
class PipeWireError : public OutputError {
public:
    using OutputError::OutputError;
};

// The song as MIDI bytes for a PipeWire MIDI port: each message goes into the block's control
// sequence as a MIDI control at its frame (see PortSink for the rest).
// Threads: used by whoever holds the sequencer's song (see EventSink), never two at once.
class PipeWireMidiSink : public PortSink {
public:
    using PortSink::PortSink;

    // Set by the PipeWire output around the sequencer's processing: the builder of this
    // block's sequence, or null.
    void setCycleBuilder(spa_pod_builder* builder) noexcept { m_cycleBuilder = builder; }

protected:
    std::size_t openBuffer() noexcept override;
    bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::uint32_t frame) noexcept override;
    void closeBuffer() noexcept override { m_builder = nullptr; }

private:
    spa_pod_builder* m_cycleBuilder = nullptr;
    spa_pod_builder* m_builder = nullptr;  // set while a block is open
};

// The PipeWire MIDI output: a PipeWire filter "Tonvik" with one MIDI output port, "midi_out",
// whose process callback is the sequencer's clock. It never starts a server. With a target
// (a MIDI input's "node:port" name, as listPipeWireMidiInputs() gives it) it links its port
// to it, as pw-link does, and links again when the target comes back; while the link is not
// there the song stands still. It follows the graph's nodes, ports and links through the
// registry (on PipeWire's own thread, which raises a flag for keepConnected()), looks again
// then and once a second besides, and asks for a link only to a MIDI input.
// Created and destroyed on one thread at a time (the GUI's, or the engine's watchdog).
class PipeWireMidiOutput : public PortOutput {
public:
    // Connects to PipeWire and waits for the port's first cycle (up to a second), which tells
    // the graph's rate. Throws PipeWireError when no server answers or no cycle comes.
    static std::unique_ptr<PipeWireMidiOutput> open(Sequencer& sequencer, const std::string& target,
                                                    StartReset startReset = StartReset::GM);
    ~PipeWireMidiOutput() override;
    PipeWireMidiOutput(const PipeWireMidiOutput&) = delete;
    PipeWireMidiOutput& operator=(const PipeWireMidiOutput&) = delete;

    int sampleRate() const override { return m_sampleRate.load(); }
    std::string portName() const override;
    bool serverGone() const override { return m_serverGone.load(); }
    PortVerdict keepConnected() override;
    void endHold() override { m_hold.store(false, std::memory_order_release); }
    PortSink& sink() override { return m_sink; }

    static constexpr const char* driver = "pipewire-midi";
    static constexpr const char* nodeName = "Tonvik";
    static constexpr const char* portShortName = "midi_out";

private:
    // What the registry has told of the graph; kept on PipeWire's thread, read under its lock.
    struct Port {
        std::uint32_t node = 0;
        std::string name;
        bool input = false;
        bool midi = false;
    };
    struct Link {
        std::uint32_t outputPort = 0;
        std::uint32_t inputPort = 0;
    };

    PipeWireMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset);
    static void process(void* data, spa_io_position* position);
    static void stateChanged(void* data, int oldState, int state, const char* error);
    void globalAdded(std::uint32_t id, const char* type, const spa_dict* props);
    void globalRemoved(std::uint32_t id);
    PortTargetState lookAtTarget(std::uint32_t& ourPort, std::uint32_t& targetPort) const;
    void linkTo(std::uint32_t ourPort, std::uint32_t targetPort);
    void dropLink();

    Sequencer& m_sequencer;
    // Made with the output and gone with it: the filter is destroyed, and no callback runs,
    // before the sink goes.
    PipeWireMidiSink m_sink;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    pw_filter* m_filter = nullptr;
    void* m_port = nullptr;
    pw_proxy* m_link = nullptr;  // the link we asked for, while it may stand
    bool m_linkGone = false;     // PipeWire took it away, or refused it
    // PipeWire's listeners, at addresses that stay put.
    std::unique_ptr<spa_hook> m_filterListener;
    std::unique_ptr<spa_hook> m_registryListener;
    std::unique_ptr<spa_hook> m_coreListener;
    std::unique_ptr<spa_hook> m_linkListener;
    std::map<std::uint32_t, std::string> m_nodes;  // id → node name
    std::map<std::uint32_t, Port> m_ports;
    std::map<std::uint32_t, Link> m_links;
    // Where a block goes while the port has no buffer of PipeWire's (nothing is linked).
    static constexpr std::size_t scratchBytes = 64 * 1024;
    std::vector<std::uint8_t> m_scratch;
    std::atomic<int> m_sampleRate{0};
    std::atomic<bool> m_serverGone{false};
    // Raised by the registry when nodes, ports or links come or go; lowered by the look
    // that follows.
    std::atomic<bool> m_portsChanged{true};
    std::chrono::steady_clock::time_point m_lastLook;
};

// The MIDI input ports PipeWire offers (ALSA's hardware through its bridge among them), by
// "node:port" name; nullopt when no PipeWire server runs.
std::optional<std::vector<std::string>> listPipeWireMidiInputs();

} // namespace midi
