/*
 * Drives MemoryDialogState against a fake server, without any widget. The fixture gives the state
 * a runner that lends it the probe gateway, and prompts that answer at once from the fixture's own
 * fields. A test scripts replies, awaits one call on the state, then reads the state, the recorded
 * requests and what the prompts noted. Replies have to be scripted before the call that uses them,
 * and recorded requests pile up until a test clears them. Two tests leave a task or a first load
 * running on purpose, to see what becomes of answers that arrive late.
 */
#include "ui/memory/memory_dialog_state.h"

#include "core/json.h"
#include "services/control_plane/gateway/session_request_registry.h"

#include "support/async.h"
#include "support/counted_runner.h"
#include "support/gateway_fixture.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::ScriptedReply;

const QByteArray kMemSources = "/v1/computers/nova/memory/sources";
const QByteArray kMemStatus = "/v1/computers/nova/memory/status";

// Pads the number to twelve decimal digits, so memId(70) ends in 000000000070 and an expected id
// can be read off the number it was made from.
QString memId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

Json memSource(int n, const char *scope = "private", const char *type = "manual",
               bool forgotten = false)
{
    return Json{
        {"id", memId(n).toStdString()}, {"visibility", scope},
        {"source_type", type},          {"version", 1},
        {"forgotten", forgotten},       {"title", QStringLiteral("Memory %1").arg(n).toStdString()},
        {"content", "Remember this."},  {"provenance", Json::object()},
        {"created_at", 1767225600},     {"updated_at", 1767916800}};
}

// Lists the ids from `from` to from + count - 1. A cursor n marks the page as truncated and is
// sent as memId(900 + n), so memPage(1, 5, 1) holds 1 to 5 and points on to memId(901), away from
// the source ids used here.
QByteArray memPage(int from, int count, std::optional<int> cursor = std::nullopt,
                   const char *scope = "private")
{
    Json sources = Json::array();
    for (int i = from; i < from + count; ++i)
        sources.push_back(memSource(i, scope));
    Json page{{"sources", sources}, {"truncated", cursor.has_value()}};
    // A default Json is null, so a last page still carries next_cursor, with the value null.
    page["next_cursor"] = cursor ? Json(memId(900 + *cursor).toStdString()) : Json();
    return json::dumpCompact(page);
}

// Scope and status vary between tests; the other two fields are fixed filler for the reader.
QByteArray memIndex(const char *status, const char *scope = "private")
{
    return json::dumpCompact(
        Json{{"scope", scope}, {"state", "active"}, {"status", status}, {"revision", 2}});
}

