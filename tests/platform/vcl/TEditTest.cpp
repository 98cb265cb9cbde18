// The edit field: OnKeyPress, errors raised by its handler, and its text as UTF-8.

#include "platform/messages/Messages.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "tests/support/ApplicationFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

using namespace TestSupport;

namespace {

// Sends Qt key events to a TEdit and checks what its OnKeyPress handler sees, what it leaves in
// the field, and where an exception thrown by it ends up. The fixture gives each test a new form
// and edit, and press() plays one key down and up on the edit's widget. Errors shown to the user
// are read from shownErrors, while errors that escape a message pump are caught by the test
// itself. The last test leaves keys aside and checks the conversion between UTF-8 bytes and the
// widget's text.
class TEditTest : public ApplicationFixture {
protected:
    void press(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // sendEvent delivers before it returns, so the events can live on the stack and callers
        // can check the handler's effects right after press().
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(edit->Widget(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(edit->Widget(), &up);
    }

    // Members are initialised in the order declared, so form must stay above edit, which takes it
    // as a constructor argument.
    TForm* form = new TForm(application.get());
    TEdit* edit = new TEdit(form);
};

struct KeyCase {
    const char* what;
    Qt::Key key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    std::function<char(char)> handler; // the Key the handler leaves
    std::optional<int> seen;           // as an unsigned byte; none when the handler is not called
    QString result;
};

TEST_F(TEditTest, OnKeyPressSeesTheTypedCharacterAndMayChangeOrSwallowIt)
{
    const auto keep = [](char key) { return key; };
    // The handler gets a single char, so the two-byte character C3 A9 shows it only 0xC3, yet
    // leaving that byte unchanged keeps the whole character.
    const KeyCase cases[] = {
        {"letter", Qt::Key_A, "a", Qt::NoModifier, keep, 'a', "a"},
        {"Return", Qt::Key_Return, "\r", Qt::NoModifier, keep, 13, ""},
        {"keypad Enter", Qt::Key_Enter, "\r", Qt::KeypadModifier, keep, 13, ""},
        {"multibyte", Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"), Qt::NoModifier, keep, 0xC3,
         QString::fromUtf8("\xC3\xA9")},
        {"swallowed", Qt::Key_X, "x", Qt::NoModifier, [](char) { return '\0'; }, 'x', ""},
        {"replaced", Qt::Key_B, "b", Qt::NoModifier, [](char) { return 'B'; }, 'b', "B"},
        {"no text", Qt::Key_Left, "", Qt::NoModifier, keep, std::nullopt, ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText("");
        std::optional<int> seen;
        TObject* sender = nullptr;
        edit->OnKeyPress = [&](TObject* Sender, char& Key) {
            sender = Sender;
            // Where char is signed, 0xC3 would widen to -61 and not match the expected 195.
            seen = static_cast<unsigned char>(Key);
            Key = c.handler(Key);
        };
        press(c.key, c.text, c.modifiers);
        EXPECT_EQ(seen, c.seen);
        if (c.seen) {
            EXPECT_EQ(sender, edit);
        }
        EXPECT_EQ(edit->Widget()->text(), c.result);
    }
    EXPECT_TRUE(shownErrors.empty());
}

TEST_F(TEditTest, HandlerErrorIsShownAndItsKeySkipped)
{
    // Only q throws, so the w typed later shows that the edit still takes keys after an error.
    edit->OnKeyPress = [](TObject*, char& Key) {
        if (Key == 'q')
            throw Exception("No q here");
    };
    press(Qt::Key_Q, "q");
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].caption, application->Title());
    // The shown text gains a full stop that the exception's message lacks.
    EXPECT_EQ(shownErrors[0].text, "No q here.");
    EXPECT_EQ(edit->Text(), "");

    press(Qt::Key_W, "w");
    EXPECT_EQ(edit->Text(), "w");
    EXPECT_EQ(shownErrors.size(), 1u);
}

// Inside a pump that the program's code asked for, a key handler's error is still shownErrors at
// once, while a posted message's error leaves through the pump to the code that asked for it.
TEST_F(TEditTest, InsideAPumpAKeyErrorIsShownAndAMessageErrorLeavesThroughThePump)
{
    edit->OnKeyPress = [](TObject*, char&) { throw Exception("No keys now"); };
    bool keyPressed = false;
    const HWND window = AllocateHWnd([&](TMessage& message) {
        if (message.Msg != WM_USER)
            throw Exception("From a message");
        // This runs inside ProcessMessages. keyPressed is set only if press() returns normally, so
        // it also proves that the handler's exception did not pass through here.
        press(Qt::Key_Q, "q");
        keyPressed = true;
    });
    // Pumps as the program's code does, keeping what leaves the pump.
    std::string leftThePump;
    // Gives up after five seconds, so a lost message fails the test instead of hanging it.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            try {
                application->ProcessMessages();
            } catch (const Exception& error) {
                leftThePump = error.Message();
            }
        }
        return done();
    };

    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    ASSERT_TRUE(pumpUntil([&] { return keyPressed; }));
    EXPECT_EQ(leftThePump, "");
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "No keys now.");

    // Any message but WM_USER takes the throwing branch of the window's handler.
    ASSERT_TRUE(PostMessage(window, WM_USER + 1, 0, 0));
    EXPECT_TRUE(pumpUntil([&] { return !leftThePump.empty(); }));
    EXPECT_EQ(leftThePump, "From a message");
    EXPECT_EQ(shownErrors.size(), 1u);
    DeallocateHWnd(window);
}

TEST_F(TEditTest, TextIsUtf8AndInvalidBytesBecomeReplacementCharacters)
{
    edit->SetText("caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(edit->Widget()->text(), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(edit->Text(), "caf\xC3\xA9 \xE2\x82\xAC");

    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
    // would join \xFF.
    edit->SetText("a\xFF"
                  "b\xC3");
    EXPECT_EQ(edit->Widget()->text(), QStringLiteral(u"a\uFFFDb\uFFFD"));
}

} // namespace
