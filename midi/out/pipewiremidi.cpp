/*
 * Plays the song out through a PipeWire filter: each graph cycle calls process, which has the base
 * class play one block into a builder, and PipeWireMidiSink writes that block's messages as timed
 * MIDI controls. Meanwhile the thread loop's registry events fill the maps of nodes, ports and
 * links, which lookAtTarget reads under the loop's lock to find the target and connectToTarget
 * uses to ask for a link. A link that failed is just flagged by its events and is destroyed at the
 * next look. Opening sets up context, core, registry, filter and port in that order, and the
 * destructor takes them down from the far end. The listing of MIDI inputs uses none of this state:
 * it makes a short connection of its own.
 */
#include "midi/out/pipewiremidi.h"

#include "midi/play/sequencer.h"

#include <pipewire/pipewire.h>
#include <pipewire/filter.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace midi {

namespace {

void initPipeWire()
{
    // Both opening an output and listing the inputs come through here, and listings run on threads
    // of their own, so two first calls may meet. The flag lets one initialise while the other
    // waits for it.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A MIDI control in a sequence: its offset and type, the bytes pod's header, the bytes
// padded to 8.
constexpr std::size_t controlBytes(std::size_t messageBytes)
{
    // 16 is 8 bytes for the control's offset and type plus 8 for the bytes pod's header. A 3-byte
    // message takes 16 + 8 = 24, a 9-byte one 16 + 16 = 32, and an empty one just the 16.
    return 16 + (messageBytes + 7) / 8 * 8;
}

// The song as MIDI bytes for the port: each message goes into the block's control sequence
// (the block's PortSink cycle is the sequence's builder) as a MIDI control at its frame.
class PipeWireMidiSink final : public PortSink {
public:
    using PortSink::PortSink;

private:
    // The cycle pointer is whatever process handed to playBlock, so the cast holds just as long as
    // process passes a spa_pod_builder there.
    spa_pod_builder* builder() const noexcept { return static_cast<spa_pod_builder*>(cycle()); }
    std::size_t openBuffer() noexcept override
    {
        // The comparison comes before the subtraction because these are unsigned: with fewer than
        // 16 bytes left, the difference would wrap to a huge room instead of 0.
        spa_pod_builder* to = builder();
        if (!to || to->state.offset + controlBytes(0) > to->size)
            return 0;
        // The room is for one message's bytes, with its 16 bytes of framing already taken off.
        // Each further message costs framing and padding again, which is why writeToBuffer checks
        // for itself.
        return to->size - to->state.offset - controlBytes(0);
    }
    bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::uint32_t frame) noexcept override
    {
        // Head and body become a single control, so their sizes are added before the check. A
        // message that does not fit is refused before anything is written, which leaves the
        // sequence so far intact.
        spa_pod_builder* to = builder();
        const std::size_t size = head.size() + body.size();
        // The builder would count past its end and write nothing: the room is checked first.
        if (to->state.offset + controlBytes(size) > to->size)
            return false;
        spa_pod_builder_control(to, frame, SPA_CONTROL_Midi);
        // Reserving writes the pod's header, moves the builder past the padded bytes and returns
        // where they start, so the message is copied straight into the block without a buffer
        // between.
        auto* data = static_cast<std::uint8_t*>(spa_pod_builder_reserve_bytes(to, static_cast<std::uint32_t>(size)));
        if (!data)
            return false;
        copyMessage(data, head, body);
        return true;
    }
};

} // namespace

// The scratch block gets its full size here, so that process need not allocate during a cycle. The
// hooks start zeroed and are filled when a listener is added.
PipeWireMidiOutput::PipeWireMidiOutput(Sequencer& sequencer, std::string target, StartReset startReset)
    : PortOutput(driver, sequencer, std::move(target), std::make_unique<PipeWireMidiSink>(startReset)),
      m_filterListener(std::make_unique<spa_hook>()),
      m_registryListener(std::make_unique<spa_hook>()),
      m_coreListener(std::make_unique<spa_hook>()),
      m_linkListener(std::make_unique<spa_hook>()),
      m_scratch(scratchBytes)
{
}

