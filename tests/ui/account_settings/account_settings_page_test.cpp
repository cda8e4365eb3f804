/*
 * Drives the account settings page and its sidebar against a scripted server, and checks what is
 * shown, what the page state holds and which requests went out. A page test scripts its replies,
 * opens a section, acts through named widgets or through page->state(), lets pending work finish
 * and then compares. A reply has to be scripted before the step that sends its request, and
 * delayed replies hold a load or change open while the test does something else. The sidebar test
 * uses no fixture: it builds the widget itself and records the callbacks it receives.
 */
#include "settings_page_fixture.h"

#include "ui/account_settings/account_settings_sidebar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLayout>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace orvo::test {
namespace {

using Section = AccountSettingsSection;

// Compared with both the stored error and the visible text, so it has to match the page's wording
// to the letter.
const QString kSettingsFixedSentence =
    QStringLiteral("The request could not be completed. Check your connection and try again.");

// Waits for the confirmation to open. It is looked for among the top-level windows, since a dialog
// is a window of its own, and only a visible one counts, so one dismissed earlier in the same test
// is not picked up again. The result stays null if none appears, which is why callers assert it
// before use.
QDialog *settingsConfirmation()
{
    QDialog *found = nullptr;
    processEventsUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(top);
                dialog && dialog->objectName() == u"settings-confirm-dialog" && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    });
    return found;
}

// --- The frame ---------------------------------------------------------------------------------

