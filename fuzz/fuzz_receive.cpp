// Drives arbitrary datagrams through the real receive path into the chat window: a plain POSIX
// socket sends each input to the endpoint on 127.0.0.1, the message loop runs until the
// conversation box has grown, and the new line must be what the chat shows for those bytes: the
// bytes up to the first zero, none at all for a datagram longer than the receive buffer, and text
// that is not UTF-8 read whole in Windows-1252, the default fallback code page, with a replacement
// character for each byte it leaves undefined. The expected line is worked out here from those
// rules, with decoders of its own, never with the code that shows it. Text with a line break in it
// becomes several lines, so only the absence of a crash is checked for it.
//
// Each input also goes straight to the fallback decoder in every code page the menu offers, and in
// one more of all the code pages the program takes of those the C library lists: what
// it gives must be well-formed UTF-8, UTF-8 must come back as it was, and the decoded text must
// convert back into pieces that fit a datagram and carry all of it.
//
// The endpoint is rebound to a port of the system's choice, so no network namespace is needed.

#include "fuzz/FuzzSupport.h"
#include "app/FallbackCodePage.h"
#include "app/Unit1.h"
#include "platform/encodings/Encodings.h"
#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The largest payload of one IPv4 UDP datagram.
constexpr std::size_t kMaxDatagram = 65507;
// The box is emptied now and then, before it is full: a full box lets its oldest lines go, and
// then a new line no longer adds one to the count. A datagram gives at most a receive buffer's
// worth of characters, or as many line breaks, and a break of its own.
constexpr long kClearEvery = 16;
static_assert(kClearEvery * (NMUDP::ReceiveBufferSize + 1)
              <= static_cast<std::size_t>(TMemo::kMaxTextLength));
static_assert(kClearEvery * (NMUDP::ReceiveBufferSize + 1)
              <= static_cast<std::size_t>(TMemo::kMaxLineCount));
constexpr auto kLineDeadline = std::chrono::seconds(5);

int gPeer = -1;
sockaddr_in gEndpoint{};
long gInputs = 0;

[[noreturn]] void fail(const std::string& what) { fuzz::failRun("fuzz_receive", what); }

std::string hex(const std::string& bytes)
{
    std::string text;
    char byte[4];
    for (const char c : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02x" : " %02x",
                      static_cast<unsigned char>(c));
        text += byte;
    }
    return text;
}

std::uint16_t endpointPort()
{
    Winsock::sockaddr_in address{};
    int length = sizeof address;
    if (Winsock::getsockname(Form1->NMUDP1->Socket(),
                             reinterpret_cast<Winsock::sockaddr*>(&address), &length)
        != 0)
        fail("the endpoint is not bound: error " + std::to_string(Winsock::WSAGetLastError()));
    // The system header makes ntohs a macro, which shadows the sockets layer's own.
    return ntohs(address.sin_port);
}

void createChatWindow()
{
    try {
        Application->CreateForm(Form1);
    } catch (const UDPSockError&) {
        // Port 5000 is taken on this machine. The endpoint lets a would-block failure of its
        // bind pass, and it is rebound to a free port right below anyway.
        Winsock::Testing::FailNextCall(Winsock::Testing::Call::Bind, Winsock::WSAEWOULDBLOCK);
        Application->CreateForm(Form1);
    }
    Form1->NMUDP1->SetLocalPort(0);
    // The expected lines are worked out for the default, whatever the user's settings hold.
    Form1->FallbackCodePage().SetForThisRun(Encodings::kDefaultCodePage);
}

// One row of the table of well-formed UTF-8 sequences: a lead byte range and the range each
// following byte must lie in.
struct Utf8Form {
    std::uint8_t leadFirst, leadLast;
    int length;
    std::uint8_t next[3][2];
};

