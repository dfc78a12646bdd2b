/*
 * Reads test programs from a corpus directory, each a pair of a .s text and a .bin of machine
 * words. LoadProgram reads the text, hands it to ParseHeader, then checks the binary and takes the
 * program's hash from its second word. ParseHeader works through the leading // comment lines as
 * "key: value" pairs, using the small parsers at the top for numbers, repeats and array addresses.
 * Order matters in a header: arrays and outputs are looked up by name among those already read,
 * except in ULP bounds. Failures come back as an empty optional or false, with the reason in
 * `error` where there is one.
 */
#include "gcn/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace GcnHarness {
namespace {

// Base 0 lets strtoull take decimal, 0x hex and leading-0 octal, so "010" is 8. The whole text
// must be consumed: "12x" and an empty string fail, and so does 0x100000000, which no longer fits
// 32 bits. `out` is written only on success.
bool ParseWord(const std::string& text, u32& out) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<u32>(value);
    return true;
}

// Splits at whitespace, so runs of blanks give no empty fields and a blank text gives an empty
// vector. Callers test for that before taking element 0.
std::vector<std::string> Fields(const std::string& text) {
    std::istringstream in{text};
    return {std::istream_iterator<std::string>{in}, {}};
}

// Appends to `out` without clearing it, so a key given on several lines accumulates. On failure
// the words before the bad field stay in `out`.
bool ParseWords(const std::string& text, std::vector<u32>& out) {
    for (const std::string& field : Fields(text)) {
        u32 word = 0;
        if (!ParseWord(field, word)) {
            return false;
        }
        out.push_back(word);
    }
    return true;
}

/// Words of which a field N*W stands for N copies of W.
bool ParseRepeatedWords(const std::vector<std::string>& fields, std::vector<u32>& out) {
    for (const std::string& field : fields) {
        const size_t star = field.find('*');
        u32 count = 1;
        u32 word = 0;
        // A field without a star keeps count 1. With one, "3*0x10" splits into count 3 and word
        // 0x10 and appends 0x10 three times; "0*5" appends nothing. The 4096 cap applies to a
        // single field and keeps a mistyped count from allocating a huge array.
        if (star == std::string::npos ? !ParseWord(field, word)
                                      : !ParseWord(field.substr(0, star), count) ||
                                            !ParseWord(field.substr(star + 1), word) || count > 4096) {
            return false;
        }
        out.insert(out.end(), count, word);
    }
    return true;
}

