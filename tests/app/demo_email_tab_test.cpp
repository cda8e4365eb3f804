// Nova's Email tab inside the home, through the window: the mailbox lists the budget thread, the
// thread opens with its messages in order, and back brings the list again.
#include "demo_app_host.h"
#include "support/painted_rows_probe.h"

#include "ui/mail/email_page.h"

#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Starts a demo service and the app against it, signs in through the window and then moves between
// Nova's thread list and one thread by clicking. The EmailPage found once the tab has loaded is
// used to the end of the test. Rows are looked up by key through a lambda that ignores lists not
// on screen, so one lookup tells both that a row exists and that its view is showing. The waits
// come before the checks because the page fills in while events are processed.
const QString kDemoEmailPassword = QStringLiteral("demo-email-tab-password");
const QString kBudgetThread = QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000001");
// Kept in the order the thread should show them: the position check walks the array from first to
// last.
const QString kBudgetMessages[] = {
    QStringLiteral("7a2b3c4d-5e6f-4a70-8b91-000000000001"),
    QStringLiteral("7a2b3c4d-5e6f-4a70-8b91-000000000002"),
    QStringLiteral("7a2b3c4d-5e6f-4a70-8b91-000000000003"),
};

TEST(DemoEmailTab, NovasMailOpensTheBudgetThreadWithItsMessages)
{
    test::DemoAppService service(kDemoEmailPassword);
    // Declared after the service, so it is destroyed first and the app never outlives the server
    // it talks to.
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("workspace-tab-email")));

    EmailPage *page = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Cleared on each poll, so a page found earlier but hidden since is not kept.
            page = nullptr;
            for (EmailPage *shown : host.window.findChildren<EmailPage *>())
                if (shown->isVisible())
                    page = shown;
            return page && page->mailbox() && !page->threads().isEmpty();
        },
        30000));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("email-address"))->text(),
              QStringLiteral("nova@demo.orvo.mail"));

    // A row of a list on screen, found by its key.
    const auto shownRow = [&page](const QString &key) {
        const test::PaintedRow found = test::paintedRow(*page, key);
        return found && found.view->isVisible() ? found : test::PaintedRow{};
    };
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return bool(shownRow(QStringLiteral("email-thread-") + kBudgetThread)); }, 10000));
    shownRow(QStringLiteral("email-thread-") + kBudgetThread).click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return page->threadPage() &&
                   shownRow(QStringLiteral("email-message-") + kBudgetMessages[2]);
        },
        20000));
    ASSERT_EQ(page->selectedThread()->id, kBudgetThread);
    // Starts below zero so that a first card at position 0 still passes.
    int above = -1;
    for (const QString &id : kBudgetMessages) {
        const test::PaintedRow card = shownRow(QStringLiteral("email-message-") + id);
        ASSERT_TRUE(card) << id.toStdString();
        // Adding the scroll offset turns the place on screen into a place in the whole list. A
        // card at y -40 with the list scrolled by 200 counts as 160, so scrolling cannot upset the
        // comparison.
        const int top = card.rect().y() + card.view->verticalScrollBar()->value();
        EXPECT_GT(top, above) << "the messages show in the thread's order";
        above = top;
    }
    EXPECT_EQ(shownRow(QStringLiteral("email-message-") + kBudgetMessages[2])
                  .face<mail_parts::MailCardFace>()
                  .body,
              QStringLiteral("Great catch. Can you send the corrected sheet by "
                             "Friday noon? I'll file it with the VAT return."));
    EXPECT_TRUE(host.visible(QStringLiteral("email-ask-box")));

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("email-back")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return bool(shownRow(QStringLiteral("email-thread-") + kBudgetThread)); }, 10000));
    // The list being back on screen is not enough; the page must also have dropped its selection.
    EXPECT_FALSE(page->selectedThread());
}

} // namespace
} // namespace orvo
