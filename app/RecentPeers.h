#pragma once

// The peers the user sent to with success, kept in the user's settings and offered in the peer
// field.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class TEdit;
class TUserSettings;

// The most peers the list keeps.
inline constexpr std::size_t kRecentPeerCount = 20;

// The list, read from and saved in the settings store it is given, which must outlive it. All
// calls: main thread only; none fails or raises.
class TRecentPeers {
public:
    explicit TRecentPeers(TUserSettings& settings);

    // The list, newest first, without repeats.
    std::vector<std::string> Peers() const;

    // Puts address first in the list (taking it out of where it stood) and saves the list; the
    // oldest leave beyond kRecentPeerCount. An IPv6 address is kept in its short form
    // (WrittenPeer), with its zone's name; any other text as it is. Call it once a datagram to
    // address has left.
    void Remember(const std::string& address);

    // Empties the list and saves that.
    void Forget();

    // Called with the list each time it changes; empty for none.
    std::function<void(const std::vector<std::string>& peers)> OnChange;

private:
    void keepList(const std::vector<std::string>& peers);

    TUserSettings& FSettings;
};

// Offers the list in edit with the standard completer, as the user types and, on Down, all of
// it, keeping it current; adds "Forget Recent Peers" to the field's context menu. Takes peers'
// OnChange. peers must outlive the field's menu, and the field peers. Main thread.
void AddRecentPeersCompleter(TEdit& edit, TRecentPeers& peers);
