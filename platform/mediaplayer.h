#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// The device control: the program's media-player control, driving one sequencer device.
// It lives on the GUI thread; the device underneath does the playing.

enum DeviceKind { dtAutoSelect = 0, dtSequencer = 9 };

enum TMPBtnType { btPlay = 0, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };

// A set of TMPBtnType values: bit n for value n.
using ButtonSet = unsigned;
constexpr ButtonSet buttonBit(TMPBtnType b) { return 1u << b; }

// Device modes as the control reports them.
enum PlayerMode { mpNotReady = 0, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Time formats; the program uses milliseconds (the start value) and SMPTE-24.
enum TimeFormatCode { tfMilliseconds = 0, tfSMPTE24 = 4 };

// The device error. Its message is plain words with no trailing ".".
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the control drives: the real sequencer device, or a fake in tests.
// Times are milliseconds from the start of the song.
class MediaDevice {
public:
    virtual ~MediaDevice() = default;
    // Opens a file, or the device with no song when fileName is empty. Throws DeviceError.
    virtual void open(const std::string& fileName) = 0;
    virtual void close() = 0;
    // Starts playing from the current position, or from fromMs; returns at once.
    // false: the device refused.
    virtual bool play(std::optional<std::int64_t> fromMs) = 0;
    virtual bool pause() = 0;       // returns once paused
    virtual bool resume() = 0;
    virtual bool stop() = 0;        // returns once silent; keeps the position
    virtual bool seekToStart() = 0;
    virtual int mode() const = 0;   // PlayerMode
    virtual std::int64_t positionMs() const = 0;
    virtual std::int64_t lengthMs() const = 0;
};

struct DeviceOptions {
    std::string soundFont;    // empty: the system's General MIDI SoundFont
    std::string audioDriver;  // empty: PulseAudio, then ALSA, SDL2, JACK; or "null"
};

// The real sequencer device (FluidSynth).
std::unique_ptr<MediaDevice> makeSequencerDevice(const DeviceOptions& options);

class MediaPlayer : public QObject {
    Q_OBJECT

public:
    using DeviceFactory = std::function<std::unique_ptr<MediaDevice>()>;

    explicit MediaPlayer(DeviceFactory factory, QObject* parent = nullptr);
    ~MediaPlayer() override;  // closes an open device

    DeviceKind DeviceType() const;
    void setDeviceType(DeviceKind type);
    QString FileName() const;
    void setFileName(const QString& fileName);
    bool AutoRewind() const;
    void setAutoRewind(bool on);

    void Open();   // closes first; throws DeviceError
    void Close();
    void Play();   // throws DeviceError "No MCI device open" when nothing is open
    void Pause();
    void Stop();

    std::uint32_t StartPos() const;
    void setStartPos(std::uint32_t position);
    int TimeFormat() const;
    void setTimeFormat(int format);
    std::uint32_t Length() const;    // in the time format; throws when nothing is open
    // With nothing open these read 0 and mpNotReady ("Not ready"); a mode outside 0..6
    // never comes out.
    std::uint32_t Position() const;  // in the time format; never throws
    int Mode() const;                // PlayerMode; never throws
    ButtonSet EnabledButtons() const;
    void setEnabledButtons(ButtonSet buttons);

    // A click on one of the control's own buttons: raises OnClick, then, unless the handler
    // cleared doDefault, runs the button's command (Play, Pause or Stop).
    void Click(TMPBtnType button);

signals:
    // The control's own click (its buttons are never shown, so only tests raise it);
    // doDefault tells the control to run the button's command afterwards.
    void OnClick(TMPBtnType button, bool& doDefault);

private:
    std::uint32_t toFormat(std::int64_t ms) const;
    std::int64_t fromFormat(std::uint32_t value) const;
    MediaDevice& openDevice() const;

    DeviceFactory m_factory;
    // Made by the first Open and kept until the control goes, so the synthesiser behind it
    // stays loaded from one song to the next.
    std::unique_ptr<MediaDevice> m_device;
    bool m_open = false;
    DeviceKind m_deviceType = dtAutoSelect;
    QString m_fileName;
    bool m_autoRewind = true;
    std::uint32_t m_startPos = 0;
    bool m_startPosSet = false;
    int m_timeFormat = tfMilliseconds;
    ButtonSet m_enabledButtons = 0x1FF;
};
