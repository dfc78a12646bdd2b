// The fetch-shader parse: what it records per attribute, its per-thread cache
// (a rewritten fetch shader is parsed again, the 4097th entry empties it, the
// mask bit bypasses it), the bounded and protected read of guest code, and
// the fetch-shader call replaced by reads of the attributes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "common/disabled_optimizations.h"
#include "gcn_program.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {

using namespace Shader;
using Gcn::FetchShaderData;
using Gcn::VertexAttribute;

// The tests write encoded GCN words into mapped host pages, point the user data registers at them,
// and either call ParseFetchShader directly or translate the instruction that calls the fetch
// shader. FetchInfo serves the direct path and FetchCall the translated one; both pass the code
// address as two halves in s4 and s5. Expected failures come from pages made unreadable or from
// programs that name registers the parser rejects. Tests that count cache entries or misses run
// through OnFreshThread, because entries left by earlier tests on the same thread would change the
// counts.
constexpr size_t kPage = 4096;

/// Host pages that stand in for guest memory; any of them can be made
/// unreadable.
class Pages {
public:
    // A constructor cannot use ASSERT, which returns from its function, so a failed mapping is
    // recorded as a test failure without ending the test.
    explicit Pages(size_t count) : size{count * kPage} {
        base = static_cast<u8*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base, MAP_FAILED);
    }
    // Unmaps the whole range, protected pages included. Every address handed out dies here, so a
    // Pages object has to outlive the parse or translation that reads from it.
    ~Pages() { munmap(base, size); }
    u8* At(size_t offset) { return base + offset; }
    // The guest address is simply the host pointer as an integer.
    u64 Address(size_t offset) const { return reinterpret_cast<u64>(base) + offset; }
    // Takes a page index, while At, Address and Put take byte offsets. Nothing restores access, so
    // words must be written before their page is protected; a later Put there would fault in the
    // test itself.
    void Protect(size_t page) { mprotect(base + page * kPage, kPage, PROT_NONE); }
    // Does no bounds check; the caller keeps offset plus four bytes per word within the mapping.
    void Put(size_t offset, const std::vector<u32>& words) {
        std::memcpy(base + offset, words.data(), words.size() * sizeof(u32));
    }

private:
    u8* base;
    size_t size;
};

/// A vertex Info whose fetch shader address sits in s[4:5].
struct FetchInfo {
    explicit FetchInfo(u64 address) {
        user_data[4] = static_cast<u32>(address);
        user_data[5] = static_cast<u32>(address >> 32);
        info.user_data = user_data;
        info.has_fetch_shader = true;
        info.fetch_shader_sgpr_base = 4;
    }
    std::array<u32, 16> user_data{};
    Info info{HwStage::Vs, SwStage::Vertex, 0x5151, {}, 0};
};

// Returns the text of the UndecodableShader error, or an empty string when the parse succeeds. An
// exception of another type is not caught here.
std::string ParseFailure(const Info& info) {
    try {
        Gcn::ParseFetchShader(info);
    } catch (const Gcn::UndecodableShader& error) {
        return error.what();
    }
    return {};
}

/// Runs body on a thread of its own, with a cache of its own.
void OnFreshThread(const std::function<void()>& body) {
    // Joining before return keeps everything the body captured by reference alive while it runs.
    // An ASSERT that fails inside the body leaves only the body, not the calling test.
    std::thread thread{body};
    thread.join();
}

