#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Hand-made Word packages for the Word reader's tests: every part is given as XML text, so each
// test shows the XML it reads, and the parts left out are absent.
namespace orvo {
struct WordDocument;
class WordParagraph;
} // namespace orvo

namespace orvo::test {

// The namespace declarations of the prefixes the tests' XML uses (w, r, mc, a, wp, v).
extern const QByteArray kWordTestNamespaces;

struct WordTestPackage {
    QByteArray body;      // the children of w:body in word/document.xml
    QByteArray styles;    // the children of w:styles; absent when empty
    QByteArray numbering; // the children of w:numbering; absent when empty
    QByteArray footnotes; // the children of w:footnotes; absent when empty
    QByteArray theme;     // the whole theme part; absent when empty
    // More parts (name, text), and more Relationship elements of the main part.
    std::vector<std::pair<QByteArray, QByteArray>> extraParts;
    QByteArray extraRelationships;
    QByteArray mainPart = "word/document.xml";
    bool stored = false; // parts stored uncompressed (large repetitive ones)

    QByteArray bytes() const;
};

// A part whose root is w:`root` around `children`, with the namespaces declared.
QByteArray wordTestPart(const QByteArray &root, const QByteArray &children);
// A paragraph of one run with this text and run properties.
QByteArray wordTestParagraph(const QByteArray &text, const QByteArray &runProperties = {},
                             const QByteArray &paragraphProperties = {});

// Paragraph `block` of sheet `sheet`; throws when there is none.
const WordParagraph &wordTestParagraphAt(const WordDocument &document, std::size_t sheet,
                                         std::size_t block);
// The texts of the blocks of every sheet, one list per sheet.
std::vector<QStringList> wordSheetTexts(const WordDocument &document);

} // namespace orvo::test
