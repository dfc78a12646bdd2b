/*
 * Loads the checked provider library, binds its five exports and drives them with descriptors
 * linked through their headers. Load comes first; PrepareDevice may then extend the device plan,
 * CreateContext builds the one upscale context, SelectPreset picks its model, and Dispatch runs
 * it. The state object carries the function pointers, the context and the facts the getters
 * report. Context and device preparation are released separately, both while the library is still
 * loaded. Failures in loading, context creation, preset choice and dispatch go through Fail, while
 * the version query and device preparation hand back a code instead.
 */
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_provider.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/dynamic_library.h"

namespace Vulkan {
namespace {

// The FidelityFX API descriptors: each begins with a 64-bit type and a
// pointer to the next descriptor; the provider reads them at these offsets.
struct FfxHeader {
    // Identifies the descriptor that follows, so the provider knows how to read the rest of the
    // struct.
    u64 type;
    const FfxHeader* next;
};

using MessageCallback = void (*)(u32 type, const wchar_t* message);

// The message pointer needs 8-byte alignment, so 4 bytes of padding follow the last size at offset
// 32 and put it at 40.
struct CreateUpscale {
    FfxHeader header{0x00010000, nullptr};
    u32 flags = 0;
    u32 max_render_width = 0;
    u32 max_render_height = 0;
    u32 max_upscale_width = 0;
    u32 max_upscale_height = 0;
    MessageCallback message = nullptr;
};
// A member added, moved or resized would shift what the provider reads without any error at run
// time; the assertion turns that into a build failure.
static_assert(offsetof(CreateUpscale, flags) == 16 &&
              offsetof(CreateUpscale, max_upscale_height) == 32 &&
              offsetof(CreateUpscale, message) == 40);

struct VersionOverride {
    FfxHeader header{5, nullptr};
    u64 version_id = 0;
};
static_assert(offsetof(VersionOverride, version_id) == 16);

// Tells the provider which Vulkan device to use. The get_device_proc_addr given here is the one
// the provider looks its device functions up with, so a wrapped one takes effect through this
// field.
struct BackendVk {
    FfxHeader header{3, nullptr};
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
};
static_assert(offsetof(BackendVk, device) == 16 && offsetof(BackendVk, get_device_proc_addr) == 32);

constexpr u64 kTypeVkApi = 0x46535234564B4150ull;         // "FSR4VKAP"
constexpr u64 kTypeDeviceCreation = 0x4653523444455643ull; // "FSR4DEVC"
constexpr u64 kTypeDeviceQuery = 0x4653523444455651ull;    // "FSR4DEVQ"
constexpr u64 kTypePresetCaps = 0x4653523450434150ull;     // "FSR4PCAP"
constexpr u64 kTypePresetSet = 0x4653523450534554ull;      // "FSR4PSET"

struct VkApi {
    FfxHeader header{kTypeVkApi, nullptr};
    u32 api_version = FSR4VK_HOST_API;
};

struct DeviceCreation {
    FfxHeader header{kTypeDeviceCreation, nullptr};
    u32 flags = 0;
    u32 api_version = FSR4VK_HOST_API;
    u32 queue_family_index = 0;
};
static_assert(offsetof(DeviceCreation, flags) == 16 &&
              offsetof(DeviceCreation, queue_family_index) == 24);

/// FSR4DEVQ, FSR4PCAP and FSR4PSET: one 32-bit word after the header.
struct FfxWord {
    FfxHeader header;
    // Travels in either direction: the provider fills it for the device query and the preset
    // capabilities, and the host fills it to select a preset.
    u32 value = 0;
};
static_assert(offsetof(FfxWord, value) == 16);

/// The versions of a creation descriptor type (query 4).
struct VersionsQuery {
    FfxHeader header{4, nullptr};
    u64 create_type = 0x00010000;
    const void* device = nullptr;
    // In the first pass the provider writes its count here while ids and names are null; in the
    // second the same field carries the capacity of the two arrays in.
    u64* count = nullptr;
    u64* ids = nullptr;
    const char** names = nullptr;
};
static_assert(offsetof(VersionsQuery, count) == 32 && offsetof(VersionsQuery, names) == 48);

constexpr u64 kTypeDevicePrepare = 0x4656584450524550ull; // "FVXDPREP"
constexpr u64 kTypeDeviceRelease = 0x4656584452454C53ull; // "FVXDRELS"

// The fields up to enumerate_extensions are input. The provider writes output, handle and message;
// they start as null so that an answer which leaves them out can be told from a full one.
struct DevicePrepare {
    FfxHeader header{kTypeDevicePrepare, nullptr};
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    const VkDeviceCreateInfo* plan = nullptr;
    u32 api_version = 0;
    PFN_vkGetPhysicalDeviceFeatures2 get_features2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions = nullptr;
    const VkDeviceCreateInfo* output = nullptr;
    void* handle = nullptr;
    const char* message = nullptr;
};
static_assert(offsetof(DevicePrepare, api_version) == 32 && offsetof(DevicePrepare, output) == 56 &&
              offsetof(DevicePrepare, handle) == 64 && offsetof(DevicePrepare, message) == 72);

struct DeviceRelease {
    FfxHeader header{kTypeDeviceRelease, nullptr};
    void* handle = nullptr;
};

struct VersionQuery {
    FfxHeader header{6, nullptr};
    u64 version_id = 0;
    const char* version_name = nullptr;
};
static_assert(offsetof(VersionQuery, version_name) == 24);

constexpr u32 kFlagHdr = 1;
constexpr u32 kFlagDepthInverted = 8;
constexpr u32 kFlagAutoExposure = 32;
constexpr u32 kFlagNonLinear = 256;

// The id is the provider's number for the model and the bit to test in the capability mask. It
// differs from the row's index in the last row, where index 4 has id 5.
struct PresetRow {
    u32 id;
    const char* name;
};
constexpr PresetRow kPresets[] = {
    {0, "native"}, {1, "quality"}, {2, "balanced"}, {3, "performance"}, {5, "ultra performance"}};

// Called by the provider through the pointer in the creation descriptor. Type 0 is printed as an
// error and any other type as a warning; a null message is replaced because %ls needs a valid
// pointer.
void ProviderMessage(u32 type, const wchar_t* message) {
    std::printf("Upscaler: fsr4vk %s: %ls\n", type != 0 ? "warning" : "error",
                message != nullptr ? message : L"");
    std::fflush(stdout);
}

/// Whether the object mapped at `base` is the file open as `fd`: the
/// mapping's device and inode in /proc/self/maps against the descriptor's.
bool MappedFromFile(const void* base, int fd) {
    struct stat st{};
    if (base == nullptr || ::fstat(fd, &st) != 0) {
        return false;
    }
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    const auto wanted = reinterpret_cast<std::uintptr_t>(base);
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char perms[8]{};
        unsigned long long offset = 0;
        unsigned major_id = 0;
        unsigned minor_id = 0;
        unsigned long long inode = 0;
        // Reads start, end, permissions, offset, device major and minor, and inode. The numbers
        // are hexadecimal except the inode, which is decimal. The path after them is not read, as
        // the identity rests on device and inode alone.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &start, &end,
                        perms, &offset, &major_id, &minor_id, &inode) != 7) {
            continue;
        }
        // The loader's base address is the start of the object's first mapping, so an exact match
        // finds the line. That one line decides the answer; without a match the result is false.
        if (start == wanted) {
            return inode == static_cast<unsigned long long>(st.st_ino) &&
                   major_id == major(st.st_dev) && minor_id == minor(st.st_dev);
        }
    }
    return false;
}

} // namespace

