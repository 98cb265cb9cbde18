// Code pages through the C library's iconv: the one file of the layer that includes a host header.

#include "platform/encodings/Encodings.h"

#include <iconv.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <utility>

namespace Encodings {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kMissing = '?';
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// The length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
std::size_t utf8Length(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// One conversion descriptor per direction and thread, kept for the code page last used: opening
// one looks up the C library's conversion modules.
class Converter {
public:
    Converter(const char* to, const char* from)
        : FTo(to)
        , FFrom(from)
    {
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { close(); }

    // The descriptor for codePage in its initial state, or kNoConversion.
    iconv_t open(const std::string& codePage)
    {
        if (codePage != FCodePage || FDescriptor == kNoConversion) {
            close();
            FCodePage = codePage;
            FDescriptor =
                iconv_open(FTo ? FTo : codePage.c_str(), FFrom ? FFrom : codePage.c_str());
        }
        if (FDescriptor != kNoConversion)
            static_cast<void>(iconv(FDescriptor, nullptr, nullptr, nullptr, nullptr)); // reset
        return FDescriptor;
    }

private:
    void close()
    {
        if (FDescriptor != kNoConversion)
            static_cast<void>(iconv_close(FDescriptor)); // nothing to do if it fails
        FDescriptor = kNoConversion;
    }

    const char* FTo;   // nullptr: the code page
    const char* FFrom; // nullptr: the code page
    std::string FCodePage;
    iconv_t FDescriptor = kNoConversion;
};

Converter& decoder()
{
    thread_local Converter converter("UTF-8", nullptr);
    return converter;
}

Converter& encoder()
{
    thread_local Converter converter(nullptr, "UTF-8");
    return converter;
}

// Every ASCII byte as it is, every other one as U+FFFD.
std::string asciiOnly(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (static_cast<std::uint8_t>(c) < 0x80)
            text += c;
        else
            text += kReplacement;
    }
    return text;
}

// text with each byte that starts no well-formed UTF-8 sequence as U+FFFD.
std::string wellFormed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        if (length == 0) {
            out += kReplacement;
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

// Converts all of in, appending to out. Returns the error that stopped it (EILSEQ: a sequence
// not valid at *in; EINVAL: a sequence cut off at the end), or 0 once all of in is converted.
int convert(iconv_t descriptor, const char*& in, std::size_t& inLeft, std::string& out)
{
    for (;;) {
        char buffer[256];
        char* next = buffer;
        std::size_t room = sizeof buffer;
        // iconv's input is declared non-const; it only reads it.
        const std::size_t result =
            iconv(descriptor, const_cast<char**>(&in), &inLeft, &next, &room);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        if (error != E2BIG)
            return error;
    }
}

} // namespace

bool IsUtf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

bool IsKnownCodePage(const std::string& codePage)
{
    if (codePage.empty())
        return false;
    for (const auto& [to, from] :
         {std::pair{"UTF-8", codePage.c_str()}, {codePage.c_str(), "UTF-8"}}) {
        const iconv_t descriptor = iconv_open(to, from);
        if (descriptor == kNoConversion)
            return false;
        static_cast<void>(iconv_close(descriptor)); // nothing to do if it fails
    }
    return true;
}

namespace {

bool plainName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxCodePageName)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// A descriptor closed at the end of the check.
class Descriptor {
public:
    Descriptor(const char* to, const char* from)
        : FDescriptor(iconv_open(to, from))
    {
    }
    ~Descriptor()
    {
        if (FDescriptor != kNoConversion)
            static_cast<void>(iconv_close(FDescriptor)); // nothing to do if it fails
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    iconv_t get() const { return FDescriptor; }

private:
    iconv_t FDescriptor;
};

// What converting in alone from the initial state gives, flush included; nothing when the
// converter refuses it or keeps it waiting.
std::optional<std::string> convertAlone(iconv_t descriptor, std::string_view text)
{
    static_cast<void>(iconv(descriptor, nullptr, nullptr, nullptr, nullptr)); // reset
    const char* in = text.data();
    std::size_t inLeft = text.size();
    std::string out;
    if (convert(descriptor, in, inLeft, out) != 0)
        return std::nullopt;
    char buffer[64];
    char* next = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(descriptor, nullptr, nullptr, &next, &room) == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    return out;
}

std::string hexByte(unsigned value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'0', 'x', digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string codePoint(char32_t c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(c >> shift) & 0xF];
    return text;
}

std::string utf8Of(char32_t c)
{
    std::string text;
    if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (c & 0x3F));
    return text;
}

} // namespace

std::optional<std::string> CodePageProblem(const std::string& codePage)
{
    if (!plainName(codePage))
        return "it is not a plain code-page name (letters, digits, '-', '_', '.' and ':', at most "
               + std::to_string(kMaxCodePageName) + " characters)";
    const Descriptor reader("UTF-8", codePage.c_str());
    const Descriptor writer(codePage.c_str(), "UTF-8");
    if (reader.get() == kNoConversion || writer.get() == kNoConversion)
        return std::string("the C library does not convert it to and from UTF-8");
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        const std::string ascii(1, static_cast<char>(byte));
        if (convertAlone(reader.get(), ascii) != ascii)
            return "it does not read the byte " + hexByte(byte) + " as that ASCII character alone";
        if (convertAlone(writer.get(), ascii) != ascii)
            return "it does not write the ASCII character " + hexByte(byte) + " as that byte alone";
    }
    // Characters written one at a time, as pieces are cut: the flush must add nothing, or a
    // piece would need what follows it (a shift back, a character held for a combining mark).
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        static_cast<void>(iconv(writer.get(), nullptr, nullptr, nullptr, nullptr)); // reset
        const std::string character = utf8Of(c);
        const char* in = character.data();
        std::size_t inLeft = character.size();
        std::string out;
        if (convert(writer.get(), in, inLeft, out) != 0)
            continue; // not in the code page: sent as '?'
        char buffer[64];
        char* next = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t flushed = iconv(writer.get(), nullptr, nullptr, &next, &room);
        if (flushed == static_cast<std::size_t>(-1) || next != buffer)
            return "it keeps state between characters: after " + codePoint(c)
                   + " it has more to write";
    }
    return std::nullopt;
}

