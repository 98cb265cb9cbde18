// Reading a form from its stored layout: order of creation and of property application, event
// binding, Loaded, and what a bad layout or a failing component does to the half-built form.

#include "platform/vcl/components/ClassRegistry.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/components/TNotifyEvent.h"
#include "tests/support/ApplicationFixture.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

using namespace TestSupport;
using ::testing::ElementsAre;

namespace {

// Loads forms from layout text and follows, through one shared journal, what the loader does and
// when. The setters of TProbe write to the journal instead of storing values, and TLoaderForm adds
// its field assignments and its Loaded call, so a single list shows the order across all objects.
// A test calls load for a layout that works, or failedLoad for one that must raise and leave
// nothing behind. The journal and the required fields are globals that the fixture's constructor
// clears before each test.
class EProbeError : public Exception {
public:
    using Exception::Exception;
};

std::vector<std::string> journal;
// Not reset between tests: it returns to 0 only if each probe is destroyed, so a probe left over
// from one test would fail failedLoad in a later one.
int liveProbes = 0;
// The published fields that TLoaderForm declares; none unless a test says so.
std::vector<std::string_view> requiredFields;

// The suffix appears only when a property is set while the component is not in its reading state.
// The expected journals contain no suffix, so they check that state too.
void note(TComponent& component, const std::string& entry)
{
    journal.push_back(component.Name() + "." + entry
                      + (component.InState(csReading) ? "" : " (outside reading)"));
}

// Records what the loader does to it, in order.
class TProbe : public TComponent {
public:
    explicit TProbe(TComponent* owner)
        : TComponent(owner)
    {
        // Counted in the constructor's body, so the count matches the destructor even when a
        // derived constructor throws later.
        ++liveProbes;
    }
    ~TProbe() override { --liveProbes; }

    DECLARE_CLASS_NAME(TProbe)

    TNotifyEvent OnPing;
    // Set from the layout but acted on in Loaded, which makes the failure come after all reading
    // is done.
    bool FailLoaded = false;

    void Loaded() override
    {
        // Noted before the inherited call and before the throw, so a failing Loaded leaves its
        // entry as well.
        journal.push_back(Name() + " loaded");
        TComponent::Loaded();
        if (FailLoaded)
            throw EProbeError("not ready");
    }

    const TPublishedTable& Published() const override
    {
        using Value = TPropertyValue;
        // Built once and linked to the table of TComponent, which keeps the inherited properties
        // available. The setters are captureless and get the component as an argument, so one
        // table serves all probes.
        static const TPublishedTable table{
            &TComponent::Published(),
            {
                {"Number",
                 [](TComponent& c, const Value& v) {
                     // The number is turned back into text, so +2147483647 in a layout is noted
                     // without its sign.
                     note(c, "Number=" + std::to_string(v.AsInteger()));
                 }},
                {"Label", [](TComponent& c, const Value& v) { note(c, "Label=" + v.AsString()); }},
                {"Styles",
                 [](TComponent& c, const Value& v) {
                     std::string joined;
                     // Joins the elements with commas in stored order: [x, y] becomes x,y.
                     for (const auto& element : v.elements)
                         joined += (joined.empty() ? "" : ",") + element;
                     note(c, "Styles=" + joined);
                 }},
                {"Explode", [](TComponent&, const Value& v) { throw EProbeError(v.AsString()); }},
                {"FailLoaded",
                 [](TComponent& c, const Value& v) {
                     // The cast holds because this table is the one that TProbe and its
                     // descendants return.
                     static_cast<TProbe&>(c).FailLoaded = v.AsBoolean();
                 }},
            },
            {PublishedEvent<TProbe, TNotifyEvent>("OnPing", &TProbe::OnPing)}};
        return table;
    }
};

class TBrokenProbe : public TProbe {
public:
    explicit TBrokenProbe(TComponent* owner)
        : TProbe(owner)
    {
        // The TProbe part is complete by now, so its destructor still runs during the throw and
        // takes liveProbes back down.
        throw EProbeError("cannot build");
    }
    DECLARE_CLASS_NAME(TBrokenProbe)
};

class TLoaderForm : public TForm {
public:
    using TForm::TForm;
    DECLARE_CLASS_NAME(TLoaderForm)

    TProbe* First = nullptr;
    TProbe* Second = nullptr;

    bool SetPublishedField(std::string_view name, TComponent* component) override
    {
        // Noted before the name is looked at, so a refused field would show in the journal too.
        journal.push_back("field " + std::string(name));
        // Stores and tests in one step: a component of another class casts to null and gives
        // false. A name that is not handled here, such as Stray, goes to TForm and ends as a field
        // that was not found.
        if (name == "First")
            return (First = dynamic_cast<TProbe*>(component)) != nullptr;
        if (name == "Second")
            return (Second = dynamic_cast<TProbe*>(component)) != nullptr;
        return TForm::SetPublishedField(name, component);
    }

