/*
 * Drives the invitees field and the invitation settings dialog with real key presses and clicks,
 * and checks what they report and show. The fixture records each suggestion request as an
 * unanswered completion, so a test decides when a reply arrives and in which order, and can answer
 * one that is already out of date. Edits come back as whole lists through onChanged. After each
 * input the event queue has to be drained, because replies and widget deletions only take effect
 * there. The last test runs the dialog against a real controller.
 */
#include "ui/widgets/calendar/calendar_invitees_field.h"

#include "core/completion.h"
#include "services/calendar/account_calendar_fixture.h"
#include "support/async.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo {
namespace {

void inviteesRunEvents()
{
    // Two passes, so that work posted while the first one runs gets its turn as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions waiting when no event loop is running. Without
    // this line findChild() would still find tokens and buttons that the field has already
    // dropped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Managed invitees are the ones that count towards the limit of 50 and can be removed; with
// managed set to false they are listed apart from the rest.
CalendarInvitee invitee(const QString &email, const QString &status = "needs_action",
                       bool managed = true)
{
    CalendarInvitee invitee;
    invitee.email = email;
    invitee.status = status;
    invitee.managed = managed;
    return invitee;
}

// One request for suggestions: the text it asked about and the reply the test completes later.
struct InviteesAsked {
    QString query;
    Completion<QList<InviteeSuggestion>> reply;
};

// Taking the pointer by value keeps the completion alive in the coroutine frame for as long as it
// is suspended, even once the fixture's own list of requests is gone.
QCoro::Task<QList<InviteeSuggestion>> inviteesWaitFor(std::shared_ptr<InviteesAsked> asked)
{
    auto waiting = asked->reply.wait();
    co_return co_await waiting;
}

class CalendarInviteesFieldTest : public ::testing::Test {
protected:
    // Can be called several times in one test: the same field then gets fresh inputs. The recorded
    // requests and changes are kept, so a test that counts them clears them itself.
    void open(QList<CalendarInvitee> invitees, bool withSuggestions = true)
    {
        CalendarInviteesFieldInputs in;
        in.invitees = std::move(invitees);
        // With no suggestions callback the field has only the typed text to go by, which is how
        // the tests reach the errors for text that isn't an address.
        if (withSuggestions) {
            in.suggestions = [this](QString query) {
                auto asked = std::make_shared<InviteesAsked>();
                asked->query = query;
                // Kept in the order of asking, so the index given to reply() is the number of the
                // request.
                requests.push_back(asked);
                return inviteesWaitFor(asked);
            };
        }
        in.onChanged = [this](QList<CalendarInvitee> list) { changes.push_back(list); };
        field.setInputs(std::move(in));
        field.show();
    }
    void type(const QString &text)
    {
        // Text left by an earlier step would otherwise be joined to the new text. Clearing an
        // empty field changes nothing and so asks for nothing.
        field.field()->clear();
        // Types one character at a time, so "an" is two changes of the text, first "a" and then
        // "an".
        QTest::keyClicks(field.field(), text);
        inviteesRunEvents();
    }
    void reply(size_t i, QList<InviteeSuggestion> list)
    {
        // at() throws on an index that was never asked for, so a missing request fails the test
        // instead of reading past the end.
        requests.at(i)->reply.complete(std::move(list));
        inviteesRunEvents();
    }
    void enter()
    {
        QTest::keyClick(field.field(), Qt::Key_Return);
        inviteesRunEvents();
    }

    CalendarInviteesField field;
    std::vector<std::shared_ptr<InviteesAsked>> requests;
    std::vector<QList<CalendarInvitee>> changes;
};

TEST_F(CalendarInviteesFieldTest, EnterAddsWhatTheTextSays)
{
    struct Case {
        const char *name;
        QString text;
        QStringList wantEmails;
        std::optional<QString> wantError;
    } cases[] = {
        {"a name and an address", QStringLiteral("Ann <ANN@X.COM>"), {"ann@x.com"}, std::nullopt},
        {"two addresses", QStringLiteral("a@x.com, b@x.com"), {"a@x.com", "b@x.com"},
         std::nullopt},
        {"one unreadable part", QStringLiteral("a@x.com, nonsense"), {},
         QStringLiteral("Not an email address: nonsense")},
        {"a word without suggestions", QStringLiteral("nonsense"), {},
         QStringLiteral("No match: type an email address")},
        {"already invited", QStringLiteral("old@x.com"), {}, QStringLiteral("Already invited.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same field, so the changes of the case before must not be counted.
        changes.clear();
        open({invitee(QStringLiteral("old@x.com"))}, false);
        type(c.text);
        enter();
        if (c.wantEmails.isEmpty()) {
            EXPECT_TRUE(changes.empty());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            QStringList emails;
            for (const CalendarInvitee &i : changes[0].mid(1))
                emails << i.email;
            EXPECT_EQ(emails, c.wantEmails);
        }
        EXPECT_EQ(field.error(), c.wantError);
        auto *error = field.findChild<QLabel *>(QStringLiteral("calendar-invitees-error"));
        // The label has to be hidden when there is no error, not merely empty.
        EXPECT_EQ(error->isVisible(), c.wantError.has_value());
        if (c.wantError == QStringLiteral("Already invited.")) {
            // Somebody already invited leaves nothing to correct, so the text goes even though an
            // error is shown.
            EXPECT_TRUE(field.field()->text().isEmpty());
        }
    }
}

// The address is lowercased while the name keeps its spelling.
TEST_F(CalendarInviteesFieldTest, ANameAddedByEnterKeepsItsName)
{
    open({});
    type(QStringLiteral("Ann <ANN@X.COM>"));
    enter();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][0].name, QStringLiteral("Ann"));
    EXPECT_EQ(changes[0][0].email, QStringLiteral("ann@x.com"));
}

// Only managed invitees count. Fifty of them refuse one more, while 49 managed and 10 unmanaged
// ones accept it and make 49 + 10 + 1 = 60.
TEST_F(CalendarInviteesFieldTest, TheFiftyManagedLimit)
{
    QList<CalendarInvitee> fifty;
    for (int i = 0; i < 50; ++i)
        fifty << invitee(QStringLiteral("p%1@x.com").arg(i));
    open(fifty, false);
    type(QStringLiteral("new@x.com"));
    enter();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(field.error(), QStringLiteral("An event can have at most 50 invitees."));

    // One below the limit, so that the ten unmanaged people added next would push the total over
    // 50 if they were counted.
    QList<CalendarInvitee> mixed = fifty.mid(0, 49);
    for (int i = 0; i < 10; ++i)
        mixed << invitee(QStringLiteral("o%1@x.com").arg(i), QStringLiteral("accepted"), false);
    open(mixed, false);
    type(QStringLiteral("new@x.com"));
    enter();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].size(), 60);
}

