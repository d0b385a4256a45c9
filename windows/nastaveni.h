#pragma once

#include "core/outputsetting.h"
#include "core/settings.h"

#include <QDialog>

#include <memory>

class PlayerCore;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace Ui {
class TNastaveni;
}

// The settings dialog: shows the volume-control program's command line, lets the user pick
// another program and stores it on OK. Below it, the output: the built-in synthesiser's
// SoundFont, where the songs play (that synthesiser or JACK) and the reset a song starts
// with; OK switches to a changed output through the application's hooks and stores it.
// Below that, reverb and chorus: each a switch and a level, which OK hands to the core (it
// applies and stores them).
// Created once, hidden; shown modally. Between showings it keeps only its place on the
// screen, its file choosers and its hooks. GUI thread.
class TNastaveni : public QDialog {
    Q_OBJECT

public:
    explicit TNastaveni(QWidget* parent = nullptr);
    ~TNastaveni() override;

    // What the dialog asks of the engine's owner; kept until replaced. Without hooks the
    // output group works on the stored choice alone.
    void setOutputHooks(OutputHooks hooks);
    // The core whose reverb and chorus the dialog shows and sets; without one, the stored
    // values are shown and stored.
    void setCore(PlayerCore* core) { m_core = core; }

    // At each showing: reads the stored command line into MixerCommandLine and Label2, and
    // fills the output group with what plays now and the JACK ports there are now. A group
    // that cannot be read is reported and keeps what it showed; the other is still filled.
    void FormActivate();
    // "Change": picks a program with OpenDialog2 and shows its full path in Label2.
    void Button1Click();
    // "OK": stores Label2's caption as it stands.
    void OKBtnClick();
    // "Change" of the SoundFont: picks one with SoundFontDialog; one that does not load is
    // refused with an error box, and the SoundFont shown before stays.
    void SoundFontBtnClick();
    // What OK does for the output, after OKBtnClick: a choice other than the one shown at the
    // showing's start is applied, and stored once it plays.
    void applyOutputChoice();
    // What OK does for reverb and chorus: the values shown go to the core, or the store.
    void applyEffects();

    // The output as the group's controls show it now.
    midi::OutputChoice shownOutputChoice() const;

    QGroupBox* GroupBox1;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* Button1;
    QGroupBox* GroupBox2;
    QLabel* SoundFontName;   // the SoundFont's file name; its full path as tooltip
    QPushButton* SoundFontBtn;
    QComboBox* OutputCombo;  // item data: midi::OutputChoice::midiOut
    QComboBox* ResetCombo;   // item data: the reset's stored name (startResetValue)
    QGroupBox* GroupBox3;    // reverb and chorus
    QCheckBox* ReverbCheck;
    QSpinBox* ReverbLevel;   // percent
    QCheckBox* ChorusCheck;
    QSpinBox* ChorusLevel;
    // Lists the programs (files the user may execute) or all files; starts in /usr/bin.
    // Made at its first use: listing a folder costs time that start-up should not pay.
    QFileDialog* OpenDialog2();

    // Lists the SoundFonts and DLS banks (*.sf2, *.sf3, *.dls) or all files; starts in the current SoundFont's
    // folder, else in /usr/share/sounds/sf2. Made at its first use.
    QFileDialog* SoundFontDialog();

    static const QString programsFilter;
    static const QString allFilesFilter;
    static const QString soundFontsFilter;
    static const QString soundFontDialogTitle;
    static const QString noMidiServer;  // the output list's disabled entry without a MIDI server
    static const QString lookingForPorts;  // the output list's disabled entry while the ports are asked for

    // Whether the output list shows the answer of this showing's port listing (the listing
    // runs on a thread of its own; the list fills in when it answers).
    bool portsListed() const { return m_portsListed; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setLabel2Caption(const QString& caption);
    void showOutputChoice();
    void showEffects();
    void showSoundFont(const QString& path);
    void fillOutputCombo(const QString& midiOut);
    void showOutputRows(const QString& selected, const PortListing* listing);
    void showPortListing(unsigned asked, const PortListing& listing);

    std::unique_ptr<Ui::TNastaveni> m_ui;
    QFileDialog* m_openDialog2 = nullptr;
    QFileDialog* m_soundFontDialog = nullptr;
    OutputHooks m_hooks;
    PlayerCore* m_core = nullptr;
    // The reverb and chorus the group showed when the showing began.
    midi::hand::Effect m_shownReverb = midi::hand::defaultReverb;
    midi::hand::Effect m_shownChorus = midi::hand::defaultChorus;
    Settings m_settings;  // the volume control and the output, written at once
    midi::OutputChoice m_shownOutput;  // what the output group showed when the showing began
    QString m_soundFont;         // the SoundFont the group shows; empty: the default
    QString m_chosenFile;
    bool m_placed = false;
    // The port listing of the showing: which one was asked last, and whether it answered.
    struct PortQuestion;
    std::shared_ptr<PortQuestion> m_portQuestion;
    unsigned m_portsAsked = 0;
    bool m_portsListed = false;
};

extern TNastaveni* Nastaveni;
