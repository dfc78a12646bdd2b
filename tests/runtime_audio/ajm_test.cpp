// The job manager's contexts, instances, job builders and batch rules, with a
// fake decoder where the rules are about counting frames and samples.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ajm_support.h"
#include "at9_writer.h"

namespace {

using namespace QmTest;

// The codes have the top bit set and are cast to the signed type that the sceAjm functions return.
constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0x80930005u);
constexpr std::int32_t kOutOfResources = static_cast<std::int32_t>(0x80930007u);
constexpr std::int32_t kBadInstanceFlags = static_cast<std::int32_t>(0x8093000Bu);
constexpr std::int32_t kMalformed = static_cast<std::int32_t>(0x80930011u);

TEST(AjmContexts, NinthContextIsRefusedAndAFreedNumberIsReused) {
    std::uint32_t ids[8] = {};
    for (std::uint32_t& id : ids) {
        ASSERT_EQ(sceAjmInitialize(0, &id), 0);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ids[i], static_cast<std::uint32_t>(i + 1));
    }
    std::uint32_t ninth = 0;
    // All eight numbers are taken; freeing ids[4], which is 5, makes 5 the one free number and so
    // the next one given out.
    EXPECT_EQ(sceAjmInitialize(0, &ninth), kOutOfResources);
    EXPECT_EQ(sceAjmFinalize(ids[4]), 0);
    EXPECT_EQ(sceAjmInitialize(0, &ninth), 0);
    EXPECT_EQ(ninth, 5u);
    // All eight contexts are in use again here, yet the answer is a bad argument and not a lack of
    // resources: the arguments are checked before a free number is looked for.
    EXPECT_EQ(sceAjmInitialize(1, &ninth), kBadArgument);
    EXPECT_EQ(sceAjmInitialize(0, nullptr), kBadArgument);
    // Contexts belong to the process. The ninth request took over number 5, so this loop frees all
    // eight, and later fixtures can get one.
    for (std::uint32_t id : ids) {
        sceAjmFinalize(id);
    }
    EXPECT_EQ(sceAjmFinalize(3), static_cast<std::int32_t>(0x80930002u));
}

using AjmInstances = AjmContext;

TEST_F(AjmInstances, RefusedFlagsLeaveTheSlotFree) {
    std::uint32_t id = 0;
    // 7 | (3 << 7) asks for output format 3; the other tests use 0 to 2.
    EXPECT_EQ(sceAjmInstanceCreate(context_, 1, 7 | (3u << 7), &id), kBadArgument);
    // 0x78 sets bits 3 to 6 and leaves bits 0 to 2 clear, the reverse of what CreateFlags builds.
    EXPECT_EQ(sceAjmInstanceCreate(context_, 1, 0x78, &id), kBadInstanceFlags);
    EXPECT_EQ(sceAjmInstanceCreate(context_, 1, 1, nullptr), kBadArgument);
    EXPECT_EQ(sceAjmInstanceCreate(context_, 24, 1, &id), kBadArgument);
    // The refused format-3 record is free again: the first instance is index 1.
    EXPECT_EQ(Create(CreateFlags(0)), 0x4001u);
    EXPECT_EQ(Create(CreateFlags(2)), 0x4002u);
    // The codec can be read from the instance number: 0x4002 >> 14 is 1, and the low bits hold the
    // index, 2.
    EXPECT_EQ(sceAjmInstanceCodecType(0x4002), 1u);
    EXPECT_EQ(sceAjmInstanceDestroy(context_, 0x4001), 0);
    EXPECT_EQ(sceAjmInstanceDestroy(context_, 0x4001), static_cast<std::int32_t>(0x80930003u));
    // Index 1 was freed by the destroy above and is given out again, though index 2 is still in
    // use.
    EXPECT_EQ(Create(CreateFlags(1)), 0x4001u);
}

TEST_F(AjmInstances, ModuleRegistrationRules) {
    // SetUp has already registered codec 1, so a second registration is refused.
    EXPECT_EQ(sceAjmModuleRegister(context_, 1, 0), static_cast<std::int32_t>(0x80930009u));
    EXPECT_EQ(sceAjmModuleUnregister(context_, 1), 0);
    std::uint32_t id = 0;
    // With the codec unregistered, creating an instance and unregistering once more give the same
    // error.
    EXPECT_EQ(sceAjmInstanceCreate(context_, 1, 7, &id), static_cast<std::int32_t>(0x8093000Au));
    EXPECT_EQ(sceAjmModuleUnregister(context_, 1), static_cast<std::int32_t>(0x8093000Au));
    EXPECT_EQ(sceAjmModuleUnregister(context_, 24), kBadArgument);
    EXPECT_EQ(sceAjmModuleRegister(context_, 1, 0), 0);
}

