#include "support/xlsx_test_package.h"

#include "support/office_zip_writer.h"

namespace orvo::test {

QByteArray XlsxTestPackage::bytes() const
{
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    QByteArray relationships =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QByteArray list;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i]);
        relationships += "<Relationship Id=\"rIdS" + n + "\" Target=\"worksheets/sheet" + n +
                         ".xml\" Type=\"worksheet\"/>";
        list += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
    }
    const auto addPart = [&](const QByteArray &text, const QByteArray &name,
                             const QByteArray &target) {
        if (text.isEmpty())
            return;
        parts.emplace_back("xl/" + name, text);
        relationships += "<Relationship Id=\"rId" + name + "\" Target=\"" + target + "\"/>";
    };
    addPart(styles, "styles.xml", "styles.xml");
    addPart(sharedStrings, "sharedStrings.xml", "sharedStrings.xml");
    addPart(theme, "theme/theme1.xml", "theme/theme1.xml");
    relationships += extraRelationships + "</Relationships>";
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

} // namespace orvo::test
