/*
 * Describes the command line as data and turns the parsed result into plain values. The syntax and
 * the lookup share the same name constants, so a renamed option stays in step on both sides. Names
 * destined for an error message are made printable here too.
 */
#include "app/ProgramOptions.h"

namespace {

constexpr const char* kProgramName = "udpchat";
constexpr const char* kNoNotify = "no-notify";
constexpr const char* kFallbackEncoding = "fallback-encoding";

} // namespace

TCommandLineSyntax ProgramSyntax()
{
    return {
        .ProgramName = kProgramName,
        .Version = UDPCHAT_VERSION,
        .Description = "Chat with one other computer over UDP port 5000.",
        .Switches = {{kNoNotify, "Show no desktop notification when a message arrives."}},
        .Options = {{kFallbackEncoding, "name",
                     "Read received text that is not UTF-8 in this code page (CP1251, CP932) "
                     "for this run."}},
        .ArgumentName = "address",
        .ArgumentDescription = "The peer's IPv4 or IPv6 address (fe80::1%eth0) or host name, in place of 127.0.0.1.",
    };
}

TProgramOptions ProgramOptionsFrom(const TCommandLine& commandLine)
{
    // The switch is a negative one, so its absence means Notify is true.
    return {.PeerAddress = commandLine.Argument,
            .Notify = !commandLine.IsSet(kNoNotify),
            .FallbackEncoding = commandLine.Value(kFallbackEncoding)};
}

TApplicationNames ProgramNames()
{
    return {.Application = kProgramName, .Organization = kProgramName, .DesktopFile = kProgramName};
}

std::string ShownCodePageName(const std::string& name)
{
    // Counts bytes of name, not characters shown: 60 unprintable bytes come out as 240 characters,
    // before the dots.
    constexpr std::size_t kShown = 60;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t i = 0; i < name.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            // High half first: byte 0xE9 gives digits 14 and 9, shown as \xE9.
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        }
    }
    if (name.size() > kShown)
        shown += "...";
    return shown;
}
