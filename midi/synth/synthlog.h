#pragma once

#include <string>

namespace midi {

// FluidSynth's log, routed through our own function (installed by the first Synth): errors
// and warnings go to stderr as "fluidsynth: ...", ordinary substitutions of a missing
// instrument and everything below a warning are dropped. Nothing is printed from the audio
// thread: its lines wait in a small lock-free queue until flushAudioThreadLog() runs on
// another thread.
void routeSynthLog();

// Whether the log prints a line (a warning or worse that is not an ordinary substitution).
bool synthLogPrints(int level, const char* message);

// Marks the calling thread as an audio thread for the log. Cheap enough for every callback.
void markAudioThread() noexcept;

// Prints the lines the audio threads queued. Any thread but an audio one.
void flushAudioThreadLog();

// Every log line, whatever its level and thread, for tests that watch what the synthesiser
// does on the audio thread. Set it before the audio starts; null removes it.
using SynthLogObserver = void (*)(int level, const char* message, bool fromAudioThread);
void setSynthLogObserver(SynthLogObserver observer);

// While one exists, the warnings and errors logged on its thread are collected instead of
// printed (why an audio driver failed to open, for example).
class SynthLogCapture {
public:
    SynthLogCapture();
    ~SynthLogCapture();
    SynthLogCapture(const SynthLogCapture&) = delete;
    SynthLogCapture& operator=(const SynthLogCapture&) = delete;

    // The lines collected so far, joined by "; ", without trailing full stops; and empties it.
    std::string take();
    void add(const char* message);

private:
    std::string m_text;
    SynthLogCapture* m_outer;
};

} // namespace midi
