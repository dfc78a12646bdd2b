/*
 * Maps descriptors from kFirstHandle upwards to shared File records kept in a vector. A static
 * maker fills a record, CreateHandle puts it in the lowest free slot, lookups copy the shared
 * pointer out, and DeleteHandle empties the slot for reuse. The mutex guards only the vector; the
 * typed lookups read a record without it, which relies on records staying unchanged once they are
 * in the table.
 */
#include "emulator/core/libraries/network/handle_table.h"


namespace Core::FileSys {

const char* NameOf(FileType type) {
    switch (type) {
    case FileType::Regular:
        return "Regular";
    case FileType::Directory:
        return "Directory";
    case FileType::Device:
        return "Device";
    case FileType::Socket:
        return "Socket";
    case FileType::Epoll:
        return "Epoll";
    case FileType::Resolver:
        return "Resolver";
    case FileType::Equeue:
        return "Equeue";
    }
    return "Unknown";
}

HandleTable& HandleTable::Instance() {
    // Never destroyed: sockets may still be closed by threads that outlive
    // static destruction.
    static HandleTable* table = new HandleTable;
    return *table;
}

s32 HandleTable::CreateHandle() {
    return CreateHandle(std::make_shared<File>());
}

s32 HandleTable::CreateHandle(std::shared_ptr<File> file) {
    std::scoped_lock lock{m_mutex};
    // Freed slots are filled before the vector grows: with 1024 and 1026 in use and 1025 freed,
    // the next record gets 1025. The record must not be null, since a null slot counts as free.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]) {
            files[i] = std::move(file);
            return kFirstHandle + static_cast<s32>(i);
        }
    }
    files.push_back(std::move(file));
    return kFirstHandle + static_cast<s32>(files.size() - 1);
}

void HandleTable::DeleteHandle(s32 d) {
    std::shared_ptr<File> dropped;
    {
        std::scoped_lock lock{m_mutex};
        // The lower bound is tested first, because a smaller d would become a huge index in the
        // unsigned cast.
        if (d < kFirstHandle || static_cast<std::size_t>(d - kFirstHandle) >= files.size()) {
            return;
        }
        // The move leaves null in the slot, which frees the number; deleting it again does
        // nothing. The vector does not shrink, so other descriptors keep their slots.
        dropped = std::move(files[static_cast<std::size_t>(d - kFirstHandle)]);
    }
    // The objects go outside the table lock: a socket's destructor may close
    // and take locks of its own.
}

std::shared_ptr<File> HandleTable::GetFile(s32 d) {
    std::scoped_lock lock{m_mutex};
    if (d < kFirstHandle || static_cast<std::size_t>(d - kFirstHandle) >= files.size()) {
        return nullptr;
    }
    // The copy is made under the lock, so the record lives on with the caller even if DeleteHandle
    // follows at once.
    return files[static_cast<std::size_t>(d - kFirstHandle)];
}

namespace {
std::shared_ptr<File> Filled(FileType type, std::string name) {
    auto file = std::make_shared<File>();
    file->opened.exchange(true);
    file->type.exchange(type);
    file->m_guest_name = std::move(name);
    return file;
}
} // namespace

std::shared_ptr<File> HandleTable::SocketFile(std::shared_ptr<Libraries::Net::Socket> socket,
                                              std::string name) {
    auto file = Filled(FileType::Socket, std::move(name));
    file->socket = std::move(socket);
    return file;
}

std::shared_ptr<File> HandleTable::EpollFile(std::shared_ptr<Libraries::Net::Epoll> epoll,
                                             std::string name) {
    auto file = Filled(FileType::Epoll, std::move(name));
    file->epoll = std::move(epoll);
    return file;
}

std::shared_ptr<File> HandleTable::ResolverFile(
    std::shared_ptr<Libraries::Net::Resolver> resolver, std::string name) {
    auto file = Filled(FileType::Resolver, std::move(name));
    file->resolver = std::move(resolver);
    return file;
}

std::shared_ptr<Libraries::Net::Socket> HandleTable::GetSocket(s32 d) {
    // A blank record is of type Regular and gives null here, as a freed descriptor does.
    const auto file = GetFile(d);
    return file && file->type == FileType::Socket ? file->socket : nullptr;
}

std::shared_ptr<Libraries::Net::Epoll> HandleTable::GetEpoll(s32 d) {
    const auto file = GetFile(d);
    return file && file->type == FileType::Epoll ? file->epoll : nullptr;
}

std::shared_ptr<Libraries::Net::Resolver> HandleTable::GetResolver(s32 d) {
    const auto file = GetFile(d);
    return file && file->type == FileType::Resolver ? file->resolver : nullptr;
}

} // namespace Core::FileSys
