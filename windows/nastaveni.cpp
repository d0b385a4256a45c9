#include "windows/nastaveni.h"

#include "controls/access/accessibility.h"

#include "platform/completion.h"
#include "platform/dialogframe.h"
#include "platform/dialogplacement.h"
#include "platform/errorbox.h"
#include "core/outputsetting.h"
#include "core/playercore.h"
#include "core/words.h"
#include "windows/mixersetting.h"
#include "ui_nastaveni.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

TNastaveni* Nastaveni = nullptr;

const QString TNastaveni::programsFilter = QStringLiteral("Programs (*)");
const QString TNastaveni::allFilesFilter = QStringLiteral("All files (*)");
const QString TNastaveni::soundFontsFilter =
    QStringLiteral("SoundFonts and DLS banks (*.sf2 *.sf3 *.dls *.SF2 *.SF3 *.DLS)");
const QString TNastaveni::soundFontDialogTitle = QStringLiteral("Choose a SoundFont");
const QString TNastaveni::noMidiServer = QString::fromStdString(noMidiServerText());
const QString TNastaveni::lookingForPorts = QStringLiteral("Looking for MIDI ports\u2026");

// Between the dialog and the threads that list the ports for it: an answer reaches the
// dialog only while it exists.
struct TNastaveni::PortQuestion {
    std::mutex lock;
    TNastaveni* dialog = nullptr;  // null once the dialog has gone
};

namespace {

const QString soundFontFolder = QStringLiteral("/usr/share/sounds/sf2");

// The group boxes as the layout means them: an etched frame whose top line runs through the
// middle of the title, so that the frame starts half a line below the box's top and the
// first row 16 pixels down sits clear inside it. Qt's own styles put the title above the
// frame, which brings the frame's top line down onto that row.
void etchGroupBox(QGroupBox* box)
{
    const int titleHeight = QFontMetrics(box->font()).height();
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 2px groove palette(mid); margin-top: %1px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
        " padding: 0px 2px; }").arg(titleHeight / 2));
}

// A reason handed on into a sentence that the error box ends with its own full stop.
// Linux programs have no extension of their own: under the programs filter the chooser
// shows folders and the files that the user may execute.
class ProgramFilter : public QSortFilterProxyModel {
public:
    explicit ProgramFilter(QFileDialog* dialog) : QSortFilterProxyModel(dialog), m_dialog(dialog)
    {
        connect(dialog, &QFileDialog::filterSelected, this, [this] { invalidateFilter(); });
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files || m_dialog->selectedNameFilter() != TNastaveni::programsFilter)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

private:
    QFileDialog* m_dialog;
};

// Qt's own chooser for one existing file, on the first of its filters, starting in folder
// where that is there; its completion list closes with it.
QFileDialog* newFileChooser(QWidget* parent, const QStringList& filters, const QString& folder)
{
    auto* chooser = new QFileDialog(parent);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setNameFilters(filters);
    chooser->selectNameFilter(filters.first());
    if (QDir(folder).exists())
        chooser->setDirectory(folder);
    closeCompletionWithDialog(chooser);
    return chooser;
}

} // namespace

