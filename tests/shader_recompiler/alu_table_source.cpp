// Writes one instruction table as assembler source:
//   alu_table_source <table> <out.s>
// The build assembles it and compares the code with the committed tables/<table>.bin.

#include <cstdio>
#include <fstream>
#include <string_view>

#include "alu_table.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: alu_table_source TABLE OUT.s\n");
        return 2;
    }
    for (const QmTest::AluTable& table : QmTest::AluTables()) {
        if (table.name != std::string_view{argv[1]}) {
            continue;
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << QmTest::TableSource(table);
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "no table %s\n", argv[1]);
    return 1;
}
