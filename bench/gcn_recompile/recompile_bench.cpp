// Shader recompilation throughput: TranslateProgram (with the device
// harness's register sink, so that the results are live) and EmitSPIRV over
// the GCN corpus of the device harness and over generated straight-line
// programs with uniform branches (about 100, 1,000 and 10,000 instructions), beside
// glslang compiling an equivalent GLSL compute shader to SPIR-V in-process,
// so that no process start-up is measured. A corpus program's GLSL
// counterpart is the generated shader of as many operations as the program
// has instructions. Shaders per second are the items;
// the counters give code words in and SPIR-V words out.
//
// `--write_modules=DIR` runs no benchmark: it writes the SPIR-V module of
// every corpus program and generated program into DIR, once on fresh pools
// and twice on pools that one recompiler reuses, so that two builds'
// modules can be compared byte for byte (and validated).

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "gcn/corpus.h"
#include "gcn/register_sink.h"
#include "shader_backend/program_builder.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader;

// GCN encodings (Bonaire) of the generated programs.
constexpr u32 kVgpr = 256;
u32 Vop2(u32 op, u32 dst, u32 src0, u32 vsrc1) {
    return op << 25 | dst << 17 | vsrc1 << 9 | src0;
}
constexpr u32 kVAddF32 = 3, kVSubF32 = 4, kVMulF32 = 8, kVAndB32 = 27, kVXorB32 = 29, kVAddI32 = 37;

/// One operation of a generated program, shared by its GCN and GLSL forms.
struct Op {
    u32 kind;  // 0 add, 1 mul, 2 sub, 3 and, 4 add-integer, 5 xor, 6 branch skipping the next
    u32 dst, a, b;
};

/// About `size` instructions on v1..v15 (v0 is the local id), with a uniform
/// branch on the user data every 16 of them, or none: one block.
std::vector<Op> GeneratedOps(u32 size, bool branches = true) {
    std::vector<Op> ops;
    for (u32 i = 0; ops.size() < size; ++i) {
        if (branches && i % 16 == 15) {
            ops.push_back({6, 0, 0, 0});
            continue;
        }
        ops.push_back({i % 6, 1 + i % 15, i % 13, 1 + (i * 7) % 15});
    }
    if (ops.back().kind == 6) {
        ops.back() = {0, 1, 0, 1};  // a branch needs an instruction behind it to skip
    }
    return ops;
}

std::vector<u32> GcnOf(const std::vector<Op>& ops) {
    static constexpr u32 kOps[] = {kVAddF32, kVMulF32, kVSubF32, kVAndB32, kVAddI32, kVXorB32};
    std::vector<u32> code{0xBEEB03FF, 0x8E1C0001};  // s_mov_b32 vcc_hi, <hash>
    for (u32 v = 1; v < 16; ++v) {
        code.push_back(0x7E000280 | v << 17);  // v_mov_b32 v<v>, 0
    }
    for (const Op& op : ops) {
        if (op.kind == 6) {
            code.push_back(0xBF068000);  // s_cmp_eq_u32 s0, 0
            code.push_back(0xBF850001);  // s_cbranch_scc1 over one instruction
        } else {
            code.push_back(Vop2(kOps[op.kind], op.dst, kVgpr + op.a, op.b));
        }
    }
    code.push_back(0xBF810000);  // s_endpgm
    return code;
}

std::string GlslOf(const std::vector<Op>& ops) {
    std::string text =
        "#version 450\nlayout(local_size_x = 64) in;\n"
        "layout(push_constant) uniform Push { uint ud[16]; } push;\n"
        "layout(std430, binding = 0) buffer Out { float words[]; } result;\n"
        "void main() {\n  float v[16];\n  v[0] = float(gl_LocalInvocationID.x);\n"
        "  for (int i = 1; i < 16; ++i) { v[i] = 0.0; }\n";
    static constexpr const char* kFloat[] = {"+", "*", "-"};
    bool skip_next = false;
    for (const Op& op : ops) {
        if (op.kind == 6) {
            text += "  if (push.ud[0] != 0u)\n";
            skip_next = true;
            continue;
        }
        text += skip_next ? "    " : "  ";
        skip_next = false;
        if (op.kind < 3) {
            text += fmt::format("v[{}] = v[{}] {} v[{}];\n", op.dst, op.a, kFloat[op.kind], op.b);
        } else {
            static constexpr const char* kInt[] = {"&", "+", "^"};
            text += fmt::format("v[{}] = uintBitsToFloat(floatBitsToUint(v[{}]) {} floatBitsToUint(v[{}]));\n",
                                op.dst, op.a, kInt[op.kind - 3], op.b);
        }
    }
    text += "  for (int i = 0; i < 16; ++i) { result.words[gl_LocalInvocationIndex * 16u + i] = v[i]; }\n}\n";
    return text;
}

