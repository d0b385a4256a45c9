#pragma once

#include "midi/base/song.h"

#include <functional>
#include <utility>
#include <vector>

namespace midi {

// A (bank, program) of the SoundFont; bank 128 is the drum kits.
using PresetId = std::pair<int, int>;

// The presets FluidSynth will select while it plays the song from a fresh start (GS
// bank-select mode, every channel on its power-on preset), as FluidSynth itself chooses
// them: bank select read as the current mode reads it (GM ignores it; GS takes controller 0,
// except on a drum channel; XG takes controller 32, and controller 0 of 120 or more makes a
// drum channel), GM System On, GS Reset and XG System On switching the mode and resetting
// every channel, GS "use for rhythm part" switching a channel to drums, and a missing preset
// replaced by FluidSynth's substitute. SysEx counts when it is addressed to device 16 or to
// all devices. The channels' power-on presets are always in the list. exists tells whether
// the SoundFont holds a preset; the list holds only presets that exist, sorted.
std::vector<PresetId> presetsOfSong(const Song& song, const std::function<bool(int bank, int program)>& exists);

} // namespace midi
