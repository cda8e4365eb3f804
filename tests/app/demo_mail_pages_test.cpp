/*
 * Drives the mailbox, texts and contacts views with HTTP requests to a fake control plane that
 * serves the demo routes. The fixture installs the routes, signs in and builds one gateway; the
 * two pages receive it through a runner, the contacts controller through a list callback. Each
 * test connects a view to its data, runs the event loop until the first load is finished, then
 * opens an item and checks what is held and displayed. The gateway is lent by raw pointer, so the
 * views must end before the fixture does.
 */
#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/contacts/account_contacts_views.h"
#include "ui/design/theme.h"
#include "ui/mail/email_page.h"
#include "ui/texts/texts_page.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/painted_rows_probe.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// Lets the widgets catch up after data has arrived, before a test looks at them.
void demoPagesSettle()
{
    // Handling one event can post further ones, such as a layout followed by a repaint, so a
    // single round may not be enough.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // processEvents leaves deleteLater() requests pending here, so they are delivered explicitly;
    // otherwise findChild could still meet a replaced widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The three views over a gateway signed in to the demo service.
class DemoMailPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme is set on the whole application before a test builds its widgets.
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        test::DemoRoutesOptions options;
        options.password = QStringLiteral("demo-pages-password");
        test::installDemoRoutes(server, options);
        HttpOrvoAuthApi auth;
        const OrvoAuthSession session =
            test::await(auth.login(settings(), QStringLiteral("demo"), options.password));
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings());
    }
    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    ChatGatewayRunner runner()
    {
        // The lambda copies this pointer and hands the step's task back without awaiting it, so
        // the gateway must live until that task is done.
        HttpControlPlaneGateway *open = gateway.get();
        return [open](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*open);
        };
    }
    Bot nova() const
    {
        Bot bot;
        bot.id = QStringLiteral("nova");
        bot.name = QStringLiteral("Nova");
        return bot;
    }
    // Stands in for sending to the chat: it drops the text and reports success.
    static QCoro::Task<bool> accepted(QString) { co_return true; }

    test::FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
    ManualClock clock{Instant::nowUtc()};
};

// The budget thread with its attachments.
TEST_F(DemoMailPagesTest, NovasMailboxOpensAThreadWithItsAttachments)
{
    EmailPage page(clock);
    page.resize(900, 860);
    page.show();
    EmailPageInputs inputs;
    inputs.bot = nova();
    inputs.shown = true;
    inputs.configured = true;
    inputs.mailRunner = runner();
    inputs.sendToChat = &accepted;
    page.setInputs(inputs);
    // Not loading is also true before a load begins, so the mailbox must be present as well.
    ASSERT_TRUE(test::processEventsUntil([&] { return !page.loading() && page.mailbox(); }));
    demoPagesSettle();
    ASSERT_GE(page.threads().size(), 6);
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("email-sending-paused")));
    // A copy, because the list's entry changes when the thread is opened: its unread count drops
    // to 0.
    const MailThreadSummary budget = page.threads().first();
    test::await(page.open(budget));
    ASSERT_TRUE(test::processEventsUntil([&] { return !page.loading(); }));
    demoPagesSettle();
    ASSERT_TRUE(page.threadPage());
    EXPECT_EQ(page.threads().first().unreadCount, 0) << "reading it sticks on the server";
    int chips = 0;
    for (const MailMessage &message : page.threadPage()->messages) {
        // Message cards are looked up by key as painted rows, not as child widgets, so their chips
        // are read from the row's face.
        const test::PaintedRow card =
            test::paintedRow(page, QStringLiteral("email-message-") + message.id);
        ASSERT_TRUE(card);
        const mail_parts::MailCardFace &face = card.face<mail_parts::MailCardFace>();
        for (const mail_parts::MailChip &chip : face.chips)
            chips += face.expanded && chip.key.startsWith(QStringLiteral("email-attachment-"));
    }
    EXPECT_EQ(chips, 4);
}

TEST_F(DemoMailPagesTest, NovasTextsOpenElinsThread)
{
    TextsPage page(clock);
    page.resize(900, 760);
    page.show();
    TextsPageInputs inputs;
    inputs.bot = nova();
    inputs.shown = true;
    inputs.configured = true;
    inputs.messagingRunner = runner();
    inputs.sendToChat = &accepted;
    page.setInputs(inputs);
    // As with the mailbox, the status shows that a load has really finished.
    ASSERT_TRUE(test::processEventsUntil([&] { return !page.loading() && page.status(); }));
    demoPagesSettle();
    ASSERT_GE(page.threads().size(), 4);
    test::await(page.open(page.threads().first()));
    demoPagesSettle();
    ASSERT_TRUE(page.threadPage());
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("texts-thread-number"))->text(),
              QStringLiteral("(415) 555-0177"));
}

// A free coroutine with parameters held by value: its frame owns the query and cursor, and does
// not depend on the callback lambda staying alive while the request runs.
QCoro::Task<AccountContactPage> listThrough(HttpControlPlaneGateway *gateway, QString query,
                                            std::optional<QString> cursor)
{
    QCoro::Task<AccountContactPage> listing =
        gateway->contacts().listAccountContacts(std::move(query), std::move(cursor));
    co_return co_await std::move(listing);
}

// The list beside a contact's details.
TEST_F(DemoMailPagesTest, TheAddressBookPagesInAndShowsAContact)
{
    AccountContactsController controller(
        true, [] { return true; }, &clock);
    AccountContactsCallbacks callbacks;
    HttpControlPlaneGateway *open = gateway.get();
    callbacks.listContacts = [open](QString query, std::optional<QString> cursor) {
        return listThrough(open, std::move(query), std::move(cursor));
    };
    controller.setCallbacks(callbacks);
    // Declared after the controller, so the window and the child widgets that point to the
    // controller are destroyed first.
    QWidget window;
    window.resize(1000, 640);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto *list = new AccountContactsSidebarList(&window);
    list->setFixedWidth(300);
    list->setController(&controller);
    row->addWidget(list);
    row->addWidget(new AccountContactDetailsPage(&controller, &window), 1);
    window.show();
    // The test never asks for the first page itself; connecting and showing the views must set
    // that load off.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !controller.contacts().isEmpty() && !controller.loading(); }));
    demoPagesSettle();
    EXPECT_EQ(controller.contacts().size(), 20);
    ASSERT_TRUE(controller.nextCursor());
    // The next page is added to the first: the count goes from 20 to at least 36, and the missing
    // cursor afterwards marks the end of the list.
    test::await(controller.load(true, controller.nextCursor()));
    demoPagesSettle();
    EXPECT_GE(controller.contacts().size(), 36);
    EXPECT_FALSE(controller.nextCursor());
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("contacts-count"))->text(),
              QString::number(controller.contacts().size()));
    // The selection is made on the controller, not by a click, and the details page has to follow
    // it.
    controller.select(controller.contacts().first().id);
    demoPagesSettle();
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("contact-name"))->text(),
              controller.contacts().first().name);
}

} // namespace
} // namespace orvo
