#include "app/playerapp.h"

#include "midi/engine/engine.h"
#include "platform/errorbox.h"
#include "platform/regstore.h"
#include "playback/outputlist.h"
#include "playback/sequencerdevice.h"
#include "windows/aboutbox.h"
#include "windows/form1.h"
#include "remote/mprisremote.h"
#include "windows/nastaveni.h"
#include "core/outputsetting.h"
#include "core/playercore.h"
#include "core/settings.h"
#include "remote/singleinstance.h"
#include "version.h"

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <cstdlib>
#include <future>
#include <memory>

namespace {

// The output the player starts with: the stored choice, where the command line names none.
// A stored SoundFont that has gone (or is no file) does not keep the player from starting:
// it plays with the default one, says so once, and the stored value stays until the user
// chooses another in Settings.
DeviceOptions startingOptions(const CommandLine& line)
{
    DeviceOptions options = line.device;
    midi::OutputChoice stored;
    try {
        options.banksBeside = Settings().banksBesideSongs();
        stored = Settings().outputChoice();
    } catch (const RegistryError& error) {
        // The store's own error box comes when the settings are next read; play meanwhile.
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
    if (!line.soundFontGiven) {
        options.output.soundFont = stored.soundFont;
        if (!options.output.soundFont.empty()) {
            const std::string problem = midi::soundFontHeaderProblem(options.output.soundFont);
            if (!problem.empty()) {
                std::fprintf(stderr, "tonvik: the SoundFont chosen in Settings cannot be used (%s); playing with the default one\n",
                             problem.c_str());
                options.output.soundFont.clear();
            }
        }
    }
    if (!line.midiOutGiven)
        options.output.midiOut = stored.midiOut;
    options.output.startReset = stored.startReset;
    return options;
}

// Whether the window system Qt is about to use can be reached; when not, why. Qt itself would
// end the program with an abort (and a core dump) where it cannot open its display. Only X11
// is tried here: it is Qt's choice when nothing names a platform and no Wayland compositor
// is announced; any other platform is left to Qt.
QString displayProblem()
{
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    const QByteArray first = platforms.split(';').first().split(':').first().trimmed();
    const bool x11 = first == "xcb" || (first.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    if (!x11)
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("No display could be opened: DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("No display could be opened: the X display %1 does not answer")
            .arg(QString::fromLocal8Bit(display));
    return {};
}

// What a Wayland compositor offers, as far as the text input of Qt's Wayland platform goes.
struct CompositorGlobals {
    bool seat = false;       // wl_seat: keyboards, pointers, touch
    bool textInput = false;  // the text input Qt's own input context uses (versions 1 and 2)
};

void noteGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    auto* globals = static_cast<CompositorGlobals*>(data);
    if (std::strcmp(interface, "wl_seat") == 0)
        globals->seat = true;
    else if (std::strcmp(interface, "zwp_text_input_manager_v1") == 0
             || std::strcmp(interface, "zwp_text_input_manager_v2") == 0)
        globals->textInput = true;
}

void noteGlobalRemoved(void*, wl_registry*, uint32_t) {}

// Qt's Wayland platform before 6.5.3 takes the compositor's text input whenever it is
// offered, and then asks the first seat for it each time the focus moves, without looking
// whether there is a seat at all: on a compositor that offers text input but has no seat (a
// headless or remote one before anyone connects) the first focused widget, the open dialog's
// name field, ends the program with a crash. There the player takes Qt's plain input context
// (compose keys) instead: without a seat there are no keys to compose anyway. A seat with no
// keyboard is a seat and is left alone, as is an input method the user chose. Before any
// thread starts, as it changes the environment.
void keepQtOffSeatlessTextInput()
{
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    const QByteArray first = platforms.split(';').first().split(':').first().trimmed();
    const bool wayland = first.startsWith("wayland") || (first.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    const QByteArray inputMethod = qgetenv("QT_IM_MODULE");
    // A compositor handed over as an open socket is Qt's alone: connecting would take it.
    if (!wayland || !(inputMethod.isEmpty() || inputMethod == "wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return;  // Qt says so itself
    CompositorGlobals globals;
    static const wl_registry_listener listener{noteGlobal, noteGlobalRemoved};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (answered && globals.textInput && !globals.seat)
        qputenv("QT_IM_MODULE", "compose");
}

} // namespace

QTranslator* installQtTranslations(const QLocale& locale)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& catalogue : {QStringLiteral("qt"), QStringLiteral("qtbase")}) {
        if (translator->load(locale, catalogue, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

// Whether the application object will change the environment while it starts: Qt takes a
// launcher's startup token (DESKTOP_STARTUP_ID, or XDG_ACTIVATION_TOKEN on Wayland) away,
// and nothing else.
static bool qtWillChangeTheEnvironment()
{
    return !qEnvironmentVariableIsEmpty("DESKTOP_STARTUP_ID") || !qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN");
}

int runPlayer(int& argc, char** argv, const CommandLine& line)
{
    // Loading the SoundFont and starting the audio output take the longest part of the
    // start; they run while Qt starts and the translations, the remote and the window are
    // made. Qt changes the environment while its application object starts (it takes a
    // launcher's startup token away), which no other thread may read meanwhile: the
    // synthesiser, which reads nothing from it, is made from here on; the audio output,
    // whose libraries read it, waits for the application object. Where Qt will change the
    // environment, the synthesiser waits too, to be safe. The locale is set here, once, as
    // the application object would set it, not while the synthesiser reads numbers. The
    // device is handed over finished (the future's get), and from then on only the GUI
    // thread uses it.
    std::setlocale(LC_ALL, "");
    keepQtOffSeatlessTextInput();
    const DeviceOptions options = startingOptions(line);
    std::promise<void> qtStarted;
    std::future<std::unique_ptr<Playback>> earlyDevice = std::async(
        std::launch::async, [options, started = qtStarted.get_future(), early = !qtWillChangeTheEnvironment()] {
            auto device = std::make_unique<SequencerDevice>(options);
            if (!early)
                started.wait();
            device->prepare();
            started.wait();
            device->open(std::string());
            return std::unique_ptr<Playback>(std::move(device));
        });
    if (const QString problem = displayProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "tonvik: %s\n", problem.toLocal8Bit().constData());
        // Without waiting for the SoundFont, which is of no use now.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    QApplication app(argc, argv);
    qtStarted.set_value();
    installQtTranslations();
    // The application's name is the title of every error box. No display name is set: Qt
    // would append it to every window's caption ("About — Tonvik").
    QApplication::setApplicationName(QStringLiteral("Tonvik"));
    QApplication::setApplicationVersion(QString::fromLatin1(tonvikVersion));
    QApplication::setDesktopFileName(QStringLiteral("tonvik"));

    // The remote answers from before the name is claimed, so that a second start that
    // finds the name taken is never turned away while this player is still starting.
    std::unique_ptr<MprisRemote> remote;
    bool besideAnother = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        remote = std::make_unique<MprisRemote>(bus);
        remote->registerObject();
        const BusStart start = startOnBus(bus, line.files, line.newInstance, line.enqueue);
        if (start.handedOver) {
            // The running player plays the files. The device this start began to load is
            // of no use: the program ends without waiting for it (or for a sound server).
            std::fflush(nullptr);
            std::_Exit(EXIT_SUCCESS);
        }
        // A player of its own while another owns the name: its window steps aside.
        besideAnother = !start.busName.isEmpty() && start.busName != MprisRemote::serviceName;
    }

    auto deviceFactory = [&earlyDevice, options]() -> std::unique_ptr<Playback> {
        return earlyDevice.valid() ? earlyDevice.get()  // rethrows what went wrong while loading
                                   : makeSequencerDevice(options);
    };
    PlayerCore core(deviceFactory);

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(core, line.files);
    } catch (const std::exception& e) {
        // The sequencer could not be opened at all (no SoundFont, no audio output).
        showErrorBox(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    Form1 = form.get();
    AboutBox = new TAboutBox(form.get());
    Nastaveni = new TNastaveni(form.get());
    OutputHooks hooks = core.outputHooks();
    addOutputFacts(hooks);
    Nastaveni->setOutputHooks(hooks);
    Nastaveni->setCore(&core);
    if (remote)
        remote->attach(&core);

    int exitCode = 0;
    // A Quit that came while the window was being made (its open dialog up) ends the player
    // here: that dialog's loop has ended, the main loop does not start.
    if (!remote || !remote->quitAsked()) {
        form->restorePlace(besideAnother);
        form->show();
        form->activateWindow();  // the keys work at once, also where no window manager hands out the focus
        exitCode = QApplication::exec();
        form->storePlace();  // where it was left, for the next start
    }

    remote.reset();  // before the device it listens to
    delete Nastaveni;
    Nastaveni = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    form.reset();
    return exitCode;  // the core closes the device as it goes
}
