#include "midi/synth/synth.h"

#include "midi/base/filekind.h"
#include "midi/base/midibytes.h"
#include "midi/base/midireset.h"
#include "midi/synth/synthlog.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace midi {

const std::vector<std::string> defaultSoundFonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

namespace {

constexpr int drumBank = 128;

// GS Reset addressed to our device id: bank-select mode back to GS, then a full reset
// (every channel's preset, controllers and pitch bend; reverb and chorus emptied).
constexpr std::array<char, 9> gsReset = {0x41, Synth::deviceId, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};

constexpr std::uint32_t allChannels = ChannelSetup::allChannels;

// Reverb and chorus in one word, for the render thread to take at once.
constexpr std::uint32_t effectsWord(hand::Effect reverb, hand::Effect chorus)
{
    return std::uint32_t{reverb.on()} << 24 | static_cast<std::uint32_t>(reverb.percent()) << 16
           | std::uint32_t{chorus.on()} << 8 | static_cast<std::uint32_t>(chorus.percent());
}

// The controllers after which FluidSynth may have changed a channel's tuning: data entry
// (the fine and coarse tuning RPNs, an NRPN of a generator), increment and decrement, and
// Reset All Controllers, which puts the tuning back.
constexpr bool touchesTuning(int controller)
{
    return controller == cc::DataEntry || controller == cc::DataEntryLsb || controller == 96 || controller == 97
           || controller == cc::ResetAllControllers;
}

// Why the path cannot be a SoundFont by its type (a named pipe, a folder, a device), told
// without opening it; empty for a file, or a path that is not there.
std::string notAFileProblem(const std::string& path)
{
    const std::string what = notAFileText(fileKindOf(path));
    return what.empty() ? what : "The SoundFont " + path + " is " + what;
}

// Debian's FluidSynth is built with OpenMP, and its mixer runs reverb and chorus inside a
// parallel region on every block, of one thread unless the synthesiser is given more cores
// or effects groups (we give it neither). libgomp serves each region with a team that it
// allocates and frees, so each block of the audio callback went to the heap, whatever
// OMP_NUM_THREADS says: the region is entered all the same. This program's GOMP_parallel
// (below), to which the dynamic linker binds FluidSynth's calls, runs a region of one thread
// outside any team as the plain call it amounts to: there omp_get_thread_num() is 0,
// omp_get_num_threads() is 1, and a barrier or a loop's share of one thread needs no team.
// Anything else goes on to libgomp. Both of libgomp's functions are looked up before the
// first block, here, by the thread that makes the synthesiser.
using OmpParallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
using OmpLevel = int (*)();

struct OpenMp {
    OmpParallel parallel = reinterpret_cast<OmpParallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    OmpLevel level = reinterpret_cast<OmpLevel>(dlsym(RTLD_DEFAULT, "omp_get_level"));
};

const OpenMp& openMp()
{
    static const OpenMp functions;
    return functions;
}

// FluidSynth sets libinstpatch up (for DLS banks) with each synthesiser and closes it with
// the last one, and libinstpatch opened again complains on stderr at every DLS bank it reads
// ("assertion 'found_pspec_cache' failed"). A small synthesiser with no SoundFont, made
// before the first one and kept for the rest of the run, keeps it open. It costs next to
// nothing: the first synthesiser of a run pays for setting libinstpatch up either way.
void keepDlsReaderOpen()
{
    static const bool kept = [] {
        fluid_settings_t* settings = new_fluid_settings();
        if (!settings)
            return false;
        fluid_settings_setint(settings, "synth.polyphony", 1);
        fluid_settings_setstr(settings, "audio.pulseaudio.media-role", "");
        static fluid_synth_t* const keeper = new_fluid_synth(settings);
        static fluid_settings_t* const keeperSettings = settings;
        return keeper != nullptr && keeperSettings != nullptr;
    }();
    (void)kept;
}

} // namespace

bool isSoundBankHeader(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0
           && (std::memcmp(bytes.data() + 8, "sfbk", 4) == 0 || std::memcmp(bytes.data() + 8, "DLS ", 4) == 0);
}