// The code is the index into the table: 3 gives "runtime error", and 8 or more gives "unknown".
const char* FfxResultName(u32 code) {
    static constexpr const char* names[] = {"ok",
                                            "error",
                                            "unknown descriptor type",
                                            "runtime error",
                                            "no provider",
                                            "out of memory",
                                            "invalid parameter",
                                            "descriptor type too new"};
    return code < std::size(names) ? names[code] : "unknown";
}

struct Fsr4VkProvider::State {
    using Create = u32 (*)(void** context, const void* desc, const void* callbacks);
    using Destroy = u32 (*)(void** context, const void* callbacks);
    using Configure = u32 (*)(void** context, const void* desc);
    using Query = u32 (*)(void** context, void* desc);
    using DispatchFn = u32 (*)(void** context, const void* desc);

    // The descriptor stays open while the library is loaded, so that the
    // name it was loaded by cannot come to mean another file; the library
    // goes first.
    Fsr4VkPackage::OpenFile file;
    Platform::DynamicLibrary library;
    std::string library_path;
    Create create = nullptr;
    Destroy destroy = nullptr;
    Configure configure = nullptr;
    Query query = nullptr;
    DispatchFn dispatch = nullptr;

    void* context = nullptr;
    // Handle of the last successful device preparation. It exists before any context and outlives
    // DestroyContext; ReleaseDevice clears it.
    void* preparation = nullptr;
    u32 width = 0;
    u32 height = 0;
    bool hdr = false;
    u32 capability_mask = 0;
    // Index into kPresets, not the provider's id. -1 means none chosen and never equals a clamped
    // index, so the first SelectPreset on a context always does its work.
    s32 preset = -1;
    std::string provider_name;
    std::string model;
    std::string description;
    std::string problem;
    bool failed = false;

