// The demo control plane read through the client's own strict readers: every reply of the data
// file must pass them, and a run must play its script as the service's clock moves.
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/account_activity/account_activity.h"
#include "services/control_plane/account_files/account_files.h"
#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/attention_inbox/inbox_item.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/business_setup/business_setup.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/contacts/account_contacts.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/home/home_client.h"
#include "services/control_plane/home/home_snapshot.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/peer_activity/peer_activity.h"
#include "services/control_plane/research/research_job.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/runs/run_history.h"
#include "services/control_plane/schedules/schedules.h"
#include "services/control_plane/teaching/teaching.h"
#include "services/control_plane/texting/texting.h"
#include "services/control_plane/voice/voice_gateway.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// Both sides of the login use this value: the service is set up with it and the client signs in
// with it. If the two differed, no test would get an access token.
const QString kDemoServicePassword = QStringLiteral("demo-service-password");

// Opens the JSON call to the test, for the routes no family reads whole.
class DemoServiceGateway : public HttpControlPlaneGateway {
public:
    using HttpControlPlaneGateway::HttpControlPlaneGateway;
    using HttpControlPlaneGateway::request;
};

// The demo service on a clock the test moves, and a gateway signed in to it.
class DemoServiceTest : public ::testing::Test {
protected:
    // The routes go in before the login, because the login is itself a request to this server.
    // GoogleTest builds a new fixture for each test, so every test has its own server, clock and
    // session, and a file deleted or a task paused in one test is still there in the next.
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kDemoServicePassword;
        // The clock is read through the fixture on each call and not copied, so adding to nowMs
        // moves the service's time at once and a test never has to sleep.
        options.clock = [this] { return nowMs; };
        test::installDemoRoutes(server, options);
        HttpOrvoAuthApi auth;
        const OrvoAuthSession session =
            test::await(auth.login(settings(), QStringLiteral("demo"), kDemoServicePassword));
        // The gateway can only be made here, as it takes the access token that the login has just
        // returned.
        gateway = std::make_unique<DemoServiceGateway>(session.accessToken(), settings());
    }
    // The server's own CA certificate goes with its address, so the client can check a TLS
    // connection to a server whose certificate no public authority has signed.
    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    // Reads from position 0, so the list begins with the run's first event and tests can pick
    // events by index. A very long run comes back only in part: the activity test gets 500 events
    // here from a run that still has events after position 5,000.
    QList<AgentRunEvent> eventsOf(const QString &runId)
    {
        return test::await(gateway->runs().getRunEvents(runId, 0));
    }
    // Order and repeats are kept, so comparing the result with a list checks the whole script of a
    // run: a missing, extra or swapped event fails it.
    static QStringList typesOf(const QList<AgentRunEvent> &events)
    {
        QStringList types;
        for (const AgentRunEvent &event : events)
            types.append(event.eventType);
        return types;
    }
    // When there is no string to read, the result is an empty string, so a wrong event shows up as
    // a failed comparison or an ID that is not found.
    static QString textOf(const AgentRunEvent &event, const char *key)
    {
        return json::stringOrNone(json::member(event.data(), key)).value_or(QString());
    }
    // Sends text without files to Nova's one conversation. The nonce identifies the send:
    // repeating it gives back the run it already started, so each new message in a test needs a
    // nonce of its own. A refusal comes out as a ControlPlaneException.
    AgentRun submit(const QString &prompt, const QString &nonce)
    {
        return test::await(gateway->runs().submitRun(QStringLiteral("nova"), {}, nonce,
                                                     QStringLiteral("conv-nova"), prompt,
                                                     std::nullopt, std::nullopt));
    }

    // Milliseconds since the Unix epoch. The start value is a Friday, 08:00 UTC, and the calendar
    // test needs that weekday, so another value has to fall on a Friday too. It is declared before
    // the server, whose clock reads it, and so is destroyed after it.
    qint64 nowMs = 1'800'000'000'000;
    test::FakeControlPlane server;
    // Declared last, so it is destroyed first, while the server it talks to still exists.
    std::unique_ptr<DemoServiceGateway> gateway;
};

// Walks the account as a client would after signing in: computers, each bot's whole history, the
// inbox, the model profiles and the home. The ASSERT lines on sizes come before the indexed reads
// that depend on them, because only ASSERT ends the test on failure.
TEST_F(DemoServiceTest, TheAccountsDataPassesTheClientsReaders)
{
    const QList<RemoteComputer> computers = test::await(gateway->computers().listComputers());
    // Every bot is listed, the third while its computer is still being set up.
    ASSERT_EQ(computers.size(), 3);
    EXPECT_EQ(computers[0].botId, QStringLiteral("nova"));
    EXPECT_TRUE(computers[0].desktopAvailable());
    EXPECT_EQ(computers[1].botId, QStringLiteral("atlas"));
    EXPECT_EQ(computers[1].state, QStringLiteral("stopped"));
    EXPECT_EQ(computers[2].botId, QStringLiteral("juniper"));
    EXPECT_FALSE(computers[2].desktopAvailable());

    // The number of runs is the total over all pages, not the size of one page.
    struct HistoryCase {
        const char *bot;
        qsizetype runs;
    };
    // The totals are exact, so a run added to or taken from either bot's demo history needs its
    // number changed here. Juniper is left out.
    for (const HistoryCase &c : {HistoryCase{"nova", 93}, HistoryCase{"atlas", 64}}) {
        SCOPED_TRACE(c.bot);
        const QString botId = QString::fromLatin1(c.bot);
        const BotWorkspace workspace = test::await(gateway->computers().getWorkspace(botId));
        EXPECT_EQ(workspace.conversationId, QStringLiteral("conv-") + botId);
        // Empty on the first pass, which asks for the newest page. Afterwards it holds the cursor
        // of the page just read.
        std::optional<QString> before;
        qsizetype seen = 0;
        // Starts at the service's present, so even the newest run must lie in the past. It is set
        // once per bot and not per page, so the newest-first order is also checked from the last
        // run of one page to the first of the next.
        Instant newer = Instant::fromMillis(nowMs, true);
        do {
            const RunHistoryPage page = test::await(
                gateway->runHistory().getRunHistory(botId, workspace.conversationId, before));
            // Collects only this page's runs, since the chat state below is asked for page by
            // page.
            QStringList ids;
            for (const AgentRun &run : page.runs) {
                EXPECT_TRUE(run.createdAt.isBefore(newer)) << run.id.toStdString();
                newer = run.createdAt;
                ids.append(run.id);
                const QList<AgentRunEvent> events = eventsOf(run.id);
                // This stops the test before first() could be called on an empty list.
                ASSERT_GE(events.size(), 3) << run.id.toStdString();
                EXPECT_EQ(events.first().eventType, QStringLiteral("user_message"));
                // At the starting time no history run may still be going.
                EXPECT_FALSE(run.isActive());
            }
            // Up to three runs on a page may come without a state item. A page of 30 runs, for
            // example, passes with 27 items and fails with 26.
            const ChatFeedPage state =
                test::await(gateway->runHistory().getChatHistoryState(botId, ids));
            // Every addressable user message was read by the bot.
            EXPECT_GE(state.items.size(), page.runs.size() - 3);
            seen += page.runs.size();
            before = page.nextBefore;
        } while (before);
        // Together with the order check above, the total shows that paging neither skips a run nor
        // returns one twice.
        EXPECT_EQ(seen, c.runs);
    }

    const Json inbox = test::await(gateway->attentionInbox().listAttentionInbox(std::nullopt));
    ASSERT_EQ(json::member(inbox, "items").size(), 3u);
    // The list arrives as raw JSON, so each entry is put through the client's reader here. A
    // reader that throws fails only its own entry, which is printed, and the loop goes on to the
    // others.
    for (const Json &item : json::member(inbox, "items"))
        EXPECT_NO_THROW(InboxItem::fromJson(item)) << item.dump();

    const QList<ModelProfile> profiles =
        test::await(gateway->accountSettings().listModelProfiles());
    // Four shared entries, then the account's three own profiles.
    ASSERT_EQ(profiles.size(), 7);
    // Only two of the seven profiles offer a choice of reasoning effort, so both kinds of profile
    // are covered.
    int withEfforts = 0;
    for (const ModelProfile &profile : profiles)
        withEfforts += profile.reasoningEfforts.isEmpty() ? 0 : 1;
    EXPECT_EQ(withEfforts, 2);
    // The home is fetched with the opened JSON call and then read by HomeSnapshot. The check
    // covers both steps: a refused request fails it just as a malformed reply does.
    EXPECT_NO_THROW(HomeSnapshot::fromJson(test::await(gateway->request(
        QStringLiteral("GET"), QStringLiteral("/v1/account/home"), std::nullopt, {}))));
}

