#pragma once

#include <string_view>

namespace midi {

// The General MIDI name of a melodic program, 0..127 ("Acoustic Grand Piano").
std::string_view gmProgramName(int program);
// The name of a drum kit by its program, as GS modules number them: "Standard Kit" for 0
// and for any program that is not a kit of its own.
std::string_view gmDrumKitName(int program);

} // namespace midi