    ~State() {
        library = {};
        file = {};
    }
};

Fsr4VkProvider::Fsr4VkProvider() : state{std::make_unique<State>()} {}

// Both calls go through pointers into the library, so they must run before the state is destroyed
// and unloads it.
Fsr4VkProvider::~Fsr4VkProvider() {
    DestroyContext();
    ReleaseDevice();
}

bool Fsr4VkProvider::Load(const std::filesystem::path& folder,
                          std::span<const Fsr4VkPackage::Row> table) {
    State& s = *state;
    if (s.library) {
        return true;
    }
    // Used for messages and the stored path only; the load itself goes through the descriptor. An
    // empty table has no front row to name, so the folder stands in.
    const std::string path =
        table.empty() ? folder.string() : (folder / table.front().name).string();
    Fsr4VkPackage::CheckResult checked = Fsr4VkPackage::Check(folder, table);
    if (!checked.ok) {
        return Fail(fmt::format("package refused: {}", checked.reason));
    }
    // The checked descriptor is loaded as it is: nothing can swap the file
    // between the hash and the load.
    const std::string through = fmt::format("/proc/self/fd/{}", checked.library.Get());
    std::string error;
    Platform::DynamicLibrary library = Platform::DynamicLibrary::Open(through, &error);
    if (!library) {
        return Fail(fmt::format("cannot load {} ({})", path, error));
    }
    s.create = library.Get<State::Create>("ffxCreateContext");
    s.destroy = library.Get<State::Destroy>("ffxDestroyContext");
    s.configure = library.Get<State::Configure>("ffxConfigure");
    s.query = library.Get<State::Query>("ffxQuery");
    s.dispatch = library.Get<State::DispatchFn>("ffxDispatch");
    // dladdr finds the base of the object that holds ffxCreateContext, and that mapping is
    // compared with the checked descriptor. This has to happen before the descriptor is moved into
    // the state below.
    Dl_info info{};
    const bool mapped = s.create != nullptr &&
                        ::dladdr(reinterpret_cast<void*>(s.create), &info) != 0 &&
                        MappedFromFile(info.dli_fbase, checked.library.Get());
    s.file = std::move(checked.library);
    s.library = std::move(library);
    s.library_path = path;
    if (!s.create || !s.destroy || !s.configure || !s.query || !s.dispatch) {
        return Fail(fmt::format("{} is not an FFX API provider", path));
    }
    if (!mapped) {
        // Loaded requires this pointer, so clearing it makes QueryVersion, PrepareDevice and
        // CreateContext refuse the library.
        s.create = nullptr;
        return Fail(fmt::format("{} was not loaded from the checked file", path));
    }
    return true;
}

bool Fsr4VkProvider::Loaded() const {
    return state->library && state->create != nullptr;
}

u32 Fsr4VkProvider::QueryVersion(std::string* name) const {
    if (!Loaded()) {
        // The FidelityFX code for "no provider", the same value a Preparation starts with.
        return 4;
    }
    u64 count = 0;
    VersionsQuery versions;
    versions.count = &count;
    if (const u32 result = state->query(nullptr, &versions); result != 0) {
        return result;
    }
    // The provider states how many it offers; at most a handful are read.
    std::array<u64, 8> ids{};
    std::array<const char*, 8> names{};
    // Bounds the second query to the arrays. A provider that states 12 versions is asked for 8,
    // and the ids and names beyond that are not looked at.
    count = std::min<u64>(count, ids.size());
    versions.ids = ids.data();
    versions.names = names.data();
    const u64 asked = count;
    if (const u32 result = state->query(nullptr, &versions); result != 0) {
        return result;
    }
    // The second query may change count, so both limits apply: with 8 asked and 3 answered the
    // loop stops at 3, and a larger answer cannot carry it past the arrays.
    for (u64 i = 0; i < asked && i < count; ++i) {
        // Matched by id, as the name is only text for display. Without a match the caller's string
        // is left untouched.
        if (ids[i] == FSR4VK_VERSION_ID && name != nullptr) {
            *name = names[i] != nullptr ? names[i] : "";
        }
    }
    return 0;
}

