// The engine's facts about its output, in the words the error box and the log show.
#include "playback/outputwords.h"

#include <gtest/gtest.h>

namespace {

using midi::OutputEvent;
using midi::OutputProblem;
using namespace std::chrono_literals;

// One row of the table below. The label takes no part in the comparison; it is printed when a row
// fails, because all rows run inside one test and the failing line number alone would not tell
// them apart.
struct ProblemCase {
    const char* label;
    OutputProblem problem;
    std::string text;
};

TEST(OutputWords, EachProblemHasItsSentence)
{
    // Fields a row does not name keep their defaults, so the first row is a problem with nothing
    // set and must give an empty text. The rows compare whole sentences, so any change of wording
    // has to be made here too. In the second row 10400 ms must read "10 s": the time is shown in
    // whole seconds.
    const ProblemCase cases[] = {
        {"none", {}, ""},
        {"no JACK server, a port chosen",
         {.kind = OutputProblem::Kind::NotOpening, .output = "jack-midi", .midiOut = true, .lasted = 10400ms,
          .error = "No JACK server runs (JACK MIDI output)"},
         "No JACK server runs (JACK MIDI output), for 10 s now. The song waits at its place and plays on once the "
         "output is back; Settings can switch to the built-in synthesiser"},
        {"no sound server, the synthesiser chosen",
         {.kind = OutputProblem::Kind::NotOpening, .output = "pulseaudio", .lasted = 12s,
          .error = "No audio output could be opened; tried pulseaudio (refused)"},
         "No audio output could be opened; tried pulseaudio (refused), for 12 s now. The song waits at its place "
         "and plays on once the output is back"},
        {"port missing",
         {.kind = OutputProblem::Kind::PortMissing, .output = "jack-midi", .port = "synth:in", .midiOut = true},
         "The MIDI port synth:in is not there. The song waits at its place and plays on once it is back; Settings "
         "can choose another output"},
        {"not a MIDI input",
         {.kind = OutputProblem::Kind::PortNotMidiInput, .output = "jack-midi", .port = "system:playback_1",
          .midiOut = true},
         "The JACK port system:playback_1 is not a MIDI input. The song waits at its place and plays on once a "
         "MIDI input of that name is there; Settings can choose another output"},
        {"not a MIDI input on PipeWire",
         {.kind = OutputProblem::Kind::PortNotMidiInput, .output = "pipewire-midi", .port = "Tonvik:midi_out",
          .midiOut = true},
         "The PipeWire port Tonvik:midi_out is not a MIDI input. The song waits at its place and plays on once a "
         "MIDI input of that name is there; Settings can choose another output"},
        {"neither JACK nor PipeWire, a port chosen",
         {.kind = OutputProblem::Kind::NotOpening, .output = "jack-midi", .midiOut = true, .lasted = 10s,
          .error = "No JACK or PipeWire server runs (MIDI output)"},
         "No JACK or PipeWire server runs (MIDI output), for 10 s now. The song waits at its place and plays on "
         "once the output is back; Settings can switch to the built-in synthesiser"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong sentence.
    for (const auto& c : cases)
        EXPECT_EQ(outputProblemText(c.problem), c.text) << c.label;
}

TEST(OutputWords, TheLogSaysWhatChangedAndWhichOutput)
{
    EXPECT_EQ(outputEventText({.kind = OutputEvent::Kind::Stopped, .output = "pulseaudio"}),
              "the sound output (pulseaudio) stopped; trying to open it again");
    // In a fallback, output is the one playing now and preferred the one that does not answer. The
    // sentence names the preferred one first.
    EXPECT_EQ(outputEventText({.kind = OutputEvent::Kind::Fallback, .output = "jack", .preferred = "pulseaudio"}),
              "the sound output (pulseaudio) does not answer; playing through jack until it does");
    EXPECT_EQ(outputEventText({.kind = OutputEvent::Kind::PortState, .output = "jack-midi", .port = "a:b",
                               .portState = midi::PortTargetState::Missing}),
              "waiting for the MIDI port a:b");
    // With the state None there is nothing to wait for, so the text is empty even though a port
    // name is filled in.
    EXPECT_EQ(outputEventText({.kind = OutputEvent::Kind::PortState, .output = "jack-midi", .port = "a:b",
                               .portState = midi::PortTargetState::None}),
              "");
}

// A switch to a MIDI port is refused when no server runs, or one that is asked before the
// one that answers does not answer; it names the port and the reason.
TEST(OutputWords, APortSwitchIsRefusedByWhatTheServersAnswered)
{
    const midi::OutputRow* jack = midi::findOutput("jack-midi");
    const midi::OutputRow* pipewire = midi::findOutput("pipewire-midi");
    // The rows below use a null output to mean that no server answered. If a lookup failed
    // unnoticed, the rows in which a server answers would test the opposite case.
    ASSERT_TRUE(jack && pipewire);
    // The second field tells the choices apart: a bare "jack" stands for the program's own
    // unconnected port, "synth:in" names a port to connect to, and a choice left empty is the
    // built-in synthesiser.
    const midi::OutputChoice own{"", "jack"};
    const midi::OutputChoice target{"", "synth:in"};
    struct Case {
        const char* label;
        midi::OutputChoice choice;
        // Filled in order: the output whose server answered (or null), the input ports it listed,
        // and the names of servers that did not answer.
        midi::MidiInputs inputs;
        std::string text;
    };
    // An empty text means the switch may go ahead. The second row has a target that the empty port
    // list does not contain and still expects no refusal, so a missing port alone is no reason to
    // refuse. In the sixth row PipeWire answers, but the silent JACK server decides: the switch is
    // refused and the sentence blames JACK.
    const std::vector<Case> cases = {
        {"JACK answers", own, {jack, {"synth:in"}}, ""},
        {"PipeWire answers without JACK", target, {pipewire, {}}, ""},
        {"the built-in synthesiser needs no server", {}, {}, ""},
        {"no server, our own port", own, {}, "Tonvik's own MIDI port (JACK port, unconnected) cannot be opened, "
                                             "as no JACK or PipeWire server runs"},
        {"no server, a target", target, {}, "the MIDI port synth:in cannot be opened, as no JACK or PipeWire "
                                            "server runs"},
        {"JACK stopped, PipeWire answers", own, {pipewire, {}, {"JACK"}},
         "Tonvik's own MIDI port (JACK port, unconnected) cannot be opened, as the JACK server does not answer"},
        {"JACK stopped, no PipeWire", target, {nullptr, {}, {"JACK"}},
         "the MIDI port synth:in cannot be opened, as the JACK server does not answer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portUnreachableText(c.choice, c.inputs), c.text) << c.label;
}

} // namespace
