// The error box and the text it shows.

#include "platform/messages/Messages.h"
#include "platform/vcl/ExceptionDisplay.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace VclTest;
using namespace TestSupport;

namespace {

TEST(ExceptionTextTest, AddsAPeriodAfterACharacterAboveThePeriod)
{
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
    bool mainEnabledMeanwhile = true;
    QString copied;
    QTimer::singleShot(0, [&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        mainEnabledMeanwhile = main->Widget()->isEnabled();
        PostMessage(window, WM_USER, 0, 0);
        PumpUntil([&] { return delivered; });
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        box->button(QMessageBox::Ok)->click();
    });
    ShowExceptionBox("Udpchat", "Host not found.", main->Widget());
    DeallocateHWnd(window);

    ASSERT_TRUE(box) << "no modal box was open";
    EXPECT_FALSE(mainEnabledMeanwhile);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(copied, "Udpchat\n\nHost not found.");
    EXPECT_TRUE(main->Widget()->isEnabled());
}

} // namespace
