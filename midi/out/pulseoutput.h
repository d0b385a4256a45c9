#pragma once

#include "midi/out/audiooutput.h"

#include <memory>

namespace midi {

class Sequencer;

// What our PulseAudio stream tells the server about the program, for volume mixers: its
// name, and the name of its icon in the desktop's icon theme (the installed tonvik.png).
constexpr const char* pulseApplicationName = "Tonvik";
constexpr const char* pulseIconName = "tonvik";

// Opens a playback stream of our own on the PulseAudio server (PipeWire's too) that plays
// what the sequencer renders: application "Tonvik" with its icon, role "music" (unless the
// environment's PULSE_PROP_media.role says otherwise), and the song's title as its media
// name (setMediaTitle()). Its buffer holds two periods (AudioOutput::periodFrames), asked
// for a period at a time; a command that breaks the sound off (Stop, a seek) replaces what
// the server holds, so it is heard at once. While the sequencer is idle the stream is corked
// and the thread sleeps, waking once a second to count itself alive for the watchdog, and
// at once when a command comes (Sequencer::wakeFd()). Throws OutputError saying why it did not open: the
// server's own words, or that it did not answer within 2 s.
std::unique_ptr<AudioOutput> openPulseOutput(Sequencer& sequencer);

} // namespace midi
