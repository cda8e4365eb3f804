/*
 * Runs the account recovery page against a fake recover call that can be held back, made to fail
 * or left to succeed. A test fills the four fields, presses reset and compares what the page shows
 * with the calls recorded in the fixture. Two QAction objects serve as signals: one tells the page
 * that the sign-in gate changed, the other lets a held call go on. This makes it possible to look
 * at the page while it is busy and to let an answer arrive after the gate has changed.
 */
#include "core/errors.h"
#include "support/async.h"
#include "ui/auth/account_recovery_page.h"
#include "ui/navigator.h"

#include <QCoro/QCoroSignal>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The values as the page hands them over, after any trimming, so they can differ from the text in
// the fields.
struct RecoverCall {
    QString username;
    QString code;
    QString password;
};

// Stands for the gate's changed() signal, and for the server's late answer: an action's text
// change emits its changed().
using GateChanges = QAction;

void poke(QAction &action)
{
    // The text grows each time because QAction emits changed() only when the new text differs from
    // the old one.
    action.setText(action.text() + QLatin1Char('x'));
}

class AccountRecoveryPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AccountRecoveryPageInputs inputs;
        inputs.serverBaseUrl = QStringLiteral("https://orvo.example.test");
        inputs.username = QStringLiteral("ada");
        // Read afresh on each call, so a test can flip the flag after the page was made.
        inputs.isCurrent = [this] { return *current; };
        // The lambda just passes on the task of a member coroutine, so the coroutine's frame
        // depends on the fixture and not on the lambda object.
        inputs.recover = [this](QString username, QString code, QString password) {
            return recover(username, code, password);
        };
        inputs.changes = &changes;
        page = new AccountRecoveryPage(std::move(inputs));
        page->resize(700, 800);
        page->show();
    }
    // The page holds the address of changes and callbacks into the fixture, so it is deleted here,
    // before the fixture's members go.
    void TearDown() override { delete page; }

    QCoro::Task<> recover(QString username, QString code, QString password)
    {
        // Recorded before any wait, so a held call already counts as sent.
        calls.append({username, code, password});
        if (hold) {
            // Suspends until release is poked. The status is looked at after that, so the outcome
            // is the one set at the moment of release.
            co_await qCoro(&release, &QAction::changed);
        }
        if (status)
            throw StateError(*status);
    }
    QLineEdit *input(const char *key) const
    {
        return page->findChild<QLineEdit *>(QString::fromUtf8(key));
    }
    void fill(const QString &name, const QString &code, const QString &password,
              const QString &confirmation)
    {
        input("account-recovery-username")->setText(name);
        input("account-recovery-code")->setText(code);
        input("account-recovery-password")->setText(password);
        input("account-recovery-confirm")->setText(confirmation);
    }
    void pressReset()
    {
        // A real mouse click and not click(), so a disabled or covered state is met as a user
        // would meet it; the events after it let an answer that was not held reach the page.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("account-recovery-reset")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QString error() const
    {
        auto *label = page->findChild<QLabel *>(QStringLiteral("account-recovery-error"));
        // A hidden label counts as no error, whatever text it still has. This relies on the page
        // having been shown in SetUp().
        return label->isVisible() ? label->text() : QString();
    }

    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    GateChanges changes;
    GateChanges release;
    bool hold = false;
    std::optional<QString> status;
    QList<RecoverCall> calls;
    AccountRecoveryPage *page = nullptr;
};

TEST_F(AccountRecoveryPageTest, InvalidInputShowsTheRuleAndSendsNothing)
{
    struct Case {
        const char *name;
        QString username, code, password, confirmation;
    };
    const QString good = QStringLiteral("correct horse");
    // Each row breaks one rule and keeps the others: a name or code of white space, a password of
    // 7 characters where 8 are needed, and a confirmation that differs by one trailing space. The
    // last shows that passwords are compared without trimming.
    const Case cases[] = {
        {"name of spaces", QStringLiteral("   "), QStringLiteral("1a2b3c4d"), good, good},
        {"code of spaces", QStringLiteral("ada"), QStringLiteral(" \t "), good, good},
        {"seven characters", QStringLiteral("ada"), QStringLiteral("1a2b3c4d"),
         QStringLiteral("1234567"), QStringLiteral("1234567")},
        {"confirmation with a trailing space", QStringLiteral("ada"), QStringLiteral("1a2b3c4d"),
         good, good + QLatin1Char(' ')},
    };
    for (const Case &c : cases) {
        fill(c.username, c.code, c.password, c.confirmation);
        pressReset();
        EXPECT_EQ(error(), AccountRecoveryPage::kInvalid) << c.name;
    }
    // Checked after all the cases, so a single call from any of them fails the test.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(AccountRecoveryPage::kInvalid,
              QStringLiteral("Enter your account name, a recovery code, and matching passwords of "
                             "at least 8 characters."));
}

