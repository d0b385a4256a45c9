/*
 * Drives one FluidSynth instance and settles beforehand which SoundFont and presets it needs.
 * findSoundFont() picks a file for the Synth constructor to load, presetsOfSong() lists the (bank,
 * program) pairs a song can reach, and pinPresets() keeps their samples in memory. During playback
 * send() translates MIDI events into FluidSynth calls, and render() mixes the resulting sound into
 * the caller's buffers. Channels are numbered from 0 here, so MIDI channel 10, the drums, is index
 * 9.
 */
#include "midi/synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

namespace midi {

const std::vector<std::string> defaultSoundFonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

namespace {

constexpr int channelCount = 16;
constexpr int drumChannel = 9;
constexpr int drumBank = 128;

bool isFile(const std::string& path)
{
    // The error_code overload makes a missing or unreachable path count as no file instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::string findSoundFont(const std::string& chosen, const std::vector<std::string>& candidates)
{
    // A path the caller named never falls back to the candidates: if it is missing, the call
    // throws.
    if (!chosen.empty()) {
        if (!isFile(chosen))
            throw SynthError("Cannot find the SoundFont " + chosen);
        return chosen;
    }
    for (const auto& path : candidates)
        if (isFile(path))
            return path;
    throw SynthError("No General MIDI SoundFont is installed: install the package "
                     "fluid-soundfont-gm, or name one with --soundfont");
}

// Walks the events in order, tracking bank and program per channel. Bank select 8 and then program
// change 24 on a melodic channel add {8, 24}; a note on the drum channel before any program change
// adds {128, 0}. The set drops duplicates and sorts the result by bank, then program.
std::vector<PresetId> presetsOfSong(const Song& song)
{
    std::array<int, channelCount> bank{};
    std::array<int, channelCount> program{};
    bank[drumChannel] = drumBank;
    std::set<PresetId> presets;
    for (const auto& event : song.events) {
        const int channel = event.status & 0x0F;
        switch (event.status & 0xF0) {
        case 0x90:
            presets.insert({bank[channel], program[channel]});
            break;
        case 0xB0:
            // The drum channel ignores bank select and stays in bank 128.
            if (event.data1 == 0 && channel != drumChannel)
                bank[channel] = event.data2;
            break;
        case 0xC0:
            program[channel] = event.data1;
            presets.insert({bank[channel], program[channel]});
            break;
        default:
            break;
        }
    }
    return {presets.begin(), presets.end()};
}

void Synth::SettingsDeleter::operator()(fluid_settings_t* settings) const
{
    delete_fluid_settings(settings);
}

void Synth::SynthDeleter::operator()(fluid_synth_t* synth) const
{
    delete_fluid_synth(synth);
}

// If a step throws, the destructor does not run, but the unique_ptr members already set still free
// their handles.
Synth::Synth(const std::string& soundFontPath) : m_soundFontPath(soundFontPath)
{
    m_settings.reset(new_fluid_settings());
    if (!m_settings)
        throw SynthError("Cannot set up the synthesiser");
    fluid_settings_setnum(m_settings.get(), "synth.sample-rate", sampleRate);
    fluid_settings_setint(m_settings.get(), "synth.midi-channels", channelCount);
    // Samples are then loaded only for presets in use, which is why pinPresets() has to run before
    // playback.
    fluid_settings_setint(m_settings.get(), "synth.dynamic-sample-loading", 1);
    m_synth.reset(new_fluid_synth(m_settings.get()));
    if (!m_synth)
        throw SynthError("Cannot set up the synthesiser");
    m_soundFontId = fluid_synth_sfload(m_synth.get(), soundFontPath.c_str(), 1);
    if (m_soundFontId == FLUID_FAILED)
        throw SynthError("Cannot load the SoundFont " + soundFontPath);
}

Synth::~Synth()
{
    // Runs while m_synth is still alive. The members then go in reverse order, the synth before
    // the settings it was built from.
    pinPresets({});
}

void Synth::pinPresets(const std::vector<PresetId>& presets)
{
    for (const auto& [bank, program] : m_pinned)
        fluid_synth_unpin_preset(m_synth.get(), m_soundFontId, bank, program);
    m_pinned.clear();
    for (const auto& [bank, program] : presets) {
        // A preset missing from the SoundFont plays as FluidSynth's substitute: the same
        // program in bank 0, then the piano, for melodic banks; the standard kit for drums.
        const std::vector<PresetId> candidates =
            bank >= drumBank ? std::vector<PresetId>{{bank, program}, {drumBank, 0}}
                             : std::vector<PresetId>{{bank, program}, {0, program}, {0, 0}};
        for (const auto& [candidateBank, candidateProgram] : candidates) {
            if (fluid_synth_pin_preset(m_synth.get(), m_soundFontId, candidateBank,
                                       candidateProgram) == FLUID_OK) {
                // Records the preset that was really pinned, not the one asked for, so that the
                // next call unpins the right one. Asked for {8, 24} with only {0, 24} present, it
                // stores {0, 24}.
                m_pinned.emplace_back(candidateBank, candidateProgram);
                break;
            }
        }
    }
}

void Synth::send(const Event& event, std::span<const std::uint8_t> sysex)
{
    fluid_synth_t* synth = m_synth.get();
    const int channel = event.status & 0x0F;
    switch (event.status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, event.data1);
        break;
    case 0x90:
        // MIDI treats a note-on with velocity 0 as a note-off.
        if (event.data2 == 0)
            fluid_synth_noteoff(synth, channel, event.data1);
        else
            fluid_synth_noteon(synth, channel, event.data1, event.data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth, channel, event.data1, event.data2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, event.data1, event.data2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth, channel, event.data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth, channel, event.data1);
        break;
    case 0xE0:
        // Two 7-bit halves, the low one in data1: 0 and 64 give 8192, the centre.
        fluid_synth_pitch_bend(synth, channel, event.data1 | (event.data2 << 7));
        break;
    default:
        // SysEx: the body without its closing F7. Escaped raw bytes (F7) have no meaning
        // for the synth and are left out.
        if (event.status == 0xF0) {
            auto body = sysex;
            if (!body.empty() && body.back() == 0xF7)
                body = body.first(body.size() - 1);
            if (!body.empty())
                fluid_synth_sysex(synth, reinterpret_cast<const char*>(body.data()),
                                  static_cast<int>(body.size()), nullptr, nullptr, nullptr, 0);
        }
        break;
    }
}

void Synth::releaseAll()
{
    for (int channel = 0; channel < channelCount; ++channel) {
        // Sustain (64) and sostenuto (66) are lifted as well, because a held pedal would keep
        // notes sounding after their note-off.
        fluid_synth_cc(m_synth.get(), channel, 64, 0);
        fluid_synth_cc(m_synth.get(), channel, 66, 0);
        fluid_synth_all_notes_off(m_synth.get(), channel);
    }
}

void Synth::silence()
{
    releaseAll();
    // The reset empties reverb and chorus. It must come before All Sound Off: in this
    // FluidSynth a reset after it brings the killed voices back.
    fluid_synth_system_reset(m_synth.get());
    for (int channel = 0; channel < channelCount; ++channel)
        fluid_synth_all_sounds_off(m_synth.get(), channel);
}

// FluidSynth adds to these buffers rather than overwriting them, so the caller must zero them
// first.
void Synth::render(int frames, float* left, float* right)
{
    // No effect buffers of their own: reverb and chorus are mixed into the dry output.
    float* fx[4] = {left, right, left, right};
    float* out[2] = {left, right};
    fluid_synth_process(m_synth.get(), frames, 4, fx, 2, out);
}

int Synth::activeVoices() const
{
    return fluid_synth_get_active_voice_count(m_synth.get());
}

} // namespace midi
