#include "playback/outputlist.h"

#include "midi/out/jackmidi.h"
#include "midi/out/pipewiremidi.h"
#include "midi/synth/synth.h"

void addOutputFacts(OutputHooks& hooks)
{
    hooks.defaultSoundFont = [] {
        try {
            return pathText(midi::findSoundFont({}));
        } catch (const midi::SynthError&) {
            return QString();
        }
    };
    hooks.listPorts = []() -> std::optional<QStringList> {
        auto ports = midi::listJackMidiInputs();
        if (!ports)
            ports = midi::listPipeWireMidiInputs();  // a PipeWire desktop without JACK
        if (!ports)
            return std::nullopt;
        QStringList names;
        for (const auto& port : *ports)
            names << QString::fromStdString(port);
        return names;
    };
    hooks.checkSoundFont = [](const QString& path) {
        return QString::fromLocal8Bit(midi::soundFontProblem(pathBytes(path)));
    };
}
