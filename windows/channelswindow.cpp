/*
 * Builds sixteen rows of controls once, in the constructor, and from then on copies the player
 * core's state onto them; the window keeps no mute, solo or song state of its own. The timer
 * drives refresh for the levels and, less often, the names. The core's songChanged leads to
 * showNames and its channelsChanged to showLatches, while clicks go the other way, into the core.
 * showEvent and hideEvent start and stop the timer, so showing the window by whatever route also
 * starts the polling.
 */
#include "windows/channelswindow.h"

#include "controls/access/accessibility.h"
#include "controls/button/iebutton.h"
#include "controls/led/ledlabel.h"
#include "platform/colour.h"
#include "platform/errorbox.h"
#include "core/playercore.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// The panel's colours ($00BBGGRR): titles light cyan, names yellow, unlit segments dark green.
constexpr Colour titleColour = 0x00FFFF80;
constexpr Colour nameColour = clYellow;
constexpr Colour ledUnlit = 0x00004000;
constexpr int ledSegmentSize = 1;  // a cell 9 by 20 pixels
// This and ledHeight must agree with ledSegmentSize: the rows are laid out from these numbers, not
// from the size of the finished display.
constexpr int ledCellWidth = 9;
constexpr int ledHeight = 20;
constexpr int numberColumns = 2;
// 8 + 2 * 9 + 10 = 36. The twenty program cells then end at 36 + 180 = 216, 12 pixels before
// meterLeft; a wider cell or more columns would run into the meters.
constexpr int programLeft = ChannelsWindow::margin + numberColumns * ledCellWidth + 10;
constexpr int headerTop = ChannelsWindow::margin;

TLEDLabel* makeLed(QWidget* parent, int x, int y, int columns, Colour lit, const QString& caption)
{
    auto* led = new TLEDLabel(parent);
    led->setBackColor(clBlack);
    led->setUnlitColor(ledUnlit);
    led->setLitColor(lit);
    led->move(x, y);
    led->ApplyLayout(1, columns, ledSegmentSize);
    led->setCaption(caption);
    return led;
}

// A meter as a screen reader knows it: a progress bar whose value is the channel's level
// in percent, read when asked (the meters change many times a second; no events are sent).
class AccessibleMeter : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleMeter(ChannelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the value interface has to come before the conversion to void*: with two
        // base classes their addresses differ, and Qt turns the pointer straight back into the
        // type it asked for.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return QStringLiteral("%1%").arg(percent());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant&) override {}  // the music sets it
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    int percent() const
    {
        // The cast holds because meterInterface creates this class for a ChannelMeter and nothing
        // else. A level of 0.456 reads as 46.
        return static_cast<int>(std::lround(static_cast<const ChannelMeter*>(widget())->level() * 100.0f));
    }
};

// Qt offers objects of all kinds to an installed factory; null means this one is not ours, and Qt
// looks further. Qt takes ownership of the interface returned.
QAccessibleInterface* meterInterface(const QString& className, QObject* object)
{
    (void)className;
    if (auto* meter = qobject_cast<ChannelMeter*>(object))
        return new AccessibleMeter(meter);
    return nullptr;
}

TIEButton* makeButton(QWidget* parent, int x, int y, const QString& caption, const QString& hint)
{
    auto* button = new TIEButton(parent);
    button->setGeometry(x, y, ChannelsWindow::buttonWidth, ChannelsWindow::buttonHeight);
    button->setColor(clBtnFace);  // as the panel's buttons
    button->setNumGlyphs(1);
    button->setCaption(caption);
    button->setHint(hint);
    button->setShowHint(true);
    return button;
}

} // namespace

ChannelMeter::ChannelMeter(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background first, so paintEvent must cover the whole widget, gaps
    // included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // 12 * 8 - 2 = 94 pixels wide: no gap follows the last segment.
    setFixedSize(segments * (segmentWidth + segmentGap) - segmentGap, meterHeight);
}

