/*
 * Drives the email page through a real gateway against a fake server, from the mailbox and thread
 * list to an open thread, its attachments and a request sent to the chat. The fixture scripts
 * default replies, builds and shows a page, gives it its inputs and waits until loading is over.
 * Widgets are found by key, while threads and messages are painted rows read through their view,
 * model and face. A manual clock drives the polls, and the recorded requests, prompts and notices
 * show what the page did. Delayed replies open the gaps in which late answers must be dropped.
 */
#include "ui/mail/email_page.h"

#include "core/clock.h"
#include "ui/design/theme.h"

#include "support/async.h"
#include "support/docs_picture.h"
#include "support/gateway_fixture.h"
#include "support/painted_rows_probe.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The ids are part of the request paths and of the row keys, such as "email-thread-" followed by
// the id, so both sides of a test use the same constants.
const QString kThreadA = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kThreadB = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kFileSaved = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kFileFull = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002");
const QString kFileOther = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000003");

// Several passes let handlers queue further work for one another. Deferred deletes are then sent
// by hand, because processEvents leaves those posted at this loop level waiting, and a later
// search could still find a widget that has been replaced.
void emailSettle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The extra text lands directly behind the digits of the time, so it can either lengthen the
// number or, starting with a comma, add fields. The time is in seconds. The double blank and the
// line break in the last body are there to show that a row's preview joins them into single
// blanks.
QByteArray threadJson(const QString &id, const char *subject, int unread, const char *extra = "")
{
    return QStringLiteral(R"({"id":"%1","subject":"%2","last_from":"ann@example.test",
        "last_from_name":"Ann Lee","last_body":"Can we  move\nthe call?","unread_count":%3,
        "last_message_at":1700000000%4})")
        .arg(id, QString::fromUtf8(subject))
        .arg(unread)
        .arg(QString::fromUtf8(extra))
        .toUtf8();
}

// The comma is put before each thread but the first, so an empty list still gives a valid reply
// with an empty array.
QByteArray listJson(const QList<QByteArray> &threads)
{
    QByteArray joined;
    for (const QByteArray &thread : threads)
        joined += (joined.isEmpty() ? "" : ",") + thread;
    return "{\"threads\":[" + joined + "]}";
}

// The page over the real gateway and the fake control plane, on a manual clock.
class EmailPageTest : public test::GatewayTest {
protected:
    // The defaults are an active mailbox with sending allowed and one thread with nothing unread.
    // Tests replace single routes, mostly before they build the page, since its first load asks
    // for them.
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        answer("GET", "/v1/computers/nova/mailbox",
               R"({"address":"nova@example.test","status":"active","sending_paused":false})");
        answer("GET", "/v1/computers/nova/mail", listJson({threadJson(kThreadA, "Call", 0)}));
    }

    EmailPageInputs inputs(bool shown = true, bool configured = true)
    {
        EmailPageInputs made;
        made.bot.id = QStringLiteral("nova");
        made.bot.name = QStringLiteral("Nova");
        made.shown = shown;
        made.configured = configured;
        test::ProbeGateway *probe = gateway.get();
        // The runner hands each step the fixture's one gateway instead of making a new one per
        // call. It holds a plain pointer, so the fixture must outlive the page, which it does
        // because pages are locals of the test bodies.
        made.mailRunner = [probe](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*probe);
        };
        made.sendToChat = [this](QString prompt) { return sent(std::move(prompt)); };
        // Stands in for the save dialog: it notes the suggested name and returns the chosen path,
        // where no value means that the user cancelled.
        made.chooseSavePath = [this](QString suggested) -> std::optional<QString> {
            suggestedNames << suggested;
            return chosenPath;
        };
        return made;
    }

    // The prompt is recorded before the outcome is decided, so refused and failed sends appear in
    // the list too. As this is a coroutine, the exception reaches whoever awaits the task and not
    // the code that merely calls the function.
    QCoro::Task<bool> sent(QString prompt)
    {
        prompts << prompt;
        if (sendThrows)
            throw std::runtime_error("the send pipeline broke");
        co_return sendAccepted;
    }

    // The page has a fixed size because the checks on painted rows depend on the geometry. It is
    // visible before it gets its inputs, and it comes back only once its first load has ended.
    std::unique_ptr<EmailPage> shownPage(EmailPageInputs given)
    {
        auto page = std::make_unique<EmailPage>(clock);
        page->resize(800, 700);
        page->show();
        page->setInputs(std::move(given));
        waitIdle(*page);
        return page;
    }

    // An ASSERT needs a function returning void and leaves only this function: after a timeout the
    // failure is recorded, but the calling test runs on.
    static void waitIdle(EmailPage &page)
    {
        ASSERT_TRUE(test::processEventsUntil([&] { return !page.loading(); }));
        emailSettle();
    }

    // Gives null when no child has that name or when it is of another type. Threads and messages
    // are not widgets of their own, so they are looked up with row instead.
    template <typename T = QWidget> static T *find(QWidget &page, const QString &key)
    {
        return page.findChild<T *>(key);
    }

    static test::PaintedRow row(QWidget &page, const QString &key)
    {
        return test::paintedRow(page, key);
    }

    // Throwing for a missing row ends the test with a clear message instead of reading a face that
    // is not there. Tests fetch the card again after a click or a refresh rather than holding on
    // to the reference.
    static const mail_parts::MailCardFace &card(QWidget &page, const QString &id)
    {
        const test::PaintedRow found = row(page, QStringLiteral("email-message-") + id);
        if (!found)
            throw std::logic_error("no card for that message");
        return found.face<mail_parts::MailCardFace>();
    }

    // Joins path and query, as in "/v1/computers/nova/mail?filter=sent", so a filtered list and
    // the plain list are told apart. Only requests since the last clearRequests are included.
    QStringList pathsAsked(const QByteArray &method = "GET") const
    {
        QStringList paths;
        for (const test::RecordedRequest &request : server.requests()) {
            if (request.method != method)
                continue;
            paths << QString::fromUtf8(request.path) +
                         (request.query.isEmpty()
                              ? QString()
                              : QLatin1Char('?') + QString::fromUtf8(request.query));
        }
        return paths;
    }

    // The notice is searched from the window, as it need not be inside the page. One that is
    // hidden counts as no text, so an old message is not mistaken for a new one.
    static QString noticeText(QWidget &page)
    {
        auto *notice = page.window()->findChild<QLabel *>(QStringLiteral("transient-notice"));
        return notice && notice->isVisible() ? notice->text() : QString();
    }

    // Moves only when a test advances it, so no poll falls due by itself while a test waits for
    // replies.
    ManualClock clock;
    QStringList prompts;
    // These two decide how the next send ends; when both are set, the exception comes first and
    // the accepted flag is not read.
    bool sendAccepted = true;
    bool sendThrows = false;
    QStringList suggestedNames;
    std::optional<QString> chosenPath;
};

