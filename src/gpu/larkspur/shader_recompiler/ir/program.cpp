/*
 * Writes a program as two text files, one for its blocks and one for its syntax list. DumpProgram
 * passes the same number maps to both.
 */
#include "shader_recompiler/ir/program.h"

#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/fs/io_file.h"
#include "common/fs/path_util.h"
#include "common/settings.h"
#include "shader_recompiler/ir/dump.h"

namespace Shader::IR {
namespace {

Common::FS::IOFile OpenDump(const std::filesystem::path& folder, const Info& info,
                            std::string_view suffix, std::string_view kind) {
    // The hash is padded to 16 digits after "0x". The suffix brings its own trailing dot, so
    // "pre-res-discover." yields names ending in ".pre-res-discover.irprogram.txt".
    const std::string name =
        fmt::format("{}_{:#018x}.{}{}.txt", NameOf(info.stage), info.pgm_hash, suffix, kind);
    // Other writers are kept out while the dump is written.
    return Common::FS::IOFile{folder / name, Common::FS::FileAccessMode::Create,
                              Common::FS::FileType::TextFile,
                              Common::FS::FileShareFlag::ShareReadOnly};
}

void Write(const Common::FS::IOFile& file, const std::string& text) {
    file.WriteSpan(std::span<const char>{text.data(), text.size()});
}

} // namespace

void DumpProgram(const Program& program, const Info& info, std::string_view suffix) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // With an error_code argument, a directory that cannot be created raises no exception.
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    BlockNumbers block_numbers;
    InstNumbers inst_numbers;
    u64 counter = 0;
    // All blocks are numbered before any text is made, so a block can be referred to ahead of its
    // own dump. They take 0 to n-1, and the counter goes on from n.
    for (const Block* block : program.blocks) {
        block_numbers.try_emplace(block, counter);
        ++counter;
    }
    {
        // The inner scope ends this file object's life before the second dump is opened.
        const Common::FS::IOFile file = OpenDump(folder, info, suffix, "irprogram");
        for (const Block* block : program.blocks) {
            Write(file, DumpBlock(*block, block_numbers, inst_numbers, counter) + '\n');
        }
    }
    const Common::FS::IOFile file = OpenDump(folder, info, suffix, "asl");
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        Write(file, DumpASLNode(node, block_numbers, inst_numbers) + '\n');
    }
}

} // namespace Shader::IR