void ChannelMeter::setLevel(float level)
{
    // NaN and infinity count as silence. The test comes before the clamp, which would let NaN
    // through to the conversion to int. The level is stored even when no segment changes, because
    // refresh lowers it in steps of 0.06, less than one segment (1/12), and the steps must add up.
    m_level = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    // A segment lights once the level reaches its lower edge, so that a soft note shows.
    const int lit = static_cast<int>(std::ceil(m_level * segments - 0.001f));
    // The 0.001 taken off above keeps a rounding error from lighting one segment too many: 0.5
    // gives 5.999 and lights 6, while 0.05 gives 0.599 and still lights 1.
    const int clamped = std::clamp(lit, 0, segments);
    if (clamped == m_lit)
        return;
    m_lit = clamped;
    update();
}

void ChannelMeter::paintEvent(QPaintEvent*)
{
    // Lit and unlit segments of each colour ($RRGGBB).
    static const QColor green(0x00, 0xFF, 0x00), greenDark(0x00, 0x40, 0x00);
    static const QColor yellow(0xFF, 0xFF, 0x00), yellowDark(0x40, 0x40, 0x00);
    static const QColor red(0xFF, 0x00, 0x00), redDark(0x40, 0x00, 0x00);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    for (int i = 0; i < segments; ++i) {
        const bool lit = i < m_lit;
        // With m_lit at 9, segments 0 to 7 are green and 8 is yellow; 9 stays dark yellow, 10 and
        // 11 dark red.
        const QColor& colour = i >= firstRed      ? (lit ? red : redDark)
                               : i >= firstYellow ? (lit ? yellow : yellowDark)
                                                  : (lit ? green : greenDark);
        painter.fillRect(i * (segmentWidth + segmentGap), 0, segmentWidth, meterHeight, colour);
    }
}

