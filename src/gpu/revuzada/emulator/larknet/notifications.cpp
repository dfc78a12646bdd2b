// Notifications pushed by the service: each body becomes a plain record for
// its listener, on the reader thread. A notification that is empty, does not
// parse or has an unknown type is logged and dropped; nothing here touches
// the connection.

#include <algorithm>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/notifications.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace LarkNet {

namespace {

constexpr const char* Log = "LarkNet";

// Reads a body front to back; every read is checked against its end.
class BodyReader {
public:
    // Keeps a reference, not a copy, so the body must outlive the reader; ParseWebApiPushEvent
    // reads a body that its caller holds.
    explicit BodyReader(const std::vector<std::uint8_t>& body) : body(body) {}

    // Cannot wrap below zero as long as position never passes the end, which is why both reads
    // advance only after their bytes are known to be there.
    std::size_t Remaining() const { return body.size() - position; }
    std::size_t Position() const { return position; }

    /// A text at the position, which then moves past it; nothing when it does
    /// not fit, and the position stays.
    std::optional<std::string> Text() {
        std::optional<std::string> text = ReadBlob(body, position);
        if (text) {
            // The 4 is the length prefix in front of the text. A 5-byte text moves the position by
            // 9; an empty text is still a success and moves it by 4, which keeps it distinct from
            // a text that does not fit.
            position += 4 + text->size();
        }
        return text;
    }

    std::optional<std::uint32_t> U32() {
        // GetLE32 gets a bare pointer and cannot check the end itself, so this test has to come
        // first. On failure the position stays where it was.
        if (Remaining() < 4) {
            return std::nullopt;
        }
        const std::uint32_t value = LarkNetClient::GetLE32(body.data() + position);
        position += 4;
        return value;
    }

private:
    const std::vector<std::uint8_t>& body;
    std::size_t position = 0;
};

// Copies the attributes of a room or of a member into plain records, so that nothing handed to a
// listener refers to the protobuf message.
std::vector<MatchingBinAttr> CopyBinAttrs(
    const google::protobuf::RepeatedPtrField<larknet::MatchingBinAttr>& attrs) {
    std::vector<MatchingBinAttr> out;
    out.reserve(static_cast<std::size_t>(attrs.size()));
    for (const auto& attr : attrs) {
        out.push_back({attr.id(), attr.update_date(), attr.update_member_id(),
                       std::vector<std::uint8_t>(attr.data().begin(), attr.data().end())});
    }
    return out;
}

NotifyRoomEvent CopyRoomEvent(const larknet::NotifyRoomEvent& message) {
    NotifyRoomEvent record;
    record.context_id = message.context_id();
    record.room_id = message.room_id();
    record.event = message.event();
    record.cause = message.cause();
    record.error_code = message.error_code();
    record.flag_attr = message.flag_attr();
    // An unset mask reads as its default value, so the flag travels with it to tell "not sent"
    // from a mask that was really sent with that value.
    record.has_password_slot_mask = message.has_password_slot_mask();
    record.password_slot_mask = message.password_slot_mask();
    // Reading an unset submessage yields a default instance; without this test an event that has
    // no member would carry a blank one.
    if (message.has_member()) {
        record.member = RoomEventMemberOf(message.member());
    }
    record.bin_attrs = CopyBinAttrs(message.bin_attrs());
    record.prev_owner_member_id = message.prev_owner_member_id();
    return record;
}

NotifyRoomMessage CopyRoomMessage(const larknet::NotifyRoomMessage& message) {
    NotifyRoomMessage record;
    record.context_id = message.context_id();
    record.room_id = message.room_id();
    record.src_member_id = message.src_member_id();
    record.msg_info = message.msg_info();
    record.cast_type = message.cast_type();
    record.dst_member_ids.assign(message.dst_member_ids().begin(), message.dst_member_ids().end());
    record.src_npid = message.src_npid();
    record.src_account_id = message.src_account_id();
    record.src_platform = message.src_platform();
    // Copied by range, so zero bytes inside the payload survive.
    record.msg.assign(message.msg().begin(), message.msg().end());
    return record;
}

// Calling an empty std::function throws std::bad_function_call, hence the test. The listener is
// taken by reference, so for one that can be replaced while the reader runs, the caller passes its
// own copy.
template <typename Listener, typename Record>
void Deliver(const Listener& listener, const Record& record) {
    if (listener) {
        listener(record);
    }
}

} // namespace

