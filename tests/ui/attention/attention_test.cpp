/*
 * Checks the attention inbox from its pure rules up to the launcher that opens its panel. The
 * rules tests compare tables of inputs with badge texts, status lines, positions and titles,
 * without widgets. The view tests run a real inbox against a fake server: the page is set first,
 * the inbox connects and loads, and the panel is opened on it, after which clicks travel through
 * the panel and inbox to the server or to the fixture's callbacks. Because actions finish
 * asynchronously, those tests wait for a condition before they read the result. A manual clock
 * drives the timed notice.
 */
#include "ui/attention/attention_launcher.h"
#include "ui/attention/attention_panel.h"
#include "ui/attention/attention_rules.h"

#include "core/clock.h"
#include "core/json.h"
#include "services/attention/attention_inbox.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace orvo {
namespace {

using test::await;
using test::processEventsUntil;

// A server side for the inbox: the first page it lists and the actions that fail.
struct AttentionFakeServer {
    // An inbox with nothing in it, for tests that set no page of their own.
    QByteArray page = R"({"items":[],"total_count":0,"counts_by_bot":{},"next_cursor":null})";
    // Affects POST calls alone; listing still works, so a test can load items first and then let
    // an action fail.
    bool failActions = false;
    QStringList posts;
};

// The parameters are taken by value so that they live in the coroutine's frame, and the shared
// pointer keeps the server alive with them. Nothing is awaited inside, so the call has finished,
// with a result or an exception, by the time the task is returned.
QCoro::Task<Json> attentionFakeCall(std::shared_ptr<AttentionFakeServer> server, QString method,
                                    QString path)
{
    if (method == u"POST") {
        // Noted before the failure below, so a refused action still shows up in posts.
        server->posts.append(path);
        // Thrown inside a coroutine, this does not leave the call itself; it is kept in the task
        // and reaches whoever awaits it.
        if (server->failActions)
            throw ControlPlaneException(QStringLiteral("The Orvo server returned HTTP 500."));
        co_return Json::object();
    }
    // Whatever the path, a call that is not a POST gets the current page.
    co_return Json::parse(server->page.toStdString());
}

ControlPlaneRequester attentionRequester(const std::shared_ptr<AttentionFakeServer> &server)
{
    // The body and the query go unused, so tests can check where an action was sent but not what
    // it carried.
    return [server](QString method, QString path, std::optional<Json>,
                    std::optional<form::QueryPairs>) {
        return attentionFakeCall(server, std::move(method), std::move(path));
    };
}

// The total is given apart from the items, so a page with one item can claim 150 and reach the
// capped badge without 150 rows.
QByteArray attentionPage(const QByteArray &items, int total)
{
    return "{\"items\":[" + items + "],\"total_count\":" + QByteArray::number(total) +
           ",\"counts_by_bot\":{},\"next_cursor\":null}";
}

// Cannot be dismissed and offers two options, so its row has answer controls and no dismiss
// button. The run id is the part that comes back in the path of the answer.
const QByteArray kAttentionQuestion =
    R"({"id":"q1","kind":"question","bot_id":"bot-1","bot_name":"Nova","title":"Answer needed",)"
    R"("body":"Ship the release today?","created_at":1700000000,"can_dismiss":false,)"
    R"("run_id":"run-1","question_id":"question-1","options":["Yes, ship it","Wait"]})";
// The opposite of the question: it can be dismissed and has no options, and its empty body checks
// that the body label is hidden.
const QByteArray kAttentionAlert =
    R"({"id":"a1","kind":"alert","bot_id":"bot-1","bot_name":"Nova","title":"Disk almost full",)"
    R"("body":"","created_at":1700000000,"can_dismiss":true})";

class AttentionViewsTest : public ::testing::Test {
protected:
    // The page must be in place before the inbox connects, as the load reads it. Waiting for the
    // load means that the items are there when a panel is opened next.
    void connectInbox(const QByteArray &items, int total)
    {
        server->page = attentionPage(items, total);
        inbox.connectWith(attentionRequester(server));
        await(inbox.load());
    }
    // Needs openPanel() first, since it looks inside the panel. Gives null when no row has this
    // id, which tests assert on before going further.
    QWidget *item(const char *id) const
    {
        return panel->findChild<QWidget *>(QStringLiteral("attention-item-") +
                                           QString::fromLatin1(id));
    }
    // Gives null for a key that is not there, and most callers use the result directly, so a
    // renamed object ends the test run with a crash and not with a failed check.
    template <typename T> T *in(QWidget *root, const char *key) const
    {
        return root->findChild<T *>(QString::fromLatin1(key));
    }
    void openPanel()
    {
        // The panel gets the inbox's generation as it is at this moment. When the inbox is
        // connected again later, the panel belongs to an earlier connection and asks to be closed.
        panel = std::make_unique<AttentionPanel>(AttentionPanelInputs{
            &inbox, [this](const InboxItem &chosen) { opened.append(chosen.id); },
            [this] { ++closes; }, inbox.generation()});
        panel->resize(380, 560);
        panel->show();
    }

