#include "platform/desktop/IniText.h"

#include <algorithm>
#include <cstdint>

namespace IniText {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool endsInEscape(std::string_view text)
{
    std::size_t backslashes = 0;
    while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

// A key's or a value's text without the blanks around it, but for a blank that a backslash
// escapes: written back without it, the backslash would take the "=" or the line break after it.
// A backslash that ends the file, or a line break that does, escapes nothing and goes.
std::string_view trimmedPart(std::string_view line, std::size_t from, std::size_t to)
{
    const std::string_view part = trimmed(line.substr(from, to - from));
    if (!endsInEscape(part))
        return part;
    const std::size_t begin = static_cast<std::size_t>(part.data() - line.data());
    const std::size_t end = begin + part.size();
    if (end < to && line[end] != '\n' && line[end] != '\r')
        return line.substr(begin, part.size() + 1);
    // A line continued into the end of the file continues nothing. Without the backslash,
    // blanks before it would end the text: trimmed again.
    return trimmedPart(line, from, end - 1);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A \x or octal escape names one UTF-16 unit; a lone surrogate half has no character.
void appendUnit(std::string& out, std::uint16_t unit)
{
    std::uint32_t c = unit;
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char simpleEscape(char c)
{
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\': return c;
    default: return 0;
    }
}

// The items of a value, unescaped, before "@" forms are looked at.
std::vector<std::string> splitItems(std::string_view raw)
{
    std::vector<std::string> items;
    std::string item;
    bool inQuotes = false;
    bool quoted = false;
    // Trailing blanks of an unquoted item go, but not those an escape or a quote produced.
    std::size_t keep = 0;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        keep = item.size();
    };
    const auto chop = [&] {
        if (quoted)
            return;
        while (item.size() > keep && (item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
    };
    skipBlanks();
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i >= raw.size())
                break;
            const char e = raw[i++];
            if (const char plain = simpleEscape(e)) {
                item += plain;
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                const int base = e == 'x' ? 16 : 8;
                std::uint16_t unit = e == 'x' ? 0 : static_cast<std::uint16_t>(e - '0');
                bool any = e != 'x';
                for (int d; i < raw.size() && (d = hexDigit(raw[i])) >= 0 && d < base; ++i) {
                    unit = static_cast<std::uint16_t>(unit * base + d);
                    any = true;
                }
                if (any)
                    appendUnit(item, unit);
            } else if (e == '\n' || e == '\r') {
                // A line continued: CR LF and LF CR count as one break.
                if (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != e)
                    ++i;
            }
            // Any other escaped character is dropped, as the format's own reader drops it.
            keep = item.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            chop();
            items.push_back(std::move(item));
            item.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            item += c;
            ++i;
        }
    }
    chop();
    items.push_back(std::move(item));
    return items;
}

enum class TItemKind { String, Invalid, Other };

// An item starting with "@" names a kind: "@@" is a string that began with "@".
TItemKind unwrap(std::string& item)
{
    if (item.empty() || item.front() != '@')
        return TItemKind::String;
    if (item.starts_with("@@")) {
        item.erase(0, 1);
        return TItemKind::String;
    }
    if (item.back() != ')')
        return TItemKind::String;
    if (item == "@Invalid()")
        return TItemKind::Invalid;
    if (item.starts_with("@String(")) {
        item = item.substr(8, item.size() - 9);
        return TItemKind::String;
    }
    // "@Variant(", "@ByteArray(", "@Rect(" and the like: never decoded.
    return TItemKind::Other;
}

} // namespace

TValue Decode(std::string_view raw)
{
    TValue value;
    value.Items = splitItems(raw);
    value.Kind = TValue::TKind::Strings;
    for (std::string& item : value.Items) {
        switch (unwrap(item)) {
        case TItemKind::String:
            break;
        case TItemKind::Invalid:
            if (value.Items.size() == 1) {
                value.Kind = TValue::TKind::Invalid;
                value.Items.clear();
                return value;
            }
            [[fallthrough]];
        case TItemKind::Other:
            value.Kind = TValue::TKind::Other;
            value.Items.clear();
            return value;
        }
    }
    return value;
}

std::string EncodeString(std::string_view text)
{
    std::string out;
    if (!text.empty() && text.front() == '@')
        out += '@';
    bool quote = false;
    // After a numeric escape, a hex digit would be read as part of it.
    bool escapeHexDigit = false;
    const auto hex = [](unsigned value) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        do {
            text.insert(text.begin(), digits[value % 16]);
            value /= 16;
        } while (value);
        return text;
    };
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        if (escapeHexDigit && hexDigit(c) >= 0) {
            out += "\\x" + hex(byte);
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
        case '\0': out += "\\0"; escapeHexDigit = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\': out += '\\'; out += c; break;
        default:
            if (byte < 0x20) {
                out += "\\x" + hex(byte);
                escapeHexDigit = true;
            } else {
                out += c;
            }
        }
    }
    if (quote || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

std::string EncodeStringList(const std::vector<std::string>& items)
{
    if (items.empty())
        return "@Invalid()";
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty() || &item != &items.front())
            out += ", ";
        out += EncodeString(item);
    }
    return out;
}

