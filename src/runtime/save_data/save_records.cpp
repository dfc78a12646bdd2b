#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "runtime/fs/file_system.h"
#include "runtime/save_data/save_records.h"

namespace Runtime::SaveData {

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    return Platform::ReplaceFile(path, data, size);
}

bool WriteParam(const std::string& path, ParamRecord record) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::memcpy(record.bytes + kMtimeOffset, &now, sizeof(now));
    return WriteWhole(path, record.bytes, sizeof(record.bytes));
}

ParamRecord ReadParam(const std::string& path) {
    ParamRecord record;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return record;
    }
    if (Platform::ReadAt(fd, record.bytes, sizeof(record.bytes), 0) !=
        static_cast<ssize_t>(sizeof(record.bytes))) {
        record = ParamRecord{};
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        const int64_t mtime = static_cast<int64_t>(st.st_mtime);
        std::memcpy(record.bytes + kMtimeOffset, &mtime, sizeof(mtime));
    }
    ::close(fd);
    return record;
}

bool MakeDirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0755);
    }
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserSaveRoot(int32_t user_id) {
    return std::string(runtime_file_user_dir()) + "/savedata/" + std::to_string(user_id);
}

} // namespace Runtime::SaveData