    // The span refers to the global vector itself, so the vector must not change while a form is
    // loading.
    std::span<const std::string_view> PublishedFields() const override { return requiredFields; }

    std::any MethodAddress(std::string_view name) override
    {
        // The handler is wrapped as exactly TNotifyEvent, since std::any gives a value back only
        // under its exact type. The int returned for NotAHandler is therefore a method that exists
        // but does not fit the event, which is a different error from a name that is not found.
        if (name == "ProbePing")
            return TNotifyEvent([](TObject* sender) {
                journal.push_back("ping from " + static_cast<TComponent*>(sender)->Name());
            });
        if (name == "NotAHandler")
            return std::any(42);
        return TForm::MethodAddress(name);
    }

    void Loaded() override
    {
        journal.push_back("form loaded");
        TForm::Loaded();
    }
};

class FormLoaderTest : public ApplicationFixture {
protected:
    // A constructor and not SetUp, because it runs before that of a derived fixture:
    // MissingComponentTest can fill requiredFields afterwards without losing it. TFoo is left
    // unregistered, as the unknown class case needs.
    FormLoaderTest()
    {
        RegisterClass<TProbe>();
        RegisterClass<TBrokenProbe>();
        RegisterClass<TEdit>();
        journal.clear();
        requiredFields.clear();
    }

    TLoaderForm* load(std::string_view layout)
    {
        // The resource name is the class name in capitals. A test may call this several times, so
        // a newly registered text has to take the place of the one before.
        RegisterResource("TLOADERFORM", layout);
        // The application owns the form; the pointer is valid only as long as the application
        // keeps it.
        return TForm::Create<TLoaderForm>(application.get());
    }

    // What load raised; the form and every component made so far must be gone by then.
    std::exception_ptr failedLoad(std::string_view layout)
    {
        // Compared with a count taken beforehand, so windows that were already there do not
        // matter.
        const auto windowsBefore = QApplication::topLevelWidgets().size();
        // Stays null when load raises nothing, which callers can assert.
        std::exception_ptr error;
        try {
            load(layout);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(liveProbes, 0);
        EXPECT_EQ(application->ComponentCount(), 0);
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
        return error;
    }
};

// Gives the message only if the exception is an E or derived from it, so one comparison checks
// type and text. The pointer must hold an exception, because std::rethrow_exception requires one.
template <class E> std::string messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.Message();
    } catch (...) {
        return "<not of the expected type>";
    }
}

TEST_F(FormLoaderTest, AppliesEverythingInStoredOrderAndCallsLoadedOnceAfterReading)
{
    // The Label joins its pieces: the doubled quote is one quote, #13#10 is a carriage return and
    // line feed, and #233 is é, which is C3 A9 in UTF-8. The empty line inside the object is
    // passed over.
    TLoaderForm* form = load(R"(object Loader: TLoaderForm
  Caption = 'Probe'
  object First: TProbe
    Number = -7
    Label = 'it''s'#13#10'caf'#233

    OnPing = ProbePing
    Styles = [x, y]
  end
  object Second: TProbe
    Label = ''
    Number = +2147483647
  end
end
)");

    // A field is set at its object's end, after that object's properties and before the next
    // object starts. Loaded waits until the whole layout is read and reaches the form last.
    // Caption and OnPing write no entry, so they are checked separately below.
    EXPECT_THAT(journal, ElementsAre("First.Number=-7", "First.Label=it's\r\ncaf\xC3\xA9",
                                     "First.Styles=x,y", "field First",
                                     "Second.Label=", "Second.Number=2147483647", "field Second",
                                     "First loaded", "Second loaded", "form loaded"));
    EXPECT_EQ(form->Name(), "Loader");
    EXPECT_EQ(form->Caption(), "Probe");
    ASSERT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->Components(0), form->First);
    EXPECT_EQ(form->Components(1), form->Second);
    // No state flag may remain once loading is over, the reading flag included.
    for (TComponent* component :
         {static_cast<TComponent*>(form), form->Components(0), form->Components(1)})
        EXPECT_EQ(component->ComponentState(), 0u) << component->Name();

    ASSERT_TRUE(form->First->OnPing);
    form->First->OnPing(form->First);
    EXPECT_EQ(journal.back(), "ping from First");
    // An event that the layout does not mention stays empty.
    EXPECT_FALSE(form->Second->OnPing);
}