// Covers which reply may fill the list, who is left out of it, and how the arrow keys move the
// highlight that Enter acts on.
TEST_F(CalendarInviteesFieldTest, SuggestionsFollowTheTextAndTheArrows)
{
    open({invitee(QStringLiteral("taken@x.com"))});
    type(QStringLiteral("an"));
    ASSERT_EQ(requests.size(), 2u) << "one request per change";
    EXPECT_EQ(requests[1]->query, QStringLiteral("an"));
    // Answers the request for "a" while the field already says "an".
    reply(0, {{QStringLiteral("stale@x.com"), QString()}});
    EXPECT_TRUE(field.shown().isEmpty()) << "a reply for older text is dropped";
    reply(1, {{QStringLiteral("ann@x.com"), QStringLiteral("Ann")},
              {QStringLiteral("taken@x.com"), QString()},
              {QStringLiteral("andy@x.com"), QStringLiteral("Andy")}});
    ASSERT_EQ(field.shown().size(), 2) << "invited people are not suggested";
    auto *row = field.findChild<QPushButton *>(QStringLiteral("calendar-invitee-suggestion-ann@x.com"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(), QStringLiteral("Ann <ann@x.com>"));
    EXPECT_EQ(field.highlighted(), 0) << "the first row is lit by default";

    QTest::keyClick(field.field(), Qt::Key_Down);
    // The first Down turns the default highlight into a chosen one, so the index stays 0 instead
    // of moving on to 1.
    EXPECT_EQ(field.highlighted(), 0);
    QTest::keyClick(field.field(), Qt::Key_Down);
    QTest::keyClick(field.field(), Qt::Key_Down);
    EXPECT_EQ(field.highlighted(), 1) << "Down on the last row stays";
    // The first Up goes from row 1 to row 0, and the second gives up the choice. highlighted()
    // still answers 0, because the first row is lit by default.
    QTest::keyClick(field.field(), Qt::Key_Up);
    QTest::keyClick(field.field(), Qt::Key_Up);
    EXPECT_EQ(field.highlighted(), 0) << "no explicit highlight: the first row is lit again";
    // One Down to choose row 0 and one to reach row 1, so Enter has to add andy and not the
    // default ann.
    QTest::keyClick(field.field(), Qt::Key_Down);
    QTest::keyClick(field.field(), Qt::Key_Down);
    enter();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].last().email, QStringLiteral("andy@x.com"));
    EXPECT_EQ(changes[0].last().name, QStringLiteral("Andy"));
}

