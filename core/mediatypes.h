#pragma once

// The device control's enumerations, numbered as the control reports them.

enum DeviceKind { dtAutoSelect = 0, dtSequencer = 9 };

enum TMPBtnType { btPlay = 0, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };

// A set of TMPBtnType values: bit n for value n.
using ButtonSet = unsigned;
constexpr ButtonSet buttonBit(TMPBtnType b) { return 1u << b; }

// Device modes as the control reports them.
enum PlayerMode { mpNotReady = 0, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Time formats; the program uses milliseconds (the start value) and SMPTE-24.
enum TimeFormatCode { tfMilliseconds = 0, tfSMPTE24 = 4 };
