// NpHandler's friend state, friend and block requests, and the web-API push
// events it passes on. The handlers run on the online-service client's reader
// thread; notices and the push queue are called with no handler lock held.

#include <algorithm>

#include <fmt/format.h>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_web_api_push.h"
#include "gpu/shim/net_glue.h"

namespace Libraries::Np {

namespace {

// Keeps a local friend snapshot per user in friendLists, guarded by friendsMutex, and feeds it
// from two sides. A successful login result replaces the user's whole snapshot, and later
// notifications edit it one id at a time. The friend and block requests go through
// SendFriendCommand, which hands the request to the user's client and then edits the same snapshot
// without waiting for a reply. GetFriendList reads that snapshot, while GetNumFriends and
// GetFriendNpid ask the client itself under usersMutex, so the two views can differ for a while.
// Handlers drop events for a user that KnowsUser does not find.
constexpr const char* FriendsLog = "NpHandler";
// The literal is too large for s32, so the cast is needed; it keeps the bit pattern and gives a
// negative code.
constexpr s32 kSignedOut = static_cast<s32>(0x80550006);
constexpr u32 kNoticeFriendRequest = 0;
constexpr u32 kNoticeNewFriend = 1;
constexpr u32 kNoticeLostFriend = 2;
constexpr u32 kNoticeOnline = 3;

template <typename List, typename Value>
bool Holds(const List& list, const Value& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Takes out every equal entry and does nothing when there is none, so callers need not check
// first.
void RemoveAll(std::vector<std::string>& list, const std::string& id) {
    std::erase(list, id);
}

// Matches on the id alone, whatever the online flag says. Login lists are copied without a
// duplicate check, so all matches go, not just the first.
void RemoveFriendEntries(std::vector<NpHandler::FriendInfo>& friends, const std::string& id) {
    std::erase_if(friends, [&](const NpHandler::FriendInfo& entry) { return entry.onlineId == id; });
}

// Sets the flag of the friend, or appends it.
void SetFriend(std::vector<NpHandler::FriendInfo>& friends, const std::string& id, bool online) {
    const auto found = std::find_if(friends.begin(), friends.end(),
                                    [&](const NpHandler::FriendInfo& entry) { return entry.onlineId == id; });
    if (found != friends.end()) {
        found->online = online;
    } else {
        friends.push_back({id, online});
    }
}

const char* Presence(bool online) {
    return online ? "online" : "offline";
}

// The first 16 bytes of the text, the rest zero; none for an empty text.
std::optional<OrbisNpOnlineId> OnlineIdOf(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return MakeNpId(text).handle;
}

} // namespace

// A user in signingIn counts as well, so a login result or notification handled before the client
// is in clients is not dropped. Takes usersMutex, which is not recursive: do not call this with
// that lock held.
bool NpHandler::KnowsUser(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    return clients.contains(user_id) || signingIn.contains(user_id);
}

// Compares addresses and never dereferences the argument. A client that has been replaced in both
// maps no longer matches, even though its user is still known.
bool NpHandler::IsUsersClient(s32 user_id, const LarkNet::LarkNetClient* client) const {
    std::scoped_lock lock{usersMutex};
    const auto current = clients.find(user_id);
    if (current != clients.end() && current->second.get() == client) {
        return true;
    }
    // Reached also when clients holds a different client for this user, since the one signing in
    // may be its successor.
    const auto signing = signingIn.find(user_id);
    return signing != signingIn.end() && signing->second == client;
}

void NpHandler::OnLoginResult(s32 user_id, const LarkNet::LoginResult& result) {
    // A failed login leaves the snapshot from an earlier one as it was.
    if (result.error != 0 || !KnowsUser(user_id)) {
        return;
    }
    FriendListSnapshot snapshot;
    snapshot.friends.reserve(result.friends.size());
    for (const LarkNet::FriendEntry& entry : result.friends) {
        snapshot.friends.push_back({entry.npid, entry.online});
    }
    snapshot.requestsReceived = result.friend_requests_received;
    snapshot.requestsSent = result.friend_requests_sent;
    snapshot.blocked = result.blocked;
    // Counted here because the snapshot is moved into friendLists below, and the notice after that
    // still needs the number.
    const std::size_t received = snapshot.requestsReceived.size();
    LOG_INFO(FriendsLog, "user_id={} friend state seeded: {} friends, {} received, {} sent, {} blocked", user_id,
             snapshot.friends.size(), received, snapshot.requestsSent.size(), snapshot.blocked.size());
    {
        // The inner scope releases friendsMutex before the notice is pushed. Assignment replaces
        // the old entry whole, so nothing from an earlier session is merged in.
        std::scoped_lock lock{friendsMutex};
        friendLists[user_id] = std::move(snapshot);
    }
    if (received > 0) {
        // One summary for all waiting requests: three received ids give "3 pending friend
        // request(s)", not three notices.
        ImGui::LarkNetNotify::Push(kNoticeFriendRequest, fmt::format("{} pending friend request(s)", received));
    }
}

void NpHandler::OnFriendQuery(s32 user_id, const LarkNet::NotifyFriendQuery& notification) {
    if (!KnowsUser(user_id)) {
        return;
    }
    const std::string& id = notification.from_npid;
    LOG_INFO(FriendsLog, "user_id={} FriendQuery from '{}'", user_id, Common::LogText(id));
    ImGui::LarkNetNotify::Push(kNoticeFriendRequest, "Friend request from " + id);
    std::scoped_lock lock{friendsMutex};
    FriendListSnapshot& snapshot = friendLists[user_id];
    // A repeated request shows its notice again but is stored once.
    if (!Holds(snapshot.requestsReceived, id)) {
        snapshot.requestsReceived.push_back(id);
    }
}

void NpHandler::OnFriendNew(s32 user_id, const LarkNet::NotifyFriendNew& notification) {
    if (!KnowsUser(user_id)) {
        return;
    }
    const std::string& id = notification.npid;
    LOG_INFO(FriendsLog, "user_id={} FriendNew '{}' ({})", user_id, Common::LogText(id), Presence(notification.online));
    ImGui::LarkNetNotify::Push(kNoticeNewFriend, id + " is now your friend");
    std::scoped_lock lock{friendsMutex};
    FriendListSnapshot& snapshot = friendLists[user_id];
    SetFriend(snapshot.friends, id, notification.online);
    // The friendship settles a request in either direction, so the id leaves both lists. With
    // "bob" in requestsSent, this event leaves him only in friends.
    RemoveAll(snapshot.requestsReceived, id);
    RemoveAll(snapshot.requestsSent, id);
}

void NpHandler::OnFriendLost(s32 user_id, const LarkNet::NotifyFriendLost& notification) {
    if (!KnowsUser(user_id)) {
        return;
    }
    const std::string& id = notification.npid;
    LOG_INFO(FriendsLog, "user_id={} FriendLost '{}'", user_id, Common::LogText(id));
    ImGui::LarkNetNotify::Push(kNoticeLostFriend, id + " removed you as a friend");
    std::scoped_lock lock{friendsMutex};
    // Only the friends list changes; pending requests and blocks for this id stay.
    RemoveFriendEntries(friendLists[user_id].friends, id);
}

void NpHandler::OnFriendStatus(s32 user_id, const LarkNet::NotifyFriendStatus& notification) {
    if (!KnowsUser(user_id)) {
        return;
    }
    const std::string& id = notification.npid;
    LOG_DEBUG(FriendsLog, "user_id={} FriendStatus '{}' is {}", user_id, Common::LogText(id),
              Presence(notification.online));
    // Going offline gives no notice, but the flag is still updated below.
    if (notification.online) {
        ImGui::LarkNetNotify::Push(kNoticeOnline, id + " is online");
    }
    std::scoped_lock lock{friendsMutex};
    // An id not yet in the list is appended, so a status event can add a friend the snapshot
    // lacked.
    SetFriend(friendLists[user_id].friends, id, notification.online);
}

void NpHandler::OnWebApiPushEvent(s32 user_id, const LarkNet::NotifyWebApiPushEvent& notification) {
    if (!KnowsUser(user_id)) {
        return;
    }
    LOG_INFO(FriendsLog, "user_id={} WebApiPushEvent svc='{}' type='{}' bytes={}", user_id,
             Common::LogText(notification.service), Common::LogText(notification.data_type),
             notification.data.size());
    NpWebApi::PushEventInput event;
    event.user_id = user_id;
    event.service_name = notification.service;
    event.service_label = notification.service_label;
    event.data_type = notification.data_type;
    event.data = notification.data;
    // An empty sender or recipient id becomes nullopt rather than an all-zero id.
    event.from = OnlineIdOf(notification.from_npid);
    event.to = OnlineIdOf(notification.to_npid);
    event.extended_data = notification.extd_data;
    NpWebApi::EnqueuePushEvent(event);
    // An invitation is recorded in addition to being queued; the other services are only queued.
    if (notification.service == "sessionInvitation") {
        RecordInvitation(user_id, notification);
    }
}

// Sends first, with no friendsMutex held, then applies the expected outcome to the snapshot.
// Returning 0 means the request was handed to the client, not that the service accepted it. A
// missing or unauthenticated client returns kSignedOut with nothing sent and the snapshot
// untouched.
s32 NpHandler::SendFriendCommand(FriendCommand command, s32 user_id, const std::string& online_id) {
    // The shared_ptr keeps the client alive through the call even if another thread replaces it in
    // clients.
    const std::shared_ptr<LarkNet::LarkNetClient> client = GetClient(user_id);
    if (!client || !client->IsAuthenticated()) {
        return kSignedOut;
    }
    const std::string logged = Common::LogText(online_id);
    switch (command) {
    case FriendCommand::Add:
        client->AddFriend(online_id);
        LOG_INFO(FriendsLog, "user_id={} AddFriend '{}'", user_id, logged);
        break;
    case FriendCommand::Remove:
        client->RemoveFriend(online_id);
        LOG_INFO(FriendsLog, "user_id={} RemoveFriend '{}'", user_id, logged);
        break;
    case FriendCommand::Block:
        client->AddBlock(online_id);
        LOG_INFO(FriendsLog, "user_id={} AddBlock '{}'", user_id, logged);
        break;
    case FriendCommand::Unblock:
        client->RemoveBlock(online_id);
        LOG_INFO(FriendsLog, "user_id={} RemoveBlock '{}'", user_id, logged);
        break;
    }
    std::scoped_lock lock{friendsMutex};
    FriendListSnapshot& snapshot = friendLists[user_id];
    switch (command) {
    case FriendCommand::Add:
        // If "bob" has already asked, adding him leaves him in requestsReceived and does not list
        // him as sent too; OnFriendNew later clears the request and adds the friend.
        if (!Holds(snapshot.requestsReceived, online_id) && !Holds(snapshot.requestsSent, online_id)) {
            snapshot.requestsSent.push_back(online_id);
        }
        break;
    case FriendCommand::Block:
        if (!Holds(snapshot.blocked, online_id)) {
            snapshot.blocked.push_back(online_id);
        }
        // Blocking also ends the friendship and any pending request, so it shares the Remove
        // steps. A friend "bob" ends up in blocked and in none of the other three lists.
        [[fallthrough]];
    case FriendCommand::Remove:
        RemoveFriendEntries(snapshot.friends, online_id);
        RemoveAll(snapshot.requestsReceived, online_id);
        RemoveAll(snapshot.requestsSent, online_id);
        break;
    case FriendCommand::Unblock:
        // Unblocking does not bring back the friend entry or requests that the block removed.
        RemoveAll(snapshot.blocked, online_id);
        break;
    }
    return 0;
}

s32 NpHandler::SendFriendRequest(s32 user_id, const std::string& online_id) {
    return SendFriendCommand(FriendCommand::Add, user_id, online_id);
}

s32 NpHandler::RemoveFriend(s32 user_id, const std::string& online_id) {
    return SendFriendCommand(FriendCommand::Remove, user_id, online_id);
}

s32 NpHandler::BlockUser(s32 user_id, const std::string& online_id) {
    return SendFriendCommand(FriendCommand::Block, user_id, online_id);
}

s32 NpHandler::UnblockUser(s32 user_id, const std::string& online_id) {
    return SendFriendCommand(FriendCommand::Unblock, user_id, online_id);
}

int NpHandler::GetNumFriends(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    // The client is called with usersMutex held, so that call must not come back into a handler
    // method that takes the same lock. An unknown user counts as zero friends.
    return found != clients.end() ? static_cast<int>(found->second->GetNumFriends()) : 0;
}

std::optional<std::string> NpHandler::GetFriendNpid(s32 user_id, u32 index) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    // The index refers to the client's own list, not to the order in GetFriendList.
    return found != clients.end() ? found->second->GetFriendNpid(index) : std::nullopt;
}

NpHandler::FriendListSnapshot NpHandler::GetFriendList(s32 user_id) const {
    std::scoped_lock lock{friendsMutex};
    const auto found = friendLists.find(user_id);
    // The copy is made before the lock is released, so the caller can read it freely while
    // handlers go on editing. An unknown user gets an empty snapshot, and no entry is created for
    // it.
    return found != friendLists.end() ? found->second : FriendListSnapshot{};
}

} // namespace Libraries::Np