// What the account pages open on: each reply passes the reader the home's callbacks use.
TEST_F(DemoServiceTest, TheAccountPagesRepliesPassTheClientsReaders)
{
    const AccountProfile profile = test::await(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(profile.username, QStringLiteral("demo"));
    EXPECT_EQ(profile.displayName, QStringLiteral("Maya Lindqvist"));
    // Twenty is the size of the first page and not of the whole address book, which the address
    // book test finds to hold at least 36 contacts.
    EXPECT_EQ(test::await(gateway->contacts().listAccountContacts(QString())).contacts.size(), 20);
    EXPECT_EQ(test::await(gateway->knowledgeSources().listKnowledgeSources()).size(), 6);

    // The second task ties three replies together: its series must be the first one in the series
    // list, and its run must be the one the digest's activity item names. The positions in the
    // demo data therefore matter.
    const QList<ScheduledTask> tasks =
        test::await(gateway->scheduledTasks().listScheduledTasks(QStringLiteral("nova")));
    ASSERT_EQ(tasks.size(), 6);
    const std::optional<ScheduleSeriesPage> series =
        test::await(gateway->scheduleSeries().listScheduleSeries(QStringLiteral("nova")));
    ASSERT_TRUE(series);
    ASSERT_EQ(series->series.size(), 8);
    EXPECT_EQ(tasks[1].seriesId, series->series.first().id);

    // The account has more than 25 items, so a request for 25 must return a full page and a cursor
    // for the next one.
    const AccountActivityPage activity =
        test::await(gateway->accountActivity().listAccountActivity(std::nullopt, std::nullopt, 25));
    ASSERT_EQ(activity.items.size(), 25);
    EXPECT_TRUE(activity.nextCursor);
    // The digest's run, with its events, as the run result opens it.
    const auto digest =
        std::find_if(activity.items.cbegin(), activity.items.cend(),
                     [](const BotActivity &item) { return item.id == u"act-page-1"; });
    // The item has to be found, and has to name a run, before either can be dereferenced below.
    ASSERT_NE(digest, activity.items.cend());
    ASSERT_TRUE(digest->runId);
    EXPECT_EQ(tasks[1].runId, digest->runId);
    const AgentRun run = test::await(gateway->runs().getRun(*digest->runId));
    EXPECT_EQ(run.botId, QStringLiteral("nova"));
    EXPECT_EQ(eventsOf(run.id).size(), 4);

    // A profile must be named even for Atlas, whose assigned profile is no longer available, as
    // the test of the chat details' changes shows.
    for (const char *bot : {"nova", "atlas", "juniper"}) {
        const BotModelProfileAssignment assignment =
            test::await(gateway->accountSettings().getBotModelProfile(QString::fromLatin1(bot)));
        EXPECT_TRUE(assignment.profileId) << bot;
    }
    EXPECT_EQ(test::await(gateway->connectors().listConnectors()).size(), 5);
    // Nova's exchanges run over three pages of messages; the hand-offs fit on one.
    PeerActivitySnapshot peers =
        test::await(gateway->peerActivity().loadPeerActivity(QStringLiteral("nova")));
    // Messages come 50 to a page and the cursor counts those already passed, so 50 leads to the
    // second page.
    EXPECT_EQ(peers.messages.records.size(), 50);
    EXPECT_EQ(peers.messages.nextCursor, 50);
    EXPECT_EQ(peers.handoffs.records.size(), 9);
    EXPECT_FALSE(peers.handoffs.truncated);
    // The two cursors move separately. Here 9 passes all nine hand-offs, and 100 passes two pages
    // of messages, which leaves 15 of the 115 messages and no hand-offs.
    peers = test::await(gateway->peerActivity().loadPeerActivity(QStringLiteral("nova"), 9, 100));
    EXPECT_EQ(peers.messages.records.size(), 15);
    EXPECT_FALSE(peers.messages.truncated);
    EXPECT_TRUE(peers.handoffs.records.isEmpty());
    EXPECT_EQ(peers.messages.records.last().senderName, QStringLiteral("Atlas"));
    EXPECT_EQ(peers.messages.records.last().direction, QStringLiteral("inbox"));

    // Nova's teaching sessions and saved skills, as the chat details open them.
    TeachingGateway &teaching = gateway->teaching();
    // Later checks pick sessions by position: the second is opened for its steps, the third must
    // report an overflowed capture and the fourth is still recording. Reordering the demo sessions
    // breaks them.
    const QList<TeachingSessionSummary> drafts =
        test::await(teaching.listTeachingSessions(QStringLiteral("nova")));
    // The live desktop's session in review comes first, then the three of the chat details' data.
    ASSERT_EQ(drafts.size(), 4);
    EXPECT_EQ(drafts[0].state, QStringLiteral("review"));
    EXPECT_EQ(drafts[3].state, QStringLiteral("recording"));
    const TeachingSession draft = test::await(teaching.getTeachingSession(drafts[1].id));
    EXPECT_EQ(draft.state, QStringLiteral("review"));
    // The summary in the list and the opened session come from separate replies, so the step count
    // in one must agree with the steps in the other.
    EXPECT_EQ(draft.steps.size(), drafts[1].stepCount);
    EXPECT_EQ(draft.steps[1].events->size(), 20u);
    EXPECT_TRUE(test::await(teaching.getTeachingSession(drafts[2].id)).captureOverflow);
    const QList<TeachingSkill> skills =
        test::await(teaching.listTeachingSkills(QStringLiteral("nova")));
    ASSERT_EQ(skills.size(), 3);
    EXPECT_EQ(skills[1].steps[0].events->size(), 12u);
    // A skill without instructions is valid and must read as empty text.
    EXPECT_TRUE(skills[2].instructions.isEmpty());
    // A skill read by its ID must be the same one the list showed.
    EXPECT_EQ(test::await(teaching.getTeachingSkill(QStringLiteral("nova"), skills[0].id)).name,
              skills[0].name);
}

// Nova's mailbox under its three filters, a thread opened and read, an attachment's bytes.
TEST_F(DemoServiceTest, NovasMailAndTextsReadAndStayRead)
{
    // Each mark-as-read is followed by a new read of the list, because only that shows the service
    // kept the change.
    BotMailGateway &mail = gateway->mail();
    const QString nova = QStringLiteral("nova");
    EXPECT_EQ(test::await(mail.mailbox(nova)).address, QStringLiteral("nova@demo.orvo.mail"));
    const QList<MailThreadSummary> all = test::await(mail.mailThreads(nova));
    ASSERT_GE(all.size(), 6);
    EXPECT_EQ(test::await(mail.mailThreads(nova, QStringLiteral("needs_you"))).size(), 1);
    EXPECT_GE(test::await(mail.mailThreads(nova, QStringLiteral("sent"))).size(), 2);
    // Refers into the list fetched above, which does not change with the service: its count stays
    // 2 even after the thread is marked read.
    const MailThreadSummary &budget = all.first();
    EXPECT_EQ(budget.unreadCount, 2);
    const MailThreadPage page = test::await(mail.mailThread(nova, budget.id));
    ASSERT_FALSE(page.messages.isEmpty());
    const QList<MailAttachment> &files = page.messages.first().attachments;
    // The four files include both kinds: the first is saved and can be downloaded, while the third
    // is listed only with the reason it was not kept.
    ASSERT_EQ(files.size(), 4);
    EXPECT_TRUE(files[0].saved);
    EXPECT_EQ(files[2].notSavedReason, QStringLiteral("storage_full"));
    EXPECT_FALSE(test::await(mail.downloadMailAttachment(nova, budget.id, files[0].id)).isEmpty());
    test::await(mail.markMailThreadRead(nova, budget.id));
    // The thread is looked up as the first again, so marking it read must not move it down the
    // list.
    EXPECT_EQ(test::await(mail.mailThreads(nova)).first().unreadCount, 0);

    TextingGateway &texting = gateway->texting();
    // The three bots cover the three states of texting: Nova has a number and can send, Juniper
    // has a number but is paused until its registration is through, and Atlas has no number at
    // all.
    const BotTextingStatus status = test::await(texting.textingStatus(nova));
    ASSERT_TRUE(status.number);
    EXPECT_TRUE(status.canSend);
    const QList<TextThreadSummary> threads = test::await(texting.textThreads(nova));
    // The order is part of the data: the first thread has a named contact, the second a number
    // without a contact name, and the third someone who opted out.
    ASSERT_GE(threads.size(), 3);
    EXPECT_EQ(threads[0].contactName, QStringLiteral("Elin Holm"));
    EXPECT_EQ(threads[1].contactName, std::nullopt);
    EXPECT_TRUE(threads[2].optedOut);
    test::await(texting.markTextThreadRead(nova, threads[0].id));
    EXPECT_EQ(test::await(texting.textThreads(nova))[0].unreadCount, 0);
    EXPECT_FALSE(test::await(texting.textThread(nova, threads[0].id)).messages.isEmpty());

    const BotTextingStatus juniper = test::await(texting.textingStatus(QStringLiteral("juniper")));
    EXPECT_TRUE(juniper.number);
    EXPECT_FALSE(juniper.canSend);
    EXPECT_EQ(juniper.pausedReason, QStringLiteral("registration_pending"));
    EXPECT_FALSE(test::await(texting.textingStatus(QStringLiteral("atlas"))).number);
}

// Two pages of contacts; edits keep their versions and a stale one is refused.
TEST_F(DemoServiceTest, TheAddressBookPagesAndChecksVersions)
{
    AccountContactsGateway &contacts = gateway->contacts();
    // An empty search text lists everyone.
    const AccountContactPage first = test::await(contacts.listAccountContacts(QString()));
    ASSERT_TRUE(first.nextCursor);
    const AccountContactPage second =
        test::await(contacts.listAccountContacts(QString(), first.nextCursor));
    EXPECT_FALSE(second.nextCursor);
    EXPECT_GE(first.contacts.size() + second.contacts.size(), 36);
    // The search text is a company's name in lower case, so it reaches beyond exact matches on a
    // person's name.
    EXPECT_EQ(test::await(contacts.listAccountContacts(QStringLiteral("bergco"))).contacts.size(), 2);

    // Looked for on both pages, so it does not matter on which of them the contact is listed.
    std::optional<AccountContact> oskar;
    for (const AccountContact &contact : first.contacts + second.contacts) {
        if (contact.name == u"Oskar Nilsson")
            oskar = contact;
    }
    ASSERT_TRUE(oskar);
    // The update takes the full set of fields, so those that should stay are copied from the
    // contact and only the notes are new. A field left empty here would be sent as empty.
    AccountContactFields fields{oskar->name, oskar->company, oskar->emails, oskar->phones,
                                QStringLiteral("Prefers a call.")};
    // The version from the list is refused although the test has made no edit in between: the demo
    // service answers this first save as if someone else had changed the contact. Reading the
    // contact again gives a version it accepts.
    try {
        test::await(contacts.updateAccountContact(oskar->id, oskar->version, fields));
        ADD_FAILURE() << "the stale version was taken";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), 409);
    }
    // With value(0), an empty search result gives an empty contact, where indexing would go out of
    // range; the checks below then fail in the ordinary way.
    const AccountContact fresh =
        test::await(contacts.listAccountContacts(QStringLiteral("Oskar"))).contacts.value(0);
    const AccountContact saved =
        test::await(contacts.updateAccountContact(fresh.id, fresh.version, fields));
    // One accepted change raises the version by exactly one, and the refused attempt must not have
    // counted.
    EXPECT_EQ(saved.version, fresh.version + 1);
    EXPECT_EQ(test::await(contacts.listAccountContacts(QStringLiteral("Oskar"))).contacts.value(0).notes,
              QStringLiteral("Prefers a call."));

    AccountContactFields added{QStringLiteral("Lina Ek"), QString(), {QStringLiteral("lina@ek.example")},
                               {}, QString()};
    const AccountContact created = test::await(contacts.createAccountContact(added));
    // Deleting also names a version, here the one the contact was created with.
    test::await(contacts.deleteAccountContact(created.id, created.version));
    EXPECT_TRUE(test::await(contacts.listAccountContacts(QStringLiteral("Lina Ek"))).contacts.isEmpty());
}

