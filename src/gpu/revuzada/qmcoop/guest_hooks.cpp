// The patch-module registry, the hook installers and removal, the check of the
// displaced instructions and the code writer.

#include "qmcoop/guest_hooks.h"

#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "core/decoder/decoder.h"
#include "platform/address_space.h"
#include "platform/memory.h"
#include "platform/page_access.h"
#include "runtime/memory/memory_services.h"

namespace Core {

namespace {

// Redirects code in a registered image to generated trampolines and can put the old bytes back. A
// module must be registered before a site in its range can be hooked. The four typed installers
// differ only in handler type and return mode and share one path, which checks the site, generates
// the trampoline and writes the jump last. Removal uses the same code writer to restore the saved
// bytes. The registry mutex is held for the whole of each install, removal, registration or usage
// query, while the instruction checks and the writer take no lock of their own.
constexpr std::size_t kJumpLength = 5;
constexpr u8 kJumpOpcode = 0xE9;
constexpr u8 kNop = 0x90;

struct HookModule {
    u64 image_start = 0;
    u64 image_end = 0;
    std::unique_ptr<Xbyak::CodeGenerator> code; ///< works on the caller's code area
    u64 code_capacity = 0;
    // Also decides whether a module may be replaced and whether a new hook overlaps an old one, so
    // an entry must exist exactly as long as its jump is in place.
    std::map<u64, std::vector<u8>> saved; ///< site address -> the bytes before the hook
};

struct Registry {
    std::mutex mutex;
    std::map<u64, HookModule> modules;
};

Registry& Modules() {
    static Registry registry;
    return registry;
}

const void* AsPointer(u64 address) {
    return reinterpret_cast<const void*>(address);
}

/// The module with the greatest base not above the site, if the site lies below its end.
HookModule* ModuleFor(Registry& registry, u64 site) {
    // Finds the first base above the site, so the entry before it is the candidate. With bases
    // 0x1000 and 0x9000, site 0x9000 gives the second module and 0x0FFF gives none. The returned
    // pointer is only good while the caller holds the registry mutex.
    auto it = registry.modules.upper_bound(site);
    if (it == registry.modules.begin()) {
        return nullptr;
    }
    --it;
    return site < it->second.image_end ? &it->second : nullptr;
}

bool FitsRel32(u64 from, u64 to) {
    // Unsigned subtraction wraps, and the cast turns that into a signed distance: a target 16
    // bytes below gives -16.
    const auto distance = static_cast<s64>(to - from);
    return distance >= std::numeric_limits<s32>::min() && distance <= std::numeric_limits<s32>::max();
}

/// Host access bits for the console protection of a page.
unsigned HostAccessOf(u32 protection) {
    unsigned access = protection & (Platform::kAccessRead | Platform::kAccessWrite | Platform::kAccessExecute);
    // Writable pages are given read access too, so a write and execute page comes out with all
    // three bits.
    if ((access & Platform::kAccessWrite) != 0) {
        access |= Platform::kAccessRead;
    }
    return access;
}

bool InstallGuestHook(u64 site, std::span<const u8> expected, u64 site_id, u64 handler,
                      GuestHookReturn mode) {
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    HookModule* module = ModuleFor(registry, site);
    // ModuleFor has already ensured that the site is below image_end, so the subtraction cannot
    // wrap, and the comparison below stays inside the image.
    if (module == nullptr || handler == 0 || expected.size() < kJumpLength ||
        expected.size() > module->image_end - site) {
        return false;
    }
    if (std::memcmp(AsPointer(site), expected.data(), expected.size()) != 0) {
        LOG_ERROR("Core", "Guest code hook signature mismatch at {}", AsPointer(site));
        return false;
    }
    if (!CanCopyGuestHookInstructions(site, expected)) {
        return false;
    }
    // Saved ranges never overlap, so only the last hook starting before the new range's end can
    // collide. With 7 bytes saved at 0x1000, a hook at 0x1005 is refused because 0x1007 lies above
    // it, while one at 0x1007 is accepted.
    const auto after = module->saved.lower_bound(site + expected.size());
    if (after != module->saved.begin()) {
        const auto& [address, bytes] = *std::prev(after);
        if (address + bytes.size() > site) {
            LOG_ERROR("Core", "Guest code hook overlaps an existing hook at {}", AsPointer(site));
            return false;
        }
    }

    Xbyak::CodeGenerator& code = *module->code;
    // The generator's size is the fill level; the new trampoline starts there, and a failure
    // resets the size to this value so that the next hook reuses the space.
    const std::size_t start = code.getSize();
    const u64 trampoline = reinterpret_cast<u64>(code.getCode()) + start;
    // The jump's reach is known before anything is generated: a far code area
    // is refused as out of reach rather than as a failed way back.
    if (!FitsRel32(site + kJumpLength, trampoline)) {
        LOG_ERROR("Core", "Guest code hook trampoline at {} is out of reach of {}",
                  AsPointer(trampoline), AsPointer(site));
        return false;
    }
    try {
        EmitGuestHookTrampoline(code, site, expected, site_id, handler, mode);
    } catch (const std::exception& error) {
        code.setSize(start);
        LOG_ERROR("Core", "Could not generate guest code hook at {}: {}", AsPointer(site), error.what());
        return false;
    }

    // The jump takes five bytes and nops fill the rest. For a 7-byte site at 0x1000 and a
    // trampoline at 0x3000, the distance is 0x3000 - 0x1005 = 0x1FFB, giving E9 FB 1F 00 00 90 90.
    std::vector<u8> patch(expected.size(), kNop);
    patch[0] = kJumpOpcode;
    const auto distance = static_cast<s32>(trampoline - (site + kJumpLength));
    std::memcpy(patch.data() + 1, &distance, sizeof(distance));
    // Written only after the trampoline is complete, since the game can reach it as soon as the
    // jump stands.
    if (!WriteCode(site, patch)) {
        code.setSize(start);
        LOG_ERROR("Core", "Could not write guest code hook at {}", AsPointer(site));
        return false;
    }
    Platform::FlushInstructionCache(reinterpret_cast<void*>(trampoline), code.getSize() - start);
    // The expected bytes matched the site above, so they serve as the original bytes for removal.
    module->saved.emplace(site, std::vector<u8>(expected.begin(), expected.end()));
    return true;
}

} // namespace

bool RegisterPatchModule(u64 image_base, u64 image_size, void* code_area, u64 code_area_size) {
    if (code_area == nullptr || code_area_size == 0) {
        LOG_ERROR("Core", "Patch module at {} has no code area", AsPointer(image_base));
        return false;
    }
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    if (const auto it = registry.modules.find(image_base);
        it != registry.modules.end() && !it->second.saved.empty()) {
        LOG_ERROR("Core", "Patch module at {} still holds {} hooks; its code area stays in use",
                  AsPointer(image_base), it->second.saved.size());
        return false;
    }
    HookModule module;
    module.image_start = image_base;
    module.image_end = image_base + image_size;
    // Given a caller's buffer, the generator neither allocates nor frees it, and running past its
    // size throws, which the installer catches.
    module.code = std::make_unique<Xbyak::CodeGenerator>(code_area_size, code_area);
    module.code_capacity = code_area_size;
    registry.modules.insert_or_assign(image_base, std::move(module));
    return true;
}

bool InstallGuestCodeHook(u64 site, std::span<const u8> expected, u64 site_id,
                          GuestCodeHookHandler handler) {
    // A null handler becomes 0 here, which the shared installer refuses.
    return InstallGuestHook(site, expected, site_id, reinterpret_cast<u64>(handler),
                            GuestHookReturn::Continue);
}

bool InstallGuestRegisterEditHook(u64 site, std::span<const u8> expected, u64 site_id,
                                  GuestRegisterEditHandler handler) {
    return InstallGuestHook(site, expected, site_id, reinterpret_cast<u64>(handler),
                            GuestHookReturn::Continue);
}

bool InstallGuestFunctionOverride(u64 site, std::span<const u8> expected, u64 site_id,
                                  GuestFunctionOverrideHandler handler) {
    return InstallGuestHook(site, expected, site_id, reinterpret_cast<u64>(handler),
                            GuestHookReturn::FunctionOverride);
}

bool InstallGuestFunctionResult(u64 site, std::span<const u8> expected, u64 site_id,
                                GuestFunctionResultHandler handler) {
    return InstallGuestHook(site, expected, site_id, reinterpret_cast<u64>(handler),
                            GuestHookReturn::FunctionResult);
}

bool RemoveGuestCodeHook(u64 site) {
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    HookModule* module = ModuleFor(registry, site);
    if (module == nullptr) {
        return false;
    }
    // Needs the exact start of the hook: for 7 bytes hooked at 0x1000, asking for 0x1003 finds
    // nothing.
    const auto it = module->saved.find(site);
    if (it == module->saved.end() || !WriteCode(site, it->second)) {
        return false;
    }
    module->saved.erase(it);
    return true;
}

namespace {

/// Why the instruction at the start of the bytes cannot be copied, or its length.
struct CopyCheck {
    std::size_t length = 0;
    bool whole = true;
    bool relative = false;
};

CopyCheck CheckInstruction(std::span<const u8> bytes) {
    const Common::DecoderImpl& decoder = Common::DecoderImpl::Instance();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    // The decoder sees only the bytes that are left, so an instruction cut off by the end of the
    // span fails here and is reported as not whole.
    if (ZYAN_FAILED(decoder.decodeInstruction(instruction, operands, bytes.data(), bytes.size())) ||
        instruction.length == 0 || instruction.length > bytes.size()) {
        return {0, false, false};
    }
    // Both kinds of operand encode a distance from the instruction's own address, so a copy
    // elsewhere would reach a different target.
    for (u8 i = 0; i < instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = operands[i];
        const bool rip_relative = operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                                  (operand.mem.base == ZYDIS_REGISTER_RIP || operand.mem.base == ZYDIS_REGISTER_EIP);
        const bool relative_branch = operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative;
        if (rip_relative || relative_branch) {
            return {instruction.length, true, true};
        }
    }
    return {instruction.length, true, false};
}

} // namespace

bool CanCopyGuestHookInstructions(u64 site, std::span<const u8> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const CopyCheck check = CheckInstruction(bytes.subspan(at));
        // Must come before the advance: a failed decode has length 0 and the loop would never end.
        if (!check.whole) {
            LOG_ERROR("Core", "Guest code hook at {} does not cover whole instructions", AsPointer(site));
            return false;
        }
        if (check.relative) {
            LOG_ERROR("Core", "Guest code hook at {} contains relative addressing at instruction {}",
                      AsPointer(site), AsPointer(site + at));
            return false;
        }
        at += check.length;
    }
    return true;
}

