#pragma once

// Writes the smallest sound banks FluidSynth plays, for tests: one instrument of one looped
// sine wave, as a SoundFont 2 (RIFF sfbk) or a DLS level 1 bank (RIFF DLS ), and RIFF RMID
// songs that carry one. The wave is a whole number of cycles of periodFrames frames at
// rate, tagged with a root key: played at the root key it sounds rate / periodFrames Hz,
// and an octave up for each 12 keys above it.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tonvik::test {

using BankBytes = std::vector<std::uint8_t>;

// The value's bytes, lowest first; bytes past its four are zeros (padding).
inline void putLe(BankBytes& to, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to.push_back(i < 4 ? static_cast<std::uint8_t>(value >> (8 * i)) : std::uint8_t{0});
}

inline void putText(BankBytes& to, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        to.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// A chunk: its id, its size, its data and a pad byte when the size is odd.
inline BankBytes riffChunk(const std::string& id, const BankBytes& data)
{
    BankBytes out;
    putText(out, id, 4);
    putLe(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
    return out;
}

// A list (LIST, or RIFF at the top): the form type, then the chunks.
inline BankBytes riffList(const std::string& id, const std::string& type, const std::vector<BankBytes>& chunks)
{
    BankBytes data;
    putText(data, type, 4);
    for (const auto& chunk : chunks)
        data.insert(data.end(), chunk.begin(), chunk.end());
    return riffChunk(id, data);
}

struct BankSound {
    int bank = 0;          // the MIDI bank (controller 0) the instrument answers on
    int program = 0;
    int rootKey = 69;      // the key at which the wave sounds at its own pitch
    int rate = 44100;
    int periodFrames = 100;  // 441 Hz at 44100
    int cycles = 20;
};

inline std::vector<std::int16_t> sineWave(const BankSound& sound)
{
    std::vector<std::int16_t> frames(static_cast<std::size_t>(sound.periodFrames * sound.cycles));
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<std::int16_t>(
            std::lround(16000 * std::sin(2 * M_PI * static_cast<double>(i) / sound.periodFrames)));
    return frames;
}

// A SoundFont 2 with one preset (bank, program) of one instrument of one sample.
inline BankBytes soundFont2(const BankSound& sound = {})
{
    const std::vector<std::int16_t> wave = sineWave(sound);
    const auto length = static_cast<std::uint32_t>(wave.size());
    BankBytes samples;
    for (std::int16_t frame : wave)
        putLe(samples, static_cast<std::uint16_t>(frame), 2);
    for (int i = 0; i < 46; ++i)  // the zeros every sample is followed by
        putLe(samples, 0, 2);

    BankBytes ifil, phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    putLe(ifil, 2, 2);
    putLe(ifil, 1, 2);
    const auto presetHeader = [&](const std::string& name, int program, int bank, int bag) {
        putText(phdr, name, 20);
        putLe(phdr, static_cast<std::uint32_t>(program), 2);
        putLe(phdr, static_cast<std::uint32_t>(bank), 2);
        putLe(phdr, static_cast<std::uint32_t>(bag), 2);
        putLe(phdr, 0, 4);
        putLe(phdr, 0, 4);
        putLe(phdr, 0, 4);
    };
    presetHeader("Test sine", sound.program, sound.bank, 0);
    presetHeader("EOP", 0, 0, 1);
    for (int bag : {0, 1}) {  // one zone, then the terminal
        putLe(pbag, static_cast<std::uint32_t>(bag), 2);
        putLe(pbag, 0, 2);
    }
    putLe(pgen, 41, 2);  // instrument 0
    putLe(pgen, 0, 2);
    putLe(pgen, 0, 4);
    putText(inst, "Test sine", 20);
    putLe(inst, 0, 2);
    putText(inst, "EOI", 20);
    putLe(inst, 1, 2);
    putLe(ibag, 0, 2);
    putLe(ibag, 0, 2);
    putLe(ibag, 3, 2);
    putLe(ibag, 0, 2);
    for (const auto& [generator, amount] : {std::pair{54u, 1u},  // looped
                                            std::pair{58u, static_cast<std::uint32_t>(sound.rootKey)},
                                            std::pair{53u, 0u}}) {  // sample 0, last
        putLe(igen, generator, 2);
        putLe(igen, amount, 2);
    }
    putLe(igen, 0, 4);
    putText(shdr, "Test sine", 20);
    putLe(shdr, 0, 4);
    putLe(shdr, length, 4);
    putLe(shdr, 0, 4);
    putLe(shdr, length, 4);
    putLe(shdr, static_cast<std::uint32_t>(sound.rate), 4);
    shdr.push_back(static_cast<std::uint8_t>(sound.rootKey));
    shdr.push_back(0);
    putLe(shdr, 0, 2);
    putLe(shdr, 1, 2);  // mono
    putText(shdr, "EOS", 20);
    putLe(shdr, 0, 4 * 5);
    putLe(shdr, 0, 2 + 2 + 2);

    return riffList("RIFF", "sfbk",
                    {riffList("LIST", "INFO", {riffChunk("ifil", ifil), riffChunk("isng", {'E', 'M', 'U', '8', '0', '0', '0', 0}),
                                               riffChunk("INAM", {'T', 'e', 's', 't', 0, 0})}),
                     riffList("LIST", "sdta", {riffChunk("smpl", samples)}),
                     riffList("LIST", "pdta",
                              {riffChunk("phdr", phdr), riffChunk("pbag", pbag), riffChunk("pmod", pmod),
                               riffChunk("pgen", pgen), riffChunk("inst", inst), riffChunk("ibag", ibag),
                               riffChunk("imod", imod), riffChunk("igen", igen), riffChunk("shdr", shdr)})});
}

// A DLS level 1 bank with one melodic instrument (bank, program) of one region over every
// key, playing one looped wave.
inline BankBytes dlsBank(const BankSound& sound = {})
{
    const std::vector<std::int16_t> wave = sineWave(sound);
    const auto length = static_cast<std::uint32_t>(wave.size());
    BankBytes data;
    for (std::int16_t frame : wave)
        putLe(data, static_cast<std::uint16_t>(frame), 2);

    BankBytes colh, insh, rgnh, wsmp, wlnk, ptbl, fmt;
    putLe(colh, 1, 4);
    putLe(insh, 1, 4);  // regions
    putLe(insh, static_cast<std::uint32_t>((sound.bank & 0x7F) << 8), 4);
    putLe(insh, static_cast<std::uint32_t>(sound.program), 4);
    putLe(rgnh, 0, 2);
    putLe(rgnh, 127, 2);
    putLe(rgnh, 0, 2);
    putLe(rgnh, 127, 2);
    putLe(rgnh, 0, 2);
    putLe(rgnh, 0, 2);
    putLe(wsmp, 20, 4);
    putLe(wsmp, static_cast<std::uint32_t>(sound.rootKey), 2);
    putLe(wsmp, 0, 2);  // fine tune
    putLe(wsmp, 0, 4);  // attenuation
    putLe(wsmp, 0, 4);  // options
    putLe(wsmp, 1, 4);  // one loop
    putLe(wsmp, 16, 4);
    putLe(wsmp, 0, 4);  // forward
    putLe(wsmp, 0, 4);
    putLe(wsmp, length, 4);
    putLe(wlnk, 0, 2);
    putLe(wlnk, 0, 2);
    putLe(wlnk, 1, 4);  // left (mono)
    putLe(wlnk, 0, 4);  // wave 0 of the pool table
    putLe(ptbl, 8, 4);
    putLe(ptbl, 1, 4);
    putLe(ptbl, 0, 4);  // the first wave, at the start of the pool
    putLe(fmt, 1, 2);   // PCM
    putLe(fmt, 1, 2);   // mono
    putLe(fmt, static_cast<std::uint32_t>(sound.rate), 4);
    putLe(fmt, static_cast<std::uint32_t>(sound.rate * 2), 4);
    putLe(fmt, 2, 2);
    putLe(fmt, 16, 2);

    return riffList(
        "RIFF", "DLS ",
        {riffChunk("colh", colh),
         riffList("LIST", "lins",
                  {riffList("LIST", "ins ",
                            {riffChunk("insh", insh),
                             riffList("LIST", "lrgn",
                                      {riffList("LIST", "rgn ",
                                                {riffChunk("rgnh", rgnh), riffChunk("wsmp", wsmp),
                                                 riffChunk("wlnk", wlnk)})})})}),
         riffChunk("ptbl", ptbl),
         riffList("LIST", "wvpl",
                  {riffList("LIST", "wave", {riffChunk("fmt ", fmt), riffChunk("wsmp", wsmp), riffChunk("data", data)})})});
}

// An RMID file: the Standard MIDI File in its data chunk, then what else it carries (an
// INFO list, a DBNK chunk, a bank) in the given order.
inline BankBytes rmidFile(const BankBytes& smf, const std::vector<BankBytes>& after = {})
{
    std::vector<BankBytes> chunks{riffChunk("data", smf)};
    chunks.insert(chunks.end(), after.begin(), after.end());
    return riffList("RIFF", "RMID", chunks);
}

// A DBNK chunk: the bank offset of the bank the file carries.
inline BankBytes dbnkChunk(int offset)
{
    BankBytes data;
    putLe(data, static_cast<std::uint32_t>(offset), 2);
    return riffChunk("DBNK", data);
}

// An INFO list of (id, text) pairs, each text zero-terminated.
inline BankBytes infoList(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::vector<BankBytes> chunks;
    for (const auto& [id, text] : fields) {
        BankBytes data(text.begin(), text.end());
        data.push_back(0);
        chunks.push_back(riffChunk(id, data));
    }
    return riffList("LIST", "INFO", chunks);
}

} // namespace tonvik::test