// Defined outside the unnamed namespace, so it can be called from other source files as well as
// from CopyRoomEvent. The address and port are passed on as received, with no change of byte order
// here.
NotifyRoomEvent::Member RoomEventMemberOf(const larknet::MatchingRoomMemberData& member) {
    NotifyRoomEvent::Member out;
    out.npid = member.npid();
    out.account_id = member.account_id();
    out.platform = member.platform();
    out.member_id = member.member_id();
    out.team_id = member.team_id();
    out.member_flag = member.member_flag();
    out.join_date = member.join_date();
    out.nat_type = member.nat_type();
    out.flag_attr = member.flag_attr();
    out.room_group_id = member.room_group_id();
    out.addr = member.addr();
    out.port = member.port();
    out.bin_attrs = CopyBinAttrs(member.member_bin_attrs());
    return out;
}

// Reads the fields in wire order: service, label, four texts, a pair count, then the pairs. It
// always returns an event; whatever was not reached keeps its default value.
WebApiPushEventRead ParseWebApiPushEvent(const std::vector<std::uint8_t>& body) {
    WebApiPushEventRead read;
    NotifyWebApiPushEvent& event = read.event;
    BodyReader reader(body);
    // A text that does not fit ends the reading: what follows it would be
    // read from inside it.
    const auto text_into = [&](std::string& out, bool expected) {
        std::optional<std::string> text = reader.Text();
        if (!text) {
            // Running out of bytes exactly between two fields is a normal end, not a cut. With
            // service "ab" (6 bytes) and a label (4 bytes), a 10-byte body ends uncut at
            // data_type, while a 13-byte body leaves 3 stray bytes and gives cut with cut_at 10.
            // `expected` marks a text that must follow, so that its absence counts as a cut even
            // with no bytes left.
            read.cut = expected || reader.Remaining() > 0;
            read.cut_at = reader.Position();
            return false;
        }
        out = std::move(*text);
        return true;
    };
    if (!text_into(event.service, false)) {
        return read;
    }
    // Needs no early return: if the label does not fit, fewer than 4 bytes remain, so the next
    // text fails at the same position and ends the reading there.
    if (const auto label = reader.U32()) {
        event.service_label = *label;
    }
    // The order of this list is the order on the wire; changing it would put texts into the wrong
    // fields.
    for (std::string* field : {&event.data_type, &event.data, &event.from_npid, &event.to_npid}) {
        if (!text_into(*field, false)) {
            return read;
        }
    }
    const auto count = reader.U32();
    // A body without a full count is accepted as an event without pairs.
    if (!count) {
        return read;
    }
    // The count is only the sender's claim, so the cap and the remaining bytes bound the loop. A
    // count of 3 followed by two pairs yields two pairs and no cut; pairs past the cap stay
    // unread.
    const std::uint32_t pairs = std::min(*count, kMaxWebApiExtdPairs);
    for (std::uint32_t i = 0; i < pairs && reader.Remaining() > 0; ++i) {
        std::pair<std::string, std::string> pair;
        // The value is expected once its key was read, so a body ending right after a key is
        // reported as cut. The pair is stored only when both halves were read.
        if (!text_into(pair.first, false) || !text_into(pair.second, true)) {
            break;
        }
        event.extd_data.push_back(std::move(pair));
    }
    return read;
}

// Both listeners change under one lock, and empty functions switch delivery off. The reader calls
// a copy, so an old listener may still be running after this returns; whatever it captures must
// stay alive until that call ends.
void LarkNetClient::SetRoomListeners(std::function<void(const NotifyRoomEvent&)> event,
                                     std::function<void(const NotifyRoomMessage&)> message) {
    std::scoped_lock lock{room_listeners_mutex};
    on_room_event = std::move(event);
    on_room_message = std::move(message);
}

