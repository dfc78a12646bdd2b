// The console's thread library as the game calls it (System V convention):
// the sce functions return console error codes, their POSIX twins the plain
// errno numbers.

#include "runtime/library_table.h"
#include <cstdint>
#include <cstdio>
#include <sched.h>

#include "platform/thread.h"
#include "runtime/console_errno.h"
#include "runtime/guest_errno.h"
#include "runtime/kernel/sync_common.h"
#include "runtime/thread/thread.h"
#include "runtime/thread/thread_internal.h"

namespace Runtime::Thread {
namespace {

namespace CE = Runtime::ConsoleErrno;
using Runtime::Sync::PosixForm;
using AttrHandle = RuntimeThreadAttrObject*;

// The console-code forms of the errno values used here. The sce functions return these as they
// are, and the posix_ functions below pass them through PosixForm.
constexpr std::int32_t kInvalid = CE::KernelError(CE::kEINVAL);
constexpr std::int32_t kNoThread = CE::KernelError(CE::kESRCH);
constexpr std::int32_t kNoMemory = CE::KernelError(CE::kENOMEM);

// The handle a game gets is the address of the record itself. On a host thread that has no record
// yet, asking for it attaches the thread, so this call can create state.
RuntimeThread* thread_self() {
    return runtime_thread_current();
}

// Hands out the address of the error number, not its value, so the caller can both read and write
// it through the pointer.
int* guest_error() {
    return runtime_errno();
}

// Writes *out only on success; after EINVAL or ENOMEM the caller's variable still holds what it
// held before.
std::int32_t attr_init(AttrHandle* out) {
    if (out == nullptr) {
        return kInvalid;
    }
    AttrHandle object = NewAttr();
    if (object == nullptr) {
        return kNoMemory;
    }
    *out = object;
    return 0;
}

std::int32_t attr_destroy(AttrHandle* handle) {
    // The order matters: both null checks run before DeleteAttr, which unlinks and frees the
    // object as part of the test. A handle that is not live makes it return false and ends in
    // EINVAL too.
    if (handle == nullptr || *handle == nullptr || !DeleteAttr(*handle)) {
        return kInvalid;
    }
    *handle = nullptr;
    return 0;
}

// Runs the change on the live object named by *handle; EINVAL otherwise.
template <typename Change>
std::int32_t WithAttr(AttrHandle* handle, Change change) {
    // A null handle pointer and a handle that names no live object both end as a null object here,
    // so the change callbacks only ever see a valid attribute.
    AttrHandle object = handle != nullptr ? FindAttr(*handle) : nullptr;
    return object == nullptr ? kInvalid : change(object->attr);
}

std::int32_t attr_set_stack(AttrHandle* handle, std::uint64_t size) {
    return WithAttr(handle, [size](RuntimeThreadAttr& a) {
        // The comma expression stores the size and then yields 0, a pattern the other setters
        // share. 16383 gives EINVAL and leaves the old size; 16384 is the smallest size stored. No
        // rounding happens here.
        return size < kMinStack ? kInvalid : (a.stack_size = size, 0);
    });
}

std::int32_t attr_set_detach(AttrHandle* handle, std::int32_t state) {
    return WithAttr(handle, [state](RuntimeThreadAttr& a) {
        // The unsigned cast turns negative states into large numbers, so one comparison rejects
        // both sides: -1 becomes 0xFFFFFFFF and fails, while 0 and 1 pass.
        return static_cast<std::uint32_t>(state) >= 2 ? kInvalid : (a.detach_state = state, 0);
    });
}

std::int32_t attr_set_policy(AttrHandle* handle, std::int32_t policy) {
    return WithAttr(handle, [policy](RuntimeThreadAttr& a) {
        // Accepts policies 1, 2 and 3; a new attribute object starts with 1.
        return policy < 1 || policy > 3 ? kInvalid : (a.policy = policy, 0);
    });
}

std::int32_t attr_set_param(AttrHandle* handle, const std::int32_t* param) {
    return WithAttr(handle, [param](RuntimeThreadAttr& a) {
        // The parameter block is read as a single 32-bit priority, which is stored without a range
        // check. A null block leaves the old priority in place.
        return param == nullptr ? kInvalid : (a.priority = *param, 0);
    });
}

std::int32_t attr_set_affinity(AttrHandle* handle, std::uint64_t mask) {
    // Any mask is accepted, 0 included, so this fails only for a bad handle.
    return WithAttr(handle, [mask](RuntimeThreadAttr& a) { return a.affinity = mask, 0; });
}

std::int32_t attr_set_inherit(AttrHandle* handle, std::int32_t inherit) {
    return WithAttr(handle, [inherit](RuntimeThreadAttr& a) {
        // Only 0 and 4 are valid, and the default is 4; values between them are refused.
        return inherit != 0 && inherit != 4 ? kInvalid : (a.inherit = inherit, 0);
    });
}

std::int32_t attr_set_guard(AttrHandle* handle, std::uint64_t size) {
    return WithAttr(handle, [size](RuntimeThreadAttr& a) { return a.guard_size = size, 0; });
}

std::int32_t attr_get_detach(AttrHandle* handle, std::int32_t* out) {
    return WithAttr(handle, [out](RuntimeThreadAttr& a) {
        return out == nullptr ? kInvalid : (*out = static_cast<std::int32_t>(a.detach_state), 0);
    });
}

std::int32_t attr_get_stack(AttrHandle* handle, std::uint64_t* out) {
    return WithAttr(handle, [out](RuntimeThreadAttr& a) {
        return out == nullptr ? kInvalid : (*out = a.stack_size, 0);
    });
}

std::int32_t attr_get_param(AttrHandle* handle, std::int32_t* out) {
    return WithAttr(handle, [out](RuntimeThreadAttr& a) {
        return out == nullptr ? kInvalid : (*out = a.priority, 0);
    });
}

std::int32_t attr_affinity(AttrHandle* handle, std::uint64_t* out) {
    return WithAttr(handle, [out](RuntimeThreadAttr& a) {
        return out == nullptr ? kInvalid : (*out = a.affinity, 0);
    });
}

// Checks its arguments before it looks for the thread, so a bad attribute handle gives EINVAL even
// when the thread is unknown as well.
std::int32_t attr_get(RuntimeThread* thread, AttrHandle* handle) {
    AttrHandle object = handle != nullptr ? FindAttr(*handle) : nullptr;
    if (object == nullptr || thread == nullptr) {
        return kInvalid;
    }
    // Looking the handle up in the list of threads, instead of following it, lets a stale handle
    // end in ESRCH without being read.
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    // This copy replaces the whole attribute, so the tag and the detach state must be set after
    // it. The detach state comes from the record's own field, not from the copied attribute. The
    // object's list link lies outside attr and survives.
    object->attr = record->attr;
    object->attr.tag = RUNTIME_THREAD_TAG;
    object->attr.detach_state = record->detached;
    return 0;
}

std::int32_t thread_create(RuntimeThread** out, AttrHandle* attr, std::uint64_t start, std::uint64_t argument,
                           const char* name) {
    return Create(out, attr, start, argument, name);
}

std::int32_t thread_join(RuntimeThread* thread, std::uint64_t* value) {
    return Join(thread, value);
}

std::int32_t thread_detach(RuntimeThread* thread) {
    return Detach(thread);
}

// Bound to both an sce and a POSIX import name below, which works because there is no result to
// convert.
[[noreturn]] void thread_exit(std::uint64_t value) {
    Exit(value);
}

std::int32_t thread_yield() {
    sched_yield();
    return 0;
}

// The thread is looked up first, so an unknown thread gives ESRCH even when out is null.
std::int32_t thread_get_prio(RuntimeThread* thread, std::int32_t* out) {
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    return out == nullptr ? kInvalid : (*out = record->attr.priority, 0);
}

std::int32_t thread_set_prio(RuntimeThread* thread, std::int32_t priority) {
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    // The record takes the new priority for any listed thread, but ApplyHostPriority acts on the
    // calling host thread, so it may run only when the target is the caller. Without the test, the
    // caller's own priority would change instead of the target's.
    record->attr.priority = priority;
    if (record == runtime_thread_current()) {
        ApplyHostPriority(priority);
    }
    return 0;
}

std::int32_t thread_set_affinity(RuntimeThread* thread, std::uint64_t mask) {
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    // Only the record changes here; thread_get_affinity reads the same field back.
    record->attr.affinity = mask;
    return 0;
}

std::int32_t thread_get_affinity(RuntimeThread* thread, std::uint64_t* out) {
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    return out == nullptr ? kInvalid : (*out = record->attr.affinity, 0);
}

std::int32_t thread_rename(RuntimeThread* thread, const char* name) {
    RuntimeThread* record = FindThread(thread);
    if (record == nullptr) {
        return kNoThread;
    }
    if (name == nullptr) {
        return kInvalid;
    }
    // A name too long for the 32-byte field is cut: of 40 characters the first 31 are kept,
    // followed by the terminator.
    std::snprintf(record->name, sizeof(record->name), "%s", name);
    // The platform call names the calling thread, so renaming another thread stops at its record.
    if (record == runtime_thread_current()) {
        Platform::SetCurrentThreadName(Platform::FitThreadName(record->name));
    }
    return 0;
}

// Returns a truth value, not an error code, and compares addresses without a lookup, so handles of
// ended threads can be compared too.
std::int32_t thread_equal(RuntimeThread* a, RuntimeThread* b) {
    return a == b ? 1 : 0;
}

// From here on, each POSIX twin runs the same code as its sce function and converts only the
// result, so both forms accept and refuse the same arguments.
int posix_attr_init(AttrHandle* out) {
    return PosixForm(attr_init(out));
}
int posix_attr_destroy(AttrHandle* handle) {
    return PosixForm(attr_destroy(handle));
}
int posix_attr_set_detach(AttrHandle* handle, std::int32_t state) {
    return PosixForm(attr_set_detach(handle, state));
}
int posix_attr_set_stack(AttrHandle* handle, std::uint64_t size) {
    return PosixForm(attr_set_stack(handle, size));
}
int posix_attr_set_param(AttrHandle* handle, const std::int32_t* param) {
    return PosixForm(attr_set_param(handle, param));
}
int posix_create(RuntimeThread** out, AttrHandle* attr, std::uint64_t start, std::uint64_t argument) {
    // This form takes no name from the caller, so its threads get the fixed name "posix".
    return PosixForm(Create(out, attr, start, argument, "posix"));
}
int posix_create_name(RuntimeThread** out, AttrHandle* attr, std::uint64_t start, std::uint64_t argument,
                      const char* name) {
    return PosixForm(Create(out, attr, start, argument, name));
}
int posix_join(RuntimeThread* thread, std::uint64_t* value) {
    return PosixForm(Join(thread, value));
}

// Rows ending in #p#J bind the functions with console error codes. Rows ending in #I#J bind the
// posix_ twins, plus thread_self and thread_exit, which need no conversion and so appear under
// both endings.
const runtime_export kImports[] = {
    RUNTIME_EXPORT("aI+OeCz8xrQ#p#J", thread_self),
    RUNTIME_EXPORT("EotR8a3ASf4#I#J", thread_self),
    RUNTIME_EXPORT("9BcDykPmo1I#p#J", guest_error),
    RUNTIME_EXPORT("nsYoNRywwNg#p#J", attr_init),
    RUNTIME_EXPORT("62KCwEMmzcM#p#J", attr_destroy),
    RUNTIME_EXPORT("x1X76arYMxU#p#J", attr_get),
    RUNTIME_EXPORT("8+s5BzZjxSg#p#J", attr_affinity),
    RUNTIME_EXPORT("UTXzJbWhhTE#p#J", attr_set_stack),
    RUNTIME_EXPORT("-Wreprtu0Qs#p#J", attr_set_detach),
    RUNTIME_EXPORT("4+h9EzwKF4I#p#J", attr_set_policy),
    RUNTIME_EXPORT("DzES9hQF4f4#p#J", attr_set_param),
    RUNTIME_EXPORT("3qxgM4ezETA#p#J", attr_set_affinity),
    RUNTIME_EXPORT("eXbUSpEaTsA#p#J", attr_set_inherit),
    RUNTIME_EXPORT("JaRMy+QcpeU#p#J", attr_get_detach),
    RUNTIME_EXPORT("-fA+7ZlGDQs#p#J", attr_get_stack),
    RUNTIME_EXPORT("FXPWHNk8Of0#p#J", attr_get_param),
    RUNTIME_EXPORT("El+cQ20DynU#p#J", attr_set_guard),
    RUNTIME_EXPORT("6UgtwV+0zb4#p#J", thread_create),
    RUNTIME_EXPORT("onNY9Byn-W8#p#J", thread_join),
    RUNTIME_EXPORT("4qGrR6eoP9Y#p#J", thread_detach),
    RUNTIME_EXPORT("3kg7rT0NQIs#p#J", thread_exit),
    RUNTIME_EXPORT("T72hz6ffq08#p#J", thread_yield),
    RUNTIME_EXPORT("1tKyG7RlMJo#p#J", thread_get_prio),
    RUNTIME_EXPORT("W0Hpm2X0uPE#p#J", thread_set_prio),
    RUNTIME_EXPORT("bt3CTBKmGyI#p#J", thread_set_affinity),
    RUNTIME_EXPORT("rcrVFJsQWRY#p#J", thread_get_affinity),
    RUNTIME_EXPORT("GBUY7ywdULE#p#J", thread_rename),
    RUNTIME_EXPORT("3PtV6p3QNX4#p#J", thread_equal),
    RUNTIME_EXPORT("wtkt-teR1so#I#J", posix_attr_init),
    RUNTIME_EXPORT("zHchY8ft5pk#I#J", posix_attr_destroy),
    RUNTIME_EXPORT("E+tyo3lp5Lw#I#J", posix_attr_set_detach),
    RUNTIME_EXPORT("2Q0z6rnBrTE#I#J", posix_attr_set_stack),
    RUNTIME_EXPORT("euKRgm0Vn2M#I#J", posix_attr_set_param),
    RUNTIME_EXPORT("OxhIB8LB-PQ#I#J", posix_create),
    RUNTIME_EXPORT("Jmi+9w9u0E4#I#J", posix_create_name),
    RUNTIME_EXPORT("h9CcP3J0oVM#I#J", posix_join),
    RUNTIME_EXPORT("FJrT5LuUBAU#I#J", thread_exit),
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(sizeof(kImports) / sizeof(kImports[0]) == 37);

} // namespace
} // namespace Runtime::Thread

extern "C" void* runtime_thread_resolve(const char* import_name) {
    return runtime_lookup(Runtime::Thread::kImports, import_name);
}
