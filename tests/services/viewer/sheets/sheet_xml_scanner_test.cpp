/*
 * Drives the worksheet scanner over parts given whole and checks what it reports and what it
 * refuses. A caller pulls events with next() until endOfDocument and, between two calls, asks the
 * scanner about the current tag or text span. Two helpers flatten such a run into strings, with a
 * refusal's sentence as the last one, so that well-formedness can be checked as a table of
 * outcomes. The remaining tests step the scanner by hand, because they look at raw spans,
 * attribute lookup, entity decoding or the state left after skipping a subtree.
 */
#include "services/viewer/sheets/sheet_xml_scanner.h"

#include "services/viewer/package/office_package_rejected.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvo {
namespace {

const QString kScannerMalformed = QStringLiteral("This Office package contains malformed XML.");

// Every event of the part as text: "<name", "</name", "'text'"; or the refusal's sentence.
QStringList scannerEvents(const QByteArray &xml)
{
    QStringList events;
    try {
        SheetXmlScanner scanner(xml);
        for (int event = scanner.next(); event != SheetXmlScanner::endOfDocument;
             event = scanner.next()) {
            // The name is fetched before the kind of event is looked at; for text it is simply not
            // used.
            const QString name = QString::fromUtf8(scanner.localName());
            if (event == SheetXmlScanner::startTag)
                events << QStringLiteral("<") + name +
                              (scanner.selfClosing() ? QStringLiteral("/") : QString());
            else if (event == SheetXmlScanner::endTag)
                events << QStringLiteral("</") + name;
            else
                events << QStringLiteral("'") +
                              scanner.decodeXmlText(scanner.textStart(), scanner.textEnd()) +
                              QStringLiteral("'");
        }
    } catch (const OfficePackageRejected &rejected) {
        events << rejected.message();
    }
    return events;
}

QString scannerOutcome(const QByteArray &xml)
{
    // Events start with "<" or a quote, so an entry starting with "This Office" can only be a
    // refusal. For an empty list value(-1) gives an empty string instead of reading out of range,
    // and that matches neither "ok" nor a sentence.
    const QStringList events = scannerEvents(xml);
    return events.isEmpty() || events.back().startsWith(u"This Office")
               ? events.value(events.size() - 1)
               : QStringLiteral("ok");
}

QByteArray scannerNested(int levels)
{
    // Two levels give <a><a></a></a>, so the number is the greatest depth reached.
    return QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
}

TEST(SheetXmlScanner, WellFormedness)
{
    // Several cases come in pairs around a rule: 128 levels pass and 129 do not, and an end tag
    // must repeat the prefix as well as the local name. Blanks, comments and instructions may
    // stand outside the root, but text and CDATA may not. C0 AF is an overlong form of "/" and ED
    // A0 80 encodes the surrogate U+D800; UTF-8 allows neither.
    const struct {
        const char *label;
        QByteArray xml;
        QString outcome;
    } cases[] = {
        {"empty part", "", kScannerMalformed},
        {"ends inside an element", "<a><b>", kScannerMalformed},
        {"second root", "<a/><b/>", kScannerMalformed},
        {"text outside the root", "<a/>x", kScannerMalformed},
        {"blanks, comments and instructions outside",
         "<?xml version=\"1.0\"?>\n<!-- c --><a/> \n<?pi x?>", QStringLiteral("ok")},
        {"attribute right after a value", "<a x=\"1\"y=\"2\"/>", kScannerMalformed},
        {"attribute right after the name", "<a\"x\"/>", kScannerMalformed},
        {"same prefix in the end tag", "<x:a></x:a>", QStringLiteral("ok")},
        {"other prefix in the end tag", "<x:a></y:a>", kScannerMalformed},
        {"end tag of another element", "<a><b></a></b>", kScannerMalformed},
        {"stray slash", "<a / >", kScannerMalformed},
        {"missing quote", "<a x=1/>", kScannerMalformed},
        {"less-than in a value", "<a x=\"<\"/>", kScannerMalformed},
        {"empty local name", "<x:></x:>", kScannerMalformed},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", kScannerMalformed},
        {"document type", "<!DOCTYPE a><a/>",
         QStringLiteral("This Office package contains unsafe XML declarations.")},
        {"128 levels", scannerNested(128), QStringLiteral("ok")},
        {"129 levels", scannerNested(129),
         QStringLiteral("This Office package contains deeply nested XML.")},
        {"invalid UTF-8", "<a>\xC0\xAF</a>",
         QStringLiteral("This Office package contains unsafe or invalid XML.")},
        {"encoded surrogate", "<a>\xED\xA0\x80</a>",
         QStringLiteral("This Office package contains unsafe or invalid XML.")},
        {"byte-order mark", "\xEF\xBB\xBF<a/>", QStringLiteral("ok")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scannerOutcome(c.xml), c.outcome) << c.label;
}

TEST(SheetXmlScanner, EventsTextAndCdata)
{
    // The prefix r: is gone because the helper uses local names. Text and the CDATA next to it
    // stay two events, and the comment gives none. The helper decodes every span, which is why
    // &amp; inside the CDATA appears as "&" here.
    EXPECT_EQ(scannerEvents("<r:a x='1'><b/>t&amp;u<![CDATA[<raw&amp;>]]><!--c--></r:a>"),
              (QStringList{"<a", "<b/", "'t&u'", "'<raw&>'", "</a"}));
    // CDATA is as written: its span is not decoded by the caller.
    SheetXmlScanner scanner("<a><![CDATA[x&amp;]]></a>");
    scanner.next();
    ASSERT_EQ(scanner.next(), SheetXmlScanner::text);
    EXPECT_TRUE(scanner.cdata());
    // The raw span still has all six characters; a caller checks cdata() to know that it must not
    // decode them.
    EXPECT_EQ(QString::fromUtf8(scanner.span(scanner.textStart(), scanner.textEnd())), u"x&amp;");
}

TEST(SheetXmlScanner, OnlyTheFirst256AttributesCanBeLookedUp)
{
    // n0 to n299 take positions 0 to 299 and x:t comes last at 300. Position 255 is the last that
    // a lookup finds, so n256 and t both give -1.
    QByteArray tag = "<a";
    for (int i = 0; i < 300; ++i)
        tag += " n" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    tag += " x:t=\"s\"/>";
    SheetXmlScanner scanner(tag);
    ASSERT_EQ(scanner.next(), SheetXmlScanner::startTag);
    EXPECT_EQ(scanner.attributeIndex("n255"), 255);
    EXPECT_EQ(scanner.attributeIndex("n256"), -1);
    EXPECT_EQ(scanner.attributeIndex("t"), -1);
    // The attributes past the first 256 are not a fault: the tag is still read to its end and the
    // part finishes normally.
    EXPECT_EQ(scanner.next(), SheetXmlScanner::endOfDocument);

    // A lookup goes by local name, so "t" finds x:t. The comparison is of the whole value, so "s"
    // does not pass for "str".
    SheetXmlScanner typed("<c x:t=\"s\" r=\"A&#49;\"/>");
    typed.next();
    EXPECT_TRUE(typed.attributeEquals("t", "s"));
    EXPECT_FALSE(typed.attributeEquals("t", "str"));
    EXPECT_FALSE(typed.attributeEquals("r", "A1")); // raw, not decoded
    EXPECT_EQ(typed.attributeValue(typed.attributeIndex("r")), u"A1");
}

TEST(SheetXmlScanner, EntityDecoding)
{
    // Both names are unknown and stay as written. The longer one is followed by &amp;, which shows
    // that decoding picks up again after a reference it gave up on.
    const QByteArray name31(31, 'a');
    const QByteArray name32(32, 'a');
    // What cannot be decoded is kept character for character, never dropped or refused: unknown
    // names, a reference without its semicolon, no digits, a hexadecimal digit without the x,
    // U+0000, a surrogate, and a number above U+10FFFF.
    const struct {
        QByteArray text;
        QString decoded;
    } cases[] = {
        {"&amp;", QStringLiteral("&")},
        {"&lt;&gt;&quot;&apos;", QStringLiteral("<>\"'")},
        {"&#65;&#x42;&#X43;", QStringLiteral("ABC")},
        {"&#x1F600;", QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"&unknown;", QStringLiteral("&unknown;")},
        {"&amp", QStringLiteral("&amp")},
        {"&" + name31 + ";", QStringLiteral("&") + QString::fromLatin1(name31) + u';'},
        {"&" + name32 + ";&amp;",
         QStringLiteral("&") + QString::fromLatin1(name32) + QStringLiteral(";&")},
        {"&#0;", QStringLiteral("&#0;")},
        {"&#xD800;", QStringLiteral("&#xD800;")},
        {"&#x110000;", QStringLiteral("&#x110000;")},
        {"&#;&#x;&#1a;", QStringLiteral("&#;&#x;&#1a;")},
        {"a&&amp;b", QStringLiteral("a&&b")},
    };
    for (const auto &c : cases) {
        // The text needs an element around it, as text outside the root is refused.
        const QByteArray xml = "<a>" + c.text + "</a>";
        SheetXmlScanner scanner(xml);
        scanner.next();
        ASSERT_EQ(scanner.next(), SheetXmlScanner::text) << c.text.constData();
        EXPECT_EQ(scanner.decodeXmlText(scanner.textStart(), scanner.textEnd()), c.decoded)
            << c.text.constData();
    }
}

TEST(SheetXmlScanner, SkipToPassesOverASubtree)
{
    // The </d> in the comment and the one in the CDATA must not end the skip; the real end tag is
    // the one with a blank before ">".
    SheetXmlScanner scanner(
        "<w><d><r><c><v>1</v></c><!-- </d> --><![CDATA[</d>]]></r></d ><x/></w>");
    scanner.next();
    scanner.next();
    ASSERT_EQ(scanner.depth(), 2);
    const auto [start, end] = scanner.skipTo(2);
    EXPECT_TRUE(scanner.span(start, end).contains("<v>1</v>"));
    EXPECT_EQ(scanner.depth(), 1);
    EXPECT_EQ(scanner.next(), SheetXmlScanner::startTag);
    EXPECT_EQ(scanner.localName(), "x");
    EXPECT_EQ(scanner.next(), SheetXmlScanner::endTag);
    EXPECT_EQ(scanner.next(), SheetXmlScanner::endOfDocument);

    // The part ends with d still open, so the skip has nothing to stop at and refuses; asking
    // again, for another depth, refuses as well.
    SheetXmlScanner unfinished("<w><d><c>");
    unfinished.next();
    unfinished.next();
    EXPECT_THROW(unfinished.skipTo(2), OfficePackageRejected);
    EXPECT_THROW(unfinished.skipTo(3), OfficePackageRejected);
}

} // namespace
} // namespace orvo