// Gives a position rather than a pointer: the vector of arrays still grows while the header is
// read, which would leave pointers dangling, whereas arrays are only appended and so keep their
// index.
std::optional<size_t> FindArray(const std::vector<HostArray>& arrays, const std::string& name) {
    for (size_t i = 0; i < arrays.size(); ++i) {
        if (arrays[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

/// "@a", "@a.hi", numbers, joined by |.
bool ParseUserWord(const std::string& text, const std::vector<HostArray>& arrays, UserWord& out) {
    // Takes "@a.hi|0x100000" in two rounds: the first records array a with the high flag in
    // `addresses`, the second ORs 0x100000 into `constant`. After the last part `start` is size +
    // 1, which ends the loop. Because start == size still runs a round, an empty text or a
    // trailing bar yields an empty part, which ParseWord refuses.
    size_t start = 0;
    while (start <= text.size()) {
        const size_t bar = std::min(text.find('|', start), text.size());
        const std::string part = text.substr(start, bar - start);
        if (!part.empty() && part[0] == '@') {
            const bool high = part.ends_with(".hi");
            // Drops the leading @ and, when present, the three characters of ".hi": "@a.hi" has 5
            // characters, 5 - 1 - 3 = 1, leaving "a".
            const std::string name = part.substr(1, part.size() - 1 - (high ? 3 : 0));
            const std::optional<size_t> index = FindArray(arrays, name);
            if (!index) {
                return false;
            }
            out.addresses.emplace_back(*index, high);
        } else {
            u32 word = 0;
            if (!ParseWord(part, word)) {
                return false;
            }
            out.constant |= word;
        }
        start = bar + 1;
    }
    return true;
}

template <typename T>
bool ParseTriple(const std::string& text, std::array<T, 3>& out) {
    std::vector<u32> words;
    if (!ParseWords(text, words) || words.size() != 3) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        out[i] = static_cast<T>(words[i]);
    }
    return true;
}

} // namespace

// Collects the header key by key, then checks what can only be judged once it is complete: that a
// stage was given, that outputs and expectations fit together, and that ULP bounds name real
// outputs. Blank lines, comments without a colon and unknown keys are skipped, so prose may stand
// among the keys, but a misspelt key is passed over silently too.
std::optional<Header> ParseHeader(const std::string& source, std::string& error) {
    Header header;
    // ULP bounds wait here by register name until the header is read, so an ulp line may come
    // before the outputs line it refers to.
    std::vector<std::pair<std::string, u32>> ulp_names;
    std::istringstream in{source};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) {
            continue;
        }
        if (line.compare(start, 2, "//") != 0) {
            break;  // the header ends at the first line that is not a comment
        }
        const std::string body = line.substr(start + 2);
        const size_t colon = body.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = body.substr(0, colon);
        // Only leading blanks go. A blank between key and colon stays in the key, which then
        // matches nothing and is ignored.
        key.erase(0, key.find_first_not_of(" \t"));
        const std::string value = body.substr(colon + 1);
        const auto fail = [&](const char* what) {
            error = fmt::format("line {}: {} ({})", number, what, line);
            return std::nullopt;
        };
        if (key == "stage") {
            header.stage = Fields(value).empty() ? "" : Fields(value)[0];
            if (header.stage != "compute") {
                return fail("only compute programs run here");
            }
        } else if (key == "user_data") {
            for (const std::string& field : Fields(value)) {
                UserWord word;
                if (!ParseUserWord(field, header.arrays, word)) {
                    return fail("a user-data word is numbers and @array parts joined by |");
                }
                // The two vectors run in parallel: `user_data` has just the constant bits of a
                // word, while `user_words` also keeps which array addresses belong in it.
                header.user_words.push_back(word);
                header.user_data.push_back(word.constant);
            }
            if (header.user_data.size() > 16) {
                return fail("user data are at most 16 words");
            }
        } else if (key == "array") {
            const std::vector<std::string> fields = Fields(value);
            HostArray array;
            if (fields.empty()) {
                return fail("an array has a name");
            }
            array.name = fields[0];
            // "buf+8" declares an array called buf with misalign 8; later lines refer to it as
            // buf, without the suffix.
            if (array.name.ends_with("+8")) {
                array.name.resize(array.name.size() - 2);
                array.misalign = 8;
            }
            bool words_valid = true;
            for (auto field = fields.begin() + 1; field != fields.end() && words_valid; ++field) {
                if (field->find('@') != std::string::npos) {
                    UserWord word;
                    words_valid = ParseUserWord(*field, header.arrays, word);
                    // Notes the index the word is about to take, so this must come before the
                    // push_back. The pushed constant holds the place for the address. An array can
                    // refer only to arrays declared above it, not to itself, since it joins
                    // header.arrays after its words are parsed.
                    array.address_words.emplace_back(array.words.size(), word);
                    array.words.push_back(word.constant);
                } else {
                    words_valid = ParseRepeatedWords({*field}, array.words);
                }
            }
            if (!words_valid || array.words.empty() || FindArray(header.arrays, array.name)) {
                return fail("an array is a new name and its words");
            }
            header.arrays.push_back(std::move(array));
        } else if (key == "array_expect") {
            const std::vector<std::string> fields = Fields(value);
            const std::optional<size_t> index =
                fields.empty() ? std::nullopt : FindArray(header.arrays, fields[0]);
            if (!index) {
                return fail("expected words of an array named before");
            }
            HostArray& array = header.arrays[*index];
            // Expected words and a reference function exclude each other for an array. A second
            // array_expect line for the same array appends to the first and then fails the size
            // comparison.
            if (!array.reference.empty() ||
                !ParseRepeatedWords({fields.begin() + 1, fields.end()}, array.expect) ||
                array.expect.size() != array.words.size()) {
                return fail("an array's expected words are as many as its words");
            }
        } else if (key == "array_reference") {
            const std::vector<std::string> fields = Fields(value);
            const std::optional<size_t> index =
                fields.size() != 2 ? std::nullopt : FindArray(header.arrays, fields[0]);
            if (!index || !header.arrays[*index].expect.empty()) {
                return fail("an array named before and the function of its expected words");
            }
            header.arrays[*index].reference = fields[1];
        } else if (key == "workgroup") {
            if (!ParseTriple(value, header.workgroup) || header.GroupSize() == 0 ||
                header.GroupSize() > 1024) {
                return fail("a workgroup is three sizes of 1 to 1024 threads");
            }
        } else if (key == "groups") {
            if (!ParseTriple(value, header.groups) ||
                std::ranges::any_of(header.groups, [](u32 n) { return n == 0 || n > 64; })) {
                return fail("groups are three counts of 1 to 64");
            }
        } else if (key == "lds") {
            // A value with no field becomes "", which ParseWord refuses. Zero passes, and the
            // largest accepted size is 511 * 512 = 261632 bytes.
            if (!ParseWord(Fields(value).empty() ? "" : Fields(value)[0], header.lds_size) ||
                header.lds_size % 512 != 0 || header.lds_size > 511 * 512) {
                return fail("the LDS size is bytes in 512-byte steps");
            }
        } else if (key == "tgid_enable") {
            if (!ParseTriple(value, header.tgid_enable) ||
                std::ranges::any_of(header.tgid_enable, [](u8 bit) { return bit > 1; })) {
                return fail("tgid_enable is three bits");
            }
        } else if (key == "outputs") {
            for (const std::string& field : Fields(value)) {
                SinkRegister reg;
                if (!SinkRegister::Parse(field, reg)) {
                    return fail("not a register");
                }
                header.outputs.push_back(reg);
            }
        } else if (key == "expect") {
            if (!ParseWords(value, header.expect)) {
                return fail("expected words are numbers");
            }
        } else if (key == "reference") {
            header.reference = Fields(value).empty() ? "" : Fields(value)[0];
        } else if (key == "ulp") {
            for (const std::string& field : Fields(value)) {
                const size_t eq = field.find('=');
                u32 ulps = 0;
                if (eq == std::string::npos || !ParseWord(field.substr(eq + 1), ulps)) {
                    return fail("ULP bounds are register=count");
                }
                ulp_names.emplace_back(field.substr(0, eq), ulps);
            }
        } else if (key == "permutation") {
            for (const std::string& field : Fields(value)) {
                SinkRegister reg;
                // Looked up at once, unlike ULP bounds, so the outputs line must come first. What
                // is stored is the position in header.outputs: with outputs v0 v1, the field v1
                // gives 1.
                const auto it = SinkRegister::Parse(field, reg) ? std::ranges::find(header.outputs, reg)
                                                              : header.outputs.end();
                if (it == header.outputs.end()) {
                    return fail("a permutation is of an output named before");
                }
                header.permutation.push_back(static_cast<size_t>(it - header.outputs.begin()));
            }
        } else if (key == "float64") {
            // For a blank value find_first_not_of returns npos, and substr would throw on it; the
            // min turns it into the size and so into an empty word. Trailing blanks are not
            // stripped.
            const std::string word = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
            if (word != "off") {
                return fail("float64 takes only off");
            }
            header.float64_off = true;
        } else if (key == "failure") {
            // Keeps the rest of the line, inner blanks included, as the failure text. A blank
            // value leaves it empty, which counts as no failure in the checks below.
            header.failure = value.substr(value.find_first_not_of(" \t") == std::string::npos
                                              ? value.size()
                                              : value.find_first_not_of(" \t"));
        }
    }
    if (header.stage.empty()) {
        error = "no stage";
        return std::nullopt;
    }
    // A program with a failure text needs no outputs or expectations, so these checks are skipped
    // for it.
    if (header.failure.empty()) {
        if (header.outputs.empty()) {
            error = "no outputs";
            return std::nullopt;
        }
        // Equal emptiness means both or neither were given; exactly one source of expected results
        // is accepted.
        if (header.reference.empty() == header.expect.empty()) {
            error = "either expected words or a reference";
            return std::nullopt;
        }
        if (!header.expect.empty() && header.expect.size() != header.outputs.size()) {
            error = fmt::format("{} expected words for {} outputs", header.expect.size(),
                                header.outputs.size());
            return std::nullopt;
        }
    }
    for (const auto& [name, ulps] : ulp_names) {
        SinkRegister reg;
        const auto it = SinkRegister::Parse(name, reg) ? std::ranges::find(header.outputs, reg)
                                                      : header.outputs.end();
        if (it == header.outputs.end()) {
            error = fmt::format("ULP bound for {}, which is no output", name);
            return std::nullopt;
        }
        // Bounds are keyed by output position, so a later bound for the same register replaces the
        // earlier one.
        header.ulp[static_cast<size_t>(it - header.outputs.begin())] = ulps;
    }
    return header;
}

