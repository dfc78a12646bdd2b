#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace QmTest {

/// A guest file system over a fresh folder: /app0 (read-only area) on app/,
/// /savedata0 on save/, and the user folder user/ with /temp0, /download0, /data.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Mount(const std::string& prefix, const std::string& folder);
    /// Opens through the file system; descriptors still open are closed at the end.
    int Open(const std::string& path, int flags);
    void Close(int fd);
    std::string App(const std::string& name) const { return (dir_ / "app" / name).string(); }
    std::string Save(const std::string& name) const { return (dir_ / "save" / name).string(); }
    std::string Translated(const std::string& guest) const;
    /// Names of ".qmtmp" copies left in the save folder.
    std::vector<std::string> Copies() const;

    TempDir dir_;
    std::vector<std::string> prefixes_;
    std::vector<int> open_;
};

/// Console open flags.
inline constexpr int kRead = 0x0;
inline constexpr int kWrite = 0x1;
inline constexpr int kReadWrite = 0x2;
inline constexpr int kAppend = 0x8;
inline constexpr int kCreate = 0x200;
inline constexpr int kTruncate = 0x400;
inline constexpr int kExclusive = 0x800;
inline constexpr int kDirectory = 0x20000;

/// Writes the text through the guest file system; false on any failure.
bool GuestWrite(int fd, const std::string& text);
std::string GuestReadAll(int fd);

} // namespace QmTest
