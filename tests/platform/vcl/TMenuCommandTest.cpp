// The program's commands in a control's context menu: where they stand, the state they read as
// the menu opens, submenus with radio groups, and what a command's click reaches.

#include "platform/vcl/components/Exception.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;
using Entries = std::vector<std::string>;

namespace {

// Adds commands to a memo and an edit, opens the controls' context menus as live popups and
// compares the visible entries with what is expected. A test fills a TMenuCommand, moves it into
// the control, calls openMenu and reads the result through shown and entry. The callbacks capture
// the test's locals by reference, so changing a local and opening the menu again proves that the
// state is read at the opening. Clicks are made with QAction::trigger and seen through what
// OnClick leaves in those locals.
class TMenuCommandTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        // The size makes room for the point (5, 5), at which openMenu asks for the menu.
        memo->Widget()->resize(200, 100);
        form->Show();
    }

    void TearDown() override
    {
        // The popup goes first, so that none is active while the fixture takes the rest down.
        closeMenu();
        ApplicationFixture::TearDown();
    }

    // Opens widget's context menu as the menu key does.
    QMenu* openMenu(QWidget* widget)
    {
        // The result is whatever popup is active, so a menu left open could be taken for the new
        // one.
        closeMenu();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                widget->mapToGlobal(QPoint(5, 5)));
        // sendEvent delivers before it returns, so the popup is looked up without pumping. With no
        // popup, or one that is not a QMenu, the result is null, which callers check first.
        QApplication::sendEvent(widget, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    void closeMenu()
    {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            menu->close();
            // A failed ASSERT leaves closeMenu alone; the caller still runs on.
            ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        }
    }

    // The entries that show, a line as "-".
    static Entries shown(const QMenu& menu)
    {
        Entries entries;
        for (const QAction* action : menu.actions()) {
            if (action->isVisible())
                entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return entries;
    }

    // Compares the whole text, with any state in it: "Check" does not find "Check (paused)".
    // Hidden actions are searched too, and null means that none matches.
    static QAction* entry(const QMenu& menu, const std::string& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text().toStdString() == text)
                return action;
        }
        return nullptr;
    }

    // Members are built in this order, and memo and edit take form in their constructors, so form
    // must stay first.
    TForm* form = new TForm(application.get());
    TMemo* memo = new TMemo(form);
    TEdit* edit = new TEdit(form);
};

TEST_F(TMenuCommandTest, CommandsStandWherePlacedAndShowTheStateOfTheMomentTheMenuOpens)
{
    bool topShows = true;
    bool checked = true;
    bool enabled = false;
    std::string state = "paused";
    std::vector<std::string> clicked;

    TMenuCommand top;
    top.Place = TMenuPlace::AboveStandard;
    top.Visible = [&] { return topShows; };
    // This command has no Caption; its text comes from here, "Top a" while checked is true and
    // "Top b" after.
    top.ShownCaption = [&] { return std::string("Top ") + (checked ? "a" : "b"); };
    // The sender is part of the record: a click that brought another object than the memo would
    // leave "?" and fail the comparison.
    top.OnClick = [&](TObject* sender) { clicked.push_back(sender == memo ? "top" : "?"); };
    memo->AddMenuCommand(std::move(top));
    TMenuCommand plain;
    plain.Caption = "Plain";
    memo->AddMenuCommand(std::move(plain));
    TMenuCommand check;
    check.Caption = "Check";
    check.Checked = [&] { return checked; };
    check.State = [&] { return state; };
    memo->AddMenuCommand(std::move(check));
    TMenuCommand grouped;
    grouped.Caption = "Grouped";
    grouped.BeginsGroup = true;
    grouped.Enabled = [&] { return enabled; };
    memo->AddMenuCommand(std::move(grouped));

    QMenu* menu = openMenu(memo->Widget());
    ASSERT_NE(menu, nullptr);
    Entries entries = shown(*menu);
    // Two entries are checked at the top and five at the end, so at least eight leave one or more
    // standard entries between them and keep the iterator ranges valid.
    ASSERT_GT(entries.size(), 7u);
    EXPECT_EQ(Entries(entries.begin(), entries.begin() + 2), (Entries{"Top a", "-"}));
    EXPECT_NE(entries[2], "-");
    // The first line parts the commands from the standard entries; the second comes from
    // BeginsGroup on "Grouped".
    EXPECT_EQ(Entries(entries.end() - 5, entries.end()),
              (Entries{"-", "Plain", "Check (paused)", "-", "Grouped"}));
    EXPECT_TRUE(entry(*menu, "Check (paused)")->isChecked());
    EXPECT_FALSE(entry(*menu, "Plain")->isCheckable());
    EXPECT_FALSE(entry(*menu, "Grouped")->isEnabled());
    entry(*menu, "Top a")->trigger();
    EXPECT_EQ(clicked, Entries{"top"});

    topShows = false;
    checked = false;
    enabled = true;
    // An empty state must drop the brackets as well, giving "Check" and not "Check ()".
    state.clear();
    menu = openMenu(memo->Widget());
    ASSERT_NE(menu, nullptr);
    entries = shown(*menu);
    // With "Top" hidden its line must go too, or the menu would open with a line.
    EXPECT_NE(entries.front(), "-");
    EXPECT_EQ(entry(*menu, "Top b"), nullptr);
    EXPECT_EQ(Entries(entries.end() - 5, entries.end()),
              (Entries{"-", "Plain", "Check", "-", "Grouped"}));
    EXPECT_FALSE(entry(*menu, "Check")->isChecked());
    EXPECT_TRUE(entry(*menu, "Grouped")->isEnabled());
}