TNastaveni::TNastaveni(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TNastaveni>()), m_portQuestion(std::make_shared<PortQuestion>())
{
    m_portQuestion->dialog = this;
    m_ui->setupUi(this);
    GroupBox1 = m_ui->GroupBox1;
    Label2 = m_ui->Label2;
    OKBtn = m_ui->OKBtn;
    CancelBtn = m_ui->CancelBtn;
    Button1 = m_ui->Button1;
    GroupBox2 = m_ui->GroupBox2;
    SoundFontName = m_ui->SoundFontName;
    SoundFontBtn = m_ui->SoundFontBtn;
    OutputCombo = m_ui->OutputCombo;
    ResetCombo = m_ui->ResetCombo;

    // A screen reader hears each button by what it changes and each list by its caption.
    installAccessibility();
    Button1->setAccessibleName(QStringLiteral("Change volume control program"));
    SoundFontBtn->setAccessibleName(QStringLiteral("Change SoundFont"));
    setComboName(OutputCombo, QStringLiteral("Play through"));
    setComboName(ResetCombo, QStringLiteral("Reset at start"));
    m_ui->OutputLabel->setBuddy(OutputCombo);
    m_ui->ResetLabel->setBuddy(ResetCombo);
    // Reverb and chorus, in a group below the output's, in its style.
    GroupBox3 = new QGroupBox(QStringLiteral("Reverb and chorus"), this);
    GroupBox3->setGeometry(8, 210, 265, 65);
    GroupBox3->setFont(GroupBox2->font());
    const auto effectRow = [this](const QString& name, int y, QCheckBox*& check, QSpinBox*& level) {
        check = new QCheckBox(name, GroupBox3);
        check->setGeometry(8, y, 90, 17);
        check->setFont(OutputCombo->font());
        level = new QSpinBox(GroupBox3);
        level->setGeometry(104, y - 2, 64, 21);
        level->setFont(OutputCombo->font());
        level->setRange(0, midi::hand::maxEffectLevel);
        level->setSuffix(QStringLiteral("%"));
        level->setAccessibleName(name + QStringLiteral(" level"));
        connect(check, &QCheckBox::toggled, level, &QSpinBox::setEnabled);
    };
    effectRow(QStringLiteral("Reverb"), 18, ReverbCheck, ReverbLevel);
    effectRow(QStringLiteral("Chorus"), 40, ChorusCheck, ChorusLevel);
    // Tab goes on from the output to them.
    setTabOrder(m_ui->ResetCombo, ReverbCheck);
    setTabOrder(ReverbCheck, ReverbLevel);
    setTabOrder(ReverbLevel, ChorusCheck);
    setTabOrder(ChorusCheck, ChorusLevel);

    // A fixed dialog frame with a close box only.
    setCloseBoxOnly(this);
    setFixedSize(372, 286);

    etchGroupBox(GroupBox1);
    etchGroupBox(GroupBox2);
    etchGroupBox(GroupBox3);

    for (const midi::StartReset reset : midi::allStartResets)
        ResetCombo->addItem(startResetCaption(reset), startResetValue(reset));
    // Port names run longer than the box: the whole name shows as its tooltip.
    connect(OutputCombo, &QComboBox::currentIndexChanged, this,
            [this] { OutputCombo->setToolTip(OutputCombo->currentText()); });
    showSoundFont(QString());
    fillOutputCombo(QString());
    ResetCombo->setCurrentIndex(ResetCombo->findData(startResetValue(m_shownOutput.startReset)));

    // The modal result is set before the handlers run: OK closes the dialog even when
    // storing fails. The volume control and the output are stored each on its own, so that
    // a failure of one does not cost the other.
    connectGuarded(OKBtn, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        OKBtnClick();
    });
    connectGuarded(OKBtn, &QPushButton::clicked, this, &TNastaveni::applyOutputChoice);
    connectGuarded(OKBtn, &QPushButton::clicked, this, &TNastaveni::applyEffects);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connectGuarded(Button1, &QPushButton::clicked, this, &TNastaveni::Button1Click);
    connectGuarded(SoundFontBtn, &QPushButton::clicked, this, &TNastaveni::SoundFontBtnClick);
}

TNastaveni::~TNastaveni()
{
    // A listing still waiting for a server answers to nobody.
    std::lock_guard lock(m_portQuestion->lock);
    m_portQuestion->dialog = nullptr;
}

void TNastaveni::setOutputHooks(OutputHooks hooks)
{
    m_hooks = std::move(hooks);
}

void TNastaveni::FormActivate()
{
    guarded([this] {
        MixerCommandLine = m_settings.mixerCommandLine();
        setLabel2Caption(MixerCommandLine.isEmpty() ? mixerNotDefined : MixerCommandLine);
    });
    guarded([this] { showOutputChoice(); });
    guarded([this] { showEffects(); });
}

void TNastaveni::showEffects()
{
    const midi::hand::Effect reverb = m_core ? m_core->reverb() : m_settings.reverb();
    const midi::hand::Effect chorus = m_core ? m_core->chorus() : m_settings.chorus();
    m_shownReverb = reverb;
    m_shownChorus = chorus;
    ReverbCheck->setChecked(reverb.on());
    ReverbLevel->setValue(reverb.percent());
    ReverbLevel->setEnabled(reverb.on());
    ChorusCheck->setChecked(chorus.on());
    ChorusLevel->setValue(chorus.percent());
    ChorusLevel->setEnabled(chorus.on());
}

