/*
 * Runs an AccountSecurityPage in a real event loop against a scripted gateway. Each request from
 * the page's client goes to the fixture, which logs it and replies with the Json stored for its
 * path, or throws when a failure is set. A test stores the replies it needs before the press that
 * asks for them, presses widgets found by key, lets the page settle, then reads labels, painted
 * rows, dialogs and the call log. Session rows are painted by one list rather than made of
 * widgets, so they are reached through row faces and action rectangles.
 */
#include "page_fixture.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/app_store.h"
#include "support/local_zone.h"
#include "support/shown_text.h"
#include "support/temp_dir.h"
#include "ui/account_pages/account_security_page.h"
#include "ui/account_pages/page_rows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace orvo::test {
namespace {

const QString kThisDevice = QStringLiteral("6f1d2c3b-4a59-4e8d-9c7b-0a1b2c3d4e5f");
const QString kWeb = QStringLiteral("7a2e3d4c-5b6a-4f9e-8d0c-1b2c3d4e5f60");
// One sentence covers all the ways the password dialog turns input down, including in the codes
// mode, where only the current password is asked for.
const QString kPasswordRule = QStringLiteral(
    "Enter your current password and matching new passwords of at least 8 characters.");

// The kind picks the first words of a row's subtitle ("dashboard" reads "Web dashboard", "admin"
// reads "Administration"), and the current flag adds "This device" to the title.
Json session(const QString &id, const char *kind, const char *name, bool current)
{
    // 2025-03-03 15:00 UTC and 2025-04-02 15:00 UTC.
    return Json{{"id", json::fromString(id)}, {"kind", kind},     {"client_name", name},
                {"current", current},          {"created_at", 1741014000}, {"expires_at", 1743606000}};
}

// The total is passed apart from the list, so a test can claim 150 sessions while sending a single
// row.
Json overview(Json sessions, std::int64_t total, int codes)
{
    return Json{{"sessions", std::move(sessions)},
                {"total_sessions", total},
                {"recovery_codes_remaining", codes}};
}

// The two flags decide what the page does next. A revoked current session leads to the sign-out
// callback and no notice; otherwise a pending reset picks the "still closing" notice over the
// plain one.
Json revocation(bool current, bool pending)
{
    return Json{{"revoked", true}, {"current_session_revoked", current},
                {"control_reset_pending", pending}};
}

Json tenCodes()
{
    Json codes = Json::array();
    // 0x1000000 has seven hex digits, so padding to eight gives 01000000 for the first code and
    // 01000009 for the last: ten different codes of equal length.
    for (int i = 0; i < 10; ++i)
        codes.push_back(json::fromString(QStringLiteral("%1-00000000-00000000-00000000")
                                             .arg(QString::number(0x1000000 + i, 16).rightJustified(8, QLatin1Char('0')))));
    return Json{{"codes", codes}};
}

// One request as the client sent it. The body is empty for a request that carries none, so check
// the path before reading it.
struct SecurityCall {
    QString method;
    QString path;
    std::optional<Json> body;
};

class AccountSecurityPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is opened before any page exists, because openPage hands it over. The default
        // overview has two sessions, this device and a browser, and seven codes; a test that wants
        // another one replaces it before calling openPage.
        ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
        store = await(AppStore::openForAccount(settings, QStringLiteral(
                                                             "0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d")));
        replies[QStringLiteral("/v1/account/security")] =
            overview(Json::array({session(kThisDevice, "api", "Orvo desktop", true),
                                  session(kWeb, "dashboard", "Chrome on Mac", false)}),
                     2, 7);
    }
    // The parameters are taken by value because the coroutine frame must own them beyond the
    // caller's expression.
    QCoro::Task<Json> answer(QString method, QString path, std::optional<Json> body)
    {
        // Logged before the failure check, so a request that fails still counts as sent.
        calls.append({method, path, body});
        // Thrown inside the coroutine, so the exception is kept in the task and surfaces where the
        // page awaits it, not at the call itself.
        if (failWith)
            throw ControlPlaneException(*failWith);
        // A path without a stored reply gets an empty object rather than an error, so a forgotten
        // reply shows up as missing content on the page.
        co_return replies.value(path, Json::object());
    }
    void openPage()
    {
        AccountSecurityPageInputs inputs;
        // Query pairs are dropped here, so no test can check them through the call log.
        inputs.client = std::make_shared<AccountSecurityClient>(
            [this](QString method, QString path, std::optional<Json> body,
                   std::optional<form::QueryPairs>) { return answer(method, path, body); });
        // Read through the pointer at each call, so a test can switch the account after the page
        // has been made.
        inputs.isCurrent = [this] { return *current; };
        inputs.store = store;
        inputs.onSignedOut = [this]() { return signedOut(); };
        page = std::make_unique<AccountSecurityPage>(std::move(inputs));
        page->resize(900, 900);
        page->show();
        settle();
    }
    // Stands in for the application's sign-out and only counts, so tests can tell that the page
    // handed over exactly once.
    QCoro::Task<> signedOut()
    {
        ++signOuts;
        co_return;
    }
    // The page drawn as far as its state goes, over as many turns as its parts take.
    void settle()
    {
        // Each turn flushes first and then asks whether parts are still to be drawn. The flush
        // after the loop covers what the last turn left behind, so labels and rows can be read as
        // soon as this returns.
        processEventsUntil([this] {
            flushPage();
            return !page->drawing();
        });
        flushPage();
    }
    // Compares whole paths, so counting loads of /v1/account/security leaves out requests such as
    // /v1/account/security/password.
    int count(const QString &path) const
    {
        int n = 0;
        for (const SecurityCall &call : calls)
            n += call.path == path;
        return n;
    }
    // A missing label gives a null string, which compares equal to an empty one. To prove that a
    // label is absent, look for the widget itself.
    QString text(const QString &key) const
    {
        auto *label = findIn<QLabel>(page.get(), key);
        return label ? label->text() : QString();
    }
    // Both buttons open a dialog with the same key; only its fields differ. Nothing is sent until
    // the dialog is confirmed.
    QDialog *startPassword(bool codes)
    {
        press(page.get(), codes ? QStringLiteral("security-generate-codes")
                                : QStringLiteral("security-change-password"));
        return openDialog(QStringLiteral("security-password-dialog"));
    }
    // Replaces what the field held, so one open dialog can be reused for several cases. A failed
    // ASSERT here leaves only this helper; the calling test carries on.
    void type(QDialog *dialog, const char *key, const QString &value)
    {
        auto *input = findIn<QLineEdit>(dialog, QString::fromUtf8(key));
        ASSERT_TRUE(input) << key;
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(input->inputMethodHints() & Qt::ImhNoPredictiveText);
        input->setText(value);
    }
    // The view exists only once the page has drawn its devices part, so call this after settle.
    account_pages::PageRowsView *sessions() const
    {
        return findIn<account_pages::PageRowsView>(page.get(), QStringLiteral("security-sessions"));
    }
    // The painted row of the session `id`, or none.
    std::optional<account_pages::PageRowFace> row(const QString &id) const
    {
        return paintedRow(page.get(), QStringLiteral("security-session-") + id);
    }
    // Empty when the session has no row, so comparing with a real title also proves that the row
    // is there.
    QString title(const QString &id) const
    {
        const auto face = row(id);
        return face ? face->title : QString();
    }
    QString subtitle(const QString &id) const
    {
        const auto face = row(id);
        return face ? face->subtitle : QString();
    }
    // The centre of the session's sign-out button in the list's viewport.
    QPoint signOutButton(const QString &id) const
    {
        // Sign out is action 0 of each session row. The list is used without a null check, so it
        // must already be drawn.
        return sessions()->actionRect(QStringLiteral("security-session-") + id, 0).center();
    }
    QString toolTipOver(const QString &id) const
    {
        QWidget *viewport = sessions()->viewport();
        const QPoint over = signOutButton(id);
        // The help event is sent straight to the viewport instead of waiting for the hover delay.
        // It carries the point twice, local for finding the button and global for placing the tip.
        QHelpEvent help(QEvent::ToolTip, over, viewport->mapToGlobal(over));
        QCoreApplication::sendEvent(viewport, &help);
        return shownToolTip(QToolTip::text());
    }
    // Only opens the confirmation dialog; the request goes out after confirmSignOut.
    void pressSignOut(const QString &id)
    {
        pressRowAction(page.get(), QStringLiteral("security-session-") + id, 0);
    }
    void confirmSignOut()
    {
        QDialog *dialog = openDialog(QStringLiteral("security-confirm-dialog"));
        ASSERT_TRUE(dialog);
        press(dialog, QStringLiteral("security-confirm-ok"));
        // Settling here lets the request, its reply and the redraw finish before the caller looks
        // at the notice.
        settle();
    }
    void signOutConfirmed(const QString &id)
    {
        pressSignOut(id);
        confirmSignOut();
    }
    void signOutOthersConfirmed()
    {
        press(page.get(), QStringLiteral("security-sign-out-others"));
        confirmSignOut();
    }

    // Members are destroyed in reverse order, so the page goes first, while the store, replies and
    // call log its callbacks use are still alive, and the directories outlast the store.
    ScopedAppDirectories dirs;
    // Pinned so that the expected days do not depend on the zone of the machine running the tests.
    PinnedLocalZone zone{"UTC"};
    std::shared_ptr<AppStore> store;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    QMap<QString, Json> replies;
    QList<SecurityCall> calls;
    // While set, every request fails with this text, whatever its path.
    std::optional<QString> failWith;
    int signOuts = 0;
    std::unique_ptr<AccountSecurityPage> page;
};

