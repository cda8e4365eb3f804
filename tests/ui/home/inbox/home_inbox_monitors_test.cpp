/*
 * Checks what opening a monitor item from the inbox leads to. The home looks up the bot, fetches
 * its monitor list from a scripted server, finds the entry by id and shows a dialog, whose answer
 * decides whether the bot's chat opens. The fixture replaces that dialog with a recorder, so a
 * test chooses the answer, can act while the dialog is open, and can read afterwards what it was
 * given. Server replies must be scripted before an item is opened, and failures come back as the
 * text of the exception.
 */
#include "ui/home/inbox/home_inbox_monitors.h"

#include "../home_server_fixture.h"

#include "core/json.h"
#include "services/attention/attention_inbox.h"
#include "support/json_mutations.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// A monitor dialog that keeps what it was given and answers as the test says.
struct RecordedMonitorDialogs {
    QList<MonitorDialogInputs> shown;
    bool openChat = false;
    // Runs after the dialog has been shown and before it answers, which is the moment to change
    // the account underneath it.
    std::function<void()> whileShown;

    std::function<QCoro::Task<bool>(MonitorDialogInputs)> dialog()
    {
        // The callback keeps a pointer to this object, so the object must stay in place for as
        // long as the callback can be called.
        return [this](MonitorDialogInputs inputs) { return show(this, std::move(inputs)); };
    }

private:
    // A static coroutine with parameters, because parameters are kept in the coroutine frame.
    // Captures of a coroutine lambda would live only as long as the lambda object itself.
    static QCoro::Task<bool> show(RecordedMonitorDialogs *self, MonitorDialogInputs inputs)
    {
        // Recorded before whileShown runs, so the entry is there even if that callback replaces
        // the account.
        self->shown.append(std::move(inputs));
        if (self->whileShown)
            self->whileShown();
        // Read after whileShown, which may therefore still change the answer.
        co_return self->openChat;
    }
};

// The defaults name a bot the fixture adds and a monitor listed in kMonitorsReply, so the plain
// item opens; a test passes another argument to break one of these links.
InboxItem monitorItem(const char *botId = "nova", const char *monitorId = "mon-signups")
{
    InboxItem item;
    item.id = QStringLiteral("inbox-monitor-1");
    item.kind = QStringLiteral("monitor");
    item.botId = QString::fromLatin1(botId);
    item.botName = QStringLiteral("Nova");
    item.title = QStringLiteral("Weekly sign-ups");
    item.body = QStringLiteral("1,284 sign-ups last week (+9%).");
    item.monitorId = QString::fromLatin1(monitorId);
    return item;
}

// mon-signups is not the first entry and differs from it in paused, so taking the first monitor
// without comparing ids would show the wrong state.
const QByteArray kMonitorsReply = R"({"monitors":[
    {"id":"mon-other","paused":true},
    {"id":"mon-signups","paused":false,"last_error":null},
    {"id":"mon-paused","paused":true,"last_error":"timeout"}]})";

class HomeInboxMonitorsTest : public HomeServerTest {
protected:
    void startMonitorHome()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        // Has to be set before startHome, which takes the environment over.
        environment.dialogs.monitorDialog = dialogs.dialog();
        startHome(std::move(environment));
        // Keeps the heartbeat's periodic work out of the requests a test counts.
        home->heartbeat.homeHeartbeat->cancel();
        addBotWithWorkspace(QStringLiteral("nova"));
        addBotWithWorkspace(QStringLiteral("atlas"));
        // A different bot than the items use, so a switch to nova is visible.
        home->selection.selectedBotId = QStringLiteral("atlas");
        // Anything a test has not scripted gets a well-formed empty page, so side requests do not
        // fail.
        server.answerUnscripted(ScriptedReply::json(200, R"({"runs":[],"next_cursor":null})"));
        // Requests made during the setup are forgotten, so counts start at zero.
        server.clearRequests();
    }

    // Opens the item and returns the error text, or an empty string when it opened. Exceptions of
    // other types are not caught and fail the test.
    QString failureOf(InboxItem item)
    {
        try {
            await(home->openInboxItem(std::move(item)));
        } catch (const ControlPlaneException &error) {
            return error.message();
        }
        return {};
    }

    RecordedMonitorDialogs dialogs;
};