TEST_F(SettingsPageTest, ASessionThatEndedShowsItsSentenceAndRefreshDoesNothing)
{
    *current = false;
    // The session flag is cleared before the page opens, so even the first load finds the session
    // ended. The zero counts below therefore cover the opening as well as the refresh click.
    open(Section::providers);
    EXPECT_TRUE(shows(QStringLiteral("Your Orvo session has ended.")));
    EXPECT_TRUE(shows(QStringLiteral("Providers & models")));
    auto *refresh = find<QToolButton>(QStringLiteral("settings-refresh"));
    ASSERT_TRUE(refresh);
    refresh->click();
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SettingsPageTest, HostedSectionsShowTheirPageAloneAndLoadNothing)
{
    for (const Section section :
         {Section::security, Section::usage, Section::localData, Section::diagnostics}) {
        AccountSettingsPageInputs in = inputs(section);
        // The builder captures this key by value, so each round's widget carries the name of its
        // own section however late the page calls the builder.
        const QString key = QStringLiteral("hosted-") + accountSettingsSectionName(section);
        const auto build = [key](QWidget *parent) {
            auto *hosted = new QWidget(parent);
            hosted->setObjectName(key);
            return hosted;
        };
        // One builder fills all four slots, so whichever slot the section reads yields the widget
        // named for this round.
        in.securityPage = in.usagePage = in.localDataPage = in.diagnosticsPage = build;
        page->setInputs(in);
        settle();
        // shown() has to be the hosted widget itself, not a frame around it; that is also why no
        // refresh button may be found.
        EXPECT_EQ(page->shown()->objectName(), key);
        EXPECT_FALSE(find(QStringLiteral("settings-refresh"))) << key.toStdString();
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(SettingsPageTest, HostedSectionsWithoutTheirPageShowAPlaceholderWithTheirKey)
{
    // No builder is added to the fixture's inputs here, so the page has to make up a widget of its
    // own, named after the section.
    open(Section::localData);
    EXPECT_EQ(page->shown()->objectName(), QStringLiteral("settings-page-localData"));
}

TEST_F(SettingsPageTest, AlertsRaiseTheirReloadPerVisitAndRefreshWithoutARequestOfThePage)
{
    answer("GET", "/v1/account/alerts", R"({"phone":"+15551230000"})");
    open(Section::alerts);
    // The counter goes 1 on the first visit, 2 on the refresh and 3 on coming back from voice. The
    // visit to voice adds nothing.
    EXPECT_EQ(page->state()->alertsReload(), 1);
    click(QStringLiteral("settings-refresh"));
    EXPECT_EQ(page->state()->alertsReload(), 2);
    // Voice is only a stop on the way, so a failing reply is enough for it.
    answer("GET", "/v1/account/voice-preference", "{}", 500);
    open(Section::voice);
    open(Section::alerts);
    EXPECT_EQ(page->state()->alertsReload(), 3);
    // The phone number arrives with the view's own request, so it has to be waited for, unlike the
    // counter.
    processEventsUntil([&] { return find(QStringLiteral("alerts-phone")) != nullptr; });
    EXPECT_TRUE(find(QStringLiteral("alerts-phone")));
    // Every request of the alerts section is the view's own.
    for (const RecordedRequest &request : server.requests()) {
        // Alerts and the voice visit account for the two allowed paths; a load made by the page
        // itself would show up as a third.
        if (request.path != "/v1/account/alerts") {
            EXPECT_EQ(request.path, "/v1/account/voice-preference");
        }
    }
}

TEST_F(SettingsPageTest, ALeftSectionsFrameGoesUnseenAndIsDeletedOnceThePageSettles)
{
    answer("GET", "/v1/account/voice-preference", "{}", 500);
    open(Section::voice);
    // A QPointer turns null when its widget is destroyed, so deletion can be tested later without
    // touching a dead pointer.
    const QPointer<QWidget> voice = find(QStringLiteral("settings-section-page-voice"));
    ASSERT_TRUE(voice);
    answer("GET", "/v1/account/alerts", R"({"phone":"+15551230000"})");
    // The inputs are set directly and checked before settle(), to catch the moment when the old
    // frame may still exist but must no longer be seen.
    page->setInputs(inputs(Section::alerts));
    EXPECT_FALSE(find(QStringLiteral("settings-section-page-voice")));
    EXPECT_TRUE(find(QStringLiteral("settings-section-page-alerts")));
    QList<QWidget *> refreshes;
    // The left frame's button may still be a child of the page at this point, so only buttons that
    // would be visible within the page are counted. Two would mean that both frames show.
    for (QWidget *button : page->findChildren<QWidget *>(QStringLiteral("settings-refresh")))
        if (button->isVisibleTo(page.get()))
            refreshes.append(button);
    EXPECT_EQ(refreshes.size(), 1);
    settle();
    EXPECT_FALSE(voice) << "the left section's frame is still there";
    // Back to a section left before: it is made afresh and works.
    open(Section::voice);
    open(Section::alerts);
    processEventsUntil([&] { return find(QStringLiteral("alerts-phone")) != nullptr; });
    EXPECT_TRUE(find(QStringLiteral("alerts-phone")));
}

TEST_F(SettingsPageTest, AFailureWithoutAServerSentenceShowsTheFixedOneAndHidesTheProgress)
{
    failRuns = true;
    open(Section::providers);
    // A failed load has to end the loading state just as a successful one does, or the progress
    // display would stay beside the error.
    EXPECT_FALSE(page->state()->loading());
    EXPECT_FALSE(find(QStringLiteral("settings-loading")));
    EXPECT_EQ(page->state()->error(), kSettingsFixedSentence);
    EXPECT_TRUE(shows(kSettingsFixedSentence));
}

TEST_F(SettingsPageTest, AQuietRefreshKeepsTheBodyAndClearsTheNoticeAtOnce)
{
    // The arguments are, in order, the connections, the account's own model profiles and the model
    // catalogue, each as JSON objects joined by commas.
    answerProviders(connectionJson(kConnectionA, "Studio"), "", "");
    open(Section::providers);
    // Plants an error so that the refresh has a notice to clear.
    page->state()->setError(QStringLiteral("Earlier trouble."));
    settle();
    // The replies used for opening are dropped first, so the refresh gets the delayed, empty list
    // of connections instead of Studio.
    server.clearReplies();
    server.reply("GET", "/v1/account/provider-connections",
                 ScriptedReply{.status = 200, .body = R"({"connections":[]})", .delayMs = 400});
    answer("GET", "/v1/account/model-profiles", R"({"profiles":[]})");
    answer("GET", "/v1/model-profiles", R"({"profiles":[]})");
    find<QToolButton>(QStringLiteral("settings-refresh"))->click();
    // After about 20 ms of the 400 ms delay the connections reply is still outstanding. The checks
    // that follow therefore describe the page during the refresh: notice gone, no loading state,
    // Studio's row still in place.
    QTest::qWait(20);
    flush();
    EXPECT_FALSE(page->state()->error());
    EXPECT_FALSE(page->state()->loading());
    EXPECT_TRUE(find(QStringLiteral("provider-") + kConnectionA));
    settle();
    // Ends the refresh: once the delayed reply arrives, its empty list replaces Studio.
    processEventsUntil([&] { return page->state()->connections().isEmpty(); });
}

TEST_F(SettingsPageTest, ASectionChangeDropsTheRunningLoadsResult)
{
    // The 300 ms delay keeps this load running while the page moves on to alerts.
    server.reply("GET", "/v1/account/provider-connections",
                 ScriptedReply{.status = 200,
                               .body = "{\"connections\":[" + connectionJson(kConnectionA, "Late") +
                                       "]}",
                               .delayMs = 300});
    answer("GET", "/v1/account/model-profiles", R"({"profiles":[]})");
    answer("GET", "/v1/model-profiles", R"({"profiles":[]})");
    page->setInputs(inputs(Section::providers));
    answer("GET", "/v1/account/alerts", "{}");
    page->setInputs(inputs(Section::alerts));
    // The wait is well past the 300 ms delay, so the reply has had time to arrive. With a shorter
    // wait the list would be empty simply because nothing had come back yet.
    QTest::qWait(700);
    settle();
    EXPECT_TRUE(page->state()->connections().isEmpty());
    // The abandoned load must not leave its loading state behind for the new section.
    EXPECT_FALSE(page->state()->loading());
}

TEST_F(SettingsPageTest, AChangeThatEndsAfterASectionChangeStillAppliesAndEndsBusy)
{
    answerProviders(connectionJson(kConnectionA, "Studio"), "", "");
    open(Section::providers);
    // The reply carries the connection switched off, so the last check can tell an applied result
    // from the record loaded at the start.
    server.reply("PUT", "/v1/account/provider-connections/" + kConnectionA,
                 ScriptedReply{.status = 200,
                               .body = "{\"connection\":" +
                                       connectionJson(kConnectionA, "Studio", false) + "}",
                               .delayMs = 300});
    find<QCheckBox>(QStringLiteral("provider-enabled-") + kConnectionA)->click();
    // Waits until the change is under way, so that the section switch falls inside the 300 ms
    // before its reply. Unlike a load, a change has already taken effect on the server, so its
    // result is kept.
    processEventsUntil([&] { return page->state()->busy(); });
    answer("GET", "/v1/account/alerts", "{}");
    page->setInputs(inputs(Section::alerts));
    settle();
    EXPECT_FALSE(page->state()->busy());
    ASSERT_EQ(page->state()->connections().size(), 1);
    EXPECT_FALSE(page->state()->connections().first().enabled);
}

TEST_F(SettingsPageTest, BelowTheNarrowWidthTheBodyTakesNarrowerMargins)
{
    answerProviders("", "", "");
    open(Section::providers);
    // Reads the margin from whatever widget is shown at the time of the call, so it stays right if
    // the page swaps that widget on resizing.
    const auto margin = [&] {
        return page->shown()->layout()->contentsMargins().left();
    };
    const int wide = margin();
    // 500 is below the narrow limit. The width the page starts with has to be above it, or the two
    // margins would not differ.
    page->resize(500, 900);
    settle();
    EXPECT_TRUE(page->narrow());
    EXPECT_LT(margin(), wide);
}

// --- Providers and models ----------------------------------------------------------------------

TEST_F(SettingsPageTest, AnEmptyAccountOffersAProviderFirst)
{
    answerProviders("", "", "");
    open(Section::providers);
    EXPECT_TRUE(shows(QStringLiteral("Add a personal provider")));
    click(QStringLiteral("settings-tab-models"));
    EXPECT_TRUE(find(QStringLiteral("settings-default-model-card")));
    auto *add = find<QPushButton>(QStringLiteral("settings-add-model"));
    ASSERT_TRUE(add);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("Add a provider before adding a model profile.")));
    QWidget *empty = find(QStringLiteral("settings-empty-card"));
    ASSERT_TRUE(empty);
    // The empty card must not offer a second way to add a model while the add button is disabled.
    EXPECT_TRUE(empty->findChildren<QPushButton *>().isEmpty());
}

