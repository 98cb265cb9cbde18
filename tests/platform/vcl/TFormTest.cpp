// The form's window: stored properties, outer geometry, scaling, tab chain, closing.

#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"
#include "tests/support/StoredLayout.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace VclTest;
using namespace TestSupport;

namespace {

using TFormTest = ApplicationFixture;

// A form whose controls are stored in a different order from their tab order: Message comes first
// with TabOrder 2, then Address with 0 and Conversation with 1. The focus test relies on that
// difference, since following the stored order would start at Message. The geometry test reads its
// expected bounds back from this same text, so a control can be moved here without changing
// numbers there.
constexpr const char* chatLayout = R"(object Chat: TPlainForm
  Left = 192
  Top = 114
  Width = 783
  Height = 540
  Caption = 'Chatting'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = [fsBold]
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Message: TEdit
    Left = 144
    Top = 440
    Width = 377
    Height = 21
    ImeName = 'Some IME'
    TabOrder = 2
    Text = 'Message'
  end
  object Address: TEdit
    Left = 144
    Top = 56
    Width = 377
    Height = 21
    TabOrder = 0
    Text = 'Address'
  end
  object Conversation: TMemo
    Left = 144
    Top = 88
    Width = 377
    Height = 337
    TabOrder = 1
  end
end
)";

// The control must be a TEdit or a TMemo, the two classes chatLayout holds. Adding another class
// to that layout needs a branch here.
QWidget* widgetOf(TComponent* control)
{
    if (auto* edit = dynamic_cast<TEdit*>(control))
        return edit->Widget();
    return dynamic_cast<TMemo*>(control)->Widget();
}

TEST_F(TFormTest, StoredPropertiesShapeTheWindowAndResizingMovesNothing)
{
    TPlainForm* form = TPlainForm::FromLayout(application.get(), chatLayout);
    QWidget* window = form->Widget();
    auto* message = form->Find<TEdit>("Message");
    ASSERT_TRUE(message);

    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(window->windowTitle(), "Chatting");
    // clBtnFace is expected to follow the application palette's button colour, not a fixed value.
    EXPECT_EQ(window->palette().color(QPalette::Window),
              QGuiApplication::palette().color(QPalette::Button));
    // The stored Font.Height of -11 gives a font 11 pixels high.
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_TRUE(window->font().bold());
    EXPECT_EQ(message->Widget()->font().pixelSize(), 11) << "controls use the form's font";
    EXPECT_EQ(message->ImeName(), "Some IME");
    EXPECT_EQ(QRect(message->Left(), message->Top(), message->Width(), message->Height()),
              StoredBounds(chatLayout, "Message"));
    const QRect stored = StoredBounds(chatLayout, "Chat");
    EXPECT_EQ(QRect(form->Left(), form->Top(), form->Width(), form->Height()), stored);

    // Width and Height include the frame, which is known only once the window is shown.
    form->Show();
    // The window system may settle the frame some time after Show, so the outer size is waited
    // for.
    ASSERT_TRUE(PumpUntil([&] { return window->frameGeometry() == stored; }))
        << "frame " << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_EQ(form->Width(), stored.width());
    EXPECT_LE(window->width(), stored.width());

    // Recorded after the window is shown, so the comparison below sees only what resizing does.
    std::vector<QRect> placed;
    for (int i = 0; i < form->ComponentCount(); ++i)
        placed.push_back(widgetOf(form->Components(i))->geometry());
    // One size is smaller than the stored 783 by 540 and one larger, so a control tied to the
    // right or bottom edge would move.
    for (const QSize size : {QSize(300, 200), QSize(1200, 900)}) {
        window->resize(size);
        ASSERT_TRUE(PumpUntil([&] { return window->size() == size; }));
        for (int i = 0; i < form->ComponentCount(); ++i)
            EXPECT_EQ(widgetOf(form->Components(i))->geometry(),
                      placed[static_cast<std::size_t>(i)]);
    }
}