TEST_F(AjmInstances, OtherCodecsStopTheProgram) {
    std::uint32_t id = 0;
    // Codec 2 was never registered in this context, yet the program stops instead of returning the
    // not-registered error. The message is matched as a regular expression, hence the escaped
    // parentheses.
    EXPECT_EXIT(sceAjmInstanceCreate(context_, 2, 7, &id), ::testing::ExitedWithCode(21),
                "STOP: Ajm codec 2 \\(0=MP3, 2=AAC\\) is not implemented");
}

// ---- Job builders ----------------------------------------------------------

std::vector<std::uint32_t> Words(const void* start, const void* end) {
    const auto* b = static_cast<const std::uint8_t*>(start);
    const auto* e = static_cast<const std::uint8_t*>(end);
    // Whole words only; up to three bytes at the end would be dropped. The copy avoids reading the
    // byte buffer through a pointer of another type.
    std::vector<std::uint32_t> out((e - b) / 4);
    std::memcpy(out.data(), b, out.size() * 4);
    return out;
}

// A chunk stores an address as two words, the low half first: 0x7F0012345678 gives 0x12345678 here
// and 0x7F00 from Hi.
std::uint32_t Lo(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(p));
}
std::uint32_t Hi(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(p) >> 32);
}

TEST(AjmJobBuilders, ChunksMatchTheLayout) {
    alignas(8) std::uint8_t buffer[512] = {};
    std::uint8_t control[32] = {}, input[64] = {}, output[128] = {}, sideband[64] = {}, ra[1] = {}, more[16] = {};
    // Every flag bit is set, so the words that come out show which bits each builder keeps.
    const std::uint64_t all = ~0ull;

    // The 56 bytes after the job header are 16 for the return address, 16 for the control input, 8
    // for the flags and 16 for the sideband. 0xE7FF lacks bits 11 and 12, so a control job drops
    // kFlagCodecInfo and kFlagSeveral, and bit 47 is dropped as well.
    void* end = sceAjmBatchJobControlBufferRa(buffer, 0x4003, all, control, 32, sideband, 64, ra);
    // Flags kept: 0x60000000E7FF; bits 45 and 46 land in the chunk header's
    // bits 19 and 20.
    const std::vector<std::uint32_t> control_job = {
        0x4003u << 6, 56,                   // job header, chunk bytes
        6, 0, Lo(ra), Hi(ra),               // return address
        2, 32, Lo(control), Hi(control),    // control input
        3 | (1u << 19) | (1u << 20), 0xE7FF,  // flags
        18, 64, Lo(sideband), Hi(sideband),  // sideband
    };
    EXPECT_EQ(Words(buffer, end), control_job);

    // Instance 0x80000 keeps another set of flags, and nothing goes into the flags chunk's header.
    // A null return address leaves its chunk out, but the empty control input still gets one: 16 +
    // 8 + 16 is 40 bytes.
    end = sceAjmBatchJobControlBufferRa(buffer, 0x80000, all, nullptr, 0, sideband, 8, nullptr);
    const std::vector<std::uint32_t> system_job = {
        0x80000u << 6, 40, 2, 0, 0, 0, 3, 0xC0018007u, 18, 8, Lo(sideband), Hi(sideband),
    };
    EXPECT_EQ(Words(buffer, end), system_job);

    // A run job keeps the low bits 0 to 12, so kFlagReset and kFlagConfig (bits 13 and 14) fall
    // away. Bits 45 to 47 move to bits 19 to 21 of the chunk header, which is 7 << 19.
    end = sceAjmBatchJobRunBufferRa(buffer, 0x4001, all, input, 64, output, 128, sideband, 24, nullptr);
    const std::vector<std::uint32_t> run_job = {
        0x4001u << 6, 56,
        1, 64, Lo(input), Hi(input),
        4 | (7u << 19), 0x1FFF,
        17, 128, Lo(output), Hi(output),
        18, 24, Lo(sideband), Hi(sideband),
    };
    EXPECT_EQ(Words(buffer, end), run_job);

    const AjmBuffer inputs[2] = {{input, 10}, {more, 6}};
    const AjmBuffer outputs[1] = {{output, 100}};
    // Each buffer becomes a chunk of its own, in the order of the arrays: return address, two
    // inputs, flags, one output and sideband give 16 + 2 * 16 + 8 + 16 + 16 = 88 bytes.
    end = sceAjmBatchJobRunSplitBufferRa(buffer, 0x4002, kFlagSeveral, inputs, 2, outputs, 1, sideband, 8, ra);
    const std::vector<std::uint32_t> split_job = {
        0x4002u << 6, 88,
        6, 0, Lo(ra), Hi(ra),
        1, 10, Lo(input), Hi(input),
        1, 6, Lo(more), Hi(more),
        4, 1u << 12,
        17, 100, Lo(output), Hi(output),
        18, 8, Lo(sideband), Hi(sideband),
    };
    EXPECT_EQ(Words(buffer, end), split_job);

    const char text[] = "inline";  // 7 bytes with the terminator
    const void* copy = nullptr;
    end = sceAjmBatchJobInlineBuffer(buffer, text, sizeof(text), &copy);
    // The data is padded to a multiple of eight: 7 bytes become 8, and with the 8-byte header the
    // entry takes 16. The entry after it thus stays 8-byte aligned.
    EXPECT_EQ(static_cast<std::uint8_t*>(end) - buffer, 16);
    EXPECT_EQ(Words(buffer, buffer + 8), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(copy, buffer + 8);
    EXPECT_STREQ(static_cast<const char*>(copy), "inline");
}

// ---- Batch rules -----------------------------------------------------------

using AjmBatches = AjmContext;

TEST_F(AjmBatches, SizeNotAMultipleOfEightIsRefusedBeforeAnythingRuns) {
    const std::uint32_t id = Create(CreateFlags(0));
    Sideband sb;
    // A value that no finished job leaves here, so that an untouched sideband can be told from a
    // result of 0.
    sb.words[0] = 0xFFFFFFFF;
    BatchBuffer batch;
    batch.Add(sceAjmBatchJobRunBufferRa(batch.end, id, 0, nullptr, 0, nullptr, 0, sb.words, 8, nullptr));
    std::uint32_t out = 0;
    // Four bytes less than a whole job. The size is checked first, so even the sideband of this
    // job stays unwritten.
    EXPECT_EQ(sceAjmBatchStartBuffer(context_, batch.start(), batch.size() - 4, 0, nullptr, &out), kMalformed);
    EXPECT_EQ(sb.words[0], 0xFFFFFFFFu);
}

struct MalformedCase {
    const char* name;
    // Appends the bad entry; returns nothing.
    void (*write)(BatchBuffer& batch, void* sideband);
};

// Appends raw words that no builder would produce. Callers pass an even number of them, since a
// batch whose size is no multiple of eight is refused before its entries are looked at.
void WriteWords(BatchBuffer& batch, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) {
        std::memcpy(batch.end, &w, 4);
        batch.end += 4;
    }
}

