/*
 * Covers the settings side of the account: opening the pages, storage reports and folders, the
 * server settings dialog, and model profiles. Most tests call the home or its callbacks and then
 * read the page, selection and account state they leave behind. Several control timing on purpose,
 * by starting a second request inside the first one's answer or by holding back an await, since
 * overlapping calls are where stale data could get in. A change of user through updateInputs must
 * empty what was loaded for the user before.
 */
#include "home_account_fixture.h"

#include "services/store/app_store.h"

namespace orvo::test {
namespace {

// Only the level varies. The figures stay at 8.6 GB of 10 GB, or 86 percent, so the tests tell two
// answers apart by their level alone.
QByteArray storageAt(const char *level)
{
    return QStringLiteral(R"({"storage":{"limit_label":"10 GB","used_label":"8.6 GB",)"
                          R"("percent":86,"level":"%1","enforced":true}})")
        .arg(QString::fromLatin1(level))
        .toUtf8();
}

class HomeAccountSettingsTest : public HomeAccountTest {};

TEST_F(HomeAccountSettingsTest, TheSettingsOpenerNeedsAServerAndAUser)
{
    OrvoHomeInputs unconfigured = world.inputs();
    unconfigured.settings.baseUrl.clear();
    home = std::make_unique<RecordingHomeState>(unconfigured, serverEnvironment());
    home->start();
    QSignalSpy shown(home.get(), &OrvoHomeState::transientNoticeShown);
    home->showStorageSettings();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toString(),
              QStringLiteral("Connect to Orvo to manage your account settings."));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);

    // The address is still missing, and now the user name is too. The result changes from a notice
    // to silence, so a missing user is settled before the missing server is mentioned.
    unconfigured.username.clear();
    home->updateInputs(unconfigured);
    shown.clear();
    home->showAccountSettings(AccountSettingsSection::alerts);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
}

TEST_F(HomeAccountSettingsTest, TheSettingsOpenerSwitchesToTheChosenSection)
{
    startQuiet();
    home->showStorageSettings();
    EXPECT_EQ(home->selection.activeSection, OrvoSection::settings);
    EXPECT_EQ(home->pages.accountSettingsSection, AccountSettingsSection::storage);
}

TEST_F(HomeAccountSettingsTest, AStorageFolderOpensAFreshFileBrowserOrSaysWhyNot)
{
    startQuiet();
    world.addBot(QStringLiteral("bot-a"));
    // The path is the same for each folder, so the tests tell the cases apart by location, bot and
    // the openable flag.
    const auto folder = [](const char *location, std::optional<QString> botId, bool openable) {
        StorageFolder result;
        result.location = QString::fromLatin1(location);
        result.botId = std::move(botId);
        result.path = QStringLiteral("/reports");
        result.openable = openable;
        return result;
    };
    const QString missing =
        QStringLiteral("That bot isn’t on this computer yet, so its files can’t be opened here.");
    struct Case {
        const char *name;
        StorageFolder folder;
        std::optional<OrvoSection> section; // none: the section stays
        // Null means that no notice may appear at all.
        const char *notice;
    };
    const Case cases[] = {
        {"not openable", folder("workspace", QStringLiteral("bot-a"), false), std::nullopt,
         nullptr},
        {"a bot not stored here", folder("workspace", QStringLiteral("bot-x"), true), std::nullopt,
         "That bot isn’t on this computer yet, so its files can’t be opened here."},
        {"a stored bot's workspace", folder("workspace", QStringLiteral("bot-a"), true),
         OrvoSection::files, nullptr},
        {"the shared pool", folder("shared", std::nullopt, true), OrvoSection::files, nullptr},
    };
    for (const Case &c : cases) {
        // Reset in each round, because a folder that opens leaves the files section active and
        // would hide a later refusal.
        home->selection.activeSection = OrvoSection::bots;
        notices->clear();
        home->accountCallbacks.openStorageFolder(c.folder);
        EXPECT_EQ(home->selection.activeSection, c.section.value_or(OrvoSection::bots)) << c.name;
        EXPECT_EQ(noticeTexts(),
                  c.notice ? QStringList{QString::fromUtf8(c.notice)} : QStringList())
            << c.name;
    }
    // These checks look at what the last case left behind. The shared pool has to stay at the end
    // of the table, as the workspace case before it selects bot-a.
    EXPECT_EQ(home->pages.filesLocation, FilesLocation::sharedPool);
    EXPECT_FALSE(home->pages.selectedFileBotId);
    EXPECT_EQ(home->pages.filesOpenPath, QStringLiteral("/reports"));

    // The same folder twice: the browser's key changes each time.
    const StorageFolder again = folder("workspace", QStringLiteral("bot-a"), true);
    // Read after the table's own openings, so only the two below count: starting from 2, for
    // example, it must reach 4. Opening an equal folder again still counts as a new opening.
    const std::int64_t count = home->selection.filesOpenCount;
    home->accountCallbacks.openStorageFolder(again);
    home->accountCallbacks.openStorageFolder(again);
    EXPECT_EQ(home->selection.filesOpenCount, count + 2);
    EXPECT_EQ(home->pages.selectedFileBotId, QStringLiteral("bot-a"));
}

