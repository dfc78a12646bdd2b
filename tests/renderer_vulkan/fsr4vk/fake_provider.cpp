// The stand-in provider library (see fake_provider.h).

#include "fake_provider.h"

#include "ffx_exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Plays the provider's C entry points and records what it is told in one static FakeProviderState,
// which tests reach through FakeProviderGetState. Descriptions arrive as untyped memory, each a
// header linked to the next, and At and Put reach their fields by byte offset. Creating a context
// walks that chain and stores the device handles, which a later dispatch may use. The macro gives
// the functions unmangled, visible names that dlsym can find.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeProviderState state;

// Two eight-byte members on a 64-bit build, so a description's own fields begin at offset 16.
struct Header {
    uint64_t type;
    const Header* next;
};

// Copies bytes instead of casting, so neither alignment nor a matching struct type is needed. The
// caller answers for T and offset fitting the description.
template <typename T>
T At(const void* desc, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(desc) + offset, sizeof(T));
    return value;
}

template <typename T>
void Put(void* desc, size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(desc) + offset, &value, sizeof(T));
}

// Runs when the library is loaded, before an entry point can be called. Opening a library that is
// already loaded does not run it again, so the count is of real loads.
__attribute__((constructor)) void CountLoad() {
    const char* path = std::getenv("QM_FAKE_PROVIDER_LOADS");
    if (path == nullptr) {
        return;
    }
    // Appending one byte per load makes the file's length the count: two loads leave two bytes.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, "1", 1);
        ::close(fd);
    }
}

constexpr uint64_t kVkApi = 0x46535234564B4150ull;
constexpr uint64_t kDevc = 0x4653523444455643ull;
constexpr uint64_t kDevq = 0x4653523444455651ull;
constexpr uint64_t kPcap = 0x4653523450434150ull;
constexpr uint64_t kPset = 0x4653523450534554ull;
// Only its address matters, as a non-null handle shared by the contexts created here.
int context_token;

} // namespace

FAKE_EXPORT FakeProviderState* FakeProviderGetState() {
    return &state;
}

FAKE_EXPORT uint32_t ffxCreateContext(void** context, const void* desc, const void*) {
    // The chain is recorded afresh for each creation, but the other fields keep their earlier
    // values when a description is absent.
    state.chain_length = 0;
    for (const auto* h = static_cast<const Header*>(desc); h != nullptr; h = h->next) {
        // Types past the eighth are no longer listed, yet the switch still reads their fields.
        if (state.chain_length < 8) {
            state.chain_types[state.chain_length++] = h->type;
        }
        switch (h->type) {
        case 0x00010000:
            state.create_flags = At<uint32_t>(h, 16);
            state.max_render[0] = At<uint32_t>(h, 20);
            state.max_render[1] = At<uint32_t>(h, 24);
            state.max_upscale[0] = At<uint32_t>(h, 28);
            state.max_upscale[1] = At<uint32_t>(h, 32);
            break;
        case 5:
            state.version_id = At<uint64_t>(h, 16);
            break;
        case 3:
            state.device = At<VkDevice>(h, 16);
            state.physical_device = At<VkPhysicalDevice>(h, 24);
            state.get_device_proc_addr = At<PFN_vkGetDeviceProcAddr>(h, 32);
            break;
        case kVkApi:
            state.vkap_api = At<uint32_t>(h, 16);
            break;
        case kDevc:
            state.devc_flags = At<uint32_t>(h, 16);
            state.devc_api = At<uint32_t>(h, 20);
            state.devc_queue_family = At<uint32_t>(h, 24);
            break;
        default:
            break;
        }
    }
    ++state.contexts_created;
    *context = &context_token;
    return 0;
}

FAKE_EXPORT uint32_t ffxDestroyContext(void** context, const void*) {
    ++state.contexts_destroyed;
    *context = nullptr;
    return 0;
}

FAKE_EXPORT uint32_t ffxConfigure(void**, const void* desc) {
    if (At<uint64_t>(desc, 0) == kPset) {
        state.configured_preset = At<uint32_t>(desc, 16);
        return 0;
    }
    return 2;
}

FAKE_EXPORT uint32_t ffxQuery(void** context, void* desc) {
    const uint64_t type = At<uint64_t>(desc, 0);
    // Answered with or without a context, whereas kPcap with a null context falls through to the
    // answer 2.
    if (type == kDevq) {
        Put<uint32_t>(desc, 16, state.device_query_answer);
        return 0;
    }
    if (type == kPcap && context != nullptr) {
        Put<uint32_t>(desc, 16, state.capability_mask);
        return 0;
    }
    if (type == 4) {
        // Versions of the upscaler: the count, then the one id it offers.
        auto* count = At<uint64_t*>(desc, 32);
        auto* ids = At<uint64_t*>(desc, 40);
        auto* names = At<const char**>(desc, 48);
        if (*count >= 1 && ids != nullptr) {
            ids[0] = 0xF5A5CA1E01001001ull;
        }
        if (*count >= 1 && names != nullptr) {
            names[0] = "  4.1.1 fake";
        }
        *count = 1;
        return 0;
    }
    if (type == 6) {
        Put<uint64_t>(desc, 16, 0xF5A5CA1E01001001ull);
        Put<const char*>(desc, 24, "  4.1.1 fake");
        return 0;
    }
    return 2;
}

FAKE_EXPORT uint32_t ffxDispatch(void**, const void* desc) {
    ++state.dispatches;
    // Copies the full size of last_dispatch, so the caller's description must be at least that
    // long.
    std::memcpy(state.last_dispatch, desc, sizeof(state.last_dispatch));
    // Skipped until a test supplies a module and a context has stored the device functions. The
    // module is destroyed at once; only module_result remains.
    if (state.dispatch_module != nullptr && state.get_device_proc_addr != nullptr) {
        const auto create = reinterpret_cast<PFN_vkCreateShaderModule>(
            state.get_device_proc_addr(state.device, "vkCreateShaderModule"));
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        info.codeSize = state.dispatch_module_words * 4u;
        info.pCode = state.dispatch_module;
        VkShaderModule module = VK_NULL_HANDLE;
        state.module_result = create != nullptr ? create(state.device, &info, nullptr, &module)
                                                : VK_ERROR_INITIALIZATION_FAILED;
        if (module != VK_NULL_HANDLE) {
            const auto destroy = reinterpret_cast<PFN_vkDestroyShaderModule>(
                state.get_device_proc_addr(state.device, "vkDestroyShaderModule"));
            if (destroy != nullptr) {
                destroy(state.device, module, nullptr);
            }
        }
    }
    return state.dispatch_answer;
}