    // The order matters: the inbox holds the clock's address and the panel holds the inbox's, so
    // each is declared after what it uses and destroyed before it.
    ManualClock clock;
    AttentionInbox inbox{&clock};
    std::shared_ptr<AttentionFakeServer> server = std::make_shared<AttentionFakeServer>();
    std::unique_ptr<AttentionPanel> panel;
    QStringList opened;
    int closes = 0;
};

TEST(AttentionRules, BadgeAndStatusLine)
{
    struct Case {
        AttentionInboxStatus status;
        std::optional<QString> badge;
        QString label;
        QString statusLine;
    };
    const QString error = QStringLiteral("Couldn’t load the inbox.");
    // The badge stops at "99+" from 100 on, while the label and the status line keep the real
    // number, such as 250. An error replaces the number with "!" even when 12 items are saved.
    // Zero items give no badge, nor does a count of 3 with the first flag off.
    const Case cases[] = {
        {{true, false, std::nullopt, 100},
         QStringLiteral("99+"),
         QStringLiteral("100 items to review"),
         QStringLiteral("100 items to review")},
        {{true, false, std::nullopt, 250},
         QStringLiteral("99+"),
         QStringLiteral("250 items to review"),
         QStringLiteral("250 items to review")},
        {{true, false, std::nullopt, 99},
         QStringLiteral("99"),
         QStringLiteral("99 items to review"),
         QStringLiteral("99 items to review")},
        {{true, false, std::nullopt, 1},
         QStringLiteral("1"),
         QStringLiteral("1 item to review"),
         QStringLiteral("1 item to review")},
        {{true, false, std::nullopt, 0},
         std::nullopt,
         QString(),
         QStringLiteral("0 items to review")},
        {{true, false, error, 12},
         QStringLiteral("!"),
         QStringLiteral("Couldn’t refresh"),
         QStringLiteral("Couldn’t refresh · showing saved items")},
        {{false, false, error, 0},
         QStringLiteral("!"),
         QStringLiteral("Couldn’t refresh"),
         QStringLiteral("Couldn’t load your items")},
        {{false, false, std::nullopt, 3},
         std::nullopt,
         QString(),
         QStringLiteral("Connect your account to see updates")},
        {{false, true, std::nullopt, 0},
         std::nullopt,
         QString(),
         QStringLiteral("Checking for questions and alerts…")},
    };
    for (const Case &c : cases) {
        const std::optional<AttentionBadge> badge = attention_rules::badge(c.status);
        // Compares optionals, so a badge where none is expected fails as well as a missing one.
        // The label is compared just when there is a badge; the empty labels in the table are
        // placeholders.
        EXPECT_EQ(badge ? std::optional(badge->text) : std::nullopt, c.badge)
            << c.statusLine.toStdString();
        if (badge) {
            EXPECT_EQ(badge->accessibleLabel, c.label);
        }
        EXPECT_EQ(attention_rules::statusLine(c.status), c.statusLine);
    }
    EXPECT_EQ(attention_rules::emptyText({false, false, std::nullopt, 0}),
              QStringLiteral("Your inbox is not connected. Sign in to review questions and "
                             "alerts."));
}

TEST(AttentionRules, PanelPlacement)
{
    struct Case {
        QSize overlay;
        QPointF anchor;
        QRect panel;
    };
    // The panel is at most 400 × 560, with its right edge at the anchor and its top 8 below it.
    // From (1260, 60) that gives left 1260 − 400 = 860 and top 68. In a window 300 wide it shrinks
    // to 300 − 2 × 16 = 268. From (1000, 700) the top would be 708, so it moves up to 800 − 16 −
    // 560 = 224.
    const Case cases[] = {
        {{300, 700}, {290, 60}, {16, 68, 268, 560}},
        // Without a layout the panel hangs under (W − 20, 60).
        {{1280, 800}, attention_rules::fallbackAnchor({1280, 800}), {860, 68, 400, 560}},
        // Too low for its height: moved up to stay 16 inside the bottom.
        {{1280, 800}, {1000, 700}, {600, 224, 400, 560}},
        // Short windows shrink the panel and keep it 16 inside; anchors far left likewise.
        {{600, 300}, {100, 40}, {16, 16, 400, 268}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(attention_rules::panelGeometry(c.overlay, c.anchor), c.panel);
    EXPECT_EQ(attention_rules::fallbackAnchor({1280, 800}), QPointF(1260, 60));
}

TEST(AttentionRules, TitleLines)
{
    struct Case {
        const char *kind;
        const char *title;
        std::optional<QString> line;
    };
    // A general title is left out because the row's header already says it. The title decides and
    // not the kind: an alert called "Answer needed" loses its line too, and one with a title of
    // its own keeps it.
    const Case cases[] = {
        {"question", "Answer needed", std::nullopt},
        {"failure", "Task failed", std::nullopt},
        {"alert", "Answer needed", std::nullopt},
        {"monitor", "Monitor update", std::nullopt},
        {"alert", "Disk almost full", QStringLiteral("Disk almost full")},
    };
    for (const Case &c : cases) {
        InboxItem item;
        item.kind = QString::fromLatin1(c.kind);
        item.title = QString::fromLatin1(c.title);
        EXPECT_EQ(attention_rules::titleLine(item), c.line) << c.kind << " " << c.title;
    }
}

TEST_F(AttentionViewsTest, NotConnectedPanel)
{
    // Opened without connectInbox(), so the panel sees an inbox that was never connected.
    openPanel();
    EXPECT_EQ(in<QLabel>(panel.get(), "attention-status")->text(),
              QStringLiteral("Connect your account to see updates"));
    EXPECT_EQ(in<QLabel>(panel.get(), "attention-empty")->text(),
              QStringLiteral("Your inbox is not connected. Sign in to review questions and "
                             "alerts."));
}

TEST_F(AttentionViewsTest, QuestionAnswering)
{
    connectInbox(kAttentionQuestion, 1);
    openPanel();
    QWidget *question = item("q1");
    ASSERT_TRUE(question);
    EXPECT_EQ(in<QLabel>(question, "attention-item-header")->text(),
              QStringLiteral("Nova · Answer needed"));
    // The header above already ends in "Answer needed", so the title label exists but stays
    // hidden.
    EXPECT_FALSE(in<QLabel>(question, "attention-item-title")->isVisibleTo(question));
    EXPECT_EQ(in<QLabel>(question, "attention-item-body")->text(),
              QStringLiteral("Ship the release today?"));
    EXPECT_FALSE(in<QPushButton>(question, "attention-dismiss")->isVisibleTo(question));
    EXPECT_EQ(in<QPushButton>(question, "attention-open")->text(), QStringLiteral("Open chat"));

    in<QPushButton>(question, "attention-answer")->click();
    auto *field = in<QPlainTextEdit>(question, "attention-answer-field");
    ASSERT_TRUE(field->isVisibleTo(question));
    // Three spaces count as no answer: the row shows its own error and nothing reaches the server.
    QTest::keyClicks(field, QStringLiteral("   "));
    in<QPushButton>(question, "attention-send")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(in<QLabel>(question, "attention-item-error")->text(),
              QStringLiteral("Enter an answer."));
    EXPECT_TRUE(server->posts.isEmpty());

    // An option fills the field without sending; leaving and coming back keeps it.
    in<QPushButton>(question, "attention-option-0")->click();
    in<QPushButton>(question, "attention-cancel")->click();
    in<QPushButton>(question, "attention-answer")->click();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Yes, ship it"));
    EXPECT_TRUE(server->posts.isEmpty());

    server->failActions = true;
    in<QPushButton>(question, "attention-send")->click();
    // Both conditions are needed: before the request starts no id is busy either, so an empty set
    // alone could end the wait too early.
    ASSERT_TRUE(
        processEventsUntil([&] { return inbox.busyIds().isEmpty() && !server->posts.isEmpty(); }));
    // Gives the row a turn to show the error once the inbox has finished.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->posts, QStringList{QStringLiteral("/v1/runs/run-1/answer")});
    EXPECT_EQ(in<QLabel>(question, "attention-item-error")->text(),
              QStringLiteral("Couldn’t send. Your answer is still here. Refresh if this question "
                             "was already answered."));
    // After a failure the text must still be there, as the message promises, so that the user can
    // send it again.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Yes, ship it"));
}

TEST_F(AttentionViewsTest, DismissFailureAndOpen)
{
    connectInbox(kAttentionAlert, 1);
    openPanel();
    QWidget *alert = item("a1");
    ASSERT_TRUE(alert);
    EXPECT_EQ(in<QLabel>(alert, "attention-item-title")->text(),
              QStringLiteral("Disk almost full"));
    // An alert with an empty body shows no body label, and having no question it shows no answer
    // button.
    EXPECT_FALSE(in<QLabel>(alert, "attention-item-body")->isVisibleTo(alert));
    EXPECT_FALSE(in<QPushButton>(alert, "attention-answer")->isVisibleTo(alert));
    server->failActions = true;
    in<QPushButton>(alert, "attention-dismiss")->click();
    // The error label is the sign that the failed dismissal came back. The same row is used
    // afterwards, so a failure must leave it in place.
    ASSERT_TRUE(processEventsUntil(
        [&] { return in<QLabel>(alert, "attention-item-error")->isVisibleTo(alert); }));
    EXPECT_EQ(in<QLabel>(alert, "attention-item-error")->text(),
              QStringLiteral("Couldn’t dismiss this item. Refresh and try again."));
    in<QPushButton>(alert, "attention-open")->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("a1")});
}

TEST_F(AttentionViewsTest, AccountSwitchClosesThePanelAfterTheFrame)
{
    connectInbox(kAttentionAlert, 1);
    openPanel();
    // Connecting again counts as a change of account even with the same server. The close must not
    // come from inside this call, where the panel would be torn down during the inbox's own
    // notification; it follows once events run.
    inbox.connectWith(attentionRequester(server));
    EXPECT_EQ(closes, 0);
    ASSERT_TRUE(processEventsUntil([&] { return closes > 0; }));
    // One more round of events, to catch a second request to close.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
}

// Sets the flag when open() has fully finished, which includes the opening of a chosen item. The
// test does not await the task, so the launcher and the flag must both live until then.
QCoro::Task<> attentionOpenAndMark(AttentionLauncher *launcher, bool *done)
{
    QCoro::Task<> opening = launcher->open();
    co_await std::move(opening);
    *done = true;
}

QCoro::Task<> attentionFailingOpen(InboxItem)
{
    throw ControlPlaneException(QStringLiteral("This bot is unavailable."));
    // Never reached, but it makes this function a coroutine. Without it the exception would escape
    // from the call itself and not arrive through the task.
    co_return;
}

TEST_F(AttentionViewsTest, LauncherOpensThePanelAndReportsAFailedOpen)
{
    // One item on the page but a total of 150: the badge shows "99+" and the spoken name the full
    // number.
    connectInbox(kAttentionAlert, 150);
    QWidget window;
    window.resize(1000, 700);
    // The window owns the launcher. It is local to the test, so both are gone before the fixture's
    // inbox and clock.
    auto *launcher = new AttentionLauncher(&window);
    launcher->setInputs({&inbox, [](InboxItem item) { return attentionFailingOpen(item); },
                         AttentionPresentation::panel, &clock});
    launcher->move(700, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *badge = launcher->findChild<QLabel *>(QStringLiteral("attention-launcher-badge"));
    EXPECT_EQ(badge->text(), QStringLiteral("99+"));
    EXPECT_EQ(launcher->button()->accessibleName(),
              QStringLiteral("Needs you, 150 items to review"));
    // Read once while closed and kept, so the checks further down see the same interface change
    // from collapsed to expanded and back.
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(launcher->button());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Needs you, 150 items to review"));
    EXPECT_TRUE(read->state().expandable);
    EXPECT_FALSE(read->state().expanded);

    bool done = false;
    // The coroutine runs at once up to its first real wait, so the launcher is already open on the
    // next line.
    attentionOpenAndMark(launcher, &done);
    ASSERT_TRUE(launcher->isOpen());
    EXPECT_TRUE(read->state().expanded);
    AttentionPanel *shown = launcher->panel();
    ASSERT_TRUE(shown);
    // The button's bottom right corner, in window coordinates, is the anchor: the panel ends
    // there, held between 16 and 984, and starts 8 below it.
    const QPoint corner = launcher->button()->mapTo(
        &window, QPoint(launcher->button()->width(), launcher->button()->height()));
    EXPECT_EQ(shown->geometry().right() + 1, std::clamp(corner.x(), 16, 1000 - 16));
    EXPECT_EQ(shown->geometry().top(), corner.y() + 8);

    ASSERT_TRUE(processEventsUntil([&] {
        return shown->findChild<QWidget *>(QStringLiteral("attention-item-a1")) != nullptr;
    }));
    shown->findChild<QWidget *>(QStringLiteral("attention-item-a1"))
        ->findChild<QPushButton *>(QStringLiteral("attention-open"))
        ->click();
    // Choosing an item closes the panel and then runs the callback, which fails; open() must still
    // finish normally for the flag to be set.
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_FALSE(launcher->isOpen());
    EXPECT_FALSE(read->state().expanded);
    auto *notice = window.findChild<QLabel *>(QStringLiteral("transient-notice"));
    ASSERT_TRUE(notice);
    // A general sentence is shown, not the text carried by the exception.
    EXPECT_EQ(notice->text(), QStringLiteral("Couldn’t open this item. Refresh and try again."));
    const std::vector<std::int64_t> due = clock.pendingDueIn();
    // Checks that something is due in exactly 4000 before the clock is moved by that much; the
    // notice then hides without a real wait.
    EXPECT_NE(std::find(due.begin(), due.end(), 4000), due.end());
    clock.advance(4000);
    ASSERT_TRUE(processEventsUntil([&] { return !notice->isVisible(); }));
}

} // namespace
} // namespace orvo
