#pragma once

// Small payloads around the world log: one member's enemy-HP report, a list of
// shown characters, and the host's four inputs (start, show, map state, return
// point) as the co-op trace records them. No counts: lengths follow from the
// payload size, and each decoder is the exact inverse of its encoder.

#include <optional>
#include <span>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoop {

struct WorldLogStartInput {
    u64 epoch = 0;
    bool wipe = false;
    bool operator==(const WorldLogStartInput&) const = default;
};

struct WorldLogShowInput {
    u32 map = 0;
    std::vector<CharacterShown> characters;
    bool operator==(const WorldLogShowInput&) const = default;
};

struct WorldLogMapStateInput {
    u32 map = 0;
    std::vector<u8> state;
    bool operator==(const WorldLogMapStateInput&) const = default;
};

/// u64 source, then 12 bytes per enemy: u32 handle, s32 hp, s32 max_hp.
std::vector<u8> EncodeEnemyHp(u64 source, std::span<const EnemyHp> enemies);
std::optional<EnemyHpReport> DecodeEnemyHp(std::span<const u8> payload);

/// 5 bytes per character: u32 handle, shown bits.
std::vector<u8> EncodeShownCharacters(std::span<const CharacterShown> characters);
std::optional<std::vector<CharacterShown>> DecodeShownCharacters(std::span<const u8> payload);

std::vector<u8> EncodeWorldLogStart(u64 epoch, bool wipe);
std::optional<WorldLogStartInput> DecodeWorldLogStart(std::span<const u8> payload);

std::vector<u8> EncodeWorldLogShow(u32 map, std::span<const CharacterShown> characters);
std::optional<WorldLogShowInput> DecodeWorldLogShow(std::span<const u8> payload);

std::vector<u8> EncodeWorldLogMapStateInput(u32 map, std::span<const u8> state);
std::optional<WorldLogMapStateInput> DecodeWorldLogMapStateInput(std::span<const u8> payload);

std::vector<u8> EncodeWorldLogReturnPointInput(const WorldLogReturnPoint& point);
std::optional<WorldLogReturnPoint> DecodeWorldLogReturnPointInput(std::span<const u8> payload);

} // namespace QuillmoorCoop
