// The events of a part read in blocks must be those of the whole part, wherever the blocks are
// cut, and a damaged part must be refused with the sentence the whole part gets.

#include "services/viewer/package/office_xml.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <vector>

namespace orvo {
namespace {

// The numbers bound events, nesting levels, attributes and the length of one piece of markup, in
// that order. At 64 the 43-character XML declaration used below still passes, while an
// 85-character tag is refused.
const XmlBudget xmlBlocksBudget{1000, 128, 1000, 64};

// Blocks of `bytes` that end at each of `cuts` (ascending) and at its end.
std::function<QByteArrayView()> xmlBlocksCutAt(const QByteArray &bytes, std::vector<qsizetype> cuts)
{
    // The end of the bytes is always the last cut, so the tail after the caller's last cut is
    // handed out too. With no cuts at all, the bytes come as one block.
    cuts.push_back(bytes.size());
    // Both positions sit behind shared pointers because a std::function may be copied. Every copy
    // then goes on from the same place instead of starting again.
    auto next = std::make_shared<std::size_t>(0);
    auto from = std::make_shared<qsizetype>(0);
    // The byte array is captured by value, so the views handed out keep their storage while the
    // callable lives, even when the caller passed a temporary.
    return [bytes, cuts, next, from]() -> QByteArrayView {
        while (*next < cuts.size()) {
            const qsizetype to = cuts[(*next)++];
            // A cut at 0, at the end or given twice spans no bytes and is skipped. An empty view
            // is therefore returned only once the bytes are used up, and again on each later call.
            if (to > *from) {
                const QByteArrayView block = QByteArrayView(bytes).sliced(*from, to - *from);
                *from = to;
                return block;
            }
        }
        return {};
    };
}

std::function<QByteArrayView()> xmlBlocksOfSize(const QByteArray &bytes, qsizetype size)
{
    // The size must be positive, or the loop would never advance. Five bytes in blocks of 2 give
    // cuts at 2 and 4, and the end added by xmlBlocksCutAt makes the blocks 2, 2 and 1 bytes long.
    std::vector<qsizetype> cuts;
    for (qsizetype at = size; at < bytes.size(); at += size)
        cuts.push_back(at);
    return xmlBlocksCutAt(bytes, cuts);
}

// The events as short strings, texts of neighbouring text events joined (a reader fed in pieces
// may hand a text out in pieces), then "!" and the refusal sentence when there is one.
QStringList xmlBlocksEvents(BoundedXmlEvents &events)
{
    QStringList seen;
    try {
        while (events.next()) {
            switch (events.kind()) {
            case XmlEventKind::declaration:
                seen << QStringLiteral("decl");
                break;
            case XmlEventKind::startElement:
                // The digit is the number of attributes and the slash marks a self-closing tag, so
                // <si/> becomes "<si0/".
                seen << QStringLiteral("<") + events.qualifiedName().toString() +
                            QString::number(events.attributes().size()) +
                            (events.isSelfClosing() ? QStringLiteral("/") : QString());
                break;
            case XmlEventKind::endElement:
                seen << QStringLiteral("</") + events.qualifiedName().toString();
                break;
            case XmlEventKind::text:
                // Only texts with no other event between them are joined. A comment or CDATA
                // section in the middle still keeps two texts apart, as it does in the whole part.
                if (!seen.isEmpty() && seen.back().startsWith(u"t:"))
                    seen.back() += events.text();
                else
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
        // Events handed out before the refusal stay in the list, so the sentence is always its
        // last entry. The fault test relies on that when it calls back().
        seen << QStringLiteral("!") + rejected.message();
    }
    return seen;
}

QStringList xmlBlocksWholeEvents(const QByteArray &bytes)
{
    // Decoding can refuse the bytes before there is a reader, so that refusal needs its own catch.
    // The list then holds the sentence alone.
    try {
        BoundedXmlEvents events(decodeOfficeXmlPart(bytes), xmlBlocksBudget);
        return xmlBlocksEvents(events);
    } catch (const OfficePackageRejected &rejected) {
        return {QStringLiteral("!") + rejected.message()};
    }
}

QStringList xmlBlocksStreamedEvents(std::function<QByteArrayView()> blocks)
{
    // The reader is built outside any try block, so a refusal has to come from next() to end up in
    // the list.
    BoundedXmlEvents events(std::move(blocks), xmlBlocksBudget);
    return xmlBlocksEvents(events);
}

TEST(OfficeXmlBlocks, EveryCutReadsAsTheWholePart)
{
    // The declaration names ISO-8859-1 but the bytes are UTF-8, and the expected text holds one é
    // for C3 A9, so the declared encoding must not steer the decoding.
    const QByteArray part =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<sst xmlns=\"urn:s\">"
        "<!-- a note --><si><t>caf\xC3\xA9 &amp; &#x1F600; \xF0\x9F\x98\x80</t></si><si/>"
        "<si><r><t xml:space='preserve'> a </t></r><rPh><t>ph</t></rPh></si>"
        "<si><t><![CDATA[<raw>]]></t></si><?pi data?></sst>\n";
    const QStringList whole = xmlBlocksWholeEvents(part);
    // Without this check, a part refused in the same way whole and in blocks would pass every
    // comparison below.
    ASSERT_FALSE(whole.back().startsWith(u'!')) << whole.join(u'|').toStdString();
    EXPECT_EQ(whole.front(), u"decl");
    EXPECT_TRUE(whole.contains(QStringLiteral("t:caf\u00E9 & ") + QString::fromUcs4(U"\U0001F600") +
                               u' ' + QString::fromUcs4(U"\U0001F600")));
    EXPECT_TRUE(whole.contains(QStringLiteral("<si0/")));
    // Cuts at 0 and at the full size give a single block. Those between split the byte order mark,
    // the two- and four-byte characters, the references and the markup delimiters at each of their
    // bytes.
    for (qsizetype cut = 0; cut <= part.size(); ++cut)
        EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksCutAt(part, {cut})), whole) << "cut at " << cut;
    for (qsizetype size = 1; size <= 5; ++size)
        EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksOfSize(part, size)), whole)
            << "blocks of " << size;
    // Empty input and a lone byte order mark, here split after its first byte, give neither events
    // nor a refusal.
    EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksCutAt(QByteArray(), {})), QStringList());
    EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksCutAt("\xEF\xBB\xBF", {1})), QStringList());
}

