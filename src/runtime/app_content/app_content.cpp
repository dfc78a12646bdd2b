#include "runtime/app_content/app_content.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "runtime/app_content/app_content_state.h"
#include "runtime/fs/file_system.h"
#include "runtime/library_table.h"
#include "runtime/immortal.h"

namespace Runtime::AppContent {

namespace {

constexpr int32_t kErrorModuleId = static_cast<int32_t>(0x805A1000);
constexpr int32_t kErrorNotLoaded = static_cast<int32_t>(0x805A1001);
constexpr int32_t kErrorParameter = static_cast<int32_t>(0x80D90002);
constexpr int32_t kErrorBusy = static_cast<int32_t>(0x80D90003);
constexpr uint32_t kAppContentModule = 0xB4;
constexpr size_t kMaxLabels = 64;
constexpr size_t kLabelLength = 16;
constexpr size_t kAddonEntrySize = 24;

struct State {
    std::array<uint32_t, 5> parameters{};
    bool configured = false;
    std::vector<uint32_t> module_refs = std::vector<uint32_t>(65536, 0);
    uint32_t refs = 0;
    bool initialized = false;
    uint32_t queries = 0;
    uint32_t lists = 0;
    uint32_t reported = 0;
};

State& state() {
    return Runtime::Immortal<State>();
}

[[noreturn]] void Stop(const char* line, int code) {
    std::fputs(line, stderr);
    std::fflush(nullptr);
    std::exit(code);
}

void RequireLoaded() {
    if (!state().configured) Stop("STOP: AppContent needs --content-profile\n", 21);
    if (state().refs == 0) Stop("STOP: AppContent called before module load\n", 21);
}

void RequireInitialized() {
    RequireLoaded();
    if (!state().initialized) Stop("STOP: AppContent query before initialization\n", 21);
}

int32_t module_load(uint32_t id) {
    if (id == 0) return kErrorModuleId;
    id &= 0xFFFF;
    State& s = state();
    if (id == kAppContentModule && !s.configured) {
        Stop("STOP: AppContent needs --content-profile\n", 21);
    }
    if (s.module_refs[id] == 0xFFFFFFFFu) Stop("STOP: module reference overflow\n", 21);
    ++s.module_refs[id];
    if (id == kAppContentModule) {
        s.refs = s.module_refs[id];
        std::printf("Runtime: AppContent host provider loaded; references=%u\n", s.refs);
    } else {
        std::printf("Runtime: system module 0x%x loaded (host implementation)\n", id);
    }
    return 0;
}

int32_t module_loaded(uint32_t id) {
    if (id == 0) return kErrorModuleId;
    return state().module_refs[id & 0xFFFF] == 0 ? kErrorNotLoaded : 0;
}

int32_t module_unload(uint32_t id) {
    if (id == 0) return kErrorModuleId;
    id &= 0xFFFF;
    State& s = state();
    if (s.module_refs[id] == 0) return kErrorNotLoaded;
    --s.module_refs[id];
    if (id == kAppContentModule) {
        s.refs = s.module_refs[id];
        if (s.refs == 0) s.initialized = false;
    }
    return 0;
}

int32_t content_init(const void* init_param, void* boot_param) {
    RequireLoaded();
    State& s = state();
    if (init_param == nullptr || boot_param == nullptr) return kErrorParameter;
    if (s.initialized) return kErrorBusy;
    const auto* reserved = static_cast<const unsigned char*>(init_param);
    for (size_t i = 0; i < 32; ++i) {
        if (reserved[i] != 0) return kErrorParameter;
    }
    std::memset(boot_param, 0, 40);
    s.initialized = true;
    std::puts("Runtime: AppContent initialized; offline base-game profile, no mounted add-ons");
    return 0;
}

int32_t param_int(uint32_t id, int32_t* value) {
    RequireInitialized();
    State& s = state();
    if (id >= 5 || value == nullptr) return kErrorParameter;
    *value = static_cast<int32_t>(s.parameters[id]);
    ++s.queries;
    std::printf("Runtime: AppContent parameter %u = %d\n", id, *value);
    return 0;
}

using Labels = std::vector<std::string>;

void ScanLabels(const std::string& folder, Labels& labels) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || std::strlen(name) > kLabelLength || labels.size() >= kMaxLabels) {
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat st;
        if (path.size() >= 4096 || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        bool known = false;
        for (const std::string& label : labels) known = known || label == name;
        if (!known) labels.emplace_back(name);
    }
    ::closedir(dir);
}

int32_t addon_list(uint32_t service_label, void* list, uint32_t list_size, uint32_t* hit_count) {
    RequireInitialized();
    if (service_label != 0) Stop("STOP: nonzero AppContent service label unsupported\n", 21);
    const bool usable = list != nullptr && list_size != 0;
    if (!usable && hit_count == nullptr) return kErrorParameter;

    Labels labels;
    const std::string addcont = std::string(runtime_file_user_dir()) + "/addcont";
    if (addcont.size() < 4096) {
        if (DIR* dir = ::opendir(addcont.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const std::string parent = addcont + "/" + entry->d_name;
                if (parent.size() < 4096) ScanLabels(parent, labels);
            }
            ::closedir(dir);
        }
    }
    if (const char* extra = std::getenv("QM_DLC_DIR"); extra != nullptr && extra[0] != '\0') {
        ScanLabels(extra, labels);
    }
    const uint32_t count = static_cast<uint32_t>(labels.size());
    if (usable) {
        const uint32_t written = std::min(count, list_size);
        auto* out = static_cast<unsigned char*>(list);
        for (uint32_t i = 0; i < written; ++i) {
            unsigned char* entry = out + i * kAddonEntrySize;
            std::memset(entry, 0, kAddonEntrySize);
            std::memcpy(entry, labels[i].data(), labels[i].size());
            const uint32_t installed = 4;
            std::memcpy(entry + 20, &installed, 4);
        }
        if (hit_count != nullptr) *hit_count = written;
    } else {
        *hit_count = count;
    }
    State& s = state();
    if (count != s.reported) {
        s.reported = count;
        std::printf("Runtime: AppContent add-ons reported installed: %u\n", count);
    }
    ++s.lists;
    return 0;
}


const runtime_export kImports[] = {
    RUNTIME_EXPORT("g8cM39EUZ6o#M#N", module_load),
    RUNTIME_EXPORT("fMP5NHUOaMk#M#N", module_loaded),
    RUNTIME_EXPORT("eR2bZFAAU0Q#M#N", module_unload),
    RUNTIME_EXPORT("R9lA82OraNs#c#d", content_init),
    RUNTIME_EXPORT("99b82IKXpH4#c#d", param_int),
    RUNTIME_EXPORT("xnd8BJzAxmk#c#d", addon_list),
};

} // namespace