void TNastaveni::applyEffects()
{
    const auto reverb = midi::hand::Effect::nearest(ReverbCheck->isChecked(), ReverbLevel->value());
    const auto chorus = midi::hand::Effect::nearest(ChorusCheck->isChecked(), ChorusLevel->value());
    // Unchanged, nothing is stored.
    if (reverb == m_shownReverb && chorus == m_shownChorus)
        return;
    if (m_core) {
        m_core->setReverb(reverb);
        m_core->setChorus(chorus);
    } else {
        m_settings.setReverb(reverb);
        m_settings.setChorus(chorus);
    }
}

void TNastaveni::showOutputChoice()
{
    // What plays now, which may be a choice the command line made for this run only.
    const midi::OutputChoice current = m_hooks.current ? m_hooks.current() : m_settings.outputChoice();
    showSoundFont(pathText(current.soundFont));
    fillOutputCombo(QString::fromStdString(current.midiOut));
    ResetCombo->setCurrentIndex(ResetCombo->findData(startResetValue(current.startReset)));
    m_shownOutput = current;
}

void TNastaveni::showSoundFont(const QString& path)
{
    m_soundFont = path;
    QString shown = path;
    QString name;
    if (path.isEmpty()) {
        shown = m_hooks.defaultSoundFont ? m_hooks.defaultSoundFont() : QString();
        name = shown.isEmpty() ? QStringLiteral("System default")
                               : QFileInfo(shown).fileName() + QStringLiteral(" (default)");
    } else {
        name = QFileInfo(path).fileName();
    }
    // The name keeps its end, the file's type, when it is too long for the group box.
    SoundFontName->setText(SoundFontName->fontMetrics().elidedText(name, Qt::ElideMiddle, SoundFontName->width()));
    SoundFontName->setToolTip(shown);
}

void TNastaveni::fillOutputCombo(const QString& midiOut)
{
    ++m_portsAsked;
    m_portsListed = false;
    if (!m_hooks.listPorts) {
        const PortListing none(QStringList{});
        m_portsListed = true;
        showOutputRows(midiOut, &none);
        return;
    }
    showOutputRows(midiOut, nullptr);
    // A MIDI server that is stopped takes the call and never answers, and the listing waits
    // for it for a few seconds: off the window's thread, which keeps answering meanwhile.
    std::thread([question = m_portQuestion, list = m_hooks.listPorts, asked = m_portsAsked] {
        PortListing listing;
        try {
            listing = list();
        } catch (const std::exception&) {
            // As no server: the list says so.
        }
        std::lock_guard lock(question->lock);
        if (TNastaveni* dialog = question->dialog)
            QMetaObject::invokeMethod(
                dialog, [dialog, asked, listing] { dialog->showPortListing(asked, listing); }, Qt::QueuedConnection);
    }).detach();
}

void TNastaveni::showPortListing(unsigned asked, const PortListing& listing)
{
    if (asked != m_portsAsked)
        return;  // the answer to an earlier showing
    m_portsListed = true;
    // What the user picked meanwhile stays picked.
    showOutputRows(OutputCombo->currentData().toString(), &listing);
}

// The list: the built-in synthesiser, our own port, then what the listing found (null: not
// answered yet), and the choice.
void TNastaveni::showOutputRows(const QString& selected, const PortListing* listing)
{
    const QSignalBlocker quiet(OutputCombo);
    OutputCombo->clear();
    OutputCombo->addItem(QStringLiteral("Built-in synthesiser"), QString());
    OutputCombo->addItem(QStringLiteral("JACK port, unconnected"),
                         QString::fromLatin1(midi::OutputChoice::unconnectedPort));
    const auto addDisabled = [this](const QString& text) {
        OutputCombo->addItem(text);
        if (auto* items = qobject_cast<QStandardItemModel*>(OutputCombo->model()))
            items->item(OutputCombo->count() - 1)->setEnabled(false);
    };
    if (!listing) {
        addDisabled(lookingForPorts);
    } else {
        for (const QString& server : listing->silent)
            addDisabled(QString::fromStdString(serverSilentText(server.toStdString())));
        if (listing->ports) {
            for (const QString& port : *listing->ports)
                OutputCombo->addItem(port, port);
        } else if (listing->silent.isEmpty()) {
            addDisabled(noMidiServer);
        }
    }
    // A port that has gone (or whose server has stopped) is still the choice: it stays
    // listed, so that OK without a change keeps it.
    int index = OutputCombo->findData(selected);
    if (index < 0) {
        OutputCombo->addItem(selected, selected);
        index = OutputCombo->count() - 1;
    }
    OutputCombo->setCurrentIndex(index);
    OutputCombo->setToolTip(OutputCombo->currentText());

    // The list opens as wide as its longest name; the box itself keeps its width.
    int widest = 0;
    for (int i = 0; i < OutputCombo->count(); ++i)
        widest = std::max(widest, OutputCombo->fontMetrics().horizontalAdvance(OutputCombo->itemText(i)));
    OutputCombo->view()->setMinimumWidth(widest + 2 * OutputCombo->fontMetrics().averageCharWidth() + 8);
}

