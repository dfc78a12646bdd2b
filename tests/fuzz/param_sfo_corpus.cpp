// Seeds of param_sfo_fuzz: parameter files written by the PSF encoder of the
// file-format library, with the keys qm-runner reads.
//
//   param_sfo_fuzz_corpus DIR

#include <cstdio>
#include <filesystem>

#include "emulator/core/file_format/psf.h"
#include "corpus_writer.h"

int main(int argc, char** argv) {
    const std::filesystem::path dir = FuzzInput::CorpusFolder(argc, argv);
    if (dir.empty()) {
        return 2;
    }
    PSF game;
    game.AddString("APP_VER", "01.09");
    game.AddInteger("ATTRIBUTE", 0x12345678);
    game.AddString("INSTALL_DIR_SAVEDATA", "CUSA99900");
    game.AddString("TITLE", "Quillmoor");
    game.AddString("TITLE_ID", "CUSA99901");
    PSF save;
    save.AddString("MAINTITLE", "Quillmoor");
    save.AddString("SAVEDATA_DIRECTORY", "SAVE0001");
    save.AddBinary("ACCOUNT_ID", 0x0123456789ABCDEFull);
    save.AddInteger("SAVEDATA_BLOCKS", 1024);
    PSF empty;
    const bool ok = game.Encode(dir / "game") && save.Encode(dir / "save") && empty.Encode(dir / "empty");
    return ok ? 0 : 1;
}