class MemoryStateTest : public test::GatewayTest {
protected:
    // The lambda holds a bare pointer to the fixture's gateway, so a state must not use its runner
    // once the fixture is gone.
    MemoryStateTest()
    {
        ProbeGatewayHolder holder{gateway.get()};
        runner = [holder](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*holder.gateway);
        };
        makeState(runner);
    }

    // Replaces the state with one that runs through the given runner but shares the same registry.
    // A test can therefore open a second state on a session that has already been closed.
    void makeState(ChatGatewayRunner through)
    {
        state = std::make_unique<MemoryDialogState>(QStringLiteral("nova"), std::move(through),
                                                    registry);
        MemoryDialogPrompts prompts;
        // Notes what the form was opened with before answering. A test can tell from `edited`
        // whether the form was reached for an existing memory at all.
        prompts.editSource = [this](std::optional<MemorySource> editing, bool shared) {
            edited = editing;
            sharedForm = shared;
            return answerForm(formAnswer);
        };
        prompts.confirmForget = [this] { return answerYes(forgetAnswer); };
        prompts.showHistory = [this](MemorySourceHistory history) {
            shownHistory = history;
            return closedAtOnce();
        };
        prompts.notice = [this](QString text) { notices.append(text); };
        prompts.closeContainer = [this] { ++containerClosed; };
        state->setPrompts(prompts);
    }

    struct ProbeGatewayHolder {
        test::ProbeGateway *gateway;
    };

    // These coroutines take their parameters by value, so the coroutine frame owns the answer and
    // a later change to the fixture's field cannot alter it.
    static QCoro::Task<std::optional<MemoryInput>> answerForm(std::optional<MemoryInput> answer)
    {
        co_return answer;
    }
    static QCoro::Task<bool> answerYes(bool yes) { co_return yes; }
    static QCoro::Task<> closedAtOnce() { co_return; }

    // Clears earlier replies first, so a reply for another method or path has to be added after
    // this call.
    void script(const QByteArray &page, const QByteArray &status = memIndex("ready"))
    {
        server.clearReplies();
        answer("GET", kMemSources, page);
        answer("GET", kMemStatus, status);
    }

    void refresh(bool force = false) { test::await(state->refresh(force)); }

    // Counts by path alone, whatever the method or query, and starts again from each
    // clearRequests().
    int requestsTo(const QByteArray &path) const
    {
        int count = 0;
        for (const test::RecordedRequest &sent : server.requests())
            count += sent.path == path;
        return count;
    }

    // Member initializers run before the constructor body, so the registry exists by the time
    // makeState() passes it on.
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    ChatGatewayRunner runner;
    std::unique_ptr<MemoryDialogState> state;
    std::optional<MemoryInput> formAnswer;
    std::optional<MemorySource> edited;
    bool sharedForm = false;
    bool forgetAnswer = true;
    std::optional<MemorySourceHistory> shownHistory;
    QStringList notices;
    int containerClosed = 0;
};

// The first page brings 50 memories and a cursor; the second is appended, giving 70, and has no
// cursor, which ends the paging.
TEST_F(MemoryStateTest, RefreshThenPagesThroughTheScope)
{
    script(memPage(1, 50, 1));
    refresh();
    EXPECT_FALSE(state->isLoading());
    EXPECT_EQ(state->sources().size(), 50);
    EXPECT_EQ(state->nextCursor(), memId(901));
    ASSERT_TRUE(state->indexStatus());
    EXPECT_EQ(state->indexStatus()->status, QStringLiteral("ready"));
    EXPECT_FALSE(state->error());

    server.clearReplies();
    answer("GET", kMemSources, memPage(51, 20));
    test::await(state->loadMore());
    EXPECT_EQ(state->sources().size(), 70);
    EXPECT_EQ(state->sources().last().id, memId(70));
    EXPECT_FALSE(state->nextCursor());
    EXPECT_FALSE(state->isLoadingMore());
    const QList<test::RecordedRequest> sent = server.requests();
    // The cursor goes back to the server exactly as it was received, as the last query parameter.
    EXPECT_TRUE(sent.last().query.endsWith("&cursor=" + memId(901).toUtf8()));
}

// The gateway itself refuses a page whose cursor names the page just read, so a repeated cursor
// reaches the view only when it names an earlier page.
TEST_F(MemoryStateTest, PagesThatRepeatStopPagingUntilTheNextRefresh)
{
    // Each later page answers one loadMore() call; `shown` is the number of memories listed once
    // they have all been tried.
    struct Case {
        const char *name;
        QList<QByteArray> laterPages;
        int shown;
    };
    // In the first case ids 3 and 4 are already among 1 to 5, so the page is refused and 5 remain.
    // In the second, 6 and 7 are added under cursor 902, then the page of 10 and 11 names 901
    // again and is refused whole, which leaves 7.
    const QList<Case> cases = {
        {"an id already listed", {memPage(3, 2, 2)}, 5},
        {"the cursor of an earlier page", {memPage(6, 2, 2), memPage(10, 2, 1)}, 7},
    };
    // All cases share one state, so the refresh that opens each round must also undo the stop left
    // by the round before.
    for (const Case &c : cases) {
        script(memPage(1, 5, 1));
        refresh();
        for (const QByteArray &page : c.laterPages) {
            server.clearReplies();
            answer("GET", kMemSources, page);
            test::await(state->loadMore());
        }
        EXPECT_EQ(state->error(),
                  QStringLiteral("The Orvo server returned a repeated memory page."))
            << c.name;
        EXPECT_EQ(state->sources().size(), c.shown) << c.name;
        EXPECT_FALSE(state->nextCursor()) << c.name;
        // Paging stays stopped: the load-more row has nothing to ask for.
        server.clearRequests();
        test::await(state->loadMore());
        EXPECT_EQ(server.requestCount(), 0) << c.name;
    }
    // A refresh restores paging.
    script(memPage(1, 5, 1));
    refresh();
    EXPECT_EQ(state->nextCursor(), memId(901));
    EXPECT_FALSE(state->error());
}

