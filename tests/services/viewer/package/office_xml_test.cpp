/*
 * Checks how Office XML parts are decoded, preflighted and read as events under a budget, along
 * with the helpers for hex colours and frozen lists. The event tests flatten a reader's output
 * into short strings, with a refusal as a last entry that starts with "!", so that order, content
 * and sentence can be compared at once. The block tests run the same bytes through two paths,
 * decoded whole and streamed in pieces, and require equal results. Texts are joined on both paths
 * first, since only their division may differ. A reader moves forward only, and needs a restart
 * before it can be read again.
 */
#include "services/viewer/package/office_xml.h"

#include "support/byte_blocks.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// In order, the limits are 1000 events, 128 nesting levels, 1000 attributes and 16384 characters
// for one piece of markup. The tests below place their inputs just at and just past these values.
const XmlBudget officeXmlTestBudget{1000, 128, 1000, 16384};

// The events as short strings, then "!" and the refusal sentence when there is one.
QStringList officeXmlEventsFrom(BoundedXmlEvents &events)
{
    QStringList seen;
    try {
        while (events.next()) {
            switch (events.kind()) {
            case XmlEventKind::declaration:
                seen << QStringLiteral("decl");
                break;
            case XmlEventKind::startElement:
                // Namespace declarations are left out of the attribute number: a tag with xmlns:w
                // and a="1" is written with 1. The attribute budget does count them, as the budget
                // test shows.
                seen << QStringLiteral("<") + events.qualifiedName().toString() +
                            QString::number(events.attributes().size()) +
                            (events.isSelfClosing() ? QStringLiteral("/") : QString());
                break;
            case XmlEventKind::endElement:
                seen << QStringLiteral("</") + events.qualifiedName().toString();
                break;
            case XmlEventKind::text:
                // Each text event stays an entry of its own here. Tests that compare streamed
                // input join neighbours afterwards with officeXmlJoinedTexts.
                seen << QStringLiteral("t:") + events.text().toString();
                break;
            case XmlEventKind::cdata:
                seen << QStringLiteral("cdata:") + events.text().toString();
                break;
            case XmlEventKind::comment:
                seen << QStringLiteral("c:") + events.text().toString();
                break;
            case XmlEventKind::processingInstruction:
                seen << QStringLiteral("pi:") + events.qualifiedName().toString();
                break;
            }
        }
    } catch (const OfficePackageRejected &rejected) {
        // The events already seen are kept and the sentence goes last, which is where
        // officeXmlOutcome and the block tests look for it.
        seen << QStringLiteral("!") + rejected.message();
    }
    return seen;
}

QStringList officeXmlEventsOf(const QString &text, XmlBudget budget = officeXmlTestBudget)
{
    // Building the reader is not covered by a try block, so the refusals compared in these tests,
    // those of the preflight included, must be thrown by next().
    BoundedXmlEvents events(text, budget);
    return officeXmlEventsFrom(events);
}

QString officeXmlOutcome(const QString &text, XmlBudget budget = officeXmlTestBudget)
{
    const QStringList events = officeXmlEventsOf(text, budget);
    // No event string starts with "!", so the mark cannot be mistaken for content. Input without
    // any events counts as "ok" as well.
    return !events.isEmpty() && events.last().startsWith(u'!') ? events.last().mid(1)
                                                               : QStringLiteral("ok");
}

QString nestedOfficeXml(int depth, const QString &inner = QString())
{
    // A depth of 2 around "x" gives <e><e>x</e></e>, so the inner text sits inside exactly that
    // many open elements.
    return QStringLiteral("<e>").repeated(depth) + inner + QStringLiteral("</e>").repeated(depth);
}

