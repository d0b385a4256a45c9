#include "player/nastaveni.h"
#include "player/mixersetting.h"

QString MixerCommandLine;
TNastaveni* Nastaveni = nullptr;

TNastaveni::TNastaveni(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
}