TEST(InboxMonitorEntries, TheListIsReadLeniently)
{
    struct Case {
        const char *name;
        const char *reply;
        // The fields are paused, then failing; nullopt means that no entry matched. Lenient
        // reading has its own rule for each: paused counts only as a real true, so "yes" gives
        // false, while a last_error other than null counts as failing, even an empty object.
        std::optional<InboxMonitorEntry> expected;
    };
    const Case cases[] = {
        {"active", R"({"monitors":[{"id":"m","paused":false}]})", InboxMonitorEntry{false, false}},
        {"paused, failing", R"({"monitors":[{"id":"m","paused":true,"last_error":"x"}]})",
         InboxMonitorEntry{true, true}},
        {"null error", R"({"monitors":[{"id":"m","last_error":null}]})",
         InboxMonitorEntry{false, false}},
        {"error object", R"({"monitors":[{"id":"m","last_error":{}}]})",
         InboxMonitorEntry{false, true}},
        {"paused not a boolean", R"({"monitors":[{"id":"m","paused":"yes"}]})",
         InboxMonitorEntry{false, false}},
        {"entries that are not objects", R"({"monitors":[3,"m",null,{"id":"m"}]})",
         InboxMonitorEntry{false, false}},
        {"missing id", R"({"monitors":[{"paused":true}]})", std::nullopt},
        {"id not a string", R"({"monitors":[{"id":7}]})", std::nullopt},
        {"monitors not a list", R"({"monitors":{"id":"m"}})", std::nullopt},
        {"no monitors", R"({})", std::nullopt},
        {"not an object", R"([1])", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(findInboxMonitor(parsed(c.reply), QStringLiteral("m")), c.expected) << c.name;
}

TEST_F(HomeInboxMonitorsTest, AnUnknownBotFailsBeforeAnyRequest)
{
    startMonitorHome();
    // The fixture adds nova and atlas only, so "gone" cannot be found.
    EXPECT_EQ(failureOf(monitorItem("gone")), QStringLiteral("This bot is unavailable."));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(HomeInboxMonitorsTest, AVanishedMonitorRefreshesTheInboxAndFails)
{
    startMonitorHome();
    server.reply("GET", "/v1/computers/nova/monitors", ScriptedReply::json(200, kMonitorsReply));
    server.reply("GET", "/v1/account/inbox",
                 ScriptedReply::json(200, R"({"items":[],"total_count":0,"counts_by_bot":{},)"
                                          R"("next_cursor":null})"));
    // The list itself arrives correctly but has no entry with this id, so the failure comes from
    // the lookup and not from the request.
    EXPECT_EQ(failureOf(monitorItem("nova", "mon-removed")),
              QStringLiteral("This monitor is no longer available."));
    // The refresh may still be on its way when the failure is returned, so its request is waited
    // for.
    EXPECT_TRUE(processEventsUntil(
        [&] { return !server.requestsTo("GET", "/v1/account/inbox").isEmpty(); }));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(HomeInboxMonitorsTest, TheDialogShowsTheItemAndTheMonitorsState)
{
    struct Case {
        const char *monitorId;
        bool paused;
        bool failing;
    };
    const Case cases[] = {{"mon-signups", false, false}, {"mon-paused", true, true}};
    startMonitorHome();
    server.reply("GET", "/v1/computers/nova/monitors", ScriptedReply::json(200, kMonitorsReply));
    for (const Case &c : cases) {
        // Emptied each round so that index 0 is the dialog of this case.
        dialogs.shown.clear();
        EXPECT_EQ(failureOf(monitorItem("nova", c.monitorId)), QString());
        ASSERT_EQ(dialogs.shown.size(), 1);
        const MonitorDialogContent content = dialogs.shown[0].content();
        EXPECT_EQ(content.title, QStringLiteral("Weekly sign-ups"));
        EXPECT_EQ(content.body, QStringLiteral("1,284 sign-ups last week (+9%)."));
        EXPECT_EQ(content.botName, QStringLiteral("Nova"));
        EXPECT_FALSE(content.accountChanged);
        EXPECT_EQ(content.paused, c.paused) << c.monitorId;
        EXPECT_EQ(content.lastCheckFailed, c.failing) << c.monitorId;
        EXPECT_EQ(dialogs.shown[0].source, home->controllers.attentionInbox.get());
    }
    // "Close" leaves the selection alone.
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("atlas"));
}

TEST_F(HomeInboxMonitorsTest, OpenChatOpensTheBotOnlyWhileTheAccountStays)
{
    startMonitorHome();
    server.reply("GET", "/v1/computers/nova/monitors", ScriptedReply::json(200, kMonitorsReply));
    dialogs.openChat = true;
    EXPECT_EQ(failureOf(monitorItem()), QString());
    // The chat may open after openInboxItem has finished, so the selection is waited for.
    EXPECT_TRUE(processEventsUntil(
        [&] { return home->selection.selectedBotId == QStringLiteral("nova"); }));

    // Set back, otherwise nova would still be selected from the first half and the final check
    // could not pass.
    home->selection.selectedBotId = QStringLiteral("atlas");
    dialogs.whileShown = [&] {
        OrvoHomeInputs next = serverInputs();
        next.accessToken = QStringLiteral("token-2");
        home->updateInputs(next);
    };
    EXPECT_EQ(failureOf(monitorItem()), QString());
    ASSERT_EQ(dialogs.shown.size(), 2);
    // Index 1 because the list was not cleared. content() is evaluated now, after the token
    // change, so it gives the text about the changed account in place of the item's title.
    const MonitorDialogContent changed = dialogs.shown[1].content();
    EXPECT_TRUE(changed.accountChanged);
    EXPECT_EQ(changed.title, QStringLiteral("Your account changed"));
    // Something that must not happen cannot be waited for, so twenty rounds of events give a wrong
    // switch the chance to show itself.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_NE(home->selection.selectedBotId, QStringLiteral("nova"));
}

// Damaged monitor lists end in a dialog or in one of the sentences, never in a crash.
TEST_F(HomeInboxMonitorsTest, DamagedMonitorListsEndInTheDialogOrASentence)
{
    startMonitorHome();
    // Damage can remove or rename the wanted monitor, and that path refreshes the inbox, so the
    // request needs a valid answer.
    server.reply("GET", "/v1/account/inbox",
                 ScriptedReply::json(200, R"({"items":[],"total_count":0,"counts_by_bot":{},)"
                                          R"("next_cursor":null})"));
    JsonMutator mutator(4707);
    for (int i = 0; i < 60; ++i) {
        const QByteArray mutated = mutator.mutate(kMonitorsReply);
        server.reply("GET", "/v1/computers/nova/monitors", ScriptedReply::json(200, mutated));
        // The list grows over the rounds, so success is measured against its size before this one:
        // exactly one dialog more.
        const qsizetype before = dialogs.shown.size();
        const QString failure = failureOf(monitorItem());
        if (failure.isEmpty())
            EXPECT_EQ(dialogs.shown.size(), before + 1) << mutated.toStdString();
        else
            EXPECT_FALSE(failure.trimmed().isEmpty()) << mutated.toStdString();
    }
}

} // namespace
} // namespace orvo::test