// A job starts with its instance number shifted left by 6 and the byte count of its chunks. "job
// past the end" claims 64 bytes where 8 follow. "unknown chunk" puts a chunk of type 9 before a
// valid flags chunk, and "no flags chunk" holds a lone sideband chunk.
const MalformedCase kMalformedCases[] = {
    {"unknown entry type", [](BatchBuffer& b, void*) { WriteWords(b, {5, 0}); }},
    {"empty job", [](BatchBuffer& b, void*) { WriteWords(b, {0x4001u << 6, 0}); }},
    {"job past the end", [](BatchBuffer& b, void*) { WriteWords(b, {0x4001u << 6, 64, 4, 0}); }},
    {"unknown chunk", [](BatchBuffer& b, void*) { WriteWords(b, {0x4001u << 6, 16, 9, 0, 4, 0}); }},
    {"no flags chunk", [](BatchBuffer& b, void*) { WriteWords(b, {0x4001u << 6, 16, 18, 8, 0, 0}); }},
    {"seventeenth input", [](BatchBuffer& b, void* sb) {
         // Static because the chunks hold the addresses of these bytes after the lambda has
         // returned. The array of descriptions can be local, as the builder copies its contents
         // into the chunks.
         static std::uint8_t bytes[17];
         AjmBuffer inputs[17];
         for (int i = 0; i < 17; ++i) {
             inputs[i] = {bytes + i, 1};
         }
         b.Add(sceAjmBatchJobRunSplitBufferRa(b.end, 0x4001, 0, inputs, 17, nullptr, 0, sb, 8, nullptr));
     }},
    {"seventeenth output", [](BatchBuffer& b, void* sb) {
         static std::uint8_t bytes[17];
         AjmBuffer outputs[17];
         for (int i = 0; i < 17; ++i) {
             outputs[i] = {bytes + i, 1};
         }
         b.Add(sceAjmBatchJobRunSplitBufferRa(b.end, 0x4001, 0, nullptr, 0, outputs, 17, sb, 8, nullptr));
     }},
};

