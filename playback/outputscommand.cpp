#include "midi/out/jackmidi.h"
#include "midi/out/pipewiremidi.h"
#include "core/outputsetting.h"
#include "playback/render.h"

#include <ostream>

int runListOutputsCommand(std::ostream& out)
{
    out << "synth\tthe built-in synthesiser (FluidSynth)\n";
    if (const auto ports = midi::listJackMidiInputs()) {
        out << "jack\tTonvik's own JACK MIDI port, left unconnected\n";
        for (const auto& port : *ports)
            out << port << "\tJACK MIDI input\n";
        return 0;
    }
    // Without a JACK server, a PipeWire desktop's own MIDI port plays the same choices.
    if (const auto ports = midi::listPipeWireMidiInputs()) {
        out << "jack\tTonvik's own PipeWire MIDI port, left unconnected\n";
        for (const auto& port : *ports)
            out << port << "\tPipeWire MIDI input\n";
        return 0;
    }
    out << noMidiServerText() << ": the built-in synthesiser is the only output.\n";
    return 0;
}
