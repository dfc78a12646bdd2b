#pragma once

// Short texts of world-log values, so that table rows can state the expected
// entries and tables in one line: entries read "seq:Kind(map,a,b)"; maps,
// handles, operands and sources are hex, sequences and HP values decimal.

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoopTest {

inline const char* KindName(QuillmoorCoop::WorldLogKind kind) {
    static const char* const names[] = {"Start",  "Kill",      "Unkill",     "ShownMap", "Unshown",
                                        "FlagOn", "FlagOff",   "MapState",   "MapFlagOn", "MapFlagOff",
                                        "HpSource", "Hp",      "HpGone",     "HpSourceGone",
                                        "ReturnPoint", "?15",  "Shown"};
    const auto i = static_cast<unsigned>(kind);
    return i < std::size(names) ? names[i] : "?";
}

inline std::string Text(const QuillmoorCoop::WorldLogEntry& e) {
    std::ostringstream out;
    out << e.sequence << ':' << KindName(e.kind) << std::hex << '(' << e.map << ',' << e.a << ','
        << e.b << ')';
    return out.str();
}

inline std::string Text(const std::vector<QuillmoorCoop::WorldLogEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += (out.empty() ? "" : " ") + Text(e);
    }
    return out.empty() ? "-" : out;
}

/// "map:{h,h} map:{h}".
inline std::string Text(const QuillmoorCoop::WorldLogKills& kills) {
    std::ostringstream out;
    for (const auto& [map, handles] : kills) {
        out << (out.tellp() > 0 ? " " : "") << std::hex << map << std::dec << ":{";
        bool first = true;
        for (const auto h : handles) {
            out << (first ? "" : ",") << std::hex << h << std::dec;
            first = false;
        }
        out << '}';
    }
    return out.tellp() > 0 ? out.str() : "-";
}

/// "source@map:{h=hp/max,...}".
inline std::string Text(const QuillmoorCoop::WorldLogHpTable& table) {
    std::ostringstream out;
    for (const auto& [source, report] : table) {
        out << (out.tellp() > 0 ? " " : "") << std::hex << source << '@' << report.map << std::dec << ":{";
        bool first = true;
        for (const auto& [h, hp] : report.enemies) {
            out << (first ? "" : ",") << std::hex << h << std::dec << '=' << hp.first << '/' << hp.second;
            first = false;
        }
        out << '}';
    }
    return out.tellp() > 0 ? out.str() : "-";
}

inline std::string Text(bool v) {
    return v ? "true" : "false";
}

/// One row of a table of scenes: a short scene and the text it must come to.
struct SceneCase {
    const char* name;
    std::function<std::string()> scene;
    std::string expected;
};

inline void PrintTo(const SceneCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace QuillmoorCoopTest
