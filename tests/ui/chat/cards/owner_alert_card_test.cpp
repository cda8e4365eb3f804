/*
 * Checks how an owner alert's push and text states become one footer line, and how the card
 * answers clicks and keys. The first test runs ownerAlertFooter over a table of states. The others
 * feed a real card through setInputs, which takes the alert, the settings action and the
 * scheduled-tasks action in that order. Both actions are counting callbacks, so a click is proven
 * by the counter it raised, and an empty callback stands for a place where the action isn't
 * offered.
 */
#include "ui/chat/cards/owner_alert_card.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Id, title and message are fixed, so the cases differ only in delivery states, phone hint and
// kind.
OwnerAlert ownerAlert(const QString &push, const QString &sms,
                      std::optional<QString> hint = std::nullopt,
                      const QString &kind = QStringLiteral("alert"))
{
    OwnerAlert alert;
    alert.alertId = QStringLiteral("al-1");
    alert.kind = kind;
    alert.title = QStringLiteral("Competitor price change");
    alert.message = QStringLiteral("Fabrikam lowered its price.");
    alert.push = push;
    alert.sms = sms;
    alert.phoneHint = std::move(hint);
    return alert;
}

TEST(OwnerAlertFooter, TheFirstRuleThatAppliesGivesTheLine)
{
    const QString setUp = QStringLiteral("Not sent to your phone: set up alerts");
    // Several rules can match one row, so the rows pin their order: a queued push wins over a
    // failed text, and a pending text wins over a push already sent. The last row has a queued
    // push and a sent text yet expects nullopt, because the schedule kind must be ruled out before
    // the delivery states are read.
    const struct {
        OwnerAlert alert;
        std::optional<OwnerAlertFooter> expected;
    } cases[] = {
        {ownerAlert(QStringLiteral("queued"), QStringLiteral("failed")),
         OwnerAlertFooter{QStringLiteral("Queued for your phone")}},
        {ownerAlert(QStringLiteral("sent"), QStringLiteral("pending")),
         OwnerAlertFooter{QStringLiteral("Texting your phone…")}},
        {ownerAlert(QStringLiteral("unavailable"), QStringLiteral("sent"), QStringLiteral("•• 42")),
         OwnerAlertFooter{QStringLiteral("Texted to •• 42")}},
        {ownerAlert(QStringLiteral("unavailable"), QStringLiteral("sent")),
         OwnerAlertFooter{QStringLiteral("Texted to your phone")}},
        {ownerAlert(QStringLiteral("failed"), QStringLiteral("failed")),
         OwnerAlertFooter{QStringLiteral("The text to your phone didn't go through")}},
        {ownerAlert(QStringLiteral("sent"), QStringLiteral("opted_out")),
         OwnerAlertFooter{QStringLiteral("You turned off texts — reply START to the bot's number "
                                         "to turn them back on")}},
        {ownerAlert(QStringLiteral("sent"), QStringLiteral("unavailable")),
         OwnerAlertFooter{setUp, true}},
        {ownerAlert(QStringLiteral("sent"), QStringLiteral("not_used")),
         OwnerAlertFooter{setUp, true}},
        {ownerAlert(QStringLiteral("queued"), QStringLiteral("sent"), std::nullopt,
                    QStringLiteral("schedule")),
         std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ownerAlertFooter(c.alert), c.expected)
            << c.alert.push.toStdString() << "/" << c.alert.sms.toStdString();
}

struct OwnerAlertCardFixture : ::testing::Test {
    QWidget window;
    // The window is the parent and deletes the card, so it must be declared before this pointer is
    // initialised.
    OwnerAlertCard *card = new OwnerAlertCard(&window);
    int settings = 0;
    int scheduled = 0;

    OwnerAlertCardFixture()
    {
        window.resize(600, 300);
        card->resize(560, 200);
        window.show();
    }
    std::function<void()> openSettings()
    {
        return [this] { ++settings; };
    }
    std::function<void()> openScheduled()
    {
        return [this] { ++scheduled; };
    }
    QPushButton *link() const
    {
        return card->findChild<QPushButton *>(QStringLiteral("owner-alert-set-up"));
    }
    QLabel *footer() const
    {
        return card->findChild<QLabel *>(QStringLiteral("owner-alert-footer"));
    }
};

TEST_F(OwnerAlertCardFixture, TheSetUpLinkNeedsItsAction)
{
    card->setInputs(
        {ownerAlert(QStringLiteral("sent"), QStringLiteral("unavailable")), openSettings(), {}});
    // Visibility is asked relative to the card, so the answer doesn't depend on whether the window
    // itself is on screen. Link and footer carry the same sentence, and exactly one of them may
    // show.
    ASSERT_TRUE(link()->isVisibleTo(card));
    EXPECT_EQ(link()->text(), QStringLiteral("Not sent to your phone: set up alerts"));
    EXPECT_GE(link()->minimumHeight(), 24);
    EXPECT_FALSE(footer()->isVisibleTo(card));
    QTest::mouseClick(link(), Qt::LeftButton);
    EXPECT_EQ(settings, 1);

    // As in the floating chat: plain text that does nothing.
    card->setInputs({ownerAlert(QStringLiteral("sent"), QStringLiteral("unavailable")), {}, {}});
    EXPECT_FALSE(link()->isVisibleTo(card));
    EXPECT_TRUE(footer()->isVisibleTo(card));
    EXPECT_EQ(footer()->text(), QStringLiteral("Not sent to your phone: set up alerts"));
    EXPECT_FALSE(card->isTappable());
}

TEST_F(OwnerAlertCardFixture, AScheduleAlertOpensTheScheduledTasksOnlyWithTheAction)
{
    const OwnerAlert schedule = ownerAlert(QStringLiteral("queued"), QStringLiteral("sent"),
                                           std::nullopt, QStringLiteral("schedule"));
    card->setInputs({schedule, openSettings(), {}});
    EXPECT_FALSE(card->isTappable());
    // findChild also finds hidden children, so this demands that the tappable widget doesn't
    // exist, not merely that it is out of sight.
    EXPECT_FALSE(card->findChild<QWidget *>(QStringLiteral("owner-alert-open-scheduled")));
    EXPECT_FALSE(footer()->isVisibleTo(card));
    EXPECT_FALSE(link()->isVisibleTo(card));

    card->setInputs({schedule, openSettings(), openScheduled()});
    auto *tappable = card->findChild<QWidget *>(QStringLiteral("owner-alert-open-scheduled"));
    ASSERT_TRUE(tappable);
    // The point is relative to the tappable widget, near its top left corner.
    QTest::mouseClick(tappable, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(scheduled, 1);
    tappable->setFocus();
    // Return must do the same as a click, taking the counter from 1 to 2, while the settings
    // counter stays at 0 although that action was given too.
    QTest::keyClick(tappable, Qt::Key_Return);
    EXPECT_EQ(scheduled, 2);
    EXPECT_EQ(settings, 0);
    EXPECT_EQ(tappable->accessibleName(),
              QStringLiteral("Competitor price change, Fabrikam lowered its price."));
}

} // namespace
} // namespace orvo
