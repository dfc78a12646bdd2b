#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Prints "ERROR: <message>" on stderr and ends the process with exit code 1.
/// Every fatal start-up and boot-file check ends here. While a file is named
/// (fail_name_file), a line before it names the file, what is wrong and the
/// fix: "Runtime: <what> <path>: <message>; <fix>".
[[noreturn]] void fail(const char* message);

/// fail(), with `reason` in the named file's line instead of the message (the
/// system's reason when the file does not open).
[[noreturn]] void fail_because(const char* reason, const char* message);

/// Names the file whose checks follow ("boot file", its path, and what the
/// user can do about it); a null path stops naming one. The texts must stay
/// valid while they are named.
void fail_name_file(const char* what, const char* path, const char* fix);

#ifdef __cplusplus
}

/// Names a file for fail() while it lives.
class FailNamesFile {
public:
    FailNamesFile(const char* what, const char* path, const char* fix) {
        fail_name_file(what, path, fix);
    }
    ~FailNamesFile() { fail_name_file(nullptr, nullptr, nullptr); }
    FailNamesFile(const FailNamesFile&) = delete;
    FailNamesFile& operator=(const FailNamesFile&) = delete;
};
#endif
