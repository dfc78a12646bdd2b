/*
 * Checks how guest paths become host paths, which ones are refused, and how host errors become
 * console numbers. Most tests lay out folders and links under the fixture's temporary folder,
 * mount them and compare the translated text. runtime_file_translate answers with a positive host
 * errno, whereas runtime_file_open gives a negative one, so the two are compared differently. The
 * mount table and the environment belong to the whole process, so what a test adds there has to be
 * taken away again.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "runtime/fs/file_system.h"

namespace fs = std::filesystem;

namespace QmTest {
namespace {

class TranslateTest : public FsTest {};

TEST_F(TranslateTest, GuestPathsLandUnderTheirMount) {
    fs::create_directories(dir_ / "s1");
    fs::create_directories(dir_ / "s10");
    // One prefix is the beginning of the other: "/savedata10/f" must go to s10, not to s1 with
    // "0/f" left over.
    Mount("/savedata1", (dir_ / "s1").string());
    Mount("/savedata10", (dir_ / "s10").string());
    const std::string root = dir_.path().string();
    // Dots inside a name, as in "...x" and "a..b", are no step to the parent folder, and a
    // trailing slash is kept.
    const struct {
        const char* guest;
        std::string host;
    } cases[] = {
        {"data/x", root + "/app/data/x"},  // relative paths are under /app0
        {"/app0", root + "/app"},
        {"/app0/", root + "/app/"},
        {"/app0/...x", root + "/app/...x"},
        {"/app0/a..b", root + "/app/a..b"},
        {"/hostapp/eboot.bin", root + "/app/eboot.bin"},
        {"/savedata1/f", root + "/s1/f"},
        {"/savedata10/f", root + "/s10/f"},
        {"/temp0/t", root + "/user/temp0/t"},
        {"/data", root + "/user/data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Translated(c.guest), c.host) << c.guest;
    }
}

TEST_F(TranslateTest, RefusalsCarryTheirErrors) {
    char host[PATH_MAX];
    EXPECT_EQ(runtime_file_translate(nullptr, host, sizeof(host)), ENOENT);
    EXPECT_EQ(runtime_file_translate("", host, sizeof(host)), ENOENT);
    // The prefix has to end at a slash or at the end of the path, so /app0 does not match
    // "/app0x".
    EXPECT_EQ(runtime_file_translate("/app0x/f", host, sizeof(host)), ENOENT);
    EXPECT_EQ(runtime_file_translate("/savedata7/f", host, sizeof(host)), ENOENT);
    // Too long for the guest path table: refused whole, never cut to another name.
    const std::string long_path = "/app0/" + std::string(1100, 'a');
    EXPECT_EQ(runtime_file_translate(long_path.c_str(), host, sizeof(host)), ENAMETOOLONG);
    // A relative path is taken under /app0, so these 1020 characters come to 1026 with "/app0/" in
    // front.
    const std::string relative = std::string(1020, 'b');
    EXPECT_EQ(runtime_file_translate(relative.c_str(), host, sizeof(host)), ENAMETOOLONG);
    char small[8];
    // Eight bytes cannot hold the host path; the call reports that instead of handing back a
    // shortened name.
    EXPECT_EQ(runtime_file_translate("/app0/file", small, sizeof(small)), ENAMETOOLONG);
}

TEST_F(TranslateTest, HostilePathsAreAllRefused) {
    const fs::path save = dir_ / "save";
    fs::create_directories(save / "inner");
    fs::create_directories(dir_ / "outside");
    fs::create_symlink("/etc", save / "etc_link");
    fs::create_symlink(dir_ / "outside", save / "inner" / "up");
    // The target does not exist, yet a host open that creates would follow the link and make it
    // outside the mount.
    fs::create_symlink(dir_ / "outside" / "nothing", save / "dangling");
    // From save/inner this leads two levels up, to the folder that holds the save folder, one
    // above the mount.
    fs::create_symlink("../..", save / "inner" / "dotdot");
    // A link to itself never resolves; it gets the same EACCES as an escape, not an error of its
    // own.
    fs::create_symlink(save / "loop", save / "loop");
    const char* hostile[] = {
        "..",
        "../x",
        "a/../../x",
        "/app0/..",
        "/app0/../etc/passwd",
        "/app0/./../x",
        "/savedata0/..",
        "/savedata0/inner/../../x",
        "/savedata0/etc_link/passwd",
        "/savedata0/etc_link",
        "/savedata0/inner/up/new_file",
        "/savedata0/inner/up",
        "/savedata0/dangling",
        "/savedata0/dangling/x",
        "/savedata0/inner/dotdot/escape",
        "/savedata0/loop",
    };
    for (const char* path : hostile) {
        char host[PATH_MAX];
        EXPECT_EQ(runtime_file_translate(path, host, sizeof(host)), EACCES) << path;
        // An open that would create never lands outside either.
        EXPECT_LT(runtime_file_open(path, kWrite | kCreate, 0), 0) << path;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "nothing"));
}

TEST_F(TranslateTest, LinksThatStayInsideTheMountWork) {
    fs::create_directories(dir_ / "save" / "real");
    fs::create_symlink("real", dir_ / "save" / "alias");
    // The link is followed only for the check: the answer keeps "alias" and does not name "real".
    EXPECT_EQ(Translated("/savedata0/alias/f"), (dir_ / "save" / "alias" / "f").string());
}

TEST_F(TranslateTest, MountTableHoldsSixteenEntries) {
    // Five start-up prefixes and /savedata0 are in use.
    for (int i = 1; i <= 10; ++i) {
        // Six entries in use and these ten make 16, so the table is full afterwards.
        Mount("/m" + std::to_string(i), dir_.path().string());
    }
    EXPECT_EQ(runtime_file_mount("/m11", "/tmp"), -1);
    const std::string other = (dir_ / "save").string();
    // A known prefix takes over its own entry, so this needs no free slot even in a full table.
    EXPECT_EQ(runtime_file_mount("/m1", other.c_str()), 0);  // re-mounting always works
    EXPECT_EQ(Translated("/m1/x"), other + "/x");
    runtime_file_unmount("/m1");
    EXPECT_EQ(Translated("/m1/x"), "<refused>");
    // Succeeds now because the unmount of /m1 gave its slot back.
    EXPECT_EQ(runtime_file_mount("/m11", "/tmp"), 0);
    // Mounted without the fixture's Mount, so the prefix is added to its list by hand.
    prefixes_.push_back("/m11");
}

// A mount folder that is empty or cannot be found never stands for the host's
// root: "" + "/etc/hostname" must not name the host's file.
TEST_F(TranslateTest, EmptyOrMissingMountFoldersHoldNothing) {
    EXPECT_EQ(runtime_file_mount("/empty", ""), -1);
    EXPECT_EQ(runtime_file_mount("/app0", ""), -1) << "not even as a re-mount";
    // The refused re-mount must leave the earlier folder of /app0 in force.
    EXPECT_EQ(Translated("/app0/f"), App("f"));
    Mount("/gone", (dir_ / "gone").string());
    fs::create_directories(dir_ / "later");
    Mount("/later", (dir_ / "later").string());
    // The folder was there when it was mounted, so its absence has to be noticed at translation,
    // not just at the mount.
    fs::remove(dir_ / "later");
    for (const char* path : {"/gone/etc/hostname", "/gone", "/later/x", "/later"}) {
        char host[PATH_MAX];
        EXPECT_EQ(runtime_file_translate(path, host, sizeof(host)), EACCES) << path;
        EXPECT_LT(runtime_file_open(path, kWrite | kCreate, 0), 0) << path;
    }
    // Opens that may create must not bring a missing mount folder into being.
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_FALSE(fs::exists(dir_ / "later"));
}

TEST_F(TranslateTest, OverlongMountTextsAreRefused) {
    // With the slash these are 64 characters for the prefix and 512 for the folder below.
    EXPECT_EQ(runtime_file_mount(("/" + std::string(63, 'p')).c_str(), "/tmp"), -1);
    EXPECT_EQ(runtime_file_mount("/p", ("/" + std::string(511, 'f')).c_str()), -1);
}

TEST_F(TranslateTest, LanguageRedirectionNeedsTheOtherFile) {
    const fs::path msg = dir_ / "app" / "dvdroot_ps4" / "msg";
    fs::create_directories(msg / "engus");
    fs::create_directories(msg / "porbr");
    WriteFile(msg / "porbr" / "both.fmg", "br");
    const fs::path sound = dir_ / "app" / "dvdroot_ps4" / "sound";
    fs::create_directories(sound);
    WriteFile(sound / "v_jaj.fsb", "jp");
    // The variable is looked up again for later translations: the change to "1" further down takes
    // effect in the same process.
    setenv("QM_LANGUAGE", "17", 1);
    setenv("QM_VOICE_LANGUAGE", "jaj", 1);
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/msg/engus/both.fmg"), (msg / "porbr/both.fmg").string());
    // There is no porbr/only.fmg, so the path stays as asked, although the file is missing in
    // engus as well.
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/msg/engus/only.fmg"), (msg / "engus/only.fmg").string());
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/sound/v_eng.fsb"), (sound / "v_jaj.fsb").string());
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/sound/v_ded.fsb"), (sound / "v_jaj.fsb").string());
    // The language code must stand right before ".fsb"; in "vo_engx" it does not, and "xyz" below
    // is no known code.
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/sound/vo_engx.fsb"), (sound / "vo_engx.fsb").string());
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/sound/v_xyz.fsb"), (sound / "v_xyz.fsb").string());
    setenv("QM_LANGUAGE", "1", 1);
    EXPECT_EQ(Translated("/app0/dvdroot_ps4/msg/engus/both.fmg"), (msg / "engus/both.fmg").string());
    // The environment would carry over into later tests of this program.
    unsetenv("QM_LANGUAGE");
    unsetenv("QM_VOICE_LANGUAGE");
}

struct ErrnoCase {
    int host;
    int console;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) {
    *os << "host " << c.host << " -> console " << c.console;
}

class ErrnoTranslation : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTranslation, MapsByMeaning) {
    // Passing numbers through would mix up errors: on Linux EAGAIN is 11 and EDEADLK 35, while the
    // console has them the other way round.
    EXPECT_EQ(runtime_guest_errno(GetParam().host), GetParam().console);
}

// The last five host errors all come out as 5, the same number as EIO.
INSTANTIATE_TEST_SUITE_P(
    HostToConsole, ErrnoTranslation,
    ::testing::Values(ErrnoCase{0, 0}, ErrnoCase{EPERM, 1}, ErrnoCase{ENOENT, 2},
                      ErrnoCase{EIO, 5}, ErrnoCase{EBADF, 9}, ErrnoCase{EAGAIN, 35},
                      ErrnoCase{EDEADLK, 11}, ErrnoCase{ENOMEM, 12}, ErrnoCase{EACCES, 13},
                      ErrnoCase{EEXIST, 17}, ErrnoCase{ENOTDIR, 20}, ErrnoCase{EISDIR, 21},
                      ErrnoCase{EINVAL, 22}, ErrnoCase{EMFILE, 24}, ErrnoCase{ENOSPC, 28},
                      ErrnoCase{EROFS, 30}, ErrnoCase{ERANGE, 34}, ErrnoCase{ENAMETOOLONG, 63},
                      ErrnoCase{ENOSYS, 78}, ErrnoCase{ENOTEMPTY, 66}, ErrnoCase{ECANCELED, 85},
                      ErrnoCase{ELOOP, 62}, ErrnoCase{EOVERFLOW, 84}, ErrnoCase{ETIMEDOUT, 60},
                      ErrnoCase{ENOTBLK, 5}, ErrnoCase{ETXTBSY, 5}, ErrnoCase{EDOM, 5},
                      ErrnoCase{ENOLCK, 5}, ErrnoCase{EPROTO, 5}));

} // namespace
} // namespace QmTest
