#pragma once

#include "midi/out/portoutput.h"

#include <atomic>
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

// The PipeWire MIDI output: a PipeWire filter "Tonvik" with one MIDI output port, "midi_out",
// whose process callback is the sequencer's clock. It never starts a server. Its target is a
// MIDI input's "node:port" name, as listPipeWireMidiInputs() gives it, which it links its
// port to as pw-link does. It follows the graph's nodes, ports and links through the
// registry, on PipeWire's own thread, which is when PortOutput looks at the target again.
// Each message of the song goes into the block's control sequence as a MIDI control at its
// frame.
class PipeWireMidiOutput : public PortOutput {
public:
    // Connects to PipeWire and waits for the port's first cycle (up to a second), which tells
    // the graph's rate. Throws PipeWireError when no server answers or no cycle comes.
    static std::unique_ptr<PipeWireMidiOutput> open(Sequencer& sequencer, const std::string& target,
                                                    StartReset startReset = StartReset::GM);
    ~PipeWireMidiOutput() override;

    int sampleRate() const override { return m_sampleRate.load(); }
    std::string portName() const override;

    static constexpr const char* driver = "pipewire-midi";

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
    PortTargetState lookAtTarget(bool& connectable) override;
    bool connectToTarget() override;
    void dropLink();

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
    // What the last look found: our port in the graph, and a MIDI input of the target's
    // name, to link; SPA_ID_INVALID (all ones) while unknown.
    std::uint32_t m_ourPort = UINT32_MAX;
    std::uint32_t m_targetPort = UINT32_MAX;
    // Where a block goes while the port has no buffer of PipeWire's (nothing is linked).
    static constexpr std::size_t scratchBytes = 64 * 1024;
    std::vector<std::uint8_t> m_scratch;
    std::atomic<int> m_sampleRate{0};
};

// The MIDI input ports PipeWire offers (ALSA's hardware through its bridge among them), by
// "node:port" name; nullopt when no PipeWire server runs.
std::optional<std::vector<std::string>> listPipeWireMidiInputs();

} // namespace midi