// As the settings frame places its sections: made for a shown window and shown in the same turn.
// Its parts are made at its column's width (850 here), not first at a new widget's default
// width, which would measure every text in them twice.
TEST_F(AccountSecurityPageTest, APageShownInTheTurnItIsMadeDrawsItsPartsAtTheColumnsWidth)
{
    QWidget window;
    window.resize(1000, 700);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.show();
    // The wait turns the event loop, so it must come before the page is made. From there to the
    // first width check the test runs no events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    AccountSecurityPageInputs inputs;
    inputs.client = std::make_shared<AccountSecurityClient>(
        [this](QString method, QString path, std::optional<Json> body,
               std::optional<form::QueryPairs>) { return answer(method, path, body); });
    inputs.isCurrent = [this] { return *current; };
    auto *placed = new AccountSecurityPage(std::move(inputs), &window);
    // Making the page draws nothing; drawing at this point would use the default width, since the
    // layout has not placed it yet.
    EXPECT_EQ(placed->renders(), 0);
    column->addWidget(placed);
    placed->show();

    // The first part is made in this turn whatever the time it takes; the rest may follow.
    auto *refresh = findIn(placed, QStringLiteral("security-refresh"));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->parentWidget()->width(), 850);
    flushPage();
    // Looked up again, so the width is checked on whichever button the flush leaves in place.
    refresh = findIn(placed, QStringLiteral("security-refresh"));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->parentWidget()->width(), 850);
    for (const char *key : {"security-password-card", "security-devices"}) {
        QWidget *card = findIn(placed, QString::fromLatin1(key));
        ASSERT_TRUE(card) << key;
        EXPECT_EQ(card->width(), 850) << key;
    }
}

