#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <sys/random.h>

namespace QmTest {

namespace {

constexpr const char* kRunVariable = "QMTEST_RUN";

/// Removes a folder and everything in it, read-only folders included; links
/// are removed, never followed.
void RemoveTree(const std::filesystem::path& path) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path, ec);
}

/// The run a test program belongs to: a token the first program makes (before
/// main, while it has no other threads) and passes on through the environment
/// to every process it starts, such as death-test children and child runs.
/// Every temporary folder of the run carries the token in its name. A child
/// that ends without its destructors (a death test's exit) leaves its folders
/// behind; the program that made the token removes them when it ends.
struct Run {
    std::string token;
    bool owner = false;

    Run() {
        if (const char* inherited = std::getenv(kRunVariable);
            inherited != nullptr && std::string_view(inherited).size() == 16) {
            token = inherited;
            return;
        }
        unsigned char bytes[8] = {};
        if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
            return;  // folders are then made without a token, as before
        }
        char text[17] = {};
        for (int i = 0; i < 8; ++i) {
            std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
        }
        token = text;
        owner = ::setenv(kRunVariable, text, 1) == 0;
    }

    ~Run() {
        if (!owner) {
            return;
        }
        const std::string prefix = "qmtest-" + token + "-";
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path(ec), ec)) {
            if (entry.path().filename().string().starts_with(prefix) && !entry.is_symlink(ec) &&
                entry.is_directory(ec)) {
                RemoveTree(entry.path());
            }
        }
    }
};

Run& CurrentRun() {
    static Run run;
    return run;
}

// Made before main, so that the token is in the environment before any test
// starts a thread or a child.
[[maybe_unused]] const Run& g_run = CurrentRun();

} // namespace

TempDir::TempDir() {
    const Run& run = CurrentRun();
    const std::string name = run.token.empty() ? "qmtest-XXXXXX" : "qmtest-" + run.token + "-XXXXXX";
    std::string pattern = (std::filesystem::temp_directory_path() / name).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace QmTest
