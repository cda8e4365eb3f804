#include "home_presenting_fixture.h"

#include "services/store/app_store.h"

namespace orvo {
namespace {

using test::PresentingHomeTest;
using test::ScriptedReply;
using test::serverRunId;

const QString kCitedSource = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QByteArray kCitationPath =
    "/v1/computers/bot-a/knowledge/citations/0f8fad5b-d9cb-469f-a165-70867728950e";
// SHA-256 of "abc".
const char *const kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const QString kSourceChangedNotice =
    QStringLiteral("This document source is no longer available or has changed.");

class HomeCitations : public PresentingHomeTest {
protected:
    void SetUp() override
    {
        PresentingHomeTest::SetUp();
        ChatMessage message;
        message.id = QStringLiteral("run:") + serverRunId(3) + QStringLiteral(":assistant");
        message.role = MessageRole::assistant;
        message.botId = QStringLiteral("bot-a");
        message.content = QStringLiteral("See orvo://source/") + kCitedSource;
        message.createdAt = world.clock.nowLocal();
        test::await(world.store->upsertMessage(conversation->id, message, {}));
        reply = std::make_shared<const ChatMessage>(message);
    }

    void describe(const QByteArray &filename, const QByteArray &location, int size = 3,
                  const QByteArray &digest = kAbcDigest)
    {
        server.reply("GET", kCitationPath,
                     ScriptedReply::json(200, R"({"citation":{"filename":")" + filename +
                                                  R"(","size_bytes":)" + QByteArray::number(size) +
                                                  R"(,"sha256":")" + digest + R"(","location":)" +
                                                  location + "}}"));
    }
    void serveBytes(const QByteArray &bytes, int delayMs = 0)
    {
        server.reply("GET", kCitationPath + "/download",
                     ScriptedReply{.status = 200, .body = bytes, .delayMs = delayMs});
    }

    // Starts an open; the task completes once its page closed or the open gave up.
    QCoro::Task<> open(ChatMessagePtr message, const QString &citationId = kCitedSource)
    {
        return home->openKnowledgeCitation(std::move(message), citationId);
    }

    bool waitForPage(int count = 1)
    {
        return test::processEventsUntil([&] { return presenting->pages.size() >= count; },
                                        kStartUpMillis);
    }

    // Waits until the open gave up (nothing is being fetched any more).
    bool waitUntilIdle()
    {
        return test::processEventsUntil([&] { return !home->citation.openingCitation; },
                                        kStartUpMillis);
    }

    ChatMessagePtr reply;
};

