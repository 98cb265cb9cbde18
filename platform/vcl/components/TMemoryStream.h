#pragma once

#include "platform/vcl/components/TStream.h"

#include <cstddef>
#include <memory>

// A growable stream in memory; it starts empty. Growth that cannot be had raises EStreamError
// "Out of memory while expanding memory stream"; a seek to a position before the first byte or
// beyond MaxSize raises EStreamError "Invalid stream position" and leaves the position as it was.
// Any one thread at a time.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override = default;

    DECLARE_CLASS_NAME(TMemoryStream)

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t size) override;

    const char* Memory() const { return FMemory.get(); }
    void Clear();

    // The largest size this stream grows to; a test seam for growth failure.
    static constexpr std::int64_t MaxSize = std::int64_t(1) << 31;

private:
    void SetCapacity(std::int64_t capacity);

    std::unique_ptr<char[]> FMemory;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
    std::int64_t FCapacity = 0;
};