// The object exists before any PipeWire call, with its handles null. Whichever step throws, the
// unique_ptr runs the destructor, which releases just what had been made by then.
std::unique_ptr<PipeWireMidiOutput> PipeWireMidiOutput::open(Sequencer& sequencer, const std::string& target,
                                                             StartReset startReset)
{
    initPipeWire();
    std::unique_ptr<PipeWireMidiOutput> output(new PipeWireMidiOutput(sequencer, target, startReset));
    PipeWireMidiOutput& self = *output;
    self.m_loop = pw_thread_loop_new("tonvik-pipewire", nullptr);
    if (!self.m_loop)
        throw PipeWireError("PipeWire would not start a thread for Tonvik's MIDI port");
    // The event tables are static because PipeWire keeps a pointer to the table it is given, not a
    // copy; they must outlive the listeners.
    static const pw_filter_events filterEvents = [] {
        pw_filter_events e{};
        e.version = PW_VERSION_FILTER_EVENTS;
        // stateChanged takes plain ints so that the header can do without PipeWire's own; this
        // lambda turns the enums into them. process needs no such step, as its parameter is a
        // forward-declared struct.
        e.state_changed = [](void* data, pw_filter_state oldState, pw_filter_state state, const char* error) {
            stateChanged(data, oldState, state, error);
        };
        e.process = &PipeWireMidiOutput::process;
        return e;
    }();
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        // An error on another object, or a different result on the core, does not end the output.
        e.error = [](void* data, std::uint32_t id, int, int res, const char*) {
            // The connection itself is broken: the server has gone.
            if (id == PW_ID_CORE && res == -EPIPE)
                static_cast<PipeWireMidiOutput*>(data)->markServerGone();
        };
        return e;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                      const spa_dict* props) { static_cast<PipeWireMidiOutput*>(data)->globalAdded(id, type, props); };
        e.global_remove = [](void* data, std::uint32_t id) {
            static_cast<PipeWireMidiOutput*>(data)->globalRemoved(id);
        };
        return e;
    }();

    self.m_context = pw_context_new(pw_thread_loop_get_loop(self.m_loop), nullptr, 0);
    if (!self.m_context)
        throw PipeWireError("PipeWire would not start a thread for Tonvik's MIDI port");
    // Nothing throws between here and the unlock. Failures are gathered in made and raised
    // afterwards, since the destructor stops the loop and must not do so with the lock held.
    pw_thread_loop_lock(self.m_loop);
    self.m_core = pw_context_connect(self.m_context, nullptr, 0);
    bool made = self.m_core != nullptr;
    if (made) {
        pw_core_add_listener(self.m_core, self.m_coreListener.get(), &coreEvents, &self);
        self.m_registry = pw_core_get_registry(self.m_core, PW_VERSION_REGISTRY, 0);
        if (self.m_registry)
            pw_registry_add_listener(self.m_registry, self.m_registryListener.get(), &registryEvents, &self);
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, clientName,
                                                 PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
        self.m_filter = pw_filter_new(self.m_core, clientName, props);
        made = self.m_filter != nullptr;
    }
    if (made) {
        pw_filter_add_listener(self.m_filter, self.m_filterListener.get(), &filterEvents, &self);
        self.m_port = pw_filter_add_port(self.m_filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                         pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME,
                                                           portShortName, nullptr),
                                         nullptr, 0);
        // With the RT_PROCESS flag, process is called on PipeWire's realtime data thread and not
        // on the thread loop. That is why the sample rate, which open waits for here, is atomic.
        made = self.m_port && pw_filter_connect(self.m_filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
    }
    pw_thread_loop_unlock(self.m_loop);
    // The loop's thread starts once all listeners are in place, so no early registry event is
    // missed.
    if (!made || pw_thread_loop_start(self.m_loop) != 0)
        throw PipeWireError("No PipeWire server runs (PipeWire MIDI output)");
    // The first cycle tells the graph's rate; a server that does not answer never gives one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Looks every 5 ms until process has stored a rate, the server is known to be gone, or the
    // second is over. The test below asks for the rate alone, so a rate that came just before the
    // deadline still counts.
    while (self.m_sampleRate.load() == 0 && !self.serverGone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (self.m_sampleRate.load() == 0)
        throw PipeWireError("No PipeWire server runs (PipeWire MIDI output)");
    self.sink().setSampleRate(self.m_sampleRate.load());
    return output;
}