TEST_F(HomeAccountSettingsTest, OnlyTheLatestStorageAnswerCountsAndA404LeavesNone)
{
    startQuiet();
    // The first answer arrives only after a second request was started.
    bool answeredLate = false;
    // Takes over the first storage request only. Everything else, the second storage request
    // included, gets nullopt and falls through to the scripted reply.
    server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path != "/v1/account/storage" || answeredLate)
            return std::nullopt;
        // Set before the second refresh is started, so that its request is not caught here as well
        // and does not start yet another one.
        answeredLate = true;
        home->refreshStorage();
        // The older request answers "critical" and the newer one "warning", so the stored level
        // tells which answer won.
        return ScriptedReply::json(200, storageAt("critical"));
    });
    server.reply("GET", "/v1/account/storage", ScriptedReply::json(200, storageAt("warning")));
    home->refreshStorage();
    // Waits for whichever answer is stored first. The pause below then leaves time for the other
    // one to overwrite it wrongly.
    ASSERT_TRUE(processEventsUntil([&] { return home->account.storage.has_value(); }));
    // The older answer, sent first, would have landed by now.
    processEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(answeredLate);
    EXPECT_EQ(home->account.storage->level, StorageLevel::warning);

    server.reply("GET", "/v1/account/storage",
                 ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    home->refreshStorage();
    // A report is still stored at this point, so the wait can end only when the 404 removes it. A
    // missing report counts as an ordinary state and raises no notice.
    ASSERT_TRUE(processEventsUntil([&] { return !home->account.storage; }));
    EXPECT_TRUE(noticeTexts().isEmpty());
}

TEST_F(HomeAccountSettingsTest, ADismissedWarningStaysHiddenUntilTheLevelMoves)
{
    startQuiet();
    const auto report = [](StorageLevel level) {
        AccountStorage storage;
        storage.level = level;
        return storage;
    };
    struct Step {
        std::optional<StorageLevel> level;
        bool dismissed;
    };
    // A report has to be shown before the banner is dismissed, since the dismissal is tied to the
    // level on show, here warning.
    home->showStorage(report(StorageLevel::warning));
    home->dismissStorageBanner();
    // The steps follow one another. The same level keeps the dismissal, critical ends it, and the
    // return to warning does not bring it back: the dismissal is forgotten once the level moves,
    // not merely suspended.
    const Step steps[] = {
        {StorageLevel::warning, true},
        {StorageLevel::critical, false},
        {StorageLevel::warning, false},
    };
    for (const Step &step : steps) {
        home->showStorage(report(*step.level));
        EXPECT_EQ(home->account.dismissedStorageLevel.has_value(), step.dismissed);
    }
    // Another account drops the report at once.
    OrvoHomeInputs next = serverInputs();
    next.username = QStringLiteral("grace");
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    // Checked without processing events, so the report has to be gone by the time updateInputs
    // returns.
    EXPECT_FALSE(home->account.storage);
}

// The server settings dialog, answered by the test.
class HomeServerSettingsTest : public HomeAccountTest {
protected:
    // Puts the scripted dialog into the environment before the home is started with it. The dialog
    // reads the answer when it is shown, so a test may still set it after this call.
    void startWithDialog()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.dialogs.serverSettings =
            [this](
                ControlPlaneSettings current) -> QCoro::Task<std::optional<ControlPlaneSettings>> {
            shownWith = current;
            co_return answer;
        };
        startQuiet(std::move(environment));
    }

    // Stays empty until the dialog has been shown, then holds the settings it was opened with.
    std::optional<ControlPlaneSettings> shownWith;
    // Left empty, it stands for a cancelled dialog.
    std::optional<ControlPlaneSettings> answer;
};

TEST_F(HomeServerSettingsTest, CancelStillReadsTheConfigurationAgain)
{
    startWithDialog();
    // Made wrong by hand. Only a fresh read of the configuration can turn it true again, which is
    // how the test notices one after a cancel.
    home->session.hasAccessToken = false;
    await(home->accountCallbacks.showControlPlaneSettings(nullptr));
    ASSERT_TRUE(shownWith);
    EXPECT_EQ(shownWith->baseUrl, server.baseUrl());
    EXPECT_TRUE(home->session.hasAccessToken);
    // The inbox reconnected and the computers were listed again.
    EXPECT_TRUE(processEventsUntil([&] {
        return !server.requestsTo("GET", "/v1/computers").isEmpty() &&
               !server.requestsTo("GET", "/v1/account/inbox").isEmpty();
    }));
}