constexpr Utf8Form kUtf8Forms[] = {
    {0x00, 0x7F, 1, {}},
    {0xC2, 0xDF, 2, {{0x80, 0xBF}}},
    {0xE0, 0xE0, 3, {{0xA0, 0xBF}, {0x80, 0xBF}}},
    {0xE1, 0xEC, 3, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xED, 0xED, 3, {{0x80, 0x9F}, {0x80, 0xBF}}},
    {0xEE, 0xEF, 3, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF0, 0xF0, 4, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF1, 0xF3, 4, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF4, 0xF4, 4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

constexpr char32_t kReplacement = 0xFFFD;

// The code points of text: every byte that does not begin a well-formed sequence stands for one
// replacement character, and reading goes on at the byte after it; wellFormed tells whether any
// did.
std::u32string decodeUtf8(const std::uint8_t* text, std::size_t size,
                          bool* wellFormedText = nullptr)
{
    if (wellFormedText)
        *wellFormedText = true;
    std::u32string decoded;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t lead = text[at];
        int taken = 0;
        for (const Utf8Form& form : kUtf8Forms) {
            if (lead < form.leadFirst || lead > form.leadLast)
                continue;
            if (at + static_cast<std::size_t>(form.length) > size)
                break;
            bool wellFormed = true;
            for (int i = 1; i < form.length; ++i) {
                const std::uint8_t byte = text[at + static_cast<std::size_t>(i)];
                wellFormed =
                    wellFormed && byte >= form.next[i - 1][0] && byte <= form.next[i - 1][1];
            }
            if (wellFormed)
                taken = form.length;
            break;
        }
        if (taken == 0) {
            if (wellFormedText)
                *wellFormedText = false;
            decoded += kReplacement;
            ++at;
            continue;
        }
        const int leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t c = lead & leadBits[taken];
        for (int i = 1; i < taken; ++i)
            c = (c << 6) | (text[at + static_cast<std::size_t>(i)] & 0x3F);
        decoded += c;
        at += static_cast<std::size_t>(taken);
    }
    return decoded;
}

// Windows-1252: ISO-8859-1 but for 0x80..0x9F, of which five bytes are undefined (0 here).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::u32string decodeWindows1252(const std::uint8_t* text, std::size_t size)
{
    std::u32string decoded;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = text[i];
        if (byte < 0x80 || byte >= 0xA0)
            decoded += byte;
        else
            decoded += kWindows1252High[byte - 0x80] ? kWindows1252High[byte - 0x80] : kReplacement;
    }
    return decoded;
}

std::string encodeUtf8(const std::u32string& text)
{
    std::string encoded;
    for (const char32_t c : text)
        AppendUtf8(encoded, c);
    return encoded;
}

// What the box shows for a datagram of these bytes, as code points, stated from the rules of the
// chat rather than from the code that shows it.
std::u32string expectedLine(const std::uint8_t* data, std::size_t size)
{
    // Longer than the receive buffer: the receive fails and an empty line is shown.
    if (size > NMUDP::ReceiveBufferSize)
        return {};
    // The text ends at the first zero byte.
    const void* zero = std::memchr(data, 0, size);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
    bool utf8 = true;
    std::u32string line = decodeUtf8(data, length, &utf8);
    if (!utf8)
        line = decodeWindows1252(data, length);
    // A byte-order mark that opens the text is not part of it.
    if (!line.empty() && line.front() == 0xFEFF)
        line.erase(0, 1);
    for (char32_t& c : line) {
        // A paragraph separator stays inside the line, shown as a line separator; the two
        // noncharacters the box uses to mark frames are shown as replacement characters.
        if (c == 0x2029)
            c = 0x2028;
        else if (c == 0xFDD0 || c == 0xFDD1)
            c = kReplacement;
    }
    return line;
}

// Every code page the program takes (Encodings::CodePageProblem), of all the C library lists:
// the menu's ten are only the start.
const std::vector<std::string>& acceptedCodePages()
{
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> accepted;
        FILE* list = ::popen("iconv -l", "r");
        if (!list)
            fail(std::string("iconv -l: ") + std::strerror(errno));
        std::string names;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, list)) > 0;)
            names.append(buffer, n);
        static_cast<void>(::pclose(list)); // what it printed is all that counts
        std::string name;
        for (const char c : names + "\n") {
            if (c != ',' && c != ' ' && c != '\n') {
                name += c;
                continue;
            }
            if (name.size() > 2 && name.ends_with("//"))
                name.resize(name.size() - 2);
            if (!name.empty() && !Encodings::CodePageProblem(name))
                accepted.push_back(name);
            name.clear();
        }
        if (accepted.size() < FallbackCodePages().size())
            fail("only " + std::to_string(accepted.size()) + " code pages taken of iconv -l");
        return accepted;
    }();
    return pages;
}