// A failed page keeps both the cursor and the five memories, so the next loadMore() repeats the
// request. Its success clears the error and adds three, making eight.
TEST_F(MemoryStateTest, AFailedPageCanBeAskedForAgainWithTheSameCursor)
{
    script(memPage(1, 5, 1));
    refresh();
    server.clearReplies();
    answer("GET", kMemSources, test::errorBody("server_error"), 500);
    test::await(state->loadMore());
    ASSERT_TRUE(state->error());
    EXPECT_EQ(state->nextCursor(), memId(901));
    EXPECT_EQ(state->sources().size(), 5);

    server.clearReplies();
    answer("GET", kMemSources, memPage(6, 3));
    test::await(state->loadMore());
    EXPECT_FALSE(state->error());
    EXPECT_EQ(state->sources().size(), 8);
}

TEST_F(MemoryStateTest, ALoadFailureKeepsWhatWasShownAndThePageErrorWins)
{
    script(memPage(1, 3));
    refresh();
    // Selects memId(2); the checks below follow it through each refresh.
    state->select(state->sources().at(1));

    // The status fails alone: the old status stays beside the error.
    server.clearReplies();
    answer("GET", kMemSources, memPage(1, 3));
    answer("GET", kMemStatus, test::errorBody("unavailable"), 503);
    refresh();
    ASSERT_TRUE(state->indexStatus());
    EXPECT_EQ(state->indexStatus()->status, QStringLiteral("ready"));
    ASSERT_TRUE(state->error());
    // The new first page lists ids 1 to 3 again, so the selection still has its memory.
    ASSERT_TRUE(state->selected());
    EXPECT_EQ(state->selected()->id, memId(2));

    // Both fail: the page's sentence is shown and the list stays. The page is an object the
    // memory reader refuses (truncated without a cursor), so its own sentence shows.
    server.clearReplies();
    answer("GET", kMemSources, R"({"sources":[],"truncated":true,"next_cursor":null})");
    answer("GET", kMemStatus, test::errorBody("server_error"), 503);
    refresh();
    EXPECT_EQ(state->error(),
              QStringLiteral("The Orvo server returned an invalid memory source list."));
    EXPECT_EQ(state->sources().size(), 3);
    EXPECT_EQ(state->indexStatus()->status, QStringLiteral("ready"));
    EXPECT_EQ(state->selected()->id, memId(2));

    // The selection survives only on the new first page.
    script(memPage(3, 3));
    refresh();
    // That page holds ids 3 to 5, without memId(2), so the selection is dropped.
    EXPECT_FALSE(state->selected());
}

// Returns without running the step it was given, so the state sees a runner that finished normally
// but produced no answer.
QCoro::Task<> neverAnswers(std::function<QCoro::Task<>(ControlPlaneGateway &)>)
{
    co_return;
}

QCoro::Task<> failsPlainly(std::function<QCoro::Task<>(ControlPlaneGateway &)>)
{
    throw std::runtime_error("socket gone");
    // Unreachable, but it makes this function a coroutine: the exception is kept in the task and
    // surfaces where the task is awaited, not at the call.
    co_return;
}

