/*
 * Exercises the account file listing through a gateway that talks to a scripted test server.
 * Sample files are packed into a page reply, the reply is registered for GET /v1/attachments, and
 * the awaited result is compared with expected fields or with the sentence of the failure. The
 * tests look at the query that goes out, at arguments that must be refused before sending, and at
 * pages that must be rejected on reading. Replies and recorded requests outlive a single call, so
 * a test that makes several calls clears what it is about to set or inspect again.
 */
#include "core/json.h"
#include "services/control_plane/account_files/account_files.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

// The size is 10 * 1024 * 1024 = 10485760 bytes, the largest value the tests expect to be
// accepted; the rejection table goes one byte higher. The .25 in the creation time is there to
// show that fractions of a second survive reading.
Json accountFileSample(const char *botId = "ada")
{
    Json file =
        test::parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","filename":"report.pdf",
        "size_bytes":10485760,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
        "created_at":1700000000.25,"direction":null})");
    file["bot_id"] = botId;
    return file;
}

// `next` is JSON text, not a plain string, so a cursor has to bring its own quotes: R"("c2")"
// becomes the string c2, while the default null says that no page follows.
QByteArray accountFilePage(std::initializer_list<Json> files, const char *next = "null")
{
    Json reply = Json::object();
    reply["attachments"] = Json::array();
    for (const Json &file : files)
        reply["attachments"].push_back(file);
    reply["next_cursor"] = test::parsed(next);
    return QByteArray::fromStdString(reply.dump());
}

using AccountFilesGatewayTest = test::GatewayTest;

TEST_F(AccountFilesGatewayTest, ListsAPageOnTheWire)
{
    answer("GET", "/v1/attachments",
           accountFilePage({accountFileSample(), accountFileSample("grace")}, R"("c2")"));
    const AccountAttachmentPage page =
        test::await(gateway->accountAttachments().listAccountAttachments(
            std::nullopt, QStringLiteral("c 1"), 100));
    ASSERT_EQ(page.attachments.size(), 2);
    const AccountAttachment &file = page.attachments.first();
    EXPECT_EQ(file.id, test::kRunId);
    EXPECT_EQ(file.botId, QStringLiteral("ada"));
    EXPECT_EQ(file.filename, QStringLiteral("report.pdf"));
    EXPECT_EQ(file.sizeBytes, 10'485'760);
    // 1700000000.25 seconds has to come out as 1700000000250 milliseconds.
    EXPECT_EQ(file.createdAt, Instant::fromMillis(1'700'000'000'250LL, true));
    EXPECT_EQ(file.direction, std::nullopt);
    EXPECT_EQ(page.nextCursor, QStringLiteral("c2"));
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/attachments");
    // The blank in the cursor "c 1" travels as a plus sign, and the absent bot id leaves no bot_id
    // parameter behind.
    EXPECT_EQ(request.query, "limit=100&cursor=c+1");

    // onlyRequest() is used a second time below, so the first request must be forgotten. The
    // second reply for the same method and path has to replace the first, or the next cursor would
    // still be c2.
    server.clearRequests();
    answer("GET", "/v1/attachments", accountFilePage({accountFileSample()}));
    const AccountAttachmentPage filtered =
        test::await(gateway->accountAttachments().listAccountAttachments(QStringLiteral("ada"),
                                                                         std::nullopt, 1));
    EXPECT_EQ(filtered.nextCursor, std::nullopt);
    EXPECT_EQ(onlyRequest().query, "limit=1&bot_id=ada");
}