std::filesystem::path CorpusDir() {
    const char* dir = std::getenv("QM_GCN_CORPUS_DIR");
    return dir != nullptr ? std::filesystem::path{dir} : std::filesystem::current_path();
}

std::vector<std::string> CorpusNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a directory that can't be opened gives an empty list instead of an
    // exception. Directory order is unspecified, hence the sort below, which keeps the order of
    // names the same between runs.
    for (const auto& entry : std::filesystem::directory_iterator{CorpusDir(), ec}) {
        if (entry.path().extension() == ".s") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::ranges::sort(names);
    return names;
}

// `name` is a file stem as CorpusNames returns it. A file that can't be opened reads as empty, so
// the size checks cover missing files as well.
std::optional<CorpusProgram> LoadProgram(const std::string& name, std::string& error) {
    const std::filesystem::path base = CorpusDir() / name;
    std::ifstream source_file{base.string() + ".s"};
    const std::string source{std::istreambuf_iterator<char>{source_file}, {}};
    if (source.empty()) {
        error = fmt::format("{}.s is missing or empty", base.string());
        return std::nullopt;
    }
    std::optional<Header> header = ParseHeader(source, error);
    if (!header) {
        error = fmt::format("{}.s: {}", name, error);
        return std::nullopt;
    }
    std::ifstream code_file{base.string() + ".bin", std::ios::binary};
    const std::vector<char> bytes{std::istreambuf_iterator<char>{code_file}, {}};
    // At least two words are needed because code[0] and code[1] are read below. A 12-byte file
    // gives 3 words; 10 bytes are refused, as they would leave half a word.
    if (bytes.size() < 8 || bytes.size() % 4 != 0) {
        error = fmt::format("{}.bin is missing or not whole words", name);
        return std::nullopt;
    }
    CorpusProgram program{name, std::move(*header), std::vector<u32>(bytes.size() / 4), 0};
    std::memcpy(program.code.data(), bytes.data(), bytes.size());
    // The first word is the move instruction whose literal operand is the word after it, so this
    // check must pass before code[1] can be taken as the hash.
    if (program.code[0] != 0xBEEB03FF) {
        error = fmt::format("{} does not start with s_mov_b32 vcc_hi, <hash>", name);
        return std::nullopt;
    }
    program.hash = program.code[1];
    return program;
}

} // namespace GcnHarness
