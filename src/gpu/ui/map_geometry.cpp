// Triangles of the game's render models (FLVER) and collision meshes (Havok
// packfiles with compressed mesh shapes), read from untrusted bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gpu/ui/art_bytes.h"
#include "gpu/ui/map_canvas.h"

namespace QmMapArt {
namespace {

using QmArtBytes::Holds;
using QmArtBytes::Read;

// Bounds both the UTF-16 names of render models and the class names of packfiles, so a missing
// terminator cannot make a name run through the file.
constexpr std::size_t kMaxName = 256;
// This cap and the next bound loops whose counts come from the file, so a damaged count costs
// little time.
constexpr std::int32_t kMostMembers = 64;
constexpr std::int32_t kMostTextures = 32;

std::string Utf16(Bytes file, std::uint64_t offset) {
    return QmArtBytes::ReadUtf16Name(file, offset, kMaxName, 0x80);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---- FLVER ----

struct UvSlot {
    // Bytes from the start of a vertex; signed as in the file, so the sum is checked before
    // reading.
    std::int32_t offset = 0;
    // 1 means two floats; 21 and 22 are read as 16-bit integers and divided.
    std::uint32_t type = 0;
    // Which pair of a type 22 member this slot reads: 0 for its first four bytes, 1 for the next
    // four.
    int pair = 0;
};

struct Layout {
    // Stays empty when no usable position is found, and meshes with such a layout are skipped.
    std::optional<std::int32_t> position;
    UvSlot slots[2];
    // Slots from this number on are unused, and their coordinates come out as 0, 0.
    int filled = 0;
};

// The record holds the member count at 0 and the place of the members at 12. Each member takes 20
// bytes, with its offset at 4, type at 8 and semantic at 12. A negative count passes through min
// unchanged and gives an empty layout.
Layout ReadLayout(Bytes file, std::uint64_t record) {
    Layout layout;
    const std::int32_t members = std::min(Read<std::int32_t>(file, record), kMostMembers);
    const std::uint64_t at = Read<std::uint32_t>(file, record + 12);
    for (std::int32_t m = 0; m < members; ++m) {
        const std::uint64_t member = at + 20 * static_cast<std::uint64_t>(m);
        const std::int32_t offset = Read<std::int32_t>(file, member + 4);
        const std::uint32_t type = Read<std::uint32_t>(file, member + 8);
        const std::uint32_t semantic = Read<std::uint32_t>(file, member + 12);
        // The first matching member wins. Only types 2 and 3 are taken, since the position is
        // later read as three floats.
        if (semantic == 0 && (type == 2 || type == 3) && !layout.position) {
            layout.position = offset;
        }
        if (semantic == 5 && (type == 1 || type == 21 || type == 22)) {
            if (layout.filled < 2) {
                layout.slots[layout.filled++] = {offset, type, 0};
                // Type 22 holds two coordinate pairs. At offset 24 as the first such member it
                // fills slot 0 from bytes 24 to 27 and slot 1 from bytes 28 to 31; when slot 0 is
                // already taken, only its first pair is kept.
                if (type == 22 && layout.filled < 2) {
                    layout.slots[layout.filled++] = {offset, 22, 1};
                }
            }
        }
    }
    return layout;
}

// Cuts after the last slash of either kind, then at the first dot, not the last: "tex\wall.a.tif"
// gives "wall".
std::string FileStem(std::string path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) {
        path.erase(0, slash + 1);
    }
    const std::size_t dot = path.find('.');
    if (dot != std::string::npos) {
        path.erase(dot);
    }
    return path;
}

struct Flver {
    Bytes file;
    std::uint32_t version = 0;
    // Vertex and index offsets in the file are relative to this position.
    std::uint64_t data = 0;
    std::int32_t materials = 0, meshes = 0, buffers = 0, face_sets = 0, layouts = 0;
    // Used for face sets that give 0 as their own index size.
    std::uint32_t default_index_bits = 16;
    std::uint64_t material_table = 0, mesh_table = 0, face_set_table = 0, buffer_table = 0, layout_table = 0,
                  texture_table = 0;
};

// Sorts the material's textures by type name, asks the resolver for a code and lets a water shader
// override it. Without a resolver or a diffuse texture the code stays 0 unless the shader is
// water.
std::uint32_t SurfaceCodeOf(const Flver& f, std::uint64_t material, const SurfaceResolver& resolver) {
    std::uint32_t code = 0;
    const Bytes file = f.file;
    if (resolver) {
        const std::int32_t count = std::min(Read<std::int32_t>(file, material + 8), kMostTextures);
        // Widened to 64 bits so that first + count cannot overflow; negative indices are then
        // passed over one by one.
        const std::int64_t first = Read<std::int32_t>(file, material + 12);
        std::string diffuse, second, mask, light;
        bool has_diffuse = false;
        for (std::int64_t i = first; i < first + count; ++i) {
            if (i < 0) {
                continue;
            }
            // A texture record is 32 bytes, of which the path's place at 0 and the type name's
            // place at 4 are used.
            const std::uint64_t texture = f.texture_table + 32 * static_cast<std::uint64_t>(i);
            if (!Holds(file, texture, 8)) {
                continue;
            }
            const std::string name = FileStem(Utf16(file, Read<std::uint32_t>(file, texture)));
            const std::string type = Utf16(file, Read<std::uint32_t>(file, texture + 4));
            if (type == "g_DiffuseTexture") {
                // The first diffuse texture in table order is kept. A fallback found earlier, in
                // the branch below, also blocks this one.
                if (!has_diffuse) {
                    diffuse = name;
                    has_diffuse = true;
                }
            } else if (!has_diffuse && Contains(type, "Diffuse") && type != "g_DiffuseTexture2") {
                // g_DiffuseTexture2 is kept out of this fallback so that it reaches its own branch
                // and becomes the second layer.
                diffuse = name;
                has_diffuse = true;
            } else if (type == "g_DOLTexture1") {
                light = name;
            } else if (type == "g_BlendMaskTexture") {
                mask = name;
            } else if (type == "g_DiffuseTexture2") {
                second = name;
            }
        }
        if (has_diffuse) {
            // A lone diffuse name is passed as it is. Otherwise all four places are written, even
            // the empty ones, so each part is known by its position: diffuse "rock" with mask
            // "rock_m" gives "rock;;rock_m;".
            const std::string key = second.empty() && mask.empty() && light.empty()
                                        ? diffuse
                                        : diffuse + ";" + second + ";" + mask + ";" + light;
            code = resolver(key);
        }
    }
    const std::string shader = Utf16(file, Read<std::uint32_t>(file, material + 4));
    // Tested after the resolver so that water wins over whatever code the textures gave.
    if (Contains(shader, "water") || Contains(shader, "Water")) {
        code = kWaterCode;
    }
    return code;
}

// A plain substring test that minds upper and lower case, made on the whole shader name.
// AppendTriangles leaves out every mesh whose shader matches.
bool SkippedShader(std::string_view shader) {
    for (const std::string_view part : {"Sky", "sky", "Moon", "Sun_", "_al", "grass", "Bloody"}) {
        if (Contains(shader, part)) {
            return true;
        }
    }
    return false;
}

// ---- Havok packfiles ----

constexpr std::uint32_t kMostBodies = 100000;
constexpr std::uint32_t kMostSections = 1000000;
// ArrayAt treats a larger count as damage and returns an empty array.
constexpr std::uint32_t kMostElements = 10000000;

struct Packfile {
    Bytes file;
    std::uint64_t data = 0;
    // From the place of a pointer field to its target, both relative to `data`.
    // AppendCollisionTriangles fills it from the fixup tables; the bytes in the field itself are
    // never read as a pointer.
    std::map<std::uint64_t, std::uint64_t> pointers;