// Enter takes the first suggestion without any arrow key, as long as the whole text is one partial
// name.
TEST_F(CalendarInviteesFieldTest, APartialNameTakesTheFirstFreshSuggestion)
{
    open({});
    type(QStringLiteral("an"));
    // Counted from the end, because the number of requests grows with each character typed and not
    // with each call of type().
    reply(requests.size() - 1, {{QStringLiteral("ann@x.com"), QStringLiteral("Ann")}});
    enter();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][0].email, QStringLiteral("ann@x.com"));
    EXPECT_EQ(changes[0][0].status, QStringLiteral("needs_action"));

    changes.clear();
    type(QStringLiteral("an, bo"));
    // A suggestion is on offer again, but it can't stand for a list of two names. The error names
    // the first part that can't be read.
    reply(requests.size() - 1, {{QStringLiteral("ann@x.com"), QStringLiteral("Ann")}});
    enter();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(field.error(), QStringLiteral("Not an email address: an"));
}

// Escape and an addition both have to cancel the request under way, or its reply would open a list
// the user has just closed.
TEST_F(CalendarInviteesFieldTest, LateRepliesAfterEscapeOrAnAddAreIgnored)
{
    open({});
    type(QStringLiteral("a"));
    reply(requests.size() - 1, {{QStringLiteral("al@x.com"), QString()}});
    ASSERT_EQ(field.shown().size(), 1);
    // Adds a letter while a list is showing. The field now has both a visible list and an
    // unanswered request, and Escape has to deal with the two together.
    QTest::keyClick(field.field(), Qt::Key_N);
    inviteesRunEvents();
    QTest::keyClick(field.field(), Qt::Key_Escape);
    EXPECT_TRUE(field.shown().isEmpty());
    reply(requests.size() - 1, {{QStringLiteral("ann@x.com"), QString()}});
    EXPECT_TRUE(field.shown().isEmpty()) << "Escape drops the pending reply";

    type(QStringLiteral("a@x.com"));
    // Remembered before Enter, so the reply further down belongs to the text that was just added.
    const size_t pending = requests.size() - 1;
    enter();
    reply(pending, {{QStringLiteral("ann@x.com"), QString()}});
    EXPECT_TRUE(field.shown().isEmpty()) << "an addition drops it too";
}

