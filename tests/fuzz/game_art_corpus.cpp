// Writes the seed corpus of the game-art fuzz target: the test writer's valid
// files and malformations, one file each, into the folder given.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "game_art/exercise/art_exercise.h"
#include "corpus_writer.h"

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    auto files = ArtExercise::ValidFiles();
    for (auto& m : ArtExercise::Malformations()) {
        files.push_back(std::move(m));
    }
    int index = 0;
    for (const auto& file : files) {
        std::string name = std::to_string(index++) + "-" + file.name;
        for (char& c : name) {
            c = (c == ' ' || c == '/') ? '_' : c;
        }
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
