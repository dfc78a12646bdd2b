// What a hostile peer's envelopes may cost: records bounded before parsing,
// and the runtime's complaints about them written through the rate-limited log.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/protobuf/protobuf_log.h"
#include "model/wire/envelope.h"

namespace {

using QuillmoorCoop::DecodeEnvelope;
using QuillmoorCoop::EncodeEnvelope;
using QuillmoorCoop::kMaxEnvelopeRecords;

// An Entries body with `count` entries, each empty or with a sequence.
std::vector<uint8_t> EntriesEnvelope(std::size_t count, bool empty) {
    qmcoop::Envelope envelope;
    auto* entries = envelope.mutable_entries();
    entries->set_epoch(5);
    for (std::size_t i = 0; i < count; ++i) {
        auto* entry = entries->add_entries();
        if (!empty) {
            entry->set_seq(i + 1);
            entry->set_kind(8);
            entry->set_a(static_cast<uint32_t>(i % 10000));
        }
    }
    return EncodeEnvelope(envelope);
}

TEST(EnvelopeLimits, EnvelopeOfTooManyRecordsIsRefusedBeforeParsing) {
    // 2 bytes per empty entry: far below the byte limit, far above the records.
    const auto hostile = EntriesEnvelope(2'000'000, true);
    ASSERT_LT(hostile.size(), QuillmoorCoop::kMaxEnvelopeBytes);
    EXPECT_FALSE(DecodeEnvelope(hostile).has_value());
    // The body counts as a record too: one fewer entry fits.
    EXPECT_FALSE(DecodeEnvelope(EntriesEnvelope(kMaxEnvelopeRecords, true)).has_value());
    EXPECT_TRUE(DecodeEnvelope(EntriesEnvelope(kMaxEnvelopeRecords - 1, true)).has_value());
}

TEST(EnvelopeLimits, RunRestatingAWholeMapStateIsTaken) {
    const auto decoded = DecodeEnvelope(EntriesEnvelope(12000, false));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->entries().entries_size(), 12000);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(EnvelopeLimits, AFloodOfInvalidUtf8WritesAFewLinesOfOurs) {
    qmcoop::Envelope envelope;
    envelope.mutable_hello()->set_member(std::string("\xff\xfe", 2));
    testing::internal::CaptureStderr();
    const auto bytes = EncodeEnvelope(envelope);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(DecodeEnvelope(bytes).has_value());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Lines written earlier in this process within the minute count against
    // the same limit, so this may be fewer than the limit, but never more.
    const std::size_t lines = Count(log, "\n");
    EXPECT_LE(lines, Common::Log::kProtobufLinesPerMinute) << log;
    EXPECT_EQ(Count(log, "[libprotobuf"), 0u) << "the runtime wrote past the common log";
    EXPECT_EQ(Count(log, "[Proto]"), lines) << log;
}

TEST(EnvelopeLimits, LimiterCountsWhatItHoldsBack) {
    using Clock = Common::Log::LineLimiter::Clock;
    Common::Log::LineLimiter limiter{2, std::chrono::seconds(10)};
    const Clock::time_point t0{};
    EXPECT_TRUE(limiter.Take(t0).write);
    EXPECT_TRUE(limiter.Take(t0 + std::chrono::seconds(1)).write);
    EXPECT_FALSE(limiter.Take(t0 + std::chrono::seconds(2)).write);
    EXPECT_FALSE(limiter.Take(t0 + std::chrono::seconds(9)).write);
    const auto next = limiter.Take(t0 + std::chrono::seconds(10));
    EXPECT_TRUE(next.write);
    EXPECT_EQ(next.suppressed_before, 2u);
    EXPECT_EQ(limiter.Take(t0 + std::chrono::seconds(11)).suppressed_before, 0u);
}

} // namespace