TEST(EmailTimes, TwelveHourClockWithTheDateOffToday)
{
    // Both the current time and the cases are built from local dates, so the expected texts do not
    // depend on the zone of the machine.
    const Instant now = Instant::fromQDateTime(QDateTime(QDate(2026, 11, 2), QTime(15, 0)));
    struct Case {
        QDateTime at;
        const char *text;
    };
    // Hour 0 and hour 12 both show as 12, with AM and PM telling them apart; minutes keep two
    // digits and hours do not. A date is added for any other day, yesterday included, and leaves
    // out the year: 7 March 2025 at 21:05 becomes "3/7 9:05 PM".
    const Case cases[] = {
        {QDateTime(QDate(2026, 11, 2), QTime(9, 5)), "9:05 AM"},
        {QDateTime(QDate(2026, 11, 2), QTime(0, 30)), "12:30 AM"},
        {QDateTime(QDate(2026, 11, 2), QTime(12, 0)), "12:00 PM"},
        {QDateTime(QDate(2026, 11, 2), QTime(23, 59)), "11:59 PM"},
        {QDateTime(QDate(2026, 11, 1), QTime(12, 30)), "11/1 12:30 PM"},
        {QDateTime(QDate(2025, 3, 7), QTime(21, 5)), "3/7 9:05 PM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mail_parts::messageTimeText(Instant::fromQDateTime(c.at), now),
                  QString::fromUtf8(c.text))
            << c.text;
}

TEST_F(EmailPageTest, CentredStatesBeforeTheList)
{
    // The page is shown but not configured, so it names the missing connection and sends no
    // request at all.
    auto offline = shownPage(inputs(true, false));
    EXPECT_EQ(find<QLabel>(*offline, "email-state-offline-message")->text(),
              QString::fromUtf8("Connect to Orvo to see Nova’s email."));
    EXPECT_EQ(server.requestCount(), 0);
    offline.reset();

    // Both replies lack an address, and the status decides the text: "creating" means the mailbox
    // is on its way, while an active one without an address means the server offers no email.
    const std::pair<QByteArray, const char *> setups[] = {
        {R"({"address":null,"status":"creating"})", "Setting up Nova’s mailbox…"},
        {R"({"status":"active"})", "Email isn’t set up on this server yet."},
    };
    for (const auto &[mailbox, text] : setups) {
        server.clearRequests();
        answer("GET", "/v1/computers/nova/mailbox", mailbox);
        auto page = shownPage(inputs());
        auto *message = find<QLabel>(*page, "email-state-setup-message");
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->text(), QString::fromUtf8(text));
        EXPECT_EQ(pathsAsked(), QStringList{QStringLiteral("/v1/computers/nova/mailbox")})
            << "no list without an address";
    }

    // A time beyond the range fails the whole reply.
    answer("GET", "/v1/computers/nova/mailbox",
           R"({"address":"nova@example.test","status":"active"})");
    // The extra digits turn 1700000000 into 17000000000000000.5. The mailbox itself is fine here,
    // so the error state comes from the list alone.
    answer("GET", "/v1/computers/nova/mail",
           listJson({threadJson(kThreadA, "Call", 0, "0000000.5")}));
    auto unreadable = shownPage(inputs());
    EXPECT_EQ(find<QLabel>(*unreadable, "email-state-error-message")->text(),
              QStringLiteral("Mail could not be loaded."));
}

