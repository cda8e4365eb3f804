/*
 * Pins down which Knowledge source records, citation metadata, citation links and citation bytes
 * are accepted and which are refused. The record tests start from one valid JSON object, change it
 * through knowledgeWith and parse the result, so a surprise can be traced to the key that was
 * changed. Source records and citations each have a single refusal sentence, whichever field is
 * wrong. The last two tests cover text and data around the records: a link has to match from first
 * to last character, and bytes are handed back when they fit the size and digest in the metadata.
 */
#include "core/crypto.h"
#include "core/json.h"
#include "services/control_plane/knowledge/knowledge.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Compared as whole strings, so rewording the parser's message means changing it here too. The
// sentence doesn't say which field failed, which is why the table tests print the key and value
// themselves.
const QString kKnowledgeSourceSentence =
    QStringLiteral("The Orvo server returned an invalid Knowledge source.");
const QString kKnowledgeCitationSentence =
    QStringLiteral("The Orvo server returned invalid document citation metadata.");

// A valid folder source. The id is in upper case so that lower-casing shows in the result, and the
// kinds, status, counts and times are left out so that their defaults can be seen.
Json knowledgeWorkspaceSource()
{
    return parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Docs","scope":"workspace",
        "bot_id":"bot-1","path":"notes/a b","enabled":true})");
}

// Replaces (or, for a null `value` given as "erase", removes) one key of `base`.
Json knowledgeWith(Json base, const char *key, const Json &value)
{
    // The marker is the exact string "<erase>". The is_string test has to come first, because
    // get<std::string>() throws on a number or null. A real JSON null is stored as null, which
    // keeps a missing key and a null one apart.
    if (value.is_string() && value.get<std::string>() == "<erase>")
        base.erase(key);
    else
        base[key] = value;
    return base;
}

TEST(KnowledgeSourceRecord, ReadsDefaultsAndLowerCasesTheId)
{
    const KnowledgeSourceReference source =
        KnowledgeSourceReference::fromJson(knowledgeWorkspaceSource());
    EXPECT_EQ(source.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(source.botId, QStringLiteral("bot-1"));
    // Neither kind is in the fixture, so "folder" and "path" here are the defaults.
    EXPECT_EQ(source.targetKind, QStringLiteral("folder"));
    EXPECT_EQ(source.referenceKind, QStringLiteral("path"));
    EXPECT_FALSE(source.isAttachmentReference());
    EXPECT_EQ(source.status, std::nullopt);
    EXPECT_EQ(source.lastScanAt, std::nullopt);

    Json attachment = knowledgeWorkspaceSource();
    attachment["reference_kind"] = "attachment";
    attachment["target_kind"] = "file";
    attachment["status"] = "partial";
    // Zero has to survive as a real count and not turn into an absent one.
    attachment["document_count"] = 0;
    // Eighty characters is still accepted; the table in the next test refuses 81.
    attachment["error_code"] = QString(80, u'x').toStdString();
    const KnowledgeSourceReference read = KnowledgeSourceReference::fromJson(attachment);
    EXPECT_TRUE(read.isAttachmentReference());
    EXPECT_EQ(read.documentCount, 0);
    EXPECT_EQ(read.status, QStringLiteral("partial"));
}

TEST(KnowledgeSourceRecord, AcceptedAndRejectedFields)
{
    struct Case {
        const char *key;
        Json value;
        bool accepted;
    };
    // This emoji is one code point but two UTF-16 units, so 80 of them make a QString of size 160.
    // The name passes with 80 and fails with one more letter, which shows the limit counts code
    // points and not QString units.
    const QString emoji80 = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80);
    // Each row changes one key of an otherwise valid record. Some rows depend on the JSON type:
    // indexed_count 3.0 is refused although it is whole, and a null target_kind passes like a
    // missing one. The NUL path needs its explicit length of 3, since a plain literal would end at
    // "a", a valid path. Times are accepted from 0 up to and including 4102444800.
    const Case cases[] = {
        {"path", "", true}, // the workspace root
        {"path", QString(2048, u'p').toStdString(), true},
        {"path", QString(2049, u'p').toStdString(), false},
        {"path", "/a", false},
        {"path", "a\\b", false},
        {"path", "a//b", false},
        {"path", "a/", false},
        {"path", "./a", false},
        {"path", "../a", false},
        {"path", "a/../b", false},
        {"path", std::string("a\0b", 3), false},
        {"path", "tab\there", true}, // other control characters pass; views escape them
        {"name", emoji80.toStdString(), true},
        {"name", (emoji80 + u'x').toStdString(), false},
        {"name", "a\tb", false},
        {"name", "", false},
        {"scope", "account", false},
        {"bot_id", "", false},
        {"bot_id", "<erase>", false},
        {"bot_id", 5, false},
        {"target_kind", "dir", false},
        {"target_kind", nullptr, true},
        {"reference_kind", "link", false},
        {"enabled", "true", false},
        {"enabled", "<erase>", false},
        {"status", "done", false},
        {"error_code", "Bad", false},
        {"error_code", QString(81, u'x').toStdString(), false},
        {"document_count", -1, false},
        {"document_count", 2.5, false},
        {"indexed_count", 3.0, false},
        {"chunk_count", "3", false},
        {"id", "source-1", false},
        {"last_scan_at", 0, true},
        {"last_scan_at", 4102444800LL, true},
        {"last_scan_at", 4102444801LL, false},
        {"last_scan_at", -1, false},
        {"last_scan_at", "2024-01-01T00:00:00Z", false},
        {"last_indexed_at", true, false},
    };
    for (const Case &c : cases) {
        const Json value = knowledgeWith(knowledgeWorkspaceSource(), c.key, c.value);
        // The parsed record is dropped; what counts is whether parsing failed and with which
        // sentence. An accepted row must give nullopt.
        const auto failure = localFailure([&] { KnowledgeSourceReference::fromJson(value); });
        if (c.accepted)
            EXPECT_EQ(failure, std::nullopt) << c.key << " " << c.value.dump();
        else
            EXPECT_EQ(failure, kKnowledgeSourceSentence) << c.key << " " << c.value.dump();
    }
}

