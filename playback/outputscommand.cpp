#include "midi/out/output.h"
#include "core/outputsetting.h"
#include "playback/render.h"

#include <ostream>

int runListOutputsCommand(std::ostream& out)
{
    out << "synth\tthe built-in synthesiser (FluidSynth)\n";
    // The first MIDI server that answers is the one whose port plays: on a PipeWire desktop
    // without a JACK server, PipeWire's, with the same choices.
    if (const midi::MidiInputs inputs = midi::listMidiInputs()) {
        const std::string server(inputs.output->server);
        out << "jack\tTonvik's own " << server << " MIDI port, left unconnected\n";
        for (const auto& port : inputs.ports)
            out << port << "\t" << server << " MIDI input\n";
        return 0;
    }
    out << noMidiServerText() << ": the built-in synthesiser is the only output.\n";
    return 0;
}
