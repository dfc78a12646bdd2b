#pragma once

// The records that the client hands to its notification listeners: plain
// copies of what the listeners need, so that no listener sees a protobuf
// message. Every text is a byte string as received.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larknet {
class MatchingRoomMemberData;
} // namespace larknet

namespace LarkNet {

/// Notification 5: somebody asks the user to become friends.
struct NotifyFriendQuery {
    std::string from_npid;
};

/// Notification 6: a user joined the friend list.
struct NotifyFriendNew {
    std::string npid;
    bool online = false;
};

/// Notification 7: a user left the friend list.
struct NotifyFriendLost {
    std::string npid;
};

/// Notification 8: a friend came online or went offline.
struct NotifyFriendStatus {
    std::string npid;
    bool online = false;
    std::uint64_t stamp = 0;  ///< passed on unchanged
};

/// A binary attribute of a room or of a member.
struct MatchingBinAttr {
    std::uint32_t id = 0;
    std::uint64_t update_date = 0;
    std::uint32_t update_member_id = 0;
    std::vector<std::uint8_t> data;
};

/// Notification 10: one change of a room the user is in.
struct NotifyRoomEvent {
    /// The member the event concerns; empty and zero when the event names none.
    /// The member's room group is not copied.
    struct Member {
        std::string npid;
        std::uint64_t account_id = 0;
        std::uint32_t platform = 0;
        std::uint32_t member_id = 0;
        std::uint32_t team_id = 0;
        bool member_flag = false;
        std::uint64_t join_date = 0;
        std::uint32_t nat_type = 0;
        std::uint32_t flag_attr = 0;
        std::uint32_t room_group_id = 0;
        std::string addr;
        std::uint32_t port = 0;
        std::vector<MatchingBinAttr> bin_attrs;
    };

    std::uint32_t context_id = 0;
    std::uint64_t room_id = 0;
    std::uint32_t event = 0;
    std::uint32_t cause = 0;
    std::int32_t error_code = 0;
    std::uint32_t flag_attr = 0;
    bool has_password_slot_mask = false;
    std::uint64_t password_slot_mask = 0;
    Member member;
    std::vector<MatchingBinAttr> bin_attrs;
    std::uint32_t prev_owner_member_id = 0;
};

/// The record of a room member as a room event carries it (the member's room
/// group is not copied).
NotifyRoomEvent::Member RoomEventMemberOf(const larknet::MatchingRoomMemberData& member);

/// Notification 11: bytes that another member of the room sent.
struct NotifyRoomMessage {
    std::uint32_t context_id = 0;
    std::uint64_t room_id = 0;
    std::uint32_t src_member_id = 0;
    std::uint32_t msg_info = 0;
    std::uint32_t cast_type = 0;
    std::vector<std::uint32_t> dst_member_ids;
    std::string src_npid;
    std::uint64_t src_account_id = 0;
    std::uint32_t src_platform = 0;
    std::vector<std::uint8_t> msg;
};

/// Most extended-data pairs that a web-API push event carries on.
inline constexpr std::uint32_t kMaxWebApiExtdPairs = 256;

/// Notification 17: a web-API push event, in a binary layout of its own.
struct NotifyWebApiPushEvent {
    std::string service;
    std::uint32_t service_label = 0;
    std::string data_type;
    std::string data;
    std::string from_npid;
    std::string to_npid;
    std::vector<std::pair<std::string, std::string>> extd_data;
};

/// A push event read from its body.
struct WebApiPushEventRead {
    NotifyWebApiPushEvent event;
    /// True when the body broke off inside a field: a text whose length runs
    /// past the end or whose length bytes are cut, or a pair without its value.
    /// A body that simply ends before a field (the empty body among them) is
    /// not cut.
    bool cut = false;
    /// Where the field that did not fit starts.
    std::size_t cut_at = 0;
};

/// Reads the body of notification 17: a text (32-bit length, then the bytes)
/// for the service, its 32-bit label, four texts (data type, data, sender,
/// receiver), then a 32-bit pair count and that many key and value texts, at
/// most kMaxWebApiExtdPairs of them. Reading stops at the first text that
/// does not fit: it and every later field stay empty, and a pair is taken only
/// whole. An empty body gives an event with every field empty.
WebApiPushEventRead ParseWebApiPushEvent(const std::vector<std::uint8_t>& body);

} // namespace LarkNet