TEST(OfficeXmlEvents, HandsOutEventsInOrder)
{
    // The self-closing w:p yields one entry and no end event of its own. CDATA content comes out
    // raw, and the processing instruction is recorded by its name without its data.
    EXPECT_EQ(officeXmlEventsOf(QStringLiteral(
                  "<?xml version=\"1.0\"?><w:doc xmlns:w=\"urn:w\" a=\"1\"><w:p b=\"&gt;\"/>"
                  "x<!--note--><![CDATA[<raw>]]><?pi data?></w:doc>")),
              (QStringList{"decl", "<w:doc1", "<w:p1/", "t:x", "c:note", "cdata:<raw>", "pi:pi",
                           "</w:doc"}));
    // Empty text is not refused for lacking a root element; it simply has no events.
    EXPECT_TRUE(officeXmlEventsOf(QString()).isEmpty());
}

TEST(OfficeXmlEvents, StartsOverWhenRestarted)
{
    BoundedXmlEvents events(QStringLiteral("<a><b/></a>"), officeXmlTestBudget);
    int first = 0;
    while (events.next())
        ++first;
    // Asking again after the end must keep returning false rather than throw or begin anew.
    EXPECT_FALSE(events.next());
    // After the restart the count must again be 3, for <a>, <b/> and </a>. A position or an
    // open-element state left over from the first pass would change it.
    events.restart();
    int second = 0;
    while (events.next())
        ++second;
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 3);
}

