#include "playback/outputlist.h"

#include "midi/out/output.h"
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
        const midi::MidiInputs inputs = midi::listMidiInputs();
        if (!inputs)
            return std::nullopt;
        QStringList names;
        for (const auto& port : inputs.ports)
            names << QString::fromStdString(port);
        return names;
    };
    hooks.checkSoundFont = [](const QString& path) {
        return QString::fromLocal8Bit(midi::soundFontProblem(pathBytes(path)));
    };
}