std::string findSoundFont(const std::string& chosen, const std::vector<std::string>& candidates)
{
    if (!chosen.empty()) {
        const FileKind kind = fileKindOf(chosen);
        if (kind == FileKind::Missing)
            throw SynthError("Cannot find the SoundFont " + chosen);
        if (kind != FileKind::File)
            throw SynthError(notAFileProblem(chosen));
        return chosen;
    }
    for (const auto& path : candidates)
        if (fileKindOf(path) == FileKind::File)
            return path;
    throw SynthError("No General MIDI SoundFont is installed: install the package "
                     "fluid-soundfont-gm, or name one with --soundfont");
}

void Synth::SettingsDeleter::operator()(fluid_settings_t* settings) const
{
    delete_fluid_settings(settings);
}

void Synth::SynthDeleter::operator()(fluid_synth_t* synth) const
{
    delete_fluid_synth(synth);
}

Synth::Synth(const std::string& soundFontPath, int rate)
    : m_soundFontPath(soundFontPath), m_effectsWanted(effectsWord(hand::defaultReverb, hand::defaultChorus))
{
    setCeilingDb(defaultCeilingDb);
    m_releaseStep = 1.0 - std::exp(-1.0 / (releaseSeconds * rate));
    m_glideStep = 1.0 - std::exp(-1.0 / (glideSeconds * rate));
    // FluidSynth would open a named pipe and wait for a writer.
    if (std::string problem = notAFileProblem(soundFontPath); !problem.empty())
        throw SynthError(problem);
    routeSynthLog();
    openMp();
    keepDlsReaderOpen();
    m_settings.reset(new_fluid_settings());
    if (!m_settings)
        throw SynthError("Cannot set up the synthesiser");
    fluid_settings_setnum(m_settings.get(), "synth.sample-rate", rate);
    fluid_settings_setint(m_settings.get(), "synth.midi-channels", channelCount);
    fluid_settings_setint(m_settings.get(), "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(m_settings.get(), "synth.device-id", deviceId);
    // The chorus's sweep as FluidSynth 2.4 has it, half as deep as this one's own.
    fluid_settings_setnum(m_settings.get(), "synth.chorus.depth", chorusDepthMs);
    // The stream's role is set in the environment at start-up (see AudioOutput); FluidSynth
    // would otherwise set it there itself, from the thread that opens the driver.
    fluid_settings_setstr(m_settings.get(), "audio.pulseaudio.media-role", "");
    m_synth.reset(new_fluid_synth(m_settings.get()));
    if (!m_synth)
        throw SynthError("Cannot set up the synthesiser");
    m_soundFontId = fluid_synth_sfload(m_synth.get(), soundFontPath.c_str(), 1);
    if (m_soundFontId == FLUID_FAILED)
        throw SynthError("Cannot load the SoundFont " + soundFontPath);
    m_soundFont = fluid_synth_get_sfont_by_id(m_synth.get(), m_soundFontId);
    pinPresets({});
}

Synth::~Synth()
{
    for (std::size_t i = 0; i < m_pinned.size(); ++i)
        fluid_synth_unpin_preset(m_synth.get(), m_pinnedFont[i], m_pinned[i].first, m_pinned[i].second);
    m_synth.reset();
    if (m_songBankFd >= 0)
        ::close(m_songBankFd);
}

fluid_preset_t* Synth::findPreset(int bank, int program, int* fontId) const
{
    // As FluidSynth looks: the font loaded last first, each at the bank less its offset.
    if (m_songFont && bank >= m_songBank->offset)
        if (fluid_preset_t* preset = fluid_sfont_get_preset(m_songFont, bank - m_songBank->offset, program)) {
            if (fontId)
                *fontId = m_songFontId;
            return preset;
        }
    fluid_preset_t* preset = m_soundFont ? fluid_sfont_get_preset(m_soundFont, bank, program) : nullptr;
    if (preset && fontId)
        *fontId = m_soundFontId;
    return preset;
}

bool Synth::hasPreset(int bank, int program) const
{
    return findPreset(bank, program) != nullptr;
}

std::string Synth::presetName(int bank, int program) const
{
    fluid_preset_t* preset = findPreset(bank, program);
    const char* name = preset ? fluid_preset_get_name(preset) : nullptr;
    return name ? name : "";
}

// The song's bank is handed to FluidSynth as a file of its own: an anonymous one in memory,
// named by its descriptor under /proc/self/fd, so that both of FluidSynth's loaders read it
// as any other file (libinstpatch, which reads DLS, takes only a path) and nothing is left
// on disk. It stays open while the bank is loaded: FluidSynth reads a SoundFont's samples
// when a preset is pinned.
std::string Synth::setSongBank(const std::shared_ptr<const SongBank>& bank)
{
    if (bank && m_songBank && bank->hash == m_songBank->hash && bank->bytes.size() == m_songBank->bytes.size()
        && bank->kind == m_songBank->kind && bank->path == m_songBank->path) {
        if (bank->offset != m_songBank->offset)
            fluid_synth_set_bank_offset(m_synth.get(), m_songFontId, bank->offset);
        m_songBank = bank;
        return {};
    }
    dropSongBank();
    if (!bank)
        return {};
    if (!bank->path.empty())
        return loadSongBankFile(bank);
    const char* what = bank->kind == SongBank::Kind::Dls ? "DLS bank" : "SoundFont";
    if (!isSoundBankHeader(bank->bytes))
        return std::string("the ") + what + " it carries has no " + what + " header";
    const int fd = ::memfd_create("tonvik-song-bank", MFD_CLOEXEC);
    if (fd < 0)
        return std::string("its ") + what + " cannot be put in memory: " + std::strerror(errno);
    std::size_t done = 0;
    while (done < bank->bytes.size()) {
        const ssize_t n = ::write(fd, bank->bytes.data() + done, bank->bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : "no room";
            ::close(fd);
            return std::string("its ") + what + " cannot be put in memory: " + why;
        }
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int id = FLUID_FAILED;
    std::string said;
    {
        SynthLogCapture capture;
        id = fluid_synth_sfload(m_synth.get(), path.c_str(), 0);
        said = capture.take();
    }
    if (id == FLUID_FAILED) {
        ::close(fd);
        return std::string("the ") + what + " it carries cannot be loaded" + (said.empty() ? "" : " (" + said + ")");
    }
    fluid_synth_set_bank_offset(m_synth.get(), id, bank->offset);
    fluid_synth_program_reset(m_synth.get());  // the channels look for their presets anew
    m_songBankFd = fd;
    m_songFontId = id;
    m_songFont = fluid_synth_get_sfont_by_id(m_synth.get(), id);
    m_songBank = bank;
    return {};
}

// A bank beside the song: FluidSynth reads its file itself.
std::string Synth::loadSongBankFile(const std::shared_ptr<const SongBank>& bank)
{
    if (std::string problem = soundFontHeaderProblem(bank->path); !problem.empty())
        return problem;
    int id = FLUID_FAILED;
    std::string said;
    {
        SynthLogCapture capture;
        id = fluid_synth_sfload(m_synth.get(), bank->path.c_str(), 0);
        said = capture.take();
    }
    if (id == FLUID_FAILED)
        return "the bank " + bank->path + " cannot be loaded" + (said.empty() ? "" : " (" + said + ")");
    fluid_synth_set_bank_offset(m_synth.get(), id, bank->offset);
    fluid_synth_program_reset(m_synth.get());
    m_songFontId = id;
    m_songFont = fluid_synth_get_sfont_by_id(m_synth.get(), id);
    m_songBank = bank;
    return {};
}

void Synth::dropSongBank()
{
    if (!m_songBank && m_songBankFd < 0)
        return;
    // Its pins go with it.
    for (std::size_t i = 0; i < m_pinned.size();)
        if (m_pinnedFont[i] == m_songFontId) {
            m_pinned.erase(m_pinned.begin() + static_cast<std::ptrdiff_t>(i));
            m_pinnedFont.erase(m_pinnedFont.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    if (m_songFontId >= 0)
        fluid_synth_sfunload(m_synth.get(), m_songFontId, 1);
    if (m_songBankFd >= 0)
        ::close(m_songBankFd);
    m_songBankFd = -1;
    m_songFontId = -1;
    m_songFont = nullptr;
    m_songBank.reset();
}

std::vector<PresetId> Synth::presetsFor(const Song& song) const
{
    return presetsOfSong(song, [this](int bank, int program) { return hasPreset(bank, program); });
}

void Synth::pinPresets(const std::vector<PresetId>& presets)
{
    std::vector<PresetId> wanted = presets;
    for (const PresetId& powerOn : {PresetId{0, 0}, PresetId{drumBank, 0}})
        if (hasPreset(powerOn.first, powerOn.second))
            wanted.push_back(powerOn);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    // New ones first, so that a preset in both lists never drops to unloaded in between.
    // Each is pinned in the font FluidSynth will play it from.
    std::vector<PresetId> pinned;
    std::vector<int> pinnedFont;
    const auto wasPinned = [this](PresetId preset, int font) {
        for (std::size_t i = 0; i < m_pinned.size(); ++i)
            if (m_pinned[i] == preset && m_pinnedFont[i] == font)
                return true;
        return false;
    };
    for (const auto& [bank, program] : wanted) {
        int font = -1;
        if (!findPreset(bank, program, &font)
            || fluid_synth_pin_preset(m_synth.get(), font, bank, program) != FLUID_OK)
            continue;
        pinned.emplace_back(bank, program);
        pinnedFont.push_back(font);
        if (!wasPinned({bank, program}, font))
            ++m_presetsLoaded;
    }
    for (std::size_t i = 0; i < m_pinned.size(); ++i) {
        bool kept = false;
        for (std::size_t j = 0; j < pinned.size() && !kept; ++j)
            kept = pinned[j] == m_pinned[i] && pinnedFont[j] == m_pinnedFont[i];
        if (!kept)
            fluid_synth_unpin_preset(m_synth.get(), m_pinnedFont[i], m_pinned[i].first, m_pinned[i].second);
    }
    m_pinned = std::move(pinned);
    m_pinnedFont = std::move(pinnedFont);
}

void Synth::send(const Event& event, std::span<const std::uint8_t> sysex, int)
{
    fluid_synth_t* synth = m_synth.get();
    const int channel = channelOf(event.status);
    switch (kindOf(event.status)) {
    case status::NoteOff:
        fluid_synth_noteoff(synth, channel, event.data1);
        break;
    case status::NoteOn:
        if (event.data2 == 0)
            fluid_synth_noteoff(synth, channel, event.data1);
        else
            fluid_synth_noteon(synth, channel, event.data1, event.data2);
        break;
    case status::KeyPressure:
        fluid_synth_key_pressure(synth, channel, event.data1, event.data2);
        break;
    case status::ControlChange:
        if (touchesTuning(event.data1)) {
            const std::uint32_t bit = std::uint32_t{1} << channel;
            takeOffMasterTuning(bit);
            fluid_synth_cc(synth, channel, event.data1, event.data2);
            readSongTuning(bit);
            applyMasterTuning(bit);
        } else {
            fluid_synth_cc(synth, channel, event.data1, event.data2);
        }
        // Bank select may make an XG channel a drum part, which the key shift leaves alone.
        m_setup.apply(event, sysex);
        if (event.data1 == cc::BankSelect)
            applyMasterTuning(std::uint32_t{1} << channel);
        break;
    case status::ProgramChange:
        fluid_synth_program_change(synth, channel, event.data1);
        applyMasterTuning(m_setup.apply(event, sysex));
        break;
    case status::ChannelPressure:
        fluid_synth_channel_pressure(synth, channel, event.data1);
        break;
    case status::PitchBend:
        fluid_synth_pitch_bend(synth, channel, event.data1 | (event.data2 << 7));
        break;
    default:
        // SysEx: the body without its closing F7. Escaped raw bytes (F7) have no meaning
        // for the synth and are left out.
        if (event.status == status::SysEx) {
            auto body = sysex;
            if (!body.empty() && body.back() == status::SysExEnd)
                body = body.first(body.size() - 1);
            if (body.empty())
                break;
            // A reset puts every channel's tuning back: the master tuning comes off first,
            // so that what FluidSynth leaves is the song's own.
            const bool reset = isSystemReset(body);
            if (reset)
                takeOffMasterTuning(allChannels);
            fluid_synth_sysex(synth, reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()),
                              nullptr, nullptr, nullptr, 0);
            if (reset)
                readSongTuning(allChannels);
            const std::uint32_t selected = m_setup.apply(event, sysex);
            const bool master = applyMasterSysEx(m_master, body);
            if (master)
                publishMasterLevels();
            applyMasterTuning(reset || master ? allChannels : selected);
        }
        break;
    }
}

void Synth::releaseAll(int)
{
    for (int channel = 0; channel < channelCount; ++channel) {
        fluid_synth_cc(m_synth.get(), channel, cc::Sustain, 0);
        fluid_synth_cc(m_synth.get(), channel, cc::Sostenuto, 0);
        fluid_synth_all_notes_off(m_synth.get(), channel);
    }
}

void Synth::silence(int)
{
    releaseAll(0);
    // The reset empties reverb and chorus and brings back GS bank-select mode, which a
    // song's GM or XG System On changes for the whole synth. It must come before All Sound
    // Off: in this FluidSynth a reset after it brings the killed voices back. What the song
    // set for the whole synth goes back too.
    takeOffMasterTuning(allChannels);
    fluid_synth_sysex(m_synth.get(), gsReset.data(), static_cast<int>(gsReset.size()), nullptr, nullptr,
                      nullptr, 0);
    m_master = {};
    m_setup.reset();
    readSongTuning(allChannels);
    publishMasterLevels();
    for (int channel = 0; channel < channelCount; ++channel)
        fluid_synth_all_sounds_off(m_synth.get(), channel);
}

void Synth::takeOffMasterTuning(std::uint32_t channels) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        auto& added = m_addedTuning[static_cast<std::size_t>(channel)];
        if (!(channels >> channel & 1) || added == Tuning{})
            continue;
        const Tuning& song = m_songTuning[static_cast<std::size_t>(channel)];
        fluid_synth_set_gen(m_synth.get(), channel, GEN_FINETUNE, song.fine);
        fluid_synth_set_gen(m_synth.get(), channel, GEN_COARSETUNE, song.coarse);
        added = {};
    }
}

// The channels' tuning as FluidSynth holds it, with no master tuning added, is the song's.
void Synth::readSongTuning(std::uint32_t channels) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        if (!(channels >> channel & 1))
            continue;
        m_songTuning[static_cast<std::size_t>(channel)] = {fluid_synth_get_gen(m_synth.get(), channel, GEN_FINETUNE),
                                                           fluid_synth_get_gen(m_synth.get(), channel, GEN_COARSETUNE)};
    }
}

