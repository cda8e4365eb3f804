/*
 * Drives an AttentionInbox against a scripted gateway server and a manual clock. A test queues the
 * replies first, then connects an account and loads, so the order of the queued pages must match
 * the order of the requests. The inbox state is then checked together with the requests that the
 * server recorded. The cases cover paging and the report of new items, the bounded set of seen
 * ids, the actions on items with their refresh afterwards, and the timed refresh.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "services/attention/attention_inbox.h"

#include "support/gateway_fixture.h"

#include <QSignalSpy>

namespace orvo {
namespace {

// The fixed run and question ids are what the answer test expects to find in its request. Every
// entry has can_dismiss set, questions included.
Json inboxEntry(const QString &id, const char *kind = "alert", const char *bot = "ada")
{
    Json item = test::parsed(R"({"bot_name":"Ada","title":"Look","created_at":1700000000,
        "can_dismiss":true,"run_id":"run/1","question_id":"qq-1"})");
    item["id"] = id.toStdString();
    item["kind"] = kind;
    item["bot_id"] = bot;
    return item;
}

// A negative total or bot count stands for the number of ids, so a test passes them only when they
// should differ from the page. Without a next cursor the field is null, which ends the paging.
QByteArray inboxPage(const QStringList &ids, std::optional<QString> next = std::nullopt,
                     int total = -1, int adaCount = -1)
{
    Json reply = Json::object();
    reply["items"] = Json::array();
    // An id that starts with q becomes a question, all others become alerts.
    for (const QString &id : ids)
        reply["items"].push_back(inboxEntry(id, id.startsWith(u'q') ? "question" : "alert"));
    reply["total_count"] = total < 0 ? ids.size() : total;
    reply["counts_by_bot"] = Json::object();
    reply["counts_by_bot"]["ada"] = adaCount < 0 ? ids.size() : adaCount;
    reply["next_cursor"] = next ? Json(next->toStdString()) : Json();
    return QByteArray::fromStdString(reply.dump());
}

QStringList inboxIds(const QList<InboxItem> &items)
{
    QStringList ids;
    for (const InboxItem &item : items)
        ids << item.id;
    return ids;
}

// Gives the message of a StateError, or nothing when the act succeeds. Errors of other types pass
// through and fail the test.
template <typename Act> std::optional<QString> inboxStateFailure(Act act)
{
    try {
        act();
    } catch (const StateError &error) {
        return error.message();
    }
    return std::nullopt;
}

class AttentionInboxTest : public test::GatewayTest {
protected:
    AttentionInboxTest()
    {
        // Each report is added as one list, so newItems.size() counts reports and not items.
        inbox.setNewItemsCallback([this](const QList<InboxItem> &items) { newItems << items; });
        inbox.setRequestSource([this] { return gateway->requester(); });
    }
    void serve(const QByteArray &page)
    {
        // Answers a single request, so each expected page load needs its own call.
        server.replyOnce("GET", "/v1/account/inbox", test::ScriptedReply::json(200, page));
    }
    void loadFirst() { test::await(inbox.load(false)); }
    InboxItem listed(const QString &id) const
    {
        for (const InboxItem &item : inbox.items()) {
            if (item.id == id)
                return item;
        }
        // A function with a return value cannot use FAIL(), so the failure is recorded and an
        // empty item handed back.
        ADD_FAILURE() << "no item " << id.toStdString();
        return {};
    }

    // The inbox holds a pointer to the clock, so the clock has to be declared first to outlive it.
    ManualClock clock;
    AttentionInbox inbox{&clock};
    QList<QList<InboxItem>> newItems;
};

TEST_F(AttentionInboxTest, ReportsOnlyItemsNewSinceAnEarlierFirstPage)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1", "a2"}, QStringLiteral("c2")));
    loadFirst();
    EXPECT_EQ(inboxIds(inbox.items()), (QStringList{"a1", "a2"}));
    EXPECT_TRUE(newItems.isEmpty()); // the first load reports none

    serve(inboxPage({"a3"}));
    test::await(inbox.load(true));
    EXPECT_TRUE(newItems.isEmpty()); // nor does a load of more pages
    EXPECT_EQ(inboxIds(inbox.items()), (QStringList{"a1", "a2", "a3"}));
    EXPECT_TRUE(inbox.isShowingMorePages());

    // A first page replaces the whole list, so a2 and a3 leave it. Of the two ids here a1 was seen
    // before, and only a4 is reported.
    serve(inboxPage({"a4", "a1"}));
    loadFirst();
    ASSERT_EQ(newItems.size(), 1);
    EXPECT_EQ(inboxIds(newItems.first()), QStringList{"a4"});
    EXPECT_EQ(inboxIds(inbox.items()), (QStringList{"a4", "a1"}));

    const QList<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].query, "limit=50");
    EXPECT_EQ(requests[1].query, "limit=50&cursor=c2");
    EXPECT_EQ(requests[2].query, "limit=50");
}

TEST_F(AttentionInboxTest, AMorePageKeepsThePlaceOfAnIdAlreadyListed)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1", "a2"}, QStringLiteral("c2")));
    loadFirst();
    // The second page repeats a2 with a new title. The entry is updated where it stands, and only
    // a3 is added at the end.
    Json changed = test::parsed(inboxPage({"a2", "a3"}));
    changed["items"][0]["title"] = "Changed";
    serve(QByteArray::fromStdString(changed.dump()));
    test::await(inbox.load(true));
    EXPECT_EQ(inboxIds(inbox.items()), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(listed("a2").title, QStringLiteral("Changed"));
    test::await(inbox.load(true)); // no next cursor now: nothing is asked
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(AttentionInboxTest, ErrorTextsTellWhetherAnUpdateIsShown)
{
    inbox.connectAccount(true);
    server.replyOnce("GET", "/v1/account/inbox", test::ScriptedReply::json(503, "{}"));
    loadFirst();
    // Nothing has been loaded yet, so the text speaks of an unavailable inbox. Once a page is
    // shown, a failure says that the last update remains.
    EXPECT_EQ(inbox.errorText(),
              QStringLiteral("Your inbox is unavailable. Check your connection and try again."));
    serve(inboxPage({"a1"}));
    loadFirst();
    EXPECT_EQ(inbox.errorText(), std::nullopt);
    struct Case {
        const char *name;
        QByteArray reply;
    };
    // Each reply is valid JSON with one wrong part, and that refuses the whole page. The total
    // 0.0, for one, is parsed as a floating-point number and not as an integer.
    const Case cases[] = {
        {"total as real",
         R"({"items":[],"total_count":0.0,"counts_by_bot":{},"next_cursor":null})"},
        {"negative count",
         R"({"items":[],"total_count":0,"counts_by_bot":{"ada":-1},"next_cursor":null})"},
        {"cursor as number", R"({"items":[],"total_count":0,"counts_by_bot":{},"next_cursor":3})"},
        {"a bad item",
         R"({"items":[{"id":"x"}],"total_count":1,"counts_by_bot":{},"next_cursor":null})"},
    };
    for (const Case &c : cases) {
        serve(c.reply);
        loadFirst();
        EXPECT_EQ(inbox.errorText(),
                  QStringLiteral("Couldn\u2019t refresh. Showing the last update."))
            << c.name;
        // No case may replace the list, so a1 from the one good load has to survive all of them.
        EXPECT_EQ(inboxIds(inbox.items()), QStringList{"a1"}) << c.name;
        EXPECT_FALSE(inbox.isRefreshing()) << c.name;
    }
}

TEST_F(AttentionInboxTest, SeenIdsAreRebuiltPastTwoThousand)
{
    inbox.connectAccount(true);
    // The next first page drops this item from the list, but its id stays among those seen.
    serve(inboxPage({"gone"}));
    loadFirst();
    QStringList first;
    for (int i = 0; i < 50; ++i)
        first << QStringLiteral("f%1").arg(i);
    serve(inboxPage(first, QStringLiteral("next")));
    loadFirst();
    // The page of f ids was itself reported as new, which must not count in the check at the end.
    newItems.clear();
    // 51 ids seen; 39 more pages of 50 bring them to 2001, past the bound.
    for (int page = 0; page < 39; ++page) {
        QStringList ids;
        for (int i = 0; i < 50; ++i)
            ids << QStringLiteral("p%1-%2").arg(page).arg(i);
        serve(inboxPage(ids, QStringLiteral("next")));
        test::await(inbox.load(true));
        // Page 37 brings the seen ids to 51 + 38 * 50 = 1951, so "gone" is still known. Page 38
        // makes 2001, and the rebuild from the listed items drops it.
        EXPECT_EQ(inbox.seenIds().contains(QStringLiteral("gone")), page < 38) << page;
    }
    EXPECT_EQ(inbox.seenIds().size(), 2000); // the listed items alone
    serve(inboxPage({"gone"}));
    loadFirst();
    ASSERT_EQ(newItems.size(), 1); // forgotten, so new again
    EXPECT_EQ(inboxIds(newItems.first()), QStringList{"gone"});
}

TEST_F(AttentionInboxTest, ActionsRefuseWhatTheyMayNotSend)
{
    inbox.connectAccount(true);
    serve(inboxPage({"q1", "a1"}));
    loadFirst();
    const InboxItem question = listed("q1");
    const int generation = inbox.generation();
    // The question has can_dismiss set like the alert, so the refusal comes from its kind.
    EXPECT_EQ(inboxStateFailure([&] { test::await(inbox.dismiss(question, generation)); }),
              QStringLiteral("Answer this question to clear it."));
    const QString tooLong = QStringLiteral("Enter an answer of up to 4,000 characters.");
    // One character above the limit.
    EXPECT_EQ(inboxStateFailure(
                  [&] { test::await(inbox.answer(question, QString(4001, u'x'), generation)); }),
              tooLong);
    // Blank text counts as no answer.
    EXPECT_EQ(inboxStateFailure(
                  [&] { test::await(inbox.answer(question, QStringLiteral("  "), generation)); }),
              tooLong);
    // The text is fine here, but an alert takes no answer and is refused with the same sentence.
    EXPECT_EQ(inboxStateFailure([&] {
                  test::await(inbox.answer(listed("a1"), QStringLiteral("ok"), generation));
              }),
              tooLong);
    // Only the page load reached the server: the refusals come before any request is sent.
    EXPECT_EQ(server.requestCount(), 1);

    const InboxItem alert = listed("a1");
    // Connecting again changes the generation, so the number taken earlier no longer matches and
    // the action is refused, although the item itself was valid.
    inbox.connectAccount(true); // another account
    EXPECT_EQ(inboxStateFailure([&] { test::await(inbox.dismiss(alert, generation)); }),
              QStringLiteral("Your account changed. Open the inbox again."));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AttentionInboxTest, AnAnswerOfFourThousandIsSentAndTheItemLeaves)
{
    inbox.connectAccount(true);
    serve(inboxPage({"q1", "a1"}, std::nullopt, 5, 2));
    loadFirst();
    // The slash in the run id "run/1" is percent-encoded, so that it stays within one path
    // segment.
    answer("POST", "/v1/runs/run%2F1/answer", "{}");
    serve(inboxPage({"a1"}, std::nullopt, 4, 1));
    // 4002 characters as typed. The limit applies after trimming, which leaves exactly 4000, and
    // the trimmed text is what is sent.
    const QString text = QStringLiteral(" ") + QString(4000, u'y') + QStringLiteral("\n");
    test::await(inbox.answer(listed("q1"), text, inbox.generation()));
    const QList<test::RecordedRequest> answers =
        server.requestsTo("POST", "/v1/runs/run%2F1/answer");
    ASSERT_EQ(answers.size(), 1);
    // The bodies are compared byte for byte, so the order of the two keys matters as well.
    EXPECT_EQ(answers.first().body,
              QByteArray(R"({"question_id":"qq-1","answer":")") + QByteArray(4000, 'y') + R"("})");
    EXPECT_EQ(answers.first().query, "");
    EXPECT_EQ(server.requestsTo("GET", "/v1/account/inbox").size(), 2); // the refresh followed
    EXPECT_TRUE(inbox.busyIds().isEmpty());
}

TEST_F(AttentionInboxTest, ASuccessLowersTheCountsBeforeTheRefresh)
{
    inbox.connectAccount(true);
    // The bot's count is capped at the new total plus one; the total never goes below 0.
    serve(inboxPage({"a1", "a2"}, std::nullopt, 2, 9));
    loadFirst();
    answer("POST", "/v1/account/inbox/a1/dismiss", "{}");
    // The refresh after the action fails, so what the action left is what stays.
    server.replyOnce("GET", "/v1/account/inbox", test::ScriptedReply::json(503, "{}"));
    test::await(inbox.dismiss(listed("a1"), inbox.generation()));
    EXPECT_EQ(inboxIds(inbox.items()), QStringList{"a2"});
    EXPECT_EQ(inbox.totalCount(), 1);
    // 9 - 1 = 8 is capped at the new total plus one, 1 + 1 = 2.
    EXPECT_EQ(inbox.countsByBot().value(QStringLiteral("ada")), 2);
    answer("POST", "/v1/account/inbox/a2/dismiss", "{}");
    server.replyOnce("GET", "/v1/account/inbox", test::ScriptedReply::json(503, "{}"));
    test::await(inbox.dismiss(listed("a2"), inbox.generation()));
    EXPECT_EQ(inbox.totalCount(), 0);
    // 2 - 1 = 1, which the cap of 0 + 1 leaves as it is.
    EXPECT_EQ(inbox.countsByBot().value(QStringLiteral("ada")), 1);
    EXPECT_EQ(server.requestsTo("POST", "/v1/account/inbox/a1/dismiss").first().body, "{}");
}

TEST_F(AttentionInboxTest, ASecondActionOnABusyItemCompletesSilently)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1"}));
    loadFirst();
    test::ScriptedReply slow = test::ScriptedReply::json(200, "{}");
    // The delay keeps the first dismissal under way while the second one is made.
    slow.delayMs = 300;
    server.reply("POST", "/v1/account/inbox/a1/dismiss", slow);
    serve(inboxPage({}));
    const InboxItem item = listed("a1");
    // The coroutine runs up to its first suspension within this call, so the item is already
    // marked busy on the next line.
    QCoro::Task<> first = inbox.dismiss(item, inbox.generation());
    EXPECT_TRUE(inbox.busyIds().contains(QStringLiteral("a1")));
    test::await(inbox.dismiss(item, inbox.generation())); // returns at once, without a request
    // The first task has to finish before the test ends, since it still works on the inbox.
    test::await(std::move(first));
    EXPECT_EQ(server.requestsTo("POST", "/v1/account/inbox/a1/dismiss").size(), 1);
    EXPECT_TRUE(inbox.busyIds().isEmpty());
}

TEST_F(AttentionInboxTest, AFailedActionKeepsTheItemAndPassesTheSentenceOn)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1"}));
    loadFirst();
    answer("POST", "/v1/account/inbox/a1/dismiss", test::errorBody("nope"), 500);
    const auto failure = test::failureOf(inbox.dismiss(listed("a1"), inbox.generation()));
    EXPECT_EQ(failure->message(), test::fallback(500));
    // The item stays and its busy mark is cleared, so the action can be tried again.
    EXPECT_EQ(inboxIds(inbox.items()), QStringList{"a1"});
    EXPECT_TRUE(inbox.busyIds().isEmpty());
}

TEST_F(AttentionInboxTest, TicksEveryThirtySecondsUntilMorePagesAreShown)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1"}, QStringLiteral("c2")));
    // Becoming active loads the first page by itself. The test waits first for the request and
    // then for the reply to be taken in, because the server having the request does not mean that
    // the inbox is up to date.
    inbox.setActive(true);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return !inbox.isRefreshing(); }));
    // Exactly one tick is pending. The clock moves only through advance(), so no real time has to
    // pass.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{30'000});

    serve(inboxPage({"a2"}));
    clock.advance(30'000);
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(test::processEventsUntil([&] { return !inbox.isRefreshing(); }));

    // The tick's page had no next cursor, so a load of more pages would ask for nothing. This
    // first page supplies one.
    serve(inboxPage({"a3"}, QStringLiteral("c3")));
    test::await(inbox.load(false));
    serve(inboxPage({"a4"}));
    test::await(inbox.load(true));
    ASSERT_TRUE(inbox.isShowingMorePages());
    const int before = server.requestCount();
    clock.advance(30'000);
    clock.advance(30'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), before); // the ticks leave the longer list alone

    serve(inboxPage({"a5"}));
    test::await(inbox.load(false)); // a first-page refresh resets the flag
    serve(inboxPage({"a5"}));
    clock.advance(30'000);
    // One request for the first-page load and one for the tick that works again after it.
    EXPECT_TRUE(server.waitForRequests(before + 2));
    ASSERT_TRUE(test::processEventsUntil([&] { return !inbox.isRefreshing(); }));
}

TEST_F(AttentionInboxTest, ATickIsSkippedWhileAnActionOrARefreshRuns)
{
    inbox.connectAccount(true);
    serve(inboxPage({"a1"}));
    inbox.setActive(true);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return !inbox.isRefreshing(); }));
    // Counts page loads only, so that the dismissal's own request does not blur the numbers.
    const auto pageRequests = [&] { return server.requestsTo("GET", "/v1/account/inbox").size(); };

    // While a dismissal is on its way the tick asks for nothing; the dismissal reloads after.
    test::ScriptedReply slowAction = test::ScriptedReply::json(200, "{}");
    slowAction.delayMs = 500;
    server.reply("POST", "/v1/account/inbox/a1/dismiss", slowAction);
    serve(inboxPage({}));
    QCoro::Task<> dismissing = inbox.dismiss(listed("a1"), inbox.generation());
    ASSERT_TRUE(inbox.busyIds().contains(QStringLiteral("a1")));
    // The tick falls due while the slow reply to the dismissal is still outstanding.
    clock.advance(30'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(pageRequests(), 1);
    test::await(std::move(dismissing));
    // The first load and the reload after the dismissal; the skipped tick is not made up for.
    EXPECT_EQ(pageRequests(), 2);

    // While a refresh runs the tick does not start another.
    test::ScriptedReply slowPage = test::ScriptedReply::json(200, inboxPage({"a2"}));
    slowPage.delayMs = 500;
    server.replyOnce("GET", "/v1/account/inbox", slowPage);
    inbox.refresh();
    ASSERT_TRUE(inbox.isRefreshing());
    clock.advance(30'000);
    QCoreApplication::processEvents();
    ASSERT_TRUE(test::processEventsUntil([&] { return !inbox.isRefreshing(); }));
    // One more than before, from refresh() itself. A tick that was not skipped would have made it
    // 4.
    EXPECT_EQ(pageRequests(), 3);
    EXPECT_EQ(inboxIds(inbox.items()), QStringList{"a2"});
}

TEST_F(AttentionInboxTest, ANewerFirstPageRefreshOwnsTheResult)
{
    inbox.connectAccount(true);
    test::ScriptedReply slow = test::ScriptedReply::json(200, inboxPage({"old"}));
    slow.delayMs = 300;
    server.replyOnce("GET", "/v1/account/inbox", slow);
    QCoro::Task<> older = inbox.load(false);
    // The older request must reach the server before the second page is queued, so that the slow
    // reply goes to it and the quick one to the newer load.
    ASSERT_TRUE(server.waitForRequests(1));
    serve(inboxPage({"new"}));
    test::await(inbox.load(false));
    // The older load ends without an error, but its page arrives last and is dropped.
    test::await(std::move(older));
    EXPECT_EQ(inboxIds(inbox.items()), QStringList{"new"});
    EXPECT_FALSE(inbox.isRefreshing());
}

TEST_F(AttentionInboxTest, WithoutARequestFunctionNothingIsAsked)
{
    inbox.connectAccount(false);
    test::await(inbox.load(false));
    EXPECT_EQ(inboxStateFailure([&] {
                  // Nothing is listed without an account, so the item is built directly. Even the
                  // current generation does not let the action through.
                  test::await(
                      inbox.dismiss(InboxItem::fromJson(inboxEntry("a1")), inbox.generation()));
              }),
              QStringLiteral("Your account changed. Open the inbox again."));
    EXPECT_EQ(server.requestCount(), 0);

    inbox.connectAccount(true);
    // The spy starts after connectAccount(), so only signals from dispose() onwards are counted.
    QSignalSpy changes(&inbox, &AttentionInbox::changed);
    inbox.dispose();
    test::await(inbox.load(false));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
