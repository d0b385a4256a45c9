#include "player/nastaveni.h"

#include "platform/completion.h"
#include "platform/dialogframe.h"
#include "platform/dialogplacement.h"
#include "platform/errorbox.h"
#include "player/mixersetting.h"
#include "ui_nastaveni.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>

TNastaveni* Nastaveni = nullptr;

const QString TNastaveni::programsFilter = QStringLiteral("Programs (*)");
const QString TNastaveni::allFilesFilter = QStringLiteral("All files (*)");

namespace {

const QString notDefined = QStringLiteral("-- not defined --");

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

} // namespace

TNastaveni::TNastaveni(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TNastaveni>())
{
    m_ui->setupUi(this);
    GroupBox1 = m_ui->GroupBox1;
    Label2 = m_ui->Label2;
    OKBtn = m_ui->OKBtn;
    CancelBtn = m_ui->CancelBtn;
    Button1 = m_ui->Button1;

    // A fixed dialog frame with a close box only.
    setCloseBoxOnly(this);
    setFixedSize(372, 84);

    // The group box as the layout means it: an etched frame whose top line runs through the
    // middle of the title, so that the frame starts half a line below the box's top and the
    // label 16 pixels down sits clear inside it. Qt's own styles put the title above the
    // frame, which brings the frame's top line down onto the label.
    const int titleHeight = QFontMetrics(GroupBox1->font()).height();
    GroupBox1->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 2px groove palette(mid); margin-top: %1px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
        " padding: 0px 2px; }").arg(titleHeight / 2));

    // The modal result is set before the handler runs: OK closes the dialog even when
    // storing fails.
    connectGuarded(OKBtn, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        OKBtnClick();
    });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connectGuarded(Button1, &QPushButton::clicked, this, &TNastaveni::Button1Click);
}

TNastaveni::~TNastaveni() = default;

void TNastaveni::FormActivate()
{
    const QString& commandLine = loadMixerCommandLine();
    setLabel2Caption(commandLine.isEmpty() ? notDefined : commandLine);
}

QFileDialog* TNastaveni::OpenDialog2()
{
    if (!m_openDialog2) {
        m_openDialog2 = new QFileDialog(this);
        m_openDialog2->setOption(QFileDialog::DontUseNativeDialog);
        m_openDialog2->setFileMode(QFileDialog::ExistingFile);
        m_openDialog2->setAcceptMode(QFileDialog::AcceptOpen);
        m_openDialog2->setProxyModel(new ProgramFilter(m_openDialog2));
        m_openDialog2->setNameFilters({programsFilter, allFilesFilter});
        m_openDialog2->selectNameFilter(programsFilter);
        if (QDir(QStringLiteral("/usr/bin")).exists())
            m_openDialog2->setDirectory(QStringLiteral("/usr/bin"));
        closeCompletionWithDialog(m_openDialog2);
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

void TNastaveni::OKBtnClick()
{
    storeMixerCommandLine(Label2->text());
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
