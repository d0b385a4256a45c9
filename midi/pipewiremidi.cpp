/*
 * Plays the sequencer's MIDI through a PipeWire filter port and lists the MIDI inputs that other
 * nodes offer. In each graph cycle process() lends the sink a pod builder over the port's buffer
 * and then runs the sequencer, so what reaches the sink in that call lands in the cycle's control
 * sequence. Messages sent while no builder is lent wait in a fixed queue, which beginBlock()
 * empties into the next cycle that has one. The sink also keeps a set of sounding notes for each
 * channel, from which silence() and releaseAll() build their note-offs.
 */
#include "midi/pipewiremidi.h"

#include "midi/sequencer.h"

#include <pipewire/pipewire.h>
#include <pipewire/filter.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace midi {

namespace {

void initPipeWire()
{
    // Both open() and listPipeWireMidiInputs() come through here, in either order and from
    // whatever thread, so the flag keeps pw_init() to a single call.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

constexpr std::uint8_t controlChange = 0xB0;
constexpr std::uint8_t sustain = 64;
constexpr std::uint8_t sostenuto = 66;
constexpr std::uint8_t allSoundOff = 120;
constexpr std::uint8_t resetAllControllers = 121;
constexpr std::uint8_t allNotesOffController = 123;

} // namespace

// ---- the sink ----

PipeWireMidiSink::PipeWireMidiSink(StartReset startReset)
    : m_startReset(startReset), m_message(queueBytes), m_queue(queueBytes)
{
}

// Brings an event to raw MIDI bytes and notes which keys it leaves down before handing it to
// write(). The bookkeeping comes first, so a message that write() drops still counts in
// m_sounding.
void PipeWireMidiSink::send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    // The sysex span does not carry its opening 0xF0, so it is put back in front here; under 0xF7
    // the bytes go out just as they stand.
    if (event.status == 0xF0) {
        static constexpr std::uint8_t lead[] = {0xF0};
        write(lead, sysex, frameOffset);
        return;
    }
    if (event.status == 0xF7) {
        write({}, sysex, frameOffset);
        return;
    }
    // Without its high bit set the status is no MIDI status byte, so nothing is sent.
    if (event.status < 0x80)
        return;
    const int kind = event.status & 0xF0;
    // A note-on of velocity 0 is a note-off in MIDI: 0x93, 60, 0 clears note 60 on channel index
    // 3, while 0x93, 60, 100 sets it.
    const int channel = event.status & 0x0F;
    if (kind == 0x90 && event.data2 != 0)
        m_sounding[channel].set(event.data1 & 0x7F);
    else if (kind == 0x80 || kind == 0x90)
        m_sounding[channel].reset(event.data1 & 0x7F);
    else if (kind == controlChange && (event.data1 == allNotesOffController || event.data1 == allSoundOff))
        m_sounding[channel].reset();
    const std::uint8_t message[] = {event.status, event.data1, event.data2};
    // Program change (0xC0) and channel pressure (0xD0) have a single data byte; a third byte
    // would be read as the data of a further message under running status.
    const bool twoBytes = kind == 0xC0 || kind == 0xD0;
    write({}, std::span(message, twoBytes ? 2 : 3), frameOffset);
}

// Sends explicit note-offs for the notes in m_sounding first, as some receivers ignore the
// all-notes-off controller, then the controllers on all 16 channels, whether or not anything
// sounded there. With note 60 down on channel index 2 that gives 82 3C 00, then B2 40 00, B2 42 00
// and B2 7B 00.
void PipeWireMidiSink::allNotesOff(int frameOffset, bool resetToo) noexcept
{
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        auto& sounding = m_sounding[channel];
        for (std::uint8_t note = 0; sounding.any() && note < 128; ++note) {
            if (sounding.test(note)) {
                const std::uint8_t off[] = {static_cast<std::uint8_t>(0x80 | channel), note, 0};
                write({}, off, frameOffset);
                sounding.reset(note);
            }
        }
        const std::uint8_t status = controlChange | channel;
        // The order matters: the loop below takes the first three triples for a plain release and
        // all five only when resetToo is set, so sound-off and controller reset have to stay last.
        const std::uint8_t up[] = {status, sustain, 0, status, sostenuto, 0, status, allNotesOffController, 0,
                                   status, allSoundOff, 0, status, resetAllControllers, 0};
        for (std::size_t i = 0; i < (resetToo ? 5u : 3u); ++i)
            write({}, std::span(up + 3 * i, 3), frameOffset);
    }
}

void PipeWireMidiSink::silence(int frameOffset)
{
    allNotesOff(frameOffset, true);
}

void PipeWireMidiSink::releaseAll(int frameOffset)
{
    allNotesOff(frameOffset, false);
}

void PipeWireMidiSink::startOfSong(int frameOffset)
{
    // The reset is read afresh at each start, so a changed setting takes effect from the next one;
    // an empty message means there is nothing to send.
    const auto message = startResetMessage(m_startReset.load());
    if (!message.empty())
        write({}, message, frameOffset);
}