    // The target of the pointer field at `field` (relative to the data start).
    std::optional<std::uint64_t> Pointer(std::uint64_t field) const {
        const auto it = pointers.find(field);
        if (it == pointers.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    template <typename T>
    T Get(std::uint64_t relative) const {
        return Read<T>(file, data + relative);
    }
    // The first test keeps data + relative from wrapping round: `data` comes from a 32-bit field
    // and `relative` is then no larger than the file.
    bool Inside(std::uint64_t relative, std::uint64_t length) const {
        return relative <= file.size() && Holds(file, data + relative, length);
    }
};

// The place of an array relative to the data start; a count of 0 also stands for one that was
// rejected, so loops over it do not run.
struct Array {
    std::uint64_t at = 0;
    std::uint32_t count = 0;
};

Array ArrayAt(const Packfile& pf, std::uint64_t pointer_field, std::uint64_t count_field) {
    const auto target = pf.Pointer(pointer_field);
    const std::uint32_t count = pf.Get<std::uint32_t>(count_field);
    if (!target || count > kMostElements) {
        return {};
    }
    return {*target, count};
}

// Returns the triangles of the mesh object at `m` in its own space, nine floats each. Each section
// has up to 255 packed and 255 shared vertices of its own, and its primitives index into that
// short list. It stops once `room` triangles are held; a last quad can take it one past.
std::vector<float> DecodeMesh(const Packfile& pf, std::uint64_t m, std::size_t room) {
    std::vector<float> out;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // The mesh's bounding box, needed to scale the shared vertices back to units.
        lo[k] = pf.Get<float>(m + 32 + 4 * k);
        hi[k] = pf.Get<float>(m + 48 + 4 * k);
    }
    if (!pf.Pointer(m + 80)) {
        return out;
    }
    // Each array takes 16 bytes in the object: a pointer field, then its count 8 bytes on.
    const Array sections = ArrayAt(pf, m + 80, m + 88);
    const Array primitives = ArrayAt(pf, m + 96, m + 104);
    const Array shared_indices = ArrayAt(pf, m + 112, m + 120);
    const Array packed = ArrayAt(pf, m + 128, m + 136);
    const Array shared = ArrayAt(pf, m + 144, m + 152);
    std::vector<std::array<float, 3>> vertices;
    const std::uint32_t section_count = std::min(sections.count, kMostSections);
    for (std::uint32_t s = 0; s < section_count && out.size() / 9 < room; ++s) {
        const std::uint64_t e = sections.at + 96 * static_cast<std::uint64_t>(s);
        if (!pf.Inside(e, 96)) {
            break;
        }
        float offset[3], scale[3];
        for (int k = 0; k < 3; ++k) {
            // Packed vertices are steps within their section, so each section brings its own
            // offset and step size.
            offset[k] = pf.Get<float>(e + 48 + 4 * k);
            scale[k] = pf.Get<float>(e + 60 + 4 * k);
        }
        const std::uint32_t first_packed = pf.Get<std::uint32_t>(e + 72);
        // The first index sits in the upper 24 bits; the low byte is dropped.
        const std::uint32_t first_shared = pf.Get<std::uint32_t>(e + 76) >> 8;
        const std::uint32_t run = pf.Get<std::uint32_t>(e + 80);
        const std::uint8_t packed_count = pf.Get<std::uint8_t>(e + 88);
        const std::uint8_t shared_count = pf.Get<std::uint8_t>(e + 89);
        vertices.clear();
        // The sum is made in 64 bits so that a first index near the 32-bit limit cannot wrap, and
        // the array's own count ends the loop early.
        for (std::uint64_t i = first_packed; i < std::uint64_t{first_packed} + packed_count && i < packed.count; ++i) {
            if (!pf.Inside(packed.at + 4 * i, 4)) {
                break;
            }
            // x takes the low 11 bits, y the next 11 and z the top 10. 0x801 is x = 1, y = 1, z =
            // 0; with scale 0.5 and offset 10 its x becomes 10.5.
            const std::uint32_t w = pf.Get<std::uint32_t>(packed.at + 4 * i);
            vertices.push_back({static_cast<float>(w & 0x7FF) * scale[0] + offset[0],
                                static_cast<float>((w >> 11) & 0x7FF) * scale[1] + offset[1],
                                static_cast<float>(w >> 22) * scale[2] + offset[2]});
        }
        // Shared vertices must follow the packed ones, because a primitive numbers both as one
        // list: with 40 packed vertices, index 40 is the first shared one.
        for (std::uint64_t i = first_shared; i < std::uint64_t{first_shared} + shared_count && i < shared_indices.count;
             ++i) {
            if (!pf.Inside(shared_indices.at + 2 * i, 2)) {
                break;
            }
            const std::uint16_t k = pf.Get<std::uint16_t>(shared_indices.at + 2 * i);
            if (k >= shared.count || !pf.Inside(shared.at + 8 * std::uint64_t{k}, 8)) {
                continue;
            }
            // Shared vertices lie on a grid over the whole mesh's box: 21 bits for x, 21 for y and
            // 22 for z.
            const std::uint64_t w = pf.Get<std::uint64_t>(shared.at + 8 * std::uint64_t{k});
            // Step 0 gives the low side of the box and the last step the high side: in a box from
            // -10 to 10, x = 2097151 gives 10. The sum is done in double to keep such fine steps.
            // The parameter k is the axis and hides the vertex index outside.
            const auto axis = [&](std::uint64_t value, int k, double steps) {
                return static_cast<float>(static_cast<double>(value) * (static_cast<double>(hi[k]) - lo[k]) / steps +
                                          lo[k]);
            };
            vertices.push_back({axis(w & 0x1FFFFF, 0, 2097151.0), axis((w >> 21) & 0x1FFFFF, 1, 2097151.0),
                                axis(w >> 42, 2, 4194303.0)});
        }
        const std::uint64_t n = vertices.size();
        // The run packs its first primitive into the upper 24 bits and its length into the low
        // byte: 0x503 means 3 primitives from number 5.
        const std::uint64_t first = run >> 8;
        const std::uint64_t count = run & 0xFF;
        // Does no checking of its own; the three indices must be below n.
        const auto add = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
            for (const std::uint64_t v : {a, b, c}) {
                out.insert(out.end(), vertices[v].begin(), vertices[v].end());
            }
        };
        for (std::uint64_t i = first; i < first + count && i < primitives.count && out.size() / 9 < room; ++i) {
            if (!pf.Inside(primitives.at + 4 * i, 4)) {
                break;
            }
            const std::uint32_t p = pf.Get<std::uint32_t>(primitives.at + 4 * i);
            // Skipped before its bytes are taken as indices. They would read as 222, 173, 222, 173
            // and give triangles in any section with more than 222 vertices.
            if (p == 0xADDEADDEu) {
                continue;
            }
            const std::uint64_t a = p & 0xFF, b = (p >> 8) & 0xFF, c = (p >> 16) & 0xFF, d = p >> 24;
            if (a >= n) {
                continue;
            }
            // One byte per corner, lowest first. 0x03020100 is a quad, split into (0, 1, 2) and
            // (0, 2, 3); 0x02020100 repeats its third corner and gives only (0, 1, 2).
            if (b < n && c < n) {
                add(a, b, c);
            }
            if (d != c && c < n && d < n) {
                add(a, c, d);
            }
        }
    }
    return out;
}

} // namespace

// Appends nine floats a triangle, one code a triangle when `codes` is given and four floats a
// vertex when `uvs` is given. A bad header returns false and appends nothing. Reaching the cap
// also returns false, but the triangles gathered so far are appended.
bool AppendTriangles(Bytes file, std::vector<float>& positions, std::vector<std::uint32_t>* codes,
                     const SurfaceResolver& resolver, std::vector<float>* uvs, std::size_t triangle_cap) {
    static constexpr std::uint8_t kMagic[8] = {'F', 'L', 'V', 'E', 'R', 0, 'L', 0};
    // The size test comes with the magic because the header fields below and the first table's
    // place rest on 128 bytes being there.
    if (file.size() < 128 || !std::equal(kMagic, kMagic + 8, file.begin())) {
        return false;
    }
    Flver f;
    f.file = file;
    f.version = Read<std::uint32_t>(file, 8);
    f.data = Read<std::uint32_t>(file, 12);
    const std::int32_t dummies = Read<std::int32_t>(file, 20);
    f.materials = Read<std::int32_t>(file, 24);
    const std::int32_t bones = Read<std::int32_t>(file, 28);
    f.meshes = Read<std::int32_t>(file, 32);
    f.buffers = Read<std::int32_t>(file, 36);
    const std::uint8_t index_bits = Read<std::uint8_t>(file, 72);
    f.face_sets = Read<std::int32_t>(file, 80);
    f.layouts = Read<std::int32_t>(file, 84);
    // A negative count would turn into a huge unsigned one in the table sums below.
    if (dummies < 0 || f.materials < 0 || bones < 0 || f.meshes < 0 || f.buffers < 0 || f.face_sets < 0 ||
        f.layouts < 0) {
        return false;
    }
    f.default_index_bits = index_bits == 0 ? 16 : index_bits;
    // The tables follow the header without gaps, so each start is the sum of the sizes before it.
    // With 2 dummies, 3 materials and 1 bone, materials start at 128 + 128 = 256 and meshes at 256
    // + 96 + 128 = 480.
    f.material_table = 128 + 64 * static_cast<std::uint64_t>(dummies);
    f.mesh_table = f.material_table + 32 * static_cast<std::uint64_t>(f.materials) +
                   128 * static_cast<std::uint64_t>(bones);
    f.face_set_table = f.mesh_table + 48 * static_cast<std::uint64_t>(f.meshes);
    f.buffer_table = f.face_set_table + 32 * static_cast<std::uint64_t>(f.face_sets);
    f.layout_table = f.buffer_table + 32 * static_cast<std::uint64_t>(f.buffers);
    f.texture_table = f.layout_table + 16 * static_cast<std::uint64_t>(f.layouts);
    // Turns 16-bit coordinates into texture units: a stored 1024 is 0.5 in versions above 0x2000E
    // and 1.0 in the others.
    const float divisor = f.version > 0x2000E ? 2048.0f : 1024.0f;

    // Collected apart from the caller's vectors and added together at the end, so positions, codes
    // and coordinates stay in step.
    std::vector<float> out_positions;
    std::vector<std::uint32_t> out_codes;
    std::vector<float> out_uvs;
    // Keyed by material index, so textures are read and the resolver asked once for a material
    // that several meshes use.
    std::map<std::int32_t, std::uint32_t> code_cache;
    std::map<std::int32_t, Layout> layout_cache;
    std::size_t triangles = 0;
    bool capped = false;

    for (std::int32_t m = 0; m < f.meshes && !capped; ++m) {
        const std::uint64_t mesh = f.mesh_table + 48 * static_cast<std::uint64_t>(m);
        if (!Holds(file, mesh, 48)) {
            break;  // every later mesh lies past the end too
        }
        const std::int32_t material_index = Read<std::int32_t>(file, mesh + 4);
        // A mesh with a bad material index is still drawn, with code 0 and no shader test; the
        // address made from index 0 is then not read.
        const bool material_valid = material_index >= 0 && material_index < f.materials;
        const std::uint64_t material =
            f.material_table + 32 * static_cast<std::uint64_t>(material_valid ? material_index : 0);
        if (material_valid && SkippedShader(Utf16(file, Read<std::uint32_t>(file, material + 4)))) {
            continue;
        }
        // The mesh holds its number of vertex buffers at 40 and the place of their index list at
        // 44. Only the first buffer is read.
        if (Read<std::int32_t>(file, mesh + 40) < 1) {
            continue;
        }
        const std::int32_t buffer_index = Read<std::int32_t>(file, Read<std::uint32_t>(file, mesh + 44));
        if (buffer_index < 0 || buffer_index >= f.buffers) {
            continue;
        }
        const std::uint64_t buffer = f.buffer_table + 32 * static_cast<std::uint64_t>(buffer_index);
        const std::int32_t layout_index = Read<std::int32_t>(file, buffer + 4);
        const std::int32_t vertex_size = Read<std::int32_t>(file, buffer + 8);
        const std::uint32_t vertex_count = Read<std::uint32_t>(file, buffer + 12);
        const std::uint64_t vertices = f.data + Read<std::uint32_t>(file, buffer + 28);
        if (layout_index < 0 || layout_index >= f.layouts || vertex_size < 1 || vertex_count < 1) {
            continue;
        }
        auto found = layout_cache.find(layout_index);
        if (found == layout_cache.end()) {
            found = layout_cache
                        .emplace(layout_index,
                                 ReadLayout(file, f.layout_table + 16 * static_cast<std::uint64_t>(layout_index)))
                        .first;
        }
        // The reference stays valid while later layouts are added, because std::map does not move
        // its entries.
        const Layout& layout = found->second;
        if (!layout.position) {
            continue;
        }
        const std::int64_t p_signed = static_cast<std::int64_t>(vertices) + *layout.position;
        const std::uint64_t stride = static_cast<std::uint64_t>(vertex_size);
        // Limits the vertex count by division first, so that the product in the next range check
        // cannot overflow.
        if (p_signed < 0 || static_cast<std::uint64_t>(vertex_count - 1) > file.size() / stride) {
            continue;
        }
        const std::uint64_t p = static_cast<std::uint64_t>(p_signed);
        // The last vertex needs only the 12 bytes of its position, not a full stride. This one
        // check covers the position of every index below vertex_count, which is what `emit` tests.
        if (!Holds(file, p, stride * (vertex_count - 1) + 12)) {
            continue;
        }
        std::uint32_t code = 0;
        if (codes && material_valid) {
            auto cached = code_cache.find(material_index);
            if (cached == code_cache.end()) {
                cached = code_cache.emplace(material_index, SurfaceCodeOf(f, material, resolver)).first;
            }
            code = cached->second;
        }
        // Drops triangles with a repeated corner, such as those that join strips, and those with
        // an index outside the buffer. The latter also removes strip restarts.
        const auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            if (a == b || b == c || a == c || a >= vertex_count || b >= vertex_count || c >= vertex_count) {
                return;
            }
            // Tested after the triangle has proved usable, so a model with exactly triangle_cap
            // triangles does not count as capped.
            if (triangles >= triangle_cap) {
                capped = true;
                return;
            }
            ++triangles;
            for (const std::uint32_t v : {a, b, c}) {
                float xyz[3];
                QmArtBytes::ReadVec3(file, p + stride * v, xyz);
                out_positions.insert(out_positions.end(), xyz, xyz + 3);
                if (uvs) {
                    // Two pairs are written for each vertex whatever the layout holds, zeros where
                    // one is missing or lies outside the file. Vertex v of the output thus has its
                    // coordinates at 4 x v.
                    for (int s = 0; s < 2; ++s) {
                        float uv[2] = {0, 0};
                        if (s < layout.filled) {
                            const UvSlot& slot = layout.slots[s];
                            const std::int64_t at = static_cast<std::int64_t>(vertices + stride * v) + slot.offset;
                            if (QmArtBytes::HoldsSigned(file, at, 8)) {
                                const auto u = static_cast<std::uint64_t>(at);
                                if (slot.type == 1) {
                                    uv[0] = QmArtBytes::Load<float>(file, u);
                                    uv[1] = QmArtBytes::Load<float>(file, u + 4);
                                } else {
                                    // The second pair of a type 22 member lies 4 bytes after the
                                    // first.
                                    const std::uint64_t q = u + 4 * static_cast<std::uint64_t>(slot.pair);
                                    uv[0] = static_cast<float>(Read<std::int16_t>(file, q)) / divisor;
                                    uv[1] = static_cast<float>(Read<std::int16_t>(file, q + 2)) / divisor;
                                }
                            }
                        }
                        out_uvs.insert(out_uvs.end(), uv, uv + 2);
                    }
                }
            }
            if (codes) {
                out_codes.push_back(code);
            }
        };
        // The mesh holds its number of face sets at 32 and the place of their index list at 36.
        const std::int32_t set_count = Read<std::int32_t>(file, mesh + 32);
        const std::uint64_t set_list = Read<std::uint32_t>(file, mesh + 36);
        for (std::int32_t k = 0; k < set_count && !capped; ++k) {
            const std::uint64_t entry = set_list + 4 * static_cast<std::uint64_t>(k);
            if (!Holds(file, entry, 4)) {
                break;
            }
            const std::int32_t set_index = QmArtBytes::Load<std::int32_t>(file, entry);
            if (set_index < 0 || set_index >= f.face_sets) {
                continue;
            }
            const std::uint64_t set = f.face_set_table + 32 * static_cast<std::uint64_t>(set_index);
            const std::uint32_t flags = Read<std::uint32_t>(file, set);
            // Leaves out face sets with bit 24 or 25 set: flags 0x01000000 are skipped, 0x80000000
            // are not.
            if ((flags >> 24) & 3u) {
                continue;
            }
            const bool strip = Read<std::uint8_t>(file, set + 4) != 0;
            const std::uint32_t count = Read<std::uint32_t>(file, set + 8);
            const std::uint64_t indices = f.data + Read<std::uint32_t>(file, set + 12);
            std::int32_t bits = Read<std::int32_t>(file, set + 24);
            if (bits == 0) {
                bits = static_cast<std::int32_t>(f.default_index_bits);
            }
            const std::uint64_t width = bits == 32 ? 4 : 2;
            // Checks the whole index run once, which is why `index` below can use Load without a
            // test of its own.
            if (count < 3 || !Holds(file, indices, width * count)) {
                continue;
            }
            const auto index = [&](std::uint64_t i) -> std::uint32_t {
                if (width == 4) {
                    return QmArtBytes::Load<std::uint32_t>(file, indices + 4 * i);
                }
                const std::uint16_t v = QmArtBytes::Load<std::uint16_t>(file, indices + 2 * i);
                // 0xFFFF separates strips in 16-bit indices. Widening it makes it fail the vertex
                // count test in `emit`; left as it is, it would name vertex 65535 in a large
                // buffer.
                return v == 0xFFFF ? 0xFFFFFFFFu : v;
            };
            if (strip) {
                // Each index from the third on closes a triangle with the two before it: 0, 1, 2,
                // 3 gives (0, 1, 2) and (1, 2, 3). The corners are not swapped on every other
                // triangle, so the winding of the output alternates.
                for (std::uint64_t i = 0; i + 2 < count && !capped; ++i) {
                    emit(index(i), index(i + 1), index(i + 2));
                }
            } else {
                // One or two indices left over at the end are ignored: 7 indices give 2 triangles.
                for (std::uint64_t i = 2; i < count && !capped; i += 3) {
                    emit(index(i - 2), index(i - 1), index(i));
                }
            }
        }
    }
    positions.insert(positions.end(), out_positions.begin(), out_positions.end());
    if (codes) {
        codes->insert(codes->end(), out_codes.begin(), out_codes.end());
    }
    if (uvs) {
        uvs->insert(uvs->end(), out_uvs.begin(), out_uvs.end());
    }
    return !capped;
}

