#include "variants.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>

namespace BootTool {

namespace {

using Mutation = std::function<bool(BootModel&)>;

// An import that nothing in the runtime binds.
constexpr const char kUnboundImport[] = "AAAAAAAAAAA#q#q";

const Segment* FirstSegment(const BootModel& m, bool executable) {
    for (const Segment& s : m.segments) {
        if (((s.flags & 1) != 0) == executable && s.size != 0) {
            return &s;
        }
    }
    return nullptr;
}

Relocation* FirstRelocation(BootModel& m) {
    return m.relocations.empty() ? nullptr : &m.relocations.front();
}

// The first module spans the whole image, so any offset is inside a module.
void WidenFirstModule(BootModel& m) {
    m.modules.front().offset = 0;
    m.modules.front().size = m.image.size();
}

const std::map<std::string, Mutation>& Variants() {
    static const std::map<std::string, Mutation> variants = {
        {"bad-signature", [](BootModel& m) { return m.magic = "QMPROBE9", true; }},
        {"truncated-header", [](BootModel& m) { return m.cut_at = 20, true; }},
        {"unknown-capabilities", [](BootModel& m) { return m.capabilities = 2, m.version >= 2; }},
        {"too-many-segments", [](BootModel& m) { return m.segment_count_field = 65, true; }},
        {"image-too-large", [](BootModel& m) { return m.image_size_field = 536870913, true; }},
        {"entry-outside-image", [](BootModel& m) { return m.entry_offset = m.image.size(), true; }},
        {"module-count-17", [](BootModel& m) { return m.module_count_field = 17, m.version >= 5; }},
        {"module-count-0", [](BootModel& m) { return m.module_count_field = 0, m.version >= 5; }},
        {"tls-alignment-24", [](BootModel& m) { return m.tls_align = 24, m.version >= 4; }},
        {"tls-larger-than-1mib", [](BootModel& m) { return m.tls_memsz = (1u << 20) + 1, m.version >= 4; }},
        {"module-tls-id-1",
         [](BootModel& m) {
             if (m.version < 5) return false;
             m.modules.front().tls_id = 1;
             return true;
         }},
        {"module-tls-id-8",
         [](BootModel& m) {
             if (m.version < 5) return false;
             m.modules.front().tls_id = 8;
             return true;
         }},
        {"module-init-outside-module",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             m.modules.front().init_offset = m.modules.front().offset + m.modules.front().size;
             return true;
         }},
        {"binding-count-above-imports",
         [](BootModel& m) { return m.binding_count_field = m.imports.size() + 1, m.version >= 3; }},
        {"duplicate-binding",
         [](BootModel& m) {
             if (m.version < 3 || m.imports.empty()) return false;
             const std::uint64_t at = m.modules.front().offset;
             m.bindings = {{0, at, 1}, {0, at, 1}};
             return true;
         }},
        {"unaligned-segment",
         [](BootModel& m) {
             m.segments.front().offset += 16;
             m.segments.front().size -= 16;
             return true;
         }},
        {"segment-flags-8", [](BootModel& m) { return m.segments.front().flags = 8, true; }},
        {"segment-past-image",
         [](BootModel& m) { return m.segments.back().size = m.image.size(), m.segments.back().offset != 0; }},
        {"truncated-names",
         [](BootModel& m) {
             if (m.imports.empty()) return false;
             Layout layout;
             Serialize(m, &layout);
             m.cut_at = layout.names + 64;
             return true;
         }},
        {"unterminated-name",
         [](BootModel& m) {
             if (m.imports.empty()) return false;
             m.imports.front() = std::string(128, 'A');
             return true;
         }},
        {"relocation-kind-3",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             return r != nullptr && (r->kind = 3, true);
         }},
        {"relocation-outside-segments",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             return r != nullptr && (r->offset = m.image.size() - 4, true);
         }},
        {"relocation-slot-one-byte-past-segment",
         [](BootModel& m) {
             // In a table sorted by slot, a slot whose last byte lies one past
             // the end of the segment that holds the slot before it.
             std::sort(m.relocations.begin(), m.relocations.end(),
                       [](const Relocation& a, const Relocation& b) { return a.offset < b.offset; });
             for (const Segment& s : m.segments) {
                 const std::uint64_t end = s.offset + s.size;
                 if (s.size < 16) continue;
                 for (std::size_t i = 0; i < m.relocations.size(); ++i) {
                     const Relocation r = m.relocations[i];
                     const bool last_in_segment =
                         i + 1 == m.relocations.size() || m.relocations[i + 1].offset >= end;
                     if (r.offset >= s.offset && r.offset + 8 <= end - 7 && last_in_segment) {
                         m.relocations.insert(m.relocations.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                              {end - 7, 0, r.value, 0});
                         return true;
                     }
                 }
             }
             return false;
         }},
        {"function-import-addend",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             if (r == nullptr) return false;
             *r = {r->offset, 1, AddImport(m, kUnboundImport), 8};
             return true;
         }},
        {"data-import-addend-page",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             if (r == nullptr) return false;
             *r = {r->offset, 2, AddImport(m, kUnboundImport), kPage};
             return true;
         }},
        {"relocation-slot-twice",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             if (r == nullptr) return false;
             m.relocations.push_back(*r);
             return true;
         }},
        {"relocation-slots-overlap",
         [](BootModel& m) {
             // A second slot four bytes after the first, inside the same segment.
             for (std::size_t i = 0; i < m.relocations.size(); ++i) {
                 const Relocation r = m.relocations[i];
                 for (const Segment& s : m.segments) {
                     if (r.offset >= s.offset && r.offset + 12 <= s.offset + s.size) {
                         m.relocations.push_back({r.offset + 4, 0, r.value, 0});
                         return true;
                     }
                 }
             }
             return false;
         }},
        {"relocation-slots-overlap-in-order",
         [](BootModel& m) {
             // The same overlap in a table sorted by slot: found beside its neighbour.
             std::sort(m.relocations.begin(), m.relocations.end(),
                       [](const Relocation& a, const Relocation& b) { return a.offset < b.offset; });
             for (std::size_t i = 0; i < m.relocations.size(); ++i) {
                 const Relocation r = m.relocations[i];
                 const bool free_after = i + 1 == m.relocations.size() || m.relocations[i + 1].offset >= r.offset + 12;
                 for (const Segment& s : m.segments) {
                     if (free_after && r.offset >= s.offset && r.offset + 12 <= s.offset + s.size) {
                         m.relocations.insert(m.relocations.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                              {r.offset + 4, 0, r.value, 0});
                         return true;
                     }
                 }
             }
             return false;
         }},
        {"relocation-slots-overlap-out-of-order",
         [](BootModel& m) {
             // The overlapping slot first, before the lower slot it overlaps.
             for (std::size_t i = 0; i < m.relocations.size(); ++i) {
                 const Relocation r = m.relocations[i];
                 for (const Segment& s : m.segments) {
                     if (r.offset >= s.offset && r.offset + 12 <= s.offset + s.size) {
                         m.relocations.insert(m.relocations.begin(), {r.offset + 4, 0, r.value, 0});
                         return true;
                     }
                 }
             }
             return false;
         }},
        {"truncated-relocations",
         [](BootModel& m) {
             if (m.relocations.empty()) return false;
             Layout layout;
             Serialize(m, &layout);
             m.cut_at = layout.relocations + m.relocations.size() * 32 - 8;
             return true;
         }},
        {"import-index-outside",
         [](BootModel& m) {
             Relocation* r = FirstRelocation(m);
             return r != nullptr && (*r = {r->offset, 1, m.imports.size(), 0}, true);
         }},
        {"unmapped-module-init",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             const std::uint64_t page = AppendPage(m, std::nullopt);
             m.modules.front() = {page, kPage, page, 0, 0, 0, m.version >= 5 ? 0u : 2u};
             return true;
         }},
        {"unmapped-procparam",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             m.procparam_offset = AppendPage(m, std::nullopt);
             return true;
         }},
        {"unmapped-native-export",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             const std::uint64_t page = AppendPage(m, std::nullopt);
             WidenFirstModule(m);
             m.bindings = {{AddImport(m, kUnboundImport), page, 2}};
             return true;
         }},
        {"unmapped-main-tls",
         [](BootModel& m) {
             if (m.version < 4 || m.tls_filesz == 0) return false;
             m.tls_offset = AppendPage(m, std::nullopt);
             return true;
         }},
        {"noaccess-main-tls",
         [](BootModel& m) {
             if (m.version < 4 || m.tls_filesz == 0) return false;
             m.tls_offset = AppendPage(m, 0);
             return true;
         }},
        {"noaccess-module-tls",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             Module& module = m.modules.front();
             module.tls_template = AppendPage(m, 0);
             module.tls_memsz = 16;
             module.tls_filesz = 8;
             module.tls_id = 2;
             return true;
         }},
        {"noaccess-procparam",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             m.procparam_offset = AppendPage(m, 0);
             return true;
         }},
        // A later segment without flags takes the page of the process
        // parameters: inside a readable segment, but not readable once protected.
        {"procparam-page-taken-by-noaccess-segment",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             m.segments.push_back({m.procparam_offset / kPage * kPage, kPage, 0});
             return true;
         }},
        {"noaccess-native-data",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             const std::uint64_t page = AppendPage(m, 0);
             WidenFirstModule(m);
             m.bindings = {{AddImport(m, kUnboundImport), page, 2}};
             return true;
         }},
        {"native-function-not-executable",
         [](BootModel& m) {
             const Segment* data = FirstSegment(m, false);
             if (m.modules.empty() || data == nullptr) return false;
             const std::uint64_t at = data->offset;
             WidenFirstModule(m);
             m.bindings = {{AddImport(m, kUnboundImport), at, 1}};
             return true;
         }},
        {"native-kind-mismatch",
         [](BootModel& m) {
             const Segment* data = FirstSegment(m, false);
             Relocation* r = FirstRelocation(m);
             if (m.modules.empty() || data == nullptr || r == nullptr) return false;
             const std::uint64_t at = data->offset;
             const std::uint64_t import = AddImport(m, kUnboundImport);
             WidenFirstModule(m);
             *r = {r->offset, 1, import, 0};
             m.bindings = {{import, at, 2}};
             return true;
         }},
        {"image-extra-byte", [](BootModel& m) { return m.trailing = std::string(1, '\0'), true; }},
        {"image-short-byte",
         [](BootModel& m) {
             Layout layout;
             Serialize(m, &layout);
             m.cut_at = layout.size - 1;
             return true;
         }},
        {"entry-not-executable",
         [](BootModel& m) {
             const Segment* data = FirstSegment(m, false);
             return data != nullptr && (m.entry_offset = data->offset, true);
         }},
        {"module-init-not-executable",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             const std::uint64_t page = AppendPage(m, 4);
             m.modules.front() = {page, kPage, page, 0, 0, 0, m.version >= 5 ? 0u : 2u};
             return true;
         }},
        {"module-init-fails",
         [](BootModel& m) {
             if (m.modules.empty()) return false;
             // mov eax, 1; ret
             const std::uint64_t page = AppendPage(m, 5, std::string_view("\xB8\x01\x00\x00\x00\xC3", 6));
             m.modules.front() = {page, kPage, page, 0, 0, 0, m.version >= 5 ? 0u : 2u};
             return true;
         }},
        {"entry-returns",
         [](BootModel& m) { return m.entry_offset = AppendPage(m, 5, "\xC3"), true; }},
    };
    return variants;
}

} // namespace

std::vector<std::string> VariantNames() {
    std::vector<std::string> names;
    for (const auto& [name, mutation] : Variants()) {
        names.push_back(name);
    }
    return names;
}

bool ApplyVariant(BootModel& model, const std::string& name) {
    const auto it = Variants().find(name);
    return it != Variants().end() && it->second(model);
}

} // namespace BootTool