TEST_F(AccountFilesGatewayTest, RefusesABadRequestBeforeSending)
{
    const QString badCursor = QStringLiteral("The file listing page cursor is invalid.");
    struct Case {
        const char *name;
        std::optional<QString> botId;
        std::optional<QString> cursor;
        int limit;
        QString sentence;
    };
    // The limits 0 and 101 lie one step outside the values 1 and 100 that the listing test sends.
    // QString() in the cursor column is a cursor that is present but empty, which is refused,
    // whereas std::nullopt means that no cursor was given.
    const Case cases[] = {
        {"limit 0", std::nullopt, std::nullopt, 0, badCursor},
        {"limit 101", std::nullopt, std::nullopt, 101, badCursor},
        {"empty cursor", std::nullopt, QString(), 10, badCursor},
        {"cursor of 2049 units", std::nullopt, QString(2049, u'c'), 10, badCursor},
        {"cursor with NUL", std::nullopt, QStringLiteral("a") + QChar(u'\0'), 10, badCursor},
        {"bad bot id", QStringLiteral("-ada"), std::nullopt, 10, test::kInvalidBot},
    };
    for (const Case &c : cases) {
        test::expectFixedFailure(test::failureOf(gateway->accountAttachments().listAccountAttachments(
                                     c.botId, c.cursor, c.limit)),
                                 c.sentence);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountFilesGatewayTest, RejectsABadPage)
{
    const QString badFile =
        QStringLiteral("The Orvo server returned an invalid account attachment.");
    const QString badListing = QStringLiteral("The Orvo server returned an invalid file listing.");
    // Starts from a new sample for each change, so a rejected row can only owe its failure to the
    // one key it replaced.
    const auto changed = [](const char *key, const Json &value) {
        Json file = accountFileSample();
        file[key] = value;
        return file;
    };
    struct Case {
        const char *name;
        QByteArray reply;
        std::optional<QString> botId;
        QString sentence; // empty: accepted
    };
    // Pairs of rows mark the edges: a filename of 255 units passes and one of 256 fails. An item
    // that is no object at all has its own sentence, and a repeated id within a page is accepted.
    const Case cases[] = {
        {"file of 10485761 bytes", accountFilePage({changed("size_bytes", 10485761)}), {}, badFile},
        {"filename of 256 units",
         accountFilePage({changed("filename", std::string(256, 'f'))}),
         {},
         badFile},
        {"filename of 255 units",
         accountFilePage({changed("filename", std::string(255, 'f'))}),
         {},
         {}},
        {"upper-case hash",
         accountFilePage({changed(
             "sha256", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08")}),
         {},
         badFile},
        {"outgoing", accountFilePage({changed("direction", "outgoing")}), {}, {}},
        {"sideways", accountFilePage({changed("direction", "sideways")}), {}, badFile},
        {"created out of range", accountFilePage({changed("created_at", 9e15)}), {}, badFile},
        {"not an object",
         accountFilePage({Json(3)}),
         {},
         QStringLiteral("The Orvo server returned invalid account attachment.")},
        {"next cursor empty", accountFilePage({accountFileSample()}, R"("")"), {}, badListing},
        {"more files than the limit",
         accountFilePage({accountFileSample(), accountFileSample()}),
         {},
         badListing},
        {"a file of another bot under a filter",
         accountFilePage({accountFileSample(), accountFileSample("grace")}), QStringLiteral("ada"),
         QStringLiteral("The Orvo server returned a file for another teammate.")},
        {"the same id twice", accountFilePage({accountFileSample(), accountFileSample()}), {}, {}},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        answer("GET", "/v1/attachments", c.reply);
        // The limit is picked by the row's name: only "more files than the limit" starts with
        // "more" and asks for 1, so its two files are too many. The other rows ask for 2, which
        // leaves room for their two-file pages. Renaming that row changes what it tests.
        const int limit = QByteArray(c.name).startsWith("more") ? 1 : 2;
        const auto failure = test::controlPlaneFailure([&] {
            test::await(
                gateway->accountAttachments().listAccountAttachments(c.botId, std::nullopt, limit));
        });
        // An accepted page gives no failure, which is turned into an empty string here to match
        // the rows without a sentence.
        EXPECT_EQ(failure ? failure->message() : QString(), c.sentence) << c.name;
    }
}

} // namespace
} // namespace orvo
