#include "windows/lyricswindow.h"

#include "controls/led/ledfont.h"
#include "controls/led/ledlabel.h"
#include "core/mediatypes.h"
#include "platform/regstore.h"
#include "core/playercore.h"
#include "core/settings.h"
#include "platform/dialogplacement.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// LED cells as on the panel: segment size 2, a cell 17 by 30 pixels.
constexpr int ledSegmentSize = 2;
constexpr int ledCellWidth = 17;
constexpr int rowHeight = 34;
constexpr Colour ledUnlit = 0x00004000;

// RGB as the LED controls' colours (0x00BBGGRR).
Colour ledColour(unsigned rgb)
{
    return static_cast<Colour>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

QString cssColour(unsigned rgb)
{
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

// The cells an LED label needs for text: a point or a comma shares the cell of the character
// before it (a leading one gets a blank cell of its own).
int ledCells(const QString& text)
{
    const auto isMark = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(','); };
    int cells = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        cells += !(i > 0 && isMark(text[i]) && !isMark(text[i - 1]));
    return cells;
}

QFont plainFont()
{
    QFont font;
    font.setPixelSize(22);
    font.setBold(true);
    return font;
}

} // namespace

// One shown line: LED labels a syllable, or one plain label.
struct LyricsWindow::Row {
    QWidget* widget = nullptr;
    QHBoxLayout* layout = nullptr;
    std::vector<TLEDLabel*> cells;
    QLabel* plain = nullptr;
    int line = -1;
    int sung = -1;
    Look look = Look::Coming;
};

LyricsWindow::LyricsWindow(PlayerCore& core, QWidget* parent) : QWidget(parent, Qt::Window), m_core(core)
{
    setWindowTitle(QStringLiteral("Lyrics"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(comingDimRgb)));
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    m_none = new QLabel(QStringLiteral("no lyrics"), this);
    m_none->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(comingDimRgb)));
    layout->addWidget(m_none);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    layout->addLayout(m_rows);
    layout->addStretch(1);

    m_timer.setInterval(tickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LyricsWindow::follow);
    connect(&m_core, &PlayerCore::songChanged, this, &LyricsWindow::songChanged);
    connect(&m_core, &PlayerCore::stateChanged, this, [this] {
        // The core also tells of a song put in place by another way than songChanged: the
        // same file again, or a song that could not start.
        if (m_core.lyrics() != m_lyrics)
            songChanged();
        else
            follow();
        updateTimer();
    });
    connect(&m_core, &PlayerCore::seeked, this, &LyricsWindow::follow);
    songChanged();
}

LyricsWindow::~LyricsWindow()
{
    if (isVisible())
        storePlace();
}

bool LyricsWindow::ledCanShow(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || (c.unicode() < 256 && LedCharMask(static_cast<std::uint8_t>(c.unicode())) != 0);
    });
}

void LyricsWindow::toggle()
{
    const bool open = !isVisible();
    setVisible(open);
    if (open) {
        raise();
        activateWindow();
    }
    m_core.settings().setLyricsOpen(open);
}

void LyricsWindow::restore()
{
    if (!m_core.settings().lyricsOpen())
        return;
    // Only onto a screen there is now.
    const std::optional<QPoint> place = m_core.settings().lyricsPlace();
    if (place && windowPlacesKnown() && QGuiApplication::screenAt(*place + QPoint(20, 20)))
        move(*place);
    show();
}

void LyricsWindow::storePlace()
{
    if (!windowPlacesKnown())
        return;  // the place cannot be read here: the one stored before stays
    try {
        m_core.settings().setLyricsPlace(pos());
    } catch (const RegistryError&) {
        // The place is a comfort; a store that cannot be written keeps the old one.
    }
}

void LyricsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    follow();
    updateTimer();
}

void LyricsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    storePlace();
    updateTimer();
}