// Each handle is tested because open may have thrown halfway. Hooks come off before the object
// they listen to is destroyed, and the link, registry and filter go before the core they were made
// from.
PipeWireMidiOutput::~PipeWireMidiOutput()
{
    gate().close();
    // With PipeWire's thread stopped nothing of ours runs there: what it used goes now.
    if (m_loop)
        pw_thread_loop_stop(m_loop);
    // Called without the lock here, which is fine because the loop's thread has been stopped;
    // elsewhere the caller holds the lock.
    dropLink();
    if (m_registry) {
        spa_hook_remove(m_registryListener.get());
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
    }
    if (m_filter) {
        spa_hook_remove(m_filterListener.get());
        pw_filter_destroy(m_filter);
    }
    if (m_core) {
        spa_hook_remove(m_coreListener.get());
        pw_core_disconnect(m_core);
    }
    if (m_context)
        pw_context_destroy(m_context);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
}

std::string PipeWireMidiOutput::portName() const
{
    return std::string(clientName) + ":" + portShortName;
}

void PipeWireMidiOutput::stateChanged(void* data, int, int state, const char*)
{
    // The other states, such as paused or streaming, are part of a filter's normal life and change
    // nothing here.
    if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED)
        static_cast<PipeWireMidiOutput*>(data)->markServerGone();
}

void PipeWireMidiOutput::process(void* data, spa_io_position* position)
{
    auto& self = *static_cast<PipeWireMidiOutput*>(data);
    self.countCallback();
    if (!position)
        return;
    // The clock's rate is a fraction of a second per frame: 1/48000 gives 48000. The first cycle
    // that has one stores it, and later cycles leave it alone. This callback is the sole writer,
    // so a relaxed read is enough.
    if (self.m_sampleRate.load(std::memory_order_relaxed) == 0 && position->clock.rate.denom > 0)
        self.m_sampleRate.store(static_cast<int>(position->clock.rate.denom));
    pw_buffer* buffer = pw_filter_dequeue_buffer(self.m_port);
    spa_data* out = buffer ? &buffer->buffer->datas[0] : nullptr;
    if (out && !out->data)
        out = nullptr;
    // A port that nothing is linked to has no buffers: the song plays on all the same, to
    // nobody, as it does on an unconnected JACK port.
    spa_pod_builder builder;
    // Remembers where the sequence starts, so that the pop after the block can write the final
    // size into its header. Until then the sequence is incomplete.
    spa_pod_frame frame;
    spa_pod_builder_init(&builder, out ? out->data : self.m_scratch.data(),
                         out ? out->maxsize : static_cast<std::uint32_t>(self.m_scratch.size()));
    // The 0 is the sequence's unit, under which the controls' offsets count frames within this
    // block.
    spa_pod_builder_push_sequence(&builder, &frame, 0);
    // The song counts the blocks' own frames: the graph's position does not match the
    // frames that a receiver such as pw-mididump counts when the driver runs late.
    self.playBlock(&builder, static_cast<int>(position->clock.duration), std::nullopt);
    spa_pod_builder_pop(&builder, &frame);
    if (out) {
        // Tells PipeWire how much of the buffer is valid. An empty block still has its 16-byte
        // sequence header; one 3-byte message makes it 16 + 24 = 40.
        out->chunk->offset = 0;
        out->chunk->size = builder.state.offset;
        out->chunk->stride = 1;
    }
    // A dequeued buffer goes back even if it had no memory to write to, as one that is kept would
    // be lost to the port.
    if (buffer)
        pw_filter_queue_buffer(self.m_port, buffer);
}