TEST_F(MemoryStateTest, RunnerFailuresEndInTheViewsOwnSentences)
{
    // A run without an answer and a run that throws get different sentences, and the text of the
    // exception, "socket gone", is not shown.
    const QList<std::pair<ChatGatewayRunner, QString>> cases = {
        {neverAnswers, QStringLiteral("The Orvo server returned an empty memory response.")},
        {failsPlainly, QStringLiteral("Could not complete this memory request.")},
    };
    for (const auto &[through, sentence] : cases) {
        makeState(through);
        test::await(state->refresh());
        EXPECT_EQ(state->error(), sentence);
        EXPECT_FALSE(state->isLoading());
        EXPECT_FALSE(state->indexStatus());
    }
}

TEST_F(MemoryStateTest, AScopeChangeDropsTheLateAnswerOfTheOldScope)
{
    server.clearReplies();
    // Replies according to the scope in the query, so requests of both scopes can be under way
    // together and each gets its own data.
    server.setHandler([](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        const bool shared = request.query.contains("account_shared");
        ScriptedReply reply;
        if (request.path == kMemSources)
            reply = ScriptedReply::json(200, shared ? memPage(20, 1, std::nullopt, "account_shared")
                                                    : memPage(10, 4));
        else if (request.path == kMemStatus)
            reply = ScriptedReply::json(200, shared ? memIndex("building", "account_shared")
                                                    : memIndex("ready"));
        else
            return std::nullopt;
        // Holds back the private answers alone, so they arrive after the shared ones and could
        // overwrite them if the state took them.
        if (!shared)
            reply.delayMs = 300;
        return reply;
    });
    QCoro::Task<> first = state->refresh();
    // Both private requests must have reached the server before the scope changes, otherwise there
    // would be no late answer to drop.
    ASSERT_TRUE(test::processEventsUntil([&] { return server.requestCount() >= 2; }));
    QCoro::Task<> change = state->changeVisibility(memory_view::sharedScope);
    // Checked before anything is awaited: the change empties the list and the status at once
    // instead of leaving the old scope's data up during the load.
    EXPECT_TRUE(state->isLoading());
    EXPECT_TRUE(state->sources().isEmpty());
    EXPECT_FALSE(state->indexStatus());
    test::await(std::move(change));
    // Waits for the old refresh as well, so its answers have had their chance to land before the
    // list is checked.
    test::await(std::move(first));
    ASSERT_EQ(state->sources().size(), 1);
    EXPECT_EQ(state->sources().first().id, memId(20));
    EXPECT_EQ(state->indexStatus()->status, QStringLiteral("building"));
    EXPECT_EQ(state->scope(), memory_view::sharedScope);
}

