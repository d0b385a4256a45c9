#pragma once

#include "platform/mediadevice.h"
#include "platform/mediatypes.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// The device control: the program's media-player control, driving one sequencer device.
// It lives on the GUI thread; the device underneath does the playing.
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

    // Opens FileName. A song that is open is replaced in one step: the device reads the new
    // file first, and a file it cannot open leaves the old song as it was (playing on, under
    // its own name). Throws DeviceError.
    void Open();
    void Close();
    void Play();   // throws DeviceError "No MCI device open" when nothing is open
    void Pause();
    void Stop();
    // Moves to ms within the song: a playing song plays on from there, a paused one stays
    // paused there, a stopped one does not move. Throws "No MCI device open" when nothing
    // is open; false: the song did not move.
    bool Seek(std::int64_t ms);

    std::uint32_t StartPos() const;
    void setStartPos(std::uint32_t position);
    int TimeFormat() const;
    void setTimeFormat(int format);
    std::uint32_t Length() const;    // in the time format; throws when nothing is open
    // With nothing open these read 0 and mpNotReady ("Not ready"); a mode outside 0..6
    // never comes out.
    std::uint32_t Position() const;  // in the time format; never throws
    int Mode() const;                // PlayerMode; never throws
    // Position and length in milliseconds, whatever the time format; 0 with nothing open.
    // Never throw.
    std::int64_t positionMs() const;
    std::int64_t lengthMs() const;
    // The open song's own title (UTF-8, or Latin-1 where it is not); empty when it has
    // none or nothing is open.
    QString title() const;
    // The open song's words, title and author; null when none is open.
    std::shared_ptr<const midi::Lyrics> lyrics() const { return m_open ? m_device->lyrics() : nullptr; }
    // Tells listener about changes a remote shows: it is called after the mode changes or
    // a song ends (on the device's thread), and after a song is opened or closed (here).
    // Hand the news to your own thread's queue; an empty function ends the calls.
    void setStateListener(std::function<void()> listener);
    // Why nothing has been heard for a while (the sound server or the MIDI port gone);
    // empty while the output plays or nothing is open. Never throws.
    QString outputProblem() const;
    // How many times a song has played to its end; 0 before the device is made.
    std::uint64_t endedCount() const;
    // Whether a song goes on from its loop start instead of ending; kept for the next song.
    void setLooping(bool on);
    // The output that plays the songs (the device's options before it is made), and a
    // switch to another one. setOutput throws DeviceError, and then nothing has changed.
    midi::OutputChoice output() const;
    void setOutput(const midi::OutputChoice& choice);

    // The listener's own hand on the music, passed to the device: volume 0..1, tempo as a
    // factor of the song's own (0.5..2), transpose in semitones (-12..12), and each
    // channel's mute and solo (channels 0..15). The control keeps the values and gives them
    // to a device it makes later and again after an output switch, so that they hold from
    // one song and one output to the next.
    void setVolume(double volume);
    void setTempo(double factor);
    void setTranspose(int semitones);
    void setChannelMuted(int channel, bool muted);
    void setChannelSolo(int channel, bool solo);
    // How loud a channel sounds now (0..1), and the name of the program it plays (empty when
    // none is known); 0 and empty before the device is made.
    float channelLevel(int channel) const;
    QString channelProgramName(int channel) const;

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
    void notifyListener() const;
    void applyHand(MediaDevice& device) const;

    DeviceFactory m_factory;
    // Made by the first Open and kept until the control goes, so the synthesiser behind it
    // stays loaded from one song to the next.
    std::unique_ptr<MediaDevice> m_device;
    bool m_open = false;
    DeviceKind m_deviceType = dtAutoSelect;
    QString m_fileName;
    QString m_openFileName;  // the file of the song that is open
    bool m_autoRewind = true;
    std::uint32_t m_startPos = 0;
    bool m_startPosSet = false;
    int m_timeFormat = tfMilliseconds;
    ButtonSet m_enabledButtons = 0x1FF;
    std::function<void()> m_listener;
    bool m_looping = false;
    double m_volume = 1.0;
    double m_tempo = 1.0;
    int m_transpose = 0;
    std::uint16_t m_muted = 0;  // bit c: channel c
    std::uint16_t m_solo = 0;
};
