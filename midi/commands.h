#pragma once

#include <iosfwd>
#include <string>

namespace midi {

// `tonvik --info FILE`: the song's facts as `key: value` lines. Returns the exit code;
// a file that cannot be read: its message on err, 1.
int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err);

// `tonvik --render OUT.wav FILE`: the whole song into a 16-bit stereo 44.1 kHz WAV file,
// as fast as the machine allows. Returns the exit code; a failure leaves no file, 1.
int runRenderCommand(const std::string& wavFile, const std::string& file,
                     const std::string& soundFont, std::ostream& err);

} // namespace midi
