/*
 * Turns boot and patch models into bytes, with every number a little-endian 64-bit word. Serialize
 * writes the header, the fields its version has, bindings, segments, names, relocations and the
 * image in that order. A count or size override changes only the written field, not the data that
 * follows it. AddImport and AppendPage grow a model beforehand and return the index or offset by
 * which its other entries refer to the new part.
 */
#include "boot_model.h"

#include "nid/nid.h"

#include <algorithm>

namespace BootTool {

namespace {

void Put(std::string& out, std::uint64_t value) {
    out += Word(value);
}

std::string Finish(std::string out, std::optional<std::size_t> cut_at) {
    // Only shortens: a cut at or past the end leaves the file whole.
    if (cut_at && *cut_at < out.size()) {
        out.resize(*cut_at);
    }
    return out;
}

} // namespace

std::string Word(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: 0x1234 becomes 34 12 and six zeros.
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::string Serialize(const BootModel& m, Layout* layout) {
    // Eight bytes by default, such as "QMPROBE5"; an override of another length shifts everything
    // after it.
    std::string out = m.magic.value_or("QMPROBE" + std::to_string(m.version));
    Put(out, m.image_size_field.value_or(m.image.size()));
    Put(out, m.entry_offset);
    Put(out, m.segment_count_field.value_or(m.segments.size()));
    Put(out, m.relocations.size());
    Put(out, m.imports.size());
    if (m.version >= 2) {
        Put(out, m.capabilities);
    }
    const std::uint64_t bindings = m.binding_count_field.value_or(m.bindings.size());
    const auto put_module = [&out](const Module& mod, bool with_id) {
        Put(out, mod.offset);
        Put(out, mod.size);
        Put(out, mod.init_offset);
        Put(out, mod.tls_template);
        Put(out, mod.tls_memsz);
        Put(out, mod.tls_filesz);
        if (with_id) {
            Put(out, mod.tls_id);
        }
    };
    if (m.version == 3 || m.version == 4) {
        // These versions hold exactly one module: the first, or an all-zero one when the list is
        // empty, without its tls_id.
        put_module(m.modules.empty() ? Module{} : m.modules.front(), false);
        Put(out, bindings);
        Put(out, m.procparam_offset);
        if (m.version == 4) {
            Put(out, m.tls_offset);
            Put(out, m.tls_filesz);
            Put(out, m.tls_memsz);
            Put(out, m.tls_align);
        }
    } else if (m.version >= 5) {
        Put(out, m.procparam_offset);
        Put(out, m.tls_offset);
        Put(out, m.tls_filesz);
        Put(out, m.tls_memsz);
        Put(out, m.tls_align);
        Put(out, m.module_count_field.value_or(m.modules.size()));
        for (const Module& mod : m.modules) {
            put_module(mod, true);
        }
        Put(out, bindings);
    }
    if (m.version >= 3) {
        for (const Binding& b : m.bindings) {
            Put(out, b.import_index);
            Put(out, b.offset);
            Put(out, b.kind);
        }
    }
    for (const Segment& s : m.segments) {
        Put(out, s.offset);
        Put(out, s.size);
        Put(out, s.flags);
    }
    Layout l;
    l.names = out.size();
    for (const std::string& name : m.imports) {
        // Longer names are cut, and one of 128 characters or more fills its field with no zero
        // after it.
        std::string entry = name.substr(0, 128);
        entry.resize(128, '\0');
        out += entry;
    }
    l.relocations = out.size();
    for (const Relocation& r : m.relocations) {
        Put(out, r.offset);
        Put(out, r.kind);
        Put(out, r.value);
        Put(out, r.addend);
    }
    l.image = out.size();
    out += m.image;
    out += m.trailing;
    // Measured before cut_at applies, so it can exceed the length of the returned string.
    l.size = out.size();
    if (layout != nullptr) {
        *layout = l;
    }
    return Finish(std::move(out), m.cut_at);
}

std::uint64_t AddImport(BootModel& model, const std::string& name) {
    // A repeated name gets its existing index, so indices already handed out stay valid.
    const auto it = std::find(model.imports.begin(), model.imports.end(), name);
    if (it != model.imports.end()) {
        return static_cast<std::uint64_t>(it - model.imports.begin());
    }
    model.imports.push_back(name);
    return model.imports.size() - 1;
}

std::uint64_t AppendPage(BootModel& model, std::optional<std::uint64_t> flags, std::string_view bytes) {
    // Rounds up to a page: an image of 5000 bytes gives offset 8192 and grows to 12288, the gap
    // zero-filled.
    const std::uint64_t offset = (model.image.size() + kPage - 1) / kPage * kPage;
    model.image.resize(offset + kPage, '\0');
    // The bytes must fit in one page; more would lengthen the image past the segment added below.
    model.image.replace(offset, bytes.size(), bytes);
    if (flags) {
        model.segments.push_back({offset, kPage, *flags});
    }
    return offset;
}

std::string Nid(std::string_view symbol) {
    // Before ::, lookup considers only namespaces and types, so this does not find the function
    // itself.
    return Nid::FromSymbol(symbol);
}

std::string SerializePatch(const PatchModel& m) {
    std::string out = m.magic.value_or("QMPATCH2");
    Put(out, m.link_base);
    Put(out, m.write_count_field.value_or(m.writes.size()));
    for (const PatchWrite& w : m.writes) {
        // Each write is its offset, its length and then the raw bytes, with no padding between
        // writes.
        Put(out, w.offset);
        Put(out, w.bytes.size());
        out += w.bytes;
    }
    out += m.trailing;
    return Finish(std::move(out), m.cut_at);
}

} // namespace BootTool
