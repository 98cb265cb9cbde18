/*
 * Parses a layout line by line and builds the form as it goes, with no tree in between: each
 * property is applied as soon as its line is read. A stack of open objects tells which component a
 * line belongs to; an object line pushes, an end line pops. The cursor (line, position, line
 * number) is shared by the small read functions, which move it past what they consume and raise an
 * error at the current line when the text does not fit. Loaded is held back until the whole text
 * has been accepted.
 */
#include "platform/vcl/forms/FormLoader.h"

#include "platform/vcl/components/ClassRegistry.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/components/TComponent.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isIdentifierChar(char c) { return isIdentifierStart(c) || isDigit(c); }

// Reads one layout. Every error of the text itself names the current line.
class LayoutReader {
public:
    // Keeps a reference to the form and a view of the text, so both must outlive the reader. The
    // cursor is never rewound to the start of the text: one reader serves one read.
    LayoutReader(TComponent& form, std::string_view text)
        : FForm(form)
        , FText(text)
    {
    }

    // An error raised midway leaves the form partly built, with the components created so far
    // still owned by it.
    void read()
    {
        if (!nextLine())
            fail("Layout is empty");
        const Header root = readObjectHeader();
        if (root.className != FForm.ClassName())
            fail("Class " + root.className + " does not match " + std::string(FForm.ClassName()));
        FForm.SetName(root.name);
        // From here on errors name the layout by its root name instead of the form's class.
        FRootName = root.name;
        FForm.BeginReading();

        // The root's header is already consumed, so the stack starts with the form, and the loop
        // ends when the form's own end line pops it.
        std::vector<OpenObject> open{{&FForm, FLineNumber}};
        std::vector<TComponent*> loaded;
        while (!open.empty()) {
            if (!nextLine())
                fail("Missing end");
            const std::string name = readDottedName();
            skipBlanks();
            // The equals sign is tested before the words, so "object" and "end" act as keywords
            // only when no "=" follows them.
            if (peek() == '=') {
                ++FPos;
                applyValue(*open.back().component, name, readValue());
            } else if (name == "object") {
                // The header reader expects the word "object" itself, so the line is read again
                // from its start.
                FPos = 0;
                TComponent* component = createComponent(readObjectHeader());
                // Kept in the order of the object lines, an outer component before those nested in
                // it; Loaded is called in this order.
                loaded.push_back(component);
                open.push_back({component, FLineNumber});
            } else if (name == "end" && FPos == FLine.size()) {
                // Copied, as the pop destroys the stack's element. Its line is that of the
                // object's header, where a missing field is reported, rather than the end line.
                const OpenObject done = open.back();
                open.pop_back();
                done.component->EndReading();
                // The form's class and its layout disagree if it has no field for a component,
                // or if a field is left without one.
                if (done.component != &FForm
                    && !FForm.SetPublishedField(done.component->Name(), done.component))
                    failAt(done.line, "Field " + done.component->Name() + " not found");
                // Only at the root's end have all components been created, so only here can a
                // field left without one be noticed.
                if (done.component == &FForm) {
                    for (const std::string_view field : FForm.PublishedFields()) {
                        if (!FForm.FindComponent(field))
                            fail("Component " + std::string(field) + " not found");
                    }
                }
            } else {
                fail("Syntax error");
            }
        }
        // Blank lines may follow the root's end; anything else is an error.
        if (nextLine())
            fail("Text after the end of the layout");

        for (TComponent* component : loaded)
            component->Loaded();
        FForm.Loaded();
    }

private:
    struct Header {
        std::string name;
        std::string className;
    };

    // A component whose end line has not been read yet, with the line of its header for later
    // errors.
    struct OpenObject {
        TComponent* component;
        int line;
    };

    [[noreturn]] void fail(const std::string& reason) const { failAt(FLineNumber, reason); }

    [[noreturn]] void failAt(int line, const std::string& reason) const
    {
        // The root name is still empty while the first header is being read and checked; the class
        // name is used until then.
        const std::string layout = FRootName.empty() ? std::string(FForm.ClassName()) : FRootName;
        throw EReadError("Error reading " + layout + " line " + std::to_string(line) + ": "
                         + reason);
    }

