#include "midi/out/output.h"
#include "core/outputsetting.h"
#include "playback/render.h"

#include <ostream>

int runListOutputsCommand(std::ostream& out)
{
    out << "synth\tthe built-in synthesiser (FluidSynth)\n";
    // The first MIDI server that answers is the one whose port plays: on a PipeWire desktop
    // without a JACK server, PipeWire's, with the same choices.
    // A server that is stopped rather than gone is waited for a few seconds only, and said so.
    const midi::MidiInputs inputs = midi::listMidiInputs();
    for (const auto& server : inputs.silent)
        out << serverSilentText(server) << ".\n";
    if (inputs) {
        const std::string server(inputs.output->server);
        out << "jack\tTonvik's own " << server << " MIDI port, left unconnected\n";
        for (const auto& port : inputs.ports)
            out << port << "\t" << server << " MIDI input\n";
        return 0;
    }
    if (inputs.silent.empty())
        out << noMidiServerText() << ": the built-in synthesiser is the only output.\n";
    else
        out << "The built-in synthesiser is the only output that answers.\n";
    return 0;
}