TEST(OfficeXmlEvents, Budgets)
{
    // With 3 events allowed, <a>x</a> uses all of them, while <a><b/>x</a> needs 4 and is refused.
    const XmlBudget fewEvents{3, 128, 1000, 16384};
    // The attribute limit covers the whole document, not one element. One on <a> and two on <b>
    // make 3 and pass; an added xmlns:p makes 4 and is refused, though neither tag has more than
    // 2.
    const XmlBudget fewAttributes{1000, 128, 3, 16384};
    // A self-closing tag opens no level, so a leaf inside 128 open elements is accepted. The two
    // malformed sentences are distinct: the one about nesting is for an end tag when nothing is
    // open, while a wrong name or an element left open gets the plain one.
    const struct {
        const char *label;
        QString text;
        XmlBudget budget;
        const char *outcome;
    } cases[] = {
        {"128 levels", nestedOfficeXml(128), officeXmlTestBudget, "ok"},
        {"129 levels", nestedOfficeXml(129), officeXmlTestBudget,
         "This Office package contains deeply nested XML."},
        {"self-closing at level 129", nestedOfficeXml(128, QStringLiteral("<leaf/>")),
         officeXmlTestBudget, "ok"},
        {"three events", QStringLiteral("<a>x</a>"), fewEvents, "ok"},
        {"four events", QStringLiteral("<a><b/>x</a>"), fewEvents,
         "This Office package contains too many XML elements."},
        {"three attributes", QStringLiteral("<a x=\"1\"><b y=\"2\" z=\"3\"/></a>"), fewAttributes,
         "ok"},
        {"namespace declarations count",
         QStringLiteral("<a xmlns:p=\"urn:p\" x=\"1\"><b y=\"2\" z=\"3\"/></a>"), fewAttributes,
         "This Office package contains too many XML attributes."},
        {"stray end tag", QStringLiteral("</a>"), officeXmlTestBudget,
         "This Office package contains malformed XML nesting."},
        {"end tag after the root", QStringLiteral("<a></a></b>"), officeXmlTestBudget,
         "This Office package contains malformed XML nesting."},
        {"unclosed element", QStringLiteral("<a><b></b>"), officeXmlTestBudget,
         "This Office package contains malformed XML."},
        {"undeclared prefix", QStringLiteral("<w:a/>"), officeXmlTestBudget,
         "This Office package contains malformed XML."},
        {"mismatched end", QStringLiteral("<a></b>"), officeXmlTestBudget,
         "This Office package contains malformed XML."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(officeXmlOutcome(c.text, c.budget), QString::fromUtf8(c.outcome)) << c.label;
}

TEST(OfficeXmlEvents, EventsBeforeARefusalStayHandedOut)
{
    // With a budget of 2, <a> and <b/> are handed out and the text, as third event, brings the
    // refusal. A consumer must therefore expect a refusal after it has already acted on events.
    EXPECT_EQ(officeXmlEventsOf(QStringLiteral("<a><b/>x</a>"), XmlBudget{2, 128, 1000, 16384}),
              (QStringList{"<a0", "<b0/", "!This Office package contains too many XML elements."}));
}

TEST(OfficeXmlPreflight, MarkupRules)
{
    // The fixed characters around the value are 6 before and 2 after, hence the 8. The limit
    // leaves out the closing >, so 16385 characters with it is the longest tag accepted and 16386
    // is one too many.
    const QString tag16385 =
        QStringLiteral("<a b=\"") + QString(16385 - 8, u'x') + QStringLiteral("\">");
    const QString tag16386 =
        QStringLiteral("<a b=\"") + QString(16386 - 8, u'x') + QStringLiteral("\">");
    ASSERT_EQ(tag16385.size(), 16385);
    // An instruction is measured with its closing ?>, unlike a tag. The 6 fixed characters plus
    // 16378 make exactly 16384, which passes, and one more is refused.
    const QString pi16384 =
        QStringLiteral("<?p ") + QString(16384 - 6, u'x') + QStringLiteral("?>");
    ASSERT_EQ(pi16384.size(), 16384);
    // Comments have no length limit, and a document type inside one is plain content. A > inside
    // quotes does not end a tag. An unterminated tag is reported as oversized once it has passed
    // the limit and as malformed when the text ends sooner.
    const struct {
        const char *label;
        QString text;
        const char *outcome;
    } cases[] = {
        {"tag of 16385 with its >", tag16385 + QStringLiteral("</a>"), "ok"},
        {"tag of 16386 with its >", tag16386 + QStringLiteral("</a>"),
         "This Office package contains oversized XML markup."},
        {"unterminated long tag", QStringLiteral("<a b=\"") + QString(20000, u'x'),
         "This Office package contains oversized XML markup."},
        {"instruction of 16384", pi16384 + QStringLiteral("<a/>"), "ok"},
        {"instruction of 16385",
         QStringLiteral("<?p ") + QString(16384 - 5, u'x') + QStringLiteral("?><a/>"),
         "This Office package contains oversized XML markup."},
        {"long comment",
         QStringLiteral("<a><!--") + QString(40000, u'c') + QStringLiteral("--></a>"), "ok"},
        {"> inside a quoted value", QStringLiteral("<a b=\"x>y\" c='>'/>"), "ok"},
        {"doctype first", QStringLiteral("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"),
         "This Office package contains unsafe XML declarations."},
        {"doctype inside", QStringLiteral("<a><!DOCTYPE a></a>"),
         "This Office package contains unsafe XML declarations."},
        {"entity declaration", QStringLiteral("<a/><!ENTITY x \"y\">"),
         "This Office package contains unsafe XML declarations."},
        {"unterminated comment", QStringLiteral("<a/><!-- open"),
         "This Office package contains malformed XML."},
        {"unterminated CDATA", QStringLiteral("<a><![CDATA[ open</a>"),
         "This Office package contains malformed XML."},
        {"unterminated instruction", QStringLiteral("<?xml version=\"1.0\""),
         "This Office package contains malformed XML."},
        {"text ends inside a tag", QStringLiteral("<a b=\"1\""),
         "This Office package contains malformed XML."},
        {"doctype in a comment", QStringLiteral("<a><!-- <!DOCTYPE a> --></a>"), "ok"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(officeXmlOutcome(c.text), QString::fromUtf8(c.outcome)) << c.label;
}

TEST(OfficeXmlDecode, StrictUtf8)
{
    // The leading byte order mark is dropped and does not reach the reader as text.
    EXPECT_EQ(decodeOfficeXmlPart(QByteArray("\xef\xbb\xbf<a>\xc3\xa9</a>")),
              QStringLiteral("<a>\u00e9</a>"));
    // Only one mark is dropped; a second one is content and stays as U+FEFF.
    EXPECT_EQ(decodeOfficeXmlPart(QByteArray("\xef\xbb\xbf\xef\xbb\xbf<a/>")),
              QString(QChar(0xFEFF)) + QStringLiteral("<a/>"));
    EXPECT_EQ(decodeOfficeXmlPart(QByteArray()), QString());
    // The plain strict decoder keeps even the first mark, so removing it is the work of
    // decodeOfficeXmlPart alone.
    EXPECT_EQ(decodeStrictUtf8(QByteArray("\xef\xbb\xbf<a/>")),
              QString(QChar(0xFEFF)) + QStringLiteral("<a/>"));
    // Sequences and a U+FEFF that straddle or start the decoder's 1 MiB slices stay whole.
    const QByteArray straddling = QByteArray((1 << 20) - 1, 'a') + "\xc3\xa9" +
                                  QByteArray((1 << 20) - 3, 'b') + "\xef\xbb\xbf" + "z";
    // The byte C3 is at offset 1048575, the last of the first slice, and A9 opens the second. The
    // three bytes of U+FEFF start at 2097150, so they cross the next boundary at 2097152. Being
    // inside the text, that character must be kept.
    EXPECT_EQ(decodeOfficeXmlPart(straddling), QString((1 << 20) - 1, u'a') + QChar(0xE9) +
                                                   QString((1 << 20) - 3, u'b') + QChar(0xFEFF) +
                                                   u'z');
    // Each of these must be refused outright, not decoded with replacement characters. The first
    // has its lone lead byte at the very end of a full slice, where a decoder that carries bytes
    // over must still notice that nothing follows.
    const QByteArray invalid[] = {
        QByteArray((1 << 20) - 1, 'a') + "\xc3", // cut at the end of a slice
        QByteArray("<a>\xc3\x28</a>"),           // bad continuation
        QByteArray("<a>\xc0\xaf</a>"),           // overlong "/"
        QByteArray("<a>\xed\xa0\x80</a>"),       // encoded surrogate
        QByteArray("<a>\xf4\x90\x80\x80</a>"),   // past U+10FFFF
        QByteArray("<a>\xe2\x82"),               // cut at the end
        QByteArray("\xff"),
    };
    for (const QByteArray &bytes : invalid) {
        try {
            decodeOfficeXmlPart(bytes);
            // Reached only when decoding did not throw. The bytes are shown in hex because they
            // are not valid text.
            ADD_FAILURE() << "decoded " << bytes.toHex().constData();
        } catch (const OfficePackageRejected &rejected) {
            EXPECT_EQ(rejected.message(), u"This Office package contains unsafe or invalid XML.");
            // The string form puts the type name before the sentence, while message() gives the
            // sentence alone.
            EXPECT_EQ(
                rejected.toString(),
                u"OfficePackageRejected: This Office package contains unsafe or invalid XML.");
        }
    }
}

TEST(OfficeXmlHelpers, HexColours)
{
    // A colour is exactly six hex digits in either case, with no # and no spaces. The result gets
    // FF as its top byte, so "00ff7f" becomes 0xFF00FF7F and black is 0xFF000000, distinct from
    // having no colour.
    const struct {
        const char *text;
        std::optional<std::uint32_t> colour;
    } cases[] = {
        {"FFC000", 0xFFFFC000u},   {"00ff7f", 0xFF00FF7Fu}, {"000000", 0xFF000000u},
        {"#FFC000", std::nullopt}, {"FFC00", std::nullopt}, {"FFC0000", std::nullopt},
        {"FFC00G", std::nullopt},  {"", std::nullopt},      {" FFC00", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseOfficeHexColor(QString::fromUtf8(c.text)), c.colour) << c.text;
    // A null string is handled like the empty one in the table.
    EXPECT_EQ(parseOfficeHexColor(QString()), std::nullopt);
}

TEST(OfficeXmlHelpers, FrozenLists)
{
    std::vector<int> source{1, 2, 3};
    // Freezing a plain vector takes its own copy, so the 4 pushed into the source afterwards must
    // not show up.
    const FrozenOfficeList<int> frozen = freezeOfficeList(source);
    source.push_back(4);
    EXPECT_EQ(*frozen, (std::vector<int>{1, 2, 3}));
    // Here the handles themselves are compared, not the vectors behind them: freezing a frozen
    // list gives back an equal handle.
    EXPECT_EQ(freezeOfficeList(frozen), frozen);
    // A handle that holds no list is turned into one that holds an empty list, so the result can
    // be dereferenced without a check.
    const FrozenOfficeList<int> empty = freezeOfficeList(FrozenOfficeList<int>());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The events of a part read whole and read from blocks, with neighbouring texts joined: a reader
// fed in pieces may hand a text out in pieces.
const XmlBudget officeXmlBlocksBudget{1000, 128, 1000, 64};

QStringList officeXmlJoinedTexts(const QStringList &events)
{
    // The entries "t:a", "t:b", "c:n", "t:c" become "t:ab", "c:n", "t:c": the second prefix is cut
    // off with mid(2), and the comment keeps the last text separate.
    QStringList joined;
    for (const QString &event : events) {
        if (event.startsWith(u"t:") && !joined.isEmpty() && joined.back().startsWith(u"t:"))
            joined.back() += event.mid(2);
        else
            joined << event;
    }
    return joined;
}

QStringList officeXmlWholeEvents(const QByteArray &bytes)
{
    // A refusal during decoding comes before any reader exists and would escape the catch in
    // officeXmlEventsFrom, so it is turned into the same "!" form here.
    try {
        return officeXmlJoinedTexts(
            officeXmlEventsOf(decodeOfficeXmlPart(bytes), officeXmlBlocksBudget));
    } catch (const OfficePackageRejected &rejected) {
        return {QStringLiteral("!") + rejected.message()};
    }
}

QStringList officeXmlStreamedEvents(std::function<QByteArrayView()> blocks)
{
    // Nothing is decoded beforehand on this path: the reader gets the raw bytes, so even a bad
    // byte has to be reported by next().
    BoundedXmlEvents events(std::move(blocks), officeXmlBlocksBudget);
    return officeXmlJoinedTexts(officeXmlEventsFrom(events));
}

// A part read in blocks reads as it does whole, wherever the blocks are cut.
TEST(OfficeXmlBlocks, EveryCutReadsAsTheWholePart)
{
    // This sample mixes a byte order mark, two- and four-byte characters, both kinds of reference,
    // a comment, CDATA and an instruction, so that cuts fall inside each of them. Its declared
    // encoding does not match its UTF-8 bytes and must have no effect.
    const QByteArray part =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<sst xmlns=\"urn:s\">"
        "<!-- a note --><si><t>caf\xC3\xA9 &amp; &#x1F600; \xF0\x9F\x98\x80</t></si><si/>"
        "<si><r><t xml:space='preserve'> a </t></r><rPh><t>ph</t></rPh></si>"
        "<si><t><![CDATA[<raw>]]></t></si><?pi data?></sst>\n";
    const QStringList whole = officeXmlWholeEvents(part);
    // The whole reading is the yardstick for all cuts, so it has to be a successful one first.
    ASSERT_FALSE(whole.back().startsWith(u'!')) << whole.join(u'|').toStdString();
    EXPECT_EQ(whole.front(), u"decl");
    // The numeric reference and the raw four-byte sequence stand for the same character, which is
    // why the expected text ends with it twice.
    EXPECT_TRUE(whole.contains(QStringLiteral("t:caf\u00E9 & ") + QString::fromUcs4(U"\U0001F600") +
                               u' ' + QString::fromUcs4(U"\U0001F600")));
    EXPECT_TRUE(whole.contains(QStringLiteral("<si0/")));
    for (qsizetype cut = 0; cut <= part.size(); ++cut)
        EXPECT_EQ(officeXmlStreamedEvents(test::blocksCutAt(part, {cut})), whole)
            << "cut at " << cut;
    // With blocks of 1 to 4 bytes the four-byte character can never arrive with its neighbours in
    // one block, and at size 1 it is spread over four.
    for (qsizetype size = 1; size <= 5; ++size)
        EXPECT_EQ(officeXmlStreamedEvents(test::blocksOfSize(part, size)), whole)
            << "blocks of " << size;
    // Having no bytes, or only a byte order mark in two pieces, is an empty part and not a fault.
    EXPECT_EQ(officeXmlStreamedEvents(test::blocksCutAt(QByteArray(), {})), QStringList());
    EXPECT_EQ(officeXmlStreamedEvents(test::blocksCutAt("\xEF\xBB\xBF", {1})), QStringList());
}

TEST(OfficeXmlBlocks, FaultsKeepTheSentenceOfTheWholePart)
{
    // The whole part is decoded, then preflighted, then read: of several faults, the first of
    // those steps to fail tells, wherever in the part each fault lies.
    const QByteArray longTag = "<a " + QByteArray(80, 'b') + "/>";
    // In the case with the {{{ name, the sentence is that of the later end tag, not of the bad
    // name before it. In the case with </@>, the bytes D3 C1 decide, since C1 cannot continue a
    // sequence and a decoding fault outranks the markup faults ahead of it.
    const struct {
        const char *label;
        QByteArray xml;
        QString sentence;
    } cases[] = {
        {"a mismatched end tag before a document type", "<w><a></b><!DOCTYPE w></w>",
         "This Office package contains unsafe XML declarations."},
        {"a mismatched end tag before a bad byte", "<w><a></b>\xC0\x80</w>",
         "This Office package contains unsafe or invalid XML."},
        {"a declaration before a bad byte", "<w><!DOCTYPE w>\xFF</w>",
         "This Office package contains unsafe or invalid XML."},
        {"a mismatched end tag before an oversized tag", "<w></b>" + longTag + "</w>",
         "This Office package contains oversized XML markup."},
        {"an end tag that closes nothing", "<w/></w>",
         "This Office package contains malformed XML nesting."},
        {"a bad name before the root, then an end tag", "<{{{{{{{{{{{{--></w>",
         "This Office package contains malformed XML nesting."},
        {"a bad end tag before a declaration before a bad byte",
         "<w><a x=\"1\">r&amp;</@><!-+-  -c\xD3\xC1</w>",
         "This Office package contains unsafe or invalid XML."},
        {"a part ending inside a character", "<w>\xE2\x82",
         "This Office package contains unsafe or invalid XML."},
        {"a part ending inside a comment", "<w><!-- open",
         "This Office package contains malformed XML."},
        {"a part ending with its root open", "<w><c/>",
         "This Office package contains malformed XML."},
        {"too many elements", "<w>" + QByteArray("<c/>").repeated(1'000) + "</w>",
         "This Office package contains too many XML elements."},
    };
    for (const auto &c : cases) {
        const QStringList whole = officeXmlWholeEvents(c.xml);
        // Pins the sentence itself; the comparisons below only show that both paths agree.
        ASSERT_EQ(whole.back(), QStringLiteral("!") + c.sentence) << c.label;
        // Parts of up to 64 bytes are cut at each position. The one with a thousand <c/> tags has
        // 4007 bytes and is cut at every 97th.
        const qsizetype step = c.xml.size() > 64 ? 97 : 1;
        // The lists may differ before their last entry, because streaming can hand out events
        // ahead of a fault that makes whole decoding fail at once. Only the refusal has to match.
        for (qsizetype cut = 0; cut <= c.xml.size(); cut += step)
            EXPECT_EQ(officeXmlStreamedEvents(test::blocksCutAt(c.xml, {cut})).back(), whole.back())
                << c.label << ", cut at " << cut;
        EXPECT_EQ(officeXmlStreamedEvents(test::blocksOfSize(c.xml, 1)).back(), whole.back())
            << c.label << ", blocks of 1";
    }
}

} // namespace
} // namespace orvo
