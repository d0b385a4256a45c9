// Qt's own texts in the user's language: the translations Qt ships, loaded for a locale.
#include "app/playerapp.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// Installs the German translator, reads texts from freshly built widgets, then takes it out again
// and checks that a new button box is back to English.
TEST(QtTranslations, GermanTranslatesQtsButtonsAndFileDialog)
{
    QTranslator* german = installQtTranslations(QLocale(QStringLiteral("de_DE")));
    ASSERT_NE(german, nullptr) << "no German Qt translations in "
                               << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
                               << " (Debian package qt6-translations-l10n)";
    {
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Abbrechen");
        QFileDialog dialog;
        // Qt's own dialog is needed here: a native one has no child label to find.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        // translate() returns its source text when it finds no translation, so without this check
        // the next comparison would also pass with English on both sides.
        EXPECT_NE(lookIn->text(), QStringLiteral("Look in:"));
        EXPECT_EQ(lookIn->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    }
    // An installed translator serves the whole application, so leaving it in would turn the
    // "Cancel" checks below into "Abbrechen".
    QCoreApplication::removeTranslator(german);
    delete german;
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancel");
}

TEST(QtTranslations, ALanguageQtHasNoTranslationForLeavesItsTextsAlone)
{
    // Null means no translator was handed over, so this test has none to remove or delete.
    EXPECT_EQ(installQtTranslations(QLocale(QLocale::Welsh)), nullptr);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancel");
}

} // namespace
