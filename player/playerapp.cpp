#include "player/playerapp.h"

#include "platform/errorbox.h"
#include "platform/sequencerdevice.h"
#include "player/aboutbox.h"
#include "player/form1.h"
#include "player/mprisremote.h"
#include "player/nastaveni.h"
#include "player/singleinstance.h"
#include "version.h"

#include <QApplication>
#include <QDBusConnection>

#include <exception>
#include <future>
#include <memory>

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
    const DeviceOptions options = line.device;
    std::future<std::unique_ptr<MediaDevice>> earlyDevice = std::async(std::launch::async, [options] {
        std::unique_ptr<MediaDevice> device = makeSequencerDevice(options);
        device->open(std::string());
        return device;
    });
    auto deviceFactory = [&earlyDevice, options]() -> std::unique_ptr<MediaDevice> {
        if (earlyDevice.valid())
            return earlyDevice.get();  // rethrows what went wrong while loading
        return makeSequencerDevice(options);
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
    return exitCode;
}