// Both sessions are in the reply and the total is 2, so the button for the other devices is
// expected but the line about older sessions is not.
TEST_F(AccountSecurityPageTest, ShowsTheCountsAndRowsWithDatesWithoutTheYear)
{
    openPage();
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("7 recovery codes remaining."));
    EXPECT_EQ(text(QStringLiteral("security-devices-heading")),
              QStringLiteral("Signed-in devices · 2"));
    EXPECT_EQ(title(kThisDevice), QStringLiteral("Orvo desktop · This device"));
    EXPECT_EQ(subtitle(kWeb),
              QStringLiteral("Web dashboard · Signed in Mon, Mar 3\nExpires Wed, Apr 2"));
    ASSERT_TRUE(row(kWeb));
    EXPECT_EQ(row(kWeb)->actions.value(0).name, QStringLiteral("Sign out Chrome on Mac"));
    EXPECT_EQ(toolTipOver(kWeb), QStringLiteral("Sign out Chrome on Mac"));
    // A screen reader reads each row's texts from the list's model.
    const QModelIndex web = sessions()->rows()->index(
        sessions()->rows()->rowOf(QStringLiteral("security-session-") + kWeb));
    EXPECT_EQ(
        web.data(Qt::AccessibleTextRole).toString(),
        QStringLiteral("Chrome on Mac, Web dashboard · Signed in Mon, Mar 3\nExpires Wed, Apr 2"));
    EXPECT_EQ(web.data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("Sign out Chrome on Mac"));
    EXPECT_TRUE(findIn(page.get(), QStringLiteral("security-sign-out-others")));
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-more-sessions")));
}

