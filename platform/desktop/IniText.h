#pragma once

// The INI text that Qt's settings write, read and written by our own code for the few keys the
// program owns. Every value is kept as the text the file holds and decoded only when asked for,
// so a value of a kind the program never writes ("@Variant(...)", however deep) is carried
// through unread. Plain C++; any thread; none raises.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace IniText {

// What a value's text holds.
struct TValue {
    enum class TKind {
        Strings, // Items: one for a single value, several for a list
        Invalid, // "@Invalid()": Qt's empty list and its value of no kind
        Other,   // a kind the program never writes ("@Variant(...)", "@ByteArray(...)")
    };
    TKind Kind = TKind::Invalid;
    std::vector<std::string> Items; // UTF-8
};

// The value that raw (the text after "=") holds.
TValue Decode(std::string_view raw);

// The text Qt writes for a string, for a list of strings (one item is written as a string, none
// as "@Invalid()") and for a truth value.
std::string EncodeString(std::string_view text);
std::string EncodeStringList(const std::vector<std::string>& items);
std::string EncodeBool(bool value);

// A file's sections and keys in their order, each value as its raw text. Keys are "Section/Key".
class TDocument {
public:
    // The document text holds, or nothing when it is not INI text that Qt would read whole (a
    // line that is neither a section, a key nor a comment; a section without its "]").
    static std::optional<TDocument> Parse(std::string_view text);

    // The raw text of key's value, or null when the file has none.
    const std::string* Raw(std::string_view key) const;
    // Sets key's raw text; a new key goes last in its section, a new section last.
    void SetRaw(std::string_view key, std::string raw);

    // The document as text: every section and key in order, a blank line between sections.
    std::string Text() const;

private:
    struct TEntry {
        std::string Key; // as written in the file
        std::string Raw;
    };
    struct TSection {
        std::string Name; // as written between the brackets; empty for keys before any section
        std::vector<TEntry> Entries;
    };
    TSection& section(std::string_view name);
    std::vector<TSection> FSections;
};

} // namespace IniText