// Each channel's tuning becomes the song's own plus the master tuning (the key shift on
// melodic channels only). Sounding notes follow at once, as on a module.
void Synth::applyMasterTuning(std::uint32_t channels) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        if (!(channels >> channel & 1))
            continue;
        const auto index = static_cast<std::size_t>(channel);
        const Tuning wanted{static_cast<float>(m_master.fineCents),
                            m_setup.channel(channel).drums ? 0.0f : static_cast<float>(m_master.coarseSemitones)};
        if (wanted == m_addedTuning[index])
            continue;
        fluid_synth_set_gen(m_synth.get(), channel, GEN_FINETUNE, m_songTuning[index].fine + wanted.fine);
        fluid_synth_set_gen(m_synth.get(), channel, GEN_COARSETUNE, m_songTuning[index].coarse + wanted.coarse);
        m_addedTuning[index] = wanted;
    }
}

void Synth::publishMasterLevels() noexcept
{
    m_masterLeft.store(m_master.volume * leftGainOf(m_master.balance), std::memory_order_relaxed);
    m_masterRight.store(m_master.volume * rightGainOf(m_master.balance), std::memory_order_relaxed);
}

void Synth::setEffects(hand::Effect reverb, hand::Effect chorus)
{
    m_effectsWanted.store(effectsWord(reverb, chorus));
}