Fsr4VkProvider::Preparation Fsr4VkProvider::PrepareDevice(
    VkPhysicalDevice physical_device, const VkDeviceCreateInfo& plan, u32 api_version,
    PFN_vkGetPhysicalDeviceFeatures2 get_features2,
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions) {
    Preparation result;
    if (!Loaded()) {
        return result;
    }
    // There is room for one handle, so an earlier preparation is given back before a new one is
    // requested. Any create_info the caller still holds from it ends here, even if the new request
    // fails.
    ReleaseDevice();
    DevicePrepare prepare;
    prepare.physical_device = physical_device;
    prepare.plan = &plan;
    prepare.api_version = api_version;
    prepare.get_features2 = get_features2;
    prepare.enumerate_extensions = enumerate_extensions;
    result.code = state->query(nullptr, &prepare);
    // Success needs all three: the code, the create info to build the device from, and the handle
    // to release it with later.
    if (result.code == 0 && prepare.output != nullptr && prepare.handle != nullptr) {
        state->preparation = prepare.handle;
        result.create_info = prepare.output;
        return result;
    }
    // A zero code without an output or handle is turned into 3, "runtime error", so that callers
    // can rely on code 0 meaning a usable create_info.
    if (result.code == 0) {
        result.code = 3;
    }
    result.message = prepare.message != nullptr
                         ? std::string{prepare.message}
                         : fmt::format("device preparation answered {} ({})",
                                       FfxResultName(result.code), result.code);
    return result;
}

void Fsr4VkProvider::ReleaseDevice() {
    State& s = *state;
    // Makes repeated calls harmless: the handle is cleared after the release, so a second call, or
    // one before any preparation, does nothing.
    if (s.preparation == nullptr || s.query == nullptr) {
        return;
    }
    DeviceRelease release;
    release.handle = s.preparation;
    s.query(nullptr, &release);
    s.preparation = nullptr;
}

bool Fsr4VkProvider::CreateContext(u32 width, u32 height, bool hdr,
                                   const Fsr4VkDeviceFacts& facts) {
    State& s = *state;
    if (!Loaded()) {
        return Fail(s.problem.empty() ? "no provider loaded" : s.problem);
    }
    // Both limits are inclusive, so 64x64 and 3840x2160 pass while 3841x2160 is refused.
    if (width < 64 || width > 3840 || height < 64 || height > 2160) {
        return Fail(fmt::format("output size {}x{} is outside 64x64 to 3840x2160", width, height));
    }
    CreateUpscale create;
    // HDR gives 1 + 8 + 32 = 41 and SDR gives 8 + 32 + 256 = 296. Inverted depth and automatic
    // exposure are common to both; only SDR input is declared non-linear.
    create.flags = hdr ? kFlagHdr | kFlagDepthInverted | kFlagAutoExposure
                       : kFlagDepthInverted | kFlagAutoExposure | kFlagNonLinear;
    // The render limits equal the output size, so one context serves every preset, up to native
    // where both sizes are the same.
    create.max_render_width = create.max_upscale_width = width;
    create.max_render_height = create.max_upscale_height = height;
    create.message = &ProviderMessage;
    VersionOverride version;
    version.version_id = FSR4VK_VERSION_ID;
    BackendVk backend;
    backend.device = facts.device;
    backend.physical_device = facts.physical_device;
    backend.get_device_proc_addr = facts.get_device_proc_addr;
    VkApi api;
    DeviceCreation device_creation;
    device_creation.flags = facts.robust_buffer_access ? 1u : 0u;
    device_creation.queue_family_index = facts.queue_family_index;
    // The chain runs from the creation descriptor to the version, the backend, the API version
    // and, where supported, the device creation facts. All of them are locals, so they stay valid
    // during the create call below.
    create.header.next = &version.header;
    version.header.next = &backend.header;
    backend.header.next = &api.header;
    // The creation facts go only to a provider that says it reads them.
    FfxWord device_query{{kTypeDeviceQuery, nullptr}};
    // Asked without a context, since none exists yet. Both a failed query and a zero answer leave
    // the chain ending at the API version.
    if (s.query(nullptr, &device_query) == 0 && device_query.value != 0) {
        api.header.next = &device_creation.header;
    }

    void* context = nullptr;
    const u32 result = s.create(&context, &create, nullptr);
    if (result != 0) {
        // Whatever the failed call left in the local pointer is dropped, so HasContext stays false
        // and nothing is destroyed later.
        s.context = nullptr;
        return Fail(fmt::format("context creation failed: {} ({}); the provider may lack FSR 4.1.1 "
                                "or a device feature",
                                FfxResultName(result), result));
    }
    s.context = context;
    s.width = width;
    s.height = height;
    s.hdr = hdr;
    FfxWord caps{{kTypePresetCaps, nullptr}};
    // A provider that does not know the query gets an empty mask, and SelectPreset then leaves the
    // model choice to the provider.
    s.capability_mask = s.query(&s.context, &caps) == 0 ? caps.value : 0;
    VersionQuery named;
    std::string name;
    if (s.query(&s.context, &named) == 0 && named.version_name != nullptr) {
        name = named.version_name;
    }
    // Strips leading spaces, so "  4.1.1" becomes "FSR 4.1.1". A name of spaces alone has no first
    // other character, which makes the erase take all of it and leads to the "fsr4vk" fallback.
    name.erase(0, name.find_first_not_of(' '));
    s.provider_name = name.empty() || name.find_first_not_of(' ') == std::string::npos
                          ? "fsr4vk"
                          : "FSR " + name;
    if ((width & 1) != 0 || (height & 1) != 0) {
        std::printf("Upscaler: fsr4vk leaves the last row or column of an odd output size "
                    "unwritten (a known 4.1.1 limitation)\n");
        std::fflush(stdout);
    }
    return true;
}

