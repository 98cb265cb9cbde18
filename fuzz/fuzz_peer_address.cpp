// The peer field's text as an IPv6 address: whatever is read is written in its short form, which
// reads back as the same address, and never in more than the longest form's characters.

#include "platform/addresses/PeerAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedPeer parsed = ParseIPv6Peer(text);
    // Written as given when it is no IPv6 address; never throws.
    const std::string written = WrittenPeer(text);
    if (parsed.Kind != PeerTextKind::IPv6)
        return 0;
    const std::string shortForm = AddressText(parsed.Address);
    // 39 for the address, a "%" and an interface's name or a number of at most 10 digits.
    if (shortForm.size() > 39 + 1 + 15)
        std::abort();
    const std::optional<PeerAddress> back = ParseAddressText(shortForm);
    PeerAddress portless = parsed.Address;
    portless.Port = 0;
    if (!back || !(*back == portless))
        std::abort();
    if (ParseIPv6Peer(written).Kind != PeerTextKind::IPv6)
        std::abort();
    return 0;
}
