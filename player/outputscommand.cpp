/*
 * Prints the outputs a song can be sent to, one line each, as a name, a tab and a description; it
 * returns 0 without JACK too.
 */
#include "midi/jackmidi.h"
#include "player/commands.h"

#include <ostream>

int runListOutputsCommand(std::ostream& out)
{
    out << "synth\tthe built-in synthesiser (FluidSynth)\n";
    const auto ports = midi::listJackMidiInputs();
    if (!ports) {
        out << "No JACK server runs: the built-in synthesiser is the only output.\n";
        return 0;
    }
    out << "jack\tTonvik's own JACK MIDI port, left unconnected\n";
    for (const auto& port : *ports)
        out << port << "\tJACK MIDI input\n";
    return 0;
}