std::size_t CopyableGuestHookLength(std::span<const u8> bytes) {
    std::size_t shortest = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const CopyCheck check = CheckInstruction(bytes.subspan(at));
        if (!check.whole || check.relative) {
            return shortest;
        }
        at += check.length;
        // Remembers the first instruction boundary at or past five bytes. Lengths 3, 4 and 3 set
        // it to 7; if the third instruction is relative the result is 7, otherwise all 10.
        if (shortest == 0 && at >= kJumpLength) {
            shortest = at;
        }
    }
    return at >= kJumpLength ? at : 0;
}

bool WriteCode(u64 destination, std::span<const u8> bytes) {
    if (bytes.empty()) {
        return true;
    }
    const u64 page = Platform::PageSize();
    // Rounds out to whole pages: with 4096-byte pages, 5 bytes at 0x1FFE cover 0x1000 to 0x3000,
    // two pages.
    const u64 first = destination & ~(page - 1);
    const u64 end = (destination + bytes.size() + page - 1) & ~(page - 1);
    std::vector<unsigned> restore;
    restore.reserve((end - first) / page);
    // Every page's protection is looked up before any is changed, so an unknown page ends the call
    // with nothing altered.
    for (u64 at = first; at < end; at += page) {
        u32 protection = 0;
        if (Runtime::Memory::QueryProtection(at, nullptr, nullptr, &protection, nullptr) != 0) {
            return false;
        }
        restore.push_back(HostAccessOf(protection));
    }
    const unsigned everything = Platform::kAccessRead | Platform::kAccessWrite | Platform::kAccessExecute;
    if (!Platform::ProtectRange(first, end - first, everything)) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(destination), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < restore.size(); ++i) {
        const u64 at = first + i * page;
        // Pages that already had full access need no second change. A failed restore is only
        // logged, because the bytes are already in place and the caller must treat the write as
        // done.
        if (restore[i] != everything && !Platform::ProtectRange(at, page, restore[i])) {
            LOG_ERROR("Core", "Could not restore the protection of the code page at {}", AsPointer(at));
        }
    }
    Platform::FlushInstructionCache(reinterpret_cast<void*>(destination), bytes.size());
    return true;
}

std::optional<PatchModuleUse> PatchModuleUsage(u64 image_base) {
    Registry& registry = Modules();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.modules.find(image_base);
    if (it == registry.modules.end()) {
        return std::nullopt;
    }
    const HookModule& module = it->second;
    // The two figures move apart after a removal: the hook count drops, but the fill level stays
    // because trampolines are not reclaimed.
    return PatchModuleUse{module.saved.size(), module.code->getSize(), module.code_capacity};
}

} // namespace Core
