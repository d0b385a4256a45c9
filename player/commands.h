#pragma once

#include <iosfwd>
#include <string>

// The program's tools that open no window. Both return the exit code and report a failure
// the same way: "tonvik: FILE: what is wrong" for a song that cannot be read, "tonvik: what
// is wrong" otherwise, one line on err.

// `tonvik --info FILE`: the song's facts as `key: value` lines.
int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err);

// `tonvik --render OUT.wav FILE`: the whole song into a 16-bit stereo 44.1 kHz WAV file,
// as fast as the machine allows. A failure leaves no file.
int runRenderCommand(const std::string& wavFile, const std::string& file,
                     const std::string& soundFont, std::ostream& err);