TEST(ParseFetchShader, RecordsEveryAttributeInLoadOrder) {
    Pages pages{1};
    pages.Put(0, QmTest::ProgramWords("fetch_two"));
    FetchInfo f{pages.Address(0)};
    const std::optional<FetchShaderData> data = Gcn::ParseFetchShader(f.info);
    ASSERT_TRUE(data.has_value());
    // The size is in bytes: 36 is nine dwords.
    EXPECT_EQ(data->size, 36u);
    // The program adds s6 to v0, the vertex index, and has no add to v3, so only the vertex offset
    // register is known.
    EXPECT_EQ(data->vertex_offset_sgpr, 6);
    EXPECT_EQ(data->instance_offset_sgpr, Gcn::kNoOffsetSgpr);
    ASSERT_EQ(data->attributes.size(), 2u);
    const VertexAttribute& a = data->attributes[0];
    EXPECT_EQ(a.semantic, 0);
    EXPECT_EQ(a.dest_vgpr, 4);
    // Attribute 0 goes through a table: its pointer is in s[2:3] and its V# starts at dword 4,
    // which is byte 16. FetchCall::Run places its V# to match.
    EXPECT_EQ(a.sgpr_base, 2);
    EXPECT_EQ(a.dword_offset, 4);
    EXPECT_EQ(a.instance_data, 0);
    // Zero means that the load names no format of its own, so the format comes from the V#.
    // Attribute 1 below carries 10 and 4 from its typed load.
    EXPECT_EQ(a.data_format, 0);
    const VertexAttribute& b = data->attributes[1];
    EXPECT_EQ(b.semantic, 1);
    EXPECT_EQ(b.dest_vgpr, 8);
    // 104 is one past s103, the last register accepted for a resource, so it cannot be mistaken
    // for a table pointer. With dword offset 12, the V# is user data 12 to 15.
    EXPECT_EQ(b.sgpr_base, 104); // the V# lies in the user data
    EXPECT_EQ(b.dword_offset, 12);
    EXPECT_EQ(b.instance_data, 1);
    EXPECT_EQ(b.inst_offset, 8);
    EXPECT_EQ(b.data_format, 10);
    EXPECT_EQ(b.num_format, 4);
}

TEST(ParseFetchShader, NothingWithoutAFetchShader) {
    Info info{HwStage::Vs, SwStage::Vertex, 1, {}, 0};
    EXPECT_FALSE(Gcn::ParseFetchShader(info).has_value());
}

TEST(ParseFetchShader, ARewrittenFetchShaderIsParsedAgain) {
    OnFreshThread([] {
        Pages pages{1};
        std::vector<u32> words = QmTest::ProgramWords("fetch_two");
        pages.Put(0, words);
        FetchInfo f{pages.Address(0)};
        EXPECT_EQ(Gcn::ParseFetchShader(f.info)->vertex_offset_sgpr, 6);
        // The baseline is taken after the first parse has filled the cache, so the checks below
        // count only what the later parses add.
        const u64 misses = Gcn::FetchShaderCacheMisses();
        EXPECT_EQ(Gcn::ParseFetchShader(f.info)->vertex_offset_sgpr, 6);
        EXPECT_EQ(Gcn::FetchShaderCacheMisses(), misses) << "the second parse is a hit";
        // v_add_i32 v0, vcc, s6, v0 becomes v_add_i32 v3, vcc, s7, v3.
        ASSERT_EQ(words[1], 0x4A000006u);
        // In this encoding the low nine bits are the first source, the next eight the second
        // source and the eight above them the destination. 0x4A060607 therefore holds s7, v3 and
        // v3.
        words[1] = 0x4A060607u;
        // The address stays the same and only the content changes, so a cache that compared
        // addresses alone would return the old result.
        pages.Put(0, words);
        const std::optional<FetchShaderData> again = Gcn::ParseFetchShader(f.info);
        EXPECT_EQ(Gcn::FetchShaderCacheMisses(), misses + 1);
        // The one add now targets v3, the instance index. Its register moves to the instance
        // offset, and no vertex offset is left.
        EXPECT_EQ(again->vertex_offset_sgpr, Gcn::kNoOffsetSgpr);
        EXPECT_EQ(again->instance_offset_sgpr, 7);
        EXPECT_EQ(Gcn::FetchShaderCacheSize(), 1u) << "the entry is overwritten";
    });
}

