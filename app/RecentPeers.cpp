/*
 * Keeps the recent peers in the settings store alone, with no copy in memory. Each change reads
 * the list, edits it and passes it to keepList, which saves it and then tells OnChange; the edit
 * field's suggestions follow from there.
 */
#include "app/RecentPeers.h"

#include "platform/addresses/PeerAddress.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/controls/TEdit.h"

#include <algorithm>

namespace {

const std::string kRecentKey = "Peers/Recent";

} // namespace

TRecentPeers::TRecentPeers(TUserSettings& settings)
    : FSettings(settings)
{
}

std::vector<std::string> TRecentPeers::Peers() const
{
    std::vector<std::string> peers;
    for (const std::string& peer :
         FSettings.StringList(kRecentKey).value_or(std::vector<std::string>())) {
        // Cleans whatever the store holds: empty entries go, and of repeats the first, which is
        // the newest, stays.
        if (!peer.empty() && std::find(peers.begin(), peers.end(), peer) == peers.end())
            peers.push_back(peer);
    }
    if (peers.size() > kRecentPeerCount)
        peers.resize(kRecentPeerCount);
    return peers;
}

void TRecentPeers::Remember(const std::string& address)
{
    // An IPv6 address as it is written, however it was typed, so that it stands in the list once.
    const std::string peer = WrittenPeer(address);
    if (peer.empty())
        return;
    std::vector<std::string> peers = Peers();
    if (!peers.empty() && peers.front() == peer)
        return; // no write for a send to the same peer as the last
    // Taken out before it is put in front, or it would stand twice: A, B, C with C remembered
    // becomes C, A, B.
    std::erase(peers, peer);
    peers.insert(peers.begin(), peer);
    if (peers.size() > kRecentPeerCount)
        peers.resize(kRecentPeerCount);
    keepList(peers);
}

void TRecentPeers::Forget() { keepList({}); }

void TRecentPeers::keepList(const std::vector<std::string>& peers)
{
    FSettings.SetStringList(kRecentKey, peers);
    if (OnChange)
        OnChange(peers);
}

void AddRecentPeersCompleter(TEdit& edit, TRecentPeers& peers)
{
    // OnChange reports only later changes, so the field is given the present list here.
    edit.SetSuggestions(peers.Peers());
    peers.OnChange = [&edit](const std::vector<std::string>& now) { edit.SetSuggestions(now); };
    TMenuCommand forget;
    forget.Caption = "Forget Recent Peers";
    forget.Enabled = [&peers] { return !peers.Peers().empty(); };
    forget.OnClick = [&peers](TObject*) { peers.Forget(); };
    edit.AddMenuCommand(std::move(forget));
}