TEST_F(SettingsPageTest, FormsRefuseWhatIsMissingBeforeAnyRequest)
{
    answerProviders(connectionJson(kConnectionA, "Studio"), "", "");
    open(Section::providers);
    AccountSettingsPageState &state = *page->state();
    // fill brings the form into the state under test, save starts the task that should refuse it,
    // and sentence is the error expected afterwards.
    struct Case {
        const char *name;
        std::function<void()> fill;
        std::function<QCoro::Task<>()> save;
        QString sentence;
    };
    // The cases run in order on one state, so each fill begins its form anew. The second case
    // relies on that: the first typed the label "Mine", and if it were still there the form would
    // be complete and would not be refused.
    const Case cases[] = {
        {"new without key",
         [&] {
             state.beginProviderForm();
             state.providerLabel()->setText(QStringLiteral("Mine"));
         },
         [&] { return state.saveProvider(); },
         QStringLiteral("Enter a name and API key to add a provider.")},
        {"new without name",
         [&] {
             state.beginProviderForm();
             state.providerKey()->setText(QStringLiteral("sk-abcdefghijklmnopqrstuvwxyz"));
         },
         [&] { return state.saveProvider(); },
         QStringLiteral("Enter a name and API key to add a provider.")},
        {"edit with empty name",
         [&] {
             state.beginProviderForm(state.connections().first());
             // A name made only of spaces counts as empty.
             state.providerLabel()->setText(QStringLiteral("   "));
         },
         [&] { return state.saveProvider(); }, QStringLiteral("Enter a provider name.")},
        {"model without id",
         [&] {
             state.beginModelForm();
             state.modelName()->setText(QStringLiteral("Writer"));
         },
         [&] { return state.saveModel(); },
         QStringLiteral("Choose a provider and enter a name and model.")},
        {"key with a trailing space",
         [&] {
             state.beginProviderForm();
             state.providerLabel()->setText(QStringLiteral("Mine"));
             // The trailing space is not trimmed away: the key is refused as typed.
             state.providerKey()->setText(QStringLiteral("sk-abcdefghijklmnopqrstuvwxyz "));
         },
         [&] { return state.saveProvider(); }, QStringLiteral("The provider API key is invalid.")},
        {"edit with a new label and a bad key",
         [&] {
             // The new label alone would be a valid change. As no request may go out, the key has
             // to be checked before the relabelling is sent, or the save would end half done.
             state.beginProviderForm(state.connections().first());
             state.providerLabel()->setText(QStringLiteral("Renamed"));
             state.providerKey()->setText(QStringLiteral("short"));
         },
         [&] { return state.saveProvider(); }, QStringLiteral("The provider API key is invalid.")},
    };
    for (const Case &c : cases) {
        c.fill();
        await(c.save());
        EXPECT_EQ(state.error(), c.sentence) << c.name;
        // changes() leaves out the GETs of the opening load and covers the whole test so far, so
        // an empty list means that no case up to this one has written anything.
        EXPECT_TRUE(changes().isEmpty()) << c.name;
    }
    // The refused key stays typed.
    EXPECT_EQ(state.providerKey()->text(), QStringLiteral("short"));
    EXPECT_EQ(state.connections().first().label, QStringLiteral("Studio"));
}