TEST_F(EmailPageTest, ListHeaderPausedNoticeAndFilters)
{
    // No "sending_paused" counts as paused.
    answer("GET", "/v1/computers/nova/mailbox",
           R"({"address":"nova@example.test","status":"active"})");
    auto page = shownPage(inputs());
    EXPECT_EQ(find<QLabel>(*page, "email-address")->text(), QStringLiteral("nova@example.test"));
    EXPECT_EQ(find<QToolButton>(*page, "email-copy-address")->accessibleName(),
              QStringLiteral("Copy address"));
    EXPECT_EQ(find<QToolButton>(*page, "email-refresh")->accessibleName(),
              QStringLiteral("Refresh mail"));
    ASSERT_TRUE(find(*page, "email-sending-paused"));
    EXPECT_EQ(find(*page, "email-sending-paused")->accessibleName(),
              QStringLiteral("Sending is paused until the mail domain is verified. Mail people "
                             "send still arrives here."));
    ASSERT_TRUE(row(*page, QStringLiteral("email-thread-") + kThreadA));
    EXPECT_TRUE(find<QPushButton>(*page, "email-filter-all")->isChecked());

    // The sent list is slow: the old rows go at once and no empty state shows meanwhile.
    test::ScriptedReply slow = test::ScriptedReply::json(200, R"({"threads":[]})");
    // The delay leaves a gap in which the page can be checked between the click and the reply.
    slow.delayMs = 300;
    // Only the sent list is slowed; returning no value leaves other requests to the scripted
    // answers.
    server.setHandler(
        [slow](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (request.path == "/v1/computers/nova/mail" && request.query == "filter=sent")
                return slow;
            return std::nullopt;
        });
    find<QPushButton>(*page, "email-filter-sent")->click();
    // Settles without waiting for the load to end, since the next checks are about the time before
    // the reply arrives. An empty list of threads must not yet be read as a mailbox without mail.
    emailSettle();
    EXPECT_EQ(page->filter(), QStringLiteral("sent"));
    EXPECT_TRUE(page->threads().isEmpty());
    EXPECT_FALSE(row(*page, QStringLiteral("email-thread-") + kThreadA));
    EXPECT_FALSE(find(*page, "email-state-empty"));
    waitIdle(*page);
    ASSERT_TRUE(find(*page, "email-state-empty"));
    EXPECT_EQ(find<QLabel>(*page, "email-state-empty-message")->text(),
              QStringLiteral("Email Nova sends shows up here."));
    EXPECT_TRUE(pathsAsked().contains(QStringLiteral("/v1/computers/nova/mail?filter=sent")));
}