TEST(KnowledgeSourceRecord, FilePathsAndSharedSources)
{
    // An empty path means the workspace root, which is fine for a folder but can't name a file.
    // The same path passes in the table above, where the target kind is the default.
    Json file = knowledgeWith(knowledgeWorkspaceSource(), "target_kind", "file");
    file["path"] = "";
    EXPECT_EQ(localFailure([&] { KnowledgeSourceReference::fromJson(file); }),
              kKnowledgeSourceSentence);

    // The fixture's bot_id is still "bot-1" here, and a shared source may not belong to a bot.
    // Setting it to null below makes the same object valid, so the later steps depend on this
    // order.
    Json shared = knowledgeWith(knowledgeWorkspaceSource(), "scope", "shared");
    EXPECT_EQ(localFailure([&] { KnowledgeSourceReference::fromJson(shared); }),
              kKnowledgeSourceSentence);
    shared["bot_id"] = nullptr;
    EXPECT_EQ(KnowledgeSourceReference::fromJson(shared).botId, std::nullopt);
    // Times arrive in seconds and may have a fraction, unlike the counts: 1.5 becomes 1500
    // milliseconds.
    shared["last_scan_at"] = 1.5;
    EXPECT_EQ(KnowledgeSourceReference::fromJson(shared).lastScanAt,
              Instant::fromMillis(1500, true));
    // A value that isn't an object gives the same sentence as a bad field, not a raw JSON type
    // error.
    EXPECT_EQ(localFailure([] { KnowledgeSourceReference::fromJson(Json::array()); }),
              kKnowledgeSourceSentence);
}

// Size 3 and this digest belong to the bytes "abc", which the byte test below relies on, so change
// them together. The upper-case extension and page 2 serve the PDF page test.
Json knowledgeCitation()
{
    return parsed(R"({"filename":"Report.PDF","size_bytes":3,
        "sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "location":{"page":2}})");
}

TEST(KnowledgeCitationRecord, Rejections)
{
    struct Case {
        const char *name;
        Json value;
    };
    // Builds a fresh citation for every call, so no row sees the change made by another.
    auto with = [](const char *key, const Json &value) {
        return knowledgeWith(knowledgeCitation(), key, value);
    };
    // Citations are strict about unknown keys, both at the top level and inside location. The
    // location object itself is required, and a page must be an integer of at least 1, so 1.0
    // fails as well as 0. The size 10485761 is one byte more than 10 MiB.
    const Case cases[] = {
        {"extra key", with("extra", 1)},
        {"location extra key", with("location", parsed(R"({"page":1,"column":2})"))},
        {"no location", with("location", "<erase>")},
        {"location list", with("location", Json::array())},
        {"page 0", with("location", parsed(R"({"page":0})"))},
        {"page real", with("location", parsed(R"({"page":1.0})"))},
        {"empty sheet", with("location", parsed(R"({"sheet":""})"))},
        {"long sheet", with("location", Json{{"sheet", QString(129, u's').toStdString()}})},
        {"ocr text", with("location", parsed(R"({"ocr":"yes"})"))},
        {"too large", with("size_bytes", 10485761)},
        {"negative size", with("size_bytes", -1)},
        {"upper-case digest", with("sha256", QString(64, u'A').toStdString())},
        {"short digest", with("sha256", QString(63, u'a').toStdString())},
        {"dot dot", with("filename", "..")},
        {"dot", with("filename", ".")},
        {"slash", with("filename", "a/b")},
        {"backslash", with("filename", "a\\b")},
        {"control", with("filename", "a\x7f")},
        {"256 code points", with("filename", QString(256, u'n').toStdString())},
        {"empty name", with("filename", "")},
        {"not an object", Json::array()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { KnowledgeCitationMetadata::fromJson(c.value); }),
                  kKnowledgeCitationSentence)
            << c.name;

    // The accepted side of the filename limit: 255 characters pass, while the table refuses 256.
    // An empty document of size 0 is valid too.
    EXPECT_EQ(
        KnowledgeCitationMetadata::fromJson(with("filename", QString(255, u'n').toStdString()))
            .filename.size(),
        255);
    EXPECT_EQ(KnowledgeCitationMetadata::fromJson(with("size_bytes", 0)).sizeBytes, 0);
    // Null location fields count as absent and are not type errors, so nothing is left to build a
    // label from.
    const auto nulls = KnowledgeCitationMetadata::fromJson(
        with("location", parsed(R"({"page":null,"sheet":null,"line_start":null,"ocr":null})")));
    EXPECT_EQ(nulls.locationLabel(), std::nullopt);
}

