/*
 * Builds deterministic ATRAC9 test streams bit by bit and wraps them in a RIFF container. A seed
 * drives one pseudo-random sequence that supplies the spectral values, so equal settings give
 * identical bytes. Blocks are packed into frames, frames into superframes, and the file builder
 * puts headers in front of the result. Frame size is a constant per block, which the configuration
 * word and header fields rely on and the superframe builder checks against the bits really
 * written.
 */
#include "at9_writer.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace QmTest {
namespace {

constexpr int kRateIndex48k = 7;
constexpr int kSuperframeIndex = 2;  // four frames
constexpr int kUnits = 30;
constexpr int kCoefficients = 256;
/// Scale factor and gradient: the coarse precision is their difference, 15,
/// the highest, so that values are coded raw in 16 bits.
constexpr int kScaleFactor = 28;
constexpr int kGradient = 13;
// A block takes 45 header bits, 30 * 2 offset bits and 256 * 16 coefficient bits: 4201 bits,
// rounded up to 526 bytes. Any change to the fields in PutBlock must be matched here.
constexpr int kBlockBytes = 526;

// Packs values most significant bit first. For example, Put(5, 3) on an empty writer leaves the
// single byte 0xA0.
class BitWriter {
public:
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // A byte is appended only when its first bit arrives, so a stream ending on a byte
            // boundary gets no extra byte.
            if (bit_ == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1) {
                bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
            }
            bit_ = (bit_ + 1) & 7;
        }
    }
    // The rest of the current byte is already zero; resetting the position makes the next Put open
    // a new byte.
    void Align() { bit_ = 0; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int bit_ = 0;
};

/// One single-channel block, not reusing earlier parameters.
void PutBlock(BitWriter& w, std::uint32_t& random, int amplitude) {
    w.Put(0, 1);         // first block of its packet
    w.Put(0, 1);         // parameters not reused
    w.Put(18 - 3, 4);    // 18 bands: all 30 quantisation units
    w.Put(0, 1);         // no band extension
    w.Put(0, 2);         // gradient mode 0
    // Starting the range at 30, the unit count, puts every unit below it, so kGradient applies to
    // all of them.
    w.Put(30, 6);        // gradient range start
    w.Put(30, 6);        // gradient range end - 1
    w.Put(kGradient, 5); // gradient value below the range
    w.Put(0, 5);         // gradient value above the range
    w.Put(0, 4);         // gradient boundary
    w.Put(0, 1);         // no band extension data
    w.Put(1, 2);         // scale factors: fixed-length offsets
    w.Put(0, 2);         // offsets of 2 bits
    w.Put(kScaleFactor, 5);
    for (int i = 0; i < kUnits; ++i) {
        w.Put(0, 2);
    }
    for (int i = 0; i < kCoefficients; ++i) {
        // The state is the caller's, so each block continues the sequence instead of repeating the
        // previous block's values.
        random = random * 1664525u + 1013904223u;
        // Energy mostly in the lower bins, as in real sound.
        const int limit = i < 32 ? amplitude : amplitude / 8;
        // Maps the state to -limit..limit: amplitude 6000 gives -6000..6000 in the first 32 bins
        // and -750..750 above. The amplitude must not exceed 32767, or values no longer fit in 16
        // signed bits.
        const int value = static_cast<int>((random >> 8) % static_cast<std::uint32_t>(2 * limit + 1)) - limit;
        w.Put(static_cast<std::uint32_t>(value) & 0xFFFF, 16);
    }
    w.Align();
}

// Shifting emits the low byte first whatever the host's byte order, as RIFF requires.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

constexpr std::uint8_t kAtrac9Guid[16] = {0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36, 0x8D, 0x4D,
                                          0x88, 0xFC, 0x61, 0x65, 0x4F, 0x8C, 0x83, 0x6C};

} // namespace

int At9FrameBytes(const At9Stream& stream) {
    return kBlockBytes * stream.blocks;
}

int At9SuperframeBytes(const At9Stream& stream) {
    return At9FrameBytes(stream) * kAt9FramesPerSuperframe;
}

std::uint32_t At9ConfigWord(const At9Stream& stream) {
    const int layout = stream.blocks == 1 ? 0 : 1;
    // The size is stored minus one in 11 bits split over two bytes. Mono gives 525, so the bytes
    // are FE 70 41 B0.
    const int frame_field = At9FrameBytes(stream) - 1;
    const std::uint8_t bytes[4] = {
        0xFE, static_cast<std::uint8_t>((kRateIndex48k << 4) | (layout << 1)),
        static_cast<std::uint8_t>(frame_field >> 3),
        static_cast<std::uint8_t>(((frame_field & 7) << 5) | (kSuperframeIndex << 3))};
    std::uint32_t word;
    // Copying keeps the byte sequence in memory; the word's numeric value therefore depends on the
    // host, and Put32 restores the sequence on a little-endian one.
    std::memcpy(&word, bytes, 4);
    return word;
}

std::vector<std::uint8_t> At9Superframes(const At9Stream& stream) {
    std::vector<std::uint8_t> out;
    std::uint32_t random = stream.seed;
    for (int s = 0; s < stream.superframes; ++s) {
        for (int f = 0; f < kAt9FramesPerSuperframe; ++f) {
            BitWriter w;
            for (int b = 0; b < stream.blocks; ++b) {
                PutBlock(w, random, stream.amplitude);
            }
            // Catches a mismatch between PutBlock's fields and kBlockBytes before it can
            // contradict the sizes in the headers.
            if (static_cast<int>(w.bytes().size()) != At9FrameBytes(stream)) {
                throw std::logic_error("ATRAC9 frame size");
            }
            out.insert(out.end(), w.bytes().begin(), w.bytes().end());
        }
    }
    return out;
}

std::vector<std::uint8_t> At9File(const At9Stream& stream, std::uint32_t total_samples, std::uint32_t skip) {
    const std::vector<std::uint8_t> data = At9Superframes(stream);
    const int channels = stream.blocks;
    const int superframe = At9SuperframeBytes(stream);
    std::vector<std::uint8_t> out;
    PutTag(out, "RIFF");
    // Placeholder for the RIFF size, filled in once the whole length is known.
    Put32(out, 0);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 52);
    Put16(out, 0xFFFE);
    Put16(out, static_cast<std::uint16_t>(channels));
    Put32(out, 48000);
    // Average bytes per second: a mono superframe of 2104 bytes covers 1024 samples, giving 98625.
    Put32(out, static_cast<std::uint32_t>(superframe * 48000 / (kAt9FrameSamples * kAt9FramesPerSuperframe)));
    Put16(out, static_cast<std::uint16_t>(superframe));
    Put16(out, 0);   // bits per sample
    Put16(out, 34);  // extension size
    Put16(out, kAt9FrameSamples * kAt9FramesPerSuperframe);
    Put32(out, channels == 1 ? 0x4 : 0x3);
    out.insert(out.end(), kAtrac9Guid, kAtrac9Guid + 16);
    Put32(out, 2);  // version
    Put32(out, At9ConfigWord(stream));
    Put32(out, 0);
    PutTag(out, "fact");
    Put32(out, 12);
    Put32(out, total_samples);
    Put32(out, skip);
    Put32(out, skip);
    PutTag(out, "data");
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size leaves out the tag and the size field itself, hence the 8.
    const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff_size, 4);
    return out;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace QmTest