TEST_F(EmailPageTest, OpeningMarksUnreadThreadsAndDropsStaleThreads)
{
    answer("GET", "/v1/computers/nova/mail",
           listJson({threadJson(kThreadA, "Call", 0), threadJson(kThreadB, "Invoice", 2)}));
    // A answers late and B at once, so the replies arrive in the opposite order to the one in
    // which the threads were opened.
    test::ScriptedReply slowA = test::ScriptedReply::json(
        200, R"({"thread":{"needs_owner":false},"messages":[{"id":"a1","body":"from A"}]})");
    slowA.delayMs = 300;
    server.reply("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(), slowA);
    answer("GET", ("/v1/computers/nova/mail/" + kThreadB).toUtf8(),
           R"({"thread":{"needs_owner":true},"messages":[{"id":"b1","body":"from B"}]})");
    answer("POST", ("/v1/computers/nova/mail/" + kThreadB + "/read").toUtf8(), "{}");
    auto page = shownPage(inputs());
    ASSERT_TRUE(row(*page, QStringLiteral("email-thread-") + kThreadB));
    // The unread count of 2 gives B's row a badge with a key of its own; for A, with a count of 0,
    // the key stays empty.
    EXPECT_EQ(row(*page, QStringLiteral("email-thread-") + kThreadB)
                  .face<mail_parts::ThreadRowFace>()
                  .badgeKey,
              QStringLiteral("email-unread-") + kThreadB);
    EXPECT_TRUE(row(*page, QStringLiteral("email-thread-") + kThreadA)
                    .face<mail_parts::ThreadRowFace>()
                    .badgeKey.isEmpty());

    server.clearRequests();
    // The task is kept and not awaited, so the request for A is still running when the test goes
    // back to the list and opens B.
    QCoro::Task<> openingA = page->open(page->threads()[0]);
    QTest::keyClick(find(*page, "email-back"), Qt::Key_Space);
    emailSettle();
    const test::PaintedRow threadB = row(*page, QStringLiteral("email-thread-") + kThreadB);
    ASSERT_TRUE(threadB);
    threadB.view->setFocus();
    // Return acts on the view's current row, so B has to be brought there first.
    threadB.view->showRow(threadB.row);
    QTest::keyClick(threadB.view, Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->threadPage().has_value(); }));
    // Waiting for A's opening to finish after B is on screen makes sure that the late reply has
    // really been handled; without it the checks below could pass simply because it had not come
    // yet.
    test::await(std::move(openingA));
    waitIdle(*page);
    ASSERT_EQ(page->selectedThread()->id, kThreadB);
    EXPECT_TRUE(row(*page, "email-message-b1"));
    EXPECT_FALSE(row(*page, "email-message-a1")) << "A's late reply is dropped";
    ASSERT_TRUE(find(*page, "email-needs-you"));
    EXPECT_EQ(find(*page, "email-needs-you")->accessibleName(),
              QStringLiteral("Nova asked you about this conversation in your chat."));

    const QStringList posts = pathsAsked("POST");
    // The whole list is compared: one POST for B, whose unread count was 2, and none for A,
    // although A was opened first.
    EXPECT_EQ(posts, QStringList{"/v1/computers/nova/mail/" + kThreadB + "/read"})
        << "A had nothing unread";
    // The mark is followed by a refresh of the mailbox and the list.
    EXPECT_TRUE(pathsAsked().contains(QStringLiteral("/v1/computers/nova/mailbox")));
}

TEST_F(EmailPageTest, ARefreshBegunOnOneThreadNeverFillsAnother)
{
    answer("GET", "/v1/computers/nova/mail",
           listJson({threadJson(kThreadA, "Call", 0), threadJson(kThreadB, "Invoice", 0)}));
    answer("GET", ("/v1/computers/nova/mail/" + kThreadB).toUtf8(),
           R"({"messages":[{"id":"b1","body":"from B"}]})");
    auto page = shownPage(inputs());
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(),
           R"({"messages":[{"id":"a1","body":"from A"}]})");
    // Opening A completely first makes it the selected thread and accounts for the first of its
    // two requests counted below.
    test::await(page->open(page->threads()[0]));

    // A refresh starts with A selected and its thread answers late; B is opened meanwhile.
    test::ScriptedReply slowA =
        test::ScriptedReply::json(200, R"({"messages":[{"id":"a2","body":"A again"}]})");
    slowA.delayMs = 400;
    server.reply("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(), slowA);
    QCoro::Task<> refreshing = page->refresh();
    // The second request for A shows that the refresh has reached its thread step with A's id.
    // Opening B any earlier might let the refresh pick up B instead, and the race would not be
    // tested.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return pathsAsked().count(QStringLiteral("/v1/computers/nova/mail/") + kThreadA) == 2;
    }));
    test::await(page->open(page->threads()[1]));
    // The refresh is awaited last, so its late reply for A has been handled before the checks look
    // at B.
    test::await(std::move(refreshing));
    emailSettle();
    EXPECT_EQ(page->selectedThread()->id, kThreadB);
    EXPECT_TRUE(row(*page, "email-message-b1"));
    EXPECT_FALSE(row(*page, "email-message-a2"));
}

