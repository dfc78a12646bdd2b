// The on-disk pipeline cache without a device: the serialization archive's
// bytes and bounds, the record store (paths, writes through .tmp, pruning,
// Clear, hostile serials and links), and the records (names, sizes, the
// presence word, the bit string, the walker) with every way a damaged or
// hostile record is refused.

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/serdes.h"
#include "support/small_disk.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

namespace {

namespace fs = std::filesystem;
using namespace Vulkan;
using Serialization::Archive;
using Serialization::CorruptedRecord;
using Serialization::Reader;
using Serialization::Writer;

/// A fresh folder below the test temp folder, removed again.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X of the pattern in place and makes the folder, so the pattern
        // has to be a writable string of its own and the path is taken from what the call returns.
        std::string pattern = (fs::path{::testing::TempDir()} / "qm_disk_cache_XXXXXX").string();
        path = fs::path{mkdtemp(pattern.data())};
    }
    ~TempFolder() {
        // With an error_code, remove_all reports a failure there instead of throwing, and an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Reads the raw bytes. A file that cannot be opened gives an empty vector just as an empty file
// does, so tests for which that difference matters ask fs::exists as well.
std::vector<u8> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes straight to the path, past the store and its queue, so a test can plant stray, foreign or
// temporary files under names the store would not use itself. The old content is dropped first.
void WriteAll(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// --- Archive ------------------------------------------------------------------

TEST(SerializationArchive, GoldenBytes) {
    Archive ar;
    Writer w{ar};
    // Values are stored little-endian, back to back and without padding: two u32 and one u64 give
    // 4 + 4 + 8 = 16 bytes. A compute key record has this same layout, as KeyRecordSizes shows.
    w.Write(u32{7});
    w.Write(u32{1});
    w.Write(u64{5});
    EXPECT_EQ(ar.data, (std::vector<u8>{7, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));

    Archive text;
    // A string is an 8-byte count and then its characters, with no terminator, so the empty string
    // is eight zero bytes.
    Writer{text}.Write(std::string{});
    EXPECT_EQ(text.data, std::vector<u8>(8, 0));

    Archive words;
    // The count is a u64 of elements, not bytes: two u32 values are stored with a count of 2 and
    // take 8 + 2 * 4 = 16 bytes.
    Writer{words}.Write(std::vector<u32>{1, 2});
    EXPECT_EQ(words.data, (std::vector<u8>{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(SerializationArchive, ReadsAreBoundedByTheData) {
    Archive ar{std::vector<u8>(16, 0xAB)};
    // Two of the 16 bytes remain from here. A read of four must fail before it moves the offset or
    // touches the destination, so that the read of two after it still finds both bytes.
    ar.offset = 14;
    Reader r{ar};
    u32 four = 0;
    EXPECT_THROW(r.Read(&four, 4), CorruptedRecord);
    EXPECT_EQ(ar.offset, 14u);
    EXPECT_EQ(four, 0u);  // nothing copied
    u16 two = 0;
    r.Read(&two, 2);
    EXPECT_EQ(ar.offset, 16u);
    // Reading nothing at the very end is allowed; the first byte past it is not.
    r.Read(&two, 0);
    EXPECT_THROW(ar.Advance(1), CorruptedRecord);
    // The sum wraps here: 16 + (2^64 - 1) is 15 in 64 bits, which would look like a place inside
    // the data. The bound has to be checked against the bytes that remain, not by adding to the
    // offset.
    EXPECT_THROW(ar.Advance(~u64{0}), CorruptedRecord);

    // A count of 3 with two elements: the third fails, the two are there.
    Archive list;
    Writer w{list};
    w.Write(u64{3});
    w.Write(u32{10});
    w.Write(u32{20});
    list.offset = 0;  // the writer left it at the end
    std::vector<u32> out;
    EXPECT_THROW(Reader{list}.Read(out), CorruptedRecord);
    // Elements read before the failure stay in the output, so code that catches CorruptedRecord
    // must not take the vector for unchanged or complete.
    EXPECT_EQ(out, (std::vector<u32>{10, 20}));

    // A huge count is not reserved from: it fails at the first missing element.
    Archive huge;
    // Reserving 2^60 elements up front would throw std::length_error or std::bad_alloc, which
    // EXPECT_THROW does not accept in place of CorruptedRecord.
    Writer{huge}.Write(u64{1} << 60);
    huge.offset = 0;
    std::vector<u32> none;
    EXPECT_THROW(Reader{huge}.Read(none), CorruptedRecord);
    Archive text;
    Writer{text}.Write(u64{1} << 60);
    text.offset = 0;
    std::string s;
    EXPECT_THROW(Reader{text}.Read(s), CorruptedRecord);
    // Over the caller's bound: refused before any element.
    Archive bounded;
    // All 33 elements are present in the data, so nothing but the caller's limit of 32 can cause
    // the refusal.
    Writer{bounded}.Write(std::vector<u32>(33, 1));
    bounded.offset = 0;
    std::vector<u32> few;
    EXPECT_THROW(Reader{bounded}.Read(few, 32), CorruptedRecord);
    EXPECT_TRUE(few.empty());
}

// --- Store ----------------------------------------------------------------------

TEST(BlobStore, CapFromTheEnvironmentText) {
    // The text is a count of MiB: "100" gives 100 * 1048576 = 104857600 bytes. Unset and empty
    // both mean the default of 2 GiB, while a negative number or text that is no number gives 0
    // rather than the default.
    const std::array<std::pair<const char*, u64>, 7> table{{{nullptr, 0x80000000ull},
                                                            {"", 0x80000000ull},
                                                            {"0", 0},
                                                            {"-5", 0},
                                                            {"abc", 0},
                                                            {"100", 104857600ull},
                                                            {"1", 1048576ull}}};
    for (const auto& [text, bytes] : table) {
        // A null char pointer must not be streamed into the message, hence the word for the unset
        // case.
        EXPECT_EQ(Storage::ParseCacheMaxBytes(text), bytes) << (text ? text : "unset");
    }
}

TEST(BlobStore, SerialsThatAreNotOneFolderNameKeepItClosed) {
    TempFolder base;
    // Joined to a base path, "/abs" would replace it altogether, and ".." or "a/b" would name
    // something other than one folder directly below it. The serials with a space or a hyphen are
    // refused for their characters alone.
    for (const char* serial : {"", "..", ".", "a/b", "../x", "CUSA 1", "CUSA-1", "/abs"}) {
        Storage::DataBase store;
        EXPECT_FALSE(store.Open(serial, base.path, 0)) << serial;
        EXPECT_FALSE(store.IsOpen());
        EXPECT_FALSE(store.Save(Storage::BlobType::Misc, "x", std::vector<u8>{1}));
    }
    // Refused serials must leave no folder behind, so this is checked before the valid serial
    // below creates its own.
    EXPECT_TRUE(fs::is_empty(base.path));
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("CUSA01234", base.path, 0));
    EXPECT_EQ(store.Folder(), base.path / "CUSA01234");
    EXPECT_TRUE(fs::is_directory(base.path / "CUSA01234"));
}

// A boot file without a title has the serial "UNKNOWN-" and 16 lowercase
// hexadecimal digits: that one form with a hyphen opens, nothing near it.
TEST(BlobStore, TheUntitledSerialIsTheOneFormWithAHyphen) {
    const struct {
        const char* serial;
        bool opens;
    } cases[] = {
        {"UNKNOWN-0123456789abcdef", true},
        {"UNKNOWN-ffffffffffffffff", true},
        {"UNKNOWN", true},
        {"UNKNOWN-", false},
        {"UNKNOWN-0123456789abcde", false},
        {"UNKNOWN-0123456789abcdef0", false},
        {"UNKNOWN-0123456789ABCDEF", false},
        {"UNKNOWN-0123456789abcdeg", false},
        {"UNKNOWN-/123456789abcdef", false},
        {"UNKNOWX-0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        // A new base for every case, so that a folder made for one serial cannot satisfy the check
        // of another.
        TempFolder base;
        Storage::DataBase store;
        EXPECT_EQ(store.Open(c.serial, base.path, 0), c.opens) << c.serial;
        // Checked in both directions: an accepted serial has its folder as soon as Open returns,
        // and a refused one has none.
        EXPECT_EQ(fs::is_directory(base.path / c.serial), c.opens) << c.serial;
    }
}

TEST(BlobStore, ClosedStoreWritesAndReadsNothing) {
    Storage::DataBase store;
    EXPECT_FALSE(store.Save(Storage::BlobType::PipelineKey, "k", std::vector<u8>{1, 2}));
    // The vector starts with a 9 so that a Load which leaves it alone can be told from one that
    // clears it. The absent record in RecordsRoundTripUnderTheirExtensions is tested the same way
    // with a 7.
    std::vector<u8> out{9};
    store.Load(Storage::BlobType::PipelineKey, "k", out);
    EXPECT_EQ(out, std::vector<u8>{9});
}

TEST(BlobStore, RecordsRoundTripUnderTheirExtensions) {
    TempFolder base;
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("GAME", base.path, 0));
    const fs::path dir = store.Folder();
    ASSERT_TRUE(store.Save(Storage::BlobType::ShaderMeta, ShaderMetaName(0x1234), std::vector<u8>{1}));
    ASSERT_TRUE(store.Save(Storage::BlobType::ShaderBinary, ShaderBinaryName(0x1234, 2), std::vector<u32>{0x07230203, 5}));
    ASSERT_TRUE(store.Save(Storage::BlobType::PipelineKey, ComputeKeyName(0xab), std::vector<u8>{3}));
    ASSERT_TRUE(store.Save(Storage::BlobType::Misc, "profile", std::vector<u8>{4}));
    ASSERT_TRUE(store.Save(Storage::BlobType::Misc, "odd", std::vector<u8>{1, 2, 3, 4, 5, 6, 7}));
    // Save puts the record in a queue, so the files may be looked at on disk only after the store
    // has gone idle.
    store.WaitIdle();
    EXPECT_TRUE(fs::exists(dir / "0x0000000000001234.meta"));
    // The name is made of the program hash, the permutation (2 here) and the shader version, the
    // same 13 that a meta record holds in its second word. The SPIR-V words lie in the file
    // little-endian, 0x07230203 as 03 02 23 07.
    EXPECT_EQ(ReadAll(dir / "0x0000000000001234_2_v13.spv"),
              (std::vector<u8>{0x03, 0x02, 0x23, 0x07, 5, 0, 0, 0}));
    EXPECT_TRUE(fs::exists(dir / "c_0x00000000000000ab.key"));
    EXPECT_TRUE(fs::exists(dir / "profile.bin"));
    EXPECT_EQ(GraphicsKeyName(1), "g_0x0000000000000001");
    std::vector<u32> words;
    // Loading into u32 takes 7 / 4 = 1 word and drops the three bytes left over. The first four
    // bytes, 1 2 3 4, read little-endian as 0x04030201.
    store.Load(Storage::BlobType::Misc, "odd", words);
    EXPECT_EQ(words.size(), 1u);  // 7 bytes: one whole word
    EXPECT_EQ(words[0], 0x04030201u);
    std::vector<u8> missing{7};
    store.Load(Storage::BlobType::Misc, "absent", missing);
    EXPECT_EQ(missing, std::vector<u8>{7});
    EXPECT_EQ(store.DriverCachePath(), dir / "driver.vkcache");
}

TEST(BlobStore, TheLastQueuedSaveWins) {
    TempFolder base;
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("GAME", base.path, 0));
    std::thread a{[&] {
        for (u8 i = 0; i < 50; ++i) {
            store.Save(Storage::BlobType::Misc, "a", std::vector<u8>(100, i));
        }
    }};
    // Joining first puts the 50 saves of the thread ahead of the next one in the queue. Without it
    // the last save would not be known, and the file could end with 100 bytes of 49.
    a.join();
    // This record is shorter than the ones before it, so a write that did not replace the whole
    // file would show as leftover bytes behind the three.
    store.Save(Storage::BlobType::Misc, "a", std::vector<u8>(3, 0xEE));
    store.WaitIdle();
    EXPECT_EQ(ReadAll(store.Folder() / "a.bin"), std::vector<u8>(3, 0xEE));
    EXPECT_FALSE(fs::exists(store.Folder() / "a.bin.tmp"));
}

// Records a full disk or a read-only folder refuses leave the ones written
// before as they were and no temporary file, and each is said once a run,
// naming the file and the reason.
TEST(BlobStore, RecordsTheDiskRefusesAreSaidOnceEach) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "a read-only folder" : "a full disk");
        TempFolder base;
        const std::vector<std::string> names = {ShaderMetaName(1) + ".meta",
                                                ShaderBinaryName(1, 2) + ".spv",
                                                ComputeKeyName(3) + ".key", "kept.bin"};
        const QmTest::SmallDiskRun run =
            QmTest::RunOnSmallDisk(base.path, 256 * 1024, [&](QmTest::SmallDisk& disk) {
                Storage::DataBase store;
                if (!store.Open("GAME", base.path, 0)) return 10;
                store.Save(Storage::BlobType::Misc, "kept", std::vector<u8>{1, 2, 3});
                // The record has to be on disk before the disk is filled or made read-only; still
                // queued, it would be refused like the later ones.
                store.WaitIdle();
                if (!(read_only ? disk.MakeReadOnly() : disk.Fill())) return 11;
                // Two rounds make the store meet every refusal twice, which is what shows that it
                // reports each file once. The wait inside the loop keeps the rounds apart, so that
                // a save of the second cannot take the place of one still queued.
                for (int round = 0; round < 2; ++round) {
                    store.Save(Storage::BlobType::ShaderMeta, ShaderMetaName(1), std::vector<u8>(8192, 1));
                    store.Save(Storage::BlobType::ShaderBinary, ShaderBinaryName(1, 2),
                               std::vector<u32>(2048, 2));
                    store.Save(Storage::BlobType::PipelineKey, ComputeKeyName(3), std::vector<u8>(8192, 3));
                    store.Save(Storage::BlobType::Misc, "kept", std::vector<u8>(8192, 4));
                    store.WaitIdle();
                }
                // "kept" was saved again with 8192 bytes. The new content goes to a temporary file
                // first, so the failed write leaves the three old bytes alone.
                if (ReadAll(store.Folder() / "kept.bin") != std::vector<u8>{1, 2, 3}) return 12;
                for (const auto& entry : fs::directory_iterator(store.Folder())) {
                    if (entry.path().extension() == ".tmp") return 13;
                }
                return 0;
            });
        ASSERT_EQ(run.setup_error, "");
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // These are the system's own texts for EROFS and ENOSPC, which the store's message carries
        // as its reason.
        const std::string reason = read_only ? "Read-only file system" : "No space left on device";
        for (const std::string& name : names) {
            const std::string line =
                "Pipeline cache: cannot write " + (base.path / "GAME" / name).string() + " (" + reason + ")\n";
            const size_t first = run.out.find(line);
            EXPECT_NE(first, std::string::npos) << line << "in:\n" << run.out;
            // The search goes on one character behind the first hit. If there was none, npos + 1
            // wraps to 0 and the whole text is searched again without a hit, so a missing line is
            // not also reported as said twice.
            EXPECT_EQ(run.out.find(line, first + 1), std::string::npos) << "said twice: " << line;
        }
    }
}

TEST(BlobStore, EnumerationTakesOnlyTheKindsFilesAndNoLinks) {
    TempFolder base;
    TempFolder outside;
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("GAME", base.path, 0));
    const fs::path dir = store.Folder();
    WriteAll(dir / "g_1.key", {1});
    // Of everything planted here, g_1.key alone is a plain file whose extension is exactly .key:
    // this one ends in .tmp, the next belongs to another kind, then come a link and a directory.
    // The differing contents would show which one was read by mistake.
    WriteAll(dir / "g_2.key.tmp", {2});
    WriteAll(dir / "g_3.meta", {3});
    WriteAll(outside.path / "secret.key", {4});
    fs::create_symlink(outside.path / "secret.key", dir / "g_4.key");
    fs::create_directory(dir / "d.key");
    std::vector<std::string> names;
    store.ForEachBlob(Storage::BlobType::PipelineKey,
                      [&](const std::string& name, std::vector<u8>&& data) {
                          names.push_back(name);
                          EXPECT_EQ(data, std::vector<u8>{1});
                      });
    // The callback gets the name without its extension, in the form that Save and Load take.
    EXPECT_EQ(names, std::vector<std::string>{"g_1"});
    // A link is not read by name either.
    std::vector<u8> out;
    store.Load(Storage::BlobType::PipelineKey, "g_4", out);
    EXPECT_TRUE(out.empty());
    // A write to a record whose temporary name is a planted link does not
    // go through the link.
    fs::create_symlink(outside.path / "victim", dir / "w.bin.tmp");
    store.Save(Storage::BlobType::Misc, "w", std::vector<u8>{5});
    store.WaitIdle();
    EXPECT_FALSE(fs::exists(outside.path / "victim"));
}

TEST(BlobStore, ClearKeepsTheDriverCacheForeignFilesAndLinks) {
    TempFolder base;
    TempFolder outside;
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("GAME", base.path, 0));
    const fs::path dir = store.Folder();
    // One file of each extension the store writes, a temporary file left over from a broken write,
    // and the driver's cache, which Clear has to spare.
    for (const char* name : {"a.meta", "a_0_v13.spv", "g_1.key", "profile.bin", "x.key.tmp", "driver.vkcache"}) {
        WriteAll(dir / name, {1});
    }
    WriteAll(dir / "notes.txt", {1});
    WriteAll(outside.path / "target.key", {1});
    fs::create_symlink(outside.path / "target.key", dir / "link.key");
    store.Clear();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator{dir}) {
        left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"driver.vkcache", "link.key", "notes.txt"}));
    EXPECT_TRUE(fs::exists(outside.path / "target.key"));
}

