/*
 * Follows a song's channel state event by event and gathers the distinct presets it would play.
 */
#include "midi/synth/presetplan.h"

#include "midi/synth/channelsetup.h"

#include <set>

namespace midi {

std::vector<PresetId> presetsOfSong(const Song& song, const std::function<bool(int, int)>& exists)
{
    ChannelSetup setup;
    std::set<PresetId> selected;
    auto select = [&](std::uint32_t channels) {
        for (int number = 0; number < 16; ++number) {
            // Mask 0x201 picks channels 0 and 9.
            if (!(channels >> number & 1))
                continue;
            const PresetId preset = presetPlayedFor(setup.channel(number), exists);
            if (exists(preset.first, preset.second))
                selected.insert(preset);
        }
    };
    select(ChannelSetup::allChannels);  // the power-on presets
    // Song order matters: each event builds on the bank and mode left by earlier ones.
    for (const Event& event : song.events)
        select(setup.apply(event, sysexOf(song, event)));
    return {selected.begin(), selected.end()};
}

} // namespace midi