// A poll that brings the same mail touches no row (and keeps the draft and its focus); a changed
// message is announced as changed, a new one is inserted after it, and the rest stay as they were.
TEST_F(EmailPageTest, PollsUpdateOnlyWhatChanged)
{
    const QByteArray thread = ("/v1/computers/nova/mail/" + kThreadA).toUtf8();
    answer("GET", thread, R"({"messages":[
        {"id":"m1","from_address":"ann@example.test","body":"first","created_at":1700000000},
        {"id":"m2","from_address":"ann@example.test","body":"second","created_at":1700000100}]})");
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    waitIdle(*page);
    const test::PaintedRow first = row(*page, "email-message-m1");
    ASSERT_TRUE(first);
    // A QPointer turns null when its widget is destroyed, so comparing it later shows whether the
    // page kept the widget or built a new one in its place.
    QPointer<QWidget> messages = first.view;
    QPointer<QWidget> back = find(*page, "email-back");
    auto *box = find<QPlainTextEdit>(*page, "email-ask-box");
    ASSERT_TRUE(back && box);
    // Listens to the model's signals and hands out what it has heard since the last take, so each
    // refresh is judged on its own.
    test::Announcements heard(first.view->model());
    box->setPlainText(QStringLiteral("draft"));
    box->setFocus();

    test::await(page->refresh());
    emailSettle();
    EXPECT_EQ(heard.take(), QStringList()) << "the same mail touches no row";
    EXPECT_EQ(row(*page, "email-message-m1").view, messages.data());
    EXPECT_EQ(find(*page, "email-back"), back.data());
    // The page's own focus widget is asked for, which does not depend on the window being the
    // active one.
    EXPECT_EQ(page->focusWidget(), box);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("draft"));

    answer("GET", thread, R"({"messages":[
        {"id":"m1","from_address":"ann@example.test","body":"first","created_at":1700000000},
        {"id":"m2","from_address":"ann@example.test","body":"second, edited","created_at":1700000100},
        {"id":"m3","from_address":"ann@example.test","body":"third","created_at":1700000200}]})");
    test::await(page->refresh());
    emailSettle();
    // The third message goes in at row 2 and the second changes in place at row 1. Row 0 is not
    // mentioned, which proves that the first message was left alone.
    EXPECT_EQ(heard.take(), (QStringList{"+2..2", "~1..1"}));
    ASSERT_TRUE(messages);
    EXPECT_EQ(test::paintedKeys(*row(*page, "email-message-m1").view),
              (QStringList{"email-message-m1", "email-message-m2", "email-message-m3"}));
    EXPECT_EQ(card(*page, "m2").body, QStringLiteral("second, edited"));
    EXPECT_EQ(page->focusWidget(), box);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("draft"));

    // In the list: the same row stays; a new unread count changes that row alone, with its badge.
    page->back();
    emailSettle();
    // The list is a different view from that of the messages, so its row and model are fetched
    // anew and get a listener of their own.
    const test::PaintedRow listed = row(*page, QStringLiteral("email-thread-") + kThreadA);
    QPointer<QWidget> refresh = find(*page, "email-refresh");
    ASSERT_TRUE(listed && refresh);
    test::Announcements rows(listed.view->model());
    test::await(page->refresh());
    emailSettle();
    EXPECT_EQ(rows.take(), QStringList());
    EXPECT_EQ(find(*page, "email-refresh"), refresh.data());
    EXPECT_TRUE(refresh->isEnabled());
    answer("GET", "/v1/computers/nova/mail", listJson({threadJson(kThreadA, "Call", 2)}));
    test::await(page->refresh());
    emailSettle();
    // Only the unread count differs, from 0 to 2, and the thread is announced as changed at row 0
    // instead of being removed and inserted again.
    EXPECT_EQ(rows.take(), QStringList{"~0..0"});
    const test::PaintedRow badged = row(*page, QStringLiteral("email-thread-") + kThreadA);
    EXPECT_EQ(badged.face<mail_parts::ThreadRowFace>().badgeKey,
              QStringLiteral("email-unread-") + kThreadA);
    // The spoken text follows the order sender, subject, preview, time and unread count. The time
    // is worked out with the page's own function, as it depends on the clock and the local zone.
    EXPECT_EQ(badged.spoken(),
              QStringLiteral("Ann Lee, Call, Can we move the call?, ") +
                  mail_parts::messageTimeText(Instant::fromMillis(1'700'000'000'000LL, true),
                                              clock.nowLocal()) +
                  QStringLiteral(", 2 unread"));
}

// A thread of hundreds of messages opens at its first message with the first cards in the turn
// its reply arrives, takes the rest over the following turns without moving, and then scrolls to
// its last message, every card speaking its text.
TEST_F(EmailPageTest, ALongThreadOpensAtItsFirstMessageAndTakesTheRestInLaterTurns)
{
    // The messages share one time, so the rows can only follow the order of the reply. The first
    // gets no comma before it, and the number is filled into both the id and the body.
    QByteArray messages;
    for (int i = 0; i < 300; ++i)
        messages += QStringLiteral(R"(%1{"id":"m%2","from_address":"ann@example.test",
            "body":"Message %2","created_at":1700000000})")
                        .arg(i ? QStringLiteral(",") : QString())
                        .arg(i)
                        .toUtf8();
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(),
           R"({"messages":[)" + messages + "]}");
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));

    // The first cards come a turn after the messages, the rest in the turns after them.
    ASSERT_TRUE(test::processEventsUntil([&] { return bool(row(*page, "email-message-m0")); }));
    const test::PaintedRow first = row(*page, "email-message-m0");
    mail_parts::PaintedRowsView *list = first.view;
    // Read as soon as the first message can be found, before later turns add the rest: the first
    // batch must hold at least 40 rows but not the whole 300.
    const int fed = list->model()->rowCount();
    EXPECT_GE(fed, 40);
    EXPECT_LT(fed, 300) << "the rest come in later turns";
    EXPECT_EQ(first.row, 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->visualRect(first.index()).top(), 0);
    EXPECT_TRUE(first.spoken().endsWith(QStringLiteral(", Message 0")));

    ASSERT_TRUE(test::processEventsUntil([&] { return bool(row(*page, "email-message-m299")); }));
    emailSettle();
    ASSERT_EQ(list->model()->rowCount(), 300);
    // Spot checks at both ends and in the middle show that rows added in later turns went behind
    // the earlier ones, with message i at row i.
    for (int i : {0, 1, 150, 299})
        EXPECT_EQ(row(*page, QStringLiteral("email-message-m%1").arg(i)).row, i);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "the first message stays in place";
    EXPECT_EQ(list->visualRect(first.index()).top(), 0);

    const test::PaintedRow last = row(*page, "email-message-m299");
    // Asking for the rectangle scrolls the row into view. The scroll bar was still at 0 above, and
    // now it must have moved, with the last card entirely inside the viewport.
    const QRect shown = last.rect();
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list->viewport()->rect().contains(shown))
        << shown.top() << ".." << shown.bottom() << " of " << list->viewport()->height();
    EXPECT_TRUE(last.spoken().endsWith(QStringLiteral(", Message 299")));
}