TEST(ParseFetchShader, The4097thFetchShaderEmptiesTheCache) {
    OnFreshThread([] {
        const std::vector<u32> words = QmTest::ProgramWords("fetch_two");
        // Each copy is 36 bytes, so a stride of 64 keeps neighbours apart.
        constexpr size_t kStride = 64;
        // With a capacity of 4096 this is 4097 * 64 / 4096 + 1 = 65 pages; the added one makes up
        // for the division rounding down.
        Pages pages{(Gcn::kFetchCacheCapacity + 1) * kStride / kPage + 1};
        // The bound is inclusive: one copy more than the cache holds is written, and the last is
        // kept for the overflowing parse.
        for (size_t i = 0; i <= Gcn::kFetchCacheCapacity; ++i) {
            pages.Put(i * kStride, words);
        }
        // The copies are identical, yet each address takes an entry of its own, so this loop fills
        // the cache exactly.
        for (size_t i = 0; i < Gcn::kFetchCacheCapacity; ++i) {
            FetchInfo f{pages.Address(i * kStride)};
            ASSERT_TRUE(Gcn::ParseFetchShader(f.info).has_value());
        }
        EXPECT_EQ(Gcn::FetchShaderCacheSize(), Gcn::kFetchCacheCapacity);
        FetchInfo last{pages.Address(Gcn::kFetchCacheCapacity * kStride)};
        ASSERT_TRUE(Gcn::ParseFetchShader(last.info).has_value());
        // Only the new entry remains. Evicting a single old entry would have left the size at the
        // capacity.
        EXPECT_EQ(Gcn::FetchShaderCacheSize(), 1u);
    });
}

TEST(ParseFetchShader, MaskBitOneBypassesTheCache) {
    OnFreshThread([] {
        Pages pages{1};
        pages.Put(0, QmTest::ProgramWords("fetch_two"));
        FetchInfo f{pages.Address(0)};
        const u64 before = Common::DisabledOptimizations::Load();
        ASSERT_TRUE(Gcn::ParseFetchShader(f.info).has_value());
        const u64 misses = Gcn::FetchShaderCacheMisses();
        // The value 2 is bit 1; it is combined with the old mask so that other disabled
        // optimizations stay as they were.
        Common::DisabledOptimizations::Store(before | 2);
        const std::optional<FetchShaderData> bypassed = Gcn::ParseFetchShader(f.info);
        // The mask is restored before the checks, since a failing ASSERT would return and leave
        // the bit set.
        Common::DisabledOptimizations::Store(before);
        EXPECT_EQ(Gcn::FetchShaderCacheMisses(), misses + 1);
        ASSERT_TRUE(bypassed.has_value());
        EXPECT_EQ(bypassed->attributes.size(), 2u);
        ASSERT_TRUE(Gcn::ParseFetchShader(f.info).has_value());
        EXPECT_EQ(Gcn::FetchShaderCacheMisses(), misses + 1) << "a hit again once the bit clears";
    });
}

