// World-log payload codecs: sample records against layouts packed independently
// by Python's struct module, round trips, refusal of every short prefix and of
// trailing bytes, and the cuts and refusals of each frame as one table.

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"
#include "support/process.h"
#include "world_log_text.h"

namespace {

using namespace QuillmoorCoop;
using QuillmoorCoopTest::Text;
using Bytes = std::vector<u8>;

// The eight bytes all differ, so a wrong byte order or a shifted field shows up in the packed hex.
constexpr u64 kEpoch = 0x1122334455667788;
constexpr u32 kRun = 0x01020305;

// Two digits a byte, high half first, so 0x1B gives "1b". The text has to match the script's hex
// digit for digit, hence lower case and no separators.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const u8 b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ---- the sample records, the same as those of world_log_layouts.py ----

WorldLogProposal SampleProposal() {
    return {"m1", kEpoch, kRun, 9, {{1, {5, 6}}, {0x0A000000, {7}}}};
}
// The entries run 10, 11, 12 without a gap and end at the batch's last, 12. The decoder refuses
// sequences that go past last.
WorldLogBatch SampleBatch() {
    return {"host", kEpoch, 12,
            {{10, kEpoch, 1, WorldLogKind::Kill, 5, 0},
             {11, kEpoch, 2, WorldLogKind::Shown, 9, 0x1B},
             {12, kEpoch, 0, WorldLogKind::FlagOn, 77, 0}}};
}
WorldLogSnapshotRequest SampleRequest() {
    return {"m2", kEpoch, 40};
}
// The negative number checks that the sign survives packing, and the two events cover both values
// of the on byte.
WorldLogFlagProposal SampleFlagProposal() {
    return {"m1", kEpoch, kRun, {{1, -5, true}, {2, 100, false}}};
}
// The top bit of the 64-bit value and the -1 among the enemies would be lost by a codec that
// narrowed or mixed up signs.
WorldLogHpProposal SampleHpProposal() {
    return {"m1", kEpoch, kRun, 3, 0x18000000, 0x8000000000000010, {{5, 10, 100}, {6, -1, 50}}};
}
WorldLogSnapshot SampleKillsSnapshot() {
    return {"host", kEpoch, 50, 1, 3, {{2, {8}}}};
}
WorldLogShownSnapshot SampleShownSnapshot() {
    return {"host", kEpoch, 50, 0, 1, 7, {{3, 0x1F}, {9, 0x04}}};
}
WorldLogMapStateSnapshot SampleMapStateSnapshot() {
    // Only the outermost bits of the state are set, so a state that is cut or moved by one byte no
    // longer equals the sample.
    Bytes state(kMapStateBytes, 0);
    state.front() = 0x80;
    state.back() = 0x01;
    return {"host", kEpoch, 50, 0x0A000000, state, {4, 0x18010000}};
}
WorldLogHpSnapshot SampleHpSnapshot() {
    return {"host", kEpoch, 50, 0, 2,
            {{0x10, {1, {{5, {10, 100}}}}}, {0x20, {2, {{6, {1, 2}}, {7, {3, 4}}}}}}};
}
WorldLogFlagsSnapshot SampleFlagsSnapshot() {
    return {"host",
            kEpoch,
            50,
            {{3, kEpoch, 0, WorldLogKind::FlagOn, 77, 0}, {4, kEpoch, 0, WorldLogKind::FlagOff, 78, 0}},
            true};
}
// 0x15 sets bits 0, 2 and 4 and leaves 1 and 3 clear, so swapping two neighbouring flags changes
// the record.
const std::vector<CharacterShown> kSampleShown{ShownFromBits(9, 0x15)};
const std::vector<EnemyHp> kSampleEnemies{{5, 10, 100}};

// Hides the record type behind byte-level functions, so that one parameterized suite can run over
// records of different types. The sample lives inside the closures, which is why encode takes no
// argument.
struct Codec {
    const char* name;
    std::function<Bytes()> encode;
    /// Decodes; none when refused, else whether the sample came back.
    std::function<std::optional<bool>(std::span<const u8>)> decode;
    /// Decodes and encodes the record again; none when refused.
    std::function<std::optional<Bytes>(std::span<const u8>)> reencode;
    /// Payloads whose tail has no count accept extra bytes by design.
    bool refuses_extra_byte = true;
    /// World-log frames refuse every prefix; count-free payloads may take one.
    bool framed = false;
    /// Every accepted payload encodes again to its own bytes. The others have
    /// forms that the reader takes and the writer never makes: repeated or
    /// unordered maps, handles and sources, shown bits 5 to 7, and a Shown kind
    /// byte whose low bits differ from its b.
    bool exact = true;
};

// GoogleTest finds this by argument lookup and prints the name for a failed parameter; otherwise
// it would fall back to dumping the object's raw bytes.
void PrintTo(const Codec& c, std::ostream* os) {
    *os << c.name;
}

// Builds the three closures from one sample and its codec pair. They capture by value, so the
// Codec stays usable after the arguments are gone. The defaults describe a framed payload that
// refuses an extra byte; input payloads pass false for framed.
template <typename Record>
Codec MakeWith(const char* name, Record sample, std::function<Bytes(const Record&)> encode,
               std::function<std::optional<Record>(std::span<const u8>)> decode, bool exact,
               bool framed = true, bool refuses_extra_byte = true) {
    return {name,
            [=] { return encode(sample); },
            [=](std::span<const u8> bytes) -> std::optional<bool> {
                const auto decoded = decode(bytes);
                if (!decoded) {
                    return std::nullopt;
                }
                // Three outcomes stay apart: none for a refusal, false for a payload read as some
                // other record, true for the sample itself.
                return *decoded == sample;
            },
            [=](std::span<const u8> bytes) -> std::optional<Bytes> {
                const auto decoded = decode(bytes);
                if (!decoded) {
                    return std::nullopt;
                }
                return encode(*decoded);
            },
            refuses_extra_byte,
            framed,
            exact};
}

// Takes plain function pointers so that Record can be deduced from them; MakeWith's std::function
// parameters cannot be deduced from lambdas or pointers, so its callers spell the type out. Codecs
// made here keep the framed defaults.
template <typename Record>
Codec Make(const char* name, Record (*sample)(), Bytes (*encode)(const Record&),
           std::optional<Record> (*decode)(std::span<const u8>), bool exact = true) {
    return MakeWith<Record>(name, sample(), encode, decode, exact);
}

// Each name serves twice: as the key into the Python layouts and as the test's suffix. It must
// therefore match a name the script prints, be unique, and use only letters, digits and
// underscores. The list is static, so the returned reference stays valid.
const std::vector<Codec>& Codecs() {
    static const std::vector<Codec> codecs{
        Make("proposal", &SampleProposal, &EncodeWorldLogProposal, &DecodeWorldLogProposal, false),
        Make("batch", &SampleBatch, &EncodeWorldLogBatch, &DecodeWorldLogBatch, false),
        Make("request", &SampleRequest, &EncodeWorldLogSnapshotRequest, &DecodeWorldLogSnapshotRequest),
        Make("flag_proposal", &SampleFlagProposal, &EncodeWorldLogFlagProposal, &DecodeWorldLogFlagProposal),
        Make("hp_proposal", &SampleHpProposal, &EncodeWorldLogHpProposal, &DecodeWorldLogHpProposal),
        Make("kills_snapshot", &SampleKillsSnapshot, &EncodeWorldLogSnapshot, &DecodeWorldLogSnapshot, false),
        Make("shown_snapshot", &SampleShownSnapshot, &EncodeWorldLogShownSnapshot, &DecodeWorldLogShownSnapshot,
             false),
        Make("map_state_snapshot", &SampleMapStateSnapshot, &EncodeWorldLogMapStateSnapshot,
             &DecodeWorldLogMapStateSnapshot),
        Make("hp_snapshot", &SampleHpSnapshot, &EncodeWorldLogHpSnapshot, &DecodeWorldLogHpSnapshot, false),
        Make("flags_snapshot", &SampleFlagsSnapshot, &EncodeWorldLogFlagsSnapshot, &DecodeWorldLogFlagsSnapshot),
        MakeWith<EnemyHpReport>(
            "enemy_hp", {0x99, kSampleEnemies},
            [](const EnemyHpReport& r) { return EncodeEnemyHp(r.source, r.enemies); }, &DecodeEnemyHp, true,
            false),
        MakeWith<std::vector<CharacterShown>>(
            "shown_characters", kSampleShown,
            [](const std::vector<CharacterShown>& c) { return EncodeShownCharacters(c); }, &DecodeShownCharacters,
            false, false),
        MakeWith<WorldLogStartInput>(
            "start_input", {kEpoch, true},
            [](const WorldLogStartInput& r) { return EncodeWorldLogStart(r.epoch, r.wipe); }, &DecodeWorldLogStart,
            true, false),
        MakeWith<WorldLogShowInput>(
            "show_input", {7, kSampleShown},
            [](const WorldLogShowInput& r) { return EncodeWorldLogShow(r.map, r.characters); }, &DecodeWorldLogShow,
            false, false),
        MakeWith<WorldLogMapStateInput>(
            "map_state_input", {7, {1, 2}},
            [](const WorldLogMapStateInput& r) { return EncodeWorldLogMapStateInput(r.map, r.state); },
            &DecodeWorldLogMapStateInput, true, false, false),
        MakeWith<WorldLogReturnPoint>(
            "return_point_input", {4, 7},
            [](const WorldLogReturnPoint& r) { return EncodeWorldLogReturnPointInput(r); },
            &DecodeWorldLogReturnPointInput, true, false),
    };
    return codecs;
}

// Runs the layout script and reads its output as pairs of name and hex separated by white space. A
// missing interpreter or a failed run is recorded as a failure; names that are absent from the map
// then fail again at the lookup in the test.
std::map<std::string, std::string> PythonLayouts() {
    if (std::string(QM_COOP_MODEL_PYTHON3).empty()) {
        // The fatal ASSERT macros need a function returning void, so this records the failure and
        // returns by hand.
        ADD_FAILURE() << "python3 was not found when the build was configured";
        return {};
    }
    const auto result = QmTest::RunProcess({QM_COOP_MODEL_PYTHON3, QM_COOP_MODEL_LAYOUTS});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, std::string> layouts;
    std::istringstream lines{result.out};
    std::string name, hex;
    while (lines >> name >> hex) {
        layouts[name] = hex;
    }
    return layouts;
}

class WorldLogCodec : public testing::TestWithParam<Codec> {};

TEST_P(WorldLogCodec, MatchesTheLayoutPackedByPythonStruct) {
    // Static, so the script runs once in a process and its result serves every codec tested there.
    static const auto layouts = PythonLayouts();
    const auto it = layouts.find(GetParam().name);
    // Fatal, because the next check reads through the iterator: a codec added without a layout in
    // the script stops here.
    ASSERT_NE(it, layouts.end());
    EXPECT_EQ(Hex(GetParam().encode()), it->second);
}

TEST_P(WorldLogCodec, RoundTripsAndRefusesShortAndTrailingBytes) {
    const Bytes bytes = GetParam().encode();
    EXPECT_EQ(GetParam().decode(bytes), std::optional<bool>{true});
    // Runs from the empty payload to one byte short of the whole, so the full sample is never
    // among the prefixes.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const auto decoded = GetParam().decode(std::span<const u8>{bytes}.first(n));
        if (GetParam().framed) {
            EXPECT_EQ(decoded, std::nullopt) << "prefix of " << n << " bytes";
        } else {
            // A count-free payload may read a prefix as a shorter record. The 20-byte enemy_hp
            // sample cut to 8 bytes, for example, is a source without enemies: taken, but not
            // equal to the sample.
            EXPECT_NE(decoded, std::optional<bool>{true}) << "prefix of " << n << " bytes";
        }
    }
    Bytes longer = bytes;
    longer.push_back(0);
    // The map_state_input codec is exempt: its state is whatever follows the map, so one more byte
    // only makes a longer state.
    if (GetParam().refuses_extra_byte) {
        EXPECT_EQ(GetParam().decode(longer), std::nullopt);
    }
}