TEST_F(AjmBatches, MalformedEntriesAreReportedWithTheirPlace) {
    // The first instance of a fresh context is 0x4001, the number that the table's entries name.
    const std::uint32_t id = Create(CreateFlags(0));
    for (const MalformedCase& c : kMalformedCases) {
        SCOPED_TRACE(c.name);
        Sideband first;
        Sideband bad;
        first.words[0] = bad.words[0] = 0xFFFFFFFF;
        BatchBuffer batch;
        batch.Add(sceAjmBatchJobRunBufferRa(batch.end, id, 0, nullptr, 0, nullptr, 0, first.words, 8, nullptr));
        // Taken before the bad entry is written, so it is the address where that entry starts.
        const std::uint8_t* entry = batch.end;
        c.write(batch, bad.words);
        AjmBatchError error;
        // The fill shows that each field checked below was really written, the zero one included.
        std::memset(&error, 0xAB, sizeof(error));
        EXPECT_EQ(Start(batch, &error), kMalformed);
        EXPECT_EQ(error.error, kMalformed);
        EXPECT_EQ(error.entry, entry);
        EXPECT_EQ(error.offset, static_cast<std::uint32_t>(entry - batch.start()));
        EXPECT_EQ(error.zero, 0u);
        // The job before the bad entry ran; the bad one did not.
        EXPECT_EQ(first.words[0], 0u);
        EXPECT_EQ(bad.words[0], 0xFFFFFFFFu);
    }
}

TEST_F(AjmBatches, InlineEntriesAreSkippedAndUnknownInstancesAnswered) {
    Sideband sb;
    BatchBuffer batch;
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    const void* copy = nullptr;
    // 5 bytes of data are padded to 8; the run job behind them is reached only if the whole entry
    // is stepped over.
    batch.Add(sceAjmBatchJobInlineBuffer(batch.end, data, sizeof(data), &copy));
    batch.Add(sceAjmBatchJobRunBufferRa(batch.end, 0x4077, 0, data, 5, nullptr, 0, sb.words, 8, nullptr));
    EXPECT_EQ(Start(batch), 0);
    // Instance 0x4077 was never created. The batch itself succeeds, and the error appears only in
    // the sideband of the job concerned.
    EXPECT_EQ(sb.result(), 0x80000004u);
}

TEST_F(AjmBatches, WaitAndCancelCheckTheSlot) {
    BatchBuffer batch;
    std::uint32_t id = 0;
    // A batch of size 0 is valid and gets a number that can be waited for.
    ASSERT_EQ(sceAjmBatchStartBuffer(context_, batch.start(), 0, 0, nullptr, &id), 0);
    EXPECT_EQ(sceAjmBatchCancel(context_, id), 0);
    // Cancelling leaves the number in place; the wait gives it back, so a second wait finds
    // nothing.
    EXPECT_EQ(sceAjmBatchWait(context_, id, 0, nullptr), 0);
    EXPECT_EQ(sceAjmBatchWait(context_, id, 0, nullptr), static_cast<std::int32_t>(0x80930004u));
    EXPECT_EQ(sceAjmBatchCancel(context_, 257), static_cast<std::int32_t>(0x80930004u));
    EXPECT_EQ(sceAjmBatchWait(9, 1, 0, nullptr), static_cast<std::int32_t>(0x80930002u));
}

// ---- Decoding rules with the fake decoder ------------------------------------

class AjmStream : public AjmContext {
protected:
    void SetUp() override {
        // The base creates the context and registers the codec. The fake has to be in place before
        // a test configures an instance, as that is when a decoder is needed; the base's TearDown
        // takes it out again.
        AjmContext::SetUp();
        UseFakeDecoder();
    }
    const At9Stream mono_{};
    // Members are initialized in the order of their declaration, so mono_ has to stand before the
    // two sizes computed from it. They come to 526 bytes a frame and 2104 a superframe of four
    // frames.
    const int frame_bytes_ = At9FrameBytes(mono_);
    const int superframe_bytes_ = At9SuperframeBytes(mono_);
};

TEST_F(AjmStream, NoDecoderGivesNotSetUp) {
    const std::uint32_t id = Create(CreateFlags(0));
    const auto input = FakeFrames(frame_bytes_, 4);
    std::int16_t out[256];
    // Neither a configuration word nor a RIFF header was given, so bit 0x1 is set, although the
    // input is a whole superframe.
    EXPECT_EQ(Run(id, 0, input.data(), input.size(), out, sizeof(out)).result(), 0x1u);
}

