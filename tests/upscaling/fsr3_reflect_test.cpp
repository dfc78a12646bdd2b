// The bridge's SPIR-V reflection over the tests' own compiled passes, every
// truncation of them and hand-made modules at the edges, each in a buffer of
// exactly its size (the program runs under the address sanitizer); and the
// reading of a supplied module folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "host_shaders/fake_interpolation_comp.h"
#include "host_shaders/fake_optical_flow_comp.h"

namespace {

using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t MAGIC = 0x07230203;

// Taking the array by reference lets the compiler deduce `N`, so the length comes from the
// generated shader header itself.
template <std::size_t N>
Words Of(const std::uint32_t (&words)[N]) {
    return Words(words, words + N);
}

// `count` is the number reported by the bridge, which can exceed `bindings.size()` when the
// capacity was too small. `bindings` keeps the capacity as its size, so only entries below `count`
// of a successful result mean anything.
struct Reflected {
    std::int32_t result;
    std::uint32_t count;
    std::vector<FfxVkFsr3_3_1_5ReflectedBinding> bindings;
};

/// Reflection of a copy of exactly the given words.
Reflected Reflect(const Words& module, std::uint32_t capacity = FFX_VK_FSR3_MAX_BINDINGS) {
    // A vector may own more memory than its size; a separate allocation of exactly this length
    // puts the sanitizer's guard right after the last word, so reading even one word too many is
    // reported.
    const auto exact = std::make_unique<std::uint32_t[]>(module.size());
    std::copy(module.begin(), module.end(), exact.get());
    Reflected r{};
    r.bindings.resize(capacity);
    // The field works in both directions: room available going in, number of bindings found coming
    // out.
    r.count = capacity;
    r.result = ffxVkFsr3_3_1_5ReflectSpirv(exact.get(), module.size(), r.bindings.data(), &r.count);
    return r;
}

std::int32_t EntryPoint(const Words& module, std::string* name = nullptr) {
    const auto exact = std::make_unique<std::uint32_t[]>(module.size());
    std::copy(module.begin(), module.end(), exact.get());
    // Zero-filled, so that it starts out as a valid empty string for the copy into `name`.
    char out[FFX_VK_FSR3_NAME_CHARS] = {};
    const std::int32_t result =
        ffxVkFsr3_3_1_5ReflectComputeEntryPoint(exact.get(), module.size(), out);
    if (name != nullptr) {
        *name = out;
    }
    return result;
}

/// Word offsets of the instructions after the header.
std::vector<std::size_t> Boundaries(const Words& module) {
    std::vector<std::size_t> at;
    for (std::size_t i = 5; i < module.size(); i += module[i] >> 16) {
        at.push_back(i);
    }
    return at;
}

// `nth` is decremented only on a matching opcode, because `&&` stops earlier otherwise; nth = 1
// therefore skips one match and returns the second. 0 means not found, which is unambiguous since
// offset 0 is the header.
std::size_t FindOp(const Words& module, std::uint32_t opcode, std::size_t nth = 0) {
    for (std::size_t i : Boundaries(module)) {
        if ((module[i] & 0xFFFF) == opcode && nth-- == 0) {
            return i;
        }
    }
    return 0;
}

/// A hand-made module: the header, then instructions.
struct Builder {
    // Header words are magic, version 1.3, generator, id bound and schema. `bound` has to be
    // greater than the ids used in the module.
    explicit Builder(std::uint32_t bound) : words{MAGIC, 0x00010300, 0, bound, 0} {}
    Builder& Op(std::uint32_t opcode, const Words& operands) {
        // The word count includes this first word: opcode 26 with one operand gives 2 << 16 | 26,
        // or 0x0002001A.
        words.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
        words.insert(words.end(), operands.begin(), operands.end());
        return *this;
    }
    static Words Text(const std::string& text) {
        // Rounds up with room for at least one zero byte: "main" takes two words, the second all
        // zero, and 63 characters fill 16 words exactly. The byte copy gives SPIR-V's packing on a
        // little-endian host.
        Words out((text.size() + 4) / 4, 0);
        std::memcpy(out.data(), text.data(), text.size());
        return out;
    }
    static Words Join(Words a, const Words& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    Words words;
};

constexpr std::uint32_t OP_NAME = 5, OP_ENTRY_POINT = 15, OP_TYPE_SAMPLER = 26,
                        OP_TYPE_SAMPLED_IMAGE = 27, OP_TYPE_IMAGE = 25, OP_TYPE_FLOAT = 22,
                        OP_TYPE_STRUCT = 30, OP_TYPE_POINTER = 32, OP_VARIABLE = 59,
                        OP_DECORATE = 71;

// Operand 5 is the GLCompute execution model and 1 is the function id. No such function is
// defined; the entry point query is expected to succeed without it.
Words EntryModule(const std::string& name) {
    Builder b{16};
    b.Op(OP_ENTRY_POINT, Builder::Join({5, 1}, Builder::Text(name)));
    return b.words;
}

/// `count` samplers at bindings 0 .. count - 1.
Words Samplers(std::uint32_t count) {
    Builder b{count + 8};
    b.Op(OP_ENTRY_POINT, Builder::Join({5, count + 4}, Builder::Text("main")));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Decoration 33 is Binding and 34 is DescriptorSet. They precede the types and variables,
        // as SPIR-V's module layout requires, so a reader meets them before the ids they refer to
        // are defined.
        b.Op(OP_DECORATE, {3 + i, 33, i});
        b.Op(OP_DECORATE, {3 + i, 34, 0});
    }
    b.Op(OP_TYPE_SAMPLER, {1});
    b.Op(OP_TYPE_POINTER, {2, 0, 1});
    for (std::uint32_t i = 0; i < count; ++i) {
        b.Op(OP_VARIABLE, {2, 3 + i, 0});
    }
    return b.words;
}

TEST(Fsr3Reflect, TheTestsOwnPassesGiveTheirBindings) {
    const Reflected flow = Reflect(Of(FAKE_OPTICAL_FLOW_COMP));
    ASSERT_EQ(flow.result, 0);
    // Fatal, so that the loop below compares only entries that were really filled in.
    ASSERT_EQ(flow.count, 4u);
    const std::pair<const char*, std::uint32_t> flow_want[] = {
        {"r_input_color", FFX_VK_FSR3_BINDING_SAMPLED_IMAGE},
        {"s_PointClamp", FFX_VK_FSR3_BINDING_SAMPLER},
        {"rw_optical_flow", FFX_VK_FSR3_BINDING_STORAGE_IMAGE},
        {"cb", FFX_VK_FSR3_BINDING_UNIFORM_BUFFER}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(flow.bindings[i].binding, i);
        EXPECT_STREQ(flow.bindings[i].name, flow_want[i].first);
        EXPECT_EQ(flow.bindings[i].descriptor_class, flow_want[i].second) << i;
    }
    const Reflected fi = Reflect(Of(FAKE_INTERPOLATION_COMP));
    ASSERT_EQ(fi.result, 0);
    ASSERT_EQ(fi.count, 5u);
    EXPECT_STREQ(fi.bindings[4].name, "rw_counter");
    EXPECT_EQ(fi.bindings[4].descriptor_class, FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE);
    std::string name;
    EXPECT_EQ(EntryPoint(Of(FAKE_INTERPOLATION_COMP), &name), 0);
    EXPECT_EQ(name, "main");
}

// A cut on an instruction boundary leaves a well-formed but shorter module, so reflection succeeds
// with at most the full number of bindings. A cut elsewhere must fail.
TEST(Fsr3Reflect, EveryTruncationIsAnsweredWithoutReadingPastTheEnd) {
    for (const Words& module : {Of(FAKE_OPTICAL_FLOW_COMP), Of(FAKE_INTERPOLATION_COMP)}) {
        const std::uint32_t full = Reflect(module).count;
        const std::size_t entry = FindOp(module, OP_ENTRY_POINT);
        for (std::size_t cut : Boundaries(module)) {
            const Words head(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(cut));
            const Reflected r = Reflect(head);
            EXPECT_EQ(r.result, 0) << cut;
            EXPECT_LE(r.count, full);
            // At cut == entry the entry point instruction itself is left out, so the name is found
            // only when the cut lies beyond it.
            EXPECT_EQ(EntryPoint(head), cut > entry ? 0 : -4) << cut;
            // Cut inside the instruction: it runs past the end.
            if ((module[cut] >> 16) > 1) {
                // Keeps just the first word of the instruction, whose word count then promises
                // more than remains. One-word instructions are skipped because they would be
                // complete.
                const Words torn(module.begin(),
                                 module.begin() + static_cast<std::ptrdiff_t>(cut) + 1);
                EXPECT_EQ(Reflect(torn).result, -4) << cut;
                EXPECT_EQ(EntryPoint(torn), -4) << cut;
            }
        }
        // Lengths 0 to 4 are shorter than the header, so both queries must fail, including on an
        // empty buffer.
        for (std::size_t cut = 0; cut < 5; ++cut) {
            const Words header(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(Reflect(header).result, -4);
            EXPECT_EQ(EntryPoint(header), -4);
        }
    }
}

// Runs both queries on each module, because they judge different things: a bad id bound fails
// reflection while the entry name can still be read. In these cases -4 goes with malformed or
// oversized input and -6 with well-formed features the bridge does not support.
TEST(Fsr3Reflect, MalformedAndUnsupportedModules) {
    const Words flow = Of(FAKE_OPTICAL_FLOW_COMP);
    struct Case {
        const char* what;
        Words module;
        std::int32_t reflect;
        std::int32_t entry;
    };
    std::vector<Case> cases;
    Words bound0 = flow;
    // Word 3 of the header is the id bound. Both extremes are tried, the larger being 2^20 + 1.
    bound0[3] = 0;
    cases.push_back({"id bound 0", bound0, -4, 0});
    Words bound_over = flow;
    bound_over[3] = 1048577;
    cases.push_back({"id bound 1048577", bound_over, -4, 0});
    Words magic = flow;
    magic[0] = 0x03022307;
    cases.push_back({"byte-swapped magic", magic, -4, -4});
    Words zero = flow;
    // Clears the word count but keeps the opcode; a parser that advanced by this count would loop
    // forever.
    zero[FindOp(flow, OP_DECORATE)] &= 0xFFFF;
    cases.push_back({"an instruction of word count 0", zero, -4, -4});
    Words two = flow;
    const std::size_t entry = FindOp(flow, OP_ENTRY_POINT);
    const Words copy(flow.begin() + static_cast<std::ptrdiff_t>(entry),
                     flow.begin() + static_cast<std::ptrdiff_t>(entry + (flow[entry] >> 16)));
    // Inserts a second copy of the whole instruction in front of the first, so the two entries are
    // identical and only their number can be the cause of the error.
    two.insert(two.begin() + static_cast<std::ptrdiff_t>(entry), copy.begin(), copy.end());
    cases.push_back({"two GLCompute entry points", two, 0, -6});
    Words set1 = flow;
    for (std::size_t i : Boundaries(flow)) {
        // In a decoration, word 1 is the target id, word 2 the decoration and word 3 its value.
        // Changing the first DescriptorSet value moves a single binding out of set 0.
        if ((flow[i] & 0xFFFF) == OP_DECORATE && flow[i + 2] == 34) {
            set1[i + 3] = 1;
            break;
        }
    }
    cases.push_back({"a binding in descriptor set 1", set1, -6, 0});
    // Together with the next case this pins the limit: 63 characters and the terminator are
    // accepted, one more is not.
    cases.push_back({"a 64-character entry name", EntryModule(std::string(64, 'x')), 0, -4});
    cases.push_back({"a 63-character entry name", EntryModule(std::string(63, 'x')), 0, 0});
    Words unterminated = EntryModule("main");
    // "main" fills its first word completely, so the last word held nothing but the terminator.
    unterminated.back() = 0x41414141;  // "main" then four more letters, no terminator
    cases.push_back({"an entry name without its end", unterminated, 0, -4});
    // The limit here is the caller's default capacity, not the module: the same 33 samplers
    // succeed below with room for 64.
    cases.push_back({"33 bindings", Samplers(33), -4, 0});
    cases.push_back({"32 bindings", Samplers(32), 0, 0});
    Builder combined{12};
    // Ids build on one another: float 1, image 2, sampled image 3, pointer 4, variable 5. The
    // module has no entry point, hence -4 from the second query.
    combined.Op(OP_DECORATE, {5, 33, 0}).Op(OP_DECORATE, {5, 34, 0});
    combined.Op(OP_TYPE_FLOAT, {1, 32}).Op(OP_TYPE_IMAGE, {2, 1, 1, 0, 0, 0, 1, 0});
    combined.Op(OP_TYPE_SAMPLED_IMAGE, {3, 2}).Op(OP_TYPE_POINTER, {4, 0, 3});
    combined.Op(OP_VARIABLE, {4, 5, 0});
    cases.push_back({"a combined image sampler", combined.words, -6, -4});
    for (const Case& c : cases) {
        const Reflected r = Reflect(c.module);
        EXPECT_EQ(r.result, c.reflect) << c.what;
        EXPECT_EQ(EntryPoint(c.module), c.entry) << c.what;
    }
    // The count of bindings is written back when the capacity is short.
    EXPECT_EQ(Reflect(Samplers(33)).count, 33u);
    EXPECT_EQ(Reflect(Samplers(33), 64).result, 0);
}

TEST(Fsr3Reflect, StorageBufferNamesDecideReadWrite) {
    Builder b{16};
    // Only the full prefix "rw_" makes a buffer read-write; "rwxb" shares just two letters with it
    // and must stay read-only.
    const char* names[] = {"rw_a", "rwxb", "r_c", "buffer"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        b.Op(OP_NAME, Builder::Join({4 + i}, Builder::Text(names[i])));
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Bindings are handed out in reverse, id 4 getting 3 and id 7 getting 0, so that results
        // in declaration order would be caught.
        b.Op(OP_DECORATE, {4 + i, 33, 3 - i}).Op(OP_DECORATE, {4 + i, 34, 0});
    }
    // Storage class 12 is StorageBuffer, which is what makes these structs storage buffers rather
    // than uniform ones.
    b.Op(OP_TYPE_STRUCT, {1}).Op(OP_TYPE_POINTER, {2, 12, 1});
    for (std::uint32_t i = 0; i < 4; ++i) {
        b.Op(OP_VARIABLE, {2, 4 + i, 12});
    }
    const Reflected r = Reflect(b.words);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.count, 4u);
    // Sorted by binding: "buffer", "r_c", "rwxb", "rw_a".
    EXPECT_STREQ(r.bindings[0].name, "buffer");
    EXPECT_EQ(r.bindings[0].descriptor_class, FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ);
    EXPECT_EQ(r.bindings[1].descriptor_class, FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ);
    EXPECT_EQ(r.bindings[2].descriptor_class, FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ);
    EXPECT_STREQ(r.bindings[3].name, "rw_a");
    EXPECT_EQ(r.bindings[3].descriptor_class, FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE);
    // A binding number used twice is malformed.
    Words twice = b.words;
    for (std::size_t i : Boundaries(twice)) {
        if ((twice[i] & 0xFFFF) == OP_DECORATE && twice[i + 2] == 33 && twice[i + 3] == 0) {
            // Moves "buffer" from binding 0 to 1, where "r_c" already sits. Only an operand
            // changes, so the offsets being walked stay valid.
            twice[i + 3] = 1;
        }
    }
    EXPECT_EQ(Reflect(twice).result, -4);
}

TEST(Fsr3Reflect, BlobSizeNotAWholeNumberOfWordsIsRefusedFirst) {
    const Words flow = Of(FAKE_OPTICAL_FLOW_COMP);
    for (std::size_t extra = 1; extra < 4; ++extra) {
        // Gives a length 3, 2 or 1 bytes short of the whole module, so the last word is
        // incomplete. The buffer is allocated in bytes to keep the sanitizer's guard exact.
        const std::size_t bytes = flow.size() * 4 - 4 + extra;
        const auto exact = std::make_unique<std::uint8_t[]>(bytes);
        std::memcpy(exact.get(), flow.data(), bytes);
        std::uint32_t count = FFX_VK_FSR3_MAX_BINDINGS;
        FfxVkFsr3_3_1_5ReflectedBinding out[FFX_VK_FSR3_MAX_BINDINGS];
        EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirvBytes(exact.get(), bytes, out, &count), -4) << extra;
    }
    std::uint32_t count = FFX_VK_FSR3_MAX_BINDINGS;
    FfxVkFsr3_3_1_5ReflectedBinding out[FFX_VK_FSR3_MAX_BINDINGS];
    // Zero is a multiple of four, so an empty blob has to be refused for another reason than its
    // remainder.
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirvBytes(flow.data(), 0, out, &count), -4);
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirvBytes(flow.data(), flow.size() * 4, out, &count), 0);
    EXPECT_EQ(count, 4u);
}

