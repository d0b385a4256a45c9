/*
 * Tracks the bank, program and drum role of each MIDI channel under the GM, GS or XG rules for
 * bank select. apply() takes the events in order; a reset SysEx switches the rules and puts every
 * channel back to its defaults through setMode(). The result is a bit mask of the channels whose
 * program was set, and presetPlayedFor() turns a channel's state into the preset to play, with
 * fallbacks.
 */
#include "midi/synth/channelsetup.h"

#include "midi/base/midibytes.h"

namespace midi {

namespace {

// The device id the synthesiser answers to (synth.device-id), and the one for all devices.
constexpr std::uint8_t ourDevice = 0x10;
constexpr std::uint8_t allDevices = 0x7F;

} // namespace

void ChannelSetup::setMode(BankMode mode) noexcept
{
    m_mode = mode;
    for (int number = 0; number < channelCount; ++number) {
        Channel& channel = m_channels[static_cast<std::size_t>(number)];
        channel.drums = number == drumChannel;
        channel.bank = channel.drums ? drumBank : 0;
        channel.program = 0;
    }
}

// Bit n of the result stands for channel n, so a program change on channel 9 returns 0x200. A bank
// select is stored but returns 0; it is reported with the next program change.
std::uint32_t ChannelSetup::apply(const Event& event, std::span<const std::uint8_t> sysex) noexcept
{
    Channel& channel = m_channels[static_cast<std::size_t>(channelOf(event.status))];
    switch (kindOf(event.status)) {
    case status::ControlChange: {
        const int value = event.data2 & 0x7F;
        if (event.data1 == cc::BankSelect) {
            // Under XG, controller 0 only decides between drums (120 and above) and melodic, and
            // the LSB gives the bank. Under GS it is the bank itself, and drum channels ignore it.
            // Under GM neither has an effect.
            if (m_mode == BankMode::Xg)
                channel.drums = value >= 120;
            else if (m_mode == BankMode::Gs && !channel.drums)
                channel.bank = value;
        } else if (event.data1 == cc::BankSelectLsb && m_mode == BankMode::Xg) {
            channel.bank = value;
        }
        return 0;
    }
    case status::ProgramChange:
        channel.program = event.data1 & 0x7F;
        return std::uint32_t{1} << channelOf(event.status);
    default:
        return event.status == status::SysEx ? systemExclusive(sysex) : 0;
    }
}

std::uint32_t ChannelSetup::systemExclusive(std::span<const std::uint8_t> body) noexcept
{
    if (!body.empty() && body.back() == status::SysExEnd)
        body = body.first(body.size() - 1);
    // The length test comes first because bytes 0 to 3 are read from here on.
    if (body.size() < 4 || (body[1] != ourDevice && body[1] != allDevices))
        return 0;
    const std::uint8_t maker = body[0];
    if (maker == 0x7E && body[2] == 0x09 && (body[3] == 0x01 || body[3] == 0x03)) {
        setMode(BankMode::Gm);  // GM or GM2 System On
        return allChannels;
    }
    if (maker == 0x43 && body[2] == 0x4C && body.size() == 7) {
        const int address = body[3] << 16 | body[4] << 8 | body[5];
        if ((address == 0x00007E || address == 0x00007F) && body[6] == 0) {
            setMode(BankMode::Xg);  // XG System On, or reset to factory settings
            return allChannels;
        }
        return 0;
    }
    // GS data set (DT1): the address, one data byte and a checksum that is checked.
    if (maker != 0x41 || body[2] != 0x42 || body[3] != 0x12 || body.size() != 9)
        return 0;
    int sum = 0;
    for (std::size_t i = 4; i + 1 < body.size(); ++i)
        sum += body[i];
    if (0x80 - (sum & 0x7F) != body[8])
        return 0;
    const int address = body[4] << 16 | body[5] << 8 | body[6];
    const int value = body[7];
    if (address == 0x40007F && (value == 0x00 || value == 0x7F)) {
        setMode(value == 0x00 ? BankMode::Gs : BankMode::Gm);  // GS Reset, or back to plain GM
        return allChannels;
    }
    // The mask drops the part number, so 0x401115 matches as part 1. Value 0 clears the drum role;
    // 1 and 2 both set it.
    if (m_mode == BankMode::Gs && (address & 0xFFF0FF) == 0x401015 && value <= 2) {
        // Use for rhythm part: part 0 is channel 10, parts 1-9 channels 1-9, then as numbered.
        const int part = (address >> 8) & 0x0F;
        // Channels count from 0: part 1 gives 0, part 9 gives 8, part 10 stays 10.
        const int number = part >= 0x0A ? part : (part == 0 ? drumChannel : part - 1);
        Channel& channel = m_channels[static_cast<std::size_t>(number)];
        channel.drums = value != 0;
        channel.program = 0;
        return std::uint32_t{1} << number;
    }
    return 0;
}

// Falls back in steps: {8, 24}, then {0, 24}, then {0, 0}. The last step, like program 0 for
// drums, is returned without asking exists().
std::pair<int, int> presetPlayedFor(const ChannelSetup::Channel& channel,
                                    const std::function<bool(int bank, int program)>& exists)
{
    const int bank = channel.drums ? ChannelSetup::drumBank : channel.bank;
    if (exists(bank, channel.program))
        return {bank, channel.program};
    if (channel.drums)
        return {ChannelSetup::drumBank, 0};
    if (exists(0, channel.program))
        return {0, channel.program};
    return {0, 0};
}

} // namespace midi