TEST(OfficeXmlBlocks, FaultsKeepTheSentenceOfTheWholePart)
{
    // The whole part is decoded, then preflighted, then read: of several faults, the first of
    // those steps to fail tells, wherever in the part each fault lies.
    const QByteArray longTag = "<a " + QByteArray(80, 'b') + "/>";
    // The long tag has 3 + 80 + 2 = 85 characters against a limit of 64. In the last case <w> and
    // 999 of the <c/> tags use up the 1000 events, so the thousandth <c/> is refused.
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
        const QStringList whole = xmlBlocksWholeEvents(c.xml);
        ASSERT_EQ(whole.back(), QStringLiteral("!") + c.sentence) << c.label;
        // Long parts are cut at every 97th byte to keep the run short: the 4007-byte part gets 42
        // cuts instead of 4008.
        const qsizetype step = c.xml.size() > 64 ? 97 : 1;
        // Only the last entries are compared, because a reader fed in blocks may hand out events
        // before it reaches a fault that stops the whole part at decoding.
        for (qsizetype cut = 0; cut <= c.xml.size(); cut += step)
            EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksCutAt(c.xml, {cut})).back(), whole.back())
                << c.label << ", cut at " << cut;
        EXPECT_EQ(xmlBlocksStreamedEvents(xmlBlocksOfSize(c.xml, 1)).back(), whole.back())
            << c.label << ", blocks of 1";
    }
}

} // namespace
} // namespace orvo