TEST_F(AjmStream, InputEndingInsideASuperframeWritesNothingAndTheNextBatchContinues) {
    const std::uint32_t id = Create(CreateFlags(0));
    Configure(id, At9ConfigWord(mono_));
    // In one channel the fake's sample i of frame n is n * 256 + i, so over these eight frames the
    // output counts up from 0 to 2047 and a lost or repeated frame shows at once.
    const auto input = FakeFrames(frame_bytes_, 8);
    std::vector<std::int16_t> out(12 * 256, 0x5555);
    const std::uint64_t flags = kFlagSeveral | kFlagStream;

    // One superframe and a half: the first decodes, the half stays unused.
    Sideband sb = Run(id, flags, input.data(), superframe_bytes_ + superframe_bytes_ / 2, out.data(),
                      out.size() * 2);
    EXPECT_EQ(sb.result(), 0x8u);
    EXPECT_EQ(sb.words[2], static_cast<std::uint32_t>(superframe_bytes_));  // input used
    EXPECT_EQ(sb.words[3], 4u * 256 * 2);                                    // output bytes
    // The first sample behind the four decoded frames still has the fill value.
    EXPECT_EQ(out[1024], 0x5555);

    // Less than a superframe: nothing is decoded or written.
    sb = Run(id, flags, input.data() + superframe_bytes_, superframe_bytes_ - 1, out.data() + 1024, 2048);
    EXPECT_EQ(sb.result(), 0x8u);
    EXPECT_EQ(sb.words[2], 0u);
    EXPECT_EQ(sb.words[3], 0u);
    EXPECT_EQ(out[1024], 0x5555);

    // The rest of the data continues the stream where it stopped.
    sb = Run(id, flags, input.data() + superframe_bytes_, superframe_bytes_, out.data() + 1024, 4096);
    // Bit 0x8 is also set when the input ends exactly at a superframe's end: it tells that the job
    // stopped for want of input.
    EXPECT_EQ(sb.result(), 0x8u);
    // The count is 64 bits wide, low word first, and runs on over the jobs: 1024 samples from the
    // first and 1024 from the third.
    EXPECT_EQ(sb.words[4] | static_cast<std::uint64_t>(sb.words[5]) << 32, 8u * 256);  // total written
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(out[f * 256], FakeSample(f, 0)) << f;
        EXPECT_EQ(out[f * 256 + 255], FakeSample(f, 255)) << f;
    }
}

TEST_F(AjmStream, FullOutputStopsTheRoundsWithRoomForNoFrame) {
    const std::uint32_t id = Create(CreateFlags(1));
    Configure(id, At9ConfigWord(mono_));
    const auto input = FakeFrames(frame_bytes_, 4);
    // Room for one frame of 256 samples and 100 more. A frame is not split, so the job stops after
    // the first one with bit 0x10 and uses that frame's input only.
    std::vector<std::int32_t> out(256 + 100);
    const Sideband sb = Run(id, kFlagSeveral | kFlagStream, input.data(), input.size(), out.data(), out.size() * 4);
    EXPECT_EQ(sb.result(), 0x10u);
    EXPECT_EQ(sb.words[2], static_cast<std::uint32_t>(frame_bytes_));
    // In 32-bit output the 16-bit sample fills the upper half: 255 becomes 255 * 65536.
    EXPECT_EQ(out[255], FakeSample(0, 255) * 65536);
}

TEST_F(AjmStream, GaplessTotalStopsOutputAndConsumesItsSuperframe) {
    const std::uint32_t id = Create(CreateFlags(0));
    Configure(id, At9ConfigWord(mono_));
    // Total 1100 samples after a skip of 100: the last kept samples are in
    // frame 4, the first frame of the second superframe.
    std::uint32_t gapless[2] = {1100, 100};
    Sideband control;
    BatchBuffer batch;
    // The control input is the total followed by the skip. Without kFlagStream the gapless words
    // stand directly behind the result, in words 2 and 3.
    batch.Add(sceAjmBatchJobControlBufferRa(batch.end, id, kFlagGapless, gapless, sizeof(gapless), control.words,
                                            sizeof(control.words), nullptr));
    ASSERT_EQ(Start(batch), 0);
    EXPECT_EQ(control.result(), 0u);
    EXPECT_EQ(control.words[2], 1100u);   // remaining
    EXPECT_EQ(control.words[3], 100u);    // remaining skip, none discarded

    const auto input = FakeFrames(frame_bytes_, 12);
    std::vector<std::int16_t> out(2048);
    std::size_t in_at = 0;
    std::size_t out_at = 0;
    struct Step {
        std::uint32_t used;
        std::uint32_t written;
    };
    // Without kFlagSeveral a job decodes one frame. Frame 0 loses the 100 skipped samples and
    // gives 156, frames 1 to 3 give 256 each, and frame 4 gives the last 176: 156 + 768 + 176 =
    // 1100.
    const Step steps[] = {
        {526, 156 * 2}, {526, 256 * 2}, {526, 256 * 2}, {526, 256 * 2},
        // The last samples: frames 5 to 7 are decoded and dropped.
        {4 * 526, 176 * 2},
        // The stream has ended: frames are consumed, nothing is written.
        {526, 0},
    };
    for (const Step& step : steps) {
        // step refers to the array element itself, so the difference of the addresses is its
        // index.
        SCOPED_TRACE(&step - steps);
        const Sideband sb = Run(id, kFlagStream | kFlagGapless, input.data() + in_at, input.size() - in_at,
                                out.data() + out_at, (out.size() - out_at) * 2);
        EXPECT_EQ(sb.result(), 0u);
        EXPECT_EQ(sb.words[2], step.used);
        EXPECT_EQ(sb.words[3], step.written);
        // The next job starts where this one stopped, in the input and in the output; words[3]
        // counts bytes, and a sample has two.
        in_at += sb.words[2];
        out_at += sb.words[3] / 2;
    }
    EXPECT_EQ(out_at, 1100u);
    EXPECT_EQ(out[0], FakeSample(0, 100));
    EXPECT_EQ(out[156], FakeSample(1, 0));
    // Sample 1099 of the output is sample 1199 of the stream, because of the skip: 4 * 256 + 175.
    EXPECT_EQ(out[1099], FakeSample(4, 175));
    // Gapless report after the end: nothing remains, 100 discarded.
    const Sideband last = Run(id, kFlagGapless, input.data() + in_at, input.size() - in_at, out.data(), 0);
    // Word 3 holds two counts: the skip still to do in the low half and the samples discarded so
    // far in the high half.
    EXPECT_EQ(last.words[2], 0u);
    EXPECT_EQ(last.words[3] & 0xFFFF, 0u);
    EXPECT_EQ(last.words[3] >> 16, 100u);
}

