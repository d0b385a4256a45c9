/*
 * Builds sentences from the engine's output facts by switching on their kind; nothing here keeps
 * state or asks a server. A loss that lasts is worded by outputProblemText for the log too, so the
 * log and the error box say the same. An empty string means there is nothing to say.
 */
#include "playback/outputwords.h"

#include "midi/out/output.h"

namespace {

// What the server of a MIDI port output is called, for "The JACK port ...".
std::string serverOf(const std::string& output)
{
    // An unknown output, or a row that names no server, still gives a readable sentence: "The MIDI
    // port ...".
    const midi::OutputRow* row = midi::findOutput(output);
    return row && !row->server.empty() ? std::string(row->server) : "MIDI";
}

} // namespace

std::string outputProblemText(const midi::OutputProblem& problem)
{
    using Kind = midi::OutputProblem::Kind;
    switch (problem.kind) {
    case Kind::None:
        return {};
    case Kind::NotOpening: {
        // The cast drops the fraction: 3.9 seconds read as "for 3 s now".
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(problem.lasted).count();
        std::string text = problem.error + ", for " + std::to_string(seconds)
                           + " s now. The song waits at its place and plays on once the output is back";
        // The built-in synthesiser is offered only when the lost output is a MIDI one.
        if (problem.midiOut)
            text += "; Settings can switch to the built-in synthesiser";
        return text;
    }
    case Kind::PortMissing:
        return "The MIDI port " + problem.port
               + " is not there. The song waits at its place and plays on once it is back; Settings can choose "
                 "another output";
    case Kind::PortNotMidiInput:
        return "The " + serverOf(problem.output) + " port " + problem.port
               + " is not a MIDI input. The song waits at its place and plays on once a MIDI input of that name is "
                 "there; Settings can choose another output";
    }
    return {};
}

std::string outputEventText(const midi::OutputEvent& event)
{
    using Kind = midi::OutputEvent::Kind;
    switch (event.kind) {
    case Kind::WaitingForServer:
        return event.error + "; waiting for one";
    case Kind::Stopped:
        return "the sound output (" + event.output + ") stopped; trying to open it again";
    case Kind::Back:
        return "the sound output (" + event.output + ") is back";
    case Kind::Fallback:
        // Here preferred is the silent output and output the one that plays meanwhile; in
        // PreferredBack, output is the one that answers again.
        return "the sound output (" + event.preferred + ") does not answer; playing through " + event.output
               + " until it does";
    case Kind::PreferredBack:
        return "the sound output (" + event.output + ") answers again and plays";
    case Kind::StillLost:
        return outputProblemText(event.problem);
    case Kind::PortState:
        switch (event.portState) {
        case midi::PortTargetState::Missing:
            return "waiting for the MIDI port " + event.port;
        case midi::PortTargetState::NotMidiInput:
            return "the " + serverOf(event.output) + " port " + event.port + " is not a MIDI input; waiting for one that is";
        case midi::PortTargetState::Connected:
            return "the MIDI port " + event.port + " is connected";
        case midi::PortTargetState::None:
            // No port to report on: this leaves the inner switch for the empty text below it.
            break;
        }
        return {};
    case Kind::ServerHangs:
        return "the sound server does not answer; ending without it";
    }
    return {};
}

std::string portUnreachableText(const midi::OutputChoice& choice, const midi::MidiInputs& inputs)
{
    // An answering server is not enough: if one answers but "JACK" is in the silent list, the code
    // goes on and names JACK as the reason.
    if (choice.usesSynth() || (inputs && inputs.silent.empty()))
        return {};
    const std::string port = choice.portTarget().empty() ? "Tonvik's own MIDI port (JACK port, unconnected)"
                                                         : "the MIDI port " + choice.portTarget();
    // Tested before the last case, since a silent server is there and "no server runs" would be
    // untrue. Only the first silent one is named.
    if (!inputs.silent.empty())
        return port + " cannot be opened, as the " + inputs.silent.front() + " server does not answer";
    return port + " cannot be opened, as no " + midi::midiServerNames() + " server runs";
}