std::string EncodeBool(bool value) { return value ? "true" : "false"; }

std::optional<TDocument> TDocument::Parse(std::string_view text)
{
    TDocument document;
    TSection* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        if (text[pos] == ';') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                ++pos;
            continue;
        }
        // One logical line: quotes and escaped line breaks carry it over several.
        const std::size_t start = pos;
        std::size_t equals = std::string_view::npos;
        bool inQuotes = false;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == '\\') {
                pos = std::min(pos + 2, text.size());
                if (pos < text.size() && (text[pos - 1] == '\n' || text[pos - 1] == '\r')
                    && (text[pos] == '\n' || text[pos] == '\r') && text[pos] != text[pos - 1])
                    ++pos;
                continue;
            }
            if (c == '"')
                inQuotes = !inQuotes;
            else if (c == '=' && !inQuotes && equals == std::string_view::npos)
                equals = pos;
            else if ((c == '\n' || c == '\r' || c == ';') && !inQuotes)
                break; // a ";" starts a comment, skipped as a line of its own
            ++pos;
        }
        // A quote left open runs to the end of the file: written back, it would take in all
        // that follows it. Not settings that the format's own writer makes.
        if (inQuotes)
            return std::nullopt;
        const std::string_view line = text.substr(start, pos - start);
        if (line.front() == '[') {
            // The format's writer escapes a section's name to letters, digits and a few marks:
            // one with quotes or line breaks in its line is no file of it.
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos
                || line.find_first_of("\"\n\r") != std::string_view::npos)
                return std::nullopt;
            current = &document.section(trimmed(line.substr(1, close - 1)));
            continue;
        }
        if (equals == std::string_view::npos)
            return std::nullopt;
        // An empty key is no key the program reads, but it is kept, as everything else is.
        const std::string_view key = trimmedPart(line, 0, equals - start);
        if (!current)
            current = &document.section({});
        std::string raw(trimmedPart(line, equals - start + 1, line.size()));
        const auto same = std::find_if(current->Entries.begin(), current->Entries.end(),
                                       [&](const TEntry& entry) { return entry.Key == key; });
        // A key given twice: the last value holds, as it does for the format's own reader.
        if (same != current->Entries.end())
            same->Raw = std::move(raw);
        else
            current->Entries.push_back({std::string(key), std::move(raw)});
    }
    return document;
}

TDocument::TSection& TDocument::section(std::string_view name)
{
    const auto found = std::find_if(FSections.begin(), FSections.end(),
                                    [&](const TSection& s) { return s.Name == name; });
    if (found != FSections.end())
        return *found;
    // Keys outside any section can only come first in the text.
    if (name.empty())
        return *FSections.insert(FSections.begin(), TSection{});
    return FSections.emplace_back(TSection{std::string(name), {}});
}

namespace {

std::pair<std::string_view, std::string_view> splitKey(std::string_view key)
{
    const std::size_t slash = key.find('/');
    if (slash == std::string_view::npos)
        return {{}, key};
    return {key.substr(0, slash), key.substr(slash + 1)};
}

} // namespace

const std::string* TDocument::Raw(std::string_view key) const
{
    const auto [sectionName, name] = splitKey(key);
    for (const TSection& s : FSections) {
        if (s.Name != sectionName)
            continue;
        for (const TEntry& entry : s.Entries)
            if (entry.Key == name)
                return &entry.Raw;
    }
    return nullptr;
}

void TDocument::SetRaw(std::string_view key, std::string raw)
{
    const auto [sectionName, name] = splitKey(key);
    TSection& s = section(sectionName);
    for (TEntry& entry : s.Entries) {
        if (entry.Key == name) {
            entry.Raw = std::move(raw);
            return;
        }
    }
    s.Entries.push_back({std::string(name), std::move(raw)});
}

std::string TDocument::Text() const
{
    std::string text;
    for (const TSection& s : FSections) {
        if (s.Entries.empty())
            continue;
        if (!text.empty())
            text += '\n';
        if (!s.Name.empty())
            text += '[' + s.Name + "]\n";
        for (const TEntry& entry : s.Entries)
            text += entry.Key + '=' + entry.Raw + '\n';
    }
    return text;
}

} // namespace IniText
