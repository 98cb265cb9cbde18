// Qt's own texts follow the user's locale, from the translations Debian installs for Qt; the
// program's own texts stay as they are.

#include "platform/desktop/QtTranslations.h"
#include "tests/support/ApplicationFixture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace TestSupport;

namespace {

struct LocaleCase {
    const char* locale;
    const char* undo;   // the standard edit menu's first entry
    const char* cancel; // a dialog's button
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class QtTranslationsTest : public ApplicationFixture,
                           public testing::WithParamInterface<LocaleCase> {
protected:
    void TearDown() override
    {
        QLocale::setDefault(QLocale::c());
        InstallQtTranslations();
        ApplicationFixture::TearDown();
    }
};

TEST_P(QtTranslationsTest, QtsTextsFollowTheLocale)
{
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                           + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().locale)));
    InstallQtTranslations();

    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    // The entry's text, without its shortcut.
    EXPECT_EQ(menu->actions().value(0)->text().section(u'\t', 0, 0).toStdString(), GetParam().undo);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), GetParam().cancel);
}

INSTANTIATE_TEST_SUITE_P(Locales, QtTranslationsTest,
                         testing::Values(LocaleCase{"de_DE", "&Rückgängig", "Abbrechen"},
                                         LocaleCase{"fr_FR", "&Annuler", "Annuler"},
                                         // English, and back from another language.
                                         LocaleCase{"en_US", "&Undo", "Cancel"}),
                         [](const testing::TestParamInfo<LocaleCase>& info) {
                             return std::string(info.param.locale);
                         });

} // namespace
