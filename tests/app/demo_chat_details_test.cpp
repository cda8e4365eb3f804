// The chat details through the window against the demo control plane: Nova's sheet shows its
// model on the account's default, the server's five connectors and, in its Skills tab, the saved
// skills and the teaching sessions waiting for review; a review saved as a skill leaves the list.
#include "demo_app_host.h"

#include "ui/chat/details/chat_details_dialog.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/design/motion_settings.h"
#include "ui/home/home_state.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Drives the details sheet through real widgets and waits on what is shown, then checks the demo
// server's request log. The lookup here returns the first descendant of type W with the given
// object name that is not hidden below the root, so a widget on a tab page that is not current
// gives null. The test relies on that to tell a row that is shown from one that merely exists.
template <typename W = QWidget> W *demoShown(const QWidget *root, const QString &key)
{
    for (W *widget : root->findChildren<W *>(key)) {
        if (widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

TEST(DemoChatDetails, NovasSheetWithItsModelConnectorsSkillsAndReviews)
{
    design::MotionSettings::instance().setReducedMotion(true);
    // The remembered tab is static state, so it is set before the sheet opens; the first wait
    // needs the profile box, which must be on the shown tab.
    ChatDetailsDialog::setRememberedTab(ChatDetailsDialog::overview);
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    host->window.resize(1400, 900);
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-info")));

    ChatDetailsDialog *sheet = nullptr;
    // The sheet is looked up again on each poll, and the && chain keeps a null sheet from being
    // used. Connector rows are counted whether shown or not, and the count must be exactly 5.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            sheet = host->window.findChild<ChatDetailsDialog *>();
            return sheet && demoShown<QComboBox>(sheet, QStringLiteral("chat-details-profile")) &&
                   sheet->findChildren<QWidget *>(QRegularExpression("^connector-row-")).size() ==
                       5;
        },
        20000));
    // Dereferencing the lookup relies on the wait above having just found this box shown.
    EXPECT_EQ(demoShown<QComboBox>(sheet, QStringLiteral("chat-details-profile"))->currentText(),
              QStringLiteral("Use default model"));
    EXPECT_EQ(demoShown<QLabel>(sheet, QStringLiteral("chat-details-profile-status"))->text(),
              QStringLiteral("Using the default model for this account."));

    demoShown<QTabBar>(sheet, QStringLiteral("bot-info-tabs"))
        ->setCurrentIndex(ChatDetailsDialog::skills);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return demoShown(sheet,
                             QStringLiteral("skill-row-a7b8c9d0-e1f2-4a3b-8c4d-6e7f8091a2b3")) &&
                   demoShown(sheet,
                             QStringLiteral("review-row-d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80"));
        },
        20000));
    EXPECT_TRUE(
        demoShown(sheet, QStringLiteral("review-row-1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e")));
    // A plain findChild is stricter than the shown lookup: this row must not exist at all, not
    // even hidden.
    EXPECT_FALSE(sheet->findChild<QWidget *>(
        QStringLiteral("review-row-4e5f6a7b-8c9d-4e0f-8a1b-3c4d5e6f7081")));

    // The first review, saved as a skill, leaves the list.
    emit static_cast<DetailsRow *>(
        demoShown(sheet, QStringLiteral("review-row-d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80")))
        ->activated();
    TeachingReviewDialog *review = nullptr;
    // The dialog is searched from the window, and existing is not enough: it must also be visible
    // before its fields are used.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            review = host->window.findChild<TeachingReviewDialog *>();
            return review && review->isVisible();
        },
        20000));
    review->findChild<QLineEdit *>(QStringLiteral("teaching-review-name"))
        ->setText(QStringLiteral("Find a supplier invoice"));
    review->findChild<QPushButton *>(QStringLiteral("teaching-review-save"))->click();
    // Both halves matter: a list that is briefly empty would also lack the saved row, so the other
    // review must still be shown.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return !demoShown(sheet,
                              QStringLiteral("review-row-d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80")) &&
                   demoShown(sheet,
                             QStringLiteral("review-row-1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e"));
        },
        20000));
    // The path carries the same id as the activated row, so this ties the one save to that review.
    EXPECT_EQ(
        service.server
            .requestsTo("POST", "/v1/teaching-sessions/d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80/skills")
            .size(),
        1);
    // The motion setting belongs to a shared instance and would otherwise outlast this test.
    design::MotionSettings::instance().setReducedMotion(false);
}

} // namespace
} // namespace orvo