// Every change is made and then undone or read back: a profile chosen and cleared, a teaching
// session edited and turned into a skill, and that skill deleted. The steps build on each other,
// so their order matters.
TEST_F(DemoServiceTest, TheChatDetailsChangesStick)
{
    AccountSettingsGateway &settings = gateway->accountSettings();
    const BotModelProfileAssignment atlas =
        test::await(settings.getBotModelProfile(QStringLiteral("atlas")));
    EXPECT_FALSE(atlas.available);
    EXPECT_EQ(atlas.name, QStringLiteral("Legacy fast"));
    const BotModelProfileAssignment nova =
        test::await(settings.getBotModelProfile(QStringLiteral("nova")));
    // The profile in use is needed below, and it must come from the default so that the explicit
    // choice makes a difference.
    ASSERT_TRUE(nova.isDefault && nova.profileId);
    // Picks the very profile that already applies as the default. The assigned profile must then
    // be set, which shows that a choice is recorded even when the model stays the same.
    const BotModelProfileAssignment chosen = test::await(settings.assignBotModelProfile(
        QStringLiteral("nova"), *nova.profileId, QStringLiteral("high"), true));
    EXPECT_EQ(chosen.assignedProfileId, nova.profileId);
    EXPECT_EQ(test::await(settings.getBotModelProfile(QStringLiteral("nova"))).reasoningEffort,
              QStringLiteral("high"));
    // Sending no profile removes the choice and puts the bot back on the default.
    test::await(
        settings.assignBotModelProfile(QStringLiteral("nova"), std::nullopt, std::nullopt, false));
    EXPECT_TRUE(test::await(settings.getBotModelProfile(QStringLiteral("nova"))).isDefault);

    TeachingGateway &teaching = gateway->teaching();
    // A fixed session of the demo data. The step IDs below belong to it, so they have to change
    // together.
    const QString sessionId = QStringLiteral("d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80");
    const TeachingSession explained = test::await(teaching.updateTeachingStepExplanation(
        sessionId, QStringLiteral("f6a7b8c9-d0e1-4f2a-9b3c-5d6e7f8091a2"),
        QStringLiteral("Pick last month.")));
    EXPECT_EQ(explained.steps[1].explanation, QStringLiteral("Pick last month."));
    // One of three steps is removed. The session is then read again, so both the reply and the
    // stored session must show the two that are left.
    const TeachingSession shorter = test::await(teaching.removeTeachingStep(
        sessionId, QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")));
    EXPECT_EQ(test::await(teaching.getTeachingSession(sessionId)).steps.size(), 2);
    EXPECT_EQ(shorter.steps.size(), 2);
    // Saving uses the session up: the sessions go from four to three while the skills go from
    // three to four. Deleting the new skill brings the skills back to three.
    const TeachingSkill saved = test::await(
        teaching.saveTeachingSkill(sessionId, QStringLiteral("Monthly export"), QString()));
    EXPECT_EQ(saved.botId, QStringLiteral("nova"));
    EXPECT_EQ(test::await(teaching.listTeachingSessions(QStringLiteral("nova"))).size(), 3);
    EXPECT_EQ(test::await(teaching.listTeachingSkills(QStringLiteral("nova"))).size(), 4);
    test::await(teaching.deleteTeachingSkill(QStringLiteral("nova"), saved.id));
    EXPECT_EQ(test::await(teaching.listTeachingSkills(QStringLiteral("nova"))).size(), 3);
}

// The clock is left at its starting value, because the stand-up takes place only on certain
// weekdays.
TEST_F(DemoServiceTest, TodaysCalendarHasTheConnectionsEvents)
{
    // The events are placed on the service's local day, whatever the hour.
    const HomeCalendar calendar =
        test::await(gateway->home().loadHomeCalendar(Instant::fromMillis(nowMs, true)));
    EXPECT_EQ(calendar.connectionCount, 3);
    EXPECT_TRUE(calendar.notices.isEmpty()) << calendar.notices.join(u'|').toStdString();
    // The clock's day is a Friday: the stand-up series has an occurrence on it. The meeting held
    // in New York's time falls where the local zone puts it, so the titles are compared as a set.
    QSet<QString> titles;
    // As a set, the titles fail on one that is missing or unexpected, while their order and
    // repeats make no difference.
    for (const AccountCalendarEvent &event : calendar.events)
        titles.insert(event.title);
    EXPECT_EQ(titles, (QSet<QString>{"Team stand-up", "Partner briefing prep",
                                     "Call with the Boston office", "Call with Jonas"}));
}

// Follows a citation the way a reader does: the link in a reply gives an ID, the ID gives the
// description, and the downloaded bytes are checked against that description.
TEST_F(DemoServiceTest, ACitedDocumentIsServedAsTheBytesItDescribes)
{
    // The reply that cites it, in Nova's newest history.
    const RunHistoryPage page = test::await(gateway->runHistory().getRunHistory(
        QStringLiteral("nova"), QStringLiteral("conv-nova"), std::nullopt));
    std::optional<QString> citationId;
    // Takes 36 hexadecimal digits and hyphens, the length of a UUID in text form, and captures the
    // ID without the scheme around it.
    static const QRegularExpression link(QStringLiteral("\\(orvo://source/([0-9a-f-]{36})\\)"));
    // The loops run to the end of the page, so if several replies cite a document, the last one
    // read is used.
    for (const AgentRun &run : page.runs) {
        for (const AgentRunEvent &event : eventsOf(run.id)) {
            const QRegularExpressionMatch found = link.match(textOf(event, "content"));
            if (event.eventType == u"assistant_message" && found.hasMatch())
                citationId = found.captured(1);
        }
    }
    ASSERT_TRUE(citationId);
    // The ID is put back into a full link, so the client's own parser also has to accept what the
    // looser pattern above found.
    ASSERT_TRUE(KnowledgeCitationLink::parse(QStringLiteral("orvo://source/") + *citationId));

    KnowledgeCitationGateway &knowledge = gateway->knowledgeCitations();
    const KnowledgeCitationMetadata metadata =
        test::await(knowledge.getKnowledgeCitation(QStringLiteral("nova"), *citationId));
    EXPECT_EQ(metadata.filename, QStringLiteral("launch-plan.md"));
    EXPECT_EQ(metadata.locationLabel(), QStringLiteral("Lines 5–10"));
    const QByteArray bytes =
        test::await(knowledge.downloadKnowledgeCitation(QStringLiteral("nova"), *citationId));
    EXPECT_TRUE(bytes.startsWith("# Launch plan\n"));
    // The check hands the bytes back when they fit the description, so equality here means that
    // the client would accept this download.
    EXPECT_EQ(verifyKnowledgeCitationBytes(metadata, bytes), bytes);
}

// The history search finds a word in any case, page by page, and a hit opens in full.
TEST_F(DemoServiceTest, TheHistorySearchFindsMessagesAndOpensAHit)
{
    // The first search is in capitals while the hits are compared without regard to case, so a
    // service that matched case exactly would find too little.
    ChatSearchGateway &search = gateway->chatSearch();
    const ChatSearchPage first = test::await(
        search.searchChat(QStringLiteral("nova"), QStringLiteral("LAUNCH"), std::nullopt));
    // The checks below take the first and last hit, which an empty list does not have.
    ASSERT_FALSE(first.items.isEmpty());
    for (const ChatSearchItem &hit : first.items)
        EXPECT_TRUE(hit.content.contains(QStringLiteral("launch"), Qt::CaseInsensitive))
            << hit.content.toStdString();
    const ChatSearchItem &hit = first.items.first();
    // The full message begins with the hit's text (a user message adds its files' lines).
    EXPECT_TRUE(test::await(search.readSearchMessage(hit)).startsWith(hit.content));
    // The second page is read only if there is one. Its search is in lower case and carries on
    // from the cursor of the search in capitals, which must be accepted as the same search.
    if (first.nextBefore) {
        const ChatSearchPage second = test::await(
            search.searchChat(QStringLiteral("nova"), QStringLiteral("launch"), first.nextBefore));
        ASSERT_FALSE(second.items.isEmpty());
        // The next page has to go on after the last hit and not begin with it again.
        EXPECT_NE(second.items.first().id, first.items.last().id);
    }
    // A search without hits is an ordinary reply: an empty page with no cursor, not an error.
    const ChatSearchPage none = test::await(search.searchChat(
        QStringLiteral("nova"), QStringLiteral("no such words here"), std::nullopt));
    EXPECT_TRUE(none.items.isEmpty());
    EXPECT_FALSE(none.nextBefore);
}

// The demo service refuses this prompt the first time it sees a nonce and takes it the second
// time, which lets a client's retry be tried out.
TEST_F(DemoServiceTest, ARefusedSubmissionIsTakenWhenItsNonceIsSentAgain)
{
    // Called on the spot, the lambda turns the throw into a value that can be inspected
    // afterwards. If the send is accepted, it returns nothing and the ASSERT below fails.
    const auto refusal = [&]() -> std::optional<ControlPlaneException> {
        try {
            submit(QStringLiteral("Remind me to call Jonas"), QStringLiteral("client-nonce-6-f"));
        } catch (const ControlPlaneException &error) {
            return error;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->statusCode(), 503);

    // The retry of the saved send, with the same nonce, starts the run; a new one is refused.
    const AgentRun run =
        submit(QStringLiteral("Remind me to call Jonas"), QStringLiteral("client-nonce-6-f"));
    EXPECT_EQ(run.status, AgentRunStatus::queued);
    // The same prompt under another nonce is refused again, so it is the nonce that the service
    // remembers and not the text.
    EXPECT_THROW(
        submit(QStringLiteral("Remind me to call Jonas"), QStringLiteral("client-nonce-7-g")),
        ControlPlaneException);
}

// Nothing is submitted here: the run must come from the clock alone.
TEST_F(DemoServiceTest, AScheduledRunStartsOnItsOwnAndAnswers)
{
    // Asks the service anew on each call, so the result follows the clock.
    const auto newest = [&] {
        return test::await(gateway->runHistory().getRunHistory(
                               QStringLiteral("atlas"), QStringLiteral("conv-atlas"), std::nullopt))
            .runs.first();
    };
    const QString before = newest().id;
    // 21 seconds are enough for the scheduled run to have started but not to have finished, so it
    // is still active below. Ten seconds more complete it.
    nowMs += 21'000;
    const AgentRun started = newest();
    ASSERT_NE(started.id, before);
    EXPECT_TRUE(started.isActive());
    const QList<AgentRunEvent> first = eventsOf(started.id);
    // The run's first event says where the message came from, which is how the client can tell a
    // scheduled run from one the owner wrote.
    EXPECT_EQ(json::member(json::member(first.first().data(), "origin"), "kind"),
              Json("scheduled_task"));
    nowMs += 10'000;
    EXPECT_EQ(typesOf(eventsOf(started.id)).last(), QStringLiteral("run_completed"));
}

TEST_F(DemoServiceTest, AHistoryResearchCardIsAJobTheClientReads)
{
    std::optional<QString> jobId;
    std::optional<QString> before;
    // Goes back through the history only until a page has a research card. The test after this one
    // needs every job and so reads all the pages.
    do {
        const RunHistoryPage page = test::await(gateway->runHistory().getRunHistory(
            QStringLiteral("nova"), QStringLiteral("conv-nova"), before));
        for (const AgentRun &run : page.runs) {
            for (const AgentRunEvent &event : eventsOf(run.id)) {
                if (event.eventType == u"research_job")
                    jobId = textOf(event, "job_id");
            }
        }
        before = page.nextBefore;
    } while (before && !jobId);
    // The loop also ends when the pages run out, so a card must really have been found before its
    // ID is used.
    ASSERT_TRUE(jobId);
    const std::optional<ResearchJob> job = test::await(gateway->research().researchJob(*jobId));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->botId, QStringLiteral("nova"));
}

// Covers the jobs that have already ended, then one that moves with the clock, and last a new one
// that is stopped. The clock only goes forward, so the checks must stay in this order.
TEST_F(DemoServiceTest, ResearchJobsMoveThroughTheirStatesAndObeyStopAndSave)
{
    // The newest history job started 45 s before the service and runs for 270 s.
    QHash<QString, QString> jobs; // title → id
    std::optional<QString> before;
    do {
        const RunHistoryPage page = test::await(gateway->runHistory().getRunHistory(
            QStringLiteral("nova"), QStringLiteral("conv-nova"), before));
        for (const AgentRun &run : page.runs)
            for (const AgentRunEvent &event : eventsOf(run.id))
                if (event.eventType == u"research_job")
                    jobs.insert(textOf(event, "title"), textOf(event, "job_id"));
        before = page.nextBefore;
    } while (before);
    // Looks the job up by its title and asks the service each time, so repeated calls show its
    // state at the current clock.
    const auto read = [&](const char *title) {
        return test::await(gateway->research().researchJob(jobs.value(QLatin1String(title))));
    };
    // A card can stay in the history after its job is gone. The client must get an empty result
    // for it and not an error.
    EXPECT_EQ(read("Supplier audit 2023"), std::nullopt);
    EXPECT_EQ(read("Competitor team-plan pricing")->state, QStringLiteral("failed"));
    EXPECT_EQ(read("Internal hackathon formats")->state, QStringLiteral("stopped"));
    const std::optional<ResearchJob> partial = read("Offsite venues in Gothenburg");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->reportKind, QStringLiteral("partial"));
    EXPECT_TRUE(partial->canSave());
    // Saving writes the document, and after that the job no longer offers to be saved, so canSave
    // turns from true to false.
    const ResearchJob saved = test::await(gateway->research().saveResearch(
        jobs.value(QStringLiteral("Offsite venues in Gothenburg"))));
    EXPECT_EQ(saved.docxState, QStringLiteral("written"));
    EXPECT_FALSE(saved.canSave());

    // With 45 seconds gone at the start the job is running. Adding 170 makes 215 seconds, when it
    // is writing, and another 60 makes 275, past its 270, so it is done.
    EXPECT_EQ(read("Team activities near Gothenburg")->state, QStringLiteral("running"));
    nowMs += 170'000;
    EXPECT_EQ(read("Team activities near Gothenburg")->state, QStringLiteral("writing"));
    nowMs += 60'000;
    const std::optional<ResearchJob> done = read("Team activities near Gothenburg");
    EXPECT_EQ(done->state, QStringLiteral("done"));
    EXPECT_EQ(done->mdState, QStringLiteral("written"));
    EXPECT_EQ(done->docxState, QStringLiteral("written"));

    // A job asked for now is queued first and stops at once when told.
    const AgentRun run = submit(QStringLiteral("Please research standing desks"),
                                QStringLiteral("client-nonce-research-a"));
    // Four seconds let the new run reach the event that names its job, while the job itself is
    // still active.
    nowMs += 4'000;
    std::optional<QString> fresh;
    for (const AgentRunEvent &event : eventsOf(run.id))
        if (event.eventType == u"research_job")
            fresh = textOf(event, "job_id");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(test::await(gateway->research().researchJob(*fresh))->isActive());
    // The reply to the stop already shows the final state, with no step of the clock, and the text
    // written so far is kept.
    const ResearchJob stopped = test::await(gateway->research().cancelResearch(*fresh));
    EXPECT_EQ(stopped.state, QStringLiteral("stopped"));
    EXPECT_EQ(stopped.mdState, QStringLiteral("written"));
}

// Reads one run at 0, 1 and 11 seconds: it has two events while queued, four while running and all
// eight when completed. The lists are exact, so a change to the script's events or their timing
// shows up here.
TEST_F(DemoServiceTest, ARunPlaysItsScriptAsTheClockMoves)
{
    const AgentRun run = submit(QStringLiteral("Hello there"), QStringLiteral("client-nonce-1-a"));
    EXPECT_EQ(run.status, AgentRunStatus::queued);
    EXPECT_EQ(typesOf(eventsOf(run.id)), (QStringList{"user_message", "run_queued"}));

    nowMs += 1'000;
    EXPECT_EQ(test::await(gateway->runs().getRun(run.id)).status, AgentRunStatus::running);
    const QList<AgentRunEvent> early = eventsOf(run.id);
    EXPECT_EQ(typesOf(early),
              (QStringList{"user_message", "run_queued", "run_started", "tool_started"}));
    EXPECT_EQ(textOf(early.last(), "progress_message"), QStringLiteral("Reading your message"));

    nowMs += 10'000;
    EXPECT_EQ(test::await(gateway->runs().getRun(run.id)).status, AgentRunStatus::completed);
    const QList<AgentRunEvent> events = eventsOf(run.id);
    // An ASSERT, because the checks below pick the reply out as the seventh event.
    ASSERT_EQ(typesOf(events),
              (QStringList{"user_message", "run_queued", "run_started", "tool_started", "reasoning",
                           "tool_started", "assistant_message", "run_completed"}));
    // The answer quotes the prompt, then leaves a blank line before its own text.
    EXPECT_TRUE(textOf(events[6], "content").startsWith(QStringLiteral("“Hello there”\n\n")));
    EXPECT_EQ(events[6].addressable, true);

    // The feed told the receipts and the bot's reaction, in order.
    const ChatFeedPage feed =
        test::await(gateway->chatFeed().getChatFeed(QStringLiteral("nova"), 0));
    // The feed is read from its beginning and holds other messages too, so only items about this
    // run's user message are kept.
    QList<ChatFeedItem> mine;
    for (const ChatFeedItem &item : feed.items) {
        if (item.messageId == QStringLiteral("run:%1:user").arg(run.id))
            mine.append(item);
    }
    // Each change is an item of its own: queued, then read, then the reaction. A feed that kept
    // only the latest state would give one.
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0].receipt, MessageReceipt::queued);
    EXPECT_EQ(mine[1].receipt, MessageReceipt::read);
    ASSERT_EQ(mine[2].reactions.size(), 1);
    EXPECT_EQ(mine[2].reactions[0].emoji, QStringLiteral("👍"));

    // The same nonce names the same run: nothing is started twice.
    EXPECT_EQ(submit(QStringLiteral("Hello there"), QStringLiteral("client-nonce-1-a")).id, run.id);
}

