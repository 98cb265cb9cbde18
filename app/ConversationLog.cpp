#include "app/ConversationLog.h"

#include "platform/addresses/PeerAddress.h"

#include "platform/desktop/AppendFiles.h"

#include <cstdio>
#include <ctime>

namespace ConversationLog {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Marks that change the direction or the joining of the text around them unseen, and the line
// and paragraph separators that some terminals and viewers break lines at.
bool isInvisibleMark(char32_t c)
{
    return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064)
           || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// The length of the UTF-8 character that starts text, and its code point; 0 when the bytes there
// are not one (a stray or cut byte, an overlong form, a surrogate).
std::size_t decode(std::string_view text, char32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

void appendByte(std::string& out, unsigned char b)
{
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

void appendCodePoint(std::string& out, char32_t c)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "\\u{%04X}", static_cast<unsigned>(c));
    out += digits;
}

// The local time of a second, computed once for the many records within it.
struct CachedSecond {
    std::time_t second = -1;
    std::string stamp;
};

} // namespace

std::string LocalTimestamp(TTime at)
{
    static CachedSecond cached; // main thread only, like the log
    const std::time_t second = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(at));
    if (second == cached.second)
        return cached.stamp;
    const std::tm* local = std::localtime(&second);
    char text[40] = {};
    if (!local || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", local) == 0)
        return "0000-00-00T00:00:00+00:00";
    std::string stamp = text;
    // "+0100" is "+01:00" in ISO 8601's extended form.
    if (stamp.size() >= 5)
        stamp.insert(stamp.size() - 2, 1, ':');
    cached = {second, stamp};
    return stamp;
}

std::string DayFileName(TTime at) { return LocalTimestamp(at).substr(0, 10) + ".log"; }

std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text.substr(at), c);
        if (length == 0) {
            appendByte(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                appendByte(out, static_cast<unsigned char>(c));
            else if ((c >= 0x80 && c <= 0x9F) || isInvisibleMark(c))
                appendCodePoint(out, c);
            else
                out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string SenderName(std::string_view address, int port)
{
    // An IPv6 sender in brackets, [fd00::2]:5000, so that its port stands apart.
    if (std::optional<PeerAddress> peer = ParseAddressText(address)) {
        peer->Port = static_cast<std::uint16_t>(port);
        return AddressWithPort(*peer);
    }
    // One whose zone names an interface that has gone meanwhile still stands apart from its port.
    if (address.find(':') != std::string_view::npos)
        return '[' + std::string(address) + "]:" + std::to_string(port);
    return std::string(address) + ':' + std::to_string(port);
}

std::string ReceivedRecord(TTime at, std::string_view sender, std::string_view text)
{
    return LocalTimestamp(at) + " < " + Escaped(sender) + ' ' + Escaped(text) + '\n';
}

std::string SentRecord(TTime at, std::string_view peer, std::string_view text)
{
    return LocalTimestamp(at) + " > " + Escaped(peer) + ' ' + Escaped(text) + '\n';
}

std::string LeftOutRecord(TTime at, std::size_t count)
{
    return LocalTimestamp(at) + " ! " + std::to_string(count)
           + (count == 1 ? " record" : " records") + " left out: the disk did not keep up\n";
}

} // namespace ConversationLog

using namespace ConversationLog;

namespace {

void say(const std::string& what)
{
    std::fprintf(stderr, "udpchat: %s\n", what.c_str());
    std::fflush(stderr);
}

} // namespace

TConversationLog::TConversationLog(std::string folder, TClock clock)
    : FFolder(std::move(folder))
    , FClock(std::move(clock))
{
}

TConversationLog::~TConversationLog() { SetKeeping(false); }

void TConversationLog::SetKeeping(bool keep)
{
    if (keep == Keeping())
        return;
    if (keep) {
        FWriter = std::make_unique<TAppendFileWriter>(
            FFolder, kMaxWaitingBytes, [this](const std::string& problem) {
                FProblem = problem;
                if (!problem.empty())
                    say("the conversation log is paused: " + problem);
            });
        return;
    }
    if (FLeftOut > 0 && FWriter->Append(DayFileName(FClock()), LeftOutRecord(FClock(), FLeftOut)))
        FLeftOut = 0;
    const std::string unwritten = FWriter->Close();
    if (!unwritten.empty())
        say("the conversation log is incomplete: " + unwritten);
    FWriter.reset();
    FProblem.clear();
    FLeftOut = 0;
}

void TConversationLog::append(TTime at, std::string record)
{
    if (!FWriter)
        return;
    const std::string file = DayFileName(at);
    // Once records are taken again, the first says how many were not.
    if (FLeftOut > 0 && FWriter->Append(file, LeftOutRecord(at, FLeftOut)))
        FLeftOut = 0;
    if (FLeftOut > 0 || !FWriter->Append(file, std::move(record)))
        ++FLeftOut;
}

void TConversationLog::Received(std::string_view sender, std::string_view text)
{
    if (!FWriter)
        return;
    const TTime at = FClock();
    append(at, ReceivedRecord(at, sender, text));
}

void TConversationLog::Sent(std::string_view peer, std::string_view text)
{
    if (!FWriter)
        return;
    const TTime at = FClock();
    append(at, SentRecord(at, peer, text));
}