TEST_F(HomeCitations, AVerifiedDocumentOpensAtTheCitedPlaceOneAtATime)
{
    describe("Report.PDF", R"({"page":12})");
    serveBytes("abc");
    server.clearRequests();

    QCoro::Task<> opening = open(reply);
    ASSERT_TRUE(waitForPage());
    const CitationDocument &shown = presenting->pages.first()->document;
    EXPECT_EQ(shown.botId, QStringLiteral("bot-a"));
    EXPECT_EQ(shown.filename, QStringLiteral("Report.PDF"));
    EXPECT_EQ(shown.bytes, QByteArray("abc"));
    EXPECT_EQ(shown.initialPage, 12);
    EXPECT_EQ(shown.locationLabel, QStringLiteral("Page 12"));
    EXPECT_EQ(shown.context.kind, ChatContextKind::file);
    EXPECT_EQ(shown.context.label(), ChatContextRef::file(QStringLiteral("Report.PDF")).label());
    EXPECT_EQ(server.requestsTo("GET", kCitationPath).size(), 1);
    EXPECT_EQ(server.requestsTo("GET", kCitationPath + "/download").size(), 1);

    // While it is shown another tap does nothing.
    server.clearRequests();
    test::await(open(reply));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(presenting->pages.size(), 1);

    presenting->pages.first()->close();
    test::await(std::move(opening));
    EXPECT_FALSE(home->citation.openingCitation);
    EXPECT_FALSE(home->citation.citationViewerPage);
    EXPECT_FALSE(home->citation.citationUntrack);

    // Closed: the next tap opens again; a Word file cited at page 3 opens at its start.
    describe("notes.docx", R"({"page":3})");
    QCoro::Task<> again = open(reply, kCitedSource.toUpper());
    ASSERT_TRUE(waitForPage(2));
    EXPECT_EQ(presenting->pages[1]->document.initialPage, std::nullopt);
    EXPECT_EQ(presenting->pages[1]->document.locationLabel, QStringLiteral("Page 3"));
    // The upper-case id was asked for in lower case.
    EXPECT_EQ(server.requestsTo("GET", kCitationPath).size(), 1);
    presenting->pages[1]->close();
    test::await(std::move(again));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeCitations, RequestsThatAreIgnored)
{
    auto own = std::make_shared<ChatMessage>(*reply);
    own->role = MessageRole::user;
    auto botless = std::make_shared<ChatMessage>(*reply);
    botless->botId.reset();
    auto otherBot = std::make_shared<ChatMessage>(*reply);
    otherBot->botId = QStringLiteral("bot-z");
    struct Case {
        const char *name;
        ChatMessagePtr message;
        QString citationId;
    };
    const QList<Case> cases = {
        {"the user's own message", own, kCitedSource},
        {"a message without a bot", botless, kCitedSource},
        {"a bot outside the conversation", otherBot, kCitedSource},
        {"not a UUID", reply, QStringLiteral("not-a-uuid")},
        {"a UUID with more after it", reply, kCitedSource + QStringLiteral("/x")},
        {"an empty id", reply, QString()},
    };
    server.clearRequests();
    for (const Case &c : cases) {
        test::await(open(c.message, c.citationId));
        EXPECT_FALSE(home->citation.openingCitation) << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(presenting->pages.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeCitations, BytesThatAreNotTheCitedOnesOpenNothing)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {{"one byte short", "ab"}, {"another digest", "abd"}};
    for (const Case &c : cases) {
        notices.clear();
        describe("a.pdf", R"({"page":1})");
        serveBytes(c.bytes);
        test::await(open(reply));
        EXPECT_EQ(notices, QStringList{kSourceChangedNotice}) << c.name;
        EXPECT_FALSE(home->citation.openingCitation);
    }
    EXPECT_TRUE(presenting->pages.isEmpty());
}

TEST_F(HomeCitations, RefusalsOfTheServer)
{
    struct Case {
        int status;
        const char *code;
        QString notice;
    };
    const Case cases[] = {
        {404, "not_found", kSourceChangedNotice},
        {409, "conflict", kSourceChangedNotice},
        {400, "not_found", kSourceChangedNotice},
        {400, "file_changed", kSourceChangedNotice},
        {400, "file_not_found", kSourceChangedNotice},
        {400, "stale_citation", kSourceChangedNotice},
        {400, "citation_changed", kSourceChangedNotice},
        {503, "busy", test::kServerBusySentence},
    };
    for (const Case &c : cases) {
        notices.clear();
        server.clearReplies();
        server.reply("GET", kCitationPath,
                     ScriptedReply::json(c.status, R"({"error":{"code":")" + QByteArray(c.code) +
                                                       R"(","message":"x"}})"));
        test::await(open(reply));
        EXPECT_EQ(notices, QStringList{c.notice}) << c.status << " " << c.code;
    }
    EXPECT_TRUE(presenting->pages.isEmpty());
}

TEST_F(HomeCitations, AConversationSwitchDuringTheDownloadOpensNothing)
{
    describe("a.pdf", R"({"page":1})");
    serveBytes("abc", 400);
    server.clearRequests();
    QCoro::Task<> opening = open(reply);
    ASSERT_TRUE(server.waitForRequests(2, kStartUpMillis)); // the metadata, then the download
    const ConversationPtr other = addBotWithWorkspace(QStringLiteral("bot-b"));
    select(other);
    ++home->selection.selectionEpoch;
    test::await(std::move(opening));
    EXPECT_TRUE(presenting->pages.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(home->citation.openingCitation);
}

TEST_F(HomeCitations, SigningOutRemovesTheOpenViewer)
{
    describe("a.pdf", R"({"page":1})");
    serveBytes("abc");
    QCoro::Task<> opening = open(reply);
    ASSERT_TRUE(waitForPage());
    world.registry->closeAll();
    test::await(std::move(opening));
    EXPECT_EQ(presenting->pages.first()->removals, 1);
    EXPECT_FALSE(presenting->pages.first()->isActive());
    EXPECT_FALSE(home->citation.citationViewerPage);
    EXPECT_FALSE(home->citation.openingCitation);
    EXPECT_TRUE(notices.isEmpty());
}

} // namespace
} // namespace orvo