    // Moves to the next line that is not blank; false at the end of the text.
    bool nextLine()
    {
        // A line ends at CR LF, a lone CR or a lone LF, and CR LF counts once. Blank lines are
        // skipped but still counted, so the numbers in errors match the text. Indentation is cut
        // off and carries no meaning; nesting comes only from object and end.
        while (FNext < FText.size()) {
            std::size_t end = FText.find_first_of("\r\n", FNext);
            if (end == std::string_view::npos)
                end = FText.size();
            FLine = FText.substr(FNext, end - FNext);
            FNext = end;
            if (FNext < FText.size() && FText[FNext] == '\r')
                ++FNext;
            if (FNext < FText.size() && FText[FNext] == '\n')
                ++FNext;
            ++FLineNumber;

            while (!FLine.empty() && isBlank(FLine.front()))
                FLine.remove_prefix(1);
            while (!FLine.empty() && isBlank(FLine.back()))
                FLine.remove_suffix(1);
            FPos = 0;
            if (!FLine.empty())
                return true;
        }
        FLineNumber = std::max(FLineNumber, 1);
        return false;
    }

    // The end of the line reads as a zero character, which is no digit, identifier character or
    // punctuation tested for, so the loops that call this stop there without a bounds check of
    // their own.
    char peek() const { return FPos < FLine.size() ? FLine[FPos] : '\0'; }

    void skipBlanks()
    {
        while (FPos < FLine.size() && isBlank(FLine[FPos]))
            ++FPos;
    }

    std::string readIdentifier()
    {
        skipBlanks();
        if (!isIdentifierStart(peek()))
            fail("Identifier expected");
        const std::size_t start = FPos;
        while (isIdentifierChar(peek()))
            ++FPos;
        return std::string(FLine.substr(start, FPos - start));
    }

    // A sub-property such as Font.Name comes back as one name with its dots, which is how the
    // published tables list it.
    std::string readDottedName()
    {
        std::string name = readIdentifier();
        while (peek() == '.') {
            ++FPos;
            name += '.';
            name += readIdentifier();
        }
        return name;
    }

    void expectEndOfLine()
    {
        skipBlanks();
        if (FPos != FLine.size())
            fail("Unexpected text: " + std::string(FLine.substr(FPos)));
    }

    // Reads "object Name: TClass" and allows nothing after the class.
    Header readObjectHeader()
    {
        if (readIdentifier() != "object")
            fail("object expected");
        Header header;
        header.name = readIdentifier();
        skipBlanks();
        if (peek() != ':')
            fail("':' expected");
        ++FPos;
        header.className = readIdentifier();
        expectEndOfLine();
        return header;
    }

    // The form owns every component, however deeply its object line is nested, so names must be
    // unique in the whole layout. The name is checked before the factory runs, so a duplicate
    // creates nothing.
    TComponent* createComponent(const Header& header)
    {
        const TComponentFactory factory = FindClass(header.className);
        if (!factory)
            fail("Class " + header.className + " not found");
        if (FForm.FindComponent(header.name))
            fail("A component named " + header.name + " already exists");
        TComponent* component = factory(&FForm);
        if (!component)
            fail("Class " + header.className + " not found");
        component->SetName(header.name);
        // Matched by the EndReading call at the object's end line.
        component->BeginReading();
        return component;
    }

    // The first character decides the kind: a quote or # a string, a sign or digit an integer, a
    // bracket a set, a letter or underscore an identifier. A value must fill the rest of its line,
    // so 1.5 is read as 1 and then refused for the ".5" left over.
    TPropertyValue readValue()
    {
        skipBlanks();
        TPropertyValue value;
        const char c = peek();
        if (c == '\'' || c == '#') {
            value.kind = TPropertyValue::Kind::String;
            value.text = readString();
        } else if (c == '-' || c == '+' || isDigit(c)) {
            value.kind = TPropertyValue::Kind::Integer;
            value.integer = readInteger();
        } else if (c == '[') {
            value.kind = TPropertyValue::Kind::Set;
            value.elements = readSet();
        } else if (isIdentifierStart(c)) {
            value.kind = TPropertyValue::Kind::Identifier;
            value.text = readDottedName();
        } else {
            fail("Invalid property value");
        }
        expectEndOfLine();
        return value;
    }

