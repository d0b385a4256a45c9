#pragma once

#include "midi/base/hand.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// The program's tools that drive the engine without a window. Each returns the exit code and
// reports a failure as the other tools do: "tonvik: FILE: what is wrong" for a song that
// cannot be read, "tonvik: what is wrong" otherwise, one line on err.

// `tonvik --render OUT FILE`: the whole song and its release tail into a stereo sound file,
// as fast as the machine allows. The format comes from OUT's extension in any letter case:
// .wav (16-bit PCM, RF64 past 4 GiB), .flac, .ogg (Vorbis), .opus or .mp3; 44.1 kHz, Opus
// 48 kHz. Refused before anything is written: an unknown extension, a song longer than 24
// hours, a WAV file its disk has no room for. A failure leaves no file and keeps the one
// that was there. With showProgress, err gets one line that says the percent done and the
// time left, overwritten as it goes (\r) and cleared at the end.
//
// The plan may loop the song: `loops` more times through its loop (the whole song when it
// marks none), after which it plays on to its end; and fade the sound out, linearly, over
// its last fadeSeconds. A faded file ends with its fade, without the release tail.
//
// The listener's hand, as in live play (see midi::Engine): the tempo as a factor of the
// song's own (the file's length follows it), a transposition in semitones, muted
// and soloed channels (bit n for channel n, 0..15), a gain in dB on the default level, and
// the reverb and chorus (the player's defaults unless told otherwise).
// normalize renders twice: once to measure, then the file, brought to -16 LUFS integrated
// loudness (EBU R128) with its true peak kept at -1 dBTP at the most; what the file
// measures goes to report as one line ("loudness: -16.0 LUFS, true peak -2.3 dBTP, gain
// +9.1 dB"). --gain comes on top of the measured gain.
struct RenderPlan {
    std::int64_t loops = 0;
    double fadeSeconds = 0;
    midi::hand::Tempo tempo{};
    midi::hand::Transpose transpose{};
    std::uint32_t mutedChannels = 0;
    std::uint32_t soloChannels = 0;
    double gainDb = 0;
    midi::hand::Effect reverb = midi::hand::defaultReverb;
    midi::hand::Effect chorus = midi::hand::defaultChorus;
    bool normalize = false;
    std::ostream* report = nullptr;
    bool banksBeside = true;  // whether a bank beside the song plays it (see midi::bankBeside)
};
// `progressTo`, when set, is told the frames done and the frames to do after each block, on
// the thread that renders.
using RenderProgress = std::function<void(std::uint64_t framesDone, std::uint64_t totalFrames)>;
int runRenderCommand(const std::string& outFile, const std::string& file, const std::string& soundFont,
                     std::ostream& err, bool showProgress = false, const RenderPlan& plan = {},
                     const RenderProgress& progressTo = {});

// `tonvik --render OUTDIR/ FILE...`: each song into OUTDIR/NAME.EXT (the folder made when
// missing), EXT from `format` ("wav", "flac", "ogg", "opus" or "mp3"), each as
// runRenderCommand renders one, with the whole plan, on one worker thread per core. The
// plan's report gets each song's line as "FILE: loudness: ...". Two songs of the same name
// do not overwrite each other: the later ones get "-2", "-3", ... A song that fails is said
// on err ("tonvik: FILE: why") and the others go on. With showProgress, err gets one line
// for all of them, overwritten as it goes. Returns 0 when every song was rendered, else 1.
int runRenderFolderCommand(const std::string& outFolder, const std::vector<std::string>& files,
                           const std::string& format, const std::string& soundFont, std::ostream& err,
                           bool showProgress = false, const RenderPlan& plan = {});

// `tonvik --list-outputs`: what --midi-out takes, a line each: "synth", "jack", then every
// JACK MIDI input port by its full name; when no JACK server runs, a line that says so.
int runListOutputsCommand(std::ostream& out);