// WebApiPushEvent has its own field layout and is handled first. The other types carry one
// length-prefixed protobuf message at offset 0, unlike replies, whose blob follows an error byte.
void LarkNetClient::HandleNotification(std::uint16_t type, const std::vector<std::uint8_t>& body) {
    const auto notification = static_cast<NotificationType>(type);
    if (notification == NotificationType::WebApiPushEvent) {
        const WebApiPushEventRead read = ParseWebApiPushEvent(body);
        const NotifyWebApiPushEvent& event = read.event;
        if (read.cut) {
            LOG_WARNING(Log, "WebApiPushEvent body of {} bytes breaks off inside the field at "
                        "byte {}: it and the later fields are left empty",
                        body.size(), read.cut_at);
        }
        LOG_INFO(Log, "WebApiPushEvent svc='{}' type='{}' from='{}' bytes={} extd={}",
                 Common::LogText(event.service), Common::LogText(event.data_type),
                 Common::LogText(event.from_npid), event.data.size(), event.extd_data.size());
        // A cut event is delivered too, with the fields read before the break.
        Deliver(on_web_api_push_event, event);
        return;
    }

    const std::optional<std::string> blob = ReadBlob(body, 0);
    // Protobuf parses zero bytes successfully into a message of defaults, so a zero-length blob is
    // stopped here instead of reaching a listener as a blank record.
    if (!blob || blob->empty()) {
        LOG_WARNING(Log, "Empty notification payload type={}", type);
        return;
    }
    switch (notification) {
    case NotificationType::FriendQuery: {
        larknet::NotifyFriendQuery message;
        if (!message.ParseFromString(*blob)) {
            LOG_WARNING(Log, "FriendQuery parse error");
            return;
        }
        const NotifyFriendQuery record{message.from_npid()};
        LOG_DEBUG(Log, "FriendQuery from '{}'", Common::LogText(record.from_npid));
        Deliver(on_friend_query, record);
        return;
    }
    // The friend cases only inform their listener; the list that the login reply stored in
    // `friends` is not changed here.
    case NotificationType::FriendNew: {
        larknet::NotifyFriendNew message;
        if (!message.ParseFromString(*blob)) {
            LOG_WARNING(Log, "FriendNew parse error");
            return;
        }
        const NotifyFriendNew record{message.npid(), message.online()};
        LOG_DEBUG(Log, "FriendNew '{}' ({})", Common::LogText(record.npid),
                  record.online ? "online" : "offline");
        Deliver(on_friend_new, record);
        return;
    }
    case NotificationType::FriendLost: {
        larknet::NotifyFriendLost message;
        if (!message.ParseFromString(*blob)) {
            LOG_WARNING(Log, "FriendLost parse error");
            return;
        }
        const NotifyFriendLost record{message.npid()};
        LOG_DEBUG(Log, "FriendLost '{}'", Common::LogText(record.npid));
        Deliver(on_friend_lost, record);
        return;
    }
    case NotificationType::FriendStatus: {
        larknet::NotifyFriendStatus message;
        if (!message.ParseFromString(*blob)) {
            LOG_WARNING(Log, "FriendStatus parse error");
            return;
        }
        const NotifyFriendStatus record{message.npid(), message.online(), message.stamp()};
        LOG_DEBUG(Log, "FriendStatus '{}' is {}", Common::LogText(record.npid),
                  record.online ? "online" : "offline");
        Deliver(on_friend_status, record);
        return;
    }
    case NotificationType::RoomEvent: {
        larknet::NotifyRoomEvent message;
        if (!message.ParseFromString(*blob)) {
            LOG_WARNING(Log, "RoomEvent parse error");
            return;
        }
        const NotifyRoomEvent record = CopyRoomEvent(message);
        LOG_DEBUG(Log, "RoomEvent room_id={} event={:#x} cause={}", record.room_id, record.event,
                  record.cause);
        std::function<void(const NotifyRoomEvent&)> listener;
        {
            // The lock covers the copy alone. Were it held during the call, a listener that calls
            // SetRoomListeners would deadlock, since std::mutex is not recursive, and a slow one
            // would block the owner installing new listeners.
            std::scoped_lock lock{room_listeners_mutex};
            listener = on_room_event;
        }
        Deliver(listener, record);
        return;
    }
    case NotificationType::RoomMessage: {
        // No log line for a room message, good or bad.
        larknet::NotifyRoomMessage message;
        if (!message.ParseFromString(*blob)) {
            return;
        }
        const NotifyRoomMessage record = CopyRoomMessage(message);
        std::function<void(const NotifyRoomMessage&)> listener;
        {
            // Same copy-then-call pattern as for room events; each notification picks up the
            // listener installed at that moment.
            std::scoped_lock lock{room_listeners_mutex};
            listener = on_room_message;
        }
        Deliver(listener, record);
        return;
    }
    // Reached only with a non-empty blob; an unknown type with an empty one has already been
    // logged as an empty payload.
    default:
        LOG_DEBUG(Log, "Unknown notification type {}", type);
        return;
    }
}

} // namespace LarkNet
