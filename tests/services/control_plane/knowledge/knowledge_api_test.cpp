/*
 * Tests the calls for knowledge sources and citations against a scripted server, both in what they
 * send and in how they judge the replies. A malformed reply has to fail with a fixed sentence that
 * tells a bad list or result from a bad source inside it. Bad arguments have to fail before
 * anything is sent, which the tests show by a request count of zero. The server keeps a record of
 * requests, so the tests clear it between steps that inspect it.
 */
#include "core/json.h"
#include "services/control_plane/knowledge/knowledge.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

// One source serves as the answer to different requests, so its name and scope do not echo what a
// test sent.
const QByteArray kKnowledgeSourceJson =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Docs","scope":"shared","path":"","enabled":true})";

QByteArray knowledgeSourceReply()
{
    return QByteArray(R"({"source":)") + kKnowledgeSourceJson + '}';
}

// Repeats one source, so the ids in the list repeat too, and a list of 20 is accepted all the
// same. A count of 0 gives an empty array.
QByteArray knowledgeSourceList(int count)
{
    QByteArray list = R"({"sources":[)";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + kKnowledgeSourceJson;
    return list + "]}";
}

class KnowledgeApiTest : public test::GatewayTest {
protected:
    // The record must hold just the request under test, so a test that makes several calls clears
    // it before the next check.
    void expectSent(const QByteArray &method, const QByteArray &path, const QByteArray &body)
    {
        const auto sent = onlyRequest();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.path, path);
        EXPECT_EQ(sent.query, QByteArray());
        EXPECT_EQ(sent.body, body);
        // Skips the first header name and compares the next four in order, so a change in the
        // order of sending fails here as well.
        EXPECT_EQ(sent.headerNames().mid(1, 4),
                  (QList<QByteArray>{"accept", "authorization", "user-agent", "content-type"}));
        // A request without a body still carries a content type, text/plain, even when it is a GET
        // or a DELETE.
        EXPECT_EQ(sent.header("content-type"), body.isEmpty()
                                                   ? QByteArray("text/plain; charset=utf-8")
                                                   : QByteArray("application/json"));
    }
};

TEST_F(KnowledgeApiTest, ListHoldsAtMostTwentySources)
{
    // Both ends of the accepted range; the 21 sources below are the first number refused.
    for (int count : {0, 20}) {
        server.clearRequests();
        server.replyOnce("GET", "/v1/knowledge/sources",
                         ScriptedReply::json(200, knowledgeSourceList(count)));
        EXPECT_EQ(test::await(gateway->knowledgeSources().listKnowledgeSources()).size(), count);
        expectSent("GET", "/v1/knowledge/sources", "");
    }
    for (const QByteArray &body :
         {knowledgeSourceList(21), QByteArray("{}"), QByteArray(R"({"sources":{}})")}) {
        server.replyOnce("GET", "/v1/knowledge/sources", ScriptedReply::json(200, body));
        expectFixedFailure(
            failureOf(gateway->knowledgeSources().listKnowledgeSources()),
            QStringLiteral("The Orvo server returned an invalid Knowledge source list."));
    }
    // The list itself is well formed but its entry is not, so the sentence speaks of the source
    // and not of the list.
    server.replyOnce("GET", "/v1/knowledge/sources",
                     ScriptedReply::json(200, R"({"sources":[{"id":"x"}]})"));
    expectFixedFailure(failureOf(gateway->knowledgeSources().listKnowledgeSources()),
                       QStringLiteral("The Orvo server returned an invalid Knowledge source."));
}

TEST_F(KnowledgeApiTest, CreateSendsTheTrimmedNameAndTheBotOnlyWhenGiven)
{
    // Set with reply and not replyOnce, because both creates below are answered by it.
    server.reply("POST", "/v1/knowledge/sources", ScriptedReply::json(200, knowledgeSourceReply()));
    // The name is padded with spaces, a no-break space and U+FEFF, and all of them have to be
    // trimmed.
    test::await(gateway->knowledgeSources().createKnowledgeSource(
        QStringLiteral("bot-1"), QStringLiteral(" \u00a0Docs\ufeff "), QStringLiteral("a/b"),
        QStringLiteral("workspace"), QStringLiteral("file")));
    expectSent(
        "POST", "/v1/knowledge/sources",
        R"({"name":"Docs","scope":"workspace","bot_id":"bot-1","path":"a/b","target_kind":"file"})");

    server.clearRequests();
    // The reply is not compared with the request.
    const auto source = test::await(gateway->knowledgeSources().createKnowledgeSource(
        std::nullopt, QStringLiteral("Shared"), QString(), QStringLiteral("shared"),
        QStringLiteral("folder")));
    EXPECT_EQ(source.name, QStringLiteral("Docs"));
    // Without a bot the bot_id key is left out, not sent as null. The empty path is still sent, as
    // an empty string.
    expectSent("POST", "/v1/knowledge/sources",
               R"({"name":"Shared","scope":"shared","path":"","target_kind":"folder"})");
}