TEST_F(HomeServerSettingsTest, NewSettingsReachTheStoreBeforeTheGate)
{
    std::optional<QString> storeHeldAtGate;
    OrvoHomeInputs inputs = serverInputs();
    startWithDialog();
    // Reads the store at the moment the gate is called. A check after the whole call could not
    // tell whether the store was written before or after the gate.
    inputs.onChangeSettings = [&](ControlPlaneSettings) -> QCoro::Task<> {
        storeHeldAtGate = world.store->data()->controlPlaneSettings.baseUrl;
        co_return;
    };
    home->updateInputs(inputs);
    answer = ControlPlaneSettings{QStringLiteral("https://orvo.other.example"), {}};
    await(home->accountCallbacks.showControlPlaneSettings(nullptr));
    // Also proves that the gate was called at all, since nothing else sets this value.
    ASSERT_TRUE(storeHeldAtGate);
    EXPECT_EQ(*storeHeldAtGate, QStringLiteral("https://orvo.other.example"));
}

const QByteArray kSettingsCatalogue =
    R"({"profiles":[{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Fast",)"
    R"("provider":"openai","model":"gpt-x","reasoning_efforts":[]}]})";
// The profile_id matches the one entry of the catalogue above, and the test looks for it in the
// cached assignment.
const QByteArray kSettingsAssignment =
    R"({"profile":null,"assignment":{"bot_id":"bot-a","profile_id":)"
    R"("7c9e6679-7425-40de-944b-e07fc1f90ae7","assigned_profile_id":null}})";

TEST_F(HomeAccountSettingsTest, ASecondModelProfileLoadOfTheSameBotWaitsForTheFirst)
{
    startQuiet();
    server.reply("GET", "/v1/model-profiles", ScriptedReply::json(200, kSettingsCatalogue));
    server.reply("GET", "/v1/computers/bot-a/model-profile",
                 ScriptedReply::json(200, kSettingsAssignment));
    HomeAccountCallbacks &callbacks = home->accountCallbacks;
    // Kept without awaiting it. A QCoro task starts running when it is called, so the bot is
    // already marked as loading when the second call comes.
    QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>> first =
        callbacks.loadModelProfile(QStringLiteral("bot-a"));
    // The second call does not queue behind the first: it fails with a sentence of its own, and
    // the first goes on undisturbed.
    EXPECT_EQ(accountFailureOf(callbacks.loadModelProfile(QStringLiteral("bot-a"))),
              QStringLiteral("Model assignment is still loading."));
    const auto [profiles, assignment] = await(std::move(first));
    EXPECT_EQ(profiles.size(), 1);
    // One request in total, so the refused call never reached the server.
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/model-profile").size(), 1);
    EXPECT_EQ(home->account.modelAssignments.value(QStringLiteral("bot-a")).profileId,
              QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    EXPECT_EQ(home->account.modelProfiles.size(), 1);

    // A failed load leaves the caches as they were and the bot free to load again.
    server.reply("GET", "/v1/computers/bot-a/model-profile",
                 ScriptedReply::json(503, R"({"error":{"code":"unavailable"}})"));
    // Only the fact of a failure is checked, not its wording.
    EXPECT_FALSE(accountFailureOf(callbacks.loadModelProfile(QStringLiteral("bot-a"))).isEmpty());
    EXPECT_EQ(home->account.modelProfiles.size(), 1);
    EXPECT_TRUE(home->account.modelAssignments.contains(QStringLiteral("bot-a")));
    // The loading mark has to be removed on failure too. If it stayed, each later load for this
    // bot would be refused as still loading.
    EXPECT_FALSE(home->features.modelProfileLoads.contains(QStringLiteral("bot-a")));

    // Another account never sees this one's assignments.
    OrvoHomeInputs next = serverInputs();
    next.username = QStringLiteral("grace");
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    EXPECT_TRUE(home->account.modelAssignments.isEmpty());
}

TEST_F(HomeAccountSettingsTest, AssigningNoProfileDeletesAndStoresTheAnswer)
{
    startQuiet();
    server.reply("DELETE", "/v1/computers/bot-a/model-profile",
                 ScriptedReply::json(200, R"({"profile":{"bot_id":"bot-a","profile_id":null,)"
                                          R"("assigned_profile_id":null,"is_default":true}})"));
    // No profile is passed as nullopt, which must become a DELETE and not a PUT with an empty
    // value.
    const BotModelProfileAssignment assignment =
        await(home->accountCallbacks.assignModelProfile(QStringLiteral("bot-a"), std::nullopt));
    EXPECT_EQ(server.requestsTo("DELETE", "/v1/computers/bot-a/model-profile").size(), 1);
    EXPECT_TRUE(server.requestsTo("PUT", "/v1/computers/bot-a/model-profile").isEmpty());
    EXPECT_TRUE(assignment.isDefault);
    // The cache must hold the server's answer as it was returned to the caller, including the
    // default flag.
    EXPECT_EQ(home->account.modelAssignments.value(QStringLiteral("bot-a")), assignment);
}

} // namespace
} // namespace orvo::test
