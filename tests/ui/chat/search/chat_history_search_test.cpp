/*
 * Drives the ChatHistorySearch view in a dialog against a scripted server and a clock that the
 * tests move by hand. Typing starts a wait on that clock and Return sends at once; either way
 * historySearchFake records the call and takes the next queued answer. A test therefore queues its
 * answers before the call that needs them, then processes events until the result has reached the
 * view. A gate holds a chosen call open, to look at the loading state or to let answers arrive out
 * of order. Full messages are read through a second fake with answers of its own.
 */
#include "ui/chat/search/chat_history_search.h"

#include "core/clock.h"
#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"
#include "ui/design/theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <variant>

namespace orvo {
namespace {

// The server's side of the history search: the calls it got and the answers it gives in order;
// a call whose number is gated waits until its gate is completed.
struct HistorySearchServer {
    struct Call {
        QString query;
        std::optional<QString> before;
    };
    // A call is listed as soon as it is made, even while its gate still holds back the answer.
    QList<Call> calls;
    QList<std::variant<ChatSearchPage, QString>> answers; // a text is a failure's sentence
    // The key is the call's number from 0. A gate must be in place before its call is made, as the
    // fake looks for it only once.
    QMap<int, Completion<bool>> gates;
    int reads = 0;
    // Used by position, one for each read; a read past the end of the list succeeds with the hit's
    // own content.
    QList<std::optional<QString>> readAnswers; // none fails
};

QCoro::Task<ChatSearchPage> historySearchFake(HistorySearchServer *server, QString query,
                                              std::optional<QString> before)
{
    // Taken before the call is appended, so the first call has number 0.
    const int number = int(server->calls.size());
    server->calls.append({query, before});
    // The answer is taken before the gate is awaited, so answers belong to calls in the order they
    // were made, even when a later call finishes first. With none queued the answer is an empty
    // page without a cursor.
    const std::variant<ChatSearchPage, QString> answer =
        server->answers.isEmpty() ? std::variant<ChatSearchPage, QString>(ChatSearchPage{})
                                  : server->answers.takeFirst();
    if (server->gates.contains(number)) {
        // The wait is on a copy while the tests complete the entry in the map, which relies on
        // copies of a Completion sharing their state.
        const Completion<bool> gate = server->gates.value(number);
        co_await gate.wait();
    }
    if (const QString *failure = std::get_if<QString>(&answer))
        throw ControlPlaneException(*failure);
    co_return std::get<ChatSearchPage>(answer);
}

QCoro::Task<QString> historyReadFake(HistorySearchServer *server, ChatSearchItem hit)
{
    const int number = server->reads++;
    // value() falls back to the hit's content only for an index outside the list. A stored nullopt
    // is inside it, stays empty and makes the read fail.
    const std::optional<QString> answer = server->readAnswers.value(number, hit.content);
    if (!answer)
        throw ControlPlaneException(QStringLiteral("offline"));
    co_return *answer;
}

// All hits share one run, bot and time, so a test can tell them apart only by id, role and
// content. Without a content the text is made from the id.
ChatSearchItem historyHit(const QString &id, MessageRole role = MessageRole::assistant,
                          const QString &content = QString())
{
    ChatSearchItem hit;
    hit.id = id;
    hit.runId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    hit.botId = QStringLiteral("nova");
    hit.role = role;
    hit.content = content.isEmpty() ? QStringLiteral("Text of ") + id : content;
    hit.createdAt = Instant::fromMillis(1'750'000'000'000LL, true);
    return hit;
}

// `next` is the cursor for the older page; without it the view has no more hits to offer.
ChatSearchPage historyPage(QList<ChatSearchItem> items, std::optional<QString> next = std::nullopt)
{
    return ChatSearchPage{std::move(items), std::move(next)};
}

class HistorySearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        dialog = new QDialog;
        dialog->resize(760, 640);
        // A child of the dialog, so it is deleted together with it.
        openState = new ChatSearchOpenState(dialog);
        ChatHistorySearchInputs inputs;
        inputs.openState = openState;
        inputs.botName = QStringLiteral("Nova");
        inputs.search = [this](QString query, std::optional<QString> before) {
            return historySearchFake(&server, query, before);
        };
        inputs.readMessage = [this](ChatSearchItem hit) { return historyReadFake(&server, hit); };
        inputs.onClose = [this] { ++closes; };
        // The state belongs to the dialog and can be gone when the view asks, so a QPointer is
        // captured and a deleted state counts as no longer current.
        QPointer<ChatSearchOpenState> state(openState);
        inputs.isCurrent = [state] { return state && state->isOpen(); };
        // With the manual clock the wait after typing ends only when a test advances it, so no
        // test has to sleep through it.
        view = new ChatHistorySearch(inputs, dialog, &clock);
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(view);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    // Runs before the fixture's members are destroyed, so the view is gone before the clock and
    // the server it uses. If the dialog was deleted already the pointer is null, and deleting null
    // does nothing.
    void TearDown() override { delete dialog.data(); }

