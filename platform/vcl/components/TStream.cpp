/*
 * Builds the size query and the all-or-raise transfers on the virtual Read, Write and Seek.
 */
#include "platform/vcl/components/TStream.h"

#include "platform/vcl/components/Exception.h"

std::int64_t TStream::Size()
{
    // Measuring moves the position to the end, so it is saved here and restored afterwards.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError(ResourceStrings::SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError(ResourceStrings::SWriteError);
}