// PipeWire's thread, with its lock held: what the registry tells of the graph.
void PipeWireMidiOutput::globalAdded(std::uint32_t id, const char* type, const spa_dict* props)
{
    if (!props)
        return;
    // Registry properties are text, ids included; a missing key gives nullopt, so it is not
    // mistaken for id 0.
    const auto number = [&](const char* key) -> std::optional<std::uint32_t> {
        const char* text = spa_dict_lookup(props, key);
        if (!text)
            return std::nullopt;
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    };
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME))
            m_nodes[id] = name;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
        const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        const char* format = spa_dict_lookup(props, PW_KEY_FORMAT_DSP);
        const auto node = number(PW_KEY_NODE_ID);
        // Without a name or a node the port could not be matched as "node:port". Its node need not
        // be known yet: the two are joined at the look, so the order of announcements does not
        // matter.
        if (!name || !node)
            return;
        // The format is searched for "midi" and not compared whole, so "8 bit raw midi" counts. A
        // port without a direction or format is kept, but not as a MIDI input.
        m_ports[id] = {*node, name, direction && std::strcmp(direction, "in") == 0,
                       format && std::strstr(format, "midi") != nullptr};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        const auto output = number(PW_KEY_LINK_OUTPUT_PORT);
        const auto input = number(PW_KEY_LINK_INPUT_PORT);
        if (!output || !input)
            return;
        m_links[id] = {*output, *input};
    } else {
        // Clients, devices and the like cannot change where the target stands, so they cause no
        // new look.
        return;
    }
    markPortsChanged();
}

void PipeWireMidiOutput::globalRemoved(std::uint32_t id)
{
    // An id belongs to one global, so at most one map has it and the sum is 0 or 1. A sum of 0
    // means it was of a kind not kept, and no look is needed.
    if (m_nodes.erase(id) + m_ports.erase(id) + m_links.erase(id) > 0)
        markPortsChanged();
}

// Where the target stands, in what the registry has told of the graph: under PipeWire's
// lock. A link of ours that PipeWire took away or refused is let go first, to be asked for
// again. Remembers our port in the graph and a MIDI input of the target's name, to link.
PortTargetState PipeWireMidiOutput::lookAtTarget(bool& connectable)
{
    pw_thread_loop_lock(m_loop);
    // The link's own events just raise the flag. The proxy is destroyed here, outside its
    // callback, and with m_link null again this same look can find the target connectable.
    if (m_linkGone)
        dropLink();
    // Both ids are found afresh at each look, so one that has left the graph is not kept from the
    // last.
    m_ourPort = m_targetPort = SPA_ID_INVALID;
    const std::uint32_t ourNode = pw_filter_get_node_id(m_filter);
    for (const auto& [id, port] : m_ports)
        if (port.node == ourNode && !port.input && port.name == portShortName)
            m_ourPort = id;
    bool named = false;
    bool linked = false;
    for (const auto& [id, port] : m_ports) {
        const auto node = m_nodes.find(port.node);
        // The node may be gone while its port is still listed, as each has its own removal event;
        // such a port is passed over.
        if (node == m_nodes.end() || node->second + ":" + port.name != target())
            continue;
        named = true;
        // Any link between the two ports counts, whoever made it, so one drawn by another program
        // is not doubled.
        for (const auto& [linkId, link] : m_links)
            linked = linked || (link.outputPort == m_ourPort && link.inputPort == id && m_ourPort != SPA_ID_INVALID);
        // If several MIDI inputs share the target's name, the last in the map, with the highest
        // id, is the one to link, while a link to any of them counts as connected.
        if (port.input && port.midi)
            m_targetPort = id;
    }
    // A link is asked for once; it counts once the registry shows it, at a later look.
    connectable = !linked && !m_link && m_ourPort != SPA_ID_INVALID && m_targetPort != SPA_ID_INVALID;
    pw_thread_loop_unlock(m_loop);
    if (linked)
        return PortTargetState::Connected;
    // Missing also covers a target that is there but not linked yet; connectable tells that case
    // apart. NotMidiInput means the name was found, but on no port that is both an input and MIDI.
    return named && m_targetPort == SPA_ID_INVALID ? PortTargetState::NotMidiInput : PortTargetState::Missing;
}

