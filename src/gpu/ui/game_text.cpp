// BND4 archives, FMG message files and the book of game names over them.

#include "gpu/ui/game_text.h"

#include <array>
#include <utility>

#include "gpu/ui/art_bytes.h"
#include "gpu/ui/game_art.h"

namespace QmGameArt {
namespace {

using QmArtBytes::Holds;
using QmArtBytes::Load;

constexpr std::uint32_t kMaxBnd4Files = 1000;
constexpr std::uint64_t kMinBnd4Entry = 36;
constexpr std::uint32_t kMaxFmgGroups = 100000;
constexpr std::int64_t kMaxFmgGroupSpan = 100000;

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16LE from `at` up to a 0 unit or the end of the file. A high surrogate
// without its low surrogate ends the text.
std::string Utf16Text(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    std::string text;
    for (; Holds(bytes, at, 2); at += 2) {
        const std::uint16_t unit = Load<std::uint16_t>(bytes, at);
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::uint16_t low = Holds(bytes, at + 2, 2) ? Load<std::uint16_t>(bytes, at + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                break;
            }
            AppendUtf8(text, 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
            at += 2;
            continue;
        }
        AppendUtf8(text, unit);
    }
    return text;
}

struct FolderRow {
    std::string_view code;
    std::string_view folder;
};

constexpr std::array<FolderRow, 20> kFolders{{
    {"en", "engus"},    {"ru", "rusru"}, {"ja", "jpnjp"}, {"fr", "frafr"},    {"es", "spaes"},
    {"es_419", "spaar"}, {"de", "deude"}, {"it", "itait"}, {"nl", "nldnl"},    {"pt", "porpt"},
    {"ko", "korkr"},    {"zh_TW", "zhotw"}, {"zh_CN", "zhocn"}, {"fi", "finfi"}, {"sv", "swese"},
    {"da", "dandk"},    {"no", "norno"}, {"pl", "polpl"}, {"pt_BR", "porbr"}, {"tr", "turtr"},
}};

constexpr std::string_view kEnglishFolder = "engus";

} // namespace

std::map<std::int32_t, std::span<const std::uint8_t>> Bnd4Files(std::span<const std::uint8_t> archive) {
    std::map<std::int32_t, std::span<const std::uint8_t>> files;
    if (archive.size() < 64 || !QmArtBytes::StartsWith(archive, "BND4")) {
        return files;
    }
    const std::uint32_t count = Load<std::uint32_t>(archive, 12);
    const std::uint64_t entry_size = Load<std::uint64_t>(archive, 32);
    if (count > kMaxBnd4Files || entry_size < kMinBnd4Entry || entry_size > archive.size()) {
        return files;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = 64 + i * entry_size;
        if (!Holds(archive, entry, 32)) {
            return {};
        }
        const std::int64_t size = Load<std::int64_t>(archive, entry + 8);
        const std::uint32_t offset = Load<std::uint32_t>(archive, entry + 24);
        const std::int32_t id = Load<std::int32_t>(archive, entry + 28);
        if (offset > archive.size()) {
            return {};
        }
        const std::uint64_t length = size == -1 ? archive.size() - offset : static_cast<std::uint64_t>(size);
        if (size < -1 || !Holds(archive, offset, length)) {
            return {};
        }
        files.insert_or_assign(id, archive.subspan(offset, static_cast<std::size_t>(length)));
    }
    return files;
}

GameTextMap ParseFmg(std::span<const std::uint8_t> fmg) {
    GameTextMap texts;
    if (fmg.size() < 32) {
        return texts;
    }
    const std::uint32_t groups = Load<std::uint32_t>(fmg, 12);
    const std::uint64_t table = Load<std::uint64_t>(fmg, 24);
    if (groups < 1 || groups > kMaxFmgGroups) {
        return texts;
    }
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint64_t record = 40 + std::uint64_t{16} * g;
        if (!Holds(fmg, record, 12)) {
            break;
        }
        const std::int32_t index = Load<std::int32_t>(fmg, record);
        const std::int32_t first = Load<std::int32_t>(fmg, record + 4);
        const std::int32_t last = Load<std::int32_t>(fmg, record + 8);
        if (index < 0 || last < first || std::int64_t{last} - first > kMaxFmgGroupSpan) {
            break;
        }
        for (std::int64_t id = first; id <= last; ++id) {
            const std::uint64_t slot_index = static_cast<std::uint64_t>(index) + static_cast<std::uint64_t>(id - first);
            if (table > fmg.size() || !Holds(fmg, table + slot_index * 8, 8)) {
                return texts;
            }
            const std::int64_t at = Load<std::int64_t>(fmg, table + slot_index * 8);
            if (at <= 0) {
                continue;
            }
            texts.insert_or_assign(static_cast<std::uint32_t>(id), Utf16Text(fmg, static_cast<std::uint64_t>(at)));
        }
    }
    return texts;
}

GameTextMap GameText(std::span<const std::uint8_t> archive, std::int32_t file) {
    const auto files = Bnd4Files(archive);
    const auto found = files.find(file);
    return found == files.end() ? GameTextMap{} : ParseFmg(found->second);
}

std::string_view TextFolder(std::string_view language_code) {
    for (const FolderRow& row : kFolders) {
        if (row.code == language_code) {
            return row.folder;
        }
    }
    return kEnglishFolder;
}

std::string TrimSpaces(std::string_view text) {
    while (!text.empty()) {
        if (text.back() == ' ') {
            text.remove_suffix(1);
        } else if (text.front() == ' ') {
            text.remove_prefix(1);
        } else {
            break;
        }
    }
    return std::string(text);
}

std::string GameNames::Named(std::string_view language_code, std::string_view archive, std::int32_t file,
                             std::uint32_t id) {
    const std::string folder(TextFolder(language_code));
    std::string key = folder + "/" + std::string(archive) + "#" + std::to_string(file);
    const GameTextMap* entry = nullptr;
    {
        std::scoped_lock lock(mutex_);
        auto [at, inserted] = loaded_.try_emplace(std::move(key));
        if (inserted) {
            std::vector<std::uint8_t> bytes = reader_("msg/" + folder + "/" + std::string(archive));
            if (bytes.empty()) {
                bytes = reader_("msg/" + std::string(kEnglishFolder) + "/" + std::string(archive));
            }
            if (const auto unpacked = InflateDcx(bytes)) {
                at->second = GameText(*unpacked, file);
            }
        }
        entry = &at->second;
    }
    const auto found = entry->find(id);
    return found == entry->end() ? std::string{} : TrimSpaces(found->second);
}

} // namespace QmGameArt
