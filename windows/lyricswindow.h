#pragma once

#include "midi/base/lyrics.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class PlayerCore;
class QLabel;
class QVBoxLayout;

// The "Lyrics" window: the words of the song in place, in time, dressed as the panel is.
// It shows the lines of the paragraph being sung, the line being sung and the next one
// bright, each syllable already sung lit yellow and those to come green, the paragraph's
// other lines dimmer. A line whose every character is in the LED font is drawn in LED
// cells; any other (accents the font lacks, Japanese, Cyrillic) in a plain font in the same
// colours, so that no word is lost.
//
// It follows the core: its song (songChanged), seeks, Pause, Resume and Stop at once, and
// while it is visible and a song plays a timer reads the position every tickMs. A syllable
// lights when the song's position reaches its time. Whether it was open and where it stood
// are kept in the settings store, beside Mixer, as LyricsOpen and LyricsPlace.
class LyricsWindow : public QWidget {
    Q_OBJECT

public:
    explicit LyricsWindow(PlayerCore& core, QWidget* parent = nullptr);
    ~LyricsWindow() override;

    // Opens the window, or closes it when it is open; stored.
    void toggle();
    // Opens it where it stood when it was open as the player ended last time.
    void restore();

    // What shows: the line being sung (-1 before the first), and how many syllables of the
    // whole song are lit.
    int currentLine() const { return m_current; }
    int litSyllables() const { return m_lit; }

    static constexpr int tickMs = 30;
    // The colours, as RGB.
    static constexpr unsigned sungRgb = 0xFFFF00;
    static constexpr unsigned comingRgb = 0x00FF00;
    static constexpr unsigned sungDimRgb = 0x808000;
    static constexpr unsigned comingDimRgb = 0x008000;
    // Lines shown at most.
    static constexpr int shownLines = 6;

    // Whether every character of text is in the LED font.
    static bool ledCanShow(const QString& text);

signals:
    // The count of lit syllables changed (to count), at the song's position positionMs.
    void litChanged(int count, std::int64_t positionMs);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Look { Current, Coming, SungDim, ComingDim };
    struct Row;

    void songChanged();
    void follow();
    void updateTimer();
    void showLines(std::int64_t positionNs);
    void fillRow(Row& row, int line, int sung, Look look);
    void storePlace();

    PlayerCore& m_core;
    std::shared_ptr<const midi::Lyrics> m_lyrics;
    QTimer m_timer;
    QLabel* m_title = nullptr;
    QLabel* m_none = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<std::unique_ptr<Row>> m_shown;
    int m_current = -1;
    int m_lit = -1;
};
