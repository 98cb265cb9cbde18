#pragma once

// The class library's exception family. Every failure that reaches the user is one of these and
// carries the message text that the exception display shows, and may carry a reason: what
// happened in the user's terms and what to do, shown under the message.

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message)
        : FMessage(std::move(message))
    {
    }
    Exception(std::string message, std::string reason)
        : FMessage(std::move(message))
        , FReason(std::move(reason))
    {
    }

    const std::string& Message() const { return FMessage; }
    // Empty when the raiser had nothing to add to the message.
    const std::string& Reason() const { return FReason; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
    std::string FReason;
};

// The silent exception: it ends what is being done, and the application shows nothing for it.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

class EWriteError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

class EIntError : public Exception {
public:
    using Exception::Exception;
};

class ERangeError : public EIntError {
public:
    using EIntError::EIntError;
};

class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The class library's own message texts.
namespace ResourceStrings {
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SMemoryStreamError = "Out of memory while expanding memory stream";
inline constexpr const char* SRangeError = "Range check error";
inline constexpr const char* SOutOfMemory = "Out of memory";
inline constexpr const char* SOperationAborted = "Operation aborted";
} // namespace ResourceStrings
