// The verifier of cached walker code: programs in the generator's grammar
// pass, and a table of hostile ones assembled here is refused, both by the
// verifier and by RegisterWalkerCode.

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "shader_recompiler/srt_walker.h"

namespace {

using Shader::RegisterWalkerCode;
using Shader::VerifyWalkerCode;
using Xbyak::CodeGenerator;

// Counted in dwords. Dwords 0 to 15 are user data, which leaves 16 to 19 for a walker to write.
constexpr u32 kFlatSize = 20;

/// Bytes assembled by the body; a buffer the assembler never makes executable.
std::vector<u8> Assemble(const std::function<void(CodeGenerator&)>& body) {
    // The capacity must hold the longest case, DeepStack: 1100 one-byte pushes, 1100 one-byte pops
    // and a ret make 2201 bytes.
    std::vector<u8> buffer(4096);
    CodeGenerator c{buffer.size(), buffer.data()};
    body(c);
    // Throws if a jump used a label that was never placed, so a mistake in a body cannot pass for
    // a refused program.
    c.ready();
    // Copies only the emitted bytes; the unused rest of the buffer would otherwise count as code
    // after the ret.
    return {c.getCode(), c.getCode() + c.getSize()};
}

/// A walker as the generator writes it: one root, two copies, a zero fill.
void GoodWalker(CodeGenerator& c) {
    Xbyak::Label null_label, done;
    // Keeps the incoming rdi, since the next load overwrites it with the table pointer. Both paths
    // reach the single pop at done with this one value pushed.
    c.push(c.rdi);
    c.mov(c.rdi, c.qword[c.rdi + 8]);
    // Keeps the low 48 bits of the pointer. The and also sets the zero flag, so the jump is taken
    // when those bits are all zero.
    c.mov(c.r10, 0xFFFFFFFFFFFFull);
    c.and_(c.rdi, c.r10);
    c.jz(null_label, CodeGenerator::T_NEAR);
    c.mov(c.r10d, c.dword[c.rdi + 4]);
    c.mov(c.dword[c.rsi + 4 * 16], c.r10d);
    // Computes a table index from flat dword 16, just written, plus user data dword 2. The first
    // term waits on the stack while r10d is reloaded, and the add to rsp drops it without a pop.
    c.mov(c.r10d, c.dword[c.rsi + 4 * 16]);
    c.push(c.r10);
    c.mov(c.r10d, c.dword[c.rsi + 4 * 2]);
    c.add(c.r10d, c.dword[c.rsp]);
    c.add(c.rsp, 8);
    // Turns the dword index into a byte offset: index 3 becomes 12.
    c.shl(c.r10d, 2);
    // A write to r10d clears the upper half of r10, so the load below adds an unsigned 32-bit
    // offset to rdi.
    c.mov(c.r10d, c.r10d);
    c.mov(c.r10d, c.dword[c.rdi + c.r10]);
    c.mov(c.dword[c.rsi + 4 * 17], c.r10d);
    // Two table dwords in a row to flat dwords 18 and 19.
    c.mov(c.r10, c.qword[c.rdi + 12]);
    c.mov(c.qword[c.rsi + 4 * 18], c.r10);
    // Skips the zero fill, which would wipe the dwords just copied.
    c.jmp(done, CodeGenerator::T_NEAR);
    c.L(null_label);
    // Null path: four zero dwords from 16 cover 16 to 19, the same dwords the copies fill. rep
    // stosd takes its target from rdi, its count from ecx and its value from eax, and moves rdi,
    // which the pop then restores.
    c.lea(c.rdi, c.ptr[c.rsi + 4 * 16]);
    c.mov(c.ecx, 4);
    c.xor_(c.eax, c.eax);
    c.rep();
    c.stosd();
    c.L(done);
    c.pop(c.rdi);
    c.ret();
}

TEST(SrtVerifier, AcceptsTheGeneratorsForms) {
    const auto code = Assemble(GoodWalker);
    EXPECT_TRUE(VerifyWalkerCode(code, kFlatSize));
    // The same bytes against a flat buffer too small for its stores: the
    // pair's second dword is the last one past its end.
    EXPECT_FALSE(VerifyWalkerCode(code, 17));
    // The zero fill breaks this bound as well: 16 + 4 = 20, one more than 19.
    EXPECT_FALSE(VerifyWalkerCode(code, kFlatSize - 1));
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits or
// underscores. The bytes are made when the test runs, not when the table is built.
struct HostileCase {
    const char* name;
    std::function<std::vector<u8>()> make;
};

class SrtVerifierHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(SrtVerifierHostile, IsRefused) {
    const std::vector<u8> code = GetParam().make();
    EXPECT_FALSE(VerifyWalkerCode(code, kFlatSize));
    // Registration gets the same bytes and must refuse them itself, since callers can reach it
    // without calling the verifier first.
    EXPECT_EQ(RegisterWalkerCode(code.data(), code.size(), kFlatSize), nullptr);
}

std::vector<u8> Asm(const std::function<void(CodeGenerator&)>& body) {
    return Assemble(body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SrtVerifierHostile,
    testing::Values(
        HostileCase{"StorePastFlatSize",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Dwords 0 to 19 exist, so index 20 is the first one outside.
                            c.mov(c.dword[c.rsi + 4 * kFlatSize], c.r10d);
                            c.ret();
                        });
                    }},
        HostileCase{"PairStoreEndingPastFlatSize",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Starts on the last dword, 19, which is in range; its second half
                            // lands on 20.
                            c.mov(c.qword[c.rsi + 4 * (kFlatSize - 1)], c.r10);
                            c.ret();
                        });
                    }},
        HostileCase{"PairStoreIntoUserData",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Covers dwords 15 and 16: the second may be written, the first is
                            // user data.
                            c.mov(c.qword[c.rsi + 4 * 15], c.r10);
                            c.ret();
                        });
                    }},
        HostileCase{"PairStoreOffTheDwordGrid",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Bytes 66 to 73 lie within the writable range, so only the alignment
                            // is wrong.
                            c.mov(c.qword[c.rsi + 4 * 16 + 2], c.r10);
                            c.ret();
                        });
                    }},
        HostileCase{"PairStoreThroughRdi",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            c.mov(c.qword[c.rdi + 8], c.r10);
                            c.ret();
                        });
                    }},
        HostileCase{"PairLoadFromTheStack",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // With nothing pushed, rsp points at the return address, and the slot
                            // above it belongs to the caller.
                            c.mov(c.r10, c.qword[c.rsp + 8]);
                            c.ret();
                        });
                    }},
        HostileCase{"PairOfAnotherRegisterStored",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // The address is one GoodWalker also stores to; only the source
                            // register differs from r10.
                            c.mov(c.qword[c.rsi + 4 * 16], c.rcx);
                            c.ret();
                        });
                    }},
        HostileCase{"StoreIntoUserData",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // User data may be read, as GoodWalker does with dword 2, but not
                            // written.
                            c.mov(c.dword[c.rsi + 4 * 3], c.r10d);
                            c.ret();
                        });
                    }},
        HostileCase{"StoreThroughRdi",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            c.mov(c.dword[c.rdi + 4], c.r10d);
                            c.ret();
                        });
                    }},
        HostileCase{"BackwardJump",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            Xbyak::Label top;
                            c.L(top);
                            c.mov(c.r10d, c.dword[c.rdi]);
                            // The load leaves the flags alone, so once taken this jump would
                            // repeat forever. Jumps that only go forward guarantee that a walker
                            // ends.
                            c.jz(top, CodeGenerator::T_NEAR);
                            c.ret();
                        });
                    }},
        HostileCase{"JumpOutsideTheCode",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Written as raw bytes, as no label lies out there. The code is 6
                            // bytes long and the target is 5 + 0x1000.
                            c.db(0xE9);  // jmp rel32 +0x1000
                            c.dd(0x1000);
                            c.ret();
                        });
                    }},
        HostileCase{"JumpIntoAnInstruction",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // The jump takes 2 bytes, so its target is offset 3, while the mov
                            // starts at 2. Decoding from there skips the prefix byte and yields a
                            // load into edx instead of r10d.
                            c.db(0xEB);  // jmp rel8 +1: into the mov below
                            c.db(0x01);
                            c.mov(c.r10d, c.dword[c.rdi + 4]);
                            c.ret();
                        });
                    }},
        HostileCase{"Call",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            Xbyak::Label next;
                            // The target is forward and inside the code, so it is the call itself
                            // that must be refused.
                            c.call(next);
                            c.L(next);
                            c.ret();
                        });
                    }},
        HostileCase{"UnbalancedPush",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // The ret would take the pushed rdi as its return address.
                            c.push(c.rdi);
                            c.ret();
                        });
                    }},
        HostileCase{"PathsWithDifferentDepths",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            Xbyak::Label skip;
                            c.push(c.rdi);
                            c.and_(c.rdi, c.r10);
                            // The jump reaches skip with one value pushed, the fall-through with
                            // none, so the ret is right on one path only.
                            c.jz(skip, CodeGenerator::T_NEAR);
                            c.pop(c.rdi);
                            c.L(skip);
                            c.ret();
                        });
                    }},
        HostileCase{"StackSlotWithoutPush",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Without a push, the slot at rsp is the return address, which the
                            // shift would change.
                            c.shr(c.dword[c.rsp], c.cl);
                            c.ret();
                        });
                    }},
        HostileCase{"ZeroFillPastTheEnd",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            c.lea(c.rdi, c.ptr[c.rsi + 4 * 16]);
                            // The count alone equals the flat size; it is the start that carries
                            // the fill too far, 16 + 20 = 36.
                            c.mov(c.ecx, kFlatSize);
                            c.xor_(c.eax, c.eax);
                            c.rep();
                            c.stosd();
                            c.ret();
                        });
                    }},
        HostileCase{"ZeroFillWithoutSetUp",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Nothing has set rdi, ecx or eax, so neither the target nor the
                            // length of the fill is known.
                            c.rep();
                            c.stosd();
                            c.ret();
                        });
                    }},
        HostileCase{"WriteToRsi",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Flat stores are bounded by their offset from rsi, which means
                            // nothing once rsi itself can change.
                            c.mov(c.rsi, c.qword[c.rdi]);
                            c.ret();
                        });
                    }},
        HostileCase{"Syscall",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            c.syscall();
                            c.ret();
                        });
                    }},
        HostileCase{"FsSegment",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // The load after the prefix is an ordinary one; the prefix alone moves
                            // its base.
                            c.db(0x64);  // fs: mov r10d, [rdi]
                            c.mov(c.r10d, c.dword[c.rdi]);
                            c.ret();
                        });
                    }},
        HostileCase{"Truncated",
                    [] {
                        std::vector<u8> code = Assemble(GoodWalker);
                        // Removes the ret, the pop and the second byte of rep stosd, so the code
                        // ends inside an instruction.
                        code.resize(code.size() - 3);
                        return code;
                    }},
        HostileCase{"NoRet",
                    [] {
                        std::vector<u8> code = Assemble(GoodWalker);
                        // The ret is one byte, so the rest still decodes whole but runs off the
                        // end.
                        code.pop_back();
                        return code;
                    }},
        HostileCase{"CodeAfterRet",
                    [] {
                        std::vector<u8> code = Assemble(GoodWalker);
                        // Adds a second ret, a valid instruction that no path reaches.
                        code.push_back(0xC3);
                        return code;
                    }},
        HostileCase{"DeepStack",
                    [] {
                        return Asm([](CodeGenerator& c) {
                            // Pushes and pops balance, so the depth is what must be refused: 1100
                            // values take 8800 bytes of stack.
                            for (int i = 0; i < 1100; ++i) {
                                c.push(c.rdi);
                            }
                            for (int i = 0; i < 1100; ++i) {
                                c.pop(c.rdi);
                            }
                            c.ret();
                        });
                    }},
        HostileCase{"Empty", [] { return std::vector<u8>{}; }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