// A session's day is the device's, in the zone in force, for any year a server may send.
TEST(AccountSecuritySessionDateTest, NamesTheDeviceDayInTheZoneInForce)
{
    struct Case {
        const char *zone;
        std::int64_t seconds;
        const char *text;
    };
    // Tokyo is nine hours ahead, so 20:00 UTC on March 2 is already 05:00 on March 3. New York is
    // five behind, so 03:00 UTC on March 3 is still 22:00 on March 2. The calendar repeats every
    // 400 years, so January 1 of 20000 is a Saturday, as in 2000.
    const Case cases[] = {
        {"UTC", 1741003200, "Mon, Mar 3"},              // 2025-03-03 12:00 UTC
        {"Asia/Tokyo", 1740945600, "Mon, Mar 3"},       // 2025-03-02 20:00 UTC
        {"America/New_York", 1740970800, "Sun, Mar 2"}, // 2025-03-03 03:00 UTC
        {"UTC", 568971820800, "Sat, Jan 1"},            // 20000-01-01 00:00 UTC
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that each case is formatted under its own zone; it has to be
        // alive while sessionDate runs.
        const PinnedLocalZone zone(c.zone);
        EXPECT_EQ(AccountSecurityPage::sessionDate(Instant::fromMillis(c.seconds * 1000, true)),
                  QString::fromUtf8(c.text))
            << c.zone << " " << c.seconds;
    }
}

TEST_F(AccountSecurityPageTest, ASingleSessionAndLongListsAndNoCodes)
{
    // Must replace the default reply before openPage, which already loads the overview.
    replies[QStringLiteral("/v1/account/security")] =
        overview(Json::array({session(kThisDevice, "admin", "Orvo desktop", true)}), 1, 0);
    openPage();
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-sign-out-others")));
    // The button for the current session says "this device" instead of repeating the client's
    // name.
    EXPECT_EQ(toolTipOver(kThisDevice), QStringLiteral("Sign out this device"));
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("0 recovery codes remaining."));
    EXPECT_TRUE(subtitle(kThisDevice).startsWith(QStringLiteral("Administration · ")));

    // One row with a total of 150: the heading and the line about older sessions must follow the
    // total the server gives, not the number of rows received.
    replies[QStringLiteral("/v1/account/security")] =
        overview(Json::array({session(kThisDevice, "api", "Orvo desktop", true)}), 150, 3);
    press(page.get(), QStringLiteral("security-refresh"));
    settle();
    EXPECT_EQ(text(QStringLiteral("security-devices-heading")),
              QStringLiteral("Signed-in devices · 150"));
    EXPECT_EQ(text(QStringLiteral("security-more-sessions")),
              QStringLiteral("Showing the latest 100 sessions. “Sign out other devices” includes "
                             "older sessions."));
}

