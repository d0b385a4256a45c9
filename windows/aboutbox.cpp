#include "windows/aboutbox.h"

#include "platform/colour.h"
#include "platform/dialogframe.h"
#include "platform/dialogplacement.h"
#include "platform/errorbox.h"
#include "ui_aboutbox.h"
#include "version.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QShowEvent>

TAboutBox* AboutBox = nullptr;

// The pictures live in the player library; a static library's resources must be registered
// by hand (outside any namespace, as the macro declares the registering functions).
static void initResources()
{
    Q_INIT_RESOURCE(dialogs);
    Q_INIT_RESOURCE(tonvik);
}

namespace {

void setTextColour(QLabel* label, Colour colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    label->setPalette(palette);
}

// The main window's icon, as the layout keeps it (32 x 32).
QPixmap programIcon(const QWidget* window)
{
    QPixmap icon(QStringLiteral(":/icon.bmp"));
    if (!icon.isNull())
        return icon;
    return window->windowIcon().pixmap(32, 32);
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::TAboutBox>())
{
    initResources();
    m_ui->setupUi(this);
    Panel1 = m_ui->Panel1;
    ProgramIcon = m_ui->ProgramIcon;
    ProductName = m_ui->ProductName;
    Label4 = m_ui->Label4;
    Label5 = m_ui->Label5;
    Label6 = m_ui->Label6;
    OKButton = m_ui->OKButton;
    End1 = m_ui->End1;

    // A fixed dialog frame with a close box only.
    setCloseBoxOnly(this);
    setFixedSize(352, 253);

    ProductName->setText(QStringLiteral("Tonvik ") + QString::fromLatin1(tonvikVersion));
    // The labels size themselves to their text, so a wider font than the layout's still
    // shows the whole line.
    for (QLabel* label : {ProductName, Label4, Label5})
        label->adjustSize();

    setTextColour(ProductName, clNavy);
    setTextColour(Label4, clGreen);
    setTextColour(Label5, clBlack);
    setTextColour(Label6, clBlack);
    QPalette buttonPalette = OKButton->palette();
    buttonPalette.setColor(QPalette::ButtonText, toQColor(clBlack));
    OKButton->setPalette(buttonPalette);

    ProgramIcon->setPixmap(programIcon(this));
    OKButton->setGlyph(QImage(QStringLiteral(":/dialogs/okcheck.xpm")));
    // OK is the only control that takes the focus.
    Panel1->setFocusPolicy(Qt::NoFocus);
    OKButton->setFocusPolicy(Qt::StrongFocus);

    connectGuarded(OKButton, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        OKButtonClick();
    });
    // End1 is never shown; it only carries the Esc shortcut.
    connectGuarded(End1, &QAction::triggered, this, &TAboutBox::OKButtonClick);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick()
{
    hide();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred on the screen the first time; afterwards where the user left it.
    if (!m_placed) {
        m_placed = true;
        centreOnScreen(this);
    }
    OKButton->setFocus();
}
