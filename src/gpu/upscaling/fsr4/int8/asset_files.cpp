/*
 * Turns a folder and an output size into a checked set of shader modules and weight blobs for the
 * INT8 back end. LoadInt8 asks the v07 asset table for the file names, reads each through
 * ReadFile, checks the sizes and then runs the back end's layout check on every pass. Fill lends
 * the loaded bytes to a creation record without copying them, so the Int8Assets object must
 * outlive the use of that record. ValidSpirv is a separate check, which the back end runs on its
 * own copies of the modules.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spirv-tools/libspirv.h>

#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/int8/fsr4_v07_context.h"

namespace Fsr4Assets {
namespace {

// Refuses whatever could step out of the directory that openat starts from: an empty name, the two
// dot entries and a name with a slash.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Closes its descriptor at the end of the scope, so every early return in ReadFile releases what
// it had opened. -1 means that nothing is held.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

} // namespace

// Walks down one directory descriptor at a time. On any result but Ok the bytes are left empty,
// and an empty component list counts as Missing.
ReadResult ReadFile(const std::string& folder, const std::vector<std::string>& components,
                    std::size_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (components.empty()) {
        return ReadResult::Missing;
    }
    Fd dir;
    dir.fd = open(folder.empty() ? "." : folder.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) {
        return ReadResult::Missing;
    }
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (!PlainName(components[i])) {
            return ReadResult::Missing;
        }
        Fd inner;
        inner.fd = openat(dir.fd, components[i].c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner.fd < 0) {
            return ReadResult::Missing;
        }
        // After the swap `inner` holds the parent directory and closes it at the end of this pass
        // of the loop.
        std::swap(dir.fd, inner.fd);
    }
    if (!PlainName(components.back())) {
        return ReadResult::Missing;
    }
    Fd file;
    file.fd = openat(dir.fd, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info{};
    // The size and type come from the open descriptor, so they describe the very file that is read
    // below.
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::Missing;
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return ReadResult::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(file.fd, bytes.data() + done, bytes.size() - done);
        // read may return fewer bytes than asked, hence the loop. Zero before the expected size
        // means that the file shrank since fstat, which is treated like a read error.
        if (got <= 0) {
            bytes.clear();
            return ReadResult::Missing;
        }
        done += static_cast<std::size_t>(got);
    }
    // A file that grew since fstat is cut at its size then; one more byte
    // tells whether it is still within the limit.
    std::uint8_t extra;
    if (read(file.fd, &extra, 1) > 0 && bytes.size() >= limit) {
        bytes.clear();
        return ReadResult::TooLarge;
    }
    return ReadResult::Ok;
}

bool ValidSpirv(const std::uint32_t* words, std::size_t count) {
    if (words == nullptr || count == 0) {
        return false;
    }
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
    if (context == nullptr) {
        return false;
    }
    spv_diagnostic diagnostic = nullptr;
    spv_const_binary_t binary{words, count};
    const spv_result_t result = spvValidate(context, &binary, &diagnostic);
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return result == SPV_SUCCESS;
}

std::string Int8Folder() {
    const char* value = std::getenv("QM_FSR4_DIR");
    return value != nullptr && value[0] != '\0' ? value : "fsr4_shaders";
}

std::string Replay411Folder() {
    const char* value = std::getenv("QM_FSR411_DIR");
    return value != nullptr && value[0] != '\0' ? value : "fsr4_411";
}

void Int8Assets::Fill(Fsr4VkCreateDesc& desc) const {
    static const char* const entry_points[12] = {
        "fsr4_model_v07_i8_pass1", "fsr4_model_v07_i8_pass2",  "fsr4_model_v07_i8_pass3",
        "fsr4_model_v07_i8_pass4", "fsr4_model_v07_i8_pass5",  "fsr4_model_v07_i8_pass6",
        "fsr4_model_v07_i8_pass7", "fsr4_model_v07_i8_pass8",  "fsr4_model_v07_i8_pass9",
        "fsr4_model_v07_i8_pass10", "fsr4_model_v07_i8_pass11", "fsr4_model_v07_i8_pass12"};
    for (std::uint32_t p = 0; p < FSR4VK_PASS_COUNT; ++p) {
        // An empty pass becomes a null pointer with size 0, the pair that the back end's Create
        // skips as a pass not supplied.
        desc.passes[p].code = passes[p].empty()
                                  ? nullptr
                                  : reinterpret_cast<const std::uint32_t*>(passes[p].data());
        desc.passes[p].size = passes[p].size();
        // Passes 1 to 12 are the model's: pass 3, say, takes entry_points[2],
        // "fsr4_model_v07_i8_pass3". Passes 0, 13, 14 and 15 use "main".
        desc.passes[p].entry_point = p >= 1 && p <= 12 ? entry_points[p - 1] : "main";
    }
    desc.initializer = initializer.empty() ? nullptr : initializer.data();
    desc.initializer_size = initializer.size();
    desc.pre_weights = pre_weights.empty() ? nullptr : pre_weights.data();
    desc.pre_weights_size = pre_weights.size();
}

bool LoadInt8(std::uint32_t preset, std::uint32_t width, std::uint32_t height,
              const std::string& folder, bool optimised, Int8Assets& out, std::string& error) {
    Fsr4V07AssetSet set{};
    if (!ffxFsr4V07BuildAssetSet(std::min(preset, 4u), width, height, &set)) {
        error = "output size is not supported by the v07 model";
        return false;
    }
    out = Int8Assets{};
    out.tier = set.tier;
    std::string base = folder;
    // "assets//" becomes "assets", while a lone "/" stays. With a slash left at the end,
    // O_NOFOLLOW would not refuse a link as the last part of the folder's path.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    // Pass order of the back end: pre, 1 to 12, post, rcas, auto exposure;
    // then the two weight files.
    const char* names[FSR4VK_PASS_COUNT + 2];
    names[0] = set.pre;
    for (int k = 0; k < 12; ++k) {
        names[1 + k] = set.passes[k];
    }
    names[13] = set.post;
    names[14] = set.rcas;
    names[15] = set.auto_exposure;
    names[16] = set.initializer;
    names[17] = set.pre_weights;
    for (std::uint32_t i = 0; i < FSR4VK_PASS_COUNT + 2; ++i) {
        std::vector<std::uint8_t>& bytes =
            i < FSR4VK_PASS_COUNT ? out.passes[i] : i == 16 ? out.initializer : out.pre_weights;
        // Weight files get one byte of room over their size, so that a longer
        // one reads as a wrong size rather than as a missing file.
        const std::size_t limit = i < FSR4VK_PASS_COUNT ? MAX_SPIRV_BYTES
                                  : i == 16            ? INT8_INITIALIZER_BYTES + 1
                                                       : INT8_PRE_WEIGHTS_BYTES + 1;
        ReadResult r = ReadResult::Missing;
        if (optimised) {
            r = ReadFile(base, {"opt", names[i]}, limit, bytes);
            out.optimised += r == ReadResult::Ok;
        }
        // The fallback is made per file, so one set may mix both folders. An optimised file over
        // the limit also falls back to the plain one.
        if (r != ReadResult::Ok) {
            r = ReadFile(base, {names[i]}, limit, bytes);
        }
        if (r == ReadResult::TooLarge) {
            error = i >= FSR4VK_PASS_COUNT ? "model weights have an unexpected size"
                                           : "invalid SPIR-V asset";
            return false;
        }
        if (r != ReadResult::Ok) {
            error = "missing " + base + "/" + names[i] + " (run tools/fetch_fsr4_assets.sh)";
            return false;
        }
    }
    if (out.initializer.size() != INT8_INITIALIZER_BYTES ||
        out.pre_weights.size() != INT8_PRE_WEIGHTS_BYTES) {
        error = "model weights have an unexpected size";
        return false;
    }
    for (const auto& pass : out.passes) {
        // SPIR-V is a stream of 32-bit words, so a length that is not a multiple of 4 cannot be a
        // module.
        if (pass.size() % 4 != 0 || pass.empty()) {
            error = "invalid SPIR-V asset";
            return false;
        }
    }
    // The back end's layout check, here too, so that a refused pass (a
    // binding the pass may not have, no such entry point, a damaged module)
    // is named by its file.
    Fsr4VkCreateDesc desc{};
    out.Fill(desc);
    for (std::uint32_t p = 0; p < FSR4VK_PASS_COUNT; ++p) {
        if (ffxFsr4VkValidateShaderLayout(&desc.passes[p], p) != VK_SUCCESS) {
            error = std::string{"invalid SPIR-V asset "} + base + "/" + names[p];
            return false;
        }
    }
    return true;
}

} // namespace Fsr4Assets
