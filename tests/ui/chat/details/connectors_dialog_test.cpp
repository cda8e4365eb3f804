/*
 * Checks what ConnectorsDialog tells the user about connectors, first as plain text and then as
 * live widgets. The static functions capabilities() and lines() are driven from tables of
 * connector states, with no dialog built. The fixture then opens a real dialog whose loader is the
 * scripted answer(), so a test sets a value, a failure or a hold before open() and reads the
 * outcome from widgets found by object name. Loading is asynchronous, so the tests wait for
 * isLoading() to turn false before they look at the result.
 */
#include "ui/chat/details/connectors_dialog.h"

#include "details_fakes.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo::test::details {
namespace {

// The id and label are fixed, so a test can predict the row's object name, which ends in
// uuid(300), and the accessible name, which starts with Helpdesk. The three optionals stay
// distinct from empty values: nullopt means the field was not reported.
Connector connectorWith(bool enabled, bool available, bool authRequired,
                        std::optional<QString> credential, std::optional<std::int64_t> tools,
                        std::optional<QString> discovery)
{
    Connector made;
    made.id = uuid(300);
    made.label = QStringLiteral("Helpdesk");
    made.enabled = enabled;
    made.available = available;
    made.authRequired = authRequired;
    made.credentialStatus = std::move(credential);
    made.toolCount = tools;
    made.discoveryStatus = std::move(discovery);
    return made;
}

TEST(ConnectorsDialogLines, CapabilitiesFromDiscoveryAndToolCount)
{
    struct Case {
        std::optional<QString> discovery;
        std::optional<std::int64_t> tools;
        const char *text;
    };
    // Discovery status decides before the tool count does. With not_discovered a count of 4 is
    // dropped, while an unrecognised status such as refreshing keeps its count behind Unknown. A
    // missing status with 3 tools still shows the count but says that the status is absent. The
    // plural is fixed, so one tool reads as 1 tools.
    const Case cases[] = {
        {QStringLiteral("discovered"), 7, "7 tools"},
        {QStringLiteral("discovered"), 1, "1 tools"},
        {QStringLiteral("discovered"), std::nullopt, "Discovered"},
        {QStringLiteral("not_discovered"), 4, "Not discovered"},
        {QStringLiteral("not_discovered"), std::nullopt, "Not discovered"},
        {std::nullopt, 3, "3 tools · status not reported"},
        {std::nullopt, std::nullopt, "Not reported"},
        {QStringLiteral("refreshing"), 2, "Unknown · 2 tools"},
        {QStringLiteral("refreshing"), std::nullopt, "Unknown"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConnectorsDialog::capabilities(
                      connectorWith(true, true, false, std::nullopt, c.tools, c.discovery)),
                  QString::fromUtf8(c.text))
            << c.text;
    }
}

TEST(ConnectorsDialogLines, AvailabilityAndCredential)
{
    struct Case {
        bool enabled;
        bool available;
        bool authRequired;
        std::optional<QString> credential;
        const char *availability;
        const char *credentialLine;
    };
    // The enabled flag wins over the available flag: the first row is available yet reads
    // Disabled. The credential line joins two independent inputs, the authRequired flag and the
    // reported status, so expired, which has no wording of its own, becomes Unknown while nullopt
    // becomes Not reported.
    const Case cases[] = {
        {false, true, true, QStringLiteral("configured"), "Availability: Disabled",
         "Credential required: Required · Status: Configured"},
        {false, false, false, QStringLiteral("not_required"), "Availability: Disabled",
         "Credential required: Not required · Status: Not required"},
        {true, false, true, QStringLiteral("required"), "Availability: Unavailable",
         "Credential required: Required · Status: Missing"},
        {true, true, true, QStringLiteral("expired"), "Availability: Available",
         "Credential required: Required · Status: Unknown"},
        {true, true, false, std::nullopt, "Availability: Available",
         "Credential required: Not required · Status: Not reported"},
    };
    for (const Case &c : cases) {
        const QStringList lines = ConnectorsDialog::lines(connectorWith(
            c.enabled, c.available, c.authRequired, c.credential, 5, QStringLiteral("discovered")));
        // Stops here on a wrong size, because the next three checks index the list directly.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], QString::fromUtf8(c.availability));
        EXPECT_EQ(lines[1], QString::fromUtf8(c.credentialLine));
        EXPECT_EQ(lines[2], QStringLiteral("Capabilities: 5 tools"));
    }
}

class ConnectorsDialogTest : public ::testing::Test {
protected:
    void open()
    {
        // The loader runs anew for each load and reads the script at that moment, so a test can
        // change the script between the first load and a retry.
        panel = std::make_unique<ConnectorsDialog>([this] { return answer(&script); });
        panel->resize(440, 400);
        panel->show();
        QCoreApplication::processEvents();
    }
    // Gives false both for a widget that does not exist and for one that is hidden, so
    // EXPECT_FALSE accepts either. Visibility is taken relative to the panel and does not depend
    // on the panel itself being on screen.
    bool shown(const char *key) const
    {
        auto *widget = panel->findChild<QWidget *>(QString::fromLatin1(key));
        return widget && widget->isVisibleTo(panel.get());
    }

    // Declared before the panel so that it is destroyed after it; the panel's loader holds a way
    // back to this member.
    Scripted<QList<Connector>> script;
    std::unique_ptr<ConnectorsDialog> panel;
};

TEST_F(ConnectorsDialogTest, EmptyListHasNoRetry)
{
    // An empty list is a successful answer and differs from an unset value, which answer() could
    // not return.
    script.value = QList<Connector>{};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isLoading(); }));
    EXPECT_TRUE(shown("connectors-note"));
    EXPECT_TRUE(shown("connectors-empty"));
    EXPECT_FALSE(shown("connectors-retry"));
    EXPECT_EQ(script.calls, 1);
}

TEST_F(ConnectorsDialogTest, FailureOffersRetryWhichShowsTheBarAgain)
{
    script.failure = ControlPlaneException(QStringLiteral("The server is busy."), 503);
    open();
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(find<QLabel>(panel.get(), QStringLiteral("connectors-error"))->text(),
              QStringLiteral("The server is busy."));
    ASSERT_TRUE(shown("connectors-retry"));

    // The failure has to be cleared as well as the value set, since answer() throws a stored
    // failure before it looks at the value.
    script.failure.reset();
    script.value = QList<Connector>{
        connectorWith(true, false, true, QStringLiteral("required"), std::nullopt, std::nullopt)};
    // Held before the click, so that the second load stays pending long enough for the progress
    // bar to be checked.
    script.hold();
    find<QPushButton>(panel.get(), QStringLiteral("connectors-retry"))->click();
    EXPECT_TRUE(shown("connectors-progress"));
    EXPECT_FALSE(shown("connectors-retry"));
    script.release();
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isLoading(); }));
    auto *row = panel->findChild<QWidget *>(QStringLiteral("connector-row-") + uuid(300));
    ASSERT_TRUE(row);
    // The row's accessible name is the label followed by the three status lines, joined with
    // commas. Both capability inputs are nullopt here, which gives Not reported.
    EXPECT_EQ(row->accessibleName(),
              QString::fromUtf8("Helpdesk, Availability: Unavailable, Credential required: "
                                "Required · Status: Missing, Capabilities: Not reported"));
    // One call comes from opening the dialog and one from the retry.
    EXPECT_EQ(script.calls, 2);
}

} // namespace
} // namespace orvo::test::details