void Synth::applyEffects(std::uint32_t word) noexcept
{
    fluid_synth_t* synth = m_synth.get();
    fluid_synth_reverb_on(synth, -1, (word >> 24 & 1) != 0);
    fluid_synth_set_reverb_group_level(synth, -1, (word >> 16 & 0xFF) / 100.0);
    fluid_synth_chorus_on(synth, -1, (word >> 8 & 1) != 0);
    fluid_synth_set_chorus_group_level(synth, -1, (word & 0xFF) / 100.0 * chorusLevelAtFull);
    m_effectsNow = word;
}

void Synth::setVolume(hand::Volume volume)
{
    m_volume.store(volume.level());
}

void Synth::setGainDb(double db)
{
    m_gainDb.store(std::isfinite(db) ? std::clamp(db, -60.0, 60.0) : 0.0);
}

void Synth::setCeilingDb(double db)
{
    m_ceiling.store(std::pow(10.0, (std::isfinite(db) ? std::min(db, 0.0) : defaultCeilingDb) / 20));
}

void Synth::render(int frames, float* left, float* right)
{
    if (const std::uint32_t effects = m_effectsWanted.load(std::memory_order_relaxed); effects != m_effectsNow)
        applyEffects(effects);
    const double volume = m_volume.load(std::memory_order_relaxed);
    const double gain = std::pow(10.0, (defaultLevelDb + m_gainDb.load(std::memory_order_relaxed)) / 20)
                        * volume * volume;
    const double ceiling = m_limiting.load(std::memory_order_relaxed) ? m_ceiling.load(std::memory_order_relaxed)
                                                                       : HUGE_VAL;
    const double gainLeft = gain * m_masterLeft.load(std::memory_order_relaxed);
    const double gainRight = gain * m_masterRight.load(std::memory_order_relaxed);
    if (m_gainNowLeft < 0) {
        m_gainNowLeft = gainLeft;
        m_gainNowRight = gainRight;
    }
    for (int done = 0; done < frames; done += stageFrames) {
        const int now = std::min(frames - done, stageFrames);
        std::fill_n(m_stageLeft.begin(), now, 0.0f);
        std::fill_n(m_stageRight.begin(), now, 0.0f);
        // No effect buffers of their own: reverb and chorus are mixed into the dry output.
        float* fx[4] = {m_stageLeft.data(), m_stageRight.data(), m_stageLeft.data(), m_stageRight.data()};
        float* out[2] = {m_stageLeft.data(), m_stageRight.data()};
        fluid_synth_process(m_synth.get(), now, 4, fx, 2, out);
        for (int i = 0; i < now; ++i) {
            // A new volume glides in over a few milliseconds, however the frames are split.
            m_gainNowLeft += (gainLeft - m_gainNowLeft) * m_glideStep;
            m_gainNowRight += (gainRight - m_gainNowRight) * m_glideStep;
            const double l = m_stageLeft[static_cast<std::size_t>(i)] * m_gainNowLeft;
            const double r = m_stageRight[static_cast<std::size_t>(i)] * m_gainNowRight;
            const double peak = std::max(std::abs(l), std::abs(r));
            // The gain that keeps this frame at the ceiling: taken at once when it is lower,
            // approached slowly when it is higher.
            const double wanted = peak > ceiling ? ceiling / peak : 1.0;
            if (wanted < m_limiterGain)
                m_limiterGain = wanted;
            else
                m_limiterGain += (wanted - m_limiterGain) * m_releaseStep;
            left[done + i] += static_cast<float>(l * m_limiterGain);
            right[done + i] += static_cast<float>(r * m_limiterGain);
        }
    }
}

