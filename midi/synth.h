#pragma once

#include "midi/song.h"
#include "midi/synthport.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// FluidSynth's handle types, declared as its own header declares them, so that users of
// this class need not include it.
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace midi {

// The synthesiser or its audio output could not be set up. what() is plain words with no
// trailing ".".
class SynthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Debian's General MIDI SoundFonts, in the order they are tried.
extern const std::vector<std::string> defaultSoundFonts;

// The SoundFont to play with: the given path (which must exist), else the first of the
// candidates that exists. Throws SynthError naming the package to install.
std::string findSoundFont(const std::string& chosen,
                          const std::vector<std::string>& candidates = defaultSoundFonts);

// A (bank, program) that a song selects on some channel; bank 128 is the drum kit.
using PresetId = std::pair<int, int>;

// Every preset a song can sound: each channel's power-on preset where the channel plays a
// note, and each preset a program change selects (bank select as the GS rule reads it:
// controller 0 is the bank, and channel 10 plays drums).
std::vector<PresetId> presetsOfSong(const Song& song);

// The FluidSynth synthesiser with one SoundFont. Samples are loaded on demand; a song's
// presets are pinned (all their samples loaded) on the GUI thread before it plays, so the
// audio thread never loads or frees a sample.
class Synth : public SynthPort {
public:
    static constexpr int sampleRate = 44100;

    // Loads the SoundFont. Throws SynthError.
    explicit Synth(const std::string& soundFontPath);
    ~Synth() override;

    const std::string& soundFontPath() const { return m_soundFontPath; }

    // Pins the presets (missing ones are skipped) and unpins the ones pinned before.
    void pinPresets(const std::vector<PresetId>& presets);

    void send(const Event& event, std::span<const std::uint8_t> sysex) override;
    void silence() override;
    void releaseAll() override;
    void render(int frames, float* left, float* right) override;
    int activeVoices() const override;

    fluid_settings_t* settings() const { return m_settings.get(); }

private:
    struct SettingsDeleter {
        void operator()(fluid_settings_t* settings) const;
    };
    struct SynthDeleter {
        void operator()(fluid_synth_t* synth) const;
    };

    std::string m_soundFontPath;
    std::unique_ptr<fluid_settings_t, SettingsDeleter> m_settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> m_synth;
    int m_soundFontId = -1;
    std::vector<PresetId> m_pinned;
};

} // namespace midi