// Sets up one invitee for each kind of row: waiting, held, failed, and one who is not managed.
// Each shows its own mix of status, note, comment and buttons.
TEST_F(CalendarInviteesFieldTest, TokensShowStatusNotesAndTheActionsThatApply)
{
    CalendarInvitee waiting = invitee(QStringLiteral("w@x.com"));
    waiting.reason = QStringLiteral("waiting to send");
    CalendarInvitee held = invitee(QStringLiteral("h@x.com"), QStringLiteral("held"));
    held.name = QStringLiteral("Sam");
    CalendarInvitee failed = invitee(QStringLiteral("f@x.com"), QStringLiteral("failed"));
    failed.reason = QStringLiteral("may have been sent");
    CalendarInvitee outside = invitee(QStringLiteral("o@x.com"), QStringLiteral("accepted"), false);
    outside.comment = QStringLiteral("Running late");
    std::vector<QString> resent;
    CalendarInviteesFieldInputs in;
    in.invitees = {waiting, held, failed, outside};
    in.onChanged = [this](QList<CalendarInvitee> list) { changes.push_back(list); };
    // Resending is only reported by address; it leaves the list of invitees as it is, so it
    // doesn't show up in changes.
    in.onResend = [&](QString email) { resent.push_back(email); };
    // The inputs are kept by the test and handed over again further down with a few fields
    // altered.
    field.setInputs(in);
    field.show();
    inviteesRunEvents();

    auto *status = field.findChild<QLabel *>(QStringLiteral("calendar-invitee-status-w@x.com"));
    ASSERT_TRUE(status);
    // The reason replaces the usual text for needs_action, which is "Waiting for a reply", and
    // starts with a capital letter.
    EXPECT_EQ(status->accessibleName(), QStringLiteral("Waiting to send"));
    EXPECT_EQ(status->toolTip(), QStringLiteral("Waiting to send"));
    auto *failedStatus = field.findChild<QLabel *>(QStringLiteral("calendar-invitee-status-f@x.com"));
    // For a failed invitation the reason is added after "Not sent:" and keeps its small letter.
    EXPECT_EQ(failedStatus->toolTip(), QStringLiteral("Not sent: may have been sent"));

    EXPECT_FALSE(field.findChild<QToolButton *>(QStringLiteral("calendar-invitee-send-h@x.com")));
    auto *remove = field.findChild<QToolButton *>(QStringLiteral("calendar-invitee-remove-h@x.com"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), QStringLiteral("Remove"));
    EXPECT_EQ(field.findChild<QLabel *>(QStringLiteral("calendar-invitee-note-h@x.com"))->text(),
              QStringLiteral("Sam waits for your OK: a bot added this new address. Send invites "
                             "them."));
    // This failure may still have reached the person, so the wording warns before a second
    // sending. A failure without a reason just says to try again.
    EXPECT_EQ(field.findChild<QLabel *>(QStringLiteral("calendar-invitee-note-f@x.com"))->text(),
              QStringLiteral("f@x.com's invitation may have been sent. Resend only if they "
                             "didn't get it."));
    EXPECT_EQ(field.findChild<QLabel *>(QStringLiteral("calendar-invitee-comment-o@x.com"))->text(),
              QStringLiteral("o@x.com: \u201cRunning late\u201d"));
    // People who aren't managed sit in a group of their own and get no remove button.
    QWidget *others = field.findChild<QWidget *>(QStringLiteral("calendar-invitees-others"));
    ASSERT_TRUE(others);
    EXPECT_TRUE(others->findChild<QWidget *>(QStringLiteral("calendar-invitee-o@x.com")));
    EXPECT_FALSE(field.findChild<QToolButton *>(QStringLiteral("calendar-invitee-remove-o@x.com")));

    QTest::mouseClick(field.findChild<QToolButton *>(QStringLiteral("calendar-invitee-resend-f@x.com")),
                      Qt::LeftButton);
    EXPECT_EQ(resent, std::vector<QString>{QStringLiteral("f@x.com")});
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].size(), 3);
    EXPECT_EQ(changes[0][2].email, QStringLiteral("o@x.com"));

    // With changes blocked the message takes the place of the text field, and the rows lose their
    // remove buttons.
    in.blockMessage = QStringLiteral("Sending email is paused.");
    in.canChange = false;
    field.setInputs(in);
    // The old buttons have to be really deleted before the search for one of them below can come
    // back empty.
    inviteesRunEvents();
    EXPECT_FALSE(field.field()->isVisible());
    EXPECT_TRUE(field.findChild<QLabel *>(QStringLiteral("calendar-invitees-blocked"))->isVisible());
    EXPECT_FALSE(field.findChild<QToolButton *>(QStringLiteral("calendar-invitee-remove-w@x.com")));
}

// Checks the wording without any widget. The reason picks the sentence for a held person: "daily
// limit" speaks of today's limit, and no reason at all speaks of a new address. An accepted
// invitation needs no attention.
TEST(CalendarInviteeLabels, StatusIconsAndAttention)
{
    EXPECT_EQ(inviteeStatusIcon(QStringLiteral("tentative")).label, QStringLiteral("Maybe"));
    EXPECT_EQ(inviteeStatusIcon(QStringLiteral("needs_action")).label,
              QStringLiteral("Waiting for a reply"));
    CalendarInvitee held = invitee(QStringLiteral("h@x.com"), QStringLiteral("held"));
    held.reason = QStringLiteral("daily limit");
    EXPECT_EQ(inviteeAttention(held),
              QStringLiteral("h@x.com waits for your OK: today's limit of new addresses was "
                             "reached. Send invites them now."));
    EXPECT_EQ(inviteeAttention(invitee(QStringLiteral("f@x.com"), QStringLiteral("failed"))),
              QStringLiteral("f@x.com's invitation couldn't be sent. Resend to try again."));
    EXPECT_FALSE(inviteeAttention(invitee(QStringLiteral("a@x.com"), QStringLiteral("accepted"))));
}

