/*
 * Keeps the stream's bytes in one heap block, with a size, a position and a capacity that the
 * methods share. Write and SetSize get room through SetCapacity before they change anything, so a
 * growth that fails leaves content, size and position as they were. The position may stand past
 * the size: Read then returns 0, and Write fills the gap with zeros.
 */
#include "platform/vcl/components/TMemoryStream.h"

#include "platform/vcl/components/Exception.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const char* const kInvalidPosition = "Invalid stream position";

} // namespace

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count)
{
    if (count <= 0 || FPosition >= FSize)
        return 0;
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
    // Bytes in the gap may be uninitialised or left from before a shrink: with size 10 and
    // position 15, bytes 10 to 14 become zero.
    if (FPosition > FSize)
        std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    std::memcpy(FMemory.get() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    FSize = std::max(FSize, end);
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        break;
    case TSeekOrigin::soCurrent:
        base = FPosition;
        break;
    case TSeekOrigin::soEnd:
        base = FSize;
        break;
    }
    // Before the first byte the next write would land outside the buffer; past the largest size
    // nothing can ever be written. Both bounds are checked without forming base + offset, which
    // could overflow.
    if (offset < -base || offset > MaxSize - base)
        throw EStreamError(kInvalidPosition);
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    if (size > FCapacity)
        SetCapacity(size);
    if (size > FSize)
        std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(size - FSize));
    // A negative size counts as 0. Shrinking keeps the block and its capacity, and pulls the
    // position back to the new end.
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
    // Rounds up to a multiple of 4096: at capacity 4096, a request for 4097 becomes 6144 by the
    // growth step and 8192 here.
    wanted = (wanted + 0xFFF) & ~std::int64_t(0xFFF);
    if (capacity > MaxSize)
        throw EStreamError(ResourceStrings::SMemoryStreamError);
    // The request itself fits by now, so this cuts off spare room only.
    wanted = std::min(wanted, MaxSize);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<std::size_t>(wanted)]);
    if (!grown)
        throw EStreamError(ResourceStrings::SMemoryStreamError);
    if (FSize > 0)
        std::memcpy(grown.get(), FMemory.get(), static_cast<std::size_t>(FSize));
    FMemory = std::move(grown);
    FCapacity = wanted;
}
