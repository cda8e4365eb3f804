/*
 * Tests how XML text becomes a tree of SlideXmlNode and how that tree is searched.
 * SlideXmlNode::parse takes the text, a budget and a callback for the event count, then returns
 * the root or throws OfficePackageRejected. Tests about content wrap a fragment through
 * slideXmlTestParse, which declares the namespace prefixes; those about the root itself or about
 * refusals call parse directly.
 */
#include "services/viewer/slides/slide_xml.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The second value is the nesting limit, which the depth test below probes at 128 and 129; change
// them together.
const XmlBudget slideXmlTestBudget{1000000, 128, 1000000, 65536};

// The leading space lets this follow an element name directly.
const char *const slideXmlTestNamespaces =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// `body` inside a root element that declares the usual prefixes.
SlideXmlNode slideXmlTestParse(const QString &body, std::int64_t *events = nullptr)
{
    const QString text = QStringLiteral("<p:sld") + QLatin1String(slideXmlTestNamespaces) + u'>' +
                         body + QStringLiteral("</p:sld>");
    // The count is written only if the caller asked for it, so events may be null.
    return SlideXmlNode::parse(text, slideXmlTestBudget, [&](std::int64_t count) {
        if (events)
            *events = count;
    });
}

QStringList slideXmlTestChildNames(const SlideXmlNode &node)
{
    QStringList names;
    for (const SlideXmlNode &child : node.children())
        names << child.name().toString();
    return names;
}

TEST(SlideXmlNode, KeepsTheTextOfTElementsOnly)
{
    // Entities, character references and CDATA are resolved: x&#x41;y gives xAy, as 0x41 is A.
    // Only the element's own characters count, so the u inside t adds nothing, and "out" and
    // "side" meet as "outside".
    const struct {
        const char *body;
        const char *text;
    } cases[] = {
        {"<a:t>A &amp; B</a:t>", "A & B"},
        {"<a:t>one <![CDATA[<two>]]> three</a:t>", "one <two> three"},
        {"<a:t>   </a:t>", "   "},
        {"<a:t/>", ""},
        {"<a:t>x&#x41;y</a:t>", "xAy"},
        {"<a:t>out<a:u>in</a:u>side</a:t>", "outside"},
    };
    for (const auto &testCase : cases) {
        const SlideXmlNode root = slideXmlTestParse(QString::fromUtf8(testCase.body));
        ASSERT_EQ(root.children().size(), 1u) << testCase.body;
        EXPECT_EQ(root.children()[0].text(), QString::fromUtf8(testCase.text)) << testCase.body;
    }
    // Neither r nor rPr is a t element, so " text " and " more " are dropped.
    const SlideXmlNode run = slideXmlTestParse(QStringLiteral("<a:r> text <a:rPr/> more </a:r>"));
    EXPECT_EQ(run.text(), QString());
    EXPECT_EQ(run.children()[0].text(), QString());
    EXPECT_EQ(run.children()[0].children()[0].text(), QString());
}

TEST(SlideXmlNode, ResolvesAlternateContentInPlace)
{
    // A block gives way to the children of its Fallback if it has one, else to those of its
    // Choice, and to nothing if it has neither. In the last case the outer Choice holds another
    // block, which is resolved in turn and leaves graphicFrame.
    const struct {
        const char *block;
        QStringList names;
    } cases[] = {
        {"<mc:AlternateContent><mc:Choice Requires=\"x\"><p:sp/></mc:Choice>"
         "<mc:Fallback><p:pic/></mc:Fallback></mc:AlternateContent>",
         {"before", "pic", "after"}},
        {"<mc:AlternateContent><mc:Choice Requires=\"x\"><p:sp/><p:cxnSp/></mc:Choice>"
         "</mc:AlternateContent>",
         {"before", "sp", "cxnSp", "after"}},
        {"<mc:AlternateContent/>", {"before", "after"}},
        {"<mc:AlternateContent><mc:Choice><mc:AlternateContent><mc:Fallback><p:graphicFrame/>"
         "</mc:Fallback></mc:AlternateContent></mc:Choice></mc:AlternateContent>",
         {"before", "graphicFrame", "after"}},
    };
    // The before and after siblings show that the replacements land at the block's own position.
    for (const auto &testCase : cases) {
        const SlideXmlNode root =
            slideXmlTestParse(QStringLiteral("<p:before/>") + QString::fromUtf8(testCase.block) +
                              QStringLiteral("<p:after/>"));
        EXPECT_EQ(slideXmlTestChildNames(root), testCase.names) << testCase.block;
    }
}