TEST_F(EmailPageTest, MessageCardsFoldWarnAndOfferOnlySavedFiles)
{
    // The four messages cover a newsletter that starts folded, a person's mail with three
    // attachment outcomes, a suspicious mail whose only file was lost to full storage, and an
    // outbound mail that bounced.
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(),
           QStringLiteral(R"({"messages":[
        {"id":"news","kind":"bulk","from_address":"news@example.test","from_name":"Weekly",
         "to":["nova@example.test"],"body":"Issue 12","created_at":1700000000},
        {"id":"person","kind":"person","from_address":"ann@example.test","from_name":"Ann Lee",
         "to":["nova@example.test"],"cc":["maya@example.test"],"body":"  Hi Nova  ",
         "attachments":[{"id":"%1","filename":"plan.pdf","saved":true},
                        {"id":"%2","filename":"big.mov","saved":false,"not_saved_reason":"storage_full"},
                        {"id":"%3","filename":"x.exe","saved":false,"not_saved_reason":"virus"}]},
        {"id":"odd","kind":"suspicious","from_address":"bank@example.test",
         "attachments":[{"id":"f9","filename":"a.zip","not_saved_reason":"storage_full"}]},
        {"id":"out","direction":"outbound","status":"bounced","to":["ann@example.test"]}]})")
               .arg(kFileSaved, kFileFull, kFileOther)
               .toUtf8());
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    emailSettle();

    const test::PaintedRow news = row(*page, "email-message-news");
    ASSERT_TRUE(news);
    // While folded, the card speaks a hint in place of its body, so someone listening is told that
    // there is more to open.
    EXPECT_FALSE(card(*page, "news").expanded);
    EXPECT_EQ(news.description(), QStringLiteral("Collapsed"));
    EXPECT_TRUE(news.spoken().contains(
        QStringLiteral("Newsletter or automatic message. Tap to show.")));
    EXPECT_FALSE(news.spoken().contains(QStringLiteral("Issue 12")));
    // A click on its header (the first line of the card) opens it.
    const QPoint header(40, 20);
    news.click(header);
    emailSettle();
    EXPECT_TRUE(card(*page, "news").expanded);
    EXPECT_EQ(row(*page, "email-message-news").description(), QStringLiteral("Expanded"));
    EXPECT_TRUE(row(*page, "email-message-news").spoken().endsWith(QStringLiteral(", Issue 12")));

    // A person's mail cannot fold; its body is trimmed plain text.
    row(*page, "email-message-person").click(header);
    emailSettle();
    EXPECT_TRUE(card(*page, "person").expanded);
    EXPECT_TRUE(row(*page, "email-message-person").description().isEmpty());
    EXPECT_EQ(card(*page, "person").body, QStringLiteral("Hi Nova"));
    EXPECT_EQ(card(*page, "person").recipients,
              QStringLiteral("To: nova@example.test   Cc: maya@example.test"));
    struct Chip {
        QString id;
        const char *label;
        bool enabled;
    };
    // A saved file shows its bare name and can be pressed. Full storage has a wording of its own,
    // while another reason, such as "virus" here, falls back to the general "(not saved)".
    const Chip chips[] = {
        {kFileSaved, "plan.pdf", true},
        {kFileFull, "big.mov · Not saved — storage was full", false},
        {kFileOther, "x.exe (not saved)", false},
    };
    const QList<mail_parts::MailChip> shown = card(*page, "person").chips;
    // The loop below takes its length from the card and uses it to index the expected chips, so
    // the size must be checked before it.
    ASSERT_EQ(shown.size(), 3);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].key, QStringLiteral("email-attachment-") + chips[i].id);
        EXPECT_EQ(shown[i].label, QString::fromUtf8(chips[i].label));
        EXPECT_EQ(shown[i].pressable, chips[i].enabled) << chips[i].label;
        EXPECT_TRUE(row(*page, "email-message-person").spoken().contains(shown[i].label));
    }
    // The storage note needs each attachment to have been lost to full storage. This mail has one
    // of three lost that way and gets none; the suspicious mail has one of one and gets it, its
    // missing "saved" field counting as not saved.
    EXPECT_TRUE(card(*page, "person").noteKey.isEmpty()) << "not all were lost to storage";
    EXPECT_EQ(card(*page, "odd").noteKey, QStringLiteral("email-storage-note-odd"));
    EXPECT_EQ(card(*page, "odd").note,
              QStringLiteral("Attachments weren't saved because storage is full."));
    EXPECT_EQ(card(*page, "odd").warning,
              QStringLiteral("This message failed sender checks and may not be from who it says."));
    EXPECT_TRUE(card(*page, "odd").flagged);
    // A bounce flags the card just as failed sender checks do. The mail has no time in the reply,
    // so only the end of the stamp is compared.
    EXPECT_TRUE(card(*page, "out").stamp.endsWith(QString::fromUtf8(" · Bounced")));
    EXPECT_TRUE(card(*page, "out").flagged && card(*page, "out").outbound);
    // ORVO_UPDATE_DOCS_IMAGES=1 saves docs/email.png: a thread with its attachments.
    test::saveDocsPicture(page->grab().toImage(), QStringLiteral("email.png"));
}