TEST_F(KnowledgeApiTest, CreateRefusesBadSourcesBeforeAnyRequest)
{
    struct Case {
        std::optional<QString> botId;
        QString name;
        QString path;
        QString scope;
        QString targetKind;
        QString sentence;
    };
    const QString invalid = QStringLiteral("The selected Knowledge source is invalid.");
    const QString bot = QStringLiteral("bot-1");
    const QString folder = QStringLiteral("folder");
    const QString workspace = QStringLiteral("workspace");
    const QString shared = QStringLiteral("shared");
    // The rows cover how the fields depend on each other as well as their own limits: shared takes
    // no bot, workspace needs one, and a file needs a path. A name may not be blank, 81 units long
    // or contain a tab, and a path may not climb with "..". Only the malformed bot has a sentence
    // of its own.
    const Case cases[] = {
        {bot, QStringLiteral("Docs"), QString(), shared, folder, invalid},
        {std::nullopt, QStringLiteral("Docs"), QString(), workspace, folder, invalid},
        {bot, QStringLiteral("  "), QString(), workspace, folder, invalid},
        {bot, QString(81, u'n'), QString(), workspace, folder, invalid},
        {bot, QStringLiteral("a\tb"), QString(), workspace, folder, invalid},
        {bot, QStringLiteral("Docs"), QString(), QStringLiteral("account"), folder, invalid},
        {bot, QStringLiteral("Docs"), QString(), workspace, QStringLiteral("dir"), invalid},
        {bot, QStringLiteral("Docs"), QString(), workspace, QStringLiteral("file"), invalid},
        {bot, QStringLiteral("Docs"), QStringLiteral("a/../b"), workspace, folder, invalid},
        {QStringLiteral("-bot"), QStringLiteral("Docs"), QString(), workspace, folder,
         QStringLiteral("This teammate ID is invalid.")},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(gateway->knowledgeSources().createKnowledgeSource(
                               c.botId, c.name, c.path, c.scope, c.targetKind)),
                           c.sentence);
    // Checked once after the loop, so a request sent by any row would show here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(KnowledgeApiTest, SourceChangesUseTheLowerCasedId)
{
    // Built from kRunId while the calls below pass kRunIdUpper, so the scripted reply matches only
    // if the client lower-cases the id.
    const QByteArray path = "/v1/knowledge/sources/" + kRunId.toUtf8();
    server.reply("PATCH", path, ScriptedReply::json(200, knowledgeSourceReply()));
    test::await(gateway->knowledgeSources().updateKnowledgeSource(kRunIdUpper, false));
    expectSent("PATCH", path, R"({"enabled":false})");

    server.clearRequests();
    server.reply("POST", path + "/reindex", ScriptedReply::json(200, knowledgeSourceReply()));
    test::await(gateway->knowledgeSources().reindexKnowledgeSource(kRunIdUpper));
    expectSent("POST", path + "/reindex", "");

    server.clearRequests();
    server.replyOnce("DELETE", path, ScriptedReply::json(200, R"({"removed":true})"));
    test::await(gateway->knowledgeSources().removeKnowledgeSource(kRunIdUpper));
    expectSent("DELETE", path, "");

    // A removal counts only when removed is the boolean true. The text "true", a false and a
    // missing key all fail alike.
    for (const QByteArray &body : {QByteArray(R"({"removed":"true"})"),
                                   QByteArray(R"({"removed":false})"), QByteArray("{}")}) {
        server.replyOnce("DELETE", path, ScriptedReply::json(200, body));
        expectFixedFailure(
            failureOf(gateway->knowledgeSources().removeKnowledgeSource(kRunId)),
            QStringLiteral("The Orvo server returned an invalid Knowledge removal result."));
    }

    // The refused removals above did reach the server, so the record has to be emptied before the
    // count can show that bad ids send nothing.
    server.clearRequests();
    const QString badId = QStringLiteral("source-1");
    const QString sentence = QStringLiteral("This Knowledge source ID is invalid.");
    expectFixedFailure(failureOf(gateway->knowledgeSources().updateKnowledgeSource(badId, true)),
                       sentence);
    expectFixedFailure(failureOf(gateway->knowledgeSources().removeKnowledgeSource(badId)),
                       sentence);
    expectFixedFailure(failureOf(gateway->knowledgeSources().reindexKnowledgeSource(badId)),
                       sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(KnowledgeApiTest, AddingAnAttachmentChecksTheResult)
{
    const QByteArray path = "/v1/computers/bot-1/attachments/" + kRunId.toUtf8() + "/knowledge";
    server.replyOnce("POST", path,
                     ScriptedReply::json(200, QByteArray(R"({"already_included":true,"source":)") +
                                                  kKnowledgeSourceJson + '}'));
    // The awaited value is the reply's already_included flag, not the source that comes with it.
    EXPECT_TRUE(test::await(gateway->knowledgeSources().addAttachmentToKnowledge(
        QStringLiteral("bot-1"), kRunIdUpper)));
    expectSent("POST", path, "");

    struct Case {
        QByteArray body;
        QString sentence;
    };
    // The first row has both a bad flag and an empty source, and the sentence for the result wins,
    // so the flag is judged before the source's contents. A missing source is a fault of the
    // result, while a source with bad contents gets the sentence for sources.
    const Case cases[] = {
        {R"({"already_included":"no","source":{}})",
         QStringLiteral("The Orvo server returned an invalid Knowledge result.")},
        {R"({"already_included":false})",
         QStringLiteral("The Orvo server returned an invalid Knowledge result.")},
        {R"({"already_included":false,"source":{"id":"x"}})",
         QStringLiteral("The Orvo server returned an invalid Knowledge source.")},
    };
    for (const Case &c : cases) {
        server.replyOnce("POST", path, ScriptedReply::json(200, c.body));
        expectFixedFailure(failureOf(gateway->knowledgeSources().addAttachmentToKnowledge(
                               QStringLiteral("bot-1"), kRunId)),
                           c.sentence);
    }

    server.clearRequests();
    // Both ids are bad here, and the sentence shows that the teammate is checked first. The next
    // call has a good teammate and so gets as far as the attachment.
    expectFixedFailure(failureOf(gateway->knowledgeSources().addAttachmentToKnowledge(
                           QStringLiteral("-bot"), QStringLiteral("nope"))),
                       QStringLiteral("This teammate ID is invalid."));
    expectFixedFailure(failureOf(gateway->knowledgeSources().addAttachmentToKnowledge(
                           QStringLiteral("bot-1"), QStringLiteral("nope"))),
                       QStringLiteral("This attachment ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(KnowledgeApiTest, CitationMetadataAndDownload)
{
    const QByteArray path = "/v1/computers/bot-1/knowledge/citations/" + kRunId.toUtf8();
    // The size and the SHA-256 are those of the three bytes "abc", which the download below
    // returns, so the two replies fit together.
    server.reply("GET", path,
                 ScriptedReply::json(200, R"({"citation":{"filename":"a.pdf","size_bytes":3,
        "sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","location":{"page":4}}})"));
    const auto metadata = test::await(
        gateway->knowledgeCitations().getKnowledgeCitation(QStringLiteral("bot-1"), kRunIdUpper));
    EXPECT_EQ(metadata.initialPdfPage(), 4);
    expectSent("GET", path, "");

    server.clearRequests();
    server.reply("GET", path + "/download", ScriptedReply{.status = 200, .body = "abc"});
    const QByteArray bytes = test::await(gateway->knowledgeCitations().downloadKnowledgeCitation(
        QStringLiteral("bot-1"), kRunIdUpper));
    // Metadata and bytes come from separate requests; this call checks one against the other and
    // hands back the bytes.
    EXPECT_EQ(verifyKnowledgeCitationBytes(metadata, bytes), QByteArray("abc"));
    EXPECT_EQ(onlyRequest().path, path + "/download");
    EXPECT_EQ(onlyRequest().header("accept"), QByteArray("application/octet-stream"));

    // Drops the "abc" reply, so that the oversized body answers the next download.
    server.clearReplies();
    // The limit is 10 * 1024 * 1024 = 10485760 bytes, and this body is one byte longer.
    server.reply("GET", path + "/download",
                 ScriptedReply{.status = 200, .body = QByteArray(10'485'761, 'x')});
    expectFixedFailure(failureOf(gateway->knowledgeCitations().downloadKnowledgeCitation(
                           QStringLiteral("bot-1"), kRunId)),
                       QStringLiteral("The attachment exceeds Orvo\u2019s 10 MB limit."));

    server.clearRequests();
    // The citation is checked before the bot.
    expectFixedFailure(failureOf(gateway->knowledgeCitations().getKnowledgeCitation(
                           QStringLiteral("-bot"), QStringLiteral("orvo://source/x"))),
                       QStringLiteral("This document citation is invalid."));
    // The same bad teammate with a valid citation id: now the teammate is what gets reported.
    expectFixedFailure(failureOf(gateway->knowledgeCitations().downloadKnowledgeCitation(
                           QStringLiteral("-bot"), kRunId)),
                       QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