// Offsets count from the start of a cycle, so the highest one used goes back to 0. Without a
// builder the queue is left as it is, for a later block.
void PipeWireMidiSink::beginBlock(int) noexcept
{
    m_lastTime = 0;
    if (!m_builder)
        return;
    // What waited for a clock goes first, at the block's start.
    for (std::size_t at = 0; at < m_queueEnd;) {
        // Records are packed with no padding: a 4-byte length, then the message. A 3-byte message
        // takes 7 bytes, so the next length sits at offset 7, unaligned, and has to be read with
        // memcpy.
        std::uint32_t length = 0;
        std::memcpy(&length, m_queue.data() + at, 4);
        spa_pod_builder_control(m_builder, 0, SPA_CONTROL_Midi);
        spa_pod_builder_bytes(m_builder, m_queue.data() + at + 4, length);
        at += 4 + length;
    }
    m_queueEnd = 0;
}

void PipeWireMidiSink::endBlock() noexcept {}

// Drops the queue and the note sets without sending anything, since both belong to the receiver
// that was there before. A following releaseAll() then sends controllers but no single note-offs.
void PipeWireMidiSink::receiverChanged() noexcept
{
    m_queueEnd = 0;
    for (auto& channel : m_sounding)
        channel.reset();
}

// Joins head and body in m_message, because the builder and the queue each take a message as one
// run of bytes. Both buffers get their size in the constructor, so nothing is allocated here; a
// message larger than m_message is dropped whole.
void PipeWireMidiSink::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                             int frameOffset) noexcept
{
    const std::size_t size = head.size() + body.size();
    if (size > m_message.size())
        return;
    if (!head.empty())
        std::memcpy(m_message.data(), head.data(), head.size());
    if (!body.empty())
        std::memcpy(m_message.data() + head.size(), body.data(), body.size());
    if (m_builder) {
        // The sequence's offsets never go back.
        m_lastTime = std::max(m_lastTime, static_cast<std::uint32_t>(std::max(frameOffset, 0)));
        // After a message at frame 96, one asked for at frame 64 is stamped 96 too, and a negative
        // offset counts as 0.
        spa_pod_builder_control(m_builder, m_lastTime, SPA_CONTROL_Midi);
        spa_pod_builder_bytes(m_builder, m_message.data(), static_cast<std::uint32_t>(size));
        return;
    }
    if (m_queue.size() - m_queueEnd < 4 + size)
        return;  // no room: dropped
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(m_queue.data() + m_queueEnd, &length, 4);
    std::memcpy(m_queue.data() + m_queueEnd + 4, m_message.data(), size);
    m_queueEnd += 4 + size;
}

// ---- the output ----

PipeWireMidiOutput::PipeWireMidiOutput(Sequencer& sequencer, PipeWireMidiSink& sink, std::string target)
    : PortOutput(driver, std::move(target)), m_sequencer(sequencer), m_sink(sink)
{
    // The target is named for the session manager; the song does not wait for it.
    m_hold.store(false);
    m_state.store(PortTargetState::None);
}

// Each failure throws while the unique_ptr owns the half-built object, so the destructor frees
// whatever was made by then; it therefore has to cope with a null loop or filter.
std::unique_ptr<PipeWireMidiOutput> PipeWireMidiOutput::open(Sequencer& sequencer, PipeWireMidiSink& sink,
                                                             const std::string& target)
{
    initPipeWire();
    std::unique_ptr<PipeWireMidiOutput> output(new PipeWireMidiOutput(sequencer, sink, target));
    output->m_loop = pw_thread_loop_new("tonvik-pipewire", nullptr);
    if (!output->m_loop)
        throw PipeWireError("PipeWire would not start a thread for Tonvik's MIDI port");
    // The filter keeps a pointer to this table rather than a copy, so it must outlive every
    // output; hence static.
    static const pw_filter_events events = [] {
        pw_filter_events e{};
        e.version = PW_VERSION_FILTER_EVENTS;
        e.state_changed = [](void* data, pw_filter_state oldState, pw_filter_state state, const char* error) {
            stateChanged(data, oldState, state, error);
        };
        e.process = &PipeWireMidiOutput::process;
        return e;
    }();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, nodeName,
                                             PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
    if (!target.empty())
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
    // Calls on the filter need the loop's lock, which is given back before the thread starts.
    pw_thread_loop_lock(output->m_loop);
    output->m_filter = pw_filter_new_simple(pw_thread_loop_get_loop(output->m_loop), nodeName, props, &events,
                                            output.get());
    bool made = output->m_filter != nullptr;
    if (made) {
        // MAP_BUFFERS has the port's memory mapped, so that process() can write to it directly.
        output->m_port = pw_filter_add_port(output->m_filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                            pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME,
                                                              portShortName, nullptr),
                                            nullptr, 0);
        made = output->m_port && pw_filter_connect(output->m_filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
    }
    pw_thread_loop_unlock(output->m_loop);
    if (!made || pw_thread_loop_start(output->m_loop) != 0)
        throw PipeWireError("No PipeWire server runs (PipeWire MIDI output)");
    // The first cycle tells the graph's rate; a server that does not answer never gives one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // process() stores the rate from the loop's own thread; this polls for it every 5 ms and gives
    // up early once stateChanged() reports the server gone.
    while (output->m_sampleRate.load() == 0 && !output->m_serverGone.load()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (output->m_sampleRate.load() == 0)
        throw PipeWireError("No PipeWire server runs (PipeWire MIDI output)");
    return output;
}

PipeWireMidiOutput::~PipeWireMidiOutput()
{
    // The gate closes before anything is torn down, so no new cycle enters the sequencer. The
    // loop's thread is then stopped before the filter its callbacks use is destroyed, and the loop
    // goes last because the filter was made on it.
    gate().close();
    if (m_loop)
        pw_thread_loop_stop(m_loop);
    if (m_filter)
        pw_filter_destroy(m_filter);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
}

std::string PipeWireMidiOutput::portName() const
{
    return std::string(nodeName) + ":" + portShortName;
}

// Runs on the loop's thread, so it only raises an atomic flag, which open() and keepConnected()
// read; nothing here lowers it again.
void PipeWireMidiOutput::stateChanged(void* data, int, int state, const char*)
{
    if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED)
        static_cast<PipeWireMidiOutput*>(data)->m_serverGone.store(true);
}

