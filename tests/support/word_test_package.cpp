/*
 * Builds in-memory Word packages from XML fragments and reads a parsed document back as paragraphs
 * and texts. A test fills a WordTestPackage, often with the output of wordTestParagraph; bytes()
 * wraps the fragments into parts with wordTestPart, records a relationship for each and hands the
 * list to writeZip. Nothing is escaped on the way, so a test can supply any markup but must write
 * a literal ampersand as an entity itself.
 */
#include "support/word_test_package.h"

#include "services/viewer/word/word_document.h"
#include "support/office_zip_writer.h"

#include <stdexcept>

namespace orvo::test {

// This is filled during static initialization, so a static object in another source file must not
// build parts from it: it may still be empty then.
const QByteArray kWordTestNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";

QByteArray wordTestPart(const QByteArray &root, const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:" + root + kWordTestNamespaces + ">" +
           children + "</w:" + root + ">";
}

QByteArray wordTestParagraph(const QByteArray &text, const QByteArray &runProperties,
                             const QByteArray &paragraphProperties)
{
    QByteArray xml = "<w:p>";
    if (!paragraphProperties.isEmpty())
        xml += "<w:pPr>" + paragraphProperties + "</w:pPr>";
    xml += "<w:r>";
    if (!runProperties.isEmpty())
        xml += "<w:rPr>" + runProperties + "</w:rPr>";
    // The preserve attribute marks leading and trailing spaces of the text as content, so a test
    // can check them.
    return xml + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

QByteArray WordTestPackage::bytes() const
{
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    const qsizetype slash = mainPart.lastIndexOf('/');
    // For "word/document.xml" the folder is "word/" and the file name "document.xml". Without a
    // slash lastIndexOf gives -1, so the folder is empty and the whole name is the file name.
    const QByteArray folder = mainPart.left(slash + 1);
    const QByteArray fileName = mainPart.mid(slash + 1);
    QByteArray relationships =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Targets are relative to the main part's folder, so one name serves both as the target and,
    // after the folder, as the zip entry's path.
    const auto addPart = [&](const QByteArray &text, const QByteArray &name) {
        if (text.isEmpty())
            return;
        parts.emplace_back(folder + name, text);
        relationships += "<Relationship Id=\"rId" + name + "\" Target=\"" + name + "\"/>";
    };
    // Emptiness is tested before wrapping, because a wrapped part always has a root element and
    // addPart would never skip it.
    addPart(styles.isEmpty() ? QByteArray() : wordTestPart("styles", styles), "styles.xml");
    addPart(numbering.isEmpty() ? QByteArray() : wordTestPart("numbering", numbering),
            "numbering.xml");
    addPart(footnotes.isEmpty() ? QByteArray() : wordTestPart("footnotes", footnotes),
            "footnotes.xml");
    addPart(theme, "theme/theme1.xml");
    relationships += extraRelationships + "</Relationships>";
    parts.emplace_back(mainPart, wordTestPart("document", "<w:body>" + body + "</w:body>"));
    // A part's relationships live in a _rels folder beside it, here word/_rels/document.xml.rels
    // by default.
    parts.emplace_back(folder + "_rels/" + fileName + ".rels", relationships);
    parts.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Target=\"" +
                           mainPart + "\"/></Relationships>");
    // Names are not compared with those above, so an extra part with the name of a built one is a
    // second entry, not a replacement.
    for (const auto &part : extraParts)
        parts.push_back(part);
    if (!stored)
        return writeZip(parts);
    ZipTestArchive archive;
    for (const auto &[name, data] : parts) {
        ZipTestEntry entry;
        entry.name = name;
        entry.data = data;
        entry.deflate = false;
        archive.entries.push_back(entry);
    }
    return writeZip(archive);
}

const WordParagraph &wordTestParagraphAt(const WordDocument &document, std::size_t sheet,
                                         std::size_t block)
{
    const WordBlockHandle &handle = document.sheets->at(sheet).blocks->at(block);
    // The kind has to be checked before the static_cast, which checks nothing itself. An index out
    // of range already throws in at().
    if (handle->kind() != WordBlockKind::paragraph)
        throw std::runtime_error("not a paragraph");
    return static_cast<const WordParagraph &>(*handle);
}

// A block that is not a paragraph gives "<table>", so positions in a list match the block indexes
// of its sheet.
std::vector<QStringList> wordSheetTexts(const WordDocument &document)
{
    std::vector<QStringList> out;
    for (const WordSheet &sheet : *document.sheets) {
        QStringList texts;
        for (const WordBlockHandle &block : *sheet.blocks)
            texts << (block->kind() == WordBlockKind::paragraph
                          ? static_cast<const WordParagraph &>(*block).text
                          : QStringLiteral("<table>"));
        out.push_back(texts);
    }
    return out;
}

} // namespace orvo::test