TEST_F(AccountRecoveryPageTest, TrimsNameAndCodeKeepsThePasswordAndSendsOncePerPress)
{
    hold = true;
    // Spaces around all the values: they must go from the name and the code, but they are part of
    // the password.
    fill(QStringLiteral(" ada "), QStringLiteral(" 1a2b3c4d-00000000 "),
         QStringLiteral(" new pass "), QStringLiteral(" new pass "));
    pressReset();
    // Busy: the button shows its spinner and a second press sends nothing.
    auto *reset = page->findChild<QPushButton *>(QStringLiteral("account-recovery-reset"));
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("account-recovery-spinner"))->isVisible());
    EXPECT_FALSE(input("account-recovery-code")->isEnabled());
    // The call is still held here, so this press meets the busy page.
    pressReset();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].username, QStringLiteral("ada"));
    EXPECT_EQ(calls[0].code, QStringLiteral("1a2b3c4d-00000000"));
    EXPECT_EQ(calls[0].password, QStringLiteral(" new pass "));

    // No status is set, so the held call now returns normally, which the page takes as success.
    poke(release);
    QCoreApplication::processEvents();
    // Success: the secrets are gone, the name stays, and only "Back to sign in" is offered.
    EXPECT_TRUE(input("account-recovery-code")->text().isEmpty());
    EXPECT_TRUE(input("account-recovery-password")->text().isEmpty());
    EXPECT_TRUE(input("account-recovery-confirm")->text().isEmpty());
    // The field keeps its outer spaces: trimming applies to the value sent, not to the text on the
    // page.
    EXPECT_EQ(input("account-recovery-username")->text(), QStringLiteral(" ada "));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("account-recovery-form"))->isVisible());
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("account-recovery-back-to-sign-in"))
                    ->isVisible());
}

TEST_F(AccountRecoveryPageTest, RefusalsShowTheirSentenceAndKeepTheInputs)
{
    // Nothing is held in this test, so the refusal comes back within pressReset() and its sentence
    // must appear word for word.
    status = QStringLiteral("Too many attempts. Wait a few minutes before trying again.");
    fill(QStringLiteral("ada"), QStringLiteral("1a2b3c4d"), QStringLiteral("long enough"),
         QStringLiteral("long enough"));
    pressReset();
    EXPECT_EQ(error(), *status);
    EXPECT_EQ(input("account-recovery-code")->text(), QStringLiteral("1a2b3c4d"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("account-recovery-reset"))
                    ->isEnabled());
}

TEST_F(AccountRecoveryPageTest, PressingEnterInAFieldSendsNothing)
{
    fill(QStringLiteral("ada"), QStringLiteral("1a2b3c4d"), QStringLiteral("long enough"),
         QStringLiteral("long enough"));
    // All fields are valid here, so a submit on Return would show up as a recorded call.
    QTest::keyClick(input("account-recovery-confirm"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(AccountRecoveryPageTest, AChangedGateShowsOnlyItsSentenceAndDropsALateAnswer)
{
    hold = true;
    fill(QStringLiteral("ada"), QStringLiteral("1a2b3c4d"), QStringLiteral("long enough"),
         QStringLiteral("long enough"));
    pressReset();
    *current = false;
    // The flag is flipped before the signal because the page asks isCurrent when it is told of a
    // change. No events are processed in between, so the page must react within the signal.
    poke(changes);
    auto *changed = page->findChild<QLabel *>(QStringLiteral("account-recovery-changed"));
    EXPECT_TRUE(changed->isVisible());
    EXPECT_EQ(changed->text(), QStringLiteral("The sign-in session changed. Go back and try again."));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("account-recovery-form"))->isVisible());
    // The late answer is a success, which would normally show the success part and clear the
    // secrets. The code still being in its field shows that the answer was dropped.
    poke(release);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("account-recovery-success"))->isVisible());
    EXPECT_EQ(input("account-recovery-code")->text(), QStringLiteral("1a2b3c4d"));
}

} // namespace
} // namespace orvo::test
