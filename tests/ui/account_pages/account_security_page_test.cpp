#include "page_fixture.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/app_store.h"
#include "support/local_zone.h"
#include "support/shown_text.h"
#include "support/temp_dir.h"
#include "ui/account_pages/account_security_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

namespace orvo::test {
namespace {

const QString kThisDevice = QStringLiteral("6f1d2c3b-4a59-4e8d-9c7b-0a1b2c3d4e5f");
const QString kWeb = QStringLiteral("7a2e3d4c-5b6a-4f9e-8d0c-1b2c3d4e5f60");
const QString kPasswordRule = QStringLiteral(
    "Enter your current password and matching new passwords of at least 8 characters.");

Json session(const QString &id, const char *kind, const char *name, bool current)
{
    // 2025-03-03 15:00 UTC and 2025-04-02 15:00 UTC.
    return Json{{"id", json::fromString(id)}, {"kind", kind},     {"client_name", name},
                {"current", current},          {"created_at", 1741014000}, {"expires_at", 1743606000}};
}

Json overview(Json sessions, std::int64_t total, int codes)
{
    return Json{{"sessions", std::move(sessions)},
                {"total_sessions", total},
                {"recovery_codes_remaining", codes}};
}

Json revocation(bool current, bool pending)
{
    return Json{{"revoked", true}, {"current_session_revoked", current},
                {"control_reset_pending", pending}};
}

Json tenCodes()
{
    Json codes = Json::array();
    for (int i = 0; i < 10; ++i)
        codes.push_back(json::fromString(QStringLiteral("%1-00000000-00000000-00000000")
                                             .arg(QString::number(0x1000000 + i, 16).rightJustified(8, QLatin1Char('0')))));
    return Json{{"codes", codes}};
}

struct SecurityCall {
    QString method;
    QString path;
    std::optional<Json> body;
};

class AccountSecurityPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
        store = await(AppStore::openForAccount(settings, QStringLiteral(
                                                             "0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d")));
        replies[QStringLiteral("/v1/account/security")] =
            overview(Json::array({session(kThisDevice, "api", "Orvo desktop", true),
                                  session(kWeb, "dashboard", "Chrome on Mac", false)}),
                     2, 7);
    }
    QCoro::Task<Json> answer(QString method, QString path, std::optional<Json> body)
    {
        calls.append({method, path, body});
        if (failWith)
            throw ControlPlaneException(*failWith);
        co_return replies.value(path, Json::object());
    }
    void openPage()
    {
        AccountSecurityPageInputs inputs;
        inputs.client = std::make_shared<AccountSecurityClient>(
            [this](QString method, QString path, std::optional<Json> body,
                   std::optional<form::QueryPairs>) { return answer(method, path, body); });
        inputs.isCurrent = [this] { return *current; };
        inputs.store = store;
        inputs.onSignedOut = [this]() { return signedOut(); };
        page = std::make_unique<AccountSecurityPage>(std::move(inputs));
        page->resize(900, 900);
        page->show();
        settle();
    }
    QCoro::Task<> signedOut()
    {
        ++signOuts;
        co_return;
    }
    void settle()
    {
        flushPage();
        flushPage();
    }
    int count(const QString &path) const
    {
        int n = 0;
        for (const SecurityCall &call : calls)
            n += call.path == path;
        return n;
    }
    QString text(const QString &key) const
    {
        auto *label = findIn<QLabel>(page.get(), key);
        return label ? label->text() : QString();
    }
    QDialog *startPassword(bool codes)
    {
        press(page.get(), codes ? QStringLiteral("security-generate-codes")
                                : QStringLiteral("security-change-password"));
        return openDialog(QStringLiteral("security-password-dialog"));
    }
    void type(QDialog *dialog, const char *key, const QString &value)
    {
        auto *input = findIn<QLineEdit>(dialog, QString::fromUtf8(key));
        ASSERT_TRUE(input) << key;
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(input->inputMethodHints() & Qt::ImhNoPredictiveText);
        input->setText(value);
    }
    void signOutConfirmed(const QString &key)
    {
        press(page.get(), key);
        QDialog *dialog = openDialog(QStringLiteral("security-confirm-dialog"));
        ASSERT_TRUE(dialog);
        press(dialog, QStringLiteral("security-confirm-ok"));
        settle();
    }

    ScopedAppDirectories dirs;
    PinnedLocalZone zone{"UTC"};
    std::shared_ptr<AppStore> store;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    QMap<QString, Json> replies;
    QList<SecurityCall> calls;
    std::optional<QString> failWith;
    int signOuts = 0;
    std::unique_ptr<AccountSecurityPage> page;
};

TEST_F(AccountSecurityPageTest, ShowsTheCountsAndRowsWithDatesWithoutTheYear)
{
    openPage();
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("7 recovery codes remaining."));
    EXPECT_EQ(text(QStringLiteral("security-devices-heading")),
              QStringLiteral("Signed-in devices · 2"));
    EXPECT_EQ(text(QStringLiteral("security-session-title-") + kThisDevice),
              QStringLiteral("Orvo desktop · This device"));
    EXPECT_EQ(text(QStringLiteral("security-session-subtitle-") + kWeb),
              QStringLiteral("Web dashboard · Signed in Mon, Mar 3\nExpires Wed, Apr 2"));
    EXPECT_EQ(findIn<QPushButton>(page.get(), QStringLiteral("security-sign-out-") + kWeb)
                  ->accessibleName(),
              QStringLiteral("Sign out Chrome on Mac"));
    EXPECT_TRUE(findIn(page.get(), QStringLiteral("security-sign-out-others")));
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-more-sessions")));
}