TEST_F(AccountSecurityPageTest, ARowsSignOutIsReachedAndPressedFromTheKeyboard)
{
    openPage();
    // Keyboard focus only takes effect in the active window, so the page is activated before the
    // list is focused.
    QApplication::setActiveWindow(page.get());
    account_pages::PageRowsView *list = sessions();
    ASSERT_TRUE(list);
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().data(mail_parts::keyRole).toString(),
              QStringLiteral("security-session-") + kWeb);
    // Tab moves from the row to its button, which names itself.
    QTest::keyClick(list, Qt::Key_Tab);
    // The button is painted inside the list, so focus stays on the list widget and only its
    // accessible description tells which part the keyboard is on.
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->accessibleDescription(), QStringLiteral("Sign out Chrome on Mac"));
    QTest::keyClick(list, Qt::Key_Space);
    QDialog *dialog = openDialog(QStringLiteral("security-confirm-dialog"));
    ASSERT_TRUE(dialog);
    press(dialog, QStringLiteral("security-confirm-cancel"));
    settle();
    // Opening and cancelling the dialog must not have sent anything.
    EXPECT_EQ(count(QStringLiteral("/v1/account/security/revoke-session")), 0);

    // The button keeps the keyboard after the dialog; Return presses it too.
    EXPECT_EQ(list->accessibleDescription(), QStringLiteral("Sign out Chrome on Mac"));
    // Stored before the key press, since the confirmed request is answered from here.
    replies[QStringLiteral("/v1/account/security/revoke-session")] = revocation(false, false);
    QTest::keyClick(list, Qt::Key_Return);
    confirmSignOut();
    ASSERT_EQ(count(QStringLiteral("/v1/account/security/revoke-session")), 1);
    EXPECT_EQ(text(QStringLiteral("security-notice")),
              QStringLiteral("Selected sessions signed out."));
}

TEST_F(AccountSecurityPageTest, AHundredSessionsAreOneListThatThePageScrolls)
{
    Json many = Json::array();
    for (int i = 0; i < 100; ++i)
        many.push_back(
            session(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                    "dashboard", "Browser session", i == 0));
    replies[QStringLiteral("/v1/account/security")] = overview(many, 150, 4);
    openPage();
    QApplication::setActiveWindow(page.get());
    account_pages::PageRowsView *list = sessions();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows()->rowCount(), 100);
    EXPECT_TRUE(list->isVisible());
    // No widget per row: the rows are painted.
    EXPECT_FALSE(findIn(page.get(),
                        QStringLiteral("security-session-00000000-0000-4000-8000-000000000099")));
    // The list is as tall as its rows; the page's scroll area scrolls it.
    const QRect last = list->visualRect(list->rows()->index(99));
    // QRect::bottom() is the last pixel inside the rectangle, hence the 1 to compare it with a
    // height.
    EXPECT_EQ(last.bottom() + 1, list->viewport()->height());
    auto *area = page->findChild<QScrollArea *>();
    ASSERT_TRUE(area);
    // Starting from the top makes the later check meaningful: the last row comes into view only if
    // the End key scrolls the page.
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 99);
    // The list itself never scrolls, so the rectangle measured earlier still holds in its
    // viewport; only the mapping to the scroll area changes with the scroll position.
    const QRect shownRow(list->viewport()->mapTo(area->viewport(), last.topLeft()), last.size());
    EXPECT_TRUE(area->viewport()->rect().contains(shownRow))
        << "the current row is scrolled into view";
    EXPECT_EQ(text(QStringLiteral("security-more-sessions")),
              QStringLiteral("Showing the latest 100 sessions. “Sign out other devices” includes "
                             "older sessions."));
}