void PipeWireMidiOutput::process(void* data, spa_io_position* position)
{
    auto& self = *static_cast<PipeWireMidiOutput*>(data);
    self.countCallback();
    if (!position)
        return;
    // The clock's rate is a fraction such as 1/48000, so its denominator is the sample rate. It is
    // stored once, and that store is what ends the wait in open().
    if (self.m_sampleRate.load(std::memory_order_relaxed) == 0 && position->clock.rate.denom > 0)
        self.m_sampleRate.store(static_cast<int>(position->clock.rate.denom));
    pw_buffer* buffer = pw_filter_dequeue_buffer(self.m_port);
    if (!buffer)
        return;
    spa_data& out = buffer->buffer->datas[0];
    if (!out.data) {
        // A dequeued buffer has to go back even when unused, or the port would run out of them.
        pw_filter_queue_buffer(self.m_port, buffer);
        return;
    }
    spa_pod_builder builder;
    spa_pod_frame frame;
    spa_pod_builder_init(&builder, out.data, out.maxsize);
    spa_pod_builder_push_sequence(&builder, &frame, 0);
    // While held, or with the gate closed, the sequencer is skipped but the sequence is still
    // closed and queued, so the port puts out an empty cycle instead of stale data. Each
    // successful enter() needs its leave().
    if (!self.m_hold.load(std::memory_order_acquire) && self.gate().enter()) {
        const AudioBlockMark block;
        self.m_sink.setCycleBuilder(&builder);
        self.m_sequencer.process(static_cast<int>(position->clock.duration), nullptr, nullptr);
        // The builder lives on this call's stack, so the sink must let go of it before returning;
        // from here on its messages queue again.
        self.m_sink.setCycleBuilder(nullptr);
        self.gate().leave();
    }
    // Popping completes the sequence's header, so the size is taken from the builder only
    // afterwards.
    spa_pod_builder_pop(&builder, &frame);
    out.chunk->offset = 0;
    out.chunk->size = builder.state.offset;
    out.chunk->stride = 1;
    pw_filter_queue_buffer(self.m_port, buffer);
}

PortVerdict PipeWireMidiOutput::keepConnected()
{
    return m_serverGone.load() ? PortVerdict::Hold : PortVerdict::Play;
}

namespace {

// Filled by the registry's callbacks. Nodes and ports are kept apart and joined by node id at the
// end, so a port may be announced before its node.
struct PortList {
    std::vector<std::string> names;
    std::map<std::uint32_t, std::string> nodes;  // node id → name
    std::vector<std::pair<std::uint32_t, std::string>> ports;  // node id, port name
    pw_main_loop* loop = nullptr;
};

} // namespace

// Returns nullopt when no connection can be made, and an empty list when the server is there but
// offers no MIDI input. It uses a main loop of its own, run on the calling thread, so it blocks
// until the sync is answered.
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
    pw_main_loop_run(loop);
    // Taken down in reverse order of making: the listeners point at the local list and hooks, the
    // registry belongs to the core, the core to the context, and the context to the loop.
    spa_hook_remove(&coreListener);
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    // Names take the same "node:port" form as portName(); a port whose node gave no name is left
    // out.
    for (const auto& [node, port] : list.ports)
        if (auto found = list.nodes.find(node); found != list.nodes.end())
            list.names.push_back(found->second + ":" + port);
    std::sort(list.names.begin(), list.names.end());
    return list.names;
}

} // namespace midi