    // Names the missing key in the failure. EXPECT does not end the test, so null is returned all
    // the same.
    template <typename T> T *find(const QString &key) const
    {
        T *found = view->findChild<T *>(key);
        EXPECT_TRUE(found) << key.toStdString();
        return found;
    }
    QLineEdit *field() const { return view->queryField(); }
    void type(const QString &text) { QTest::keyClicks(field(), text); }
    void submit() { QTest::keyClick(field(), Qt::Key_Return); }
    // Lets the answers of the server reach the view.
    void settle() { QCoreApplication::processEvents(); }
    bool waitForCalls(int count)
    {
        // Stops at `count` calls or more, so a test that must rule out an extra call checks the
        // exact size as well.
        return test::processEventsUntil([&] { return server.calls.size() >= count; }, 2000);
    }
    // The rows of the result list, in their order, by their accessible names.
    QStringList rows() const
    {
        QStringList names;
        QWidget *list = find<QScrollArea>(QStringLiteral("history-search-results"))->widget();
        auto *layout = qobject_cast<QVBoxLayout *>(list->layout());
        for (int i = 0; layout && i < layout->count(); ++i) {
            QWidget *row = layout->itemAt(i)->widget();
            // Spacers have no widget and push buttons are not hits, so both are passed over.
            // isVisibleTo() looks only at hiding up to the list, so a row scrolled out of view
            // still counts.
            if (row && !qobject_cast<QPushButton *>(row) && row->isVisibleTo(list))
                names.append(row->objectName() + QLatin1Char('|') + row->accessibleName());
        }
        return names;
    }
    QString note() const
    {
        // A hidden label gives an empty text, so one comparison checks both that the note is shown
        // and what it says.
        QLabel *label = find<QLabel>(QStringLiteral("history-search-note"));
        return label->isVisibleTo(view) ? label->text() : QString();
    }

    ManualClock clock;
    HistorySearchServer server;
    QPointer<QDialog> dialog;
    QPointer<ChatSearchOpenState> openState;
    // Owned by the dialog through its parent, so it must not be used once the dialog is deleted.
    ChatHistorySearch *view = nullptr;
    int closes = 0;
};

TEST_F(HistorySearchTest, ThreeQuickCharactersSendOneSearch300msAfterTheLast)
{
    EXPECT_EQ(note(), QStringLiteral("Find messages from any date."));
    type(QStringLiteral("p"));
    clock.advance(100);
    type(QStringLiteral("l"));
    clock.advance(100);
    type(QStringLiteral("a"));
    // The letters come at 0, 100 and 200 ms. Each one restarts the wait, so a single timer is
    // left, due 300 ms after the last letter.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{300});
    // The view counts as loading from the typing on, before anything is sent.
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(find<QProgressBar>(QStringLiteral("history-search-progress"))->isVisibleTo(view));
    // One millisecond short of the wait, to pin the limit from below; the last one follows once
    // the answer is queued.
    clock.advance(299);
    settle();
    EXPECT_TRUE(server.calls.isEmpty());

    server.answers = {historyPage({historyHit(QStringLiteral("r:1"))})};
    clock.advance(1);
    ASSERT_TRUE(waitForCalls(1));
    settle();
    // The wait above also accepts more calls, so the exact number is checked here.
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].query, QStringLiteral("pla"));
    EXPECT_EQ(server.calls[0].before, std::nullopt);
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->results().size(), 1);
}

TEST_F(HistorySearchTest, EnterSearchesAtOnceWithTheTrimmedQueryAndCancelsTheWait)
{
    type(QStringLiteral(" plan "));
    // The typing left one wait behind, which Return has to cancel.
    ASSERT_EQ(clock.pendingDueIn().size(), 1u);
    submit();
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(server.calls[0].query, QStringLiteral("plan"));
    EXPECT_TRUE(clock.pendingDueIn().empty());
    // Well past the 300 ms, so a wait that had survived would have sent a second search by now.
    clock.advance(1000);
    settle();
    EXPECT_EQ(server.calls.size(), 1);
    // No answer was queued, so the fake returned an empty page.
    EXPECT_EQ(note(), QStringLiteral("No matching messages."));
}

TEST_F(HistorySearchTest, SpacesOnlyAskForAQueryAndSendNothing)
{
    type(QStringLiteral("   "));
    EXPECT_EQ(note(), QStringLiteral("Find messages from any date."));
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(clock.pendingDueIn().empty());
    // Return skips the wait, so it has to refuse an empty query by itself.
    submit();
    clock.advance(1000);
    settle();
    EXPECT_TRUE(server.calls.isEmpty());
}

