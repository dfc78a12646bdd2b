// ATRAC9 frames per second decoded through a job-manager batch, beside
// libavcodec decoding the same superframes directly.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <vector>

#include "at9_writer.h"
#include "runtime/audio/ajm.h"
#include "support/report_main.h"

namespace {

// Times two decoders on one generated stream, built once and shared. The first hands all 64
// superframes to a single run job and waits for it; the second sends libavcodec one packet per
// superframe. Both set up their decoder before the timed loop and count items by the same formula,
// so their rates compare directly.
const QmTest::At9Stream kStream{.blocks = 2, .superframes = 64};

const std::vector<std::uint8_t>& Superframes() {
    static const std::vector<std::uint8_t> data = QmTest::At9Superframes(kStream);
    return data;
}

void AjmBatch(benchmark::State& state) {
    std::uint32_t context = 0;
    sceAjmInitialize(0, &context);
    sceAjmModuleRegister(context, 1, 0);
    std::uint32_t instance = 0;
    sceAjmInstanceCreate(context, 1, 7, &instance);
    std::uint32_t config[2] = {QmTest::At9ConfigWord(kStream), 0};
    alignas(8) std::uint8_t batch[256];
    std::uint32_t sideband[8];
    std::uint32_t id = 0;
    // The stream's config word has to reach the instance before any run job; waiting on this batch
    // also frees the buffer for reuse below.
    void* end = sceAjmBatchJobControlBufferRa(batch, instance, 1ull << 14, config, 8, sideband, 8, nullptr);
    sceAjmBatchStartBuffer(context, batch, static_cast<std::uint8_t*>(end) - batch, 0, nullptr, &id);
    sceAjmBatchWait(context, id, 0, nullptr);

    const auto& input = Superframes();
    // Room for 64 * 1024 * 2 = 131072 samples, passed to the job as 262144 bytes.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kStream.superframes) * 1024 * 2);
    for (auto _ : state) {
        end = sceAjmBatchJobRunBufferRa(batch, instance, 1ull << 12, input.data(), input.size(), pcm.data(),
                                        pcm.size() * 2, sideband, 8, nullptr);
        sceAjmBatchStartBuffer(context, batch, static_cast<std::uint8_t*>(end) - batch, 0, nullptr, &id);
        // Batch, sideband and pcm are all reused by the next iteration, so the job must finish
        // first.
        sceAjmBatchWait(context, id, 0, nullptr);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * kStream.superframes * QmTest::kAt9FramesPerSuperframe);
    sceAjmFinalize(context);
}
BENCHMARK(AjmBatch);

void LibavcodecDirect(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Must come from libavutil's allocator, because avcodec_free_context frees it with the
    // context. Zeroing covers the padding and the last 4 of the 12 bytes, which are not written
    // below.
    auto* extradata = static_cast<std::uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    const std::uint32_t version = 2;
    const std::uint32_t config = QmTest::At9ConfigWord(kStream);
    std::memcpy(extradata, &version, 4);
    std::memcpy(extradata + 4, &config, 4);
    ctx->extradata = extradata;
    ctx->extradata_size = 12;
    ctx->block_align = QmTest::At9SuperframeBytes(kStream);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // libavcodec may read beyond a packet's end, so the last superframe needs zeroed padding
    // behind it.
    std::vector<std::uint8_t> padded(Superframes().size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), Superframes().data(), Superframes().size());
    const int size = QmTest::At9SuperframeBytes(kStream);
    for (auto _ : state) {
        for (int s = 0; s < kStream.superframes; ++s) {
            // The packet only borrows this memory and has no buffer reference, so freeing it later
            // leaves the vector alone. Superframe s starts at s * size.
            packet->data = padded.data() + static_cast<std::size_t>(s) * size;
            packet->size = size;
            avcodec_send_packet(ctx, packet);
            avcodec_receive_frame(ctx, frame);
            benchmark::DoNotOptimize(frame->extended_data[0]);
            av_frame_unref(frame);
        }
    }
    state.SetItemsProcessed(state.iterations() * kStream.superframes * QmTest::kAt9FramesPerSuperframe);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
BENCHMARK(LibavcodecDirect);

} // namespace

QM_BENCHMARK_MAIN();