TEST(BlobStore, PruningAtTheCapAndOneByteOver) {
    constexpr u64 kMiB = u64{1} << 20;
    for (const bool over : {false, true}) {
        TempFolder base;
        const fs::path dir = base.path / "GAME";
        fs::create_directories(dir);
        // Ten files of 0.1 MiB... made so that they total exactly 1 MiB, oldest first.
        const auto now = fs::file_time_type::clock::now();
        u64 total = 0;
        for (int i = 0; i < 10; ++i) {
            // 1 MiB / 10 is 104857, so nine files hold 943713 bytes and the last takes the
            // remaining 104863 to reach 1048576 exactly. In the second run it gets one byte more.
            const u64 size = i == 9 ? kMiB - total : kMiB / 10;
            const fs::path file = dir / ("r" + std::to_string(i) + ".meta");
            WriteAll(file, std::vector<u8>(size + (over && i == 9 ? 1 : 0), 0));
            // The order of age is set by hand, from 100 hours for r0 to 91 for r9, since files
            // written in quick succession may share a time. It has to follow the write, which sets
            // the time itself.
            fs::last_write_time(file, now - std::chrono::hours(100 - i));
            total += size;
        }
        Storage::DataBase store;
        // Pruning is part of Open, so the files must be in place before it. Exactly at the cap
        // nothing goes.
        ASSERT_TRUE(store.Open("GAME", base.path, kMiB));
        u64 left = 0;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator{dir}) {
            left += entry.file_size();
            ++count;
        }
        if (!over) {
            EXPECT_EQ(count, 10u);
            EXPECT_EQ(left, kMiB);
        } else {
            // Oldest first, down to 90 %: two of 0.1 MiB go.
            EXPECT_EQ(count, 8u);
            // Without r0 the total is 1048577 - 104857 = 943720, still one byte above the 943719
            // allowed here, so r1 must go as well. That leaves 838863 bytes in eight files.
            EXPECT_LE(left, kMiB - kMiB / 10);
            EXPECT_FALSE(fs::exists(dir / "r0.meta"));
            EXPECT_FALSE(fs::exists(dir / "r1.meta"));
            EXPECT_TRUE(fs::exists(dir / "r2.meta"));
        }
    }
}