TEST_F(AjmStream, GaplessValuesBelowWhatWasUsedAreRefused) {
    const std::uint32_t id = Create(CreateFlags(0));
    Configure(id, At9ConfigWord(mono_));
    std::uint32_t gapless[2] = {1000, 0};
    Sideband sb;
    BatchBuffer batch;
    batch.Add(sceAjmBatchJobControlBufferRa(batch.end, id, kFlagGapless, gapless, 8, sb.words, 16, nullptr));
    ASSERT_EQ(Start(batch), 0);
    const auto input = FakeFrames(frame_bytes_, 4);
    std::vector<std::int16_t> out(1024);
    // Four frames hold 1024 samples, of which the total lets 1000 through.
    Run(id, kFlagSeveral, input.data(), input.size(), out.data(), out.size() * 2);
    // 1000 samples are used; a total of 500 cannot be taken back.
    gapless[0] = 500;
    BatchBuffer again;
    again.Add(sceAjmBatchJobControlBufferRa(again.end, id, kFlagGapless, gapless, 8, sb.words, 16, nullptr));
    ASSERT_EQ(Start(again), 0);
    // The refusal sets bit 0x4 and keeps the old state: nothing remains of the 1000.
    EXPECT_EQ(sb.result(), 0x4u);
    EXPECT_EQ(sb.words[2], 0u);
}

TEST_F(AjmStream, LoopRestartsTheGaplessCounters) {
    // The last argument sets the loop flag. Without it the stream would be over after its total,
    // and later jobs would write nothing.
    const std::uint32_t id = Create(CreateFlags(0, false, false, true));
    Configure(id, At9ConfigWord(mono_));
    std::uint32_t gapless[2] = {256, 0};
    Sideband sb;
    BatchBuffer batch;
    batch.Add(sceAjmBatchJobControlBufferRa(batch.end, id, kFlagGapless, gapless, 8, sb.words, 16, nullptr));
    ASSERT_EQ(Start(batch), 0);
    const auto input = FakeFrames(frame_bytes_, 8);
    std::vector<std::int16_t> out(512);
    Sideband first = Run(id, kFlagStream, input.data(), input.size(), out.data(), 512 * 2);
    EXPECT_EQ(first.words[3], 512u);
    // The total is reached in frame 0, and the rest of its superframe is consumed with it, so the
    // next job starts at frame 4.
    EXPECT_EQ(first.words[2], static_cast<std::uint32_t>(superframe_bytes_));
    Sideband second = Run(id, kFlagStream, input.data() + superframe_bytes_, superframe_bytes_, out.data() + 256, 512);
    // 512 bytes are 256 samples again: the counters were set back to the total when the first pass
    // ended.
    EXPECT_EQ(second.words[3], 512u);
    EXPECT_EQ(out[256], FakeSample(4, 0));
}

TEST_F(AjmStream, DecodeFailuresAreReportedPerJob) {
    const std::uint32_t id = Create(CreateFlags(0));
    Configure(id, At9ConfigWord(mono_));
    auto input = FakeFrames(frame_bytes_, 4);
    // The first byte of frame 0 is the fake's sign for failure, error -5.
    input[0] = 0xEE;
    std::vector<std::int16_t> out(1024);
    const Sideband sb = Run(id, kFlagSeveral, input.data(), input.size(), out.data(), out.size() * 2);
    // The job's result has the error bits, and the decoder's own code is passed on in the second
    // word. The batch as a whole still succeeds, which Run checks.
    EXPECT_EQ(sb.result(), 0xC0000000u);
    EXPECT_EQ(sb.internal(), -5);
}

