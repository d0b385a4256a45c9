/*
 * Fills three of the hooks with lambdas that capture nothing, so no SoundFont is looked for and no
 * MIDI server asked until a hook is called. Each passes the engine's answer on in Qt types.
 */
#include "playback/outputlist.h"

#include "midi/out/output.h"
#include "midi/synth/synth.h"

#include <cstdio>

void addOutputFacts(OutputHooks& hooks)
{
    hooks.defaultSoundFont = [] {
        try {
            return pathText(midi::findSoundFont({}));
        } catch (const midi::SynthError&) {
            return QString();
        }
    };
    hooks.listPorts = [] {
        const midi::MidiInputs inputs = midi::listMidiInputs();
        PortListing listing;
        for (const auto& server : inputs.silent) {
            listing.silent << QString::fromStdString(server);
            std::fprintf(stderr, "tonvik: %s\n", serverSilentText(server).c_str());
        }
        // ports is set even for a server with no inputs: an empty list differs from no server
        // answering.
        if (inputs) {
            listing.ports.emplace();
            for (const auto& port : inputs.ports)
                *listing.ports << QString::fromStdString(port);
        }
        return listing;
    };
    hooks.checkSoundFont = [](const QString& path) {
        return QString::fromLocal8Bit(midi::soundFontProblem(pathBytes(path)));
    };
}