// Goes through the three states of the dialog: sending not available, no bot to send from, and two
// bots with a change that fails.
TEST(CalendarInviteSettings, ReasonsAndFailuresReadAsSentences)
{
    CalendarInviteSettings paused;
    paused.invitesUnavailableReason = QStringLiteral("sending_paused");
    CalendarInviteSettingsDialog empty(nullptr, paused);
    // isVisible() is false for every child of a window that isn't shown, so the dialog must be
    // open before the hidden combo box means anything.
    empty.show();
    EXPECT_FALSE(empty.findChild<QComboBox *>(QStringLiteral("calendar-invite-bot"))->isVisible());
    auto *reason = empty.findChild<QLabel *>(QStringLiteral("calendar-invite-reason"));
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), QStringLiteral("Sending email is paused."));

    // Default settings give no reason and no bots, so the dialog has to come up with the
    // explanation itself. Only its text is read, so this dialog is never shown.
    CalendarInviteSettings none;
    CalendarInviteSettingsDialog noBots(nullptr, none);
    EXPECT_EQ(noBots.findChild<QLabel *>(QStringLiteral("calendar-invite-reason"))->text(),
              QStringLiteral("Invitations need a bot email address."));

    CalendarInviteSettings two;
    two.inviteBots = {{QStringLiteral("b1"), QStringLiteral("Nova"), QStringLiteral("nova@x.com")},
                      {QStringLiteral("b2"), QStringLiteral("Atlas"), QStringLiteral("atlas@x.com")}};
    two.inviteBotId = QStringLiteral("b1");
    // Without a controller every change fails, as a dropped connection would.
    CalendarInviteSettingsDialog dialog(nullptr, two);
    dialog.show();
    auto *bots = dialog.findChild<QComboBox *>(QStringLiteral("calendar-invite-bot"));
    ASSERT_TRUE(bots);
    EXPECT_EQ(bots->currentIndex(), 0);
    // The accessible text joins name and address, which tells apart two bots with the same name.
    EXPECT_EQ(bots->itemData(1, Qt::AccessibleTextRole).toString(),
              QStringLiteral("Atlas (atlas@x.com)"));
    bots->setCurrentIndex(1);
    // Qt emits activated() only when the user makes a choice, not for setCurrentIndex(), so the
    // test sends it by hand.
    emit bots->activated(1);
    inviteesRunEvents();
    auto *error = dialog.findChild<QLabel *>(QStringLiteral("calendar-invite-error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Could not change who sends invitations."));
    // After a failure the box must be usable again, and it goes back from index 1 to the saved bot
    // b1 at index 0.
    EXPECT_TRUE(bots->isEnabled());
    EXPECT_EQ(bots->currentIndex(), 0) << "the saved choice stays shown";
}

// Borrows the controller fixture for its make() and controller; nothing is added here.
class CalendarInviteSettingsFlow : public AccountCalendarControllerTest {};

// Opens the settings twice, first with a controller that can read them and then with one that
// can't, which must give a notice on the page and no dialog.
TEST_F(CalendarInviteSettingsFlow, TheSettingsOpenFromTheControllerAndAFailedReadIsANotice)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    make(true);
    // The task isn't awaited here, since the test itself has to press Done while the dialog is
    // open.
    home_tasks::detach(showCalendarInviteSettings(&page, controller.get()), "a test");
    // The dialog appears only after the settings have been read, so the test polls for it. It is a
    // top-level window, so it is looked up in the application and not under the page.
    ASSERT_TRUE(test::processEventsUntil([] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("calendar-invite-settings") && top->isVisible())
                return true;
        }
        return false;
    }));
    QDialog *dialog = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("calendar-invite-settings") && top->isVisible())
            dialog = qobject_cast<QDialog *>(top);
    }
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("calendar-invite-reason"))->text(),
              QStringLiteral("Invitations need a bot email address."));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("calendar-invite-done")),
                      Qt::LeftButton);
    // Lets the closing dialog finish before the controller behind it is disposed of below.
    inviteesRunEvents();

    // The first controller is shut down before make() builds its replacement, so the two never run
    // side by side.
    controller->dispose();
    controller.reset();
    make(false);
    home_tasks::detach(showCalendarInviteSettings(&page, controller.get()), "a test");
    // The notice is a child of the page, unlike the dialog. It may not exist yet on the first
    // tries, hence the null check.
    ASSERT_TRUE(test::processEventsUntil([&] {
        auto *notice = page.findChild<QLabel *>(QStringLiteral("transient-notice"));
        return notice && notice->isVisible();
    }));
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("transient-notice"))->text(),
              QStringLiteral("Calendar is unavailable on this Orvo server."));
}

} // namespace
} // namespace orvo