TEST_F(SettingsPageTest, EditingWithAKeyRelabelsThenRotatesAndMovesTheRowToTheEnd)
{
    answerProviders(connectionJson(kConnectionA, "Studio") + "," +
                        connectionJson(kConnectionB, "Trial", false, false),
                    "", "");
    open(Section::providers);
    // This reply says that no key is configured and the rotation's reply says that one is. The
    // final record can thus only have its configured key from the second reply.
    answer("PUT", "/v1/account/provider-connections/" + kConnectionA,
           "{\"connection\":" + connectionJson(kConnectionA, "Renamed", true, false) + "}");
    answer("POST", "/v1/account/provider-connections/" + kConnectionA + "/rotate-key",
           "{\"connection\":" + connectionJson(kConnectionA, "Renamed", true, true) + "}");
    AccountSettingsPageState &state = *page->state();
    state.beginProviderForm(state.connections().first());
    settle();
    auto *key = find<QLineEdit>(QStringLiteral("settings-provider-api-key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->inputMethodHints() & Qt::ImhSensitiveData);
    // The field starts empty when editing: the stored key is not shown, and typing here means
    // replacing it.
    EXPECT_TRUE(key->text().isEmpty());
    auto *label = find<QLineEdit>(QStringLiteral("settings-provider-label"));
    // Selects the present name so that typing replaces it; otherwise the text would be added to
    // "Studio".
    label->selectAll();
    QTest::keyClicks(label, QStringLiteral("Renamed"));
    QTest::keyClicks(key, QStringLiteral("sk-abcdefghijklmnopqrstuvwxyz"));
    click(QStringLiteral("settings-save-provider"));
    const QList<RecordedRequest> sent = changes();
    // The order matters: the label goes first and the key second, each request carrying only its
    // own field.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body, R"({"label":"Renamed"})");
    EXPECT_EQ(sent[1].body, R"({"api_key":"sk-abcdefghijklmnopqrstuvwxyz"})");
    ASSERT_EQ(state.connections().size(), 2);
    // An updated record leaves its place and is appended: Studio, Trial becomes Trial, Renamed.
    EXPECT_EQ(state.connections().last().label, QStringLiteral("Renamed"));
    EXPECT_TRUE(state.connections().last().apiKeyConfigured);
    // After a successful save the typed key is wiped, while a refused one stays for correction.
    EXPECT_TRUE(state.providerKey()->text().isEmpty());
    EXPECT_FALSE(state.providerFormOpen());
}

TEST_F(SettingsPageTest, EmptiedSecretsLeaveNoUndoHistory)
{
    answerProviders("", "", "");
    open(Section::providers);
    page->state()->beginProviderForm();
    settle();
    auto *key = find<QLineEdit>(QStringLiteral("settings-provider-api-key"));
    ASSERT_TRUE(key);
    key->setFocus();
    // Typed key by key, because real typing builds up the undo history that this test is about;
    // setText() would reset it.
    QTest::keyClicks(key, QStringLiteral("sk-secret-secret-secret"));
    page->state()->clearSecrets();
    EXPECT_TRUE(key->text().isEmpty());
    // Undo would bring the key back if the field had been emptied by an ordinary edit.
    QTest::keyClick(key, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_FALSE(key->isUndoAvailable());
}

TEST_F(SettingsPageTest, TheDefaultModelListsUsableEntriesAndTheDefaultWhateverItsFlags)
{
    // The last argument marks the default. Balanced has both other flags off and is listed only
    // because it is the default, Fast has both on, and Off lacks one and is left out.
    answerProviders("", "",
                    catalogueJson(kShared, "Balanced", false, false, true) + "," +
                        catalogueJson(kProfileA, "Fast", true, true, false) + "," +
                        catalogueJson(kProfileB, "Off", false, true, false));
    open(Section::providers);
    click(QStringLiteral("settings-tab-models"));
    // The box is named after the current default's id, so finding it also confirms which default
    // was loaded.
    auto *combo = find<QComboBox>(QStringLiteral("settings-default-model-") + kShared);
    ASSERT_TRUE(combo);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    EXPECT_EQ(items, (QStringList{QStringLiteral("Use server default"),
                                  QStringLiteral("Balanced · openai"),
                                  QStringLiteral("Fast · openai")}));
    answer("DELETE", "/v1/account/model-default",
           R"({"default":{"profile_id":null,"default_source":null}})");
    // Scripted before the choice is made, so the reload after the reset finds a catalogue without
    // a default.
    answerProviders("", "", catalogueJson(kProfileA, "Fast", true, true, false));
    combo->setCurrentIndex(0);
    // Qt emits activated only for a user's choice, not for setCurrentIndex(), so the signal is
    // sent by hand.
    emit combo->activated(0);
    settle();
    const QList<RecordedRequest> sent = changes();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_TRUE(sent[0].body.isEmpty());
    EXPECT_TRUE(find(QStringLiteral("settings-default-model-__server_default__")));
}

TEST_F(SettingsPageTest, RemovingAProviderAsksFirstAndTakesItsProfilesWithoutAReload)
{
    answerProviders(connectionJson(kConnectionA, "Studio") + "," +
                        connectionJson(kConnectionB, "Trial"),
                    profileJson(kProfileA, kConnectionA, "Writer") + "," +
                        profileJson(kProfileB, kConnectionB, "Other"),
                    "");
    open(Section::providers);
    AccountSettingsPageState &state = *page->state();
    // Taken as a copy, because the record leaves the state's list when the removal succeeds and a
    // reference into the list would not survive that.
    const AccountProviderConnection studio = state.connections().first();
    // The task waits for an answer to its dialog, so it is started and left running. Awaiting it
    // here would block before the test could press anything.
    home_tasks::detach(state.deleteProvider(studio), "test");
    QDialog *dialog = settingsConfirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove provider?"));
    // Escape counts as a refusal: the dialog closes and nothing is sent.
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(changes().isEmpty());

    answer("DELETE", "/v1/account/provider-connections/" + kConnectionA,
           "{\"connection\":{\"id\":\"" + kConnectionA + "\",\"deleted\":true}}");
    const int before = server.requestCount();
    home_tasks::detach(state.deleteProvider(studio), "test");
    dialog = settingsConfirmation();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("settings-confirm-ok")));
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("settings-confirm-ok"))->text(),
              QStringLiteral("Remove provider"));
    dialog->findChild<QPushButton *>(QStringLiteral("settings-confirm-ok"))->click();
    processEventsUntil([&] { return state.connections().size() == 1; });
    settle();
    // Exactly one more request, the DELETE itself, so the remaining profile below cannot come from
    // a reload. Writer belonged to the removed connection and is dropped locally; Other belongs to
    // the second one and stays.
    EXPECT_EQ(server.requestCount(), before + 1);
    ASSERT_EQ(state.modelProfiles().size(), 1);
    EXPECT_EQ(state.modelProfiles().first().id, QString::fromLatin1(kProfileB));
}