// One layout that must be refused, with the complete message expected, line number included.
struct MalformedCase {
    const char* what;
    const char* layout;
    const char* message;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

// GoogleTest allows only letters, digits and underscores here, so "no colon" becomes no_colon. Two
// descriptions in one list must still differ after that replacement.
std::string caseName(const ::testing::TestParamInfo<MalformedCase>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Takes the parameter through WithParamInterface because FormLoaderTest already brings in the test
// base class.
class MalformedLayoutTest : public FormLoaderTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedLayoutTest, RaisesReadErrorNamingTheLine)
{
    const std::exception_ptr error = failedLoad(GetParam().layout);
    // Stops here when nothing was raised, as messageOf needs an exception to rethrow.
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf<EReadError>(error), GetParam().message);
}

const MalformedCase malformedCases[] = {
    {"empty", "", "Error reading TLoaderForm line 1: Layout is empty"},
    {"blank only", "\n  \n", "Error reading TLoaderForm line 2: Layout is empty"},
    {"no object", "Left = 1\n", "Error reading TLoaderForm line 1: object expected"},
    {"other root class", "object Loader: TOther\nend\n",
     "Error reading TLoaderForm line 1: Class TOther does not match TLoaderForm"},
    {"no colon", "object Loader TLoaderForm\nend\n",
     "Error reading TLoaderForm line 1: ':' expected"},
    {"truncated", "object Loader: TLoaderForm\n  object First: TProbe\n    Number = 1",
     "Error reading Loader line 3: Missing end"},
    {"missing end", "object Loader: TLoaderForm\n  Caption = 'x'\n",
     "Error reading Loader line 2: Missing end"},
    {"text after end", "object Loader: TLoaderForm\nend\nend\n",
     "Error reading Loader line 3: Text after the end of the layout"},
    {"garbage line", "object Loader: TLoaderForm\n  ?!\nend\n",
     "Error reading Loader line 2: Identifier expected"},
    {"end with more", "object Loader: TLoaderForm\nend now\n",
     "Error reading Loader line 2: Syntax error"},
    {"unterminated string", "object Loader: TLoaderForm\n  Caption = 'abc\nend\n",
     "Error reading Loader line 2: Unterminated string"},
    {"empty character code", "object Loader: TLoaderForm\n  Caption = 'a'#\nend\n",
     "Error reading Loader line 2: Invalid character code"},
    {"surrogate character code", "object Loader: TLoaderForm\n  Caption = #55296\nend\n",
     "Error reading Loader line 2: Invalid character code"},
    {"two values", "object Loader: TLoaderForm\n  Caption = 'a' 'b'\nend\n",
     "Error reading Loader line 2: Unexpected text: 'b'"},
    {"no value", "object Loader: TLoaderForm\n  Caption =\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"float", "object Loader: TLoaderForm\n  Left = 1.5\nend\n",
     "Error reading Loader line 2: Unexpected text: .5"},
    {"lone sign", "object Loader: TLoaderForm\n  Left = -\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"beyond 64 bits", "object Loader: TLoaderForm\n  Left = 99999999999999999999\nend\n",
     "Error reading Loader line 2: Integer value out of range"},
    {"beyond 32 bits",
     "object Loader: TLoaderForm\n  object First: TProbe\n    Number = 4294967296\n  end\nend\n",
     "Error reading Loader line 3: Integer value out of range"},
    {"form bounds beyond Qt's", "object Loader: TLoaderForm\n  Width = 16777216\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"control position beyond Qt's",
     "object Loader: TLoaderForm\n  object First: TEdit\n    Left = -16777216\n  end\nend\n",
     "Error reading Loader line 3: Invalid property value"},
    {"lowest font height", "object Loader: TLoaderForm\n  Font.Height = -2147483648\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"font height beyond any font", "object Loader: TLoaderForm\n  Font.Height = 65536\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"font character height beyond any font",
     "object Loader: TLoaderForm\n  Font.Height = -65536\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"unclosed set", "object Loader: TLoaderForm\n  Font.Style = [fsBold\nend\n",
     "Error reading Loader line 2: ',' or ']' expected"},
    {"unknown property", "object Loader: TLoaderForm\r\n\r\n  Foo = 1\r\nend\r\n",
     "Error reading Loader line 3: Property Foo does not exist"},
    {"string for integer", "object Loader: TLoaderForm\r  Left = '1'\rend\r",
     "Error reading Loader line 2: Invalid property value"},
    {"identifier for string", "object Loader: TLoaderForm\n  Caption = Chatting\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"unknown colour", "object Loader: TLoaderForm\n  Color = clNope\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"unknown font style", "object Loader: TLoaderForm\n  Font.Style = [fsBlink]\nend\n",
     "Error reading Loader line 2: Invalid property value"},
    {"unknown class", "object Loader: TLoaderForm\n  object First: TFoo\n  end\nend\n",
     "Error reading Loader line 2: Class TFoo not found"},
    {"unknown method",
     "object Loader: TLoaderForm\n  object First: TProbe\n    OnPing = Nobody\n  end\nend\n",
     "Error reading Loader line 3: Method Nobody not found"},
    {"event given a string",
     "object Loader: TLoaderForm\n  object First: TProbe\n    OnPing = 'ProbePing'\n  end\nend\n",
     "Error reading Loader line 3: Invalid property value"},
    {"method of another type",
     "object Loader: TLoaderForm\n  object First: TProbe\n    OnPing = NotAHandler\n  end\nend\n",
     "Error reading Loader line 3: Invalid property value"},
    {"no field", "object Loader: TLoaderForm\n  object Stray: TProbe\n  end\nend\n",
     "Error reading Loader line 2: Field Stray not found"},
    {"duplicate name",
     "object Loader: TLoaderForm\n  object First: TProbe\n  end\n  object First: TProbe\n  "
     "end\nend\n",
     "Error reading Loader line 4: A component named First already exists"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, MalformedLayoutTest, ::testing::ValuesIn(malformedCases),
                         caseName);

TEST_F(FormLoaderTest, WhatAComponentRaisesPassesThroughUnchanged)
{
    // Three moments of failure follow: setting a property, constructing a component, and Loaded
    // after the last line. Each time the exception keeps its own type and gains no "Error reading"
    // text, and failedLoad checks that the form is gone.
    EXPECT_EQ(messageOf<EProbeError>(
                  failedLoad("object Loader: TLoaderForm\n  object First: TProbe\n    Number = 1\n"
                             "    Explode = 'boom'\n  end\nend\n")),
              "boom");
    EXPECT_EQ(messageOf<EProbeError>(failedLoad(
                  "object Loader: TLoaderForm\n  object First: TBrokenProbe\n  end\nend\n")),
              "cannot build");
    // By now the form is completely read, and it still has to be destroyed.
    EXPECT_EQ(messageOf<EProbeError>(failedLoad(
                  "object Loader: TLoaderForm\n  object First: TProbe\n    FailLoaded = True\n"
                  "  end\nend\n")),
              "not ready");
}

// Inherits the parameter and the helpers. The test of MalformedLayoutTest does not run again here,
// since a TEST_P belongs to the fixture it names.
class MissingComponentTest : public MalformedLayoutTest {
protected:
    MissingComponentTest() { requiredFields = {"First", "Second"}; }
};

TEST_P(MissingComponentTest, IsAReadErrorNamingItAtTheEndOfTheForm)
{
    const std::exception_ptr error = failedLoad(GetParam().layout);
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf<EReadError>(error), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MissingComponentTest,
    ::testing::Values(
        MalformedCase{"none", "object Loader: TLoaderForm\nend\n",
                      "Error reading Loader line 2: Component First not found"},
        MalformedCase{"the first",
                      "object Loader: TLoaderForm\n  object Second: TProbe\n  end\nend\n",
                      "Error reading Loader line 4: Component First not found"},
        MalformedCase{"the second",
                      "object Loader: TLoaderForm\n  object First: TProbe\n  end\n\nend\n",
                      "Error reading Loader line 5: Component Second not found"}),
    caseName);

TEST_F(FormLoaderTest, EveryPublishedFieldGivenTheFormLoads)
{
    // The layout below has the two objects in the opposite order: what counts is that each field
    // is given, not when.
    requiredFields = {"First", "Second"};
    TLoaderForm* form = load("object Loader: TLoaderForm\n  object Second: TProbe\n  end\n"
                             "  object First: TProbe\n  end\nend\n");
    EXPECT_NE(form->First, nullptr);
    EXPECT_NE(form->Second, nullptr);
}

TEST_F(FormLoaderTest, MissingLayoutResourceIsAReadError)
{
    // Local to this test and never given a resource, so the loader finds no text at all. The
    // message therefore names the resource and has no line.
    class TUnlistedForm : public TForm {
    public:
        using TForm::TForm;
        DECLARE_CLASS_NAME(TUnlistedForm)
    };
    try {
        TForm::Create<TUnlistedForm>(application.get());
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Resource TUNLISTEDFORM not found");
    }
    // The application must not keep the form whose creation failed.
    EXPECT_EQ(application->ComponentCount(), 0);
}

} // namespace