void checkDecoderIn(const std::string& bytes, bool utf8, const std::string& page)
{
    const std::string text = Encodings::DecodeReceived(bytes, page);
    bool wellFormed = true;
    static_cast<void>(decodeUtf8(reinterpret_cast<const std::uint8_t*>(text.data()),
                                 text.size(), &wellFormed));
    if (!wellFormed)
        fail("decoding from " + page + " gave [" + hex(text) + "], not UTF-8, for [" + hex(bytes)
             + "]");
    if (utf8 && text != bytes)
        fail("UTF-8 [" + hex(bytes) + "] changed when read with " + page);
    std::size_t carried = 0;
    for (const Encodings::Piece& piece :
         Encodings::EncodeInPieces(text, page, TForm1::MessageBufferSize)) {
        if (piece.Bytes.size() > TForm1::MessageBufferSize || piece.TextLength == 0)
            fail("a piece in " + page + " of " + std::to_string(piece.Bytes.size())
                 + " bytes carrying " + std::to_string(piece.TextLength));
        carried += piece.TextLength;
    }
    if (carried != text.size())
        fail("the pieces in " + page + " carry " + std::to_string(carried) + " of "
             + std::to_string(text.size()) + " bytes of [" + hex(text) + "]");
}

void checkDecoderDirectly(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool utf8 = true;
    static_cast<void>(decodeUtf8(data, size, &utf8));
    for (const TCodePage& page : FallbackCodePages())
        checkDecoderIn(bytes, utf8, page.Name);
    // One more of all those taken, picked by the input's last two bytes.
    const std::vector<std::string>& all = acceptedCodePages();
    const std::size_t pick =
        size < 2 ? size : (std::size_t{data[size - 1]} << 8 | data[size - 2]);
    checkDecoderIn(bytes, utf8, all[pick % all.size()]);
}

void pumpUntilGrown(TMemoLines* lines, int before)
{
    const auto end = std::chrono::steady_clock::now() + kLineDeadline;
    while (lines->Count() == before) {
        if (std::chrono::steady_clock::now() >= end)
            fail("no line appeared for a datagram within the deadline");
        Application->HandleMessage();
    }
}

// Every input adds a line to the box, so to libFuzzer each one looks like a possible leak and
// gets a whole-heap leak scan, which slows the run some fifty-fold. The sanitizer's own leak
// check at exit stays. A -detect_leaks given on the command line wins.
void skipLeakScanAfterEachInput(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-detect_leaks=", 14) == 0)
            return;
    }
    static char flag[] = "-detect_leaks=0";
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, flag);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}

} // namespace

// The font library drops references to some of its blocks as fonts are looked up (a few hundred
// KiB over a minute's run); that is its business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// libFuzzer reads its flags only after this returns.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    skipLeakScanAfterEachInput(argc, argv);
    fuzz::startApplication("fuzz_receive", "the chat window showed an error");
    try {
        createChatWindow();
    } catch (const std::exception& e) {
        fail(std::string("cannot create the chat window: ") + e.what());
    }
    // Only there to end a wait in which nothing arrives, so the deadline is kept.
    static auto* wake = new QTimer;
    wake->start(10);

    gPeer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (gPeer < 0)
        fail(std::string("socket: ") + std::strerror(errno));
    gEndpoint.sin_family = AF_INET;
    gEndpoint.sin_port = htons(endpointPort());
    gEndpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxDatagram)
        return -1; // no such datagram: keep it out of the corpus
    if (size <= NMUDP::ReceiveBufferSize)
        checkDecoderDirectly(data, size);
    TMemoLines* lines = Form1->Memo1->Lines();
    if (++gInputs % kClearEvery == 0)
        lines->Clear();
    const int before = lines->Count();

    const ssize_t sent = ::sendto(gPeer, data, size, 0,
                                  reinterpret_cast<const sockaddr*>(&gEndpoint), sizeof gEndpoint);
    if (sent != static_cast<ssize_t>(size))
        fail("sendto of " + std::to_string(size) + " bytes: " + std::strerror(errno));
    try {
        pumpUntilGrown(lines, before);
    } catch (const std::exception& e) {
        fail(std::string("an exception left the message loop: ") + e.what());
    }

    const std::u32string expected = expectedLine(data, size);
    if (expected.find_first_of(U"\r\n") != std::u32string::npos)
        return 0;
    const std::string expectedBytes = encodeUtf8(expected);
    const int after = lines->Count();
    if (after != before + 1)
        fail("one datagram of " + std::to_string(size) + " bytes made "
             + std::to_string(after - before) + " lines; expected text: " + hex(expectedBytes));
    const std::string shown = lines->Strings(after - 1);
    if (shown != expectedBytes)
        fail("the box shows [" + hex(shown) + "] for a datagram of " + std::to_string(size)
             + " bytes; expected [" + hex(expectedBytes) + "]");
    return 0;
}
