#pragma once

// The kernel handle table of the game's sockets, epolls and resolvers: a
// descriptor the game sees is an index of this table. The runtime's file
// table owns descriptors 0 to 1023, so this table hands out the lowest free
// descriptor from 1024 upwards and no number ever names both a file and a
// socket.
//
// A record is filled whole before it is published and never changes after;
// a lookup hands out a shared reference to it, so a call keeps its socket,
// epoll or resolver alive while another thread closes the descriptor.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

namespace Libraries::Net {
class Socket;
class Epoll;
class Resolver;
} // namespace Libraries::Net

namespace Core::FileSys {

enum class FileType : u32 {
    Regular = 0,
    Directory = 1,
    Device = 2,
    Socket = 3,
    Epoll = 4,
    Resolver = 5,
    Equeue = 6,
};

/// The name of a file type for log lines ("Regular", "Socket", ...).
const char* NameOf(FileType type);

struct File {
    std::atomic<bool> opened{false};
    std::atomic<FileType> type{FileType::Regular};
    std::string m_guest_name;
    std::shared_ptr<Libraries::Net::Socket> socket;
    std::shared_ptr<Libraries::Net::Epoll> epoll;
    std::shared_ptr<Libraries::Net::Resolver> resolver;
};

class HandleTable {
public:
    /// The first descriptor this table hands out.
    static constexpr s32 kFirstHandle = 1024;

    /// The process's table, made on first use (thread-safe).
    static HandleTable& Instance();

    /// A new descriptor for a blank record (closed, Regular, no name).
    s32 CreateHandle();
    /// A new descriptor for a filled record.
    s32 CreateHandle(std::shared_ptr<File> file);
    /// Frees the descriptor; descriptors this table does not hold are ignored.
    void DeleteHandle(s32 d);
    /// The record of a descriptor, or null for a free or foreign one.
    std::shared_ptr<File> GetFile(s32 d);

    /// Filled records of one kind, opened.
    static std::shared_ptr<File> SocketFile(std::shared_ptr<Libraries::Net::Socket> socket,
                                            std::string name);
    static std::shared_ptr<File> EpollFile(std::shared_ptr<Libraries::Net::Epoll> epoll,
                                           std::string name);
    static std::shared_ptr<File> ResolverFile(std::shared_ptr<Libraries::Net::Resolver> resolver,
                                              std::string name);

    /// The record's object when the descriptor names one of that kind, else null.
    std::shared_ptr<Libraries::Net::Socket> GetSocket(s32 d);
    std::shared_ptr<Libraries::Net::Epoll> GetEpoll(s32 d);
    std::shared_ptr<Libraries::Net::Resolver> GetResolver(s32 d);

private:
    std::mutex m_mutex;
    /// Slot i holds descriptor kFirstHandle + i; null is free.
    std::vector<std::shared_ptr<File>> files;
};

} // namespace Core::FileSys