TEST_F(AjmStream, SidebandSectionsInTheirOrder) {
    const std::uint32_t id = Create(CreateFlags(2));
    Configure(id, At9ConfigWord(mono_));
    const auto input = FakeFrames(frame_bytes_, 4);
    std::vector<float> out(1024);
    const std::uint64_t flags = kFlagStream | kFlagFormat | kFlagGapless | kFlagSeveral | kFlagCodecInfo;
    // The output has room for two float frames, so the job stops with half of the superframe left,
    // and the counts below differ from those of a full one.
    const Sideband sb = Run(id, flags, input.data(), frame_bytes_ * 4, out.data(), 2 * 256 * 4);
    // A superframe covers 1024 samples, so its bits are scaled to one second: 2104 * 48000 * 8 /
    // 1024 is 789000. The product stays within 32 bits.
    const std::uint32_t bit_rate = static_cast<std::uint32_t>(superframe_bytes_) * 48000 * 8 / 1024;
    const std::vector<std::uint32_t> expected = {
        0x10,                                                 // result: the output is full
        0,
        static_cast<std::uint32_t>(2 * frame_bytes_), 2 * 256 * 4, 512, 0,  // stream
        1, 0x4, 48000, 2, bit_rate, 0,                        // format
        0, 0,                                                 // gapless
        2, 0,                                                 // frames
        static_cast<std::uint32_t>(superframe_bytes_), 4,     // codec information
        static_cast<std::uint32_t>(2 * frame_bytes_), 256,
    };
    EXPECT_EQ(std::vector<std::uint32_t>(sb.words, sb.words + expected.size()), expected);
    EXPECT_FLOAT_EQ(out[1], FakeSample(0, 1) / 32768.0f);
}

TEST_F(AjmStream, PlanarOutputKeepsEachChannelTogether) {
    const At9Stream stereo{.blocks = 2};
    const std::uint32_t id = Create(CreateFlags(0, false, true));
    Configure(id, At9ConfigWord(stereo));
    const auto input = FakeFrames(At9FrameBytes(stereo), 4);
    std::vector<std::int16_t> out(2 * 1024);
    Run(id, kFlagSeveral, input.data(), input.size(), out.data(), out.size() * 2);
    // Frame 1: its 256 left samples, then its 256 right samples.
    EXPECT_EQ(out[512 + 10], FakeSample(1, 10, 0));
    // Planar applies within each frame, not over the whole job. Frame 1 starts at 2 * 256 = 512,
    // and its right channel 256 samples later; the fake makes the right sample one larger, 267
    // against 266.
    EXPECT_EQ(out[512 + 256 + 10], FakeSample(1, 10, 1));
}

TEST_F(AjmStream, ResetFlagRestartsTheStream) {
    const std::uint32_t id = Create(CreateFlags(0));
    Configure(id, At9ConfigWord(mono_));
    const auto input = FakeFrames(frame_bytes_, 4);
    std::vector<std::int16_t> out(1024);
    // One frame is decoded, which leaves the decoder a quarter into the superframe.
    Run(id, 0, input.data(), input.size(), out.data(), 512);
    // Mid-superframe, a reset (a control job's flag) starts a new superframe
    // from the given input.
    Sideband control;
    BatchBuffer batch;
    batch.Add(sceAjmBatchJobControlBufferRa(batch.end, id, kFlagReset, nullptr, 0, control.words, 8, nullptr));
    ASSERT_EQ(Start(batch), 0);
    const Sideband sb = Run(id, kFlagStream | kFlagCodecInfo, input.data(), input.size(), out.data(), 512);
    EXPECT_EQ(sb.result(), 0u);
    // 256 and not 512: the reset also set the count of written samples back to zero.
    EXPECT_EQ(sb.words[4], 256u);
    // With the stream section in words 2 to 5, the codec information starts at word 6, and word 8
    // tells the bytes left in the superframe: 2104 - 526 = 1578.
    EXPECT_EQ(sb.words[8], static_cast<std::uint32_t>(superframe_bytes_ - frame_bytes_));
}

// ---- RIFF headers ------------------------------------------------------------

std::vector<std::uint8_t> FakeAt9File(const At9Stream& stream, std::uint32_t total, std::uint32_t skip) {
    // The header stays real, since the decoder is set up from it; the audio data is overwritten in
    // place with numbered frames, four for each superframe.
    std::vector<std::uint8_t> file = At9File(stream, total, skip);
    const auto frames = FakeFrames(At9FrameBytes(stream), stream.superframes * 4);
    std::copy(frames.begin(), frames.end(), file.begin() + kAt9DataOffset);
    return file;
}

TEST_F(AjmStream, RiffInputSetsTheDecoderUpAndDropsTheFactSkip) {
    const std::uint32_t id = Create(CreateFlags(0, true));
    const At9Stream stream{.superframes = 1};
    const auto file = FakeAt9File(stream, 724, 300);
    std::vector<std::int16_t> out(1024, 0x5555);
    const Sideband sb = Run(id, kFlagSeveral | kFlagStream, file.data(), file.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result(), 0x8u);
    // The header counts as used input too, so the sum is the whole file.
    EXPECT_EQ(sb.words[2], file.size());
    EXPECT_EQ(sb.words[3], 724u * 2);
    // A skip of 300 drops frame 0 with its 256 samples and 44 of frame 1. The 724 samples kept
    // then end at sample 1023, the last one of frame 3.
    EXPECT_EQ(out[0], FakeSample(1, 300 - 256));
    EXPECT_EQ(out[723], FakeSample(3, 255));
    EXPECT_EQ(out[724], 0x5555);
}