TEST_F(SettingsPageTest, RemovingTheDefaultProfileResetsTheDefaultAndReloads)
{
    // The last argument of profileJson makes Writer the default, which is what brings on the
    // second DELETE.
    answerProviders(connectionJson(kConnectionA, "Studio"),
                    profileJson(kProfileA, kConnectionA, "Writer", true), "");
    open(Section::providers);
    click(QStringLiteral("settings-tab-models"));
    answer("DELETE", "/v1/account/model-profiles/" + kProfileA,
           "{\"profile\":{\"id\":\"" + kProfileA + "\",\"deleted\":true}}");
    answer("DELETE", "/v1/account/model-default",
           R"({"default":{"profile_id":null,"default_source":null}})");
    answerProviders(connectionJson(kConnectionA, "Studio"), "", "");
    AccountSettingsPageState &state = *page->state();
    home_tasks::detach(state.deleteModel(state.modelProfiles().first()), "test");
    QDialog *dialog = settingsConfirmation();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("settings-confirm-ok"))->click();
    // Waits for both writes and for the end of busy, since the state may still be working after
    // the second request has been recorded.
    processEventsUntil([&] { return changes().size() == 2 && !state.busy(); });
    settle();
    const QList<RecordedRequest> sent = changes();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].path, "/v1/account/model-default");
    EXPECT_EQ(sent[1].method, "DELETE");
    // The count includes the opening load.
    EXPECT_EQ(server.requestsTo("GET", "/v1/account/provider-connections").size(), 3);
}

