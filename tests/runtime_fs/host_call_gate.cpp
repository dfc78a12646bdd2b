// Stands in front of the host's fsync, ftruncate, fstat and pwrite for this
// test program: a thread that armed the gate stops inside its next such call,
// after the call's descriptor number was chosen and before the host acts on
// it, until the test lets it go. Both the plain and the large-file names are
// defined; the large-file redirections are off here, and the only system
// headers are <dlfcn.h> and <sched.h>, which declare none of these functions.

#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <sched.h>

#include "host_call_gate.h"

namespace QmTest {
namespace {

bool entered = false;
bool released = false;
thread_local bool armed = false;

template <typename F>
F* Real(const char* name) {
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

void Hold(int fd) {
    if (!armed) {
        return;
    }
    armed = false;
    __atomic_store_n(&entered, true, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&released, __ATOMIC_SEQ_CST)) {
        sched_yield();
    }
    if (HostCallGate::on_release != nullptr) {
        HostCallGate::on_release(fd);
    }
}

} // namespace

void (*HostCallGate::on_release)(int fd) = nullptr;

void HostCallGate::Reset() {
    __atomic_store_n(&entered, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&released, false, __ATOMIC_SEQ_CST);
}

void HostCallGate::Arm() {
    armed = true;
}

bool HostCallGate::Entered() {
    return __atomic_load_n(&entered, __ATOMIC_SEQ_CST);
}

void HostCallGate::Release() {
    __atomic_store_n(&released, true, __ATOMIC_SEQ_CST);
}

} // namespace QmTest

extern "C" {

int fsync(int fd);
int ftruncate(int fd, long length);
int ftruncate64(int fd, long length);
int fstat(int fd, void* record);
int fstat64(int fd, void* record);
long pwrite(int fd, const void* buffer, unsigned long length, long offset);
long pwrite64(int fd, const void* buffer, unsigned long length, long offset);

int fsync(int fd) {
    QmTest::Hold(fd);
    return QmTest::Real<int(int)>("fsync")(fd);
}

int ftruncate(int fd, long length) {
    QmTest::Hold(fd);
    return QmTest::Real<int(int, long)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, long length) {
    QmTest::Hold(fd);
    return QmTest::Real<int(int, long)>("ftruncate64")(fd, length);
}

int fstat(int fd, void* record) {
    QmTest::Hold(fd);
    return QmTest::Real<int(int, void*)>("fstat")(fd, record);
}

int fstat64(int fd, void* record) {
    QmTest::Hold(fd);
    return QmTest::Real<int(int, void*)>("fstat64")(fd, record);
}

long pwrite(int fd, const void* buffer, unsigned long length, long offset) {
    QmTest::Hold(fd);
    return QmTest::Real<long(int, const void*, unsigned long, long)>("pwrite")(fd, buffer, length,
                                                                             offset);
}

long pwrite64(int fd, const void* buffer, unsigned long length, long offset) {
    QmTest::Hold(fd);
    return QmTest::Real<long(int, const void*, unsigned long, long)>("pwrite64")(fd, buffer, length,
                                                                               offset);
}

} // extern "C"
