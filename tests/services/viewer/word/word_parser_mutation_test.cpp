/*
 * Damages a rich Word package at random and checks that the reader either returns a usable
 * document or throws WordRejected with one of its known sentences. Each round builds a fresh
 * package, mutates one part chosen by the round number and in some rounds the zipped bytes as
 * well, then parses the result and extracts its text. One random generator runs through all
 * rounds, so each round depends on the draws made before it.
 */
#include "services/viewer/word/word_parser.h"

#include "services/viewer/word/word_text.h"
#include "support/word_test_package.h"
#include "support/xml_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// A package whose parts reach most of the reader's branches.
test::WordTestPackage wordMutationBase()
{
    // Ids tie the parts together: styles Heading1 and Strong, list 1, footnote 1 and the rId
    // relationships must match on both sides, or the reader would not follow the reference and
    // that branch would go untested. The order of extraParts matters as well, because the test
    // picks header, picture and chart by index 0, 1 and 2. The PNG holds zero bytes, so its length
    // of 33 is given explicitly; without it the array would end at the first zero.
    test::WordTestPackage package;
    package.styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\"/></w:pPr></w:pPrDefault>"
        "</w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
        "<w:name w:val=\"Normal\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading1\">"
        "<w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/><w:outlineLvl w:val=\"0\"/></w:pPr>"
        "<w:rPr><w:b/><w:sz w:val=\"32\"/><w:rFonts w:asciiTheme=\"majorHAnsi\"/></w:rPr>"
        "</w:style><w:style w:type=\"character\" w:styleId=\"Strong\"><w:rPr><w:b/></w:rPr>"
        "</w:style>";
    package.numbering =
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
        "<w:numFmt w:val=\"lowerRoman\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" "
        "w:hanging=\"360\"/></w:pPr></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/>"
        "<w:lvlText w:val=\"\xEF\x82\xB7\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\">"
        "<w:abstractNumId w:val=\"0\"/></w:num>";
    package.footnotes = "<w:footnote w:type=\"separator\" w:id=\"-1\"/><w:footnote w:id=\"1\">"
                        "<w:p><w:r><w:footnoteRef/><w:t>note</w:t></w:r></w:p></w:footnote>";
    package.body =
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
        "<w:hyperlink r:id=\"rIdL\"><w:r><w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr><w:t>link"
        "</w:t></w:r></w:hyperlink><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText>"
        "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r><w:r>"
        "<w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:br w:type=\"page\"/><w:sym "
        "w:char=\"2022\"/>"
        "<w:tab/></w:r></w:p><w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
        "<w:type w:val=\"continuous\"/></w:sectPr></w:pPr><w:r><w:t>end</w:t></w:r></w:p>"
        "<w:tbl><w:tblPr><w:tblBorders><w:insideH w:val=\"single\" w:sz=\"8\"/></w:tblBorders>"
        "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
        "<w:tr><w:trPr><w:tblHeader/><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr>"
        "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>h</w:t></w:r></w:p></w:tc>"
        "</w:tr><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/><w:vAlign w:val=\"center\"/>"
        "</w:tcPr><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:p>"
        "<w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr>"
        "<w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/>"
        "<a:graphic><a:graphicData uri=\"x/picture\"><a:blip r:embed=\"rIdP\"/></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r><w:r><w:drawing><wp:anchor><a:graphic>"
        "<a:graphicData uri=\"x/chart\"><c:chart r:id=\"rIdC\"/></a:graphicData></a:graphic>"
        "</wp:anchor></w:drawing></w:r><w:r><w:pict><v:shape style=\"width:1in\"><v:textbox>"
        "<w:txbxContent><w:p><w:r><w:t>box</w:t></w:r><w:r><w:pict><v:textbox><w:txbxContent>"
        "<w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></w:r></w:p>"
        "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/><w:pgMar w:top=\"1440\"/>"
        "</w:sectPr>";
    package.extraParts = {
        {"word/header1.xml", test::wordTestPart("hdr", "<w:p><w:r><w:t>head</w:t></w:r></w:p>")},
        {"word/media/image1.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02"
                                             "\x08\x02\0\0\0\0\0\0\0",
                                             33)},
        {"word/charts/chart1.xml",
         "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
         "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title></c:chart></c:chartSpace>"}};
    package.extraRelationships =
        "<Relationship Id=\"rIdP\" Target=\"media/image1.png\"/>"
        "<Relationship Id=\"rIdC\" Target=\"charts/chart1.xml\"/>"
        "<Relationship Id=\"rIdH\" Target=\"header1.xml\"/><Relationship Id=\"rIdL\" "
        "Target=\"https://example.com\" TargetMode=\"External\"/>";
    return package;
}

