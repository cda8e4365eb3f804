/*
 * Builds small but well-formed office, PDF, picture and text files in memory, so that demo
 * downloads open in ordinary viewers without fixture files on disk. The extension selects a
 * builder, and each builder places the title in its content, except the picture, which only takes
 * its tint from it. The office formats are fixed XML parts packed by the zip writer, while the PDF
 * and PNG are put together byte by byte, with their offsets, lengths and checksums computed here.
 * The padded PDF reuses the plain PDF builder, calling it repeatedly until the length fits.
 * Nothing is kept between calls.
 */
#include "demo_shared_files.h"

#include "support/office_zip_writer.h"

#include <QList>

#include <zlib.h>

#include <vector>

namespace orvo::demo {
namespace {

// The padding goes between the last object and the cross-reference table, so it moves only the
// table and leaves the recorded object offsets valid. It must be something a PDF reader skips
// there, such as a comment line, or be empty.
QByteArray pdfWith(const QString &title, const QByteArray &padding)
{
    const QByteArray line = title.toLatin1();
    const QByteArray stream = "BT /F1 24 Tf 72 720 Td (" + line + ") Tj ET";
    // Objects are numbered by their position in this list, starting at 1, and references such as
    // "4 0 R" are written out by hand. Inserting or reordering entries means changing those
    // references too.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's number.
        // The first object follows the 9-byte header line and gets offset 9.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    out += padding;
    const qsizetype xref = out.size();
    // Entry 0 is the mandatory head of the free list, so five objects give a table of six entries,
    // and /Size in the trailer must agree.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Every entry has to be exactly 20 bytes, because readers seek into the table by index. Offset
    // 9 becomes "0000000009 00000 n " plus the newline, and the space before the newline is part
    // of that count.
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Escapes markup characters, so a title such as "Q&A" becomes "Q&amp;A" and cannot break the XML.
// The bytes are UTF-8 to match the encoding the parts declare.
QByteArray xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// A reader finds the text by following the package relationship to word/document.xml, whose type
// is declared in the content types. The part names in all three places must stay the same.
QByteArray docx(const QString &title)
{
    const QByteArray types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    const QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    const QByteArray document =
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>)" +
        xmlEscaped(title) +
        R"(</w:t></w:r></w:p><w:p><w:r><w:t>Prepared in chat. Owners, dates and open questions are listed below.</w:t></w:r></w:p></w:body></w:document>)";
    return test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
        {"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

QByteArray xlsx(const QString &title)
{
    const QByteArray types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)";
    const QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    const QByteArray workbook =
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Summary" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // Resolves the r:id that the workbook gives its sheet. The target is relative to xl/, and this
    // rId1 is separate from the one in the package relationships.
    const QByteArray workbookRels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
    // Inline strings keep the text inside the cells, so the package needs no shared strings part.
    const QByteArray sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>)" +
        xmlEscaped(title) +
        R"(</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>Q1</t></is></c><c r="B2"><v>12400</v></c></row><row r="3"><c r="A3" t="inlineStr"><is><t>Q2</t></is></c><c r="B3"><v>15800</v></c></row></sheetData></worksheet>)";
    return test::writeZip(
        std::vector<std::pair<QByteArray, QByteArray>>{{"[Content_Types].xml", types},
                                                       {"_rels/.rels", rels},
                                                       {"xl/workbook.xml", workbook},
                                                       {"xl/_rels/workbook.xml.rels", workbookRels},
                                                       {"xl/worksheets/sheet1.xml", sheet}});
}

void pngChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    // The length is big-endian and counts the data alone, whereas the checksum below covers the
    // type and the data.
    const quint32 length = quint32(data.size());
    out.append(char(length >> 24))
        .append(char(length >> 16))
        .append(char(length >> 8))
        .append(char(length));
    const QByteArray typed = QByteArray(type) + data;
    out += typed;
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
}

// A 96 by 64 picture: a soft diagonal gradient tinted by the title.
QByteArray png(const QString &title)
{
    const int width = 96;
    const int height = 64;
    // The tint is 0 to 119, so red peaks at 40 + 119 + 95 = 254 and never wraps around in its
    // byte.
    const int tint = int(qHash(title) % 120);
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with a filter byte, 0 for unfiltered. A row is 1 + 96 * 3 = 289 bytes
        // and the whole picture 18496.
        raw.append(char(0));
        for (int x = 0; x < width; ++x) {
            raw.append(char(40 + tint + x));
            raw.append(char(60 + y * 2));
            raw.append(char(160 - x / 2));
        }
    }
    // compressBound gives the worst-case size, so the output always has room. The size variable
    // passes in that capacity and comes back as the length used, and truncating drops the
    // unwritten tail.
    QByteArray compressed(int(compressBound(uLong(raw.size()))), Qt::Uninitialized);
    uLongf size = uLongf(compressed.size());
    ::compress(reinterpret_cast<Bytef *>(compressed.data()), &size,
               reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()));
    compressed.truncate(qsizetype(size));
    QByteArray header;
    for (const quint32 v : {quint32(width), quint32(height)})
        header.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // Eight bits per channel, truecolour without alpha, then the standard compression and filter
    // methods and no interlacing. The pixel loop above must match this layout.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", compressed);
    pngChunk(out, "IEND", QByteArray());
    return out;
}

} // namespace

// Extensions are compared exactly, in lower case and without a dot. Anything unmatched, including
// "md", gets the Markdown note.
QByteArray sharedFileBytes(const QString &extension, const QString &title)
{
    if (extension == u"pdf")
        return pdfWith(title, QByteArray());
    if (extension == u"docx")
        return docx(title);
    if (extension == u"xlsx")
        return xlsx(title);
    if (extension == u"png")
        return png(title);
    if (extension == u"csv")
        return ("item,owner,due,status\n" + title + ",Dana,2026-03-12,open\n" + title +
                " review,Lee,2026-03-19,done\n")
            .toUtf8();
    return ("# " + title + "\n\n- Decided in chat\n- Next step: share with the team\n").toUtf8();
}

QByteArray paddedPdf(const QString &title, qint64 size)
{
    const QByteArray plain = pdfWith(title, QByteArray());
    // When the size leaves no room for the padding line, this is negative, the loop is skipped and
    // the plain PDF is returned.
    qint64 fill = size - plain.size() - 2; // "%" and "\n" around the padding
    QByteArray padded = plain;
    // The cross-reference offset may gain a digit with the padding: adjust until exact.
    for (int i = 0; i < 4 && fill >= 0; ++i) {
        padded = pdfWith(title, "%" + QByteArray(fill, 'x') + "\n");
        if (padded.size() == size)
            break;
        // With a three-digit table offset in the plain file and a target of 1000000 bytes, the
        // offset grows to six digits. The first try is 3 bytes too long, so the fill shrinks by 3
        // and the second try fits.
        fill += size - padded.size();
    }
    return padded;
}

} // namespace orvo::demo