TEST_F(AjmStream, RiffNeedsTheCodecFlag) {
    const std::uint32_t id = Create(CreateFlags(0));
    const auto file = FakeAt9File(At9Stream{.superframes = 1}, 0, 0);
    std::vector<std::int16_t> out(1024);
    // The instance was created without the RIFF flag, so the header is not read, and no decoder is
    // set up from it.
    EXPECT_EQ(Run(id, kFlagSeveral, file.data(), file.size(), out.data(), out.size() * 2).result(), 0x1u);
}

/// The bytes at the very end of a readable page, the next page unreadable, so
/// that a read past them faults.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one for the guard. With pages of 4096 bytes, 100 bytes
        // take two pages, and the data starts at offset 8192 - 4096 - 100 = 3996, ending right at
        // the guard page.
        const std::size_t pages = (bytes.size() + page_ - 1) / page_ + 1;
        size_ = pages * page_;
        base_ = static_cast<std::uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + size_ - page_, page_, PROT_NONE);
        data_ = base_ + size_ - page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { munmap(base_, size_); }
    const std::uint8_t* data() const { return data_; }

private:
    std::size_t page_ = 0;
    std::size_t size_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

// Overwrites four bytes in place without growing the vector, so at + 4 has to lie within it.
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
    std::memcpy(v.data() + at, &value, 4);
}

TEST_F(AjmStream, HostileRiffHeadersNeverReadPastTheInput) {
    const auto file = FakeAt9File(At9Stream{.superframes = 1}, 0, 0);
    // The RIFF header takes 12 bytes and a chunk's name 4, so the size of the fmt chunk is at 16.
    // The fact chunk follows the 8 + 52 bytes of fmt, which puts its size at 76.
    const std::size_t fmt_size = 16;
    const std::size_t fact_size = 12 + 8 + 52 + 4;
    struct Case {
        const char* name;
        std::size_t length;      // bytes of the file handed over
        std::size_t patch_at;    // a size field to overwrite, or 0
        std::uint32_t patch;
        std::uint32_t result;
    };
    // A fmt chunk that cannot be used leaves the decoder not set up, 0x1; once fmt has been read,
    // a header that breaks off later only leaves the job without enough input, 0x8. In "fmt size
    // wrapping" the size plus the 8-byte chunk header is 0 in 32 bits, which would pass a
    // comparison made after the addition. Lengths count from the start of the file: 40 lies inside
    // fmt, and 77 leaves 5 of the 8 bytes of the next chunk header.
    const Case cases[] = {
        {"header only", 12, 0, 0, 0x1},
        {"fmt chunk cut short", 40, 0, 0, 0x1},
        {"fmt size past the end", file.size(), fmt_size, 0x100000, 0x1},
        {"fmt size wrapping", file.size(), fmt_size, 0xFFFFFFF8u, 0x1},
        {"fact size past the end", kAt9DataOffset - 4, fact_size, 4096, 0x8},
        {"chunk header cut short", 12 + 8 + 52 + 5, 0, 0, 0x8},
        {"small fmt", file.size(), fmt_size, 40, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, destroyed at its end, so no decoder state passes from one
        // header to the next.
        const std::uint32_t id = Create(CreateFlags(0, true));
        std::vector<std::uint8_t> bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.length));
        if (c.patch_at != 0) {
            Put32(bytes, c.patch_at, c.patch);
        }
        // Guards the cut length and not the full file, so a read one byte past what the job was
        // given ends the test with a fault.
        const GuardedBytes guarded(bytes);
        std::vector<std::int16_t> out(1024);
        const Sideband sb = Run(id, kFlagSeveral, guarded.data(), bytes.size(), out.data(), out.size() * 2);
        EXPECT_EQ(sb.result(), c.result);
        sceAjmInstanceDestroy(context_, id);
    }
    // A "data" size beyond the input is normal: the game streams the rest.
    const std::uint32_t id = Create(CreateFlags(0, true));
    std::vector<std::uint8_t> streamed = file;
    Put32(streamed, kAt9DataOffset - 4, 0x7FFFFFF0u);
    const GuardedBytes guarded(streamed);
    std::vector<std::int16_t> out(2048);
    EXPECT_EQ(Run(id, kFlagSeveral, guarded.data(), file.size(), out.data(), out.size() * 2).result(), 0x8u);
}

} // namespace
