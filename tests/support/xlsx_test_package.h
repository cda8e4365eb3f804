#pragma once

#include <QByteArray>

#include <random>
#include <utility>
#include <vector>

// Hand-made spreadsheet packages for the sheet readers' tests: every part is given as text, and
// the parts left out are simply absent.
namespace orvo::test {

struct XlsxTestPackage {
    // Worksheet parts, named xl/worksheets/sheet<i>.xml with relationship ids rIdS<i>.
    std::vector<QByteArray> sheets;
    // The `sheets` children of the workbook part; empty: one visible sheet per worksheet.
    QByteArray sheetList;
    QByteArray workbookProperties; // e.g. <workbookPr date1904="1"/>
    QByteArray styles;             // the styles part's text, absent when empty
    QByteArray sharedStrings;      // the shared-string part's text, absent when empty
    QByteArray theme;              // the theme part's text, absent when empty
    std::vector<std::pair<QByteArray, QByteArray>> extraParts;
    QByteArray extraRelationships; // more Relationship elements of the workbook part
    bool withWorkbookPart = true;
    // Parts stored uncompressed, for large repetitive parts that deflate past the ratio limit.
    bool stored = false;

    QByteArray bytes() const;
};

// A worksheet part around the given sheetData children and the elements before and after it.
QByteArray xlsxTestSheet(const QByteArray &rows, const QByteArray &before = {},
                         const QByteArray &after = {});

// The mutation tests' workbook: one worksheet with number formats, shared and array formulas,
// every cell type, frozen panes, columns and a merge, its styles and shared strings.
XlsxTestPackage xlsxMutationBase();
// `text` with one to three small edits of markup punctuation or any byte.
QByteArray xlsxMutated(QByteArray text, std::mt19937_64 &rng);
// The base with its worksheet, styles or shared strings damaged, by turn of `round`.
XlsxTestPackage xlsxMutatedPackage(int round, std::mt19937_64 &rng);

} // namespace orvo::test