// The keys of the rows beside `row`, in the order the page shows them.
// The keys of the rows in the list that holds `row`, in order; each row stands in a part of its
// own in the list's column.
QStringList rowOrder(const QWidget *row)
{
    QStringList keys;
    // Two steps up from a row: first its own part, then the widget whose layout is the list's
    // column.
    const QLayout *rows = row->parentWidget()->parentWidget()->layout();
    // Layout items without a widget, such as spacers, and parts without a child widget are passed
    // over.
    for (int i = 0; i < rows->count(); ++i)
        if (const QWidget *part = rows->itemAt(i)->widget())
            if (const auto *card =
                    part->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                keys.append(card->objectName());
    return keys;
}

TEST_F(SettingsPageTest, ARedrawKeepsUnchangedRowsAndRebuildsAChangedOne)
{
    answerProviders(connectionJson(kConnectionA, "Studio") + "," +
                        connectionJson(kConnectionB, "Trial"),
                    "", "");
    open(Section::providers);
    const QString studioKey = QStringLiteral("provider-") + kConnectionA;
    const QString trialKey = QStringLiteral("provider-") + kConnectionB;
    QPointer<QWidget> studio = find(studioKey);
    QPointer<QWidget> trial = find(trialKey);
    ASSERT_TRUE(studio && trial);
    AccountSettingsPageState &state = *page->state();

    // Redraws that change no record (a form opening and closing) keep every row.
    const int renders = page->renders();
    state.beginProviderForm();
    settle();
    state.cancelProviderForm();
    settle();
    // Makes sure that redraws really happened; without them, unchanged pointers would prove
    // nothing.
    EXPECT_GT(page->renders(), renders);
    // Comparing addresses shows that it is the same widget, not a new one that looks alike.
    EXPECT_EQ(find(studioKey), studio.data());
    EXPECT_EQ(find(trialKey), trial.data());

    // Switching Trial off changes its record: its row is built again, at the end.
    answer("PUT", "/v1/account/provider-connections/" + kConnectionB,
           "{\"connection\":" + connectionJson(kConnectionB, "Trial", false) + "}");
    click(QStringLiteral("provider-enabled-") + kConnectionB);
    // Widgets given to deleteLater() go only when their DeferredDelete event is delivered, so that
    // is forced here before the pointer is tested.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(trial) << "the changed row's widget is gone";
    ASSERT_TRUE(find(trialKey));
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("provider-enabled-") + kConnectionB)->isChecked());
    EXPECT_EQ(find(studioKey), studio.data());
    // Trial was last already, so being moved to the end leaves the order as it was.
    EXPECT_EQ(rowOrder(studio), (QStringList{studioKey, trialKey}));

    // A refused switch leaves the record as it was; the kept row shows it again.
    answer("PUT", "/v1/account/provider-connections/" + kConnectionA,
           R"({"detail":"Provider connections are read-only right now."})", 409);
    // The click unchecks the box at once, before the server answers. The refusal changes no
    // record, so no new row is built and the kept one has to set its switch back.
    click(QStringLiteral("provider-enabled-") + kConnectionA);
    EXPECT_EQ(find(studioKey), studio.data());
    auto *studioSwitch = find<QCheckBox>(QStringLiteral("provider-enabled-") + kConnectionA);
    EXPECT_TRUE(studioSwitch->isChecked());
    EXPECT_TRUE(studioSwitch->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("settings-notice")));

    // The rows wait for the tab that shows them, and come back unchanged.
    click(QStringLiteral("settings-tab-models"));
    // The row is out of sight but not destroyed: the same address is found again when the tab
    // returns.
    EXPECT_FALSE(find(studioKey));
    click(QStringLiteral("settings-tab-providers"));
    EXPECT_EQ(find(studioKey), studio.data());
}