// Checks what the decoders accept as much as what they refuse: 400 damaged copies of the sample go
// through decode and encode, and each one taken must come back in a consistent form.
TEST_P(WorldLogCodec, MutatedPayloadsAreTakenOrRefusedWithoutHarm) {
    const Bytes sample = GetParam().encode();
    // The fixed seed repeats the same mutations on every run of a build, so a reported mutation
    // number can be found again.
    std::mt19937 random{12};
    int taken = 0;
    for (int i = 0; i < 400; ++i) {
        Bytes bytes = sample;
        switch (random() % 3) {
        case 0:
            // Overwrites up to three bytes and keeps the length, which reaches counts, kinds and
            // flags. The modulo needs a sample that is not empty.
            for (int n = 0; n < 3; ++n) {
                bytes[random() % bytes.size()] = static_cast<u8>(random());
            }
            break;
        case 1:
            // Cuts to any length from zero to the full size.
            bytes.resize(random() % (bytes.size() + 1));
            break;
        default:
            // Inserts one byte anywhere, the end included, which shifts all the fields behind it.
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random() % (bytes.size() + 1)),
                         static_cast<u8>(random()));
            break;
        }
        const auto again = GetParam().reencode(bytes);
        if (!again) {
            continue;
        }
        ++taken;
        // For an exact codec decoding loses nothing, so the bytes must return unchanged. Otherwise
        // one pass may tidy them: a Shown kind byte of 0x13 over b 0x1B is written back as 0x1B,
        // and a second pass must then change nothing.
        if (GetParam().exact) {
            EXPECT_EQ(Hex(*again), Hex(bytes)) << "mutation " << i << " was taken but writes back otherwise";
        } else {
            // The writer's form of what was taken is taken as the same record.
            EXPECT_EQ(GetParam().reencode(*again), again) << "mutation " << i;
        }
    }
    EXPECT_GT(taken, 0) << "no mutation was taken: the check saw nothing";
}