TEST_F(HistorySearchTest, AnOlderPageRepeatingAHitShowsItOnceInItsFirstPlace)
{
    // The second page repeats r:1 after r:3 and has no cursor. The merged list must be r:1, r:2,
    // r:3, and the button for older hits must go.
    server.answers = {
        historyPage({historyHit(QStringLiteral("r:1")), historyHit(QStringLiteral("r:2"))},
                    QStringLiteral("cursor-1")),
        historyPage({historyHit(QStringLiteral("r:3")), historyHit(QStringLiteral("r:1"))}),
    };
    // Call 1 is the second one, the older page. Holding it open leaves time to see the button
    // disabled.
    server.gates.insert(1, Completion<bool>());
    type(QStringLiteral("plan"));
    submit();
    ASSERT_TRUE(waitForCalls(1));
    settle();
    auto *older = find<QPushButton>(QStringLiteral("history-search-load-older"));
    ASSERT_TRUE(older->isVisibleTo(view));
    EXPECT_TRUE(older->isEnabled());

    QTest::mouseClick(older, Qt::LeftButton);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(server.calls[1].before, QStringLiteral("cursor-1"));
    EXPECT_FALSE(older->isEnabled()); // disabled while the older page loads
    server.gates[1].complete(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->isLoading(); }));

    QStringList ids;
    for (const ChatSearchItem &hit : view->results())
        ids.append(hit.id);
    EXPECT_EQ(ids,
              (QStringList{QStringLiteral("r:1"), QStringLiteral("r:2"), QStringLiteral("r:3")}));
    // results() gave the data; this checks that the row widgets follow it in the same order.
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("r:1|Nova · ")));
    EXPECT_TRUE(shown[2].startsWith(QStringLiteral("r:3|")));
    // The server reported no more hits.
    EXPECT_FALSE(older->isVisibleTo(view));
}

TEST_F(HistorySearchTest, RowsNameTheAuthorByRole)
{
    // The ids are the initials of the roles, so each expected row pairs a role with its author.
    server.answers = {historyPage({historyHit(QStringLiteral("u"), MessageRole::user),
                                   historyHit(QStringLiteral("a"), MessageRole::assistant),
                                   historyHit(QStringLiteral("s"), MessageRole::system)})};
    type(QStringLiteral("deploy"));
    submit();
    ASSERT_TRUE(test::processEventsUntil([&] { return view->results().size() == 3; }));
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("u|You · "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("a|Nova · "))) << shown[1].toStdString();
    EXPECT_TRUE(shown[2].startsWith(QStringLiteral("s|Activity · "))) << shown[2].toStdString();
}

TEST_F(HistorySearchTest, AFailedSearchOffersARetryOfTheSamePage)
{
    // Four calls use these in order: the first page fails, its retry brings r:1 with the cursor
    // c1, the older page fails, and its retry brings an empty page.
    server.answers = {QStringLiteral("Search is unavailable."),
                      historyPage({historyHit(QStringLiteral("r:1"))}, QStringLiteral("c1")),
                      QStringLiteral("Search is unavailable."), historyPage({})};
    type(QStringLiteral("plan"));
    submit();
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->isLoading(); }));
    auto *error = find<QLabel>(QStringLiteral("history-search-error"));
    auto *retry = find<QPushButton>(QStringLiteral("history-search-retry"));
    // The view shows a sentence of its own and not the one thrown by the server.
    EXPECT_EQ(error->text(),
              QStringLiteral("Could not search your history. Check your connection and retry."));
    EXPECT_TRUE(retry->isVisibleTo(view));
    EXPECT_EQ(retry->text(), QStringLiteral("Retry search"));

    // Without results the retry is a first page again.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitForCalls(2));
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->isLoading(); }));
    EXPECT_EQ(server.calls[1].before, std::nullopt);
    EXPECT_FALSE(error->isVisibleTo(view));

    // A failed older page is retried as an older page.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("history-search-load-older")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitForCalls(3));
    ASSERT_TRUE(test::processEventsUntil([&] { return view->error().has_value(); }));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitForCalls(4));
    // The cursor outlived the failure, so the retry asks for the same older page and not for a
    // first page.
    EXPECT_EQ(server.calls[3].before, QStringLiteral("c1"));
}

