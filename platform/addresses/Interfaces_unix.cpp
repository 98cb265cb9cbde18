// The host's interfaces by name and number, for the zones of IPv6 addresses.

#include "platform/addresses/PeerAddress.h"

#include <net/if.h>

namespace Interfaces {

std::uint32_t IndexOf(const std::string& name) { return ::if_nametoindex(name.c_str()); }

std::optional<std::string> NameOf(std::uint32_t index)
{
    char name[IF_NAMESIZE] = {};
    if (index == 0 || !::if_indextoname(index, name))
        return std::nullopt;
    return std::string(name);
}

} // namespace Interfaces