TEST(SlideXmlNode, TellsPrefixedAttributesFromPlainOnes)
{
    // x:tx1 stands before the plain tx1 with another value, so a listing that ignored prefixes
    // would also show dk2.
    const SlideXmlNode root = slideXmlTestParse(
        QStringLiteral("<p:cNvPr id=\"4\" name=\"Title 3\"/><a:blip r:embed=\"rId2\"/>"
                       "<a:clrMap xmlns:x=\"urn:x\" bg1=\"lt1\" x:tx1=\"dk2\" tx1=\"dk1\"/>"));
    const SlideXmlNode &shape = root.children()[0];
    EXPECT_EQ(shape.attr(u"id"), QStringLiteral("4"));
    EXPECT_EQ(shape.attr(u"name"), QStringLiteral("Title 3"));
    // Neither lookup falls back to the other: relAttr skips the plain id, and attr skips the
    // prefixed embed below.
    EXPECT_EQ(shape.relAttr(u"id"), std::nullopt);
    const SlideXmlNode &blip = root.children()[1];
    EXPECT_EQ(blip.attr(u"embed"), std::nullopt);
    EXPECT_EQ(blip.relAttr(u"embed"), QStringLiteral("rId2"));

    QStringList plain;
    root.children()[2].attributes(
        [&](const QString &name, const QString &value) { plain << name + u'=' + value; });
    EXPECT_EQ(plain, (QStringList{"bg1=lt1", "tx1=dk1"}));
    // The prefix need not be r for relAttr to match.
    EXPECT_EQ(root.children()[2].relAttr(u"tx1"), QStringLiteral("dk2"));
    EXPECT_EQ(root.children()[2].relAttr(u"x"), std::nullopt);
    for (const SlideXmlAttribute &attribute : root.rawAttributes()) {
        EXPECT_NE(attribute.prefix, QStringLiteral("xmlns"));
        EXPECT_NE(attribute.name, QStringLiteral("xmlns"));
    }
    // The root carries nothing but namespace declarations, and those are not kept as attributes.
    EXPECT_TRUE(root.rawAttributes().empty());
}

TEST(SlideXmlNode, DropsADefaultNamespaceDeclaration)
{
    const SlideXmlNode root =
        SlideXmlNode::parse(QStringLiteral("<sld xmlns=\"urn:d\" show=\"0\"><txBody/></sld>"),
                            slideXmlTestBudget, [](std::int64_t) {});
    ASSERT_EQ(root.rawAttributes().size(), 1u);
    EXPECT_EQ(root.rawAttributes()[0].name, QStringLiteral("show"));
    // An element in a default namespace is still found by its local name.
    EXPECT_NE(root.child(u"txBody"), nullptr);
}

TEST(SlideXmlNode, LooksChildrenUpByLocalName)
{
    // The two txBody elements differ in prefix, and P differs from p in case: prefixes are
    // ignored, case is not. child gives the first match, childrenNamed both in document order.
    const SlideXmlNode root = slideXmlTestParse(
        QStringLiteral("<p:txBody n=\"1\"/><a:p/><a:txBody n=\"2\"/><a:p/><a:P/>"));
    ASSERT_NE(root.child(u"txBody"), nullptr);
    EXPECT_EQ(root.child(u"txBody")->attr(u"n"), QStringLiteral("1"));
    QStringList found;
    for (const SlideXmlNode &body : root.childrenNamed(u"txBody"))
        found << *body.attr(u"n");
    EXPECT_EQ(found, (QStringList{"1", "2"}));
    int paragraphs = 0;
    for (const SlideXmlNode &p : root.childrenNamed(u"p")) {
        EXPECT_EQ(p.name().toString(), QStringLiteral("p"));
        ++paragraphs;
    }
    EXPECT_EQ(paragraphs, 2);
    EXPECT_EQ(root.child(u"missing"), nullptr);
    EXPECT_EQ(root.attr(u"missing"), std::nullopt);
}