TEST_F(SettingsPageTest, ARowsMenuIsMadeOnItsFirstPressAndOffersItsActions)
{
    answerProviders(connectionJson(kConnectionA, "Studio"), "", "");
    open(Section::providers);
    auto *button = find<QToolButton>(QStringLiteral("provider-menu-") + kConnectionA);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Provider actions"));
    EXPECT_FALSE(button->menu());

    // Each press opens the menu once; the first time the edit action is chosen, the second
    // time the menu is closed.
    QStringList offered;
    int opened = 0;
    // The click may not return while the menu is open, so the menu is handled from a timer that is
    // started beforehand.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With an interval of 0 the timer fires on every pass of the event loop, mostly while no
        // menu is open.
        if (!menu)
            return;
        ++opened;
        if (opened == 1) {
            for (QAction *action : menu->actions())
                offered.append(action->objectName() + u'=' + action->text());
            menu->actions().first()->trigger();
        }
        // Triggering an action from code does not close the menu, so it is closed here on both
        // openings.
        menu->close();
    });
    watch.start();
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("provider-edit-") + kConnectionA +
                                        QStringLiteral("=Edit or rotate key"),
                                    QStringLiteral("provider-remove-") + kConnectionA +
                                        QStringLiteral("=Remove provider")}));
    AccountSettingsPageState &state = *page->state();
    ASSERT_TRUE(state.editingConnection());
    EXPECT_EQ(state.editingConnection()->id, QString::fromLatin1(kConnectionA));
    EXPECT_TRUE(shows(QStringLiteral("Edit Studio")));

    // The button fetched at the start is pressed again: opening the edit form changes no record,
    // so its row has been kept and the pointer still holds.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(opened, 2);
}