TEST(ParseFetchShader, GuestCodeItCannotUseFailsOnlyTheShader) {
    // place prepares the pages and returns the address to parse; message needs to be only a part
    // of the error text.
    struct Case {
        const char* name;
        std::function<u64(Pages&)> place;
        const char* message;
    };
    const Case cases[] = {
        {"an unreadable start",
         [](Pages& p) {
             p.Protect(1);
             return p.Address(kPage);
         },
         "cannot be read"},
        {"running into an unmapped page",
         [](Pages& p) {
             const std::vector<u32> words = QmTest::ProgramWords("fetch_two");
             // The first two instructions end the readable page.
             p.Put(kPage - 8, words);
             // The copy runs on into page 1, so the page can be protected only after it. The
             // parser then sees eight readable bytes, and the message is the same as for code that
             // never ends.
             p.Protect(1);
             return p.Address(kPage - 8);
         },
         "has no s_setpc_b64 within its first 4096 bytes"},
        {"no s_setpc_b64 within 4 KiB",
         [](Pages& p) {
             // 2048 words fill two readable pages, so it is the 4096-byte limit that stops the
             // search and not an unreadable page.
             std::vector<u32> nops(2 * kPage / 4, 0xBF800000u); // s_nop 0
             p.Put(0, nops);
             return p.Address(0);
         },
         "has no s_setpc_b64 within its first 4096 bytes"},
        {"a destination past s103",
         [](Pages& p) {
             p.Put(0, QmTest::ProgramWords("fetch_bad_dest"));
             return p.Address(0);
         },
         "Fetch shader destination register s106 is past s103"},
        {"a resource past s103",
         [](Pages& p) {
             p.Put(0, QmTest::ProgramWords("fetch_bad_resource"));
             return p.Address(0);
         },
         "Fetch shader resource register s112 is past s103"},
        {"an offset index other than v0 and v3",
         [](Pages& p) {
             p.Put(0, QmTest::ProgramWords("fetch_bad_add"));
             return p.Address(0);
         },
         "Fetch shader V_ADD_I32 writes v2, neither v0 nor v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new pages, because protection set by an earlier case would otherwise
        // remain.
        Pages pages{3};
        FetchInfo f{c.place(pages)};
        const std::string failure = ParseFailure(f.info);
        // A parse that wrongly succeeds gives an empty string, in which no message is found, so it
        // fails here too.
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
}

/// The fetch-shader call translated as one block of a vertex shader.
struct FetchCall : QmTest::BlockTranslation {
    FetchCall() {
        runtime = RuntimeInfo{SwStage::Vertex, HwStage::Vs};
        // The fetch shader fields are not set here: translating the call has to fill them in,
        // which the first EmitFetch test checks.
        info = Info{HwStage::Vs, SwStage::Vertex, 0x5151, {}, 0};
    }
    // Lays out everything the call reads and translates it. table_word3 is the last V# word of
    // attribute 0, reached through the table; ud_word3 is that of attribute 1, held directly in
    // user data. fetch_address should be the start of page 0, where the program is written.
    void Run(u64 fetch_address, u32 table_word3, u32 ud_word3) {
        pages.Put(0, QmTest::ProgramWords("fetch_two"));
        user_data[4] = static_cast<u32>(fetch_address);
        user_data[5] = static_cast<u32>(fetch_address >> 32);
        // The table in s[2:3] holds the first V# at dword 4.
        const u64 table = pages.Address(kPage);
        user_data[2] = static_cast<u32>(table);
        user_data[3] = static_cast<u32>(table >> 32);
        const std::vector<u32> vsharp{0, 0, 16, table_word3};
        pages.Put(kPage + 16, vsharp);
        user_data[15] = ud_word3;
        info.user_data = user_data;
        const std::vector<Gcn::GcnInst> insts =
            QmTest::DecodeProgram(QmTest::ProgramWords("vs_fetch_call"));
        // Only the first instruction is translated, so the block holds just what the fetch call
        // turns into.
        Translate(std::span{insts.data(), 1});
    }
    /// The shuffle indices of the value written to v[first] .. v[first + 3].
    std::vector<u32> Shuffle(u32 first) const {
        // Follows the value back from the register write through the optional bit cast and the
        // component extract to the shuffle. Only v[first] is looked at. An empty result means no
        // such write or no shuffle behind it, and fails the comparison in the test.
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::SetVectorRegister &&
                inst.Arg(0).VectorReg() == static_cast<IR::VectorReg>(first)) {
                const IR::Inst* extract = inst.Arg(1).InstValue();
                // A float reaches the register through its bit pattern.
                if (extract->GetOpcode() == IR::Opcode::BitCastU32F32) {
                    extract = extract->Arg(0).InstValue();
                }
                const IR::Inst* shuffle = extract->Arg(0).InstValue();
                if (shuffle->GetOpcode() != IR::Opcode::CompositeShuffleF32x4) {
                    return {};
                }
                std::vector<u32> indices;
                // Arguments 0 and 1 are the two shuffled vectors; 2 to 5 are the indices.
                for (size_t i = 2; i < 6; ++i) {
                    indices.push_back(shuffle->Arg(i).U32());
                }
                return indices;
            }
        }
        return {};
    }
    size_t Count(IR::Opcode op) const {
        size_t n = 0;
        for (const IR::Inst& inst : block->Instructions()) {
            n += inst.GetOpcode() == op ? 1 : 0;
        }
        return n;
    }
    // Page 0 holds the fetch shader and page 1 the V# table, so either can be made unreadable
    // alone.
    Pages pages{2};
    std::array<u32, 16> user_data{};
};

// Packs four selects of three bits, then the number format at bit 12 and the data format at bit
// 15. Word3(4, 7, 0, 1, 2, 1) is 4 + 56 + 0 + 512 + 8192 + 32768 = 0xA23C. Arguments are not
// masked, so one that is too large spills into the next field.
u32 Word3(u32 x, u32 y, u32 z, u32 w, u32 nfmt, u32 dfmt) {
    return x | y << 3 | z << 6 | w << 9 | nfmt << 12 | dfmt << 15;
}

