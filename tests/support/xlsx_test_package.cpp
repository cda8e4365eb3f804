/*
 * Builds in-memory spreadsheet packages from XML text and makes damaged variants of one for
 * mutation tests. bytes() turns the fields of an XlsxTestPackage into named parts, a workbook that
 * lists the sheets and the relationships that tie them together, then zips them.
 * xlsxMutatedPackage starts from xlsxMutationBase and passes one of its parts through xlsxMutated,
 * drawing all randomness from the caller's generator, so the same round and generator state give
 * the same package.
 */
#include "support/xlsx_test_package.h"

#include "support/office_zip_writer.h"
#include "support/xml_mutations.h"

namespace orvo::test {

QByteArray XlsxTestPackage::bytes() const
{
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    QByteArray relationships =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QByteArray list;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Numbering starts at 1: sheets[0] becomes sheet1.xml with relationship rIdS1, and is
        // listed as Sheet1 with sheetId 1.
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i]);
        relationships += "<Relationship Id=\"rIdS" + n + "\" Target=\"worksheets/sheet" + n +
                         ".xml\" Type=\"worksheet\"/>";
        // This list is used only when sheetList is empty. A test that sets sheetList has to refer
        // to the rIdS ids itself.
        list += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
    }
    const auto addPart = [&](const QByteArray &text, const QByteArray &name,
                             const QByteArray &target) {
        // An empty part gets neither an entry nor a relationship, so no relationship points at a
        // part left out here.
        if (text.isEmpty())
            return;
        parts.emplace_back("xl/" + name, text);
        relationships += "<Relationship Id=\"rId" + name + "\" Target=\"" + target + "\"/>";
    };
    addPart(styles, "styles.xml", "styles.xml");
    addPart(sharedStrings, "sharedStrings.xml", "sharedStrings.xml");
    addPart(theme, "theme/theme1.xml", "theme/theme1.xml");
    relationships += extraRelationships + "</Relationships>";
    // Without the workbook part its relationships go too, while the worksheets, styles and other
    // parts stay in the package.
    if (withWorkbookPart) {
        parts.emplace_back(
            "xl/workbook.xml",
            "<?xml version=\"1.0\"?><workbook "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                workbookProperties + "<sheets>" + (sheetList.isEmpty() ? list : sheetList) +
                "</sheets></workbook>");
        parts.emplace_back("xl/_rels/workbook.xml.rels", relationships);
    }
    parts.emplace_back("[Content_Types].xml", "<Types/>");
    for (const auto &extra : extraParts)
        parts.push_back(extra);
    ZipTestArchive archive;
    for (auto &[name, data] : parts) {
        ZipTestEntry entry;
        entry.name = name;
        entry.data = data;
        entry.deflate = !stored;
        archive.entries.push_back(std::move(entry));
    }
    return writeZip(archive);
}

QByteArray xlsxTestSheet(const QByteArray &rows, const QByteArray &before, const QByteArray &after)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           before + "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

// A worksheet and styles that reach most of the readers' branches.
XlsxTestPackage xlsxMutationBase()
{
    // Several cells depend on each other. The s values 1 and 2 index the three cellXfs entries
    // from zero, and the shared-string cell with value 1 picks the second string, "rich". Some
    // cells and the second row carry no reference, so their place follows from the one before: the
    // cell after A1 is B1, while D1 skips a column. The second cell with shared formula 0 has no
    // formula text and relies on the one before it. Keep these links when editing.
    XlsxTestPackage package;
    package.styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00;[Red]-0.00\"/></numFmts>"
        "<fonts><font><b/><color theme=\"1\" tint=\"0.5\"/></font></fonts><fills><fill>"
        "<patternFill patternType=\"solid\"><fgColor indexed=\"10\"/></patternFill></fill></fills>"
        "<borders><border><left style=\"thin\"><color rgb=\"FF0000FF\"/></left></border></borders>"
        "<cellXfs><xf/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment "
        "horizontal=\"center\" indent=\"2\"/></xf><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    package.sharedStrings = "<sst><si><t>a_x000D_b</t></si><si><r><t>rich</t></r></si></sst>";
    package.sheets = {xlsxTestSheet(
        "<row r=\"1\" ht=\"20\"><c r=\"A1\" s=\"1\"><v>-3.5</v></c><c t=\"s\"><v>1</v></c>"
        "<c r=\"D1\" t=\"inlineStr\"><is><t>x &amp; y</t></is></c></row><row><c s=\"2\">"
        "<v>45000</v></c><c><f t=\"shared\" si=\"0\">A1*2</f><v>1</v></c><c><f t=\"shared\" "
        "si=\"0\"/><v>2</v></c><c r=\"E2\"><f t=\"array\" ref=\"E2:F3\">SUM(A1)</f><v>1</v></c>"
        "<c t=\"e\"><v>#N/A</v></c><c t=\"b\"><v>1</v></c><c t=\"d\"><v>2024-01-02</v></c></row>",
        "<sheetViews><sheetView><pane ySplit=\"1\" state=\"frozen\"/></sheetView></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"3\" width=\"12\"/>"
        "</cols>",
        "<mergeCells><mergeCell ref=\"A5:B6\"/></mergeCells>")};
    return package;
}

QByteArray xlsxMutated(QByteArray text, std::mt19937_64 &rng)
{
    // Replacement characters come from this set, which includes the x and underscore of escapes
    // like the _x000D_ in the base's shared strings. A repeated piece is 0 to 23 bytes long.
    return mutatedXml(std::move(text), rng, "<>/=\"'&;:#x_ ", 24);
}

XlsxTestPackage xlsxMutatedPackage(int round, std::mt19937_64 &rng)
{
    XlsxTestPackage package = xlsxMutationBase();
    // One part is damaged per round and the others stay intact: rounds 0 and 3 take the worksheet,
    // 1 and 4 the styles, 2 and 5 the shared strings. The base is built anew each time, so damage
    // does not add up over rounds.
    switch (round % 3) {
    case 0:
        package.sheets[0] = xlsxMutated(package.sheets[0], rng);
        break;
    case 1:
        package.styles = xlsxMutated(package.styles, rng);
        break;
    default:
        package.sharedStrings = xlsxMutated(package.sharedStrings, rng);
        break;
    }
    return package;
}

} // namespace orvo::test
