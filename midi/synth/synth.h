#pragma once

#include "midi/synth/channelsetup.h"
#include "midi/synth/eventsink.h"
#include "midi/synth/presetplan.h"
#include "midi/base/hand.h"
#include "midi/base/mastersettings.h"
#include "midi/base/midibytes.h"
#include "midi/base/song.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// FluidSynth's handle types, declared as its own header declares them, so that users of
// this class need not include it.
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_sfont_t fluid_sfont_t;
typedef struct _fluid_preset_t fluid_preset_t;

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

// Whether the bytes begin as a sound bank FluidSynth loads: a SoundFont 2 or 3 (RIFF "sfbk")
// or a DLS bank (RIFF "DLS "). Everywhere below, "SoundFont" means any of them.
bool isSoundBankHeader(std::span<const std::uint8_t> bytes);

// Whether FluidSynth can play with this SoundFont: "" when it loads, else why not, in plain
// words with no trailing ".".
std::string soundFontProblem(const std::string& path);
// The same, judged by the file's header only (no loading).
std::string soundFontHeaderProblem(const std::string& path);

// The FluidSynth synthesiser with one SoundFont, as the sequencer's sink and renderer.
// Samples are loaded on demand; the presets a song will select are pinned (all their samples
// loaded) on the command thread while nothing plays, and the channels' power-on presets stay
// pinned, so the audio thread never loads or frees a sample. It answers to SysEx for device
// 16 (as GS and XG modules do) and to all devices, and every silence() puts it back to GS
// bank-select mode, so each song starts from a synthesiser as fresh as a new one.
//
// It also answers to what a song sets for the whole synthesiser (see MasterSettings), which
// this FluidSynth leaves alone: the master tuning is added to each channel's own tuning (the
// fine and coarse tuning a song's RPNs set), the key shift to the melodic channels only; the
// master volume and balance act in the output stage. A reset, silence() among them, puts
// them back. A chase sends the song's messages again, so they hold after a seek.
//
// Its sound leaves through an output stage of its own: the level a recording has
// (defaultLevelDb above FluidSynth's quiet default gain), times a gain of the caller's (a
// render's), the listener's volume squared and the song's master volume and balance, then a limiter that keeps every sample at or
// below the ceiling, so that dense music never clips. The limiter takes each peak down at
// once and lets the gain come back over releaseSeconds; it needs no look-ahead, so the
// sound is not delayed. All of it on the audio thread, without allocating or locking: the
// setters store atomics that the next render reads, and a volume change glides in over
// glideSeconds instead of stepping.
class Synth : public EventSink, public Renderer {
public:
    // The rate of live playback, and of renders unless a file format asks for another.
    static constexpr int sampleRate = 44100;
    static constexpr int deviceId = 16;

    // Loads the SoundFont. Throws SynthError.
    explicit Synth(const std::string& soundFontPath, int rate = sampleRate);
    ~Synth() override;

    const std::string& soundFontPath() const { return m_soundFontPath; }

    // The song's own bank (an RMID's, or one beside it), stacked above the SoundFont at its bank offset: a
    // preset it has is played from it, any other from the SoundFont. Null takes it away. The
    // same bank as the one loaded (by its hash) stays loaded. Returns "" when it is in place,
    // else why it is not, in plain words with no trailing "." (the SoundFont alone then
    // plays). Call only while the synth plays nothing, as pinPresets().
    std::string setSongBank(const std::shared_ptr<const SongBank>& bank);
    // The bank in place, or null.
    const std::shared_ptr<const SongBank>& songBank() const { return m_songBank; }

    // Whether the SoundFont holds the preset.
    bool hasPreset(int bank, int program) const;
    // The presets FluidSynth will select for the song.
    std::vector<PresetId> presetsFor(const Song& song) const;
    // Pins these presets and the power-on ones, then unpins those pinned before that are
    // not among them. Call only while the synth plays nothing and no voice sounds: pinning
    // holds FluidSynth's lock while it reads samples.
    void pinPresets(const std::vector<PresetId>& presets);
    const std::vector<PresetId>& pinnedPresets() const { return m_pinned; }
    // How many presets have been pinned that were not pinned already, that is loaded, since
    // the synthesiser was made. A preset that stays pinned from one song to the next is not
    // counted again.
    std::uint64_t presetsLoaded() const { return m_presetsLoaded; }
    // The preset's name in the SoundFont, or "" when there is none.
    std::string presetName(int bank, int program) const;