// --- The sidebar -------------------------------------------------------------------------------

TEST(AccountSettingsSidebar, ListsTheSectionsInGroupsAndReportsTheSelectedOne)
{
    AccountSettingsSidebar sidebar;
    QList<AccountSettingsSection> chosen;
    int closes = 0;
    AccountSettingsSidebarInputs in;
    in.selected = AccountSettingsSection::voice;
    in.onSelect = [&](AccountSettingsSection section) { chosen.append(section); };
    in.close = [&] { ++closes; };
    sidebar.setInputs(in);
    QStringList keys;
    // Names and labels are compared as one list, so a section that is added, moved or renamed has
    // to be changed here too.
    for (auto *entry : sidebar.findChildren<AccountSettingsSidebarEntry *>())
        keys.append(entry->objectName() + u'=' + entry->accessibleName());
    EXPECT_EQ(keys, (QStringList{
                        QStringLiteral("settings-section-security=Account security"),
                        QStringLiteral("settings-section-alerts=Alerts"),
                        QStringLiteral("settings-section-providers=Providers & models"),
                        QStringLiteral("settings-section-voice=Voice"),
                        QStringLiteral("settings-section-knowledge=Knowledge"),
                        QStringLiteral("settings-section-usage=Usage & limits"),
                        QStringLiteral("settings-section-storage=Storage"),
                        QStringLiteral("settings-section-localData=Local data"),
                        QStringLiteral("settings-section-diagnostics=Diagnostics"),
                    }));
    auto *voice = sidebar.findChild<QWidget *>(QStringLiteral("settings-section-voice"));
    auto *alerts = sidebar.findChild<QAbstractButton *>(QStringLiteral("settings-section-alerts"));
    // Reads the selection as assistive technology would, not from the widget's look.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(voice)->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(alerts)->state().selected);

    alerts->click(); // docked: nothing closes
    in.closeOnSelection = true;
    sidebar.setInputs(in);
    alerts->click(); // in the overlay: the choice closes it
    // The first click reports a choice and closes nothing; the second reports again and closes
    // once. The inputs keep voice selected throughout, so Alerts is an unselected entry both
    // times.
    EXPECT_EQ(chosen, (QList<AccountSettingsSection>{AccountSettingsSection::alerts,
                                                     AccountSettingsSection::alerts}));
    EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace orvo::test