TEST(EmitFetch, AttributesReachTheirVgprsConvertedAndSwizzled) {
    FetchCall call;
    // Attribute 0: Format8 with (x, w, 0, 1) reads (x, x, 0, 1), uscaled.
    // Attribute 1: its typed load's 8_8_8_8 uint overrides the V#.
    call.Run(call.pages.Address(0), Word3(4, 7, 0, 1, 2, 1), Word3(4, 5, 6, 7, 7, 14));
    EXPECT_TRUE(call.info.has_fetch_shader);
    EXPECT_EQ(call.info.fetch_shader_sgpr_base, 4u);
    ASSERT_TRUE(call.translator.fetch_data.has_value());
    // Indices 4 to 7 pick loaded components and 0 and 1 the constants. Select w gives 4 instead of
    // 7 because a one-component format has only x to read.
    EXPECT_EQ(call.Shuffle(4), (std::vector<u32>{4, 4, 0, 1}));
    EXPECT_EQ(call.Shuffle(8), (std::vector<u32>{4, 5, 6, 7}));
    // Uscaled: four unsigned conversions for attribute 0; uint needs none.
    EXPECT_EQ(call.Count(IR::Opcode::ConvertF32U32), 4u);
    // Two attributes of four components each, read in full even though the first format has one
    // component.
    EXPECT_EQ(call.Count(IR::Opcode::GetAttribute), 8u);
    // Shuffle looks only at v4 and v8; this loop covers all eight destination registers.
    for (u32 v = 4; v < 12; ++v) {
        bool written = false;
        for (const IR::Inst& inst : call.block->Instructions()) {
            written |= inst.GetOpcode() == IR::Opcode::SetVectorRegister &&
                       inst.Arg(0).VectorReg() == static_cast<IR::VectorReg>(v);
        }
        EXPECT_TRUE(written) << "v" << v;
    }
}

TEST(EmitFetch, SelectsOfPackedFormatsAndAnUnreadableTable) {
    {
        FetchCall call;
        call.Run(call.pages.Address(0), Word3(4, 5, 6, 7, 0, 8), 0);
        // The selects x, y, z, w come out as 7, 6, 5, 4: for this packed format the component
        // order is reversed.
        EXPECT_EQ(call.Shuffle(4), (std::vector<u32>{7, 6, 5, 4}));
    }
    {
        FetchCall call;
        // Run would write the table into page 1 and fault, so the block below sets up the
        // registers by hand.
        call.pages.Protect(1);
        const std::string log = QmTest::CapturedLog([&] {
            // The V# words cannot be put in a protected page: the table reads as 0.
            call.user_data[2] = static_cast<u32>(call.pages.Address(kPage));
            call.user_data[3] = static_cast<u32>(call.pages.Address(kPage) >> 32);
            call.info.user_data = call.user_data;
            call.pages.Put(0, QmTest::ProgramWords("fetch_two"));
            call.user_data[4] = static_cast<u32>(call.pages.Address(0));
            call.user_data[5] = static_cast<u32>(call.pages.Address(0) >> 32);
            const std::vector<Gcn::GcnInst> insts =
                QmTest::DecodeProgram(QmTest::ProgramWords("vs_fetch_call"));
            // An unreadable table is only logged and translation goes on, unlike an unreadable
            // fetch shader, which throws in the next test.
            call.Translate(std::span{insts.data(), 1});
        });
        EXPECT_NE(log.find("cannot be read"), std::string::npos) << log;
        // Format word 0: every select is the constant 0.
        EXPECT_EQ(call.Shuffle(4), (std::vector<u32>{0, 0, 0, 0}));
    }
}

TEST(EmitFetch, AFetchShaderInAnUnmappedPageFailsOnlyItsShader) {
    FetchCall call;
    call.pages.Protect(0);
    call.user_data[4] = static_cast<u32>(call.pages.Address(0));
    call.user_data[5] = static_cast<u32>(call.pages.Address(0) >> 32);
    call.info.user_data = call.user_data;
    const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("vs_fetch_call"));
    // The expected type is UntranslatableShader, whereas the direct parse tests catch
    // UndecodableShader.
    EXPECT_THROW(call.translator.Translate(call.block, 0, IR::Condition::True,
                                           std::span{insts.data(), 1}),
                 Gcn::UntranslatableShader);
}

} // namespace
