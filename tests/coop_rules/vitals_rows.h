#pragma once

// A vitals board row for the rules tests: who, where, how it stands.

#include <array>
#include <string>
#include <utility>

#include "model/rules/vitals.h"

namespace QmTest {

inline Core::Quillmoor::MemberVitals Row(std::string member, u32 map, Core::Quillmoor::Vital vital,
                                         std::array<float, 3> position = {}, u32 down_number = 0) {
    Core::Quillmoor::MemberVitals row;
    row.member = std::move(member);
    row.map = map;
    row.vital = vital;
    row.position = position;
    row.down_number = down_number;
    return row;
}

} // namespace QmTest