/// One program as the device harness compiles it: its registers leave
/// through the register sink, so that no result is dead code.
struct Job {
    std::vector<u32> code;
    std::vector<GcnHarness::SinkRegister> outputs;
    u32 num_user_data = 0;
    std::array<u32, 3> workgroup{64, 1, 1};
    std::array<u8, 3> tgid_enable{};
};

struct Recompiler {
    Profile profile = QmTest::LavapipeLikeProfile();
    Pools pools;

    /// One recompilation; the SPIR-V words it made.
    size_t Compile(const Job& job) { return Module(job).size(); }

    /// One recompilation's module.
    std::vector<u32> Module(const Job& job) {
        Info info{HwStage::Cs, SwStage::Compute, job.code.size() > 1 ? job.code[1] : 0, {}, 0};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
        runtime.num_user_data = job.num_user_data;
        runtime.hw_info.cs_info.workgroup_size = job.workgroup;
        runtime.hw_info.cs_info.tgid_enable = job.tgid_enable;
        u32 sink = 0;
        const IR::Program program =
            TranslateProgram(job.code, pools, info, runtime, profile,
                             GcnHarness::RegisterSink(job.outputs, job.workgroup[0] * job.workgroup[1] *
                                                                      job.workgroup[2],
                                                      &sink));
        Backend::Bindings bindings;
        return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }
};

/// The corpus programs that translate, as the harness runs them.
std::vector<Job> CorpusJobs() {
    std::vector<Job> jobs;
    for (const std::string& name : GcnHarness::CorpusNames()) {
        std::string error;
        std::optional<GcnHarness::CorpusProgram> program = GcnHarness::LoadProgram(name, error);
        if (program && program->header.failure.empty()) {
            const GcnHarness::Header& header = program->header;
            jobs.push_back({std::move(program->code), header.outputs,
                            static_cast<u32>(header.user_data.size()), header.workgroup,
                            header.tgid_enable});
        }
    }
    return jobs;
}

/// The generated program of about `size` instructions, every register it uses stored.
Job GeneratedJob(const std::vector<Op>& ops) {
    Job job{GcnOf(ops), {}, 1};
    for (u32 v = 1; v < 16; ++v) {
        job.outputs.push_back({GcnHarness::SinkRegister::Kind::Vgpr, v});
    }
    return job;
}

void Report(benchmark::State& state, size_t shaders, size_t code_words, size_t spirv_words) {
    const auto per_second = benchmark::Counter::kIsRate;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * shaders));
    state.counters["code_words"] = benchmark::Counter(static_cast<double>(state.iterations() * code_words), per_second);
    state.counters["spirv_words"] =
        benchmark::Counter(static_cast<double>(state.iterations() * spirv_words), per_second);
}

void BM_RecompileCorpus(benchmark::State& state) {
    const std::vector<Job> jobs = CorpusJobs();
    if (jobs.empty()) {
        state.SkipWithError("no corpus program found");
        return;
    }
    Recompiler recompiler;
    size_t code_words = 0;
    size_t spirv_words = 0;
    for (auto _ : state) {
        code_words = spirv_words = 0;
        for (const Job& job : jobs) {
            code_words += job.code.size();
            spirv_words += recompiler.Compile(job);
        }
    }
    Report(state, jobs.size(), code_words, spirv_words);
}
BENCHMARK(BM_RecompileCorpus)->Unit(benchmark::kMicrosecond);

/// Recompiles one program again and again on the same pools.
void RecompileRepeatedly(benchmark::State& state, const Job& job) {
    Recompiler recompiler;
    size_t spirv_words = 0;
    for (auto _ : state) {
        try {
            spirv_words = recompiler.Compile(job);
        } catch (const Gcn::UndecodableShader& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    Report(state, 1, job.code.size(), spirv_words);
}

void BM_RecompileGenerated(benchmark::State& state) {
    RecompileRepeatedly(state, GeneratedJob(GeneratedOps(static_cast<u32>(state.range(0)))));
}
BENCHMARK(BM_RecompileGenerated)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The generated program without branches: every pass meets one block as
/// long as the program, so a pass that compares an instruction with the
/// block's earlier ones grows with the square of the size here.
void BM_RecompileGeneratedOneBlock(benchmark::State& state) {
    RecompileRepeatedly(state, GeneratedJob(GeneratedOps(static_cast<u32>(state.range(0)), false)));
}
BENCHMARK(BM_RecompileGeneratedOneBlock)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// glslang's front end and SPIR-V generator, as glslangValidator runs them.
size_t CompileGlsl(const std::string& text) {
    glslang::TShader shader{EShLangCompute};
    const char* source = text.c_str();
    shader.setStrings(&source, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) {
        return 0;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(EShMsgDefault)) {
        return 0;
    }
    std::vector<u32> words;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), words);
    return words.size();
}