midi::OutputChoice TNastaveni::shownOutputChoice() const
{
    midi::OutputChoice choice;
    choice.soundFont = pathBytes(m_soundFont);
    choice.midiOut = OutputCombo->currentData().toString().toStdString();
    choice.startReset = midi::parseStartReset(ResetCombo->currentData().toString().toStdString())
                            .value_or(midi::StartReset::GM);
    return choice;
}

QFileDialog* TNastaveni::OpenDialog2()
{
    if (!m_openDialog2) {
        m_openDialog2 = newFileChooser(this, {programsFilter, allFilesFilter},
                                       QStringLiteral("/usr/bin"));
        m_openDialog2->setProxyModel(new ProgramFilter(m_openDialog2));
    }
    return m_openDialog2;
}

void TNastaveni::Button1Click()
{
    QFileDialog* chooser = OpenDialog2();
    if (!m_chosenFile.isEmpty())
        chooser->selectFile(m_chosenFile);
    if (chooser->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = chooser->selectedFiles();
    if (chosen.isEmpty())
        return;
    m_chosenFile = chosen.first();
    setLabel2Caption(m_chosenFile);
}

QFileDialog* TNastaveni::SoundFontDialog()
{
    if (!m_soundFontDialog) {
        m_soundFontDialog = newFileChooser(this, {soundFontsFilter, allFilesFilter}, soundFontFolder);
        m_soundFontDialog->setWindowTitle(soundFontDialogTitle);
    }
    return m_soundFontDialog;
}

void TNastaveni::SoundFontBtnClick()
{
    QFileDialog* chooser = SoundFontDialog();
    // Opens on the SoundFont shown, the default one included, where its folder is still there.
    const QString shown = !m_soundFont.isEmpty() ? m_soundFont
                          : m_hooks.defaultSoundFont ? m_hooks.defaultSoundFont()
                                                     : QString();
    if (!shown.isEmpty() && QFileInfo(shown).absoluteDir().exists())
        chooser->selectFile(shown);
    if (chooser->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = chooser->selectedFiles();
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    // Checked now rather than at OK: the user learns at once which file will not do, while
    // the chooser's folder is still in mind.
    const QString reason = m_hooks.checkSoundFont ? m_hooks.checkSoundFont(path) : QString();
    if (!reason.isEmpty()) {
        showErrorBox(QStringLiteral("The SoundFont %1 cannot be used: %2").arg(path, withoutFullStop(reason)));
        return;
    }
    showSoundFont(path);
}

void TNastaveni::OKBtnClick()
{
    // The copy the volume-control button starts follows the caption even when the store
    // cannot be written.
    MixerCommandLine = Label2->text();
    m_settings.setMixerCommandLine(MixerCommandLine);
}

void TNastaveni::applyOutputChoice()
{
    const midi::OutputChoice choice = shownOutputChoice();
    // Unchanged, nothing is applied or stored: a choice made on the command line for this run
    // does not become the stored one by a plain OK.
    if (choice == m_shownOutput)
        return;
    const QString reason = m_hooks.apply ? m_hooks.apply(choice) : QString();
    // A choice that does not play is not stored; the old output goes on. The dialog closes
    // all the same, as OK always does here: the error box says what happened, and the next
    // showing shows the output that plays.
    if (!reason.isEmpty()) {
        showErrorBox(QStringLiteral("The output stays as it was: %1").arg(withoutFullStop(reason)));
        return;
    }
    m_shownOutput = choice;
    m_settings.setOutputChoice(choice);
}

void TNastaveni::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred on the screen the first time; afterwards where the user left it.
    if (!m_placed) {
        m_placed = true;
        centreOnScreen(this);
    }
    OKBtn->setFocus();
    guarded([this] { FormActivate(); });
}

void TNastaveni::setLabel2Caption(const QString& caption)
{
    // The label grows to the right with its text; the group box cuts it at its edge.
    Label2->setText(caption);
    Label2->adjustSize();
}