TEST_F(DemoServiceTest, AQuestionHoldsTheRunUntilItIsAnswered)
{
    const AgentRun run =
        submit(QStringLiteral("Ask me how long it should be"), QStringLiteral("client-nonce-2-b"));
    // A minute is far longer than an ordinary answer takes, so if the run is still running it is
    // the question that holds it.
    nowMs += 60'000;
    const QList<AgentRunEvent> waiting = eventsOf(run.id);
    ASSERT_EQ(typesOf(waiting).last(), QStringLiteral("human_question"));
    // The event goes through the client's own reader, which also gives the question ID needed to
    // find it in the inbox and to answer it.
    const RunQuestion question = RunQuestion::fromJson(waiting.last().data());
    EXPECT_EQ(question.runId, run.id);
    EXPECT_EQ(question.options, (QStringList{"Short", "In detail"}));
    EXPECT_EQ(test::await(gateway->runs().getRun(run.id)).status, AgentRunStatus::running);

    // The inbox asks it too, until it is answered.
    const auto questionsInInbox = [&] {
        const Json inbox = test::await(gateway->attentionInbox().listAttentionInbox(std::nullopt));
        int count = 0;
        for (const Json &entry : json::member(inbox, "items")) {
            // The inbox has other items from the start, so the count goes by this question's ID
            // and not by the length of the list.
            const InboxItem item = InboxItem::fromJson(entry);
            count += item.isQuestion() && item.questionId == question.id ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(questionsInInbox(), 1);

    test::await(gateway->runs().answerRunQuestion(run.id, question.id, QStringLiteral("Short")));
    // The question leaves the inbox as soon as it is answered, before the clock moves.
    EXPECT_EQ(questionsInInbox(), 0);
    nowMs += 5'000;
    const QList<AgentRunEvent> events = eventsOf(run.id);
    // Skips the events seen while waiting, so only what the answer set off is compared. The reply
    // is the third of these, hence the offset of 2 below.
    ASSERT_EQ(typesOf(events).mid(waiting.size()),
              (QStringList{"run_resumed", "tool_started", "assistant_message", "run_completed"}));
    EXPECT_TRUE(textOf(events[waiting.size() + 2], "content").contains(u"**Short**"));
    // A second answer finds the question closed.
    const auto failure = [&]() -> std::optional<ControlPlaneException> {
        try {
            test::await(
                gateway->runs().answerRunQuestion(run.id, question.id, QStringLiteral("Short")));
        } catch (const ControlPlaneException &error) {
            return error;
        }
        return std::nullopt;
    }();
    // Without a refusal there would be no status code to read.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 409);
}

TEST_F(DemoServiceTest, ReactionsUploadsAndForwardsActOnTheChat)
{
    const AgentRun run = submit(QStringLiteral("Hello there"), QStringLiteral("client-nonce-3-c"));
    // Ten seconds let the run finish, so that its reply exists to react to and to forward.
    nowMs += 10'000;
    // Messages are named after their run: the user's ends in user and the bot's reply in
    // assistant.
    const QString reply = QStringLiteral("run:%1:assistant").arg(run.id);
    ChatMessagesGateway &chat = gateway->chatMessages();

    // The owner's reaction replaces the owner's earlier one; none takes it away.
    test::await(chat.setChatReaction(QStringLiteral("nova"), reply, QStringLiteral("👍")));
    const ChatFeedItem changed =
        test::await(chat.setChatReaction(QStringLiteral("nova"), reply, QStringLiteral("🎉")));
    ASSERT_EQ(changed.reactions.size(), 1);
    EXPECT_EQ(changed.reactions[0].emoji, QStringLiteral("🎉"));
    EXPECT_EQ(changed.reactions[0].reactor, ChatReaction::Reactor::owner);
    EXPECT_TRUE(test::await(chat.setChatReaction(QStringLiteral("nova"), reply, std::nullopt))
                    .reactions.isEmpty());

    // An uploaded file comes back whole and goes with the next message.
    const ChatAttachment file = test::await(
        chat.uploadChatAttachment(QStringLiteral("nova"), QStringLiteral("plan.txt"), "the plan"));
    // The text "the plan" is eight bytes long.
    EXPECT_EQ(file.sizeBytes, 8);
    EXPECT_EQ(test::await(chat.downloadChatAttachment(QStringLiteral("nova"), file.id)),
              QByteArray("the plan"));
    // Calls submitRun directly because the fixture's submit sends no files.
    const AgentRun withFile = test::await(gateway->runs().submitRun(
        QStringLiteral("nova"), {file.id}, QStringLiteral("client-nonce-4-d"),
        QStringLiteral("conv-nova"), QStringLiteral("See the file"), std::nullopt, std::nullopt));
    const QList<AgentRunEvent> sentEvents = eventsOf(withFile.id);
    const Json &sent = json::member(sentEvents.first().data(), "attachments");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["filename"], "plan.txt");

    // A forward starts a run on the other bot with the reply as its message.
    const ChatForwardResult forwarded =
        test::await(chat.forwardChatMessage(QStringLiteral("nova"), reply, QStringLiteral("atlas"),
                                            QStringLiteral("client-nonce-5-e")));
    EXPECT_EQ(forwarded.run.botId, QStringLiteral("atlas"));
    EXPECT_EQ(forwarded.run.conversationId, QStringLiteral("conv-atlas"));
    // Keeps a copy of the event, since the list it comes from is gone at the end of the statement.
    const AgentRunEvent first = eventsOf(forwarded.run.id).first();
    EXPECT_TRUE(textOf(first, "content").startsWith(QStringLiteral("“Hello there”")));
    // Compares the whole object, so an additional key in the origin would fail as well as a wrong
    // name.
    EXPECT_EQ(json::member(first.data(), "origin"),
              (Json{{"kind", "forwarded_message"}, {"source_name", "Nova"}}));
}

// Two things move a computer along here: Atlas's start and the deletion go by the number of reads,
// while Juniper's set-up goes by the clock. An extra read of Atlas or of the deleted bot would
// therefore shift what the following checks see.
TEST_F(DemoServiceTest, ComputersStartComeUpAndGoAsARealServicesDo)
{
    ComputersGateway &computers = gateway->computers();
    // Atlas starts, and its desktop is ready on the third read.
    EXPECT_FALSE(test::await(computers.start(QStringLiteral("atlas"))).desktopAvailable());
    EXPECT_FALSE(test::await(computers.getComputer(QStringLiteral("atlas"))).desktopAvailable());
    EXPECT_FALSE(test::await(computers.getComputer(QStringLiteral("atlas"))).desktopAvailable());
    EXPECT_TRUE(test::await(computers.getComputer(QStringLiteral("atlas"))).desktopAvailable());

    // Juniper comes up by itself within a minute.
    EXPECT_FALSE(test::await(computers.getComputer(QStringLiteral("juniper"))).desktopAvailable());
    nowMs += 60'000;
    EXPECT_TRUE(test::await(computers.getComputer(QStringLiteral("juniper"))).desktopAvailable());

    // Nova's desktop session signals on its screen path.
    const DesktopLaunchTicket ticket =
        test::await(gateway->desktop().createDesktopSession(QStringLiteral("nova")));
    EXPECT_EQ(ticket.screen.path, QStringLiteral("/v1/computers/nova/screen"));

    // A new teammate: reserved on the default model, listed, then deleted after three reads.
    ProvisionOptions options;
    // Set without naming a profile, which asks for the default model. The assignment read below
    // confirms it: default, available and with nothing assigned.
    options.modelProfileSpecified = true;
    const RemoteComputer reserved = test::await(
        computers.provision(QStringLiteral("bot-demo-1"), QStringLiteral("Keeps the books"),
                            QString(), 4096, QStringLiteral("Ledger"), options));
    EXPECT_EQ(reserved.state, QStringLiteral("provisioning"));
    EXPECT_EQ(test::await(computers.getWorkspace(QStringLiteral("bot-demo-1"))).name,
              QStringLiteral("Ledger"));
    const BotModelProfileAssignment assignment =
        test::await(gateway->accountSettings().getBotModelProfile(QStringLiteral("bot-demo-1")));
    EXPECT_TRUE(assignment.isDefault && assignment.available && !assignment.assignedProfileId);
    // The three bots of the demo data and the new one, which is listed while still being set up.
    EXPECT_EQ(test::await(computers.listComputers()).size(), 4);
    EXPECT_EQ(test::await(computers.deleteComputer(QStringLiteral("bot-demo-1"))).state,
              QStringLiteral("deleting"));
    // The reply to the deletion does not count as a read: after it come two reads that still say
    // deleting and a third that says deleted.
    QStringList states;
    for (int read = 0; read < 3; ++read)
        states.append(test::await(computers.getComputer(QStringLiteral("bot-demo-1"))).state);
    EXPECT_EQ(states, (QStringList{QStringLiteral("deleting"), QStringLiteral("deleting"),
                                   QStringLiteral("deleted")}));
}

// Compares the threads before and after the two minutes, so it checks what arrived and not just
// what is there.
TEST_F(DemoServiceTest, NovasContactsWriteTwoMinutesAfterTheStart)
{
    // Mail and text threads are different types that both have an ID and an unread count, so one
    // generic lambda serves both.
    const auto unreadOf = [](const auto &threads) {
        QMap<QString, std::int64_t> unread;
        for (const auto &thread : threads)
            unread.insert(thread.id, thread.unreadCount);
        return unread;
    };
    const QString nova = QStringLiteral("nova");
    // Both lists are read before the clock moves, because the unread counts at the start are what
    // the later ones are measured against.
    const QMap<QString, std::int64_t> textsBefore =
        unreadOf(test::await(gateway->texting().textThreads(nova)));
    const QMap<QString, std::int64_t> mailBefore =
        unreadOf(test::await(gateway->mail().mailThreads(nova)));
    nowMs += 2 * 60'000;
    const QList<TextThreadSummary> texts = test::await(gateway->texting().textThreads(nova));
    const QList<MailThreadSummary> mail = test::await(gateway->mail().mailThreads(nova));

    // Sam Ortiz's thread gains an unread text, the invoice thread an email from Lee Chen, and a
    // thread that was not there before brings Priya Raman's question.
    EXPECT_EQ(textsBefore.value(QStringLiteral("6d2e3f40-5a6b-4c7d-8e9f-000000000101")), 1);
    EXPECT_EQ(unreadOf(texts).value(QStringLiteral("6d2e3f40-5a6b-4c7d-8e9f-000000000101")), 2);
    EXPECT_EQ(texts.first().lastSender, TextSender::contact);
    EXPECT_EQ(mailBefore.value(QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000101")), 0);
    EXPECT_EQ(unreadOf(mail).value(QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000101")), 1);
    // A thread counts as new if its ID was not in the first reading and it has something unread.
    // Exactly one may qualify, so the invoice thread, which was already there, must not appear.
    QStringList newcomers;
    for (const MailThreadSummary &thread : mail)
        if (!mailBefore.contains(thread.id) && thread.unreadCount > 0)
            newcomers.append(thread.lastFromName);
    EXPECT_EQ(newcomers, QStringList{QStringLiteral("Priya Raman")});

    // The inbox's monitors of Nova, one active and one paused with its failure, and Atlas's voice
    // turned off with the reason the call button shows.
    const Json monitors = test::await(gateway->businessSetup().inboxMonitors(nova)).at("monitors");
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0]["id"], "mon-signups");
    EXPECT_EQ(monitors[0]["paused"], false);
    EXPECT_EQ(monitors[1]["paused"], true);
    // The paused monitor must carry its failure as text, so a null here would fail.
    EXPECT_TRUE(monitors[1]["last_error"].is_string());
    const BotVoiceConfiguration atlas =
        test::await(gateway->voice().getBotVoice(QStringLiteral("atlas")));
    EXPECT_FALSE(atlas.enabled);
    EXPECT_EQ(atlas.reason, QStringLiteral("Atlas works in chat only. Turn on voice calls in "
                                           "Atlas’s settings to call it."));
    EXPECT_EQ(test::await(gateway->botActivity().listBotActivity(nova)).size(), 10);
}

TEST_F(DemoServiceTest, TheThreadsThatWriteLaterOpenAndKeepTheirReadMarks)
{
    const QString nova = QStringLiteral("nova");
    const QString invoice = QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000101");
    const QString sam = QStringLiteral("6d2e3f40-5a6b-4c7d-8e9f-000000000101");
    // The lists are read here and again after the clock moves, each time before any thread is
    // opened. Their replies are not checked at this point, only the threads opened afterwards.
    test::await(gateway->mail().mailThreads(nova));
    test::await(gateway->texting().textThreads(nova));
    EXPECT_EQ(test::await(gateway->mail().mailThread(nova, invoice)).messages.size(), 1);

    // After two minutes the invoice thread and Sam's thread each gain the newer message, and
    // Priya's new thread opens with hers.
    nowMs += 2 * 60'000;
    test::await(gateway->mail().mailThreads(nova));
    test::await(gateway->texting().textThreads(nova));
    const MailThreadPage invoicePage = test::await(gateway->mail().mailThread(nova, invoice));
    // The thread had one message before, so exactly one has arrived.
    ASSERT_EQ(invoicePage.messages.size(), 2);
    EXPECT_EQ(invoicePage.messages.last().body,
              QStringLiteral("Could you confirm the delivery date before I approve it?"));
    const MailThreadPage renewal = test::await(gateway->mail().mailThread(
        nova, QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000103")));
    EXPECT_TRUE(renewal.needsOwner);
    ASSERT_EQ(renewal.messages.size(), 1);
    EXPECT_EQ(renewal.messages.first().fromName, QStringLiteral("Priya Raman"));
    const TextThreadPage samPage = test::await(gateway->texting().textThread(nova, sam));
    ASSERT_EQ(samPage.messages.size(), 2);
    EXPECT_EQ(samPage.messages.last().sender, TextSender::contact);

    // Marking them read sticks across the next reads, which bring nothing new.
    test::await(gateway->mail().markMailThreadRead(nova, invoice));
    test::await(gateway->texting().markTextThreadRead(nova, sam));
    // One map holds both kinds of thread, which works because their IDs differ.
    QMap<QString, std::int64_t> unread;
    for (const MailThreadSummary &thread : test::await(gateway->mail().mailThreads(nova)))
        unread.insert(thread.id, thread.unreadCount);
    for (const TextThreadSummary &thread : test::await(gateway->texting().textThreads(nova)))
        unread.insert(thread.id, thread.unreadCount);
    // The default of -1 tells a thread that is missing from one that is read: without it, both
    // would give 0.
    EXPECT_EQ(unread.value(invoice, -1), 0);
    EXPECT_EQ(unread.value(sam, -1), 0);
    // Still two messages after the repeated reads: an email that arrived a second time would make
    // it three.
    EXPECT_EQ(test::await(gateway->mail().mailThread(nova, invoice)).messages.size(), 2);

    // The renewal question needs Maya, so it lists under "needs_you"; none of them was sent.
    QStringList needsYou;
    for (const MailThreadSummary &thread :
         test::await(gateway->mail().mailThreads(nova, QStringLiteral("needs_you"))))
        needsYou.append(thread.id);
    EXPECT_TRUE(needsYou.contains(QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-000000000103")));
    EXPECT_FALSE(needsYou.contains(invoice));
}

// Reads the complete history first and then looks up single items in it by title, so the later
// checks depend on all the pages having been read.
TEST_F(DemoServiceTest, TheActivityHistoryPagesThroughEveryBotWithItsRuns)
{
    QList<BotActivity> all;
    std::optional<QString> cursor;
    int pages = 0;
    // The limit of 40 pages, or 1,200 items, keeps a cursor that never runs out from looping for
    // ever. The check after the loop tells the two endings apart, as a cursor is left over only if
    // the limit was hit.
    do {
        const AccountActivityPage page =
            test::await(gateway->accountActivity().listAccountActivity(std::nullopt, cursor, 30));
        ASSERT_LE(page.items.size(), 30);
        all.append(page.items);
        cursor = page.nextCursor;
        ++pages;
    } while (cursor && pages < 40);
    EXPECT_FALSE(cursor);
    EXPECT_GE(all.size(), 250);
    QSet<QString> statuses;
    QSet<QString> bots;
    bool scheduled = false;
    // as_const keeps the loop from detaching the Qt list, which would copy it if its data were
    // shared.
    for (const BotActivity &item : std::as_const(all)) {
        statuses.insert(item.status);
        bots.insert(item.botId);
        scheduled = scheduled || (item.status == u"pending" && item.scheduledFor);
    }
    EXPECT_EQ(statuses.size(), 6);
    EXPECT_EQ(bots.size(), 3);
    EXPECT_TRUE(scheduled);

    // A filtered page keeps to its bot; a cursor of another filter is refused.
    const AccountActivityPage atlas = test::await(
        gateway->accountActivity().listAccountActivity(QStringLiteral("atlas"), std::nullopt, 30));
    for (const BotActivity &item : atlas.items)
        EXPECT_EQ(item.botId, QStringLiteral("atlas"));
    ASSERT_TRUE(atlas.nextCursor);
    // The cursor is a valid one, taken from Atlas's page, so the refusal can only come from using
    // it with Nova's filter.
    EXPECT_THROW(test::await(gateway->accountActivity().listAccountActivity(QStringLiteral("nova"),
                                                                            atlas.nextCursor, 30)),
                 ControlPlaneException);

    // Returns the first item with this title that has a run, or an empty string if there is none.
    const auto runOf = [&](const char *title) {
        for (const BotActivity &item : std::as_const(all))
            if (item.title == QString::fromUtf8(title) && item.runId)
                return *item.runId;
        return QString();
    };
    const QString huge = runOf("Reconciled the year's invoices");
    ASSERT_FALSE(huge.isEmpty());
    // 500 is the most that one read of this run returns, and not its full length: the next check
    // still finds events after position 5,000.
    EXPECT_EQ(eventsOf(huge).size(), 500);
    EXPECT_FALSE(test::await(gateway->runs().getRunEvents(huge, 5'000)).isEmpty());
    const QString unknown = runOf("Sent the invoice reminders");
    EXPECT_TRUE(test::await(gateway->runs().getRun(unknown)).needsReconciliation());
    // An activity run need not begin with a message from the user. This one has only a start and
    // an end.
    EXPECT_EQ(typesOf(eventsOf(runOf("Checked for new sign-ups"))),
              (QStringList{QStringLiteral("run_started"), QStringLiteral("run_completed")}));
    const QList<AgentRunEvent> rich = eventsOf(runOf("Compiled the competitor pricing report"));
    int files = 0;
    for (const AgentRunEvent &event : rich) {
        if (event.eventType != u"assistant_attachment")
            continue;
        ++files;
        // Each named file downloads with real bytes from its bot.
        const QString owner =
            event.data().contains("bot_id") ? textOf(event, "bot_id") : QStringLiteral("nova");
        // An event that does not name its bot belongs to Nova, so the download is asked of Nova in
        // that case.
        EXPECT_FALSE(
            test::await(gateway->chatMessages().downloadChatAttachment(owner, textOf(event, "id")))
                .isEmpty());
    }
    EXPECT_EQ(files, 4);

    // Nova's card: ten items, the live one running until the demo's run finishes.
    const QString nova = QStringLiteral("nova");
    QList<BotActivity> card = test::await(gateway->botActivity().listBotActivity(nova));
    ASSERT_EQ(card.size(), 10);
    EXPECT_EQ(card.first().status, QStringLiteral("running"));
    // Three minutes are enough for the live item to finish. It must stay at the top of the card
    // when it does.
    nowMs += 3 * 60'000;
    card = test::await(gateway->botActivity().listBotActivity(nova));
    EXPECT_EQ(card.first().status, QStringLiteral("completed"));
    EXPECT_EQ(test::await(gateway->botActivity().listBotActivity(QStringLiteral("atlas"))).size(),
              10);
}

// The address and certificate are the right ones and only the token is wrong, so the 401 is about
// the token and not about the connection.
TEST_F(DemoServiceTest, OnlyATokenTheAccountIssuedIsLetIn)
{
    DemoServiceGateway stranger(QStringLiteral("not-issued"), settings());
    std::optional<ControlPlaneException> failure;
    try {
        test::await(stranger.computers().listComputers());
    } catch (const ControlPlaneException &error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 401);
}

// The files page's chat files: two pages across the three bots, every one readable by the
// client, real bytes up to the 10 MB limit, and a delete and a Knowledge add that stick.
TEST_F(DemoServiceTest, ChatFilesPageThroughTheClientsReaders)
{
    // Asks for 100 at a time. The first page is full and the second holds the remaining 49, so the
    // account has 149 files in all.
    const AccountAttachmentPage first = test::await(
        gateway->accountAttachments().listAccountAttachments(std::nullopt, std::nullopt, 100));
    ASSERT_EQ(first.attachments.size(), 100);
    ASSERT_TRUE(first.nextCursor);
    const AccountAttachmentPage second = test::await(
        gateway->accountAttachments().listAccountAttachments(std::nullopt, first.nextCursor, 100));
    EXPECT_EQ(second.attachments.size(), 49); // with the chat history's own files and pictures
    EXPECT_FALSE(second.nextCursor);
    QList<AccountAttachment> all = first.attachments + second.attachments;
    QSet<QString> bots;
    QSet<QString> directions;
    QSet<QString> types;
    std::optional<AccountAttachment> atLimit;
    for (const AccountAttachment &file : all) {
        bots.insert(file.botId);
        // A file without a direction is counted as "none", so it cannot pass for an incoming or an
        // outgoing one.
        directions.insert(file.direction.value_or(QStringLiteral("none")));
        // Takes what follows the last dot, so "plan.txt" gives "txt".
        types.insert(file.filename.section(QLatin1Char('.'), -1));
        // The limit in bytes: 10 × 1024 × 1024 = 10,485,760. One file must have exactly this size.
        if (file.sizeBytes == 10'485'760)
            atLimit = file;
    }
    EXPECT_EQ(bots, (QSet<QString>{"nova", "atlas", "juniper"}));
    EXPECT_TRUE(directions.contains("incoming") && directions.contains("outgoing"));
    for (const char *type : {"pdf", "docx", "xlsx", "csv", "png", "md"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type;
    ASSERT_TRUE(atLimit);
    const QByteArray large =
        test::await(gateway->chatMessages().downloadChatAttachment(atLimit->botId, atLimit->id));
    // The whole file has to arrive, with as many bytes as the list gave for it, and it must begin
    // as a PDF does.
    EXPECT_EQ(large.size(), 10'485'760);
    EXPECT_TRUE(large.startsWith("%PDF-"));

    // A copy, so its IDs remain at hand after the file is deleted.
    const AccountAttachment target = first.attachments.first();
    // The result says whether the file was in Knowledge already: false for the first add and true
    // when the same file is added again.
    EXPECT_FALSE(
        test::await(gateway->knowledgeSources().addAttachmentToKnowledge(target.botId, target.id)));
    EXPECT_TRUE(
        test::await(gateway->knowledgeSources().addAttachmentToKnowledge(target.botId, target.id)));
    test::await(gateway->chatMessages().deleteChatAttachment(target.botId, target.id));
    // Lists only the files of the bot that owned the deleted one.
    const AccountAttachmentPage after = test::await(
        gateway->accountAttachments().listAccountAttachments(target.botId, std::nullopt, 100));
    for (const AccountAttachment &file : after.attachments)
        EXPECT_NE(file.id, target.id);
}

// Repeating tasks change as on a real service: each change raises the version, a change that names
// an older one is refused, and a new series is listed afterwards.
TEST_F(DemoServiceTest, RepeatingTaskChangesStickAndStaleVersionsAreRefused)
{
    ScheduleSeriesGateway &series = gateway->scheduleSeries();
    // Finds a series by its exact prompt in a list fetched anew. If there is none, it records a
    // failure and returns an empty series, so the test goes on.
    const auto first = [&](const QString &prompt) {
        const std::optional<ScheduleSeriesPage> page =
            test::await(series.listScheduleSeries(QStringLiteral("nova")));
        for (const ScheduleSeries &entry : page->series)
            if (entry.prompt == prompt)
                return entry;
        ADD_FAILURE() << prompt.toStdString();
        return ScheduleSeries{};
    };
    const ScheduleSeries digest = first(QStringLiteral("Send me the morning digest of open client "
                                                       "requests."));
    // The change names the version it was based on. With version 1, for example, the pause is
    // accepted and makes it 2, so the second change below, which names 1 again, is out of date.
    const ScheduleSeries paused = test::await(series.updateScheduleSeries(
        QStringLiteral("nova"), digest.id, digest.version, Json{{"paused", true}}));
    EXPECT_EQ(paused.state, QStringLiteral("paused"));
    EXPECT_EQ(paused.version, digest.version + 1);
    // Read from the list again, to show that the pause was stored and not just echoed in the
    // reply.
    EXPECT_EQ(first(digest.prompt).state, QStringLiteral("paused"));
    try {
        test::await(series.updateScheduleSeries(QStringLiteral("nova"), digest.id, digest.version,
                                                Json{{"paused", false}}));
        ADD_FAILURE() << "a stale version was taken";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), 409);
        // The wording is compared exactly, so changing the service's message means changing it
        // here as well.
        EXPECT_EQ(error.message(), QStringLiteral("This task changed. Check it and try again."));
    }

    ScheduleRepeat weekly;
    weekly.pattern = QStringLiteral("weekly");
    weekly.weekdays = {QStringLiteral("TH")};
    // The last value is the number of runs after which the series ends, and it must come back as
    // maxRuns.
    ScheduleSeriesDraft draft{QStringLiteral("Water the office plants"), weekly,
                              QStringLiteral("09:00"), std::nullopt, 4};
    const ScheduleSeries created =
        test::await(series.createScheduleSeries(QStringLiteral("nova"), draft));
    EXPECT_EQ(first(draft.prompt).id, created.id);
    EXPECT_EQ(created.maxRuns, 4);
    // Unlike an update, cancelling names no version. A cancelled series must also count as closed
    // for the client.
    const ScheduleSeries cancelled =
        test::await(series.cancelScheduleSeries(QStringLiteral("nova"), created.id));
    EXPECT_EQ(cancelled.state, QStringLiteral("cancelled"));
    EXPECT_TRUE(cancelled.isClosed());
}

} // namespace
} // namespace orvo