INSTANTIATE_TEST_SUITE_P(Payloads, WorldLogCodec, testing::ValuesIn(Codecs()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cuts and refusals ----

WorldLogKills Range(u32 map, u32 first, u32 count) {
    WorldLogKills kills;
    // Covers first to first + count - 1, so Range(1, 1, 300) holds 1 to 300. The map's entry is
    // made inside the loop; a count of zero gives no map at all, not an empty one.
    for (u32 h = first; h < first + count; ++h) {
        kills[map].insert(h);
    }
    return kills;
}

// Overwrites in place and keeps the length; offset plus the number of values must stay within the
// payload. The copy taken by value lets one encoded payload serve several patches.
Bytes With(Bytes bytes, std::size_t offset, std::initializer_list<u8> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

template <typename T>
std::string Refused(const std::optional<T>& decoded) {
    return decoded ? "taken" : "refused";
}

// Writes map:count@first..last for each map. Reading the first and last handle needs a set that is
// not empty, which holds for decoded kills because a map without handles is refused.
std::string KillsShape(const WorldLogKills& kills) {
    std::string out;
    for (const auto& [map, handles] : kills) {
        out += (out.empty() ? "" : " ") + std::to_string(map) + ":" + std::to_string(handles.size()) + "@" +
               std::to_string(*handles.begin()) + ".." + std::to_string(*handles.rbegin());
    }
    return out.empty() ? "-" : out;
}

using CutCase = QuillmoorCoopTest::SceneCase;

// Offsets below count from a one-byte text: "m1" and "m2" give L = 2, "host" L = 4.
const CutCase kCuts[] = {
    {"ProposalSendsTheLowest280OfOneMap",
     [] {
         // 300 handles go in and the encoder writes 280, dropping 281 to 300 without refusing the
         // proposal.
         const auto p = DecodeWorldLogProposal(EncodeWorldLogProposal({"m1", 0, 1, 1, Range(1, 1, 300)}));
         return KillsShape(p->kills);
     },
     "1:280@1..280"},
    {"ProposalBudgetSpansMapsAndLeavesTheRestOut",
     [] {
         // The 280 handles are one budget for all maps: map 1 uses 200, map 2 gets the remaining
         // 80, which are 1000 to 1079, and map 3 gets nothing. It must then be left out
         // altogether, since a map with a zero count would make the whole proposal refused.
         auto kills = Range(1, 1, 200);
         kills[2] = Range(2, 1000, 200)[2];
         kills[3] = {7};
         const auto p = DecodeWorldLogProposal(EncodeWorldLogProposal({"m1", 0, 1, 1, kills}));
         return KillsShape(p->kills);
     },
     "1:200@1..200 2:80@1000..1079"},
    {"KillsBlockMapWithoutHandlesIsRefusedNoMapsIsEmpty",
     [] {
         const Bytes one = EncodeWorldLogProposal({"m1", 0, 1, 1, {{1, {5}}}});
         // kills block at L+17 = 19: map count, map id, handle count at 25.
         const Bytes none = EncodeWorldLogProposal({"m1", 0, 1, 1, {}});
         Bytes zero_count = With(one, 25, {0, 0});
         // Dropping the handle's four bytes makes the length fit the zeroed count, so the refusal
         // is due to the empty map and not to left-over bytes.
         zero_count.resize(zero_count.size() - 4);
         return Refused(DecodeWorldLogProposal(zero_count)) + " " +
                Text(DecodeWorldLogProposal(none)->kills) + " " + std::to_string(none.size());
     },
     "refused - 21"},
    {"HugeCountsOnAShortPayloadAreRefused",
     [] {
         // Each patch sets a 16-bit count to 65535 with almost no bytes behind it, so a decoder
         // has to hold the count against the remaining length. The counts sit at 19 for the maps,
         // 23 for the reports and 27 for the characters, behind the map id.
         const Bytes proposal = With(EncodeWorldLogProposal({"m1", 0, 1, 1, {{1, {5}}}}), 19, {0xFF, 0xFF});
         const Bytes hp = With(EncodeWorldLogHpSnapshot({"host", 1, 1, 0, 1, {}}), 23, {0xFF, 0xFF});
         const Bytes shown = With(EncodeWorldLogShownSnapshot({"host", 1, 1, 0, 1, 7, {}}), 27, {0xFF, 0xFF});
         return Refused(DecodeWorldLogProposal(proposal)) + " " + Refused(DecodeWorldLogHpSnapshot(hp)) + " " +
                Refused(DecodeWorldLogShownSnapshot(shown));
     },
     "refused refused refused"},
    {"BatchOf250IsCutIntoHundreds",
     [] {
         std::vector<WorldLogEntry> entries;
         for (u64 s = 1; s <= 250; ++s) {
             entries.push_back({s, 9, 0, WorldLogKind::FlagOn, static_cast<u32>(s), 0});
         }
         std::string out;
         // Prints size, epoch, last and first sequence of each batch. All three carry the overall
         // last, 260, even though their own entries end at 100, 200 and 250.
         for (const auto& b : BatchWorldLog("host", 9, 260, entries)) {
             out += std::to_string(b.entries.size()) + "/" + std::to_string(b.epoch) + "/" +
                    std::to_string(b.last) + "/" + std::to_string(b.entries.front().sequence) + " ";
         }
         return out;
     },
     "100/9/260/1 100/9/260/101 50/9/260/201 "},
    {"NoEntriesGiveOneEmptyBatchStartingAfterLast",
     [] {
         // With no entries the first sequence is last + 1, here 42, and a receiver still gets one
         // batch that tells it last.
         const auto batches = BatchWorldLog("host", 9, 41, {});
         const Bytes bytes = EncodeWorldLogBatch(batches.at(0));
         // first sits at L+18 = 22
         u64 first = 0;
         // The number is little-endian, so reading starts at its highest byte, offset 29, and ends
         // at 22.
         for (int i = 7; i >= 0; --i) {
             first = first << 8 | bytes[22 + i];
         }
         return std::to_string(batches.size()) + " " + std::to_string(first) + " " +
                Refused(DecodeWorldLogBatch(bytes));
     },
     "1 42 taken"},
    {"BatchRecordOf300EncodesTheFirst255",
     [] {
         WorldLogBatch batch{"host", 9, 400, {}};
         // 255 is the most that one byte can count. Batches from BatchWorldLog hold at most 100
         // entries, so only a record filled by hand, as here, reaches this cut.
         for (u64 s = 1; s <= 300; ++s) {
             batch.entries.push_back({s, 9, 0, WorldLogKind::Kill, static_cast<u32>(s), 0});
         }
         const auto b = DecodeWorldLogBatch(EncodeWorldLogBatch(batch));
         return std::to_string(b->entries.size()) + " " + std::to_string(b->entries.back().sequence);
     },
     "255 255"},
    {"ShownRidesInTheKindByte",
     [] {
         const WorldLogBatch batch{"host", 9, 1, {{1, 9, 2, WorldLogKind::Shown, 9, 0x1B}}};
         const Bytes bytes = EncodeWorldLogBatch(batch);
         const auto back = DecodeWorldLogBatch(bytes);
         // The low bits of 0x13 disagree with the entry's b, yet the decoded b is still 0x1b: the
         // kind byte marks the entry as Shown and the value comes from the b field.
         const auto other = DecodeWorldLogBatch(With(bytes, 30, {0x13}));
         return std::to_string(bytes[30]) + " " + Text(back->entries) + " " + Text(other->entries);
     },
     "27 1:Shown(2,9,1b) 1:Shown(2,9,1b)"},
    {"BatchSequencesMustFitUnderLast",
     [] {
         const WorldLogBatch batch{"host", 9, 5, {{5, 9, 1, WorldLogKind::Kill, 1, 0}}};
         const Bytes bytes = EncodeWorldLogBatch(batch);
         // Rewrites the batch's first sequence, low byte first. With one entry and last 5, only 1
         // to 5 can fit.
         const auto first = [&](u64 v) {
             Bytes b = bytes;
             for (int i = 0; i < 8; ++i) {
                 b[22 + i] = static_cast<u8>(v >> (8 * i));
             }
             return Refused(DecodeWorldLogBatch(b));
         };
         Bytes empty = EncodeWorldLogBatch({"host", 9, 5, {}});
         empty[22] = 0xEE; // first is free when there are no entries
         // 0 is no valid sequence and 6 lies past last. The largest u64 tests for overflow: adding
         // the one entry wraps it to 0, which a plain comparison of the sum with last would let
         // through.
         return first(5) + " " + first(0) + " " + first(6) + " " + first(~u64{0}) + " " +
                Refused(DecodeWorldLogBatch(empty));
     },
     "taken refused refused refused taken"},
    {"LengthByteOfThePayloadSizeIsRefused",
     [] {
         const Bytes request = EncodeWorldLogSnapshotRequest({"m2", 1, 2});
         // A length byte equal to the payload size N asks for N bytes of text when only N - 1
         // follow it, the smallest overrun. The single zero byte is an empty text with nothing
         // behind it, and the last payload lacks even the length.
         return Refused(DecodeWorldLogSnapshotRequest(With(request, 0, {static_cast<u8>(request.size())}))) +
                " " + Refused(DecodeWorldLogBatch(Bytes{0})) + " " + Refused(DecodeWorldLogBatch(Bytes{}));
     },
     "refused refused refused"},
    {"LongIdsAreCutTo255Bytes",
     [] {
         // The length byte holds at most 255, so the text is cut to that before it is written and
         // the fields behind it still decode.
         const auto r = DecodeWorldLogSnapshotRequest(EncodeWorldLogSnapshotRequest({std::string(300, 'x'), 1, 2}));
         return std::to_string(r->member.size());
     },
     "255"},
    {"FlagProposalSendsTheNewest64AndRefusesOnByte2",
     [] {
         WorldLogFlagProposal p{"m1", 0, 1, {}};
         // Numbers rise with age reversed, the newest at the back: of 70 events the first 6 are
         // dropped and the front becomes 7.
         for (u32 i = 1; i <= 70; ++i) {
             p.events.push_back({i, static_cast<s32>(i), true});
         }
         const Bytes bytes = EncodeWorldLogFlagProposal(p);
         const auto back = DecodeWorldLogFlagProposal(bytes);
         // the first event's on byte sits at L+14+8 = 24
         return std::to_string(back->events.size()) + " " + std::to_string(back->events.front().number) + " " +
                Refused(DecodeWorldLogFlagProposal(With(bytes, 24, {2})));
     },
     "64 7 refused"},
    {"HpProposalSendsTheFirst100",
     [] {
         WorldLogHpProposal p{"m1", 0, 1, 1, 1, 1, {}};
         for (u32 i = 0; i < 150; ++i) {
             // Handles fall from 150 to 1, which tells list order from handle order: the hundredth
             // entry is 150 - 99 = 51, while a cut by lowest handle would keep 1 to 100.
             p.enemies.push_back({150 - i, 1, 1});
         }
         const auto back = DecodeWorldLogHpProposal(EncodeWorldLogHpProposal(p));
         return std::to_string(back->enemies.size()) + " " + std::to_string(back->enemies.back().handle);
     },
     "100 51"},
    {"PartMustBeBelowParts",
     [] {
         // The encoder writes index and count as given, so the check belongs to the decoder. A
         // count of zero leaves no valid index, and for three parts 2 is the highest.
         const auto part = [](u8 index, u8 count) {
             return Refused(DecodeWorldLogSnapshot(EncodeWorldLogSnapshot({"host", 1, 1, index, count, {}})));
         };
         return part(0, 0) + " " + part(2, 3) + " " + part(3, 3) + " " +
                Refused(DecodeWorldLogShownSnapshot(EncodeWorldLogShownSnapshot({"host", 1, 1, 1, 1, 0, {}}))) +
                " " + Refused(DecodeWorldLogHpSnapshot(EncodeWorldLogHpSnapshot({"host", 1, 1, 4, 2, {}})));
     },
     "refused taken refused refused refused"},
    {"ShownPartSendsTheLowest240AndKeepsTheLastBits",
     [] {
         WorldLogShownSnapshot s{"host", 1, 1, 0, 1, 7, {}};
         for (u32 h = 1; h <= 300; ++h) {
             s.shown[h] = 1;
         }
         const auto back = DecodeWorldLogShownSnapshot(EncodeWorldLogShownSnapshot(s));
         // The characters start at 29, behind the count, and take five bytes each, so the second
         // begins at 34. After the patch handle 5 comes twice, with bits 1 and then 2; one
         // character remains and the later bits win.
         Bytes twice = EncodeWorldLogShownSnapshot({"host", 1, 1, 0, 1, 7, {{5, 1}, {6, 2}}});
         twice = With(twice, 34, {5, 0, 0, 0}); // the second character's handle becomes 5
         const auto repeat = DecodeWorldLogShownSnapshot(twice);
         return std::to_string(back->shown.size()) + " " + std::to_string(back->shown.rbegin()->first) + " " +
                std::to_string(repeat->shown.size()) + " " + std::to_string(repeat->shown.at(5));
     },
     "240 240 1 2"},
    {"EmptyMapStatePartAndAShortState",
     [] {
         const Bytes empty = EncodeWorldLogMapStateSnapshot({"host", 1, 1, 0, {}, {3, 4}});
         // An empty part has 25 bytes up to and including the map, 2 for the length and 8 for the
         // return point, 35 in all. The return point 3@4 arrives even when no state does.
         const auto back = DecodeWorldLogMapStateSnapshot(empty);
         Bytes state = EncodeWorldLogMapStateSnapshot({"host", 1, 1, 5, Bytes(kMapStateBytes, 0xAA), {3, 4}});
         state.erase(state.begin() + 30); // 1249 state bytes under a length of 1250
         return std::to_string(empty.size()) + " " + std::to_string(back->map) + " " +
                std::to_string(back->state.size()) + " " + std::to_string(back->return_point.lamp) + "@" +
                std::to_string(back->return_point.map) + " " + Refused(DecodeWorldLogMapStateSnapshot(state));
     },
     "35 0 0 3@4 refused"},
    {"MapStatePartIsWholeOrAbsent",
     [] {
         const auto part = [](std::size_t length) {
             return Refused(DecodeWorldLogMapStateSnapshot(
                 EncodeWorldLogMapStateSnapshot({"host", 1, 1, 5, Bytes(length, 0xAA), {3, 4}})));
         };
         // The lengths on both sides of kMapStateBytes pin the check to equality, and 0xFFFF is
         // the largest 16-bit length.
         return part(0) + " " + part(3) + " " + part(kMapStateBytes - 1) + " " + part(kMapStateBytes) + " " +
                part(kMapStateBytes + 1) + " " + part(0xFFFF);
     },
     "taken refused refused taken refused refused"},
    {"BatchRefusesKindBytesOfNoKind",
     [] {
         const Bytes bytes = EncodeWorldLogBatch({"host", 9, 1, {{1, 9, 2, WorldLogKind::Kill, 9, 0}}});
         std::string out;
         // The values stand at the edges of the accepted ranges: 0x0E is taken and 0x0F is not,
         // 0x10 and 0x1F are both taken, and 0x20 is refused. The kind byte sits at 30, straight
         // after the eight bytes of first.
         for (const u8 kind : {0x00, 0x0E, 0x0F, 0x10, 0x1F, 0x20, 0x7F, 0xFF}) {
             out += Refused(DecodeWorldLogBatch(With(bytes, 30, {kind}))) + " ";
         }
         return out;
     },
     "taken taken refused taken taken refused refused refused "},
    {"FlagsPartTakesOnlyFlagEntries",
     [] {
         const Bytes bytes = EncodeWorldLogFlagsSnapshot({"host", 1, 9, {{3, 1, 0, WorldLogKind::FlagOn, 77, 0}}, false});
         // the entry's kind byte sits at L+19+8 = 31
         std::string out;
         // Bytes 0 and 16 are taken in a batch but refused here, so this decoder has a narrower
         // rule of its own; 7 is the value just above the accepted pair.
         for (const u8 kind : {5, 6, 0, 7, 16, 255}) {
             out += Refused(DecodeWorldLogFlagsSnapshot(With(bytes, 31, {kind}))) + " ";
         }
         return out;
     },
     "taken taken refused refused refused refused "},
    {"HpPartRepeatingASourceMergesIntoIt",
     [] {
         // Two reports of source 9: map 1 with enemy 5 at 10, then map 2 with 5 at 7 and 6.
         Bytes bytes = EncodeWorldLogHpSnapshot(
             {"host", 1, 1, 0, 1, {{9, {1, {{5, {10, 100}}}}}, {10, {2, {{5, {7, 100}}, {6, {1, 1}}}}}}});
         // The second report's source sits after the first report: L+21 + 8 + 4 + 2 + 12 = 51.
         bytes = With(bytes, 51, {9});
         // Reports are keyed by source, so a record cannot hold source 9 twice and the repeat has
         // to be patched into the bytes. The later report sets the map to 2 and enemy 5 to 7, and
         // adds enemy 6.
         return Text(DecodeWorldLogHpSnapshot(bytes)->reports);
     },
     "9@2:{5=7/100,6=1/1}"},
    {"FlagsPartSendsTheNewest64AndRefusesAWipeByteOf2",
     [] {
         WorldLogFlagsSnapshot s{"host", 1, 90, {}, false};
         for (u64 i = 1; i <= 80; ++i) {
             // 0x77 and 0x55 fill two fields that a flags part does not carry; both read back as
             // 0. Of 80 entries the newest 64 remain, so the front is 17, printed as 11 in hex
             // inside the brackets.
             s.entries.push_back({i, 1, 0x77, WorldLogKind::FlagOff, static_cast<u32>(i), 0x55});
         }
         const Bytes bytes = EncodeWorldLogFlagsSnapshot(s);
         const auto back = DecodeWorldLogFlagsSnapshot(bytes);
         // The wipe byte follows the text, epoch and last, at 5 + 8 + 8 = 21, and takes only 0 or
         // 1.
         return std::to_string(back->entries.size()) + " " + Text(back->entries.front()) + " " +
                Refused(DecodeWorldLogFlagsSnapshot(With(bytes, 21, {2})));
     },
     "64 17:FlagOff(0,11,0) refused"},
    {"EnemyHpPayloadSizes",
     [] {
         const Bytes empty = EncodeEnemyHp(7, {});
         // The source takes 8 bytes and each enemy 12, with no count, so the length alone decides:
         // 19 is one byte short of one enemy, 7 is short of the source, and 32 holds two. Both of
         // those have handle 0 and the list keeps both.
         return std::to_string(empty.size()) + " " + Refused(DecodeEnemyHp(Bytes(19))) + " " +
                Refused(DecodeEnemyHp(Bytes(7))) + " " + std::to_string(DecodeEnemyHp(Bytes(32))->enemies.size()) +
                " " + std::to_string(DecodeEnemyHp(empty)->enemies.size());
     },
     "8 refused refused 2 0"},
    {"ShownCharacterBits",
     [] {
         CharacterShown all{9, true, true, true, true, true};
         const Bytes one = EncodeShownCharacters(std::vector<CharacterShown>{all});
         // Five flags fill bits 0 to 4, which makes 31. Bits 5 to 7 of 0xFF are ignored, so this
         // byte reads as the same character although the writer never makes it.
         const auto high = DecodeShownCharacters(Bytes{9, 0, 0, 0, 0xFF});
         // A character takes five bytes, so 6 cannot be divided evenly, while an empty payload is
         // a valid list of none.
         return std::to_string(one[4]) + " " + Text(high->at(0) == all) + " " +
                Refused(DecodeShownCharacters(Bytes(6))) + " " + std::to_string(DecodeShownCharacters(Bytes{})->size());
     },
     "31 true refused 0"},
    {"HostInputSizes",
     [] {
         Bytes start = EncodeWorldLogStart(1, false);
         start[8] = 2;
         // A start is exactly 9 bytes, the last being the wipe byte. A show is a 4-byte map plus 5
         // bytes a character, so 3 is too short and 11 leaves two bytes over; the map alone is
         // valid with no characters. A return point is 8 bytes, so 9 is one too many.
         return Refused(DecodeWorldLogStart(start)) + " " + Refused(DecodeWorldLogStart(Bytes(10))) + " " +
                Refused(DecodeWorldLogShow(Bytes(3))) + " " + Refused(DecodeWorldLogShow(Bytes(11))) + " " +
                std::to_string(DecodeWorldLogShow(Bytes{7, 0, 0, 0})->characters.size()) + " " +
                std::to_string(DecodeWorldLogMapStateInput(Bytes{7, 0, 0, 0})->state.size()) + " " +
                Refused(DecodeWorldLogReturnPointInput(Bytes(9)));
     },
     "refused refused refused refused 0 0 refused"},
};

class WorldLogCut : public testing::TestWithParam<CutCase> {};

TEST_P(WorldLogCut, SceneComesOut) {
    // A scene joins all its outcomes into one string, so a mismatch shows every one of them
    // together.
    EXPECT_EQ(GetParam().scene(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorldLogCut, testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