    // The listener's volume (see hand::Volume): the sound's amplitude goes with its square, as
    // a channel volume's does. Any thread.
    void setVolume(hand::Volume volume);
    double volume() const { return m_volume.load(); }
    // A gain in dB on top of the default level (a render's --gain). Any thread.
    void setGainDb(double db);
    // The most any sample may reach, in dB of full scale (at most 0). Any thread.
    void setCeilingDb(double db);
    // Reverb and chorus (see hand::Effect): the reverb's level is a share of FluidSynth's full
    // reverb level, the chorus's of chorusLevelAtFull. The song's own sends (controllers 91
    // and 93, the SoundFont's) still say how much of each channel goes to them. Any thread;
    // the next render applies them.
    void setEffects(hand::Effect reverb, hand::Effect chorus);
    static constexpr double chorusLevelAtFull = 2.0;
    static constexpr double chorusDepthMs = 4.25;

    // Whether the limiter acts (it does unless told otherwise): a render that measures the
    // song's own loudness turns it off for that pass. Any thread.
    void setLimiting(bool on) { m_limiting.store(on); }
    static constexpr double defaultLevelDb = 22.0;
    static constexpr double defaultCeilingDb = -1.0;
    static constexpr double releaseSeconds = 0.3;
    static constexpr double glideSeconds = 0.005;

    void send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset) override;
    void silence(int frameOffset) override;
    void releaseAll(int frameOffset) override;
    void render(int frames, float* left, float* right) override;
    int activeVoices() const override;

    fluid_settings_t* settings() const { return m_settings.get(); }
    // What the song has set for the whole synthesiser. The thread that sends only.
    const MasterSettings& master() const { return m_master; }

private:
    void takeOffMasterTuning(std::uint32_t channels) noexcept;
    void readSongTuning(std::uint32_t channels) noexcept;
    void applyMasterTuning(std::uint32_t channels) noexcept;
    void publishMasterLevels() noexcept;
    // The preset FluidSynth selects for bank and program, the song's bank first; and the
    // id of the font it is in.
    fluid_preset_t* findPreset(int bank, int program, int* fontId = nullptr) const;
    void dropSongBank();
    std::string loadSongBankFile(const std::shared_ptr<const SongBank>& bank);

    struct SettingsDeleter {
        void operator()(fluid_settings_t* settings) const;
    };
    struct SynthDeleter {
        void operator()(fluid_synth_t* synth) const;
    };

    std::string m_soundFontPath;
    std::unique_ptr<fluid_settings_t, SettingsDeleter> m_settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> m_synth;
    fluid_sfont_t* m_soundFont = nullptr;  // owned by the synth
    int m_soundFontId = -1;
    std::vector<PresetId> m_pinned;
    std::vector<int> m_pinnedFont;  // the font each of m_pinned is pinned in
    std::shared_ptr<const SongBank> m_songBank;
    fluid_sfont_t* m_songFont = nullptr;  // owned by the synth
    int m_songFontId = -1;
    int m_songBankFd = -1;  // the bank's bytes, which FluidSynth reads through /proc/self/fd
    std::uint64_t m_presetsLoaded = 0;

    // The output stage: what the setters ask for, and what the audio thread plays with.
    std::atomic<double> m_volume{1.0};
    std::atomic<double> m_gainDb{0.0};
    std::atomic<double> m_ceiling{0.0};
    std::atomic<bool> m_limiting{true};
    // Reverb and chorus as asked (packed by effectsWord()) and as applied by the last render.
    std::atomic<std::uint32_t> m_effectsWanted;
    std::uint32_t m_effectsNow = ~std::uint32_t{0};
    void applyEffects(std::uint32_t word) noexcept;
    // The song's master volume times each side's share of its balance.
    std::atomic<double> m_masterLeft{1.0};
    std::atomic<double> m_masterRight{1.0};
    // The gain of each side the last frame played with; below 0 before the first.
    double m_gainNowLeft = -1;
    double m_gainNowRight = -1;
    double m_limiterGain = 1.0;
    double m_releaseStep = 0;  // per frame, of the way back to no limiting
    double m_glideStep = 0;    // per frame, of the way to a new volume
    static constexpr int stageFrames = 512;
    std::array<float, stageFrames> m_stageLeft{};
    std::array<float, stageFrames> m_stageRight{};

    // What the song set for the whole synthesiser, which channels are drum parts, and per
    // channel the fine (cents) and coarse (semitones) tuning of the song's own and what of
    // the master tuning has been added to it. Touched by the thread that sends.
    MasterSettings m_master;
    ChannelSetup m_setup;
    struct Tuning {
        float fine = 0;
        float coarse = 0;
        bool operator==(const Tuning&) const = default;
    };
    std::array<Tuning, channelCount> m_songTuning{};
    std::array<Tuning, channelCount> m_addedTuning{};
};

} // namespace midi