// ---- A supplied module folder ----

class Fsr3ModuleFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qm_fsr3_modules_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The stream closes on return, so the data has reached the file before the loader opens it.
    void Write(const std::string& file, const void* data, std::size_t size) {
        std::ofstream out{folder + "/" + file, std::ios::binary};
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::string folder;
};

TEST_F(Fsr3ModuleFolder, OnlyRegularSpirvFilesWithinTheLimitAreRead) {
    const Words flow = Of(FAKE_OPTICAL_FLOW_COMP);
    // Each bad file is built to break one rule only, so its refusal can be tied to that rule. The
    // loader fills in `words` and `word_count` for accepted files and leaves the pointer null for
    // the others.
    Fsr3Bridge::Module modules[] = {
        {"good.spv", nullptr, 0},     {"linked.spv", nullptr, 0}, {"text.spv", nullptr, 0},
        {"large.spv", nullptr, 0},    {"odd.spv", nullptr, 0},    {"absent.spv", nullptr, 0},
        {"directory.spv", nullptr, 0},
    };
    Write("good.spv", flow.data(), flow.size() * 4);
    // The target is the valid module, so only being a link can cause the refusal.
    std::filesystem::create_symlink(folder + "/good.spv", folder + "/linked.spv");
    // These 28 bytes are a multiple of four, so the file passes the size check and is refused for
    // its first word.
    Write("text.spv", "#version 450\nvoid main() {}\n", 28);
    // Just over the limit and starting with the right magic, so size is the only ground for
    // refusal.
    std::vector<std::uint32_t> large(Fsr3Bridge::MODULE_FILE_LIMIT / 4 + 1, 0);
    large[0] = MAGIC;
    Write("large.spv", large.data(), large.size() * 4);
    // One byte short, with the magic intact.
    Write("odd.spv", flow.data(), flow.size() * 4 - 1);
    std::filesystem::create_directory(folder + "/directory.spv");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Fsr3Bridge::LoadModuleFolder(folder.c_str(), modules, std::size(modules)), 1u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(modules[0].words, nullptr);
    EXPECT_EQ(Words(modules[0].words, modules[0].words + modules[0].word_count), flow);
    for (std::size_t i = 1; i < std::size(modules); ++i) {
        EXPECT_EQ(modules[i].words, nullptr) << modules[i].file;
    }
    for (const char* refused :
         {"linked.spv refused", "text.spv refused (not SPIR-V)", "large.spv refused (size over",
          "odd.spv refused (size not a multiple of 4)", "directory.spv refused"}) {
        EXPECT_NE(err.find(std::string{"/"} + refused), std::string::npos) << refused << "\n" << err;
    }
    // A missing file is not an error and must produce no message.
    EXPECT_EQ(err.find("absent.spv"), std::string::npos) << err;
    // The caller owns the words of a loaded module and releases them with `delete[]`.
    delete[] modules[0].words;

    // The folder itself may not be a link either.
    std::filesystem::create_directory_symlink(folder, folder + "-link");
    ::testing::internal::CaptureStderr();
    // The same valid file lies behind the link, so a result of 0 comes from refusing the folder.
    Fsr3Bridge::Module again[] = {{"good.spv", nullptr, 0}};
    EXPECT_EQ(Fsr3Bridge::LoadModuleFolder((folder + "-link").c_str(), again, 1), 0u);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("-link refused"), std::string::npos);
    // The link sits beside the folder rather than in it, so `TearDown` would not remove it.
    std::filesystem::remove(folder + "-link");
}

} // namespace
