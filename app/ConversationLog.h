#pragma once

// The conversation's log, kept when the user asks for it: one file a day in the program's data
// folder ("2026-12-17.log", UTF-8, the folder 0700 and the files 0600), one record a line:
//
//   2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 the received text
//   2026-12-17T14:03:30+01:00 > 10.0.0.7 the sent text
//
// the local time to the second with its offset, "<" and the sender for a received message, ">"
// and the peer as typed for a sent one, then the text with line breaks, tabs, backslashes, other
// control characters and the bidirectional and zero-width marks escaped, so that a record is one
// line and reads the same in any terminal. The writing happens off the window's thread
// (AppendFiles.h).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TAppendFileWriter;

namespace ConversationLog {

using TTime = std::chrono::system_clock::time_point;

// "2026-12-17T14:03:22+01:00": at in the local time zone, to the second, with its offset.
std::string LocalTimestamp(TTime at);
// "2026-12-17.log": the file of at's local day.
std::string DayFileName(TTime at);
// text as one line: "\n", "\r", "\t", "\\", other control characters and bytes that are not
// UTF-8 as "\xHH", the bidirectional and zero-width marks and the other line and paragraph
// separators as "\u{202E}".
std::string Escaped(std::string_view text);
// "10.0.0.7:5000", "[fd00::2]:5000", "[fe80::1%eth0]:5000": the sender as a record names it,
// from the address as the endpoint writes it.
std::string SenderName(std::string_view address, int port);

// Whole records, their line break included.
std::string ReceivedRecord(TTime at, std::string_view sender, std::string_view text);
std::string SentRecord(TTime at, std::string_view peer, std::string_view text);
// Says that count records were left out because the disk did not keep up.
std::string LeftOutRecord(TTime at, std::size_t count);

} // namespace ConversationLog

// The log of one window: off until switched on; while on, every received and sent message is
// handed to the writer. At most kMaxWaitingBytes of records wait for the disk; records beyond
// that are counted, and one record says how many once the writer takes records again. A log that
// cannot be written pauses (Problem says why, one line on standard error) and goes on by itself.
// Main thread only; no call raises.
class TConversationLog {
public:
    using TClock = std::function<ConversationLog::TTime()>;
    static constexpr std::size_t kMaxWaitingBytes = 8 * 1024 * 1024;

    // Records go into files in folder, made when the first record is written; the records' time
    // is clock's.
    explicit TConversationLog(std::string folder, TClock clock = std::chrono::system_clock::now);
    // Switches the log off.
    ~TConversationLog();
    TConversationLog(const TConversationLog&) = delete;
    TConversationLog& operator=(const TConversationLog&) = delete;

    bool Keeping() const { return FWriter != nullptr; }
    // Switching off writes every record taken in and syncs the files, waiting for the disk.
    void SetKeeping(bool keep);

    void Received(std::string_view sender, std::string_view text);
    void Sent(std::string_view peer, std::string_view text);

    // Why the log is paused, empty while it is written or off.
    const std::string& Problem() const { return FProblem; }
    const std::string& Folder() const { return FFolder; }

private:
    void append(ConversationLog::TTime at, std::string record);

    const std::string FFolder;
    const TClock FClock;
    std::unique_ptr<TAppendFileWriter> FWriter;
    std::size_t FLeftOut = 0;
    std::string FProblem;
};