std::string CanonicalCodePage(const std::string& codePage)
{
    std::string upper = codePage;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (upper == "SHIFT_JIS" || upper == "SHIFT-JIS" || upper == "SJIS")
        return "CP932";
    return codePage;
}

std::string DecodeReceived(std::string bytes, const std::string& codePage)
{
    // Nearly every line is UTF-8 already: it leaves as it came, uncopied.
    if (IsUtf8(bytes))
        return bytes;
    const iconv_t descriptor = decoder().open(codePage);
    if (descriptor == kNoConversion)
        return asciiOnly(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    const char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    for (;;) {
        const int error = convert(descriptor, in, inLeft, text);
        if (error == 0)
            break;
        text += kReplacement;
        // A character cut off at the end, or a failure of the C library's own; and some
        // converters report a bad sequence once they have taken the whole input: there is
        // nothing left to step past.
        if (error != EILSEQ || inLeft == 0)
            break;
        ++in;
        --inLeft;
    }
    // The C library's own UTF-8 passes on what it should refuse (code points past U+10FFFF, say):
    // what leaves here is UTF-8 whatever the code page.
    if (!IsUtf8(text))
        text = wellFormed(text);
    return text;
}

std::vector<Piece> EncodeInPieces(std::string_view text, const std::string& codePage,
                                  std::size_t limit)
{
    std::vector<Piece> pieces;
    const iconv_t descriptor = encoder().open(codePage);
    if (descriptor == kNoConversion)
        return pieces;
    std::string character;
    while (!text.empty()) {
        // One character at a time, so that a piece ends between two of them.
        const std::size_t length = std::max<std::size_t>(utf8Length(text), 1);
        const char* in = text.data();
        std::size_t inLeft = length;
        character.clear();
        if (convert(descriptor, in, inLeft, character) != 0 || character.size() > limit)
            character.assign(1, kMissing);
        if (pieces.empty() || pieces.back().Bytes.size() + character.size() > limit)
            pieces.emplace_back();
        pieces.back().TextLength += length;
        pieces.back().Bytes += character;
        text.remove_prefix(length);
    }
    return pieces;
}

} // namespace Encodings
