#include "midi/synth/synthlog.h"

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace midi {

namespace {

thread_local bool onAudioThread = false;
thread_local SynthLogCapture* capture = nullptr;
std::atomic<SynthLogObserver> observer{nullptr};

// Lines from audio threads, waiting to be printed elsewhere. A writer takes a slot by number;
// when the reader is that far behind, the line is dropped and counted.
struct QueuedLine {
    std::atomic<bool> ready{false};
    char text[240];
};
constexpr std::size_t queuedLines = 32;
std::array<QueuedLine, queuedLines> queue;
std::atomic<std::uint64_t> written{0};
std::atomic<std::uint64_t> read{0};
std::atomic<std::uint64_t> dropped{0};

// A program change to an instrument the SoundFont lacks plays FluidSynth's substitute; songs
// written for GS and XG banks do this all the time.
bool ordinary(int level, const char* message)
{
    if (level > FLUID_WARN)
        return true;
    // Black MIDI ends more voices in one block than FluidSynth keeps room to list; the
    // voices end all the same. FluidSynth tries its SoundFont loader on every bank first,
    // which says so of a DLS bank before libinstpatch's loader reads it; a file that is no
    // bank at all is refused by its header before FluidSynth sees it.
    return std::strcmp(message, "Not a SoundFont file") == 0
           || std::strncmp(message, "Instrument not found on channel", 31) == 0
           || std::strncmp(message, "No preset found on channel", 26) == 0
           || std::strncmp(message, "Exceeded finished voices array", 30) == 0;
}

} // namespace

bool synthLogPrints(int level, const char* message)
{
    return !ordinary(level, message);
}

namespace {

void queueLine(const char* message) noexcept
{
    std::uint64_t number = written.load();
    do {
        if (number - read.load() >= queuedLines) {
            dropped.fetch_add(1);
            return;
        }
    } while (!written.compare_exchange_weak(number, number + 1));
    QueuedLine& line = queue[number % queuedLines];
    std::strncpy(line.text, message, sizeof line.text - 1);
    line.text[sizeof line.text - 1] = '\0';
    line.ready.store(true, std::memory_order_release);
}

void logLine(int level, const char* message, void*)
{
    if (!message)
        return;
    if (const SynthLogObserver watcher = observer.load())
        watcher(level, message, onAudioThread);
    if (ordinary(level, message))
        return;
    if (onAudioThread) {
        queueLine(message);
        return;
    }
    if (capture) {
        capture->add(message);
        return;
    }
    std::fprintf(stderr, "fluidsynth: %s\n", message);
}

} // namespace

namespace {

// GLib's log, as its ABI has it, looked up at run time: GLib is there as FluidSynth's own
// dependency, and this program does not link it itself.
using GlibLogFunction = void (*)(const char* domain, int level, const char* message, void* data);
using GlibSetHandler = unsigned (*)(const char* domain, int levels, GlibLogFunction function, void* data);
constexpr int glibCritical = 1 << 3;
constexpr int glibWarning = 1 << 4;
GlibLogFunction glibDefault = nullptr;

// libinstpatch, through which FluidSynth reads DLS banks (and tries every bank its own
// loader refuses), reports a bank it cannot read as GLib assertions without a log domain
// ("ipatch_container_init_iter: assertion ... failed"), which say nothing to a listener.
// While a capture runs on the thread (a bank being loaded), they are dropped: the refusal
// says in one line what went wrong. Anything else goes on to GLib's own handler.
void glibLine(const char* domain, int level, const char* message, void* data)
{
    if (capture)
        return;
    if (glibDefault)
        glibDefault(domain, level, message, data);
}

void routeGlibLog()
{
    const auto setHandler = reinterpret_cast<GlibSetHandler>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
    glibDefault = reinterpret_cast<GlibLogFunction>(dlsym(RTLD_DEFAULT, "g_log_default_handler"));
    if (setHandler && glibDefault)
        setHandler(nullptr, glibCritical | glibWarning, glibLine, nullptr);
}

} // namespace

void routeSynthLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, logLine, nullptr);
        routeGlibLog();
    });
}

void markAudioThread() noexcept
{
    onAudioThread = true;
}

void flushAudioThreadLog()
{
    static std::mutex reader;
    std::lock_guard lock(reader);
    for (std::uint64_t number = read.load(); number < written.load(); ++number) {
        QueuedLine& line = queue[number % queuedLines];
        if (!line.ready.load(std::memory_order_acquire))
            break;
        std::fprintf(stderr, "fluidsynth: %s\n", line.text);
        line.ready.store(false);
        read.store(number + 1);
    }
    if (const std::uint64_t lost = dropped.exchange(0))
        std::fprintf(stderr, "fluidsynth: %llu more lines from the audio thread were dropped\n",
                     static_cast<unsigned long long>(lost));
}

void setSynthLogObserver(SynthLogObserver watcher)
{
    observer.store(watcher);
}

SynthLogCapture::SynthLogCapture() : m_outer(capture)
{
    capture = this;
}

SynthLogCapture::~SynthLogCapture()
{
    capture = m_outer;
}

void SynthLogCapture::add(const char* message)
{
    if (!m_text.empty())
        m_text += "; ";
    m_text += message;
    while (!m_text.empty() && (m_text.back() == '.' || m_text.back() == '\n' || m_text.back() == ' '))
        m_text.pop_back();
}

std::string SynthLogCapture::take()
{
    std::string text;
    text.swap(m_text);
    return text;
}

} // namespace midi