void BM_GlslangGenerated(benchmark::State& state) {
    const std::vector<Op> ops = GeneratedOps(static_cast<u32>(state.range(0)));
    const std::string text = GlslOf(ops);
    glslang::InitializeProcess();
    if (CompileGlsl(text) == 0) {
        state.SkipWithError("the GLSL shader does not compile");
        glslang::FinalizeProcess();
        return;
    }
    size_t spirv_words = 0;
    for (auto _ : state) {
        spirv_words = CompileGlsl(text);
    }
    glslang::FinalizeProcess();
    Report(state, 1, GcnOf(ops).size(), spirv_words);
}
BENCHMARK(BM_GlslangGenerated)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The instructions of a program's code, as the decoder reads them.
u32 InstructionCount(const std::vector<u32>& code) {
    Gcn::GcnDecodeContext decoder;
    Gcn::GcnCodeSlice slice{code};
    u32 count = 0;
    while (!slice.atEnd()) {
        decoder.decodeInstruction(slice);
        ++count;
    }
    return count;
}

void BM_GlslangCorpus(benchmark::State& state) {
    const std::vector<Job> jobs = CorpusJobs();
    if (jobs.empty()) {
        state.SkipWithError("no corpus program found");
        return;
    }
    std::vector<std::string> texts;
    size_t code_words = 0;
    for (const Job& job : jobs) {
        texts.push_back(GlslOf(GeneratedOps(InstructionCount(job.code))));
        code_words += job.code.size();
    }
    glslang::InitializeProcess();
    for (const std::string& text : texts) {
        if (CompileGlsl(text) == 0) {
            state.SkipWithError("a GLSL counterpart of the corpus does not compile");
            glslang::FinalizeProcess();
            return;
        }
    }
    size_t spirv_words = 0;
    for (auto _ : state) {
        spirv_words = 0;
        for (const std::string& text : texts) {
            spirv_words += CompileGlsl(text);
        }
    }
    glslang::FinalizeProcess();
    Report(state, jobs.size(), code_words, spirv_words);
}
BENCHMARK(BM_GlslangCorpus)->Unit(benchmark::kMicrosecond);

/// Writes the modules of --write_modules (see the top of this file); false
/// when a file cannot be written.
bool WriteModules(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::pair<std::string, Job>> jobs;
    const std::vector<Job> corpus = CorpusJobs();
    for (size_t i = 0; i < corpus.size(); ++i) {
        jobs.emplace_back(fmt::format("corpus{:03}", i), corpus[i]);
    }
    for (const u32 size : {100u, 1000u, 3000u, 10000u}) {
        jobs.emplace_back(fmt::format("generated{}", size), GeneratedJob(GeneratedOps(size)));
        jobs.emplace_back(fmt::format("oneblock{}", size), GeneratedJob(GeneratedOps(size, false)));
    }
    const auto write = [&folder](const std::string& name, const std::vector<u32>& words) {
        std::ofstream file{folder / (name + ".spv"), std::ios::binary};
        file.write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(words.size() * sizeof(u32)));
        return static_cast<bool>(file);
    };
    bool written = true;
    Recompiler reused;
    // The reused pools meet the largest program first, then smaller ones, and
    // the whole list a second time.
    for (int round = 0; round < 2; ++round) {
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            const std::string& name = it->first;
            try {
                written &= write(fmt::format("reused{}_{}", round, name), reused.Module(it->second));
                if (round == 0) {
                    Recompiler fresh;
                    written &= write("fresh_" + name, fresh.Module(it->second));
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
            }
        }
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    // The recompiler's warnings (unreachable blocks of the corpus) are not measured.
    setenv("QM_GPU_LOG", "error", 0);
    setenv("QM_GCN_CORPUS_DIR", QM_GCN_CORPUS_DIR, 0);
    constexpr std::string_view kWriteModules = "--write_modules=";
    if (argc == 2 && std::string_view{argv[1]}.starts_with(kWriteModules)) {
        return WriteModules(std::string_view{argv[1]}.substr(kWriteModules.size())) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
