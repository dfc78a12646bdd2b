#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/file_format/psf.h"
#include "support/temp_dir.h"

namespace {

/// A parameter-file writer of the test's own, laid out by hand: header, entry
/// table, keys, then each value with its maximum length reserved.
struct RawEntry {
    std::string key;
    u16 format;
    std::vector<u8> value;  ///< bytes placed in the data table
    u32 param_len;
    u32 max_len;
};

struct RawFile {
    u32 magic = 0x46535000;
    u32 version = 0x101;
    std::vector<RawEntry> entries;
    std::vector<u8> Build() const;
};

void Put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(std::vector<u8>& b, size_t at, u16 v) { std::memcpy(b.data() + at, &v, 2); }

std::vector<u8> RawFile::Build() const {
    std::vector<u8> keys;
    std::vector<u8> data;
    std::vector<u8> out(20 + 16 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        const size_t slot = 20 + 16 * i;
        Put16(out, slot, static_cast<u16>(keys.size()));
        Put16(out, slot + 2, e.format);
        Put32(out, slot + 4, e.param_len);
        Put32(out, slot + 8, e.max_len);
        Put32(out, slot + 12, static_cast<u32>(data.size()));
        keys.insert(keys.end(), e.key.begin(), e.key.end());
        keys.push_back(0);
        // Each value has its maximum length reserved, as in the console's files.
        const size_t at = data.size();
        data.insert(data.end(), e.value.begin(), e.value.end());
        data.resize(std::max(data.size(), at + e.max_len));
        data.resize((data.size() + 3) & ~size_t{3});
    }
    Put32(out, 0, magic);
    Put32(out, 4, version);
    Put32(out, 8, static_cast<u32>(out.size()));
    Put32(out, 12, static_cast<u32>(out.size() + keys.size()));
    Put32(out, 16, static_cast<u32>(entries.size()));
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<u8> Text(const std::string& s, size_t pad = 0) {
    std::vector<u8> v(s.begin(), s.end());
    v.resize(s.size() + 1 + pad, 0);
    return v;
}

std::vector<u8> Int(s32 value) {
    std::vector<u8> v(4);
    std::memcpy(v.data(), &value, 4);
    return v;
}

RawFile GameParams() {
    RawFile f;
    f.entries = {
        {"APP_VER", 0x0204, Text("01.09"), 6, 8},
        {"CATEGORY", 0x0204, Text("gd"), 3, 4},
        {"TITLE", 0x0204, Text("Quillmoor", 3), 10, 128},
        {"TITLE_ID", 0x0204, Text("CUSA99901", 2), 10, 12},
        {"INSTALL_DIR_SAVEDATA", 0x0204, Text("CUSA99901"), 10, 16},
        {"SYSTEM_VER", 0x0404, Int(0x05508000), 4, 4},
        {"PUBTOOLINFO", 0x0004, {1, 2, 3, 0, 5}, 5, 8},
    };
    return f;
}

TEST(PsfReader, ReadsAFileWrittenByTheTestWriter) {
    for (u32 version : {0x100u, 0x101u}) {
        RawFile raw = GameParams();
        raw.version = version;
        QmTest::TempDir dir;
        const std::vector<u8> bytes = raw.Build();
        QmTest::WriteFile(dir / "param.sfo", std::string(bytes.begin(), bytes.end()));
        PSF psf;
        ASSERT_TRUE(psf.Open(dir / "param.sfo")) << std::hex << version;
        EXPECT_EQ(psf.GetString("TITLE_ID"), "CUSA99901");
        EXPECT_EQ(psf.GetString("APP_VER"), "01.09");
        EXPECT_EQ(psf.GetString("TITLE"), "Quillmoor");
        EXPECT_EQ(psf.GetString("INSTALL_DIR_SAVEDATA"), "CUSA99901");
        EXPECT_EQ(psf.GetInteger("SYSTEM_VER"), 0x05508000);
        const auto blob = psf.GetBinary("PUBTOOLINFO");
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(std::vector<u8>(blob->begin(), blob->end()), (std::vector<u8>{1, 2, 3, 0, 5}));
        EXPECT_FALSE(psf.GetString("title_id").has_value()) << "keys compare byte for byte";
        EXPECT_FALSE(psf.GetString("SYSTEM_VER").has_value()) << "another format";
        EXPECT_FALSE(psf.GetInteger("MISSING").has_value());
        ASSERT_EQ(psf.GetEntries().size(), 7u);
        EXPECT_EQ(psf.GetEntries()[2].max_len, 128u);
    }
}

TEST(PsfReader, TextStopsAtItsZeroByte) {
    RawFile raw;
    raw.entries = {{"TITLE", 0x0204, Text("ab\0cd"), 6, 8}};
    raw.entries[0].value = {'a', 'b', 0, 'c', 'd', 0};
    PSF psf;
    ASSERT_TRUE(psf.Open(raw.Build()));
    EXPECT_EQ(psf.GetString("TITLE"), "ab");
}

TEST(PsfReader, NoEntriesIsAnEmptyObject) {
    RawFile raw;
    PSF psf;
    ASSERT_TRUE(psf.Open(raw.Build()));
    EXPECT_TRUE(psf.GetEntries().empty());
}

TEST(PsfReader, MissingOrEmptyFilesAreRefused) {
    QmTest::TempDir dir;
    PSF psf;
    EXPECT_FALSE(psf.Open(dir / "none.sfo"));
    QmTest::WriteFile(dir / "empty.sfo", "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psf.Open(dir / "empty.sfo"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is empty!"), std::string::npos) << err;
}

struct Malformed {
    const char* name;
    std::vector<u8> bytes;
    const char* message;
};

std::vector<Malformed> MalformedFiles() {
    std::vector<Malformed> out;
    const std::vector<u8> good = GameParams().Build();
    auto with = [&](const char* name, const char* message, auto change) {
        std::vector<u8> b = good;
        change(b);
        out.push_back({name, b, message});
    };
    out.push_back({"empty", {}, "PSF header is truncated"});
    out.push_back({"short_header", std::vector<u8>(good.begin(), good.begin() + 19),
                   "PSF header is truncated"});
    with("bad_magic", "Invalid PSF magic number", [](auto& b) { b[1] = 'Q'; });
    with("version_102", "Unsupported PSF version: 0x00000102", [](auto& b) { Put32(b, 4, 0x102); });
    with("count_beyond_file", "entry table", [](auto& b) { Put32(b, 16, 0x0FFFFFFF); });
    with("count_wraps", "entry table", [](auto& b) { Put32(b, 16, 0xFFFFFFFF); });
    with("key_table_beyond", "PSF key lies beyond", [](auto& b) { Put32(b, 8, 0xFFFFFF00); });
    {
        RawFile one;
        one.entries = {{"K", 0x0404, Int(1), 4, 4}};
        std::vector<u8> b = one.Build();
        b.resize(20 + 16 + 1);  // the key's last byte ends the file
        out.push_back({"key_not_terminated", b, "not terminated"});
    }
    with("data_table_beyond", "PSF value lies beyond", [](auto& b) { Put32(b, 12, 0xFFFFFFF0); });
    with("value_length_beyond", "PSF value lies beyond", [](auto& b) { Put32(b, 20 + 4, 0x7FFFFFFF); });
    with("integer_length", "PSF integer entry size mismatch",
         [](auto& b) { Put32(b, 20 + 16 * 5 + 4, 8); });
    with("unknown_format", "Unknown PSF entry format", [](auto& b) { Put16(b, 20 + 2, 0x0104); });
    with("truncated_data", "PSF value lies beyond", [](auto& b) { b.resize(b.size() - 12); });
    // Files the writer could not lay out again: each would stop the process
    // or take gigabytes in Encode.
    with("value_longer_than_its_maximum", "PSF value is longer than its maximum length",
         [](auto& b) { Put32(b, 20 + 8, 4); });
    with("text_without_room_for_its_zero", "PSF value is longer than its maximum length",
         [](auto& b) {
             Put32(b, 20 + 16 + 4, 2);
             Put32(b, 20 + 16 + 8, 2);
         });
    with("integer_maximum_length", "PSF integer entry size mismatch",
         [](auto& b) { Put32(b, 20 + 16 * 5 + 8, 8); });
    with("maximum_length_beyond", "PSF value's reserved space lies beyond the end of the file",
         [](auto& b) { Put32(b, 20 + 16 * 6 + 8, 0xFFFFFFFF); });
    {
        RawFile twice = GameParams();
        twice.entries.push_back({"TITLE_ID", 0x0204, Text("CUSA00000", 2), 10, 12});
        out.push_back({"duplicate_key", twice.Build(), "PSF key TITLE_ID appears more than once"});
    }
    return out;
}

class PsfMalformed : public ::testing::TestWithParam<Malformed> {};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

TEST_P(PsfMalformed, IsRefusedWithAClearMessage) {
    PSF psf;
    ASSERT_TRUE(psf.Open(GameParams().Build()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psf.Open(GetParam().bytes));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_TRUE(psf.GetEntries().empty()) << "the object is left empty";
    EXPECT_FALSE(psf.GetString("TITLE_ID").has_value());
}

INSTANTIATE_TEST_SUITE_P(Files, PsfMalformed, ::testing::ValuesIn(MalformedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the reader accepts, the writer lays out again.
TEST(PsfReader, EveryAcceptedFileEncodes) {
    RawFile raw = GameParams();
    raw.entries.push_back({"EMPTY", 0x0204, Text(""), 1, 4});
    raw.entries.push_back({"NOZERO", 0x0204, {'a', 'b', 0, 0}, 2, 4});
    PSF psf;
    ASSERT_TRUE(psf.Open(raw.Build()));
    PSF back;
    ASSERT_TRUE(back.Open(psf.Encode()));
    EXPECT_EQ(back.GetString("NOZERO"), "ab");
    EXPECT_EQ(back.GetString("EMPTY"), "");
    EXPECT_EQ(back.Encode(), psf.Encode());
}

TEST(PsfWriter, EncodingReadsBackUnchanged) {
    PSF psf;
    psf.AddString("TITLE_ID", "CUSA99901");
    psf.AddString("APP_VER", "01.09");
    psf.AddInteger("ATTRIBUTE", -7);
    psf.AddBinary("ACCOUNT_ID", u64{0x1122334455667788});
    psf.AddBinary("PARAMS", std::vector<u8>{9, 8, 7});
    const std::vector<u8> bytes = psf.Encode();

    PSF back;
    ASSERT_TRUE(back.Open(bytes));
    ASSERT_EQ(back.GetEntries().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.GetEntries()[i].key, psf.GetEntries()[i].key);
        EXPECT_EQ(back.GetEntries()[i].max_len, psf.GetEntries()[i].max_len);
    }
    EXPECT_EQ(back.GetString("TITLE_ID"), "CUSA99901");
    EXPECT_EQ(back.GetInteger("ATTRIBUTE"), -7);
    const auto id = back.GetBinary("ACCOUNT_ID");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 8u);
    EXPECT_EQ((*id)[0], 0x88);
    EXPECT_EQ(back.Encode(), bytes);

    // Every value starts on a multiple of 4; TITLE_ID keeps its known size.
    u32 data_table;
    std::memcpy(&data_table, bytes.data() + 12, 4);
    for (size_t i = 0; i < 5; ++i) {
        u32 offset, param_len, max_len;
        std::memcpy(&param_len, bytes.data() + 20 + 16 * i + 4, 4);
        std::memcpy(&max_len, bytes.data() + 20 + 16 * i + 8, 4);
        std::memcpy(&offset, bytes.data() + 20 + 16 * i + 12, 4);
        EXPECT_EQ((data_table + offset) % 4, 0u) << i;
        if (i == 0) {
            EXPECT_EQ(param_len, 10u);
            EXPECT_EQ(max_len, 12u);
        }
    }
}

TEST(PsfWriter, AddingAnExistingKeyNeedsUpdate) {
    PSF psf;
    psf.AddString("TITLE_ID", "CUSA99901", false);
    testing::internal::CaptureStderr();
    psf.AddString("TITLE_ID", "CUSA00000", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PSF: Tried to add string key that already exists: TITLE_ID"),
              std::string::npos);
    EXPECT_EQ(psf.GetString("TITLE_ID"), "CUSA99901");
    psf.AddInteger("COUNT", 1);
    psf.AddInteger("COUNT", 2, true);
    EXPECT_EQ(psf.GetInteger("COUNT"), 2);
    EXPECT_EQ(psf.GetEntries().back().max_len, 4u);
    EXPECT_EQ(psf.GetEntries().size(), 2u);
}

TEST(PsfWriter, WritesAFileThatReadsBack) {
    QmTest::TempDir dir;
    PSF psf;
    psf.AddString("TITLE", "Quillmoor");
    ASSERT_TRUE(psf.Encode(dir / "out.sfo"));
    PSF back;
    ASSERT_TRUE(back.Open(dir / "out.sfo"));
    EXPECT_EQ(back.GetString("TITLE"), "Quillmoor");
}

TEST(PsfWriterDeath, ValueLongerThanItsKnownSizeIsFatal) {
    PSF psf;
    psf.AddString("CATEGORY", "toolong");
    EXPECT_EXIT(psf.Encode(), ::testing::ExitedWithCode(23), "PSF entry max size mismatch");
}

} // namespace