TEST_F(MemoryStateTest, SearchReportsTheServersVerdict)
{
    // The index starts as "failed" because the retry further down is sent only in that state.
    script(memPage(1, 2), memIndex("failed"));
    refresh();
    const QByteArray path = "/v1/computers/nova/memory/search";
    const Json hit{{"kind", "fact"},
                   {"text", "Nova cites sources."},
                   {"source_refs", Json::array({Json{{"source_id", memId(1).toStdString()},
                                                     {"source_type", "manual"},
                                                     {"version", 2},
                                                     {"title", ""}}})}};
    // A query of spaces alone counts as empty and sends nothing.
    state->searchText = QStringLiteral("   ");
    test::await(state->searchMemory());
    EXPECT_EQ(requestsTo(path), 0);

    state->searchText = QStringLiteral("  cite ");
    for (const char *status : {"ready", "building", "partial"}) {
        server.clearReplies();
        server.clearRequests();
        answer("POST", path,
               json::dumpCompact(
                   Json{{"status", status}, {"hits", Json::array({hit})}, {"context", ""}}));
        test::await(state->searchMemory());
        ASSERT_TRUE(state->searchResult()) << status;
        EXPECT_EQ(state->searchResult()->status, QString::fromLatin1(status));
        // The text is trimmed on its way out: "  cite " is sent as "cite". Requests are cleared in
        // each round, so the first one is this round's search.
        EXPECT_EQ(json::parse(server.requests().first().body)->value("query", ""), "cite");
    }
    // A tile tapped leaves the results.
    state->select(state->sources().first());
    EXPECT_FALSE(state->searchResult());

    // Retry indexing goes only while something says "failed"; the quiet refresh after it reads
    // the index again.
    script(memPage(1, 2), memIndex("ready"));
    server.clearRequests();
    // Added after script(), which would otherwise have cleared it. The retry answers "queued"
    // while the status request answers "ready", so the check below can tell which one was read
    // last.
    answer("POST", "/v1/computers/nova/memory/retry", memIndex("queued"));
    test::await(state->retryIndex());
    EXPECT_EQ(requestsTo("/v1/computers/nova/memory/retry"), 1);
    EXPECT_EQ(state->indexStatus()->status, QStringLiteral("ready")); // the refresh after it
    server.clearRequests();
    test::await(state->retryIndex());
    // The index now reads "ready", so a second retry has nothing to repair and sends no request.
    EXPECT_EQ(requestsTo("/v1/computers/nova/memory/retry"), 0);
}