TEST(SlideXmlNode, FirstTopLevelElementIsTheRootAndIsNotResolved)
{
    // The XML declaration and comment before the root are passed over. Alternate content is
    // replaced among a parent's children, so as the root it stays, with Fallback as a visible
    // child.
    const SlideXmlNode root =
        SlideXmlNode::parse(QStringLiteral("<?xml version=\"1.0\"?><!-- c --><mc:AlternateContent "
                                           "xmlns:mc=\"urn:mc\"><mc:Fallback><pic/></mc:Fallback>"
                                           "</mc:AlternateContent>"),
                            slideXmlTestBudget, [](std::int64_t) {});
    EXPECT_EQ(root.name().toString(), QStringLiteral("AlternateContent"));
    EXPECT_EQ(slideXmlTestChildNames(root), QStringList{"Fallback"});
}

TEST(SlideXmlNode, CountsEventsOnceAlsoWhenRefused)
{
    // An events value of -1 leaves the count unchecked, and a null refusal means that parsing must
    // succeed. The third case counts start a, start b, the text, end b and end a: 5. The document
    // type is refused before it is counted, hence 0.
    const struct {
        const char *text;
        std::int64_t events;
        const char *refusal;
    } cases[] = {
        {"", 0, "This Office package contains malformed XML."},
        {"<!-- only a comment -->", 1, "This Office package contains malformed XML."},
        {"<a><b>x</b></a>", 5, nullptr},
        {"<a><b></a>", -1, "This Office package contains malformed XML."},
        {"<!DOCTYPE a><a/>", 0, "This Office package contains unsafe XML declarations."},
    };
    for (const auto &testCase : cases) {
        // Reset for each case, so calls can show that the count is reported exactly once, even
        // when parse throws.
        int calls = 0;
        std::int64_t events = -1;
        QString refusal;
        try {
            SlideXmlNode::parse(QString::fromUtf8(testCase.text), slideXmlTestBudget,
                                [&](std::int64_t count) {
                                    ++calls;
                                    events = count;
                                });
        } catch (const OfficePackageRejected &rejected) {
            refusal = rejected.message();
        }
        EXPECT_EQ(calls, 1) << testCase.text;
        if (testCase.events >= 0) {
            EXPECT_EQ(events, testCase.events) << testCase.text;
        }
        EXPECT_EQ(refusal, testCase.refusal ? QString::fromUtf8(testCase.refusal) : QString())
            << testCase.text;
    }
}

TEST(SlideXmlNode, RefusesNestingDeeperThanTheBudget)
{
    // At 128 each element adds a start and an end, 256 events in all. At 129 the innermost start
    // is refused before it is counted, which leaves the 128 starts before it.
    for (const int depth : {128, 129}) {
        const QString text =
            QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
        QString refusal;
        std::int64_t events = 0;
        try {
            SlideXmlNode::parse(text, slideXmlTestBudget, [&](std::int64_t n) { events = n; });
        } catch (const OfficePackageRejected &rejected) {
            refusal = rejected.message();
        }
        if (depth == 128) {
            EXPECT_EQ(refusal, QString());
            EXPECT_EQ(events, 256);
        } else {
            EXPECT_EQ(refusal, QStringLiteral("This Office package contains deeply nested XML."));
            EXPECT_EQ(events, 128);
        }
    }
}

TEST(SlideXmlNode, SharesOneNameAmongElements)
{
    const SlideXmlNode root = slideXmlTestParse(QStringLiteral("<a:p/><a:p/>"));
    // Addresses are compared, not characters: both names must view the same buffer, so equal but
    // separate copies would fail.
    EXPECT_EQ(root.children()[0].name().data(), root.children()[1].name().data());
}

} // namespace
} // namespace orvo