TEST_F(AccountSecurityPageTest, ASingleSessionAndLongListsAndNoCodes)
{
    replies[QStringLiteral("/v1/account/security")] =
        overview(Json::array({session(kThisDevice, "admin", "Orvo desktop", true)}), 1, 0);
    openPage();
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-sign-out-others")));
    EXPECT_EQ(shownToolTip(findIn<QPushButton>(page.get(),
                                               QStringLiteral("security-sign-out-") + kThisDevice)
                               ->toolTip()),
              QStringLiteral("Sign out this device"));
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("0 recovery codes remaining."));
    EXPECT_TRUE(text(QStringLiteral("security-session-subtitle-") + kThisDevice)
                    .startsWith(QStringLiteral("Administration · ")));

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

TEST_F(AccountSecurityPageTest, ThePasswordDialogKeepsInvalidInputOpenAndSendsSpacesAsTyped)
{
    openPage();
    struct Case {
        const char *name;
        QString current, fresh, confirmation;
    };
    const Case cases[] = {
        {"seven characters", QStringLiteral("old password"), QStringLiteral("1234567"),
         QStringLiteral("1234567")},
        {"mismatch", QStringLiteral("old password"), QStringLiteral("12345678"),
         QStringLiteral("12345679")},
        {"no current password", QString(), QStringLiteral("12345678"), QStringLiteral("12345678")},
    };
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
    type(dialog, "security-current-password", QStringLiteral("   "));
    type(dialog, "security-new-password", QStringLiteral("new secret"));
    type(dialog, "security-confirm-password", QStringLiteral("new secret"));
    press(dialog, QStringLiteral("security-dialog-confirm"));
    settle();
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
    const int before = calls.size();
    QDialog *dialog = startPassword(false);
    ASSERT_TRUE(dialog);
    press(dialog, QStringLiteral("security-dialog-cancel"));
    settle();
    dialog = startPassword(true);
    ASSERT_TRUE(dialog);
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
    EXPECT_EQ(list->text().split(QLatin1Char('\n')).size(), 10);
    // While the codes show, the page stays busy.
    EXPECT_FALSE(findIn<QPushButton>(page.get(), QStringLiteral("security-change-password"))
                     ->isEnabled());
    for (int i = 0; i < 2; ++i) {
        QGuiApplication::clipboard()->setText(QString());
        press(codes, QStringLiteral("security-copy-codes"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), list->text());
    }
    const int loads = count(QStringLiteral("/v1/account/security"));
    press(codes, QStringLiteral("security-codes-done"));
    settle();
    EXPECT_EQ(count(QStringLiteral("/v1/account/security")), loads + 1);
    EXPECT_TRUE(findIn<QPushButton>(page.get(), QStringLiteral("security-change-password"))
                    ->isEnabled());
}

TEST_F(AccountSecurityPageTest, RevocationResultsPickTheirNotice)
{
    openPage();
    replies[QStringLiteral("/v1/account/security/revoke-session")] = revocation(false, true);
    signOutConfirmed(QStringLiteral("security-sign-out-") + kWeb);
    EXPECT_EQ(calls.last().path, QStringLiteral("/v1/account/security"));
    EXPECT_EQ(text(QStringLiteral("security-notice")),
              QStringLiteral("Signed out. Calls or computer control are still closing."));

    replies[QStringLiteral("/v1/account/security/revoke-others")] = revocation(false, false);
    signOutConfirmed(QStringLiteral("security-sign-out-others"));
    EXPECT_EQ(text(QStringLiteral("security-notice")),
              QStringLiteral("Selected sessions signed out."));
    EXPECT_EQ(signOuts, 0);

    replies[QStringLiteral("/v1/account/security/revoke-session")] = revocation(true, true);
    signOutConfirmed(QStringLiteral("security-sign-out-") + kThisDevice);
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("security-notice")));
}

TEST_F(AccountSecurityPageTest, SwitchingTheAccountWhileADialogIsOpenClosesItAndBlanksThePage)
{
    openPage();
    QDialog *dialog = startPassword(false);
    ASSERT_TRUE(dialog);
    *current = false;
    emit store->changed();
    settle();
    EXPECT_FALSE(anyDialogOpen(QStringLiteral("security-password-dialog")));
    EXPECT_TRUE(labelTexts(page.get()).isEmpty());
    EXPECT_EQ(count(QStringLiteral("/v1/account/security/password")), 0);
}

TEST_F(AccountSecurityPageTest, AFailedLoadShowsItsSentenceAndKeepsTheOverview)
{
    openPage();
    failWith = QStringLiteral("Your Orvo session has ended.");
    press(page.get(), QStringLiteral("security-refresh"));
    settle();
    EXPECT_EQ(text(QStringLiteral("security-error")), *failWith);
    EXPECT_EQ(text(QStringLiteral("security-codes-count")),
              QStringLiteral("7 recovery codes remaining."));
}

} // namespace
} // namespace orvo::test