// Asks PipeWire for a link from our port to the target the last look found, as pw-link
// does. It belongs to our connection: it goes when we do, and when either port goes. It
// counts once the registry shows it, at a later look.
bool PipeWireMidiOutput::connectToTarget()
{
    static const pw_proxy_events linkEvents = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.removed = [](void* data) {
            auto& self = *static_cast<PipeWireMidiOutput*>(data);
            self.m_linkGone = true;
            self.markPortsChanged();
        };
        e.error = [](void* data, int, int, const char*) {
            auto& self = *static_cast<PipeWireMidiOutput*>(data);
            self.m_linkGone = true;
            self.markPortsChanged();
        };
        return e;
    }();
    pw_thread_loop_lock(m_loop);
    // The registry may have let the port go since the look.
    const auto targetPort = m_ports.find(m_targetPort);
    // An existing proxy means a link is already asked for. If the last look found no target,
    // m_targetPort is SPA_ID_INVALID, which is no key in the map, so nothing is asked for.
    if (!m_link && targetPort != m_ports.end()) {
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", pw_filter_get_node_id(m_filter));
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", m_ourPort);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", targetPort->second.node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", m_targetPort);
        m_link = static_cast<pw_proxy*>(
            pw_core_create_object(m_core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        // Cleared while the lock is still held: the loop's thread cannot deliver this link's
        // events until the unlock, so a quick refusal raises the flag after this and is not lost.
        m_linkGone = false;
        if (m_link) {
            *m_linkListener = {};
            pw_proxy_add_listener(m_link, m_linkListener.get(), &linkEvents, this);
        }
    }
    pw_thread_loop_unlock(m_loop);
    // False even when the request went out, because PipeWire has not made the link yet.
    return false;
}

void PipeWireMidiOutput::dropLink()
{
    if (!m_link)
        return;
    // The hook must leave the proxy's listener list first; m_linkListener is used again for the
    // next link.
    spa_hook_remove(m_linkListener.get());
    pw_proxy_destroy(m_link);
    m_link = nullptr;
    m_linkGone = false;
}

namespace {

// What one listing gathers while its loop runs. Ports keep their node's id because the node's name
// may be announced after them, and the loop is here so that the done event can end it.
struct PortList {
    std::vector<std::string> names;
    std::map<std::uint32_t, std::string> nodes;  // node id → name
    std::vector<std::pair<std::uint32_t, std::string>> ports;  // node id, port name
    pw_main_loop* loop = nullptr;
};

} // namespace

// An empty list and nullopt differ: empty means a server answered and has no MIDI inputs, which
// ends listMidiInputs' search, while nullopt sends it on to the next server. The main loop runs on
// the calling thread, so the callbacks need no lock.
std::optional<std::vector<std::string>> listPipeWireMidiInputs()
{
    initPipeWire();
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    if (!loop)
        return std::nullopt;
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (!core) {
        if (context)
            pw_context_destroy(context);
        pw_main_loop_destroy(loop);
        return std::nullopt;
    }
    PortList list;
    list.loop = loop;
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                      const spa_dict* props) {
            auto& list = *static_cast<PortList*>(data);
            if (!props)
                return;
            if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
                if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME))
                    list.nodes[id] = name;
            } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
                const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
                const char* format = spa_dict_lookup(props, PW_KEY_FORMAT_DSP);
                const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
                const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
                if (direction && format && node && name && std::strcmp(direction, "in") == 0
                    && std::strstr(format, "midi"))
                    list.ports.emplace_back(static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10)), name);
            }
        };
        return e;
    }();
    spa_hook registryListener{};
    pw_registry_add_listener(registry, &registryListener, &registryEvents, &list);
    // A round trip: every global is announced before the answer to this sync.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = [](void* data, std::uint32_t id, int) {
            if (id == PW_ID_CORE)
                pw_main_loop_quit(static_cast<PortList*>(data)->loop);
        };
        return e;
    }();
    spa_hook coreListener{};
    pw_core_add_listener(core, &coreListener, &coreEvents, &list);
    pw_core_sync(core, PW_ID_CORE, 0);
    // Blocks until the done event quits the loop, with no time limit of its own; listMidiInputs
    // sets one by running this on a detached thread.
    pw_main_loop_run(loop);
    // The hooks are locals, so they come off before the objects they listen to are destroyed and
    // before this function returns.
    spa_hook_remove(&coreListener);
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    // Joined after the loop, when all names are in: a port "in_1" on node 40, named "synth",
    // becomes "synth:in_1". A port whose node gave no name is left out.
    for (const auto& [node, port] : list.ports)
        if (auto found = list.nodes.find(node); found != list.nodes.end())
            list.names.push_back(found->second + ":" + port);
    std::sort(list.names.begin(), list.names.end());
    return list.names;
}

} // namespace midi
