/*
 * Checks the text rules behind a file row: the type label and icon taken from a name, the size
 * wording, and how a name is made fit to show.
 */
#include "ui/files/shared_files_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SharedFilesText, TypeLabels)
{
    // The label is the upper-cased part after the last dot. A dot at the very start or end gives
    // no type, so ".bashrc" and "name." are both "File".
    const std::pair<const char *, const char *> cases[] = {
        {"a.b.pdf", "PDF"}, {".bashrc", "File"},    {"name.", "File"},
        {"noext", "File"},  {"Sheet.XlsX", "XLSX"}, {"x.tar.gz", "GZ"},
    };
    for (const auto &[name, label] : cases)
        EXPECT_EQ(files::fileTypeLabel(QString::fromUtf8(name)), QString::fromUtf8(label)) << name;
    EXPECT_EQ(files::fileIconName(QStringLiteral("PDF")), QStringLiteral("picture_as_pdf"));
    EXPECT_EQ(files::fileIconName(QStringLiteral("JPEG")), QStringLiteral("image"));
    EXPECT_EQ(files::fileIconName(QStringLiteral("MD")), QStringLiteral("description"));
    EXPECT_EQ(files::fileIconName(QStringLiteral("XLSB")), QStringLiteral("table_chart"));
    EXPECT_EQ(files::fileIconName(QStringLiteral("File")), QStringLiteral("insert_drive_file"));
}

TEST(SharedFilesText, Sizes)
{
    // The unit is chosen from the byte count before rounding: 1'048'575 is one byte short of a MB,
    // so it stays in KB and rounds up to "1024.0 KB".
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {10'485'760, "10.0 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(files::formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(SharedFilesText, ControlAndBidirectionalCharactersAreShownAsReplacements)
{
    // U+202E would make the text after it read right to left and hide the real ending, ".exe".
    EXPECT_EQ(files::displayedFileName(QString::fromUtf8("invoice\u202Efdp.exe")),
              QString::fromUtf8("invoice\uFFFDfdp.exe"));
    EXPECT_EQ(files::displayedFileName(QStringLiteral("a\nb\tc")),
              QString::fromUtf8("a\uFFFDb\uFFFDc"));
    EXPECT_EQ(files::displayedFileName(QString::fromUtf8("Résumé 2026.pdf")),
              QString::fromUtf8("Résumé 2026.pdf"));
}

} // namespace
} // namespace orvo
