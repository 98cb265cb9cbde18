// The layout's colours when the desktop's palette changes while the program runs: system colours
// follow it, fixed ones stay, and fields, box and selection stay readable.

#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace VclTest;
using namespace TestSupport;

namespace {

// Loads a form with two edit fields and a memo from layout text, once per colour case, and
// compares the colours in the widgets' palettes with those the application palette should give. A
// case feeds both sides: its colour names go into the layout, its optional colours replace the
// expected ones. The comparison runs at load, under a dark palette and after the switch back. The
// application palette is shared by the whole process, so the fixture puts it back after each test.
struct ColorCase {
    const char* name;
    const char* color;     // the form's Color
    const char* fontColor; // the form's Font.Color
    // Empty means a system colour, whose expected value is read from the application palette; a
    // value must hold through both palette changes.
    std::optional<QColor> fixedFace;
    std::optional<QColor> fixedText;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

std::string layoutFor(const ColorCase& c)
{
    // Only the form is given colours here, so the text colour checked on the three controls has to
    // come from the form's font.
    return std::string("object Chat: TPlainForm\n  Color = ") + c.color
           + "\n  Font.Color = " + c.fontColor + R"(
  object Message: TEdit
    Text = 'Message'
  end
  object Address: TEdit
    Text = 'Address'
  end
  object Conversation: TMemo
  end
end
)";
}

QPalette darkPalette()
{
    // Each role gets a different colour, so a control that reads the wrong role is caught.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
    dark.setColor(QPalette::AlternateBase, QColor(0x28, 0x28, 0x28));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x34));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x5a, 0xa0));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xfe));
    return dark;
}

// What differs from what the palette app should give: empty when all is as it should be.
std::string mismatches(const TPlainForm& form, const QPalette& app, const ColorCase& c)
{
    std::string found;
    const auto check = [&](const char* where, const QColor& is, const QColor& wanted) {
        if (is != wanted)
            found += std::string(where) + " is " + is.name().toStdString() + ", wanted "
                     + wanted.name().toStdString() + "; ";
    };
    // The system text colour is expected from the Text role, not WindowText: #f0f0e0 and not
    // #eeeeee under the dark palette.
    const QColor text = c.fixedText.value_or(app.color(QPalette::Text));
    const QPalette window = form.Widget()->palette();
    check("form background", window.color(QPalette::Window),
          c.fixedFace.value_or(app.color(QPalette::Button)));
    check("form text", window.color(QPalette::WindowText), text);
    const std::pair<const char*, QWidget*> controls[] = {
        {"message field", form.Find<TEdit>("Message")->Widget()},
        {"address field", form.Find<TEdit>("Address")->Widget()},
        {"box", form.Find<TMemo>("Conversation")->Widget()},
    };
    for (const auto& [name, widget] : controls) {
        const QPalette palette = widget->palette();
        const std::string where(name);
        check((where + " text").c_str(), palette.color(QPalette::Text), text);
        // A fixed form colour must not spread into the fields: with clRed the form is red while
        // their Base stays the application's.
        check((where + " background").c_str(), palette.color(QPalette::Base),
              app.color(QPalette::Base));
        check((where + " selection").c_str(), palette.color(QPalette::Highlight),
              app.color(QPalette::Highlight));
        check((where + " selected text").c_str(), palette.color(QPalette::HighlightedText),
              app.color(QPalette::HighlightedText));
    }
    return found;
}

class PaletteTest : public ApplicationFixture, public ::testing::WithParamInterface<ColorCase> {
protected:
    void TearDown() override
    {
        QApplication::setPalette(original);
        ApplicationFixture::TearDown();
    }

    // Taken at construction, before the test body changes the palette.
    const QPalette original = QApplication::palette();
};

TEST_P(PaletteTest, SystemColorsFollowTheApplicationPaletteBothWays)
{
    const ColorCase& c = GetParam();
    const std::string layout = layoutFor(c);
    TPlainForm* form = TPlainForm::FromLayout(application.get(), layout);
    form->Show();
    EXPECT_EQ(mismatches(*form, original, c), "") << "at load";

    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    // The change may reach the widgets only as events are handled, so the comparison is repeated
    // while pumping.
    EXPECT_TRUE(PumpUntil([&] { return mismatches(*form, dark, c).empty(); }))
        << "dark: " << mismatches(*form, dark, c);

    // A colour that followed once and then stayed fixed would pass the dark check and fail here.
    QApplication::setPalette(original);
    EXPECT_TRUE(PumpUntil([&] { return mismatches(*form, original, c).empty(); }))
        << "back: " << mismatches(*form, original, c);
}

// Stored numbers keep red in the lowest byte: 1056816 is 0x102030, so red is 0x30, green 0x20 and
// blue 0x10.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaletteTest,
    ::testing::Values(
        ColorCase{"SystemColors", "clBtnFace", "clWindowText", std::nullopt, std::nullopt},
        ColorCase{"FixedFace", "clRed", "clWindowText", QColor(255, 0, 0), std::nullopt},
        ColorCase{"FixedText", "clBtnFace", "clBlack", std::nullopt, QColor(0, 0, 0)},
        ColorCase{"StoredNumbers", "1056816", "15786192", QColor(0x30, 0x20, 0x10),
                  QColor(0xD0, 0xE0, 0xF0)}),
    [](const ::testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

} // namespace