ChannelsWindow::ChannelsWindow(PlayerCore& core, QWidget* parent) : QWidget(parent, Qt::Window), m_core(core)
{
    installAccessibility();
    // A static initialiser runs once in the process, so a second window does not install the
    // factory again.
    static const bool metersInstalled = [] {
        QAccessible::installFactory(meterInterface);
        return true;
    }();
    (void)metersInstalled;
    setWindowTitle(QStringLiteral("Channels"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    // The titles as a screen reader reads them, in one letter case.
    makeLed(this, margin, headerTop, numberColumns, titleColour, QStringLiteral("CH"))
        ->setAccessibleName(QStringLiteral("Channel"));
    makeLed(this, programLeft, headerTop, programColumns, titleColour, QStringLiteral("PROGRAM"))
        ->setAccessibleName(QStringLiteral("Program"));
    makeLed(this, meterLeft, headerTop, 5, titleColour, QStringLiteral("LEVEL"))
        ->setAccessibleName(QStringLiteral("Level"));

    for (int channel = 0; channel < channels; ++channel) {
        Row& row = m_rows[static_cast<std::size_t>(channel)];
        const int top = firstRowTop + channel * rowHeight;
        // Channels count from 0 in the core and in m_rows, but from 1 in captions and object
        // names: channel 0 is "01".
        const QString number = QStringLiteral("%1").arg(channel + 1, 2, 10, QLatin1Char('0'));
        row.number = makeLed(this, margin, top, numberColumns, titleColour, number);
        row.number->setObjectName(QStringLiteral("Channel") + number);
        row.number->setAccessibleName(QStringLiteral("Channel %1").arg(channel + 1));
        // The program reads as its instrument's name (showNames), labelled by its channel.
        row.program = makeLed(this, programLeft, top, programColumns, nameColour, QString());
        row.program->setObjectName(QStringLiteral("Program") + number);
        setLabelFor(row.number, row.program);
        row.meter = new ChannelMeter(this);
        row.meter->setObjectName(QStringLiteral("Meter") + number);
        row.meter->setAccessibleName(QStringLiteral("Level of channel %1").arg(channel + 1));
        row.meter->move(meterLeft, top + (ledHeight - ChannelMeter::meterHeight) / 2);
        const int buttonTop = top + (ledHeight - buttonHeight) / 2;
        row.mute = makeButton(this, muteLeft, buttonTop, QStringLiteral("Mute"),
                              QStringLiteral("Mute channel %1").arg(channel + 1));
        row.mute->setObjectName(QStringLiteral("Mute") + number);
        row.solo = makeButton(this, soloLeft, buttonTop, QStringLiteral("Solo"),
                              QStringLiteral("Solo channel %1").arg(channel + 1));
        row.solo->setObjectName(QStringLiteral("Solo") + number);
        // The channel is captured by value, as the loop variable is gone by the time of a click.
        // The state to flip is read from the core at that moment, not from the button.
        connectGuarded(row.mute, &TIEButton::clicked, this,
                       [this, channel] { m_core.setChannelMuted(channel, !m_core.channelMuted(channel)); });
        connectGuarded(row.solo, &TIEButton::clicked, this,
                       [this, channel] { m_core.setChannelSolo(channel, !m_core.channelSolo(channel)); });
    }
    // 380 + 42 + 8 = 430 wide and 34 + 16 * 24 + 8 = 426 high.
    setFixedSize(soloLeft + buttonWidth + margin, firstRowTop + channels * rowHeight + margin);
    // Tab walks Mute and Solo row by row; until then the window keeps the focus itself, so
    // that no button shows a focus the listener did not ask for.
    setFocus();

    m_timer.setInterval(refreshMs);
    connect(&m_timer, &QTimer::timeout, this, &ChannelsWindow::refresh);
    connect(&m_core, &PlayerCore::channelsChanged, this, &ChannelsWindow::showLatches);
    // A hidden window can skip this, since showEvent reads the names anyway. The latches have no
    // such catching up, so they follow the core even while hidden.
    connect(&m_core, &PlayerCore::songChanged, this, [this] {
        if (isVisible())
            showNames();
    });
    // Picks up what was muted or soloed before the signal was connected.
    showLatches();
}

void ChannelsWindow::toggle()
{
    const bool open = !isVisible();
    setVisible(open);
    if (open) {
        raise();
        activateWindow();
    }
}

void ChannelsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Names and levels are filled in at once, rather than after the first tick.
    showNames();
    refresh();
    m_timer.start();
}

void ChannelsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ChannelsWindow::keyPressEvent(QKeyEvent* event)
{
    // C closes it here as it opens and closes it on the panel.
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::NoModifier) {
        // TForm1 adds its own C action to this window as well; a key that Qt matches to a shortcut
        // does not arrive here as a key press, so one press toggles once.
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChannelsWindow::refresh()
{
    for (int channel = 0; channel < channels; ++channel) {
        ChannelMeter* shown = meter(channel);
        // Up at once with a note, back down gently.
        const float now = m_core.channelLevel(channel);
        // After a full level, silence takes 17 ticks, about 0.6 seconds, to empty the meter;
        // setLevel clamps the last step, which falls below 0.
        shown->setLevel(std::max(now, shown->level() - fallPerTick));
    }
    // 15 ticks of 34 ms: a program change within the song shows after about half a second at most.
    if (++m_ticks >= namesEveryTicks) {
        m_ticks = 0;
        showNames();
    }
}

void ChannelsWindow::showNames()
{
    for (int channel = 0; channel < channels; ++channel) {
        const QString name = m_core.hasSong() ? m_core.channelProgramName(channel) : QString();
        // The caption repaints only when it changes; a screen reader reads the name as written.
        program(channel)->setCaption(name.toUpper());
        // This runs about twice a second, and setting an accessible name can notify a screen
        // reader, so an unchanged name is left alone.
        if (program(channel)->accessibleName() != name)
            program(channel)->setAccessibleName(name);
    }
}

// Rereads both states of all the rows, so it needs no word of which channel changed.
void ChannelsWindow::showLatches()
{
    for (int channel = 0; channel < channels; ++channel) {
        muteButton(channel)->setDown(m_core.channelMuted(channel));
        soloButton(channel)->setDown(m_core.channelSolo(channel));
    }
}