// --- Records --------------------------------------------------------------------

/// A vertex program's Info and its permutation-0 specialization.
struct MetaFixture {
    // The specialization is built on info, so info has to stay declared before it: members are
    // constructed in the order of their declaration.
    MetaFixture() : spec{info, Shader::StageSpecialization::FromRecord{}} {
        info = Shader::Info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0xE501, {}, 0};
        // The number of buffers and images here and in the specialization below decides where the
        // later parts of the record lie. HostileMetaRecordsAreRefused counts on two buffers and
        // one image for its offsets.
        info.buffers.resize(2);
        info.buffers[1].is_written = true;
        info.images.resize(1);
        info.flattened_ud_buf = {1, 2, 3};
        // The specialization points at the Info of this same object, so a copied fixture would
        // still refer to the original's.
        spec.info = &info;
        spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Vertex, Shader::HwStage::Vs};
        spec.runtime_info.hw_info.vs_info.num_outputs = 1;
        spec.bitset.set(0);
        spec.buffers.resize(2);
        spec.images.resize(1);
    }
    // Serializes info and spec as they are at the moment, so a test changes a field and calls this
    // again. The stage key is derived from the same hash and permutation that are stored, because
    // the reader refuses a record in which they disagree.
    std::vector<u8> Record(u64 permutation = 0) const {
        return MakeShaderMetaRecord(info, spec, StageKeyOf(info.pgm_hash, permutation), permutation);
    }

    Shader::Info info;
    Shader::StageSpecialization spec;
};