bool Fsr4VkProvider::SelectPreset(s32 index) {
    State& s = *state;
    if (s.context == nullptr) {
        return Fail("no provider context");
    }
    // Keeps the index inside the five rows of kPresets: -1 becomes 0 and 9 becomes 4.
    index = std::clamp<s32>(index, 0, 4);
    if (index == s.preset) {
        return true;
    }
    const PresetRow& preset = kPresets[index];
    // The shift binds before the mask, so this tests the bit numbered by the id. A mask of 0x2F
    // has bits 0 to 3 and 5 set and allows all five rows; 0x0F would leave out "ultra
    // performance".
    if ((s.capability_mask >> preset.id & 1u) != 0) {
        FfxWord set{{kTypePresetSet, nullptr}, preset.id};
        const u32 result = s.configure(&s.context, &set);
        if (result != 0) {
            return Fail(fmt::format("cannot select the {} model: {}", preset.name,
                                    FfxResultName(result)));
        }
        s.model = preset.name;
    } else {
        std::printf("Upscaler: fsr4vk cannot force the %s model; it picks the model by scale\n",
                    preset.name);
        std::fflush(stdout);
        s.model = "automatic (by scale)";
    }
    // Stored only after success, so a refused preset is tried again on the next call. The
    // automatic case is stored too, which keeps its notice from being printed on every call with
    // the same index.
    s.preset = index;
    s.description =
        fmt::format("{}, {} model, output {}x{}", s.provider_name, s.model, s.width, s.height);
    return true;
}

// Does nothing at the provider when there is no context. The preset returns to -1 because a new
// context starts without a selected model. Size, HDR state and capability mask keep their last
// values, so HasContext tells whether they are current.
void Fsr4VkProvider::DestroyContext() {
    State& s = *state;
    if (s.context != nullptr && s.destroy != nullptr) {
        s.destroy(&s.context, nullptr);
    }
    s.context = nullptr;
    s.preset = -1;
    s.description.clear();
}

// The description is passed on unread, so its layout and lifetime are the caller's duty. A failure
// leaves the context in place.
bool Fsr4VkProvider::Dispatch(const void* description) {
    State& s = *state;
    if (s.context == nullptr) {
        return Fail("no provider context");
    }
    const u32 result = s.dispatch(&s.context, description);
    if (result != 0) {
        return Fail(fmt::format("dispatch failed: {} ({})", FfxResultName(result), result));
    }
    return true;
}

bool Fsr4VkProvider::HasContext() const {
    return state->context != nullptr;
}
u32 Fsr4VkProvider::Width() const {
    return state->width;
}
u32 Fsr4VkProvider::Height() const {
    return state->height;
}
bool Fsr4VkProvider::Hdr() const {
    return state->hdr;
}
u32 Fsr4VkProvider::CapabilityMask() const {
    return state->capability_mask;
}
s32 Fsr4VkProvider::Preset() const {
    return state->preset;
}
const std::string& Fsr4VkProvider::ProviderName() const {
    return state->provider_name;
}
const std::string& Fsr4VkProvider::Description() const {
    return state->description;
}
const std::string& Fsr4VkProvider::Problem() const {
    return state->problem;
}
bool Fsr4VkProvider::Failed() const {
    return state->failed;
}
// Clears the text only; the failed flag stays set, so Failed still reports an earlier failure.
void Fsr4VkProvider::ClearProblem() {
    state->problem.clear();
}

// Returning false lets callers set the problem and leave in one statement. A later failure
// overwrites the text of an earlier one.
bool Fsr4VkProvider::Fail(std::string text) {
    state->problem = std::move(text);
    state->failed = true;
    return false;
}

} // namespace Vulkan
