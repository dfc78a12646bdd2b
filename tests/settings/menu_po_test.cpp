// Every language column of the co-op translation table, written out as a
// gettext catalogue with each entry marked c-format, passes GNU msgfmt's
// checks: the same printf directives as the English text, no repeated
// English text, a well-formed header.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using Lang = QmCoopSettings::MenuLanguage;

std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
        }
        out += *p;
    }
    return out + "\"";
}

// The catalogue of one column: msgid is the English text, msgstr the column's.
std::string Catalogue(const char* code, int column,
                      std::span<const QmCoopSettings::TableText> table) {
    std::string po =
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Project-Id-Version: qm-runner co-op texts\\n\"\n"
        "\"PO-Revision-Date: 2026-01-01 00:00+0000\\n\"\n"
        "\"Last-Translator: qm-runner developers\\n\"\n"
        "\"Language-Team: qm-runner developers\\n\"\n"
        "\"Language: " + std::string(code) + "\\n\"\n"
        "\"MIME-Version: 1.0\\n\"\n"
        "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    for (const auto& row : table) {
        po += "\n#, c-format\nmsgid " + Quoted(row[0]) + "\nmsgstr " +
              Quoted(row[static_cast<std::size_t>(column)]) + "\n";
    }
    return po;
}

QmTest::ProcessResult Msgfmt(const std::filesystem::path& po) {
    return QmTest::RunProcess({QM_MSGFMT, "-c", "-o", "/dev/null", po.string()});
}

TEST(MenuPo, EveryLanguagePassesMsgfmtCheck) {
    QmTest::TempDir dir;
    const auto table = QmCoopSettings::Table();
    for (int column = 1; column < QmCoopSettings::kTableColumns; ++column) {
        const char* code = QmCoopSettings::LanguageCode(static_cast<Lang>(column + 1));
        const auto path = dir / (std::string(code) + ".po");
        QmTest::WriteFile(path, Catalogue(code, column, table));
        const auto result = Msgfmt(path);
        EXPECT_EQ(result.exit_code, 0) << code << ":\n" << result.err;
    }
}

// The check is live: a column whose directives are swapped, or a repeated
// English text, is refused.
TEST(MenuPo, MsgfmtRefusesBrokenCatalogues) {
    QmTest::TempDir dir;
    const QmCoopSettings::TableText swapped = [] {
        QmCoopSettings::TableText row{};
        row.fill("%d: %s");
        row[0] = "%s: %d";
        return row;
    }();
    const auto bad = dir / "swapped.po";
    QmTest::WriteFile(bad, Catalogue("ja", 1, std::span(&swapped, 1)));
    EXPECT_NE(Msgfmt(bad).exit_code, 0);

    QmCoopSettings::TableText fine{};
    fine.fill("%s: %d");
    const QmCoopSettings::TableText repeated[2] = {fine, fine};
    const auto dup = dir / "repeated.po";
    QmTest::WriteFile(dup, Catalogue("ja", 1, repeated));
    EXPECT_NE(Msgfmt(dup).exit_code, 0);

    const auto good = dir / "good.po";
    QmTest::WriteFile(good, Catalogue("ja", 1, std::span(&fine, 1)));
    EXPECT_EQ(Msgfmt(good).exit_code, 0) << Msgfmt(good).err;
}

} // namespace
