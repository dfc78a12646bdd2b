// Settings file text through the parser and back through the writer: the
// saved text of whatever was read must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gpu/shim/settings/qm_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    QmSettings::Values values;
    QmSettings::Parse(values, std::string_view(reinterpret_cast<const char*>(data), size),
                      "fuzz");
    const std::string saved = QmSettings::Format(values);
    QmSettings::Values again;
    QmSettings::Parse(again, saved, "saved");
    if (QmSettings::Format(again) != saved) {
        std::abort();
    }
    return 0;
}