TEST_F(TMenuCommandTest, ASubmenusRadioGroupShowsOneCheckedAndItsClicksAreTheProgramsOwn)
{
    std::string chosen = "two";
    bool extraShows = false;
    TMenuCommand pick;
    pick.Caption = "Pick";
    // name is a fresh copy in each round, and the lambdas copy it again because they run after the
    // loop has ended; chosen is shared by reference.
    for (const std::string name : {"one", "two", "three"}) {
        TMenuCommand radio;
        radio.Caption = name;
        radio.RadioGroup = "picks";
        radio.Checked = [&chosen, name] { return chosen == name; };
        radio.OnClick = [&chosen, name](TObject*) {
            // The throw comes before the assignment, so a click on "three" leaves chosen as it
            // was.
            if (name == "three")
                throw Exception("three is not to be had");
            chosen = name;
        };
        pick.Submenu.push_back(std::move(radio));
    }
    TMenuCommand extra;
    extra.Caption = "extra";
    extra.Visible = [&] { return extraShows; };
    pick.Submenu.push_back(std::move(extra));
    memo->AddMenuCommand(std::move(pick));

    QMenu* menu = openMenu(memo->Widget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(shown(*menu).back(), "Pick");
    QMenu* submenu = entry(*menu, "Pick")->menu();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(shown(*submenu), (Entries{"one", "two", "three"}));
    QAction* one = entry(*submenu, "one");
    ASSERT_NE(one->actionGroup(), nullptr);
    EXPECT_TRUE(one->actionGroup()->isExclusive());
    EXPECT_EQ(one->actionGroup(), entry(*submenu, "two")->actionGroup());
    EXPECT_TRUE(entry(*submenu, "two")->isChecked());

    one->trigger();
    EXPECT_EQ(chosen, "one");
    // The exclusive group clears "two" at once, without the menu being opened again.
    EXPECT_FALSE(entry(*submenu, "two")->isChecked());
    // What a command raises is shown, and the menu goes on.
    entry(*submenu, "three")->trigger();
    ASSERT_EQ(shownErrors.size(), 1u);
    // The text was thrown without a full stop; the one here is added on the way to the user.
    EXPECT_EQ(shownErrors[0].text, "three is not to be had.");

    extraShows = true;
    menu = openMenu(memo->Widget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(shown(*entry(*menu, "Pick")->menu()), (Entries{"one", "two", "three", "extra"}));
    EXPECT_TRUE(entry(*submenu, "one")->isChecked());
    EXPECT_FALSE(entry(*submenu, "three")->isChecked());
}

TEST_F(TMenuCommandTest, AnEditsCommandsFollowItsStandardEntries)
{
    std::vector<TObject*> senders;
    TMenuCommand forget;
    forget.Caption = "Forget";
    forget.OnClick = [&](TObject* sender) { senders.push_back(sender); };
    edit->AddMenuCommand(std::move(forget));

    QMenu* menu = openMenu(edit->Widget());
    ASSERT_NE(menu, nullptr);
    const Entries entries = shown(*menu);
    // More than three entries means at least two standard ones before the line and "Forget".
    ASSERT_GT(entries.size(), 3u);
    EXPECT_EQ(Entries(entries.end() - 2, entries.end()), (Entries{"-", "Forget"}));
    entry(*menu, "Forget")->trigger();
    // One element, the edit itself: the click arrives once and with the control as sender.
    EXPECT_EQ(senders, std::vector<TObject*>{edit});
}

} // namespace
