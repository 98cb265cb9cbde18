// The error box and the text it shows.

#include "platform/messages/Messages.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/application/ExceptionDisplay.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VclTest;
using namespace TestSupport;

namespace {

// Checks the wording of error texts, the modal box itself, and what the application hands to
// whoever shows its errors. ShowExceptionBox returns only when the box is closed, so the box tests
// start a zero timer first; it fires inside the box's own event loop, reads the box, and clicks
// OK. What it saw is kept in locals and checked after the call returns. The last test opens no box
// and reads the recorded errors instead.
TEST(ExceptionTextTest, AddsAPeriodAfterACharacterAboveThePeriod)
{
    // The last byte decides, compared with the period's 0x2E. The colon (0x3A) and the question
    // mark (0x3F) lie above it and get a period; the exclamation mark (0x21), the closing
    // parenthesis (0x29) and the space (0x20) do not. The final byte of é, 0xA9, has to count as
    // above, which a comparison of signed chars would get wrong.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Host not found", "Host not found."},
        {"Error 10048", "Error 10048."},
        {"Address:", "Address:."},
        {"Why?", "Why?."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(port 5000)", "(port 5000)"},
        {"trailing ", "trailing "},
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TApplication::ExceptionText(c.message), c.shown) << c.message;
}

using ExceptionDisplayTest = ApplicationFixture;

TEST_F(ExceptionDisplayTest, ModalBoxKeepsMessagesFlowingAndCopiesItsText)
{
    RegisterResource("TPLAINFORM", "object Main: TPlainForm\nend\n");
    TPlainForm* main = nullptr;
    application->CreateForm(main);
    main->Show();

    bool delivered = false;
    const HWND window = AllocateHWnd([&](TMessage&) { delivered = true; });
    QMessageBox* box = nullptr;
    // Starts as true, so the false expected below can only come from the timer's reading.
    bool mainEnabledMeanwhile = true;
    QString copied;
    QTimer::singleShot(0, [&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no box open the pointer stays null, and the assertion after the call reports it.
        if (!box)
            return;
        mainEnabledMeanwhile = main->Widget()->isEnabled();
        // Posted and pumped while the box is still open, which is what shows that a modal box does
        // not hold up the queue.
        PostMessage(window, WM_USER, 0, 0);
        PumpUntil([&] { return delivered; });
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        // Ends the box's event loop; without it ShowExceptionBox would not return.
        box->button(QMessageBox::Ok)->click();
    });
    ShowExceptionBox("Udpchat", "Host not found.", main->Widget());
    // The window's method refers to the local delivered, so the window must not outlive this test.
    DeallocateHWnd(window);

    ASSERT_TRUE(box) << "no modal box was open";
    EXPECT_FALSE(mainEnabledMeanwhile);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(copied, "Udpchat\n\nHost not found.");
    EXPECT_TRUE(main->Widget()->isEnabled());
}

TEST_F(ExceptionDisplayTest, TheReasonShowsUnderTheTextAsPlainTextAndIsCopiedAndReadWithIt)
{
    RegisterResource("TPLAINFORM", "object Main: TPlainForm\nend\n");
    TPlainForm* main = nullptr;
    application->CreateForm(main);
    main->Show();
    // As rich text the tags would vanish and leave a bold x, so this reason tells plain text from
    // markup.
    const std::string reason = "The name service knows no computer named \"<b>x</b>\".";
    QString informative;
    // Starts at the wrong value, so a label that is not found fails the check as well.
    Qt::TextFormat format = Qt::RichText;
    QString copied;
    QString spoken;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        informative = box->informativeText();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
            format = label->textFormat();
        // Its copy shortcut works once the box is the active window.
        PumpUntil([&] { return box->isActiveWindow(); });
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        // The description joins text and reason with one line break, where the copied text has an
        // empty line between them.
        spoken = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description);
        box->button(QMessageBox::Ok)->click();
    });
    ShowExceptionBox("Udpchat", "Host Lookup Canceled.", reason, main->Widget());

    EXPECT_EQ(informative.toStdString(), reason);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(copied.toStdString(), "Udpchat\n\nHost Lookup Canceled.\n\n" + reason);
    EXPECT_EQ(spoken.toStdString(), "Host Lookup Canceled.\n" + reason);
}

TEST_F(ExceptionDisplayTest, TheApplicationShowsTheMessageWithItsPeriodAndTheReasonUnchanged)
{
    // The first argument is the message, which gains its period; the second is the reason, which
    // is passed on as it stands.
    application->ShowException(Exception("Invalid stream", "Type a message first."));
    application->ShowException(Exception("Range check error"));
    ASSERT_EQ(shownErrors.size(), 2u);
    EXPECT_EQ(shownErrors[0].text, "Invalid stream.");
    EXPECT_EQ(shownErrors[0].reason, "Type a message first.");
    EXPECT_EQ(shownErrors[1].reason, "");

    // A recorder of caption and text alone still gets both.
    std::vector<std::string> recorded;
    // Replaces the fixture's recorder with one that takes no reason.
    application->SetExceptionBox([&](const std::string& caption, const std::string& text) {
        recorded = {caption, text};
    });
    application->ShowException(Exception("Invalid stream", "Type a message first."));
    EXPECT_EQ(recorded, (std::vector<std::string>{application->Title(), "Invalid stream."}));
}

} // namespace