// Takes the text by value, so the caller's array is untouched until it assigns the result. The
// generator is passed by reference, so successive calls draw different mutations. The character
// string holds mostly XML punctuation, such as brackets, quotes and entity signs.
QByteArray wordMutated(QByteArray text, std::mt19937_64 &rng)
{
    return test::mutatedXml(std::move(text), rng, "<>/=\"'&;:#x_ 0-9", 40);
}

// Damaged parts are read or refused with a sentence; nothing else escapes and nothing crashes
// (the suite runs under the sanitizers). The sentences are the package reader's, the XML
// helpers' and the reader's own.
TEST(WordMutation, DamagedPartsAreReadOrRefused)
{
    // The fixed seed gives the same sequence of draws on every run. Starting the loop at a later
    // round, or adding a draw, changes the mutations that follow, so a failing round has to be
    // reached by running the ones before it.
    std::mt19937_64 rng(53);
    int refused = 0;
    int read = 0;
    for (int round = 0; round < 300; ++round) {
        test::WordTestPackage package = wordMutationBase();
        QByteArray *part = nullptr;
        // With 300 rounds each of the six cases comes up 50 times.
        switch (round % 6) {
        case 0:
            part = &package.body;
            break;
        case 1:
            part = &package.styles;
            break;
        case 2:
            part = &package.numbering;
            break;
        case 3:
            part = &package.footnotes;
            break;
        case 4:
            part = &package.extraParts[0].second;
            break;
        default: // the picture or the chart
            // Round 5 gives 5 / 6 % 2 = 0, the picture at index 1, and round 11 gives 1, the chart
            // at index 2. They alternate, so each gets 25 rounds.
            part = &package.extraParts[1 + round / 6 % 2].second;
            break;
        }
        *part = wordMutated(*part, rng);
        // The package must be zipped after the mutation, since part points into it.
        QByteArray bytes = package.bytes();
        // This happens in 42 of the 300 rounds. Because 7 and 6 share no factor, the damaged
        // container meets each kind of damaged part in turn rather than always the same one.
        if (round % 7 == 6)
            bytes = wordMutated(bytes, rng);
        // Only WordRejected is caught. Any other exception leaves the test body and fails the
        // test, which is how an unexpected error type shows up.
        try {
            const WordDocument document = parseDocx(bytes);
            // Even a document that lost its content must have at least one sheet, and every sheet
            // at least one block.
            ASSERT_FALSE(document.sheets->empty());
            for (const WordSheet &sheet : *document.sheets)
                ASSERT_FALSE(sheet.blocks->empty());
            // The text is not compared with anything. Extracting it walks the parsed document, so
            // a structure that parses but cannot be walked fails here, and the round counts as
            // read only afterwards.
            wordDocumentText(document);
            ++read;
        } catch (const WordRejected &rejected) {
            // The message must be one of the fixed sentences, so raw parser errors cannot reach
            // the user. The first check is a prefix because several sentences begin that way, such
            // as those for malformed and for deeply nested XML.
            const QString sentence = rejected.message();
            EXPECT_TRUE(sentence.startsWith(u"This Office ") ||
                        sentence == u"This file is not a Word document." ||
                        sentence == u"Encrypted or unsupported Office packages cannot be "
                                    u"previewed.")
                << sentence.toStdString();
            ++refused;
        }
    }
    // Without both counts the test could pass while every round went the same way, for example if
    // the base package itself were refused.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

} // namespace
} // namespace orvo
