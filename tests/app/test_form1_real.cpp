// The main window over the real sequencer device, playing through the silent real-time
// output: the panel follows a real song as its timers tick.
#include "windows/form1.h"

#include "playback/sequencerdevice.h"
#include "windows/form1_support.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString pianoDir = QStringLiteral(TONVIK_TEST_MIDI "/piano/");
const QString suiteDir = QStringLiteral(TONVIK_TEST_MIDI "/suite/");

class Form1RealDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_options.audioDriver = "null";
        m_options.output.soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    }

    std::unique_ptr<TForm1> make(const QString& path)
    {
        const DeviceOptions options = m_options;
        return makeWindow([options] { return makeSequencerDevice(options); }, path);
    }

    static QString elapsed(const TForm1& form)
    {
        return led(form, "MinutySkladby")->Caption() + ":" + led(form, "SekundySkladby")->Caption();
    }

    QTemporaryDir m_config;
    DeviceOptions m_options;
    ErrorBoxRecorder errors;
    ModalWatchdog watchdog;
};

TEST_F(Form1RealDeviceTest, PanelFollowsASongThroughPauseStopAndPlay)
{
    auto form = make(pianoDir + "TheEntertainer.mid");
    ASSERT_TRUE(errors.boxes.isEmpty()) << errors.boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "TheEntertainer.mid");
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Opening");
    // 4:14.583 long.
    EXPECT_EQ(led(*form, "CelkMinuty")->Caption() + ":" + led(*form, "CelkSekundy")->Caption(), "04:14");
    EXPECT_EQ(elapsed(*form), "00:00");

    // The timers themselves bring the mode and the time (a tick may land either side of a
    // second, so the count may skip one).
    ASSERT_TRUE(QTest::qWaitFor([&] { return elapsed(*form) >= "00:02"; }, 8000)) << elapsed(*form).toStdString();
    EXPECT_LE(elapsed(*form), "00:03");
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Playing");

    // Space pauses; the next ticks show it and the time stands still.
    form->MenuPlay->trigger();
    form->Timer1Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Paused");
    form->Timer2Timer();
    const std::uint32_t pausedAt = form->MediaPlayer1->Position();
    QTest::qWait(400);
    form->Timer2Timer();
    EXPECT_EQ(form->MediaPlayer1->Position(), pausedAt);

    // Space again plays on from there.
    form->MenuPlay->trigger();
    form->Timer1Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Playing");

    // Stop: "Stopped" and zeros; the next Play starts from the beginning.
    emit button(*form, "XStop")->clicked();
    form->Timer1Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Stopped");
    EXPECT_EQ(elapsed(*form), "00:00");
    EXPECT_FALSE(form->Timer2->isActive());
    emit button(*form, "XPlay")->clicked();
    form->Timer1Timer();
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Playing");
    EXPECT_EQ(elapsed(*form), "00:00");
    EXPECT_TRUE(form->Timer2->isActive());
    EXPECT_TRUE(errors.boxes.isEmpty()) << errors.boxes.join(QLatin1Char('|')).toStdString();
}

TEST_F(Form1RealDeviceTest, FileThatIsNotMidiShowsTheDevicesTextAndStaysEmpty)
{
    auto form = make(suiteDir + "test-not-a-midi-file.mid");
    ASSERT_EQ(errors.boxes.size(), 1);
    EXPECT_TRUE(errors.boxes.front().endsWith(QLatin1Char('.')));
    EXPECT_GT(errors.boxes.front().size(), 1);
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "---EMPTY---");

    form->Timer1Timer();
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Not ready");
    EXPECT_EQ(elapsed(*form), "00:00");

    // Every command now says that nothing is open.
    errors.boxes.clear();
    emit button(*form, "XPlay")->clicked();
    EXPECT_EQ(errors.boxes, QStringList{QStringLiteral("No MCI device open.")});
}

TEST_F(Form1RealDeviceTest, SecondSongReplacesTheFirstFromItsBeginning)
{
    auto form = make(pianoDir + "TheEntertainer.mid");
    QTest::qWait(300);
    const QString second = pianoDir + "bach_846.mid";
    const auto modalWatch = onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(second);
        static_cast<QDialog*>(dialog)->accept();
    });
    emit button(*form, "XOpen")->clicked();

    EXPECT_EQ(led(*form, "Nazev")->Caption(), "bach_846.mid");
    EXPECT_EQ(led(*form, "CelkMinuty")->Caption() + ":" + led(*form, "CelkSekundy")->Caption(), "04:56");
    EXPECT_EQ(elapsed(*form), "00:00");
    EXPECT_EQ(form->MediaPlayer1->Position() & 0x00FFFFFFu, 0u);  // under a second in: frames only
    form->Timer1Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Playing");
    EXPECT_TRUE(errors.boxes.isEmpty()) << errors.boxes.join(QLatin1Char('|')).toStdString();
}

} // namespace