TEST(KnowledgeCitationRecord, LocationLabelsAndPdfPage)
{
    struct Case {
        const char *location;
        std::optional<QString> label;
    };
    const Case cases[] = {
        {R"({"page":3,"ocr":true})", QStringLiteral("Scanned page 3")},
        {R"({"page":3,"ocr":false,"sheet":"S"})", QStringLiteral("Page 3")},
        {R"({"sheet":"S","line_start":4,"line_end":9})",
         QStringLiteral("Sheet S \u00b7 Lines 4\u20139")},
        {R"({"sheet":"S"})", QStringLiteral("Sheet S")},
        {R"({"line_start":4,"line_end":4})", QStringLiteral("Line 4")},
        {R"({"line_start":9,"line_end":4})", QStringLiteral("Lines 9\u20134")},
        {R"({"line_start":7})", QStringLiteral("Line 7")},
        {R"({"line_end":5,"paragraph":2})", QStringLiteral("Paragraph 2")},
        {R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto metadata = KnowledgeCitationMetadata::fromJson(
            knowledgeWith(knowledgeCitation(), "location", parsed(c.location)));
        EXPECT_EQ(metadata.locationLabel(), c.label) << c.location;
    }

    // A start page needs both a PDF filename, matched without regard to case, and a page in the
    // location. The two checks after this take away one of them each.
    EXPECT_EQ(KnowledgeCitationMetadata::fromJson(knowledgeCitation()).initialPdfPage(), 2);
    EXPECT_EQ(KnowledgeCitationMetadata::fromJson(
                  knowledgeWith(knowledgeCitation(), "filename", "Report.docx"))
                  .initialPdfPage(),
              std::nullopt);
    EXPECT_EQ(KnowledgeCitationMetadata::fromJson(
                  knowledgeWith(knowledgeCitation(), "location", Json::object()))
                  .initialPdfPage(),
              std::nullopt);
}

TEST(KnowledgeCitationLinkParse, WholeLowerCaseLinksOnly)
{
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(KnowledgeCitationLink::parse(QStringLiteral("orvo://source/") + id), id);
    // Each text spoils the valid link in one way: an upper-case hex digit, a trailing slash, an
    // upper-case scheme, a trailing newline and a leading space. The newline matters because a "$"
    // in a regular expression can also match just before a final one.
    for (const QString &text :
         {QStringLiteral("orvo://source/0F8fad5b-d9cb-469f-a165-70867728950e"),
          QStringLiteral("orvo://source/") + id + u'/', QStringLiteral("ORVO://source/") + id,
          QStringLiteral("orvo://source/") + id + u'\n', QStringLiteral(" orvo://source/") + id})
        EXPECT_EQ(KnowledgeCitationLink::parse(text), std::nullopt) << text.toStdString();
}

TEST(KnowledgeCitationBytes, VerifiedOnlyWhenSizeAndDigestMatch)
{
    const auto metadata = KnowledgeCitationMetadata::fromJson(knowledgeCitation()); // "abc"
    EXPECT_EQ(verifyKnowledgeCitationBytes(metadata, "abc"), QByteArray("abc"));
    // "abd" has the right size but the wrong digest; the other two are one byte too short and one
    // too long.
    for (const QByteArray &bytes : {QByteArray("abd"), QByteArray("ab"), QByteArray("abcd")}) {
        const auto failure =
            test::controlPlaneFailure([&] { verifyKnowledgeCitationBytes(metadata, bytes); });
        // ASSERT ends the test here, because the lines below dereference the optional.
        ASSERT_TRUE(failure) << bytes.toStdString();
        EXPECT_EQ(
            failure->message(),
            QStringLiteral("This document changed or is no longer available from its source."));
        EXPECT_EQ(failure->code(), QStringLiteral("citation_changed"));
        // The mismatch is found locally and not in an HTTP reply, so there is no status code to
        // report.
        EXPECT_EQ(failure->statusCode(), std::nullopt);
    }
}

} // namespace
} // namespace orvo
