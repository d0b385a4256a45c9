#pragma once

#include <QTimer>
#include <QWidget>

#include <array>

class PlayerCore;
class TIEButton;
class TLEDLabel;

// A channel's activity as a row of LED segments, green, then yellow, then red at the top;
// the unlit ones dark. GUI thread only.
class ChannelMeter : public QWidget {
    Q_OBJECT

public:
    explicit ChannelMeter(QWidget* parent = nullptr);

    // 0..1; repaints only when the number of lit segments changes.
    void setLevel(float level);
    float level() const { return m_level; }
    int litSegments() const { return m_lit; }

    static constexpr int segments = 12;
    static constexpr int segmentWidth = 6;
    static constexpr int segmentGap = 2;
    static constexpr int meterHeight = 12;
    // The first segment lit yellow and the first lit red.
    static constexpr int firstYellow = 8;
    static constexpr int firstRed = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0.0f;
    int m_lit = 0;
};

// The "Channels" window: the 16 MIDI channels of the song in place, a row each, dressed as
// the panel is (black, LED cells in the panel's colours, its flat buttons): the channel's
// number, the name of the program it plays, a meter of how loud it plays now, and Mute and
// Solo buttons that stay latched in while on. Mute and Solo go to the player core at once;
// the buttons follow the core, whoever changed them.
//
// While the window shows, a timer reads the channels' levels refreshMs apart (under 30 times
// a second) and repaints the meters that changed; the program names are read every
// namesEveryTicks ticks and when a song is put in place. Hidden, the timer is stopped and
// nothing is read or drawn. GUI thread only.
class ChannelsWindow : public QWidget {
    Q_OBJECT

public:
    explicit ChannelsWindow(PlayerCore& core, QWidget* parent = nullptr);

    // Opens the window, or closes it when it is open.
    void toggle();

    static constexpr int channels = 16;
    static constexpr int refreshMs = 34;
    static constexpr int namesEveryTicks = 15;
    // How far a meter falls back in one tick when its channel goes quieter, so that a short
    // note still shows.
    static constexpr float fallPerTick = 0.06f;

    // The layout, in pixels from the window's top-left corner.
    static constexpr int margin = 8;
    static constexpr int firstRowTop = 34;
    static constexpr int rowHeight = 24;
    static constexpr int programColumns = 20;
    static constexpr int meterLeft = 228;
    static constexpr int muteLeft = 334;
    static constexpr int soloLeft = 380;
    static constexpr int buttonWidth = 42;
    static constexpr int buttonHeight = 20;

    bool isRefreshing() const { return m_timer.isActive(); }
    // One tick: the levels onto the meters and, now and then, the program names.
    void refresh();

    // A row's controls (channel 0..15).
    ChannelMeter* meter(int channel) const { return m_rows[static_cast<std::size_t>(channel)].meter; }
    TLEDLabel* program(int channel) const { return m_rows[static_cast<std::size_t>(channel)].program; }
    TIEButton* muteButton(int channel) const { return m_rows[static_cast<std::size_t>(channel)].mute; }
    TIEButton* soloButton(int channel) const { return m_rows[static_cast<std::size_t>(channel)].solo; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Row {
        TLEDLabel* number = nullptr;
        TLEDLabel* program = nullptr;
        ChannelMeter* meter = nullptr;
        TIEButton* mute = nullptr;
        TIEButton* solo = nullptr;
    };

    void showLatches();
    void showNames();

    PlayerCore& m_core;
    std::array<Row, channels> m_rows;
    QTimer m_timer;
    int m_ticks = 0;
};