int Synth::activeVoices() const
{
    return fluid_synth_get_active_voice_count(m_synth.get());
}

// What is wrong with the file, judged by its header: FluidSynth's loaders say nothing clear
// about a file that is no sound bank at all. A SoundFont (.sf2, .sf3) is a RIFF form of type
// "sfbk", a DLS bank one of type "DLS " (FluidSynth reads it through libinstpatch). Anything
// but a file is refused by its type before it is opened, and the open does not block, in
// case the path changes in between.
std::string soundFontHeaderProblem(const std::string& path)
{
    if (std::string problem = notAFileProblem(path); !problem.empty())
        return problem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "Cannot open " + path + ": " + std::strerror(errno);
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = "Cannot read " + path + ": " + std::strerror(errno);
    else if (const FileKind kind = fileKindOf(info); kind != FileKind::File)
        problem = "The SoundFont " + path + " is " + notAFileText(kind);
    char header[12] = {};
    std::size_t got = 0;
    while (problem.empty() && got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!problem.empty())
        return problem;
    if (got < sizeof header || !isSoundBankHeader(std::span(reinterpret_cast<const std::uint8_t*>(header), got)))
        return path + " is not a SoundFont or DLS bank (.sf2, .sf3 or .dls)";
    return {};
}

std::string soundFontProblem(const std::string& path)
{
    if (std::string problem = soundFontHeaderProblem(path); !problem.empty())
        return problem;
    try {
        Synth probe(path);
    } catch (const SynthError& error) {
        return error.what();
    }
    return {};
}

} // namespace midi

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data,
                                                                     unsigned threads, unsigned flags)
{
    const midi::OpenMp& openMp = midi::openMp();
    if (threads == 1 && (!openMp.level || openMp.level() == 0)) {
        fn(data);
        return;
    }
    if (openMp.parallel)
        openMp.parallel(fn, data, threads, flags);
    else
        fn(data);  // no libgomp: no one else can run it
}
