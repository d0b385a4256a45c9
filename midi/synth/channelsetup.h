#pragma once

#include "midi/base/song.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace midi {

// What each of the 16 channels plays, followed message by message as FluidSynth follows it:
// bank select read as the current mode reads it (GM ignores it; GS takes controller 0,
// except on a drum channel; XG takes controller 32, and controller 0 of 120 or more makes a
// drum channel), GM System On, GS Reset and XG System On switching the mode and resetting
// every channel, and GS "use for rhythm part" switching a channel to drums or back. SysEx
// counts when it is addressed to device 16 or to all devices.
//
// Plain values, no allocation: the sequencer keeps one on the audio thread to know which
// channels are drum parts and what they play; the preset plan walks a song with one.
class ChannelSetup {
public:
    enum class BankMode { Gm, Gs, Xg };
    struct Channel {
        bool drums = false;
        int bank = 0;  // 128 on a drum channel
        int program = 0;
    };

    ChannelSetup() noexcept { reset(); }

    // Back to the power-on state: GS mode, channel 10 the only drum part, every program 0.
    void reset() noexcept { setMode(BankMode::Gs); }
    // Follows one message of a song. Returns the channels (bit n for channel n) whose preset
    // is selected anew: by a program change, a rhythm part switch, or a reset (all of them).
    std::uint32_t apply(const Event& event, std::span<const std::uint8_t> sysex) noexcept;

    const Channel& channel(int number) const noexcept { return m_channels[static_cast<std::size_t>(number & 15)]; }
    BankMode mode() const noexcept { return m_mode; }

    static constexpr int drumChannel = 9;
    static constexpr int drumBank = 128;
    static constexpr std::uint32_t allChannels = 0xFFFF;

private:
    void setMode(BankMode mode) noexcept;
    std::uint32_t systemExclusive(std::span<const std::uint8_t> body) noexcept;

    BankMode m_mode = BankMode::Gs;
    std::array<Channel, 16> m_channels{};
};

// The preset FluidSynth plays for a channel's bank and program: that one when the SoundFont
// has it; else, for a drum channel, the first drum kit; else the same program in bank 0;
// else bank 0's first program. exists tells whether the SoundFont holds a preset; the answer
// may itself be missing when even the substitute is.
std::pair<int, int> presetPlayedFor(const ChannelSetup::Channel& channel,
                                    const std::function<bool(int bank, int program)>& exists);

} // namespace midi