void ResetForTest() {
    state() = State{};
}

} // namespace Runtime::AppContent

using namespace Runtime::AppContent;

extern "C" {

void runtime_content_configure(const uint32_t values[5]) {
    State& s = state();
    if (s.refs != 0 || s.initialized || (values[0] != 1 && values[0] != 3)) {
        Stop("ERROR: invalid or late content profile\n", 1);
    }
    std::memcpy(s.parameters.data(), values, sizeof(uint32_t) * 5);
    s.configured = true;
}

int runtime_content_load_profile(const char* path, const char** error) {
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        *error = "cannot open content profile";
        return -1;
    }
    unsigned char bytes[28];
    const bool whole = std::fread(bytes, 1, sizeof(bytes), file) == sizeof(bytes) &&
                       std::fgetc(file) == EOF && std::feof(file);
    std::fclose(file);
    if (!whole || std::memcmp(bytes, "QMCONT01", 8) != 0) {
        *error = "invalid content profile";
        return -1;
    }
    uint32_t values[5];
    std::memcpy(values, bytes + 8, sizeof(values));
    if (values[0] != 1 && values[0] != 3) {
        // The refusal runtime_content_configure gives, returned so that
        // start-up can name the file.
        *error = "invalid or late content profile";
        return -1;
    }
    runtime_content_configure(values);
    return 0;
}

void* runtime_content_resolve(const char* import_name) {
    return runtime_lookup(kImports, import_name);
}

void runtime_content_report(void) {
    const State& s = state();
    std::printf("Runtime: AppContent references=%u, initialized=%u, parameter queries=%u, list "
                "queries=%u\n",
                s.refs, s.initialized ? 1u : 0u, s.queries, s.lists);
}

} // extern "C"