TEST_F(EmailPageTest, StatusLabelsOfSentMail)
{
    // A held mail has no label, so its stamp must be the time alone. The status also serves as the
    // message id, which lets the loop below find each card by it.
    const std::pair<const char *, const char *> statuses[] = {
        {"queued", " · Sending…"}, {"sent", " · Sent"},       {"delivered", " · Delivered"},
        {"bounced", " · Bounced"}, {"failed", " · Not sent"}, {"held", ""},
    };
    QByteArray messages;
    for (const auto &[status, label] : statuses)
        messages += QByteArray(messages.isEmpty() ? "" : ",") + R"({"id":")" + status +
                    R"(","direction":"outbound","created_at":1700000000,"status":")" + status +
                    "\"}";
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(),
           "{\"messages\":[" + messages + "]}");
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    emailSettle();
    // The scripted time in seconds, 1700000000, is the same moment as these milliseconds, and the
    // page's own function formats it against the manual clock.
    const QString clockText = mail_parts::messageTimeText(
        Instant::fromMillis(1'700'000'000'000LL, true), clock.nowLocal());
    for (const auto &[status, label] : statuses)
        EXPECT_EQ(card(*page, QString::fromLatin1(status)).stamp, clockText + QString::fromUtf8(label))
            << status;
}

TEST_F(EmailPageTest, AskingPostsTheReplyRequestIntoTheChat)
{
    // The second thread has no subject and no sender, and its last mail went out, so the request
    // written for it has to name "You" as the sender.
    answer("GET", "/v1/computers/nova/mail",
           listJson({threadJson(kThreadA, "Call", 0),
                     R"({"id":"22222222-2222-4222-8222-222222222222","subject":"",
                         "last_direction":"outbound","last_from":""})"}));
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(), R"({"messages":[]})");
    answer("GET", ("/v1/computers/nova/mail/" + kThreadB).toUtf8(), R"({"messages":[]})");
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    emailSettle();
    auto *box = find<QPlainTextEdit>(*page, "email-ask-box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->placeholderText(), QString::fromUtf8("Ask Nova to reply…"));
    // Blanks and line breaks are trimmed before the check for text, so this box counts as empty
    // even though it holds characters.
    box->setPlainText(QStringLiteral("   \n "));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    emailSettle();
    EXPECT_TRUE(prompts.isEmpty()) << "blanks ask nothing";

    box->setPlainText(QStringLiteral("  say Thursday works "));
    QTest::keyClick(box, Qt::Key_Return);
    // The send runs as a task of its own, so the box and the notice can only be judged once the
    // page has stopped asking.
    ASSERT_TRUE(test::processEventsUntil([&] { return !page->asking(); }));
    emailSettle();
    // The request quotes the subject, names the sender by address and not by name, and takes the
    // typed text without its outer blanks.
    EXPECT_EQ(prompts,
              QStringList{QStringLiteral(
                  "Reply to the email \"Call\" from ann@example.test: say Thursday works")});
    EXPECT_EQ(box->toPlainText(), QString());
    EXPECT_EQ(noticeText(*page), QStringLiteral("Sent to Nova"));

    // Refused, then thrown: the text stays and the notice says so.
    test::await(page->open(page->threads()[1]));
    emailSettle();
    // The box is looked up again because another thread has been opened, and the earlier pointer
    // may belong to a widget that is gone.
    box = find<QPlainTextEdit>(*page, "email-ask-box");
    // The first round has the send answer false and the second has it throw; the page must treat
    // both the same and keep the text for another try.
    for (const bool throws : {false, true}) {
        sendAccepted = false;
        sendThrows = throws;
        box->setPlainText(QStringLiteral("decline"));
        find<QPushButton>(*page, "email-ask-send")->click();
        ASSERT_TRUE(test::processEventsUntil([&] { return !page->asking(); }));
        emailSettle();
        // The fixture notes the prompt before it refuses or throws, so this shows that the request
        // was really handed over both times.
        EXPECT_EQ(prompts.last(), QStringLiteral("Reply to the email \"\" from You: decline"));
        EXPECT_EQ(box->toPlainText(), QStringLiteral("decline"));
        EXPECT_EQ(noticeText(*page), QString::fromUtf8("Nova can’t take a new request right now."));
    }
}

TEST_F(EmailPageTest, SavingWritesTheWholeFileUnderASafeName)
{
    // The name holds folder steps and U+202E, the right-to-left override that makes the text after
    // it read backwards. Inside the raw string it is a JSON escape, which the reader of the reply
    // turns into the character.
    answer("GET", ("/v1/computers/nova/mail/" + kThreadA).toUtf8(),
           QStringLiteral(R"({"messages":[{"id":"m","attachments":[
               {"id":"%1","filename":"../../plan\u202Efdp.exe","saved":true}]}]})")
               .arg(kFileSaved)
               .toUtf8());
    const QByteArray path =
        ("/v1/computers/nova/mail/" + kThreadA + "/attachments/" + kFileSaved).toUtf8();
    // The length is given because the content has a zero byte, at which a plain C string would
    // end: nine characters and two more bytes make 11.
    server.reply("GET", path, test::ScriptedReply{200, {}, QByteArray("PDF bytes\x00\x01", 11)});
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    emailSettle();
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/plan.pdf");

    // A cancelled dialog: nothing downloaded, nothing said.
    server.clearRequests();
    // Part 0 is the message's only attachment chip. With no path chosen, the dialog counts as
    // cancelled.
    row(*page, "email-message-m").clickPart(0);
    emailSettle();
    // Each slash and the override character become an underscore while the dots stay, so
    // "../../plan" turns into ".._.._plan" and no longer names another folder.
    EXPECT_EQ(suggestedNames, QStringList{QStringLiteral(".._.._plan_fdp.exe")});
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(noticeText(*page), QString());

    // Without a mouse: Tab from the message reaches its chip, Enter saves it.
    chosenPath = target;
    const test::PaintedRow message = row(*page, "email-message-m");
    message.view->setFocus();
    message.view->showRow(message.row);
    // Tab moves on within the view from the message to its chip, and the view then describes the
    // chip by the name as it was sent, not by the cleaned one.
    QTest::keyClick(message.view, Qt::Key_Tab);
    EXPECT_EQ(message.view->accessibleDescription(), QStringLiteral("../../plan\u202Efdp.exe"));
    QTest::keyClick(message.view, Qt::Key_Return);
    // No notice was showing before, so the first one marks the end of the save, and the file can
    // be read after it.
    ASSERT_TRUE(test::processEventsUntil([&] { return !noticeText(*page).isEmpty(); }));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("PDF bytes\x00\x01", 11));
    EXPECT_EQ(noticeText(*page), QStringLiteral("Saved .._.._plan_fdp.exe"));

    // A folder that cannot take the file.
    chosenPath = dir.path() + QStringLiteral("/missing/plan.pdf");
    test::await(page->save(page->threadPage()->messages[0].attachments[0]));
    EXPECT_EQ(noticeText(*page), QString::fromUtf8("The file couldn’t be saved there."));
}

