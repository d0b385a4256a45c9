#pragma once

#include "core/mediatypes.h"

#include <QObject>
#include <QString>
#include <cstdint>

class PlayerCore;

// The device control: the program's media-player control, the panel window's own. It keeps
// the control's rules (the device type, the file name, AutoRewind, the one-time start
// position, the time format, the enabled buttons, its click) and drives the music through
// the player core, which alone drives the sound. It keeps no copy of the music's settings.
// GUI thread.
class MediaPlayer : public QObject {
    Q_OBJECT

public:
    explicit MediaPlayer(PlayerCore& core, QObject* parent = nullptr);
    ~MediaPlayer() override;

    DeviceKind DeviceType() const;
    void setDeviceType(DeviceKind type);
    // The file the control opens; it follows the song the core puts in place.
    QString FileName() const;
    void setFileName(const QString& fileName);
    bool AutoRewind() const;
    void setAutoRewind(bool on);

    // Opens FileName. A song that is open is replaced in one step: the file is read first,
    // and a file that cannot be opened leaves the old song as it was (playing on, under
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
    // Why nothing has been heard for a while (the sound server or the MIDI port gone);
    // empty while the output plays or nothing is open. Never throws.
    QString outputProblem() const;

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
    void requireOpen() const;

    PlayerCore& m_core;
    DeviceKind m_deviceType = dtAutoSelect;
    QString m_fileName;
    QString m_openFileName;  // the file of the song that is open
    bool m_autoRewind = true;
    std::uint32_t m_startPos = 0;
    bool m_startPosSet = false;
    int m_timeFormat = tfMilliseconds;
    ButtonSet m_enabledButtons = 0x1FF;
};
