#pragma once

#include "midi/base/outputchoice.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where the songs sound (midi::OutputChoice), as the settings store keeps it (see
// Settings::outputChoice) and the settings dialog shows it.

// A reset's name as the store keeps it ("none", "gm", "gs", "xg"), and as the dialog shows it
// ("None", "GM", "GS", "XG").
QString startResetValue(midi::StartReset reset);
QString startResetCaption(midi::StartReset reset);

// A path as the file system's bytes, and back; a name that is not UTF-8 goes there and back
// unchanged (each byte that is not UTF-8 is kept as a character of its own).
std::string pathBytes(const QString& path);
QString pathText(const std::string& path);
// The path as it is shown: each byte that is not UTF-8 as U+FFFD.
QString shownPath(const QString& path);
// The path made absolute and cleaned, as text only: QFileInfo does that through the file
// system's encoding for a relative path, which loses bytes that are not UTF-8.
QString absolutePathOf(const QString& path);
// An absolute path as a file URI of its bytes, percent-encoded: "file:///a%20b.mid". Text
// that carries only UTF-8 (a D-Bus string, the settings file) carries any name so.
QString fileUriOfPath(const QString& path);

// What lists of MIDI ports say when neither a JACK nor a PipeWire server answers (no "."):
// the built-in synthesiser is then the only output.
std::string noMidiServerText();
// What lists of MIDI ports say of a server that takes a client's call and does not answer
// (a stopped one): "JACK: the server does not answer" (no ".").
std::string serverSilentText(std::string_view server);

// The MIDI ports a settings dialog can offer, as the first MIDI server that answers lists
// them, and the servers asked before it that did not answer in time.
struct PortListing {
    PortListing(std::optional<QStringList> ports = std::nullopt, QStringList silent = {})
        : ports(std::move(ports)), silent(std::move(silent))
    {
    }
    std::optional<QStringList> ports;  // full names; nullopt: no server answered
    QStringList silent;                // the servers that did not answer, in words ("JACK")
};

// What the settings dialog asks of the player, which owns the engine. Any of them may be
// empty; the dialog then does without: the stored choice as the current one, no SoundFont
// path for the default, no JACK ports, every SoundFont accepted and every choice applied.
struct OutputHooks {
    // What plays now: the stored choice, unless the command line overrode it for this run.
    std::function<midi::OutputChoice()> current;
    // The SoundFont used when soundFont is empty, for the dialog's label; "" when unknown.
    std::function<QString()> defaultSoundFont;
    // The MIDI input ports, as PortListing. Called on a thread of its own, never the
    // window's: a server that does not answer holds it up for a few seconds.
    std::function<PortListing()> listPorts;
    // "" when the SoundFont loads, else the reason it does not.
    std::function<QString(const QString& path)> checkSoundFont;
    // Switches the output to the choice; "" when it did, else the reason it failed.
    std::function<QString(const midi::OutputChoice&)> apply;
};