TEST_F(AccountSecurityPageTest, ThePasswordDialogKeepsInvalidInputOpenAndSendsSpacesAsTyped)
{
    openPage();
    struct Case {
        const char *name;
        QString current, fresh, confirmation;
    };
    // Each case breaks one part of the rule and meets the others: seven characters instead of
    // eight, a different last digit, and an empty current password.
    const Case cases[] = {
        {"seven characters", QStringLiteral("old password"), QStringLiteral("1234567"),
         QStringLiteral("1234567")},
        {"mismatch", QStringLiteral("old password"), QStringLiteral("12345678"),
         QStringLiteral("12345679")},
        {"no current password", QString(), QStringLiteral("12345678"), QStringLiteral("12345678")},
    };
    // The same dialog serves all the cases, because a refused confirm leaves it open.
    QDialog *dialog = startPassword(false);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->width(), 420);
    for (const Case &c : cases) {
        type(dialog, "security-current-password", c.current);
        type(dialog, "security-new-password", c.fresh);
        type(dialog, "security-confirm-password", c.confirmation);
        press(dialog, QStringLiteral("security-dialog-confirm"));
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        EXPECT_EQ(findIn<QLabel>(dialog, QStringLiteral("security-dialog-error"))->text(),
                  kPasswordRule)
            << c.name;
    }
    EXPECT_EQ(count(QStringLiteral("/v1/account/security/password")), 0);

    replies[QStringLiteral("/v1/account/security/password")] = revocation(true, false);
    // Three spaces count as a password and must arrive untrimmed; only an empty field is refused.
    type(dialog, "security-current-password", QStringLiteral("   "));
    type(dialog, "security-new-password", QStringLiteral("new secret"));
    type(dialog, "security-confirm-password", QStringLiteral("new secret"));
    press(dialog, QStringLiteral("security-dialog-confirm"));
    settle();
    // This has to hold before the body is read below. Reading the last call also relies on the
    // page not reloading its overview once this device is signed out, as that request would then
    // be last.
    ASSERT_EQ(count(QStringLiteral("/v1/account/security/password")), 1);
    EXPECT_EQ(*calls.last().body,
              (Json{{"current_password", "   "}, {"new_password", "new secret"}}));
    // This device was signed out: the sign-out takes over and no notice shows.
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-notice")));
}

