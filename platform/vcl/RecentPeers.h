#pragma once

// The peers the user sent to with success, kept in the user's settings and offered in the peer
// field. All calls: main thread only; none fails or raises.

#include <cstddef>
#include <string>
#include <vector>

class TEdit;

// The most peers the list keeps.
inline constexpr std::size_t kRecentPeerCount = 20;

// The list, newest first, without repeats.
std::vector<std::string> RecentPeers();

// Puts address first in the list (taking it out of where it stood) and saves the list; the
// oldest leave beyond kRecentPeerCount. An IPv6 address is kept in its short form
// (WrittenPeer), with its zone's name; any other text as it is. Call it once a datagram to address has left.
void RememberPeer(const std::string& address);

// Empties the list and saves that.
void ForgetRecentPeers();

// Offers the list in edit with the standard completer, as the user types and, on Down, all of
// it; adds "Forget Recent Peers" to the field's context menu.
void AddRecentPeersCompleter(TEdit& edit);
