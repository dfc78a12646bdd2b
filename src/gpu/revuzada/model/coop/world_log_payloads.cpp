/*
 * Turns world-log reports and host inputs into byte payloads and back. An encoder appends its
 * fixed fields to a PayloadWriter first and any list or raw state last, so whatever remains of the
 * payload is that list and its length needs no field. The decoders test the payload size before
 * they read, so their loops can run until the reader is empty. The shown-character layout is
 * shared: a world-log show is a map id followed by the same bytes as a plain character list.
 */
#include "model/coop/world_log_payloads.h"

#include "model/coop/payload.h"

namespace QuillmoorCoop {

namespace {

// Handle, hp and max_hp at 4 bytes each. It must change together with the fields the encoder
// writes, or valid payloads fail the size test.
constexpr std::size_t kEnemySize = 12;
constexpr std::size_t kShownSize = 5;

void WriteShown(PayloadWriter& out, std::span<const CharacterShown> characters) {
    for (const CharacterShown& c : characters) {
        out.U32(c.handle);
        out.U8(ShownBits(c));
    }
}

} // namespace

std::vector<u8> EncodeEnemyHp(u64 source, std::span<const EnemyHp> enemies) {
    PayloadWriter out;
    out.U64(source);
    for (const EnemyHp& enemy : enemies) {
        out.U32(enemy.handle);
        out.S32(enemy.hp);
        out.S32(enemy.max_hp);
    }
    return out.Take();
}

std::optional<EnemyHpReport> DecodeEnemyHp(std::span<const u8> payload) {
    // The first test also keeps the unsigned subtraction from wrapping. 32 bytes leave 24 after
    // the source and give 2 enemies, 8 bytes give an empty report, and 33 are refused.
    if (payload.size() < 8 || (payload.size() - 8) % kEnemySize != 0) {
        return std::nullopt;
    }
    PayloadReader in{payload};
    EnemyHpReport report;
    report.source = in.U64();
    report.enemies.reserve(in.Left() / kEnemySize);
    while (in.Left() > 0) {
        EnemyHp enemy;
        enemy.handle = in.U32();
        enemy.hp = in.S32();
        enemy.max_hp = in.S32();
        report.enemies.push_back(enemy);
    }
    return report;
}

std::vector<u8> EncodeShownCharacters(std::span<const CharacterShown> characters) {
    PayloadWriter out;
    WriteShown(out, characters);
    return out.Take();
}

std::optional<std::vector<CharacterShown>> DecodeShownCharacters(std::span<const u8> payload) {
    if (payload.size() % kShownSize != 0) {
        return std::nullopt;
    }
    PayloadReader in{payload};
    std::vector<CharacterShown> characters;
    characters.reserve(payload.size() / kShownSize);
    while (in.Left() > 0) {
        // The handle goes into a local first because C++ leaves the order of function arguments
        // open, and the bits follow the handle in the payload.
        const u32 handle = in.U32();
        characters.push_back(ShownFromBits(handle, in.U8()));
    }
    return characters;
}

std::vector<u8> EncodeWorldLogStart(u64 epoch, bool wipe) {
    PayloadWriter out;
    out.U64(epoch);
    out.U8(wipe ? 1 : 0);
    return out.Take();
}

std::optional<WorldLogStartInput> DecodeWorldLogStart(std::span<const u8> payload) {
    if (payload.size() != 9 || payload[8] > 1) {
        return std::nullopt;
    }
    PayloadReader in{payload};
    const u64 epoch = in.U64();
    return WorldLogStartInput{epoch, in.U8() == 1};
}

std::vector<u8> EncodeWorldLogShow(u32 map, std::span<const CharacterShown> characters) {
    PayloadWriter out;
    out.U32(map);
    WriteShown(out, characters);
    return out.Take();
}

std::optional<WorldLogShowInput> DecodeWorldLogShow(std::span<const u8> payload) {
    if (payload.size() < 4) {
        return std::nullopt;
    }
    // The list decoder sees only what follows the map id, so its multiple-of-5 rule applies here
    // too: 14 bytes are a map and two characters, 4 bytes a map and none.
    auto characters = DecodeShownCharacters(payload.subspan(4));
    if (!characters) {
        return std::nullopt;
    }
    PayloadReader in{payload.first(4)};
    return WorldLogShowInput{in.U32(), std::move(*characters)};
}

std::vector<u8> EncodeWorldLogMapStateInput(u32 map, std::span<const u8> state) {
    PayloadWriter out;
    out.U32(map);
    out.Bytes(state);
    return out.Take();
}

std::optional<WorldLogMapStateInput> DecodeWorldLogMapStateInput(std::span<const u8> payload) {
    if (payload.size() < 4) {
        return std::nullopt;
    }
    PayloadReader in{payload};
    const u32 map = in.U32();
    // Any state length is accepted here, even zero.
    const auto state = payload.subspan(4);
    return WorldLogMapStateInput{map, {state.begin(), state.end()}};
}

std::vector<u8> EncodeWorldLogReturnPointInput(const WorldLogReturnPoint& point) {
    PayloadWriter out;
    out.S32(point.lamp);
    out.U32(point.map);
    return out.Take();
}

std::optional<WorldLogReturnPoint> DecodeWorldLogReturnPointInput(std::span<const u8> payload) {
    if (payload.size() != 8) {
        return std::nullopt;
    }
    PayloadReader in{payload};
    const s32 lamp = in.S32();
    return WorldLogReturnPoint{lamp, in.U32()};
}

} // namespace QuillmoorCoop
