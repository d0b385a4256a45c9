/*
 * Works out which presets a song needs by running its events through a small model of the
 * synthesiser's channels. Controllers and system exclusive messages change a channel's bank or
 * drum state, and a program change turns that state into a preset, with fallbacks when the exact
 * one is missing. Only bank and program pairs that the caller's exists function accepts are
 * returned. Events must come in playing order, because a program change is resolved against the
 * state left by those before it.
 */
#include "midi/presetplan.h"

#include "midi/midibytes.h"

#include <array>
#include <cstdint>
#include <set>
#include <span>

namespace midi {

namespace {

constexpr int drumChannel = 9;
constexpr int drumBank = 128;
// The device id the synthesiser answers to (synth.device-id), and the one for all devices.
constexpr std::uint8_t ourDevice = 0x10;
constexpr std::uint8_t allDevices = 0x7F;

// Decides which bank select controllers count: none in Gm, the MSB in Gs, and in Xg the MSB for
// drums and the LSB for the bank.
enum class BankMode { Gm, Gs, Xg };

struct Channel {
    bool drums = false;
    int bank = 0;
    int program = 0;
};

class Planner {
public:
    // The reset records the presets that channels start with, so a song without program changes
    // still gets them.
    explicit Planner(const std::function<bool(int, int)>& exists) : m_exists(exists) { resetAll(); }

    void event(const Event& event, std::span<const std::uint8_t> sysex)
    {
        const int number = channelOf(event.status);
        switch (kindOf(event.status)) {
        case status::ControlChange:
            controller(m_channels[number], event.data1, event.data2 & 0x7F);
            break;
        case status::ProgramChange:
            programChange(number, event.data1 & 0x7F);
            break;
        default:
            if (event.status == status::SysEx)
                systemExclusive(sysex);
            break;
        }
    }

    std::vector<PresetId> presets() const { return {m_selected.begin(), m_selected.end()}; }

private:
    void controller(Channel& channel, int number, int value)
    {
        if (number == cc::BankSelect) {
            // A value of 120 or more makes the channel drums, and a lower one clears that; the
            // stored bank is untouched.
            if (m_mode == BankMode::Xg)
                channel.drums = value >= 120;
            else if (m_mode == BankMode::Gs && !channel.drums)
                channel.bank = value;
        } else if (number == cc::BankSelectLsb && m_mode == BankMode::Xg) {
            channel.bank = value;
        }
    }

    void programChange(int number, int program)
    {
        Channel& channel = m_channels[number];
        channel.program = program;
        const int bank = channel.drums ? drumBank : channel.bank;
        // The first hit wins. Bank 8, program 5 tries 8:5, 0:5, then 0:0; a drum channel tries its
        // program in bank 128, then 128:0. If none exists, nothing is recorded.
        if (m_exists(bank, program))
            m_selected.insert({bank, program});
        else if (channel.drums)
            select(drumBank, 0);
        else if (m_exists(0, program))
            m_selected.insert({0, program});
        else
            select(0, 0);
    }

    void select(int bank, int program)
    {
        if (m_exists(bank, program))
            m_selected.insert({bank, program});
    }

    // Presets already selected stay in the set, since events before the reset may have used them.
    void resetAll()
    {
        for (int number = 0; number < channelCount; ++number) {
            Channel& channel = m_channels[number];
            channel.drums = number == drumChannel;
            channel.bank = channel.drums ? drumBank : 0;
            channel.program = 0;
            select(channel.bank, 0);
        }
    }

    void setMode(BankMode mode)
    {
        m_mode = mode;
        resetAll();
    }

    void systemExclusive(std::span<const std::uint8_t> body)
    {
        // The end byte may be absent, so it is dropped before the exact length checks.
        if (!body.empty() && body.back() == status::SysExEnd)
            body = body.first(body.size() - 1);
        if (body.size() < 4 || (body[1] != ourDevice && body[1] != allDevices))
            return;
        const std::uint8_t maker = body[0];
        if (maker == 0x7E && body[2] == 0x09 && (body[3] == 0x01 || body[3] == 0x03)) {
            setMode(BankMode::Gm);  // GM or GM2 System On
        } else if (maker == 0x41 && body[2] == 0x42 && body[3] == 0x12) {
            rolandDataSet(body);
        } else if (maker == 0x43 && body[2] == 0x4C && body.size() == 7) {
            const int address = body[3] << 16 | body[4] << 8 | body[5];
            if ((address == 0x00007E || address == 0x00007F) && body[6] == 0)
                setMode(BankMode::Xg);  // XG System On, or reset to factory settings
        }
    }

    // GS data set (DT1): the address, one data byte and a checksum that is checked.
    void rolandDataSet(std::span<const std::uint8_t> body)
    {
        if (body.size() != 9)
            return;
        int sum = 0;
        // Covers the address and data, bytes 4 to 7, without the header or the checksum itself.
        for (std::size_t i = 4; i + 1 < body.size(); ++i)
            sum += body[i];
        if (0x80 - (sum & 0x7F) != body[8])
            return;
        const int address = body[4] << 16 | body[5] << 8 | body[6];
        const int value = body[7];
        if (address == 0x40007F) {
            if (value == 0x00)
                setMode(BankMode::Gs);  // GS Reset
            else if (value == 0x7F)
                setMode(BankMode::Gm);  // back to plain GM
        } else if (m_mode == BankMode::Gs && (address & 0xFFF0FF) == 0x401015 && value <= 2) {
            // Use for rhythm part: part 0 is channel 10, parts 1-9 channels 1-9, then as numbered.
            const int part = (address >> 8) & 0x0F;
            // Address 0x401115 gives part 1 and so index 0; part 0 gives index 9, and part 10
            // stays 10.
            const int number = part >= 0x0A ? part : (part == 0 ? drumChannel : part - 1);
            m_channels[number].drums = value != 0;
            // The switch selects program 0 at once, without waiting for a program change.
            programChange(number, 0);
        }
    }

    // Held by reference, so the caller's function must outlive the planner.
    const std::function<bool(int, int)>& m_exists;
    BankMode m_mode = BankMode::Gs;
    std::array<Channel, channelCount> m_channels;
    std::set<PresetId> m_selected;
};

} // namespace

std::vector<PresetId> presetsOfSong(const Song& song, const std::function<bool(int, int)>& exists)
{
    Planner planner(exists);
    for (const Event& event : song.events)
        planner.event(event, sysexOf(song, event));
    return planner.presets();
}

} // namespace midi