TEST_F(MemoryStateTest, AddingSendsNoEmptyTitleAndNotesTheIndex)
{
    script(memPage(1, 2));
    refresh();
    formAnswer = MemoryInput{QString(), QStringLiteral("Prefers tables.")};
    const Json saved = memSource(77);
    // Scripts the list and status as they stand after the save, with the new memory 77 on top. The
    // POST reply shares the path of the list but is kept apart by its method.
    script(json::dumpCompact(Json{{"sources", Json::array({saved, memSource(1)})},
                                  {"truncated", false},
                                  {"next_cursor", nullptr}}),
           memIndex("queued"));
    answer("POST", kMemSources,
           json::dumpCompact(
               Json{{"source", saved}, {"index", json::parse(memIndex("queued")).value()}}),
           201);
    server.clearRequests();
    test::await(state->createMemory());
    const QList<test::RecordedRequest> sent = server.requests();
    const auto posted =
        std::find_if(sent.begin(), sent.end(), [](const auto &r) { return r.method == "POST"; });
    ASSERT_NE(posted, sent.end());
    // Compares the whole body, so a title key, even an empty one, would fail here.
    EXPECT_EQ(posted->body, QByteArray(R"({"content":"Prefers tables.","visibility":"private"})"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Memory saved. Index status: queued.")});
    ASSERT_TRUE(state->selected());
    EXPECT_EQ(state->selected()->id, memId(77));
    EXPECT_FALSE(state->isBusy());
    // Adding opens the form without a source, and the private scope leaves the shared flag off.
    EXPECT_FALSE(edited);
    EXPECT_FALSE(sharedForm);
}

TEST_F(MemoryStateTest, FailedChangesTellTheUserToRefresh)
{
    script(memPage(1, 2));
    refresh();
    // Takes a copy, since the calls below may replace the list it came from.
    const MemorySource shown = state->sources().first();
    state->select(shown);

    formAnswer = MemoryInput{QString(), QStringLiteral("New text")};
    answer("PATCH", kMemSources + "/" + memId(1).toUtf8(), test::errorBody("server_error"), 500);
    test::await(state->editMemory(shown));
    ASSERT_TRUE(state->error());
    // Only the end is compared, because the sentence before it depends on the server's error.
    EXPECT_TRUE(state->error()->endsWith(
        QStringLiteral(" If the save may have completed, refresh before trying again.")));
    EXPECT_EQ(state->selected()->id, memId(1));
    // An edit sends the empty title, unlike an add, since that is how a title is removed. The
    // fallback "?" would show up if the key were absent.
    EXPECT_EQ(json::parse(server.requests().last().body)->value("title", "?"), "");

    // The request itself succeeds, but the body says the memory was not forgotten; the state must
    // go by the body and keep the selection.
    answer("DELETE", kMemSources + "/" + memId(1).toUtf8(),
           json::dumpCompact(Json{{"forgotten", false},
                                  {"source_id", memId(1).toStdString()},
                                  {"index", json::parse(memIndex("ready")).value()}}));
    test::await(state->forgetMemory(shown));
    EXPECT_EQ(state->error(),
              QStringLiteral("The server did not confirm that memory was forgotten. Refresh "
                             "before retrying to confirm the current state."));
    EXPECT_EQ(state->selected()->id, memId(1));
    EXPECT_TRUE(notices.isEmpty());

    // "Keep memory" sends nothing.
    forgetAnswer = false;
    server.clearRequests();
    test::await(state->forgetMemory(shown));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MemoryStateTest, EditIsOnlyForManualMemoriesThatAreKept)
{
    script(memPage(1, 1));
    refresh();
    MemorySource learned = state->sources().first();
    learned.sourceType = QStringLiteral("conversation_summary");
    // The form has an answer ready, so the absence of a request comes from the refusal and not
    // from a cancelled form.
    formAnswer = MemoryInput{QStringLiteral("t"), QStringLiteral("c")};
    server.clearRequests();
    test::await(state->editMemory(learned));
    // The flags are changed on local copies that the server knows nothing of, so the decision
    // rests on the source passed in.
    MemorySource forgotten = state->sources().first();
    forgotten.forgotten = true;
    test::await(state->editMemory(forgotten));
    test::await(state->forgetMemory(forgotten));
    EXPECT_EQ(server.requestCount(), 0);
    // Still empty, so the form was not even opened.
    EXPECT_FALSE(edited);
}

TEST_F(MemoryStateTest, TheEndOfTheSessionDropsAnswersAndClosesTheSheet)
{
    int answered = 0;
    // The counter tells when an answer has come back through the runner, which the state itself no
    // longer shows once it has ended.
    makeState(test::countingRunner(gateway.get(), &answered));
    // Both answers of the first refresh are still on their way when the session ends.
    ScriptedReply page = ScriptedReply::json(200, memPage(1, 3));
    // The delay keeps both replies under way while the registry is closed.
    page.delayMs = 200;
    ScriptedReply status = ScriptedReply::json(200, memIndex("ready"));
    status.delayMs = 200;
    server.reply("GET", kMemSources, page);
    server.reply("GET", kMemStatus, status);
    state->start();
    ASSERT_TRUE(test::processEventsUntil([&] { return server.requestCount() >= 2; }));
    registry->closeAll();
    EXPECT_TRUE(state->hasEnded());
    EXPECT_EQ(containerClosed, 1);
    EXPECT_FALSE(state->canUse());
    // An empty list proves something only after both answers have arrived; before that it would be
    // empty anyway.
    ASSERT_TRUE(test::processEventsUntil([&] { return answered == 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(state->sources().isEmpty());
    EXPECT_FALSE(state->indexStatus());
    // Nothing starts afterwards.
    server.clearRequests();
    // Even a forced refresh is refused after the end, and the container is not told to close a
    // second time.
    test::await(state->refresh(true));
    state->searchText = QStringLiteral("x");
    test::await(state->searchMemory());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(state->sources().isEmpty());
    EXPECT_EQ(containerClosed, 1);

    // A view opened once the session is over ends at once and asks for nothing.
    makeState(runner);
    // The registry is the one closed above, so start() ends this state at once and raises the
    // shared count from 1 to 2.
    state->start();
    EXPECT_TRUE(state->hasEnded());
    EXPECT_EQ(containerClosed, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