void LyricsWindow::keyPressEvent(QKeyEvent* event)
{
    // K closes it here as it opens and closes it on the panel.
    if (event->key() == Qt::Key_K && event->modifiers() == Qt::NoModifier) {
        try {
            toggle();
        } catch (const RegistryError&) {
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void LyricsWindow::updateTimer()
{
    const bool run = isVisible() && m_core.mode() == mpPlaying && !m_lyrics->empty();
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run)
        m_timer.stop();
}

void LyricsWindow::songChanged()
{
    m_lyrics = m_core.lyrics();
    m_title->setText(m_core.hasSong() ? m_core.title() : QString());
    m_none->setVisible(m_core.hasSong() && m_lyrics->empty());
    for (auto& row : m_shown)
        row->line = -1;  // built again for the new song
    m_current = -1;
    m_lit = -1;

    // A width that holds the song's longest line, so that the window does not change its
    // size from line to line; no wider than the screen.
    int width = 360;
    const QFontMetrics metrics(plainFont());
    for (const midi::LyricLine& line : m_lyrics->lines) {
        const QString text = QString::fromStdString(line.text());
        width = std::max(width, ledCanShow(text) ? ledCells(text) * ledCellWidth
                                                 : metrics.horizontalAdvance(text));
    }
    if (const QScreen* screen = this->screen())
        width = std::min(width, screen->availableGeometry().width() - 40);
    const int rows = m_lyrics->empty() ? 1 : shownLines;
    setFixedSize(width + 20, 16 + m_title->sizeHint().height() + 4 + rows * rowHeight);
    follow();
    updateTimer();
}

void LyricsWindow::follow()
{
    if (!isVisible())
        return;  // nothing to draw; showEvent catches up
    const int mode = m_core.mode();
    // A stopped song stands at its start, as the panel's time row says.
    const bool placed = mode == mpPlaying || mode == mpPaused || mode == mpSeeking;
    const std::int64_t positionMs = placed ? m_core.positionMs() : 0;
    showLines(positionMs * 1'000'000);
}

void LyricsWindow::showLines(std::int64_t positionNs)
{
    const auto& lines = m_lyrics->lines;
    // The line being sung: the last that has begun.
    const auto after = std::upper_bound(lines.begin(), lines.end(), positionNs,
                                        [](std::int64_t ns, const midi::LyricLine& line) { return ns < line.startNs(); });
    const int current = static_cast<int>(after - lines.begin()) - 1;
    int sung = 0;
    int lit = 0;
    if (current >= 0) {
        const auto& syllables = lines[static_cast<std::size_t>(current)].syllables;
        sung = static_cast<int>(std::upper_bound(syllables.begin(), syllables.end(), positionNs,
                                                 [](std::int64_t ns, const midi::Syllable& s) { return ns < s.timeNs; }) -
                                syllables.begin());
        for (int i = 0; i < current; ++i)
            lit += static_cast<int>(lines[static_cast<std::size_t>(i)].syllables.size());
        lit += sung;
    }

    // The paragraph's lines around the one being sung (at most three before it), and the
    // next line even when it begins the next paragraph.
    std::vector<std::pair<int, Look>> shown;
    if (!lines.empty()) {
        const int focus = std::max(current, 0);
        const int paragraph = lines[static_cast<std::size_t>(focus)].paragraph;
        int first = focus;
        while (first > 0 && lines[static_cast<std::size_t>(first - 1)].paragraph == paragraph && focus - first < 3)
            --first;
        for (int i = first; i < static_cast<int>(lines.size()) && static_cast<int>(shown.size()) < shownLines; ++i) {
            if (i > current + 1 && lines[static_cast<std::size_t>(i)].paragraph != paragraph)
                break;
            const Look look = i == current       ? Look::Current
                              : i == current + 1 ? Look::Coming
                              : i < current      ? Look::SungDim
                                                 : Look::ComingDim;
            shown.emplace_back(i, look);
        }
    }
    while (m_shown.size() < shown.size()) {
        auto row = std::make_unique<Row>();
        row->widget = new QWidget(this);
        row->widget->setFixedHeight(rowHeight);
        row->layout = new QHBoxLayout(row->widget);
        row->layout->setContentsMargins(0, 0, 0, 0);
        row->layout->setSpacing(0);
        m_rows->addWidget(row->widget);
        m_shown.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        Row& row = *m_shown[i];
        if (i < shown.size()) {
            const auto [line, look] = shown[i];
            fillRow(row, line, line == current ? sung : 0, look);
        }
        row.widget->setVisible(i < shown.size());
    }
    m_current = current;
    if (lit != m_lit) {
        m_lit = lit;
        emit litChanged(lit, positionNs / 1'000'000);
    }
}

void LyricsWindow::fillRow(Row& row, int line, int sung, Look look)
{
    if (row.line == line && row.sung == sung && row.look == look)
        return;
    const midi::LyricLine& words = m_lyrics->lines[static_cast<std::size_t>(line)];
    const auto colourOf = [&](int syllable) {
        switch (look) {
        case Look::Current:
            return syllable < sung ? sungRgb : comingRgb;
        case Look::Coming:
            return comingRgb;
        case Look::SungDim:
            return sungDimRgb;
        case Look::ComingDim:
            break;
        }
        return comingDimRgb;
    };

    if (row.line != line) {
        // Built again for another line: its syllables' labels, or one plain label.
        while (QLayoutItem* item = row.layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        row.cells.clear();
        row.plain = nullptr;
        QStringList texts;
        for (const midi::Syllable& syllable : words.syllables)
            texts << QString::fromStdString(syllable.text);
        if (ledCanShow(texts.join(QString()))) {
            for (const QString& text : texts) {
                auto* cell = new TLEDLabel(row.widget);
                cell->setBackColor(clBlack);
                cell->setUnlitColor(ledUnlit);
                cell->setCaption(text);
                cell->ApplyLayout(1, ledCells(text), ledSegmentSize);
                cell->setFixedSize(cell->size());
                row.layout->addWidget(cell);
                row.cells.push_back(cell);
            }
        } else {
            row.plain = new QLabel(row.widget);
            row.plain->setFont(plainFont());
            row.plain->setTextFormat(Qt::RichText);
            row.layout->addWidget(row.plain);
        }
        row.layout->addStretch(1);
        row.line = line;
    }

    if (row.plain) {
        QString html = QStringLiteral("<span style=\"white-space: pre;\">");
        for (std::size_t i = 0; i < words.syllables.size(); ++i)
            html += QStringLiteral("<span style=\"color: %1;\">%2</span>")
                        .arg(cssColour(colourOf(static_cast<int>(i))),
                             QString::fromStdString(words.syllables[i].text).toHtmlEscaped());
        row.plain->setText(html + QStringLiteral("</span>"));
    } else {
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            row.cells[i]->setLitColor(ledColour(colourOf(static_cast<int>(i))));
    }
    row.sung = sung;
    row.look = look;
}