TEST_F(TFormTest, LayoutStoredForAnotherResolutionIsScaled)
{
    TPlainForm* form = TPlainForm::FromLayout(application.get(), R"(object Chat: TPlainForm
  Width = 400
  Height = 300
  Font.Height = -11
  PixelsPerInch = 48
  object Address: TEdit
    Left = 10
    Top = 20
    Width = 100
    Height = 21
  end
end
)");
    // Taken from the widget so that the test holds on any screen. At 96 dpi the factor is 96 / 48
    // = 2: Left 10 becomes 20, Height 21 becomes 42 and the font 22 pixels.
    const int dpi = form->Widget()->logicalDpiY();
    const auto scaled = [dpi](int value) {
        // Dividing by 48.0 keeps the fraction for rounding: at 100 dpi, 21 gives 43.75 and so 44,
        // where integer division would give 43.
        return static_cast<int>(std::lround(value * dpi / 48.0));
    };
    auto* address = form->Find<TEdit>("Address");
    EXPECT_EQ(QRect(address->Left(), address->Top(), address->Width(), address->Height()),
              QRect(scaled(10), scaled(20), scaled(100), scaled(21)));
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(scaled(400), scaled(300)));
    EXPECT_EQ(form->Widget()->font().pixelSize(), scaled(11));
    // Once scaled, the form reports the screen's resolution, not the stored 48.
    EXPECT_EQ(form->PixelsPerInch(), dpi);
}

// The largest bounds a layout may give, stored for the lowest resolution: scaling stops where
// Qt's rectangles stop, instead of overflowing them.
TEST_F(TFormTest, ScalingKeepsTheLargestBoundsWithinReach)
{
    TPlainForm* form = TPlainForm::FromLayout(application.get(), R"(object Chat: TPlainForm
  PixelsPerInch = 1
  object Address: TEdit
    Left = -16777215
    Top = 16777215
    Width = 16777215
    Height = 3
  end
end
)");
    // At 1 dpi nothing would be scaled and the limit would not be tested. At 96 dpi, 16777215
    // would grow to 1610612640 and has to stop at QWIDGETSIZE_MAX, keeping its sign.
    ASSERT_GT(form->Widget()->logicalDpiY(), 1);
    auto* address = form->Find<TEdit>("Address");
    EXPECT_EQ(address->Left(), -QWIDGETSIZE_MAX);
    EXPECT_EQ(address->Top(), QWIDGETSIZE_MAX);
    EXPECT_EQ(address->Width(), QWIDGETSIZE_MAX);
    // Each value is limited on its own: this small height is still scaled in full, to 288 at 96
    // dpi.
    EXPECT_EQ(address->Height(), 3 * form->Widget()->logicalDpiY());
}

TEST_F(TFormTest, KeyboardFocusFollowsTabOrderWrapsAndSelectsTheWholeText)
{
    TPlainForm* form = TPlainForm::FromLayout(application.get(), chatLayout);
    auto* address = form->Find<TEdit>("Address");
    auto* conversation = form->Find<TMemo>("Conversation");
    auto* message = form->Find<TEdit>("Message");
    // Switched off for one edit only, before it gets the focus, so a single round of tabbing
    // covers both settings.
    message->SetAutoSelect(false);

    form->Show();
    // Keyboard focus goes to the active window, so the focus checks below have to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    // The first activation focuses the first control in tab order, which selects its text.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == address->Widget(); }));
    EXPECT_EQ(address->Widget()->selectedText(), "Address");

    // Looks up the focused widget on every call, so each Tab starts from where the last one
    // landed. In the memo, too, Tab must move on rather than type a tab character.
    const auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
    tab();
    EXPECT_EQ(QApplication::focusWidget(), conversation->Widget());
    tab();
    EXPECT_EQ(QApplication::focusWidget(), message->Widget());
    EXPECT_EQ(message->Widget()->selectedText(), "") << "AutoSelect is off for this one";
    tab();
    EXPECT_EQ(QApplication::focusWidget(), address->Widget());
    EXPECT_EQ(address->Widget()->selectedText(), "Address");
}

TEST_F(TFormTest, ClosingTheMainFormTerminatesTheApplication)
{
    RegisterResource("TPLAINFORM", "object Main: TPlainForm\nend\n");
    TPlainForm* main = nullptr;
    application->CreateForm(main);
    ASSERT_EQ(application->MainForm(), main);
    // Made without CreateForm and after the main form is set, so it is an ordinary second form.
    TPlainForm* other = TPlainForm::Create<TPlainForm>(application.get());

    other->Show();
    other->Close();
    EXPECT_FALSE(other->Visible());
    // Without this check the test would also pass if closing just any form ended the application.
    EXPECT_FALSE(application->Terminated());

    main->Show();
    main->Close();
    EXPECT_TRUE(application->Terminated());
}

} // namespace
