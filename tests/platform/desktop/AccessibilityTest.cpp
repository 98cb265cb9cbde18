// What assistive technology sees of forms, edits and the error box, and what it can do with them.

#include "platform/desktop/Accessibility.h"
#include "platform/vcl/application/ExceptionDisplay.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace VclTest;
using namespace TestSupport;

namespace {

// The edit's accessible name and its text differ from its component name, so a test can tell which
// of them is reported.
constexpr std::string_view kLayout = R"(object Main: TPlainForm
  Caption = 'Main'
  object Field: TEdit
    Text = 'draft'
    AccessibleName = 'Message'
    AccessibleDescription = 'What you will send'
  end
end
)";

class AccessibilityTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        form = TPlainForm::FromLayout(application.get(), kLayout);
        field = form->Find<TEdit>("Field");
        // A fatal failure in SetUp keeps the test body from running, so the tests use field
        // without checking it again.
        ASSERT_NE(field, nullptr);
        form->Show();
    }

    // Gives null for an object without an accessible interface. Qt keeps ownership of the result,
    // so callers must not delete it.
    static QAccessibleInterface* of(QObject* object)
    {
        return QAccessible::queryAccessibleInterface(object);
    }

    TPlainForm* form = nullptr;
    TEdit* field = nullptr;
};

TEST_F(AccessibilityTest, TheFormIsAWindowAndTheEditCarriesItsStoredNameAndDescription)
{
    QAccessibleInterface* window = of(form->Widget());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Main");

    QAccessibleInterface* edit = of(field->Widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->role(), QAccessible::EditableText);
    EXPECT_EQ(edit->text(QAccessible::Name), "Message");
    EXPECT_EQ(edit->text(QAccessible::Description), "What you will send");
    EXPECT_EQ(field->AccessibleName(), "Message");
    EXPECT_EQ(edit->text(QAccessible::Value), "draft");
    EXPECT_TRUE(edit->state().editable);
}

TEST_F(AccessibilityTest, TextCanBeReadAndEditedWithinItsBounds)
{
    QAccessibleInterface* edit = of(field->Widget());
    QAccessibleTextInterface* text = edit->textInterface();
    QAccessibleEditableTextInterface* editable = edit->editableTextInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_NE(editable, nullptr);

    // The rows build on each other, each one editing the text the last one left, so their order
    // matters. An end of -1 means the end of the text, and positions outside it are clamped: 3..99
    // on "whole" removes "le" and leaves "who", and -4..1 then replaces only the "w".
    const struct {
        int start;
        int end;
        const char* replacement;
        const char* result;
    } cases[] = {
        {0, 5, "hello", "hello"},  {5, 5, " world", "hello world"},
        {0, -1, "whole", "whole"}, {3, 99, "", "who"},
        {-4, 1, "W", "Who"},       {2, 1, "!", "W!ho"}, // a start after the end inserts at the end
    };
    for (const auto& c : cases) {
        editable->replaceText(c.start, c.end, QString::fromUtf8(c.replacement));
        EXPECT_EQ(field->Text(), c.result) << c.start << ".." << c.end;
    }
    EXPECT_EQ(text->characterCount(), 4);
    // The end is exclusive: 1 to 3 of "W!ho" takes the characters at 1 and 2.
    EXPECT_EQ(text->text(1, 3), "!h");
    EXPECT_EQ(text->text(0, -1), "W!ho");

    text->setSelection(0, 1, 3);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
}

TEST_F(AccessibilityTest, ActivatePressesEnterThroughTheKeyEvent)
{
    std::vector<char> keys;
    // The handler writes to a local by reference, so it is only good while this test runs.
    field->OnKeyPress = [&](TObject* Sender, char& Key) {
        EXPECT_EQ(Sender, field);
        keys.push_back(Key);
    };
    QAccessibleActionInterface* actions = of(field->Widget())->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(kActivateAction));

    actions->doAction(kActivateAction);
    // Posted: the key comes with the event loop, not inside the request.
    EXPECT_TRUE(keys.empty());
    ASSERT_TRUE(PumpUntil([&] { return !keys.empty(); }));
    // Exactly one key is expected, the carriage return that Enter stands for, so a doubled key
    // event would fail here too.
    EXPECT_EQ(keys, std::vector<char>{'\r'});

    // A disabled field offers nothing to press.
    field->Widget()->setEnabled(false);
    EXPECT_FALSE(actions->actionNames().contains(kActivateAction));
}

TEST_F(AccessibilityTest, TheErrorBoxIsAnAlertThatCarriesItsText)
{
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    // Set up before the box opens, because ShowExceptionBox doesn't return until the box is
    // closed. The callback runs inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        QAccessibleInterface* alert = of(box);
        // The values are copied out while the box exists and compared after it has gone. If no box
        // was found, role stays NoRole and the check below fails.
        role = alert->role();
        name = alert->text(QAccessible::Name);
        description = alert->text(QAccessible::Description);
        // Ends the box's loop, which lets ShowExceptionBox return to the test.
        box->done(QMessageBox::Ok);
    });
    ShowExceptionBox("Udpchat", "Unknown Error No. 10048.", nullptr);
    EXPECT_EQ(role, QAccessible::AlertMessage);
    EXPECT_EQ(name, "Udpchat");
    EXPECT_EQ(description, "Unknown Error No. 10048.");
}

} // namespace
