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
                     "Read received text that is not UTF-8 in this code page (CP1251, SHIFT_JIS) "
                     "for this run."}},
        .ArgumentName = "address",
        .ArgumentDescription = "The peer's IPv4 or IPv6 address (fe80::1%eth0) or host name, in place of 127.0.0.1.",
    };
}

TProgramOptions ProgramOptionsFrom(const TCommandLine& commandLine)
{
    return {.PeerAddress = commandLine.Argument,
            .Notify = !commandLine.IsSet(kNoNotify),
            .FallbackEncoding = commandLine.Value(kFallbackEncoding)};
}

TApplicationNames ProgramNames()
{
    return {.Application = kProgramName, .Organization = kProgramName, .DesktopFile = kProgramName};
}