    // Joins quoted pieces and character codes that touch each other: 'it''s'#33 gives it's!
    // because the doubled quote stands for one and code 33 is the exclamation mark. A blank
    // between pieces ends the string, and the rest of the line is then refused.
    std::string readString()
    {
        std::string text;
        for (;;) {
            if (peek() == '\'') {
                ++FPos;
                for (;;) {
                    if (FPos >= FLine.size())
                        fail("Unterminated string");
                    const char c = FLine[FPos++];
                    if (c != '\'') {
                        text += c;
                    } else if (peek() == '\'') {
                        text += '\'';
                        ++FPos;
                    } else {
                        // Leaves only the inner loop; the outer one looks for another piece right
                        // behind the closing quote.
                        break;
                    }
                }
            } else if (peek() == '#') {
                ++FPos;
                const std::size_t start = FPos;
                while (isDigit(peek()))
                    ++FPos;
                std::uint32_t code = 0;
                const auto [end, error] =
                    std::from_chars(FLine.data() + start, FLine.data() + FPos, code);
                // Refuses a # without digits, a number too large for 32 bits, and codes that are
                // no Unicode characters: those above 0x10FFFF and the surrogates 0xD800 to 0xDFFF,
                // which UTF-8 cannot encode.
                if (start == FPos || error != std::errc() || code > 0x10FFFF
                    || (code >= 0xD800 && code <= 0xDFFF))
                    fail("Invalid character code");
                AppendUtf8(text, static_cast<char32_t>(code));
            } else {
                return text;
            }
        }
    }

    // The digits are delimited first and converted afterwards, so a lone sign is refused before
    // from_chars sees it. The range is that of a signed 64-bit integer; a narrower limit is up to
    // the property that takes the value.
    std::int64_t readInteger()
    {
        const std::size_t start = FPos;
        if (peek() == '+' || peek() == '-')
            ++FPos;
        const std::size_t digits = FPos;
        while (isDigit(peek()))
            ++FPos;
        if (digits == FPos)
            fail("Invalid property value");
        // from_chars takes no plus sign.
        const std::size_t from = FLine[start] == '+' ? start + 1 : start;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(FLine.data() + from, FLine.data() + FPos, number);
        if (error == std::errc::result_out_of_range)
            fail("Integer value out of range");
        if (error != std::errc() || end != FLine.data() + FPos)
            fail("Invalid property value");
        return number;
    }

    // Called with the cursor on the opening bracket. [] gives an empty list, while [a,] is an
    // error, since an identifier must follow each comma. The names are not checked here.
    std::vector<std::string> readSet()
    {
        ++FPos; // '['
        std::vector<std::string> elements;
        skipBlanks();
        if (peek() == ']') {
            ++FPos;
            return elements;
        }
        for (;;) {
            elements.push_back(readIdentifier());
            skipBlanks();
            if (peek() == ']') {
                ++FPos;
                return elements;
            }
            if (peek() != ',')
                fail("',' or ']' expected");
            ++FPos;
        }
    }

    // Events first: a handler is named by the form's published method of that name.
    void applyValue(TComponent& component, const std::string& name, const TPropertyValue& value)
    {
        const TPublishedTable& table = component.Published();
        if (const TPublishedEvent* event = table.FindEvent(name)) {
            if (value.kind != TPropertyValue::Kind::Identifier)
                fail("Invalid property value");
            // Looked up on the form, not on the component, as the handlers are the form's methods.
            // An empty result means that the form publishes no such method.
            const std::any method = FForm.MethodAddress(value.text);
            if (!method.has_value())
                fail("Method " + value.text + " not found");
            withLine([&] { event->bind(component, method); });
            return;
        }
        const TPublishedProperty* property = table.FindProperty(name);
        if (!property)
            fail("Property " + name + " does not exist");
        // The component's own setter runs here, so a later line for the same property applies on
        // top of an earlier one.
        withLine([&] { property->write(component, value); });
    }

    // A read error met while a value is applied is this line's fault; everything else the
    // component raises is its own and passes on as it is.
    template <class Apply> void withLine(const Apply& apply) const
    {
        // A setter that refuses a value knows no line; its message is raised again with the
        // layout's name and the current line, which is still the value's own because a value never
        // spans lines.
        try {
            apply();
        } catch (const EReadError& error) {
            fail(error.Message());
        }
    }

    TComponent& FForm;
    std::string_view FText;
    // Where the next line starts in FText; FPos, in contrast, counts within the trimmed FLine.
    std::size_t FNext = 0;
    std::string_view FLine;
    std::size_t FPos = 0;
    int FLineNumber = 0;
    std::string FRootName;
};

} // namespace

void ReadComponentLayout(TComponent& form, std::string_view text)
{
    LayoutReader(form, text).read();
}