TEST_F(EmailPageTest, PollsOnlyWhileShownAndConfigured)
{
    // The page is configured but hidden, so giving it its inputs must not load anything; showing
    // it is what sets off the first request.
    auto page = shownPage(inputs(false));
    EXPECT_EQ(server.requestCount(), 0);
    page->setInputs(inputs(true));
    waitIdle(*page);
    EXPECT_EQ(pathsAsked().count(QStringLiteral("/v1/computers/nova/mailbox")), 1);
    // The poll is due 20 seconds after the load. At 19,999 ms the count must still be 1, and one
    // more millisecond brings the second request.
    clock.advance(19'999);
    emailSettle();
    EXPECT_EQ(pathsAsked().count(QStringLiteral("/v1/computers/nova/mailbox")), 1);
    clock.advance(1);
    waitIdle(*page);
    EXPECT_EQ(pathsAsked().count(QStringLiteral("/v1/computers/nova/mailbox")), 2);

    page->setInputs(inputs(false));
    // A minute would hold three polls of 20 seconds, so a count still at 2 shows that hiding the
    // page has stopped them.
    clock.advance(60'000);
    emailSettle();
    EXPECT_EQ(pathsAsked().count(QStringLiteral("/v1/computers/nova/mailbox")), 2);
    EXPECT_TRUE(page->mailbox()) << "hiding keeps what was loaded";
}

} // namespace
} // namespace orvo
