/*
 * Keeps a byte stream in one heap block whose capacity may exceed the stream's size. Write and
 * SetSize first get room from SetCapacity, then zero any gap after the old end, since bytes there
 * may be uninitialised or left from before a shrink. Reading stops at the size, not the capacity.
 */
#include "platform/vcl/TMemoryStream.h"

#include "platform/vcl/Exception.h"

#include <algorithm>
#include <cstring>
#include <new>

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count)
{
    if (count <= 0 || FPosition >= FSize)
        return 0;
    // With 10 bytes held and the position at 7, a request for 8 gives 3.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, FSize - FPosition));
    std::memcpy(buffer, FMemory.get() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count)
{
    if (count <= 0)
        return 0;
    const std::int64_t end = FPosition + count;
    if (end > FCapacity)
        SetCapacity(end);
    // Seek can leave the position past the end: at size 4 and position 10, bytes 4 to 9 become
    // zero.
    if (FPosition > FSize)
        std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    std::memcpy(FMemory.get() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    FSize = std::max(FSize, end);
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning:
        FPosition = offset;
        break;
    case TSeekOrigin::soCurrent:
        FPosition += offset;
        break;
    case TSeekOrigin::soEnd:
        FPosition = FSize + offset;
        break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    if (size > FCapacity)
        SetCapacity(size);
    if (size > FSize)
        std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(size - FSize));
    // Shrinking keeps the block and its capacity; a position past the new end moves back to it.
    FSize = std::max<std::int64_t>(size, 0);
    FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::Clear()
{
    FMemory.reset();
    FSize = FPosition = FCapacity = 0;
}

void TMemoryStream::SetCapacity(std::int64_t capacity)
{
    // Grow in steps so that many small writes do not copy the content each time.
    std::int64_t wanted = std::max<std::int64_t>(capacity, FCapacity + FCapacity / 2);
    // Rounds up to a multiple of 4096: needing 4097 with a capacity of 4096 gives 6144, then 8192.
    wanted = (wanted + 0xFFF) & ~std::int64_t(0xFFF);
    if (capacity > MaxSize)
        throw EStreamError(ResourceStrings::SMemoryStreamError);
    wanted = std::min(wanted, MaxSize);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<std::size_t>(wanted)]);
    if (!grown)
        throw EStreamError(ResourceStrings::SMemoryStreamError);
    if (FSize > 0)
        std::memcpy(grown.get(), FMemory.get(), static_cast<std::size_t>(FSize));
    // The old block goes only after the copy, so a failed growth leaves the stream unchanged.
    FMemory = std::move(grown);
    FCapacity = wanted;
}