/// Reads a meta record into fresh objects; the reason when refused.
std::string ReadMeta(std::vector<u8> bytes, Shader::Info* out_info = nullptr) {
    Shader::Info info;
    Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
    Archive ar{std::move(bytes)};
    try {
        ReadShaderMeta(ar, info, spec);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (out_info != nullptr) {
        *out_info = info;
    }
    return {};
}

/// Reads any key record whole (version, type, rest); the reason when refused.
std::string ReadKey(std::vector<u8> bytes) {
    Archive ar{std::move(bytes)};
    try {
        // The header must be read first: it moves the archive past the version and type, 8 bytes,
        // to the key, and its type decides which reader takes the rest.
        if (ReadKeyRecordHeader(ar) != kPipelineTypeGraphics) {
            ReadComputeKeyRecord(ar);
        } else {
            GraphicsPipelineKey key{};
            GraphicsPipeline::SerializationSupport sdata;
            ReadGraphicsKeyRecord(ar, key, sdata);
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The tests of graphics records start from this key. KeyRecordSizes shows that it is accepted as
// it stands, so when a patched copy is refused, the patch is the cause.
GraphicsPipelineKey SampleKey() {
    GraphicsPipelineKey key{};
    key.Clear();
    key.stage_keys[3] = StageKeyOf(0xE501, 0);
    key.num_samples = 1;
    key.depth_samples = 1;
    key.raster_state = 4;
    return key;
}

TEST(PipelineRecords, KeyRecordSizes) {
    EXPECT_EQ(MakeComputeKeyRecord(0xab).size(), 16u);
    const std::vector<u8> compute = MakeComputeKeyRecord(0xab);
    // Version 7, type 1, then the compute key as a u64.
    EXPECT_EQ(compute, (std::vector<u8>{7, 0, 0, 0, 1, 0, 0, 0, 0xab, 0, 0, 0, 0, 0, 0, 0}));
    GraphicsPipeline::SerializationSupport sdata;
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    const std::vector<u8> graphics = MakeGraphicsKeyRecord(SampleKey(), sdata);
    // The sum is 8 for the header, 352 for the key, 520, 392 and 264 for the three vertex input
    // lists, 48 for the multisample state, and two counts of 8 for the empty tessellation
    // programs: 1600.
    EXPECT_EQ(graphics.size(), 1600u);
    EXPECT_EQ(ReadKey(compute), "");
    EXPECT_EQ(ReadKey(graphics), "");
    // The multisample state is stored with sType 24 and no pointers.
    u32 stype;
    // The state begins at 8 + 352 + 520 + 392 + 264 = 1536 with its sType. 24 is Vulkan's value
    // for a pipeline multisample state.
    std::memcpy(&stype, graphics.data() + 8 + 352 + 520 + 392 + 264, 4);
    EXPECT_EQ(stype, 24u);
    // The discard-only program is not part of the record.
    sdata.discard_fragment_spirv = {1, 2, 3};
    // Three more words in the support data leave the size at 1600, so after a restore the need for
    // this program has to be worked out again, which is what NeedsDiscardFragment does.
    EXPECT_EQ(MakeGraphicsKeyRecord(SampleKey(), sdata).size(), 1600u);
}

TEST(PipelineRecords, GraphicsSupportRoundTrips) {
    GraphicsPipeline::SerializationSupport sdata;
    // The attribute, the binding and the divisor all speak of binding 2, and the other numbers
    // differ from one another so that swapped fields would be noticed.
    sdata.vertex_attributes.push_back({1, 2, vk::Format::eR32G32B32A32Sfloat, 4});
    sdata.vertex_bindings.push_back({2, 16, vk::VertexInputRate::eInstance});
    sdata.divisors.push_back({2, 3});
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e4;
    sdata.multisample_state.sampleShadingEnable = true;
    sdata.tess_control_spirv = {0x07230203, 1};
    Archive ar{MakeGraphicsKeyRecord(SampleKey(), sdata)};
    // Skips the version and type that ReadKeyRecordHeader would have consumed;
    // ReadGraphicsKeyRecord expects the archive to stand at the key.
    ar.offset = 8;
    GraphicsPipelineKey key{};
    GraphicsPipeline::SerializationSupport back;
    ReadGraphicsKeyRecord(ar, key, back);
    EXPECT_TRUE(key == SampleKey());
    ASSERT_EQ(back.vertex_attributes.size(), 1u);
    EXPECT_EQ(back.vertex_attributes[0], sdata.vertex_attributes[0]);
    EXPECT_EQ(back.vertex_bindings[0], sdata.vertex_bindings[0]);
    EXPECT_EQ(back.divisors[0], sdata.divisors[0]);
    EXPECT_EQ(back.multisample_state.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_TRUE(back.multisample_state.sampleShadingEnable);
    EXPECT_EQ(back.tess_control_spirv, sdata.tess_control_spirv);
    EXPECT_TRUE(back.tess_eval_spirv.empty());
}

TEST(PipelineRecords, MetaRecordFields) {
    MetaFixture f;
    const std::vector<u8> bytes = f.Record();
    u32 format;
    u32 version;
    u64 stage_key;
    std::memcpy(&format, bytes.data(), 4);
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&stage_key, bytes.data() + 8, 8);
    EXPECT_EQ(format, 9u);
    EXPECT_EQ(version, 13u);
    EXPECT_EQ(stage_key, StageKeyOf(0xE501, 0));
    // Bit 0 alone: 127 "0" then "1", behind its count of 128.
    constexpr size_t kBits = 24 + 12 + 280;
    u64 count;
    std::memcpy(&count, bytes.data() + kBits, 8);
    EXPECT_EQ(count, 128u);
    // The highest bit comes first, as in std::bitset::to_string, so bit 0 is the last character.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + kBits + 8), 128),
              std::string(127, '0') + "1");
    // No fetch data: a presence word 0, then the vertex attribute count.
    u64 presence;
    std::memcpy(&presence, bytes.data() + kBits + 136, 8);
    EXPECT_EQ(presence, 0u);

    Shader::Info back;
    ASSERT_EQ(ReadMeta(bytes, &back), "");
    EXPECT_EQ(back.pgm_hash, 0xE501u);
    EXPECT_EQ(back.buffers.size(), 2u);
    EXPECT_TRUE(back.buffers[1].is_written);
    EXPECT_EQ(back.images.size(), 1u);
    EXPECT_EQ(back.flattened_ud_buf, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(back.srt_info.walker_entry, nullptr);

    // With fetch data: presence 40 and the record read back.
    f.spec.fetch_shader_data = Shader::Gcn::FetchShaderData{};
    f.spec.fetch_shader_data->size = 24;
    f.spec.fetch_shader_data->attributes.push_back({0, 4, 4, 104, 0, 0, 0, 0, 0});
    const std::vector<u8> with_fetch = f.Record();
    std::memcpy(&presence, with_fetch.data() + kBits + 136, 8);
    EXPECT_EQ(presence, 40u);
    Shader::Info info;
    Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
    // The archive gets a copy, and the record is read directly rather than through ReadMeta
    // because the specialization is looked at afterwards.
    Archive ar{std::vector<u8>{with_fetch}};
    ReadShaderMeta(ar, info, spec);
    ASSERT_TRUE(spec.fetch_shader_data);
    EXPECT_EQ(*spec.fetch_shader_data, *f.spec.fetch_shader_data);
    EXPECT_TRUE(spec.bitset.test(0));
    EXPECT_EQ(spec.bitset.count(), 1u);
}

TEST(PipelineRecords, AWalkerOfSizeZeroStoresNoCode) {
    MetaFixture f;
    static const u8 code[4] = {0xC3, 0, 0, 0};
    f.info.srt_info = {code, 0, 16};
    std::vector<u8> bytes = f.Record();
    // Without code the record ends in the three 8-byte words of the walker: address, size and
    // buffer size. Code is appended behind them, so this offset serves for the longer record below
    // too.
    const size_t walker = bytes.size() - 24;
    u64 stored_size;
    std::memcpy(&stored_size, bytes.data() + walker + 8, 8);
    EXPECT_EQ(stored_size, 0u);
    // Whatever the first word holds, the Info has no walker.
    const u64 junk = 0x4141414141414141;
    // An address from a file must not become something that can be called: with a stored size of 0
    // the entry stays null, whatever the file holds in its place.
    std::memcpy(bytes.data() + walker, &junk, 8);
    Shader::Info back;
    ASSERT_EQ(ReadMeta(bytes, &back), "");
    EXPECT_EQ(back.srt_info.walker_entry, nullptr);
    EXPECT_EQ(back.srt_info.walker_size, 0u);

    // With code: the address is stored as 0 and the code follows.
    f.info.srt_info = {code, 1, 16};
    const std::vector<u8> with_code = f.Record();
    EXPECT_EQ(with_code.size(), bytes.size() + 1);
    u64 address;
    std::memcpy(&address, with_code.data() + walker, 8);
    // The address of the code in the writing process means nothing to a later one, so it is not
    // stored; the single byte of code makes the record one longer and is its last byte.
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(with_code.back(), 0xC3);
}

TEST(PipelineRecords, HostileMetaRecordsAreRefused) {
    MetaFixture f;
    const std::vector<u8> good = f.Record();
    // The unpatched record must be accepted, or the refusals below would prove nothing.
    ASSERT_EQ(ReadMeta(good), "");
    constexpr size_t kBits = 24 + 12 + 280;
    constexpr size_t kVsAttribs = kBits + 136 + 8;
    // Every patch starts from a new copy of the good record, so they do not add up.
    const auto patched = [&](size_t at, const void* value, size_t size) {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + at, value, size);
        return bytes;
    };
    const u32 v12 = 12;
    EXPECT_NE(ReadMeta(patched(4, &v12, 4)), "");  // shader version 12
    const u64 other_key = 0x1234;
    EXPECT_NE(ReadMeta(patched(8, &other_key, 8)), "");  // wrong stored stage key
    const u64 thirty_three = 33;
    EXPECT_NE(ReadMeta(patched(kVsAttribs, &thirty_three, 8)), "");  // a list size of 33
    const u64 presence = 8;
    EXPECT_NE(ReadMeta(patched(kBits + 136, &presence, 8)), "");  // a presence word not 0 or 40
    const char two = '2';
    EXPECT_NE(ReadMeta(patched(kBits + 8 + 5, &two, 1)), "");  // a bit that is not 0 or 1

    // Inside the Info: a stage of 7, a bool byte of 2, 41 buffers.
    const size_t info_at = kVsAttribs + 5 * 8 + 2 * 12 + 1 * 24;
    const Shader::Info probe;
    // Measures where a member lies inside an Info. The patches below use that distance within the
    // record, so they depend on the Info being stored in its memory layout.
    const auto offset = [&](const void* member) {
        return static_cast<size_t>(reinterpret_cast<const u8*>(member) - reinterpret_cast<const u8*>(&probe));
    };
    const u32 seven = 7;
    EXPECT_NE(ReadMeta(patched(info_at + offset(&probe.stage), &seven, 4)), "");
    const u8 two_byte = 2;
    EXPECT_NE(ReadMeta(patched(info_at + offset(&probe.uses_dma), &two_byte, 1)), "");
    // The list keeps its elements inside the Info, and its size is taken to be the last 8 bytes of
    // the member.
    const size_t buffers_size = info_at + offset(&probe.buffers) + sizeof(probe.buffers) - 8;
    const u64 forty_one = 41;
    EXPECT_NE(ReadMeta(patched(buffers_size, &forty_one, 8)), "");
    // The second buffer's is_written byte: the start of the list, plus one whole element, plus the
    // place of the flag within an element. A bool with the value 2 must be refused inside list
    // elements as well.
    const size_t written = info_at + offset(&probe.buffers) + sizeof(Shader::BufferResource) +
                           offset(&probe.buffers) * 0 +
                           (reinterpret_cast<const u8*>(&f.info.buffers[1].is_written) -
                            reinterpret_cast<const u8*>(&f.info.buffers[1]));
    EXPECT_NE(ReadMeta(patched(written, &two_byte, 1)), "");
    // A runtime info of stage 7.
    EXPECT_NE(ReadMeta(patched(24 + 12 + 4, &seven, 4)), "");
    // A vertex permutation with motion output is not taken.
    f.spec.runtime_info.hw_info.vs_info.motion_output = 1;
    EXPECT_NE(ReadMeta(f.Record()), "");
    // Bytes past the end.
    std::vector<u8> longer = good;
    // A reader that stopped after the last field would miss this byte; the record has to be used
    // up exactly.
    longer.push_back(0);
    EXPECT_NE(ReadMeta(longer), "");
}

TEST(PipelineRecords, EveryCutAndEveryHeaderFlipIsRefused) {
    MetaFixture f;
    GraphicsPipeline::SerializationSupport sdata;
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    // Gives the graphics record program words behind its last count, so that some of the cuts fall
    // inside a program.
    sdata.tess_eval_spirv = {0x07230203, 0x00010000};
    const std::vector<u8> meta = f.Record();
    const std::vector<u8> compute = MakeComputeKeyRecord(0x77);
    const std::vector<u8> graphics = MakeGraphicsKeyRecord(SampleKey(), sdata);
    // From the empty record to one that lacks its last byte. The whole record is left out, since
    // that one is valid.
    for (size_t n = 0; n < meta.size(); ++n) {
        EXPECT_NE(ReadMeta({meta.begin(), meta.begin() + static_cast<std::ptrdiff_t>(n)}), "") << n;
    }
    for (const std::vector<u8>* record : {&compute, &graphics}) {
        for (size_t n = 0; n < record->size(); ++n) {
            EXPECT_NE(ReadKey({record->begin(), record->begin() + static_cast<std::ptrdiff_t>(n)}), "") << n;
        }
    }
    // Header bytes: format, version, stage key and permutation of the meta
    // record; version and type of the key records.
    for (size_t i = 0; i < 24; ++i) {
        // The lowest and the highest bit of each byte stand for a small and a large change of the
        // field.
        for (const u8 bit : {u8{0x01}, u8{0x80}}) {
            std::vector<u8> bytes = meta;
            bytes[i] ^= bit;
            EXPECT_NE(ReadMeta(bytes), "") << i;
        }
    }
    for (const std::vector<u8>* record : {&compute, &graphics}) {
        for (size_t i = 0; i < 8; ++i) {
            std::vector<u8> bytes = *record;
            // ReadKey chooses the reader by the type, so a changed type must be refused either by
            // the header or by the reader of the other kind.
            bytes[i] ^= 0x01;
            EXPECT_NE(ReadKey(bytes), "") << i;
        }
    }
}

TEST(PipelineRecords, HostileGraphicsKeysAreRefused) {
    GraphicsPipeline::SerializationSupport sdata;
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    const std::vector<u8> good = MakeGraphicsKeyRecord(SampleKey(), sdata);
    // Copies the low bytes of the value, so one u64 parameter serves fields of 1, 4 and 8 bytes.
    // This relies on a little-endian host, as the record format does.
    const auto patched = [&](size_t at, u64 value, size_t size) {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + at, &value, size);
        return ReadKey(bytes);
    };
    constexpr size_t kKey = 8;
    // Each list has room for 32 entries with its count behind them: attributes 32 * 16 + 8 = 520,
    // bindings 32 * 12 + 8 = 392, divisors 32 * 8 + 8 = 264. The counts are therefore at 512, 384
    // and 256, and 33 is the first that does not fit.
    constexpr size_t kAttributes = kKey + 352;
    constexpr size_t kBindings = kAttributes + 520;
    constexpr size_t kDivisors = kBindings + 392;
    constexpr size_t kMultisample = kDivisors + 264;
    EXPECT_NE(patched(kKey + offsetof(GraphicsPipelineKey, num_color_attachments), 9, 4), "");
    EXPECT_NE(patched(kKey + offsetof(GraphicsPipelineKey, num_samples), 3, 1), "");
    EXPECT_NE(patched(kAttributes + 512, 33, 8), "");  // 33 vertex attributes
    EXPECT_NE(patched(kBindings + 384, 33, 8), "");
    EXPECT_NE(patched(kDivisors + 256, 33, 8), "");
    EXPECT_NE(patched(kMultisample, 25, 4), "");       // another sType
    // Offsets 20 and 24 are rasterizationSamples and sampleShadingEnable in the 64-bit layout of
    // the Vulkan structure. A sample count is a single bit there, so 3 is none.
    EXPECT_NE(patched(kMultisample + 20, 3, 4), "");   // 3 samples
    EXPECT_NE(patched(kMultisample + 24, 2, 4), "");   // a Vulkan bool of 2
    // One attribute in use whose binding is out of range.
    std::vector<u8> bytes = good;
    const VkVertexInputAttributeDescription attribute{0, 40, VK_FORMAT_R32_SFLOAT, 0};
    std::memcpy(bytes.data() + kAttributes, &attribute, sizeof(attribute));
    const u64 one = 1;
    // The count has to be raised too, since an entry beyond it is not in use. Binding 40 lies
    // outside the 32 there is room for.
    std::memcpy(bytes.data() + kAttributes + 512, &one, 8);
    EXPECT_NE(ReadKey(bytes), "");
}

TEST(PipelineRecords, SpirvIsValidatedInProcess) {
    std::string why;
    // A correct five-word header with nothing after it: the magic number and version pass, but a
    // module without instructions, not even a memory model, is invalid.
    EXPECT_FALSE(ValidateSpirv(std::vector<u32>{0x07230203, 0x00010000, 0, 1, 0}, why));
    EXPECT_NE(why, "");
    EXPECT_FALSE(ValidateSpirv(std::vector<u32>{}, why));
    EXPECT_FALSE(ValidateSpirv(std::vector<u32>{0xDEADBEEF, 1, 2, 3, 4, 5}, why));
}

TEST(PipelineRecords, AWalkerTheVerifierRefusesIsNotUsed) {
    MetaFixture f;
    // int3; ret: not a program of the generator.
    static const u8 code[2] = {0xCC, 0xC3};
    f.info.srt_info = {code, sizeof(code), 16};
    Shader::Info info;
    Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 permutation = 0;
    std::string why;
    Archive ar{f.Record()};
    // LoadShaderMeta returns false and puts the reason into its last argument, where
    // ReadShaderMeta throws. The record itself is well formed; it is the verifier of the walker's
    // code that refuses it.
    EXPECT_FALSE(LoadShaderMeta(ar, info, fetch, spec, permutation, why));
    EXPECT_NE(why.find("walker"), std::string::npos) << why;
    // A plain ret for a 16-dword buffer is one the verifier takes.
    static const u8 ret[1] = {0xC3};
    f.info.srt_info = {ret, 1, 16};
    Archive good{f.Record()};
    Shader::Info info2;
    Shader::StageSpecialization spec2{info2, Shader::StageSpecialization::FromRecord{}};
    EXPECT_TRUE(LoadShaderMeta(good, info2, fetch, spec2, permutation, why)) << why;
    EXPECT_NE(info2.srt_info.walker_entry, nullptr);
    // The entry must not be the array the record was made from: the code that gets used is the
    // copy that came out of the record.
    EXPECT_NE(info2.srt_info.walker_entry, ret);
}

TEST(PipelinePreload, ThreadCount) {
    struct Case {
        u32 hardware;
        const char* env;
        u32 threads;
    };
    // Without the variable it is one thread less than the hardware has, kept between 1 and 16: 8
    // gives 7, 1 gives 1, 64 gives 16. A number in the variable is used instead, kept between 1
    // and 64, and one too large for an integer ends at 64 rather than wrapping. Empty text counts
    // as unset.
    const std::array<Case, 9> table{{{8, nullptr, 7},
                                     {1, nullptr, 1},
                                     {2, nullptr, 1},
                                     {64, nullptr, 16},
                                     {8, "", 7},
                                     {8, "0", 1},
                                     {8, "100", 64},
                                     {8, "99999999999999999999", 64},
                                     {8, "3", 3}}};
    for (const Case& c : table) {
        EXPECT_EQ(PipelineCache::PreloadThreadCount(c.hardware, c.env), c.threads)
            << c.hardware << " " << (c.env ? c.env : "unset");
    }
}

TEST(PipelinePreload, RestoredPipelinesWithoutFragmentProgramKeepTheirClipPlaneDiscard) {
    Shader::Profile emulating{};
    emulating.needs_clip_distance_emulation = 1;
    GraphicsPipelineKey key = SampleKey();
    Shader::RuntimeInfo vs{Shader::SwStage::Vertex, Shader::HwStage::Vs};
    // Emulation alone is not enough: without a user plane or an exported clip distance there is
    // nothing to discard by.
    EXPECT_FALSE(NeedsDiscardFragment(emulating, key, vs));
    vs.hw_info.vs_info.clip_plane_enable = 1;  // user clip plane 0
    EXPECT_TRUE(NeedsDiscardFragment(emulating, key, vs));
    EXPECT_FALSE(NeedsDiscardFragment(Shader::Profile{}, key, vs));  // native clip distances
    key.stage_keys[static_cast<size_t>(Shader::SwStage::Geometry)] = 1;
    EXPECT_FALSE(NeedsDiscardFragment(emulating, key, vs));
    // Exported clip distances count without user planes.
    vs.hw_info.vs_info.clip_plane_enable = 0;
    vs.hw_info.vs_info.num_outputs = 2;
    // The clip distance sits in the second output group, at index 1, so it counts only while
    // num_outputs is at least 2.
    vs.hw_info.vs_info.outputs[1] = {Shader::Output::None, Shader::Output::ClipDist0, Shader::Output::None,
                                     Shader::Output::None};
    EXPECT_TRUE(NeedsDiscardFragment(emulating, key, vs));
    vs.hw_info.vs_info.num_outputs = 1;  // that group is not exported
    EXPECT_FALSE(NeedsDiscardFragment(emulating, key, vs));
}

} // namespace
