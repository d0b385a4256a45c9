#include "player/playerapp.h"

#include "midi/engine.h"
#include "platform/errorbox.h"
#include "platform/regstore.h"
#include "platform/sequencerdevice.h"
#include "player/aboutbox.h"
#include "player/form1.h"
#include "player/mprisremote.h"
#include "player/nastaveni.h"
#include "player/outputsetting.h"
#include "player/singleinstance.h"
#include "version.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>

#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace {

// The output the player starts with: the stored choice, where the command line names none.
DeviceOptions startingOptions(const CommandLine& line)
{
    DeviceOptions options = line.device;
    ::OutputChoice stored;
    try {
        stored = loadOutputChoice();
    } catch (const RegistryError& error) {
        // The store's own error box comes when the settings are next read; play meanwhile.
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    if (!line.soundFontGiven)
        options.soundFont = localPath(stored.soundFont);
    if (!line.midiOutGiven)
        options.midiOut = stored.midiOut.toStdString();
    options.startReset = stored.startReset.toStdString();
    return options;
}

// What the settings dialog asks of the engine behind the device.
OutputHooks engineHooks(SequencerDevice*& device)
{
    OutputHooks hooks;
    hooks.current = [&device] {
        ::OutputChoice choice;
        if (midi::Engine* engine = device ? device->engine() : nullptr) {
            const midi::OutputChoice now = engine->output();
            choice.soundFont = QFile::decodeName(QByteArray::fromStdString(now.soundFont));
            choice.midiOut = QString::fromStdString(now.midiOut);
            choice.startReset = QString::fromLatin1(midi::startResetName(now.startReset).data(),
                                                    static_cast<qsizetype>(midi::startResetName(now.startReset).size()));
        }
        return choice;
    };
    hooks.defaultSoundFont = [] {
        try {
            return QFile::decodeName(QByteArray::fromStdString(midi::findSoundFont({})));
        } catch (const midi::SynthError&) {
            return QString();
        }
    };
    hooks.listPorts = []() -> std::optional<QStringList> {
        const auto ports = midi::listJackMidiInputs();
        if (!ports)
            return std::nullopt;
        QStringList names;
        for (const auto& port : *ports)
            names << QString::fromStdString(port);
        return names;
    };
    hooks.checkSoundFont = [](const QString& path) {
        return QString::fromLocal8Bit(midi::soundFontProblem(localPath(path)));
    };
    hooks.apply = [&device](const ::OutputChoice& choice) {
        midi::Engine* engine = device ? device->engine() : nullptr;
        if (!engine)
            return QStringLiteral("The sequencer is not open");
        try {
            engine->setOutput({localPath(choice.soundFont), choice.midiOut.toStdString(),
                               midi::parseStartReset(choice.startReset.toStdString()).value_or(midi::StartReset::GM)});
        } catch (const midi::SynthError& error) {
            return QString::fromLocal8Bit(error.what());
        }
        return QString();
    };
    return hooks;
}

} // namespace

int runPlayer(int& argc, char** argv, const CommandLine& line)
{
    QApplication app(argc, argv);
    // The application's name is the title of every error box. No display name is set: Qt
    // would append it to every window's caption ("About — Tonvik").
    QApplication::setApplicationName(QStringLiteral("Tonvik"));
    QApplication::setApplicationVersion(QString::fromLatin1(tonvikVersion));
    QApplication::setDesktopFileName(QStringLiteral("tonvik"));

    // The remote answers from before the name is claimed, so that a second start that
    // finds the name taken is never turned away while this player is still starting.
    std::unique_ptr<MprisRemote> remote;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        remote = std::make_unique<MprisRemote>(bus);
        remote->registerObject();
        if (startOnBus(bus, line.file, line.newInstance).handedOver)
            return 0;  // the running player plays the file
    }

    // Loading the SoundFont and starting the audio output take the longest part of the
    // start; they run while the window is made. The device is handed over finished (the
    // future's get), and from then on only the GUI thread uses it.
    const DeviceOptions options = startingOptions(line);
    std::future<std::unique_ptr<MediaDevice>> earlyDevice = std::async(std::launch::async, [options] {
        std::unique_ptr<MediaDevice> device = makeSequencerDevice(options);
        device->open(std::string());
        return device;
    });
    // The device the window drives, for the settings dialog's output choice.
    SequencerDevice* liveDevice = nullptr;
    auto deviceFactory = [&earlyDevice, &liveDevice, options]() -> std::unique_ptr<MediaDevice> {
        std::unique_ptr<MediaDevice> device =
            earlyDevice.valid() ? earlyDevice.get()  // rethrows what went wrong while loading
                                : makeSequencerDevice(options);
        liveDevice = dynamic_cast<SequencerDevice*>(device.get());
        return device;
    };

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(deviceFactory, line.file);
    } catch (const std::exception& e) {
        // The sequencer could not be opened at all (no SoundFont, no audio output).
        showErrorBox(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    Form1 = form.get();
    AboutBox = new TAboutBox(form.get());
    Nastaveni = new TNastaveni(form.get());
    Nastaveni->setOutputHooks(engineHooks(liveDevice));
    if (remote)
        remote->attach(form.get());

    form->show();
    form->activateWindow();  // the keys work at once, also where no window manager hands out the focus
    const int exitCode = QApplication::exec();

    remote.reset();  // before the device it listens to
    delete Nastaveni;
    Nastaveni = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    form.reset();  // closes the device
    liveDevice = nullptr;
    return exitCode;
}