TEST_F(AccountSecurityPageTest, CancellingSendsNothingAndTheCodesModeChecksOnlyTheCurrentPassword)
{
    openPage();
    // Opening the page has already made requests, so cancelling is measured against this number
    // rather than zero.
    const int before = calls.size();
    QDialog *dialog = startPassword(false);
    ASSERT_TRUE(dialog);
    press(dialog, QStringLiteral("security-dialog-cancel"));
    settle();
    dialog = startPassword(true);
    ASSERT_TRUE(dialog);
    // In the codes mode the new password fields are not made at all, so the checks on length and
    // matching have nothing to apply to.
    EXPECT_FALSE(findIn(dialog, QStringLiteral("security-new-password")));
    press(dialog, QStringLiteral("security-dialog-cancel"));
    settle();
    EXPECT_EQ(calls.size(), before);

    dialog = startPassword(true);
    press(dialog, QStringLiteral("security-dialog-confirm"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(findIn<QLabel>(dialog, QStringLiteral("security-dialog-error"))->text(),
              kPasswordRule);
    replies[QStringLiteral("/v1/account/security/recovery-codes")] = tenCodes();
    type(dialog, "security-current-password", QStringLiteral("x"));
    press(dialog, QStringLiteral("security-dialog-confirm"));
    settle();
    EXPECT_EQ(count(QStringLiteral("/v1/account/security/recovery-codes")), 1);
    QDialog *codes = openDialog(QStringLiteral("security-codes-dialog"));
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->width(), 430);
    auto *list = findIn<QLabel>(codes, QStringLiteral("security-codes-text"));
    EXPECT_EQ(list->font().pointSize(), 13);
    // One code per line, ten in all.
    EXPECT_EQ(list->text().split(QLatin1Char('\n')).size(), 10);
    // While the codes show, the page stays busy.
    EXPECT_FALSE(findIn<QPushButton>(page.get(), QStringLiteral("security-change-password"))
                     ->isEnabled());
    EXPECT_FALSE(row(kWeb)->actions.value(0).enabled);
    // The clipboard is emptied before each press, so the second round proves that the button
    // copies again and does not just find the earlier text.
    for (int i = 0; i < 2; ++i) {
        QGuiApplication::clipboard()->setText(QString());
        press(codes, QStringLiteral("security-copy-codes"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), list->text());
    }
    // Taken while the codes are still showing. Closing the dialog must load the overview exactly
    // once more, which also frees the buttons again.
    const int loads = count(QStringLiteral("/v1/account/security"));
    press(codes, QStringLiteral("security-codes-done"));
    settle();
    EXPECT_EQ(count(QStringLiteral("/v1/account/security")), loads + 1);
    EXPECT_TRUE(findIn<QPushButton>(page.get(), QStringLiteral("security-change-password"))
                    ->isEnabled());
    EXPECT_TRUE(row(kWeb)->actions.value(0).enabled);
}

TEST_F(AccountSecurityPageTest, RevocationResultsPickTheirNotice)
{
    openPage();
    replies[QStringLiteral("/v1/account/security/revoke-session")] = revocation(false, true);
    signOutConfirmed(kWeb);
    // The overview is loaded again after the revocation, and the notice must survive that reload.
    EXPECT_EQ(calls.last().path, QStringLiteral("/v1/account/security"));
    EXPECT_EQ(text(QStringLiteral("security-notice")),
              QStringLiteral("Signed out. Calls or computer control are still closing."));

    replies[QStringLiteral("/v1/account/security/revoke-others")] = revocation(false, false);
    signOutOthersConfirmed();
    EXPECT_EQ(text(QStringLiteral("security-notice")),
              QStringLiteral("Selected sessions signed out."));
    // Neither reply so far ended this device's own session, so the sign-out callback must not have
    // run.
    EXPECT_EQ(signOuts, 0);

    // Both flags are set: the sign-out wins over the "still closing" notice, and the notice left
    // by the previous step must be gone too.
    replies[QStringLiteral("/v1/account/security/revoke-session")] = revocation(true, true);
    signOutConfirmed(kThisDevice);
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-notice")));
}

TEST_F(AccountSecurityPageTest, SwitchingTheAccountWhileADialogIsOpenClosesItAndBlanksThePage)
{
    openPage();
    QDialog *dialog = startPassword(false);
    ASSERT_TRUE(dialog);
    *current = false;
    // The flag is cleared before the signal, because the page has to find the account no longer
    // current when it reacts to the change.
    emit store->changed();
    settle();
    EXPECT_FALSE(anyDialogOpen(QStringLiteral("security-password-dialog")));
    // No label may remain, so nothing of the previous account stays readable on the page.
    EXPECT_TRUE(labelTexts(page.get()).isEmpty());
    EXPECT_EQ(count(QStringLiteral("/v1/account/security/password")), 0);
}

TEST_F(AccountSecurityPageTest, AFailedLoadShowsItsSentenceAndKeepsTheOverview)
{
    openPage();
    // Set only after the first load has succeeded, so there is an overview to keep when the
    // refresh fails.
    failWith = QStringLiteral("Your Orvo session has ended.");
    press(page.get(), QStringLiteral("security-refresh"));
    settle();
    // The exception's text is shown word for word, while the count from the earlier load stays
    // beside it.
    EXPECT_EQ(text(QStringLiteral("security-error")), *failWith);
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("7 recovery codes remaining."));
}

} // namespace
} // namespace orvo::test