TEST_F(HistorySearchTest, OnlyTheLatestSearchChangesTheView)
{
    server.answers = {historyPage({historyHit(QStringLiteral("old"))}),
                      historyPage({historyHit(QStringLiteral("new"))})};
    // Holds back the search for pla while the later one for plan is answered. The held call has
    // already taken the first answer, so its result is old.
    server.gates.insert(0, Completion<bool>());
    type(QStringLiteral("pla"));
    submit();
    ASSERT_TRUE(waitForCalls(1));
    type(QStringLiteral("n"));
    submit();
    ASSERT_TRUE(waitForCalls(2));
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->results().isEmpty(); }));
    // The outdated answer now arrives last; a view that took it would replace new with old.
    server.gates[0].complete(true);
    // Two rounds of events give the late answer time to come through, so the checks below do not
    // pass merely by being early.
    settle();
    settle();
    ASSERT_EQ(view->results().size(), 1);
    EXPECT_EQ(view->results()[0].id, QStringLiteral("new"));
    EXPECT_FALSE(view->isLoading());
}

TEST_F(HistorySearchTest, AHitOpensInFullAndAFailedReadOffersRetry)
{
    server.answers = {historyPage(
        {historyHit(QStringLiteral("r:1"), MessageRole::user, QStringLiteral("The short text"))})};
    // The first read fails and the retry succeeds. The text differs from the hit's short content,
    // so seeing it proves that it came from the read.
    server.readAnswers = {std::nullopt, QStringLiteral("The whole message, read in full.")};
    type(QStringLiteral("short"));
    submit();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->results().isEmpty(); }));
    QWidget *row = view->findChild<QWidget *>(QStringLiteral("r:1"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(view->messageDialog());
    QDialog *hit = view->messageDialog();
    EXPECT_EQ(hit->findChild<QLabel *>(QStringLiteral("history-search-message-title"))->text(),
              QStringLiteral("You"));
    auto *failure = hit->findChild<QLabel *>(QStringLiteral("history-search-message-error"));
    // The read fails in a coroutine, so the error is awaited and not expected at once after the
    // click.
    ASSERT_TRUE(test::processEventsUntil([&] { return failure->isVisibleTo(hit); }));
    EXPECT_EQ(failure->text(), QStringLiteral("Could not load the message."));
    auto *retry = hit->findChild<QPushButton *>(QStringLiteral("history-search-message-retry"));
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    EXPECT_FALSE(view->error()); // the search itself is unaffected

    QTest::mouseClick(retry, Qt::LeftButton);
    auto *text = hit->findChild<QPlainTextEdit *>(QStringLiteral("history-search-message-text"));
    ASSERT_TRUE(test::processEventsUntil([&] { return text->isVisibleTo(hit); }));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("The whole message, read in full."));
    EXPECT_TRUE(text->isReadOnly());

    QTest::mouseClick(hit->findChild<QPushButton *>(QStringLiteral("history-search-message-close")),
                      Qt::LeftButton);
    // The close button does not have to delete the dialog at once; the view's pointer is null when
    // it is gone.
    EXPECT_TRUE(test::processEventsUntil([&] { return !view->messageDialog(); }));
}

TEST_F(HistorySearchTest, LeavingTheChatClosesTheHitAndTheSearchAfterTheFrame)
{
    server.answers = {historyPage({historyHit(QStringLiteral("r:1"))})};
    type(QStringLiteral("plan"));
    submit();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->results().isEmpty(); }));
    QTest::mouseClick(view->findChild<QWidget *>(QStringLiteral("r:1")), Qt::LeftButton);
    QPointer<QDialog> hit = view->messageDialog();
    ASSERT_TRUE(hit);
    // The read has been made before the chat is left, so only the closing is still to come.
    ASSERT_TRUE(test::processEventsUntil([&] { return server.reads == 1; }));

    openState->setOpen(false);
    EXPECT_TRUE(hit->isVisible()); // not before the frame
    // The two ends differ: the hit's dialog is deleted, while the search dialog is only hidden and
    // stays alive for the typing below.
    EXPECT_TRUE(test::processEventsUntil([&] { return !hit && !dialog->isVisible(); }));
    // Nothing more is asked once the chat is gone.
    type(QStringLiteral("s"));
    submit();
    clock.advance(1000);
    settle();
    // Still the one search from before: neither Return nor the elapsed wait sent another after the
    // state was closed.
    EXPECT_EQ(server.calls.size(), 1);
}

TEST_F(HistorySearchTest, TheCloseButtonAndTheFieldFollowTheirLimits)
{
    EXPECT_EQ(find<QLabel>(QStringLiteral("history-search-title"))->text(),
              QStringLiteral("Search Nova"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("Search all chat history"));
    EXPECT_EQ(field()->maxLength(), 200);
    // The field takes the focus without a click, though not necessarily before further events are
    // processed.
    EXPECT_TRUE(test::processEventsUntil([&] { return field()->hasFocus(); }));
    auto *close = find<QWidget>(QStringLiteral("history-search-close"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close search"));
    QTest::mouseClick(close, Qt::LeftButton);
    // The view only reports the click through onClose; here that counts it, and closing the dialog
    // is left to the owner.
    EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace orvo