// Reads the fixup tables, finds mesh and physics system objects by class name, collects the bodies
// that place the meshes and appends each mesh once per body. Like AppendTriangles it returns false
// when capped but still appends what fitted; it also returns false when the file has no mesh
// object.
bool AppendCollisionTriangles(Bytes file, std::vector<float>& positions, std::size_t triangle_cap) {
    static constexpr std::uint8_t kMagic[8] = {0x57, 0xE0, 0xE0, 0x57, 0x10, 0xC0, 0xC0, 0x10};
    if (file.size() < 256 || !std::equal(kMagic, kMagic + 8, file.begin())) {
        return false;
    }
    // Section headers sit at 64 + G; a G that puts them before the file's start
    // leaves nothing to read.
    const std::int64_t g = Read<std::int16_t>(file, 62);
    if (g < -64) {
        return false;
    }
    // The smallest field asked for is 84 and g is at least -64, so the sum is never negative when
    // it is cast.
    const auto field = [&](std::int64_t at) { return Read<std::uint32_t>(file, static_cast<std::uint64_t>(g + at)); };
    const std::uint64_t names = field(84);
    Packfile pf;
    pf.file = file;
    pf.data = field(212);
    const std::uint64_t local = field(216);
    const std::uint64_t global = field(220);
    const std::uint64_t virtuals = field(224);
    const std::uint64_t exports = field(228);
    // The three tables lie one after another, each ending where the next begins. Their order and
    // their common end are checked here, so the entries read below lie inside the file.
    if (pf.data + exports > file.size() || !(local <= global && global <= virtuals && virtuals <= exports)) {
        return false;
    }
    for (std::uint64_t e = local; e + 8 <= global; e += 8) {
        const std::int32_t source = pf.Get<std::int32_t>(e);
        // -1 marks an unused entry. The casts through uint32_t keep other values from being
        // widened with their sign.
        if (source != -1) {
            pf.pointers[static_cast<std::uint32_t>(source)] = static_cast<std::uint32_t>(pf.Get<std::int32_t>(e + 4));
        }
    }
    for (std::uint64_t e = global; e + 12 <= virtuals; e += 12) {
        const std::int32_t source = pf.Get<std::int32_t>(e);
        // Entries here are source, section and target. Section 2 is the one that pf.data belongs
        // to: its header field at 212 lies two 64-byte headers after the one at 84. Targets in
        // other sections would be wrong relative to pf.data.
        if (source != -1 && pf.Get<std::int32_t>(e + 4) == 2) {
            pf.pointers[static_cast<std::uint32_t>(source)] = static_cast<std::uint32_t>(pf.Get<std::int32_t>(e + 8));
        }
    }
    std::vector<std::uint64_t> meshes, systems;
    bool any_virtual = false;
    for (std::uint64_t e = virtuals; e + 12 <= exports; e += 12) {
        any_virtual = true;
        const std::int32_t object = pf.Get<std::int32_t>(e);
        const std::uint64_t name_at = names + pf.Get<std::uint32_t>(e + 8);
        // Must come before the view is made: a name past the end would make file.size() - name_at
        // wrap round.
        if (object == -1 || name_at > file.size()) {
            continue;
        }
        std::string_view name(reinterpret_cast<const char*>(file.data() + name_at), file.size() - name_at);
        // Without a terminator find returns npos, and min then cuts the name at kMaxName.
        name = name.substr(0, std::min(name.find('\0'), kMaxName));
        if (name == "hknpCompressedMeshShapeData") {
            meshes.push_back(static_cast<std::uint32_t>(object));
        } else if (name == "hknpPhysicsSystemData") {
            systems.push_back(static_cast<std::uint32_t>(object));
        }
    }
    if (!any_virtual) {
        return false;
    }

    // One placed copy of a mesh. Several bodies may name the same mesh, and each gives its own
    // triangles.
    struct Body {
        std::uint64_t mesh;
        float rotation[3][3];
        float position[3];
    };
    std::vector<Body> bodies;
    for (const std::uint64_t s : systems) {
        // The system holds the pointer to its bodies at 64 and their number at 72; each body takes
        // 96 bytes and begins with the pointer to its shape.
        const auto array = pf.Pointer(s + 64);
        const std::uint32_t count = std::min<std::uint32_t>(pf.Get<std::uint32_t>(s + 72), kMostBodies);
        if (!array) {
            continue;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t b = *array + 96 * std::uint64_t{i};
            if (!pf.Inside(b, 96)) {
                break;
            }
            const auto shape = pf.Pointer(b);
            if (!shape) {
                continue;
            }
            // The mesh pointer is looked for at 88 in the shape and, when that is missing or names
            // none of the meshes found, at 96. A pointer that matches no mesh does no harm: the
            // body is then never used.
            std::optional<std::uint64_t> mesh = pf.Pointer(*shape + 88);
            if (!mesh || std::find(meshes.begin(), meshes.end(), *mesh) == meshes.end()) {
                mesh = pf.Pointer(*shape + 96);
            }
            if (!mesh) {
                continue;
            }
            Body body{};
            body.mesh = *mesh;
            for (int k = 0; k < 3; ++k) {
                body.position[k] = pf.Get<float>(b + 48 + 4 * k);
            }
            float q[4];
            for (int k = 0; k < 4; ++k) {
                q[k] = pf.Get<float>(b + 64 + 4 * k);
            }
            float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            // Written as a negated comparison so that a NaN length is caught as well. An all-zero
            // quaternion stays zero after the division and gives the identity matrix.
            if (!(length > 1e-9f)) {
                length = 1e-9f;
            }
            const float x = q[0] / length, y = q[1] / length, z = q[2] / length, w = q[3] / length;
            // The rotation matrix of the unit quaternion, stored as x, y, z, w. (0, 1, 0, 0) gives
            // the diagonal -1, 1, -1, half a turn about the y axis.
            const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                   {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                   {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
            std::copy(&r[0][0], &r[0][0] + 9, &body.rotation[0][0]);
            bodies.push_back(body);
        }
    }

    std::vector<float> out;
    bool capped = false;
    // Cannot go below zero, since both places that add to `out` first make sure that the triangles
    // fit.
    const auto room = [&] { return triangle_cap - out.size() / 9; };
    for (const std::uint64_t m : meshes) {
        if (capped) {
            break;
        }
        // One triangle past the room tells that the cap was reached.
        const std::vector<float> own = DecodeMesh(pf, m, std::min(room(), SIZE_MAX - 1) + 1);
        bool used = false;
        for (const Body& body : bodies) {
            if (body.mesh != m) {
                continue;
            }
            used = true;
            // A placed copy is added whole or not at all, and the first that does not fit ends the
            // work for all meshes.
            if (own.size() / 9 > room()) {
                capped = true;
                break;
            }
            for (std::size_t i = 0; i + 2 < own.size(); i += 3) {
                for (int k = 0; k < 3; ++k) {
                    // Rotation first, then the body's position, taking the mesh from its own space
                    // to that of the file.
                    out.push_back(body.rotation[k][0] * own[i] + body.rotation[k][1] * own[i + 1] +
                                  body.rotation[k][2] * own[i + 2] + body.position[k]);
                }
            }
        }
        // A mesh that no body places is added in its own coordinates, cut to the room left. With
        // room for 2 and 3 triangles decoded, 18 of 27 floats are taken and the result counts as
        // capped.
        if (!used && !capped) {
            const std::size_t take = std::min(own.size(), room() * 9);
            capped = take < own.size();
            out.insert(out.end(), own.begin(), own.begin() + static_cast<std::ptrdiff_t>(take));
        }
    }
    positions.insert(positions.end(), out.begin(), out.end());
    return !meshes.empty() && !capped;
}

} // namespace QmMapArt
