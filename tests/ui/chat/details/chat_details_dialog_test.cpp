/*
 * Opens a real ChatDetailsDialog inside a 1200 by 800 window and checks it through the widgets a
 * user would see, found by object name. The fixture supplies the dialog's callbacks; those for
 * models, connectors and skills answer from scripted values, while requests and edits are
 * recorded. A test therefore sets the scripted answers first, opens the dialog, waits for it to
 * settle, acts on it, and then reads widgets and recorded calls. Closing finishes a frame later,
 * so the tests let a frame pass before they check that the dialog is gone or open another.
 */
#include "ui/chat/details/chat_details_dialog.h"

#include "details_fakes.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/test_bots.h"
#include "ui/design/motion_settings.h"
#include "ui/design/theme.h"
#include "ui/widgets/reasoning_effort_selector.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test::details {
namespace {

// Profile ids. kBalanced doubles as the profile in effect when nothing is assigned, and kGone is
// never put in a catalogue, which is what makes an assignment to it count as no longer listed.
const QString kBalanced = QStringLiteral("3f2a9c1e-8b7d-4e6f-a5c4-1b2d3e4f5a6b");
const QString kFast = QStringLiteral("9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b");
const QString kGone = QStringLiteral("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d");

// One flag sets both enabled and available, so a profile made with usable = false is off in both
// senses at once.
ModelProfile profileOf(const QString &id, const QString &name, const QString &model,
                       bool usable = true)
{
    ModelProfile made;
    made.id = id;
    made.name = name;
    made.model = model;
    made.enabled = usable;
    made.available = usable;
    return made;
}

// Keeps the assigned profile and the profile in effect apart. With no assignment,
// assignedProfileId stays empty while profileId becomes kBalanced; with kGone, both hold kGone. No
// reasoningEffort is set, so the effective effort falls to the default, "high".
BotModelProfileAssignment assignmentOf(std::optional<QString> assigned, bool isDefault,
                                       bool available)
{
    BotModelProfileAssignment made;
    made.botId = QStringLiteral("nova");
    // Has to come before the next line, which moves the argument away.
    made.profileId = assigned ? assigned : std::optional(kBalanced);
    made.assignedProfileId = std::move(assigned);
    made.isDefault = isDefault;
    made.available = available;
    made.reasoningCapabilitiesVerified = true;
    made.reasoningEfforts = {QStringLiteral("low"), QStringLiteral("high")};
    made.defaultReasoningEffort = QStringLiteral("high");
    return made;
}

// The arguments of one assignment request, as the dialog passed them. The specified flag is kept
// beside effort because an empty effort alone does not show whether the caller meant to set one.
struct AssignCall {
    QString botId;
    std::optional<QString> profileId;
    std::optional<QString> effort;
    bool specified;
};

using Loaded = std::pair<QList<ModelProfile>, BotModelProfileAssignment>;

// Records the call before awaiting the answer, so a request is counted even when the script makes
// it fail. The call is taken by value and lives in the coroutine frame; the two pointers must
// outlive the task.
QCoro::Task<BotModelProfileAssignment> assignThrough(Scripted<BotModelProfileAssignment> *script,
                                                     QList<AssignCall> *calls, AssignCall call)
{
    calls->append(call);
    co_return co_await answer(script);
}

class ChatDetailsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Motion settings are shared by the whole process, so TearDown has to switch this back for
        // tests that follow.
        design::MotionSettings::instance().setReducedMotion(true);
        // The remembered tab is static and outlives each dialog. Without this reset, a test would
        // start on whichever tab an earlier one had left.
        ChatDetailsDialog::setRememberedTab(ChatDetailsDialog::overview);
        window.resize(1200, 800);
        window.show();
        // The starting point for each test: two usable profiles, no assignment, the default model
        // available and empty lists elsewhere. A test that needs something else overwrites the
        // value before opening.
        loaded.value =
            Loaded{{profileOf(kBalanced, QStringLiteral("Balanced"), QStringLiteral("gpt-4.1")),
                    profileOf(kFast, QStringLiteral("Fast"), QStringLiteral("claude-haiku"))},
                   assignmentOf(std::nullopt, true, true)};
        connectors.value = QList<Connector>{};
        skills.value = QList<TeachingSkill>{};
        sessions.value = QList<TeachingSessionSummary>{};
    }
    void TearDown() override { design::MotionSettings::instance().setReducedMotion(false); }

    // With server false, the six callbacks in the last block stay unset, and that absence is how
    // the dialog learns that there is no server. The others point into the fixture and can be used
    // only while it lives.
    ChatDetailsCallbacks callbacks(bool server = true)
    {
        ChatDetailsCallbacks made;
        made.onEditBot = [this] {
            // Evaluated at the moment of the call: true only if the dialog still exists and has
            // not begun to close. Each edit overwrites the previous result.
            editedWhileOpen = dialog && !dialog->isClosing();
            ++edits;
        };
        // An ordinary lambda that hands back the task of another coroutine, not a coroutine
        // itself, so a suspended task does not depend on the lambda's captures.
        made.loadModelProfile = [this](QString bot) {
            loadedFor.append(bot);
            return answer(&loaded);
        };
        made.assignModelProfile = [this](QString bot, std::optional<QString> profile,
                                         std::optional<QString> effort, bool specified) {
            return assignThrough(&assigned, &assigns, {bot, profile, effort, specified});
        };
        made.loadConnectors = [this] { return answer(&connectors); };
        made.loadTeachingSkills = [this](QString) { return answer(&skills); };
        made.loadTeachingSessions = [this](QString) { return answer(&sessions); };
        if (server) {
            made.withMessagingGateway = [](auto) -> QCoro::Task<> { co_return; };
            made.withMailGateway = [](auto) -> QCoro::Task<> { co_return; };
            made.loadAutonomy = [](QString) -> QCoro::Task<QString> { co_return QString(); };
            made.saveAutonomy = [](QString, QString) -> QCoro::Task<QString> {
                co_return QString();
            };
            // A loader answering none would hide the system card.
            made.loadBotSystem = [](QString) -> QCoro::Task<std::optional<BotSystem>> {
                co_return BotSystem{};
            };
            made.resetBotSystem = [](QString) -> QCoro::Task<> { co_return; };
        }
        return made;
    }
    // The window becomes the dialog's parent and owner. A second call only repoints the member and
    // does not close the earlier dialog, so a test dismisses that one first.
    void open(ChatDetailsInputs inputs)
    {
        dialog = new ChatDetailsDialog(std::move(inputs), &window);
        settle();
    }
    // Opens a chat with a single teammate: the same bot is the only member and the main one, and
    // the group flag is false.
    void openFor(BotPtr bot, bool server = true)
    {
        open({{bot}, bot, false, callbacks(server), registry});
    }
    // Waits until the dialog has no work pending, then lets a frame pass. The null check comes
    // first because the dialog may be deleted while events are being processed.
    void settle()
    {
        processEventsUntil([&] { return !dialog || !dialog->isBusy(); });
        afterFrame();
    }
    // A null result is how the tests see that something is not on show. Where a result is
    // dereferenced directly, the widget must be there.
    template <typename W = QWidget> W *shown(const QString &key) const
    {
        return visibleChild<W>(dialog.data(), key);
    }
    QComboBox *profiles() const { return shown<QComboBox>(QStringLiteral("chat-details-profile")); }
    // Needs the profile chooser on show, so check profiles() before calling this.
    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < profiles()->count(); ++i)
            texts.append(profiles()->itemText(i));
        return texts;
    }
    QString status() const
    {
        return shown<QLabel>(QStringLiteral("chat-details-profile-status"))->text();
    }

    QWidget window;
    // Turns null by itself when the dialog is deleted, which is why EXPECT_FALSE(dialog) proves
    // that it has closed and gone.
    QPointer<ChatDetailsDialog> dialog;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    Scripted<Loaded> loaded;
    Scripted<BotModelProfileAssignment> assigned;
    Scripted<QList<Connector>> connectors;
    Scripted<QList<TeachingSkill>> skills;
    Scripted<QList<TeachingSessionSummary>> sessions;
    QList<AssignCall> assigns;
    // Gets one bot id per profile load, so its size tells how often the dialog has asked.
    QStringList loadedFor;
    int edits = 0;
    bool editedWhileOpen = false;
    BotPtr nova = namedBot(QStringLiteral("nova"), QStringLiteral("Nova"),
                           QStringLiteral("Research and writing"));
};

TEST_F(ChatDetailsDialogTest, AGroupListsItsMembersAndLoadsNoProfile)
{
    const BotPtr atlas = namedBot(QStringLiteral("atlas"), QStringLiteral("Atlas"));
    // The true marks a group. A profile answer is scripted as usual, so an empty loadedFor at the
    // end means the dialog never asked for it.
    open({{nova, atlas}, nova, true, callbacks(), registry});
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-title"))->text(),
              QStringLiteral("Nova, Atlas"));
    EXPECT_TRUE(shown(QStringLiteral("chat-details-member-nova")));
    EXPECT_TRUE(shown(QStringLiteral("chat-details-member-atlas")));
    EXPECT_TRUE(shown(QStringLiteral("chat-details-group-note")));
    EXPECT_FALSE(shown(QStringLiteral("bot-info-tabs")));
    EXPECT_FALSE(shown(QStringLiteral("chat-details-edit")));
    EXPECT_TRUE(loadedFor.isEmpty());
}

TEST_F(ChatDetailsDialogTest, WithoutABotOnlyDone)
{
    // No members and a null bot: the dialog must still open, with a general title and a working
    // way out.
    open({{}, nullptr, false, callbacks(), registry});
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-title"))->text(),
              QStringLiteral("Chat details"));
    EXPECT_FALSE(shown(QStringLiteral("chat-details-member-nova")));
    EXPECT_FALSE(shown(QStringLiteral("chat-details-edit")));
    ASSERT_TRUE(shown(QStringLiteral("chat-details-done")));
    shown<QPushButton>(QStringLiteral("chat-details-done"))->click();
    afterFrame();
    EXPECT_FALSE(dialog);
}

TEST_F(ChatDetailsDialogTest, TheDescriptionLineOnlyWhenNotBlank)
{
    openFor(nova);
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-description"))->text(),
              QStringLiteral("Research and writing"));
    dialog->dismiss();
    afterFrame();
    // This description is not empty but holds only spaces and a line break, so a plain test for
    // emptiness would let it through.
    openFor(namedBot(QStringLiteral("nova"), QStringLiteral("Nova"), QStringLiteral("  \n ")));
    EXPECT_FALSE(shown(QStringLiteral("chat-details-description")));
}

TEST_F(ChatDetailsDialogTest, TheChosenTabIsRememberedAcrossSheets)
{
    openFor(nova);
    QTabBar *tabs = shown<QTabBar>(QStringLiteral("bot-info-tabs"));
    ASSERT_TRUE(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    EXPECT_EQ(titles, (QStringList{"Overview", "Instructions", "Skills", "Memory", "Activity"}));
    tabs->setFocus();
    // SetUp left the first tab chosen, so three steps to the right go from index 0 to 3, which is
    // Memory.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(tabs, Qt::Key_Right);
    afterFrame();
    EXPECT_TRUE(shown(QStringLiteral("bot-info-memory-nova")));
    EXPECT_FALSE(shown(QStringLiteral("bot-info-overview-nova")));
    QTest::keyClick(dialog->sheet(), Qt::Key_Escape);
    afterFrame();
    EXPECT_FALSE(dialog);

    const BotPtr atlas = namedBot(QStringLiteral("atlas"), QStringLiteral("Atlas"));
    // A different bot opens on Memory too: the choice is remembered for the dialog as a whole, not
    // for each bot.
    openFor(atlas);
    EXPECT_TRUE(shown(QStringLiteral("bot-info-memory-atlas")));
}

TEST_F(ChatDetailsDialogTest, TheBotCardsNeedAServer)
{
    openFor(nova, true);
    for (const char *key :
         {"bot-phone-nova", "bot-autonomy-card-nova", "bot-system-section-nova", "bot-mail-nova"})
        EXPECT_TRUE(shown(QString::fromLatin1(key))) << key;
    dialog->dismiss();
    afterFrame();
    openFor(nova, false);
    // Uses findChild instead of shown, since that also finds hidden widgets. The cards must not
    // have been created at all, which is stricter than not being visible.
    for (const char *key :
         {"bot-phone-nova", "bot-autonomy-card-nova", "bot-system-section-nova", "bot-mail-nova"})
        EXPECT_FALSE(dialog->findChild<QWidget *>(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(shown(QStringLiteral("chat-details-model-heading")));
    EXPECT_TRUE(shown(QStringLiteral("connectors-panel")));
}

TEST_F(ChatDetailsDialogTest, InstructionsAndEditingCloseTheSheetFirst)
{
    // Set before opening so that the dialog starts on this tab; the second opening below relies on
    // it as well.
    ChatDetailsDialog::setRememberedTab(ChatDetailsDialog::instructions);
    openFor(nova);
    EXPECT_EQ(shown<QLabel>(QStringLiteral("bot-info-instructions"))->text(),
              QStringLiteral("No instructions added yet. Instructions tell Nova how to work: its "
                             "role, tone, and anything it should always or never do."));
    QPushButton *edit = shown<QPushButton>(QStringLiteral("bot-info-edit-instructions"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("Add instructions"));
    edit->click();
    // Checked straight after the click, with no frame in between: the callback runs during the
    // click, and by then the dialog must already be closing.
    EXPECT_EQ(edits, 1);
    EXPECT_FALSE(editedWhileOpen);
    afterFrame();
    EXPECT_FALSE(dialog);

    // Works on a copy, so the fixture's own bot keeps its empty instructions.
    Bot instructed = *nova;
    instructed.instructions = QStringLiteral("Be brief.");
    openFor(std::make_shared<const Bot>(instructed));
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("bot-info-edit-instructions"))->text(),
              QStringLiteral("Edit instructions"));
    shown<QPushButton>(QStringLiteral("chat-details-edit"))->click();
    EXPECT_EQ(edits, 2);
    EXPECT_FALSE(editedWhileOpen);
}

TEST_F(ChatDetailsDialogTest, TheModelProfileArea)
{
    // One row of the table: what the load returns, and the chooser entries, selected index and
    // status line that must follow. The default comes first, then the usable profiles, and an
    // assigned profile that cannot be used is added last. So "Fast", when off, is left out of the
    // first row but appears at index 2 in the last, where it is the assigned one.
    struct Case {
        const char *name;
        QList<ModelProfile> catalogue;
        BotModelProfileAssignment assignment;
        QStringList entries;
        int current;
        const char *status;
    };
    const ModelProfile balanced =
        profileOf(kBalanced, QStringLiteral("Balanced"), QStringLiteral("gpt-4.1"));
    const ModelProfile off =
        profileOf(kFast, QStringLiteral("Fast"), QStringLiteral("haiku"), false);
    // These two differ only in the name. With one, the entry reads "Legacy · unavailable"; without
    // it, the general words "Assigned profile" take its place.
    BotModelProfileAssignment gone = assignmentOf(kGone, false, false);
    gone.name = QStringLiteral("Legacy");
    BotModelProfileAssignment unnamed = assignmentOf(kGone, false, false);
    const Case cases[] = {
        {"default",
         {balanced, off},
         assignmentOf(std::nullopt, true, true),
         {"Use default model", "Balanced · gpt-4.1"},
         0,
         "Using the default model for this account."},
        {"no usable default",
         {balanced},
         assignmentOf(std::nullopt, true, false),
         {"Use default model", "Balanced · gpt-4.1"},
         0,
         "No available default model is configured yet."},
        {"assigned",
         {balanced},
         assignmentOf(kBalanced, false, true),
         {"Use default model", "Balanced · gpt-4.1"},
         1,
         "This teammate uses its assigned model profile."},
        {"no longer listed",
         {balanced},
         gone,
         {"Use default model", "Balanced · gpt-4.1", "Legacy · unavailable"},
         2,
         "The assigned profile is unavailable. Choose another profile or use the default model."},
        {"no longer listed, no name",
         {balanced},
         unnamed,
         {"Use default model", "Balanced · gpt-4.1", "Assigned profile · unavailable"},
         2,
         "The assigned profile is unavailable. Choose another profile or use the default model."},
        {"listed but off",
         {balanced, off},
         assignmentOf(kFast, false, false),
         {"Use default model", "Balanced · gpt-4.1", "Fast · unavailable"},
         2,
         "The assigned profile is unavailable. Choose another profile or use the default model."},
    };
    for (const Case &c : cases) {
        // Must be set before opening, because the dialog loads its profile then.
        loaded.value = Loaded{c.catalogue, c.assignment};
        openFor(nova);
        ASSERT_TRUE(profiles()) << c.name;
        QStringList expected;
        for (const QString &entry : c.entries)
            expected.append(entry);
        EXPECT_EQ(entries(), expected) << c.name;
        EXPECT_EQ(profiles()->currentIndex(), c.current) << c.name;
        EXPECT_EQ(status(), QString::fromUtf8(c.status)) << c.name;
        // The same for each row, because the helper always gives "high" as the default and sets no
        // effort of its own.
        EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-effective-effort"))->text(),
                  QStringLiteral("Current effective effort: High"))
            << c.name;
        dialog->dismiss();
        afterFrame();
    }
}

TEST_F(ChatDetailsDialogTest, ProfileAndEffortChanges)
{
    openFor(nova);
    ASSERT_TRUE(profiles());
    // Inherit while on the default model: nothing to send.
    await(dialog->changeEffort(kInheritReasoningEffort));
    EXPECT_TRUE(assigns.isEmpty());

    // An effort on the default model assigns the profile in effect with it.
    BotModelProfileAssignment withEffort = assignmentOf(kBalanced, false, true);
    // This is the scripted reply, not the request. The dialog's effort and label afterwards come
    // to "low", while the request is checked separately through assigns.
    withEffort.reasoningEffort = QStringLiteral("low");
    assigned.value = withEffort;
    await(dialog->changeEffort(QStringLiteral("low")));
    ASSERT_EQ(assigns.size(), 1);
    // Nothing was assigned before, so the id sent is that of the profile in effect, kBalanced.
    EXPECT_EQ(assigns[0].profileId, kBalanced);
    EXPECT_EQ(assigns[0].effort, QStringLiteral("low"));
    EXPECT_TRUE(assigns[0].specified);
    EXPECT_EQ(dialog->effort(), QStringLiteral("low"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-effective-effort"))->text(),
              QStringLiteral("Current effective effort: Low"));

    // "Use default model" removes the assignment; the selector goes back to inherit.
    assigned.value = assignmentOf(std::nullopt, true, true);
    // Emitted by hand because QComboBox sends activated only for a user's choice, not when the
    // index is set from code. There is no task to await here, hence the settle that follows.
    emit profiles()->activated(0);
    settle();
    ASSERT_EQ(assigns.size(), 2);
    EXPECT_EQ(assigns[1].profileId, std::nullopt);
    EXPECT_FALSE(assigns[1].specified);
    EXPECT_EQ(dialog->effort(), kInheritReasoningEffort);
    EXPECT_EQ(shown<QComboBox>(QStringLiteral("reasoning-effort-chooser"))->currentIndex(), 0);
}

TEST_F(ChatDetailsDialogTest, AFailedChangeLeavesOnlyItsErrorUntilReopened)
{
    openFor(nova);
    // Makes the assignment request fail. The text of a ControlPlaneException is shown to the user
    // word for word.
    assigned.failure = ControlPlaneException(QStringLiteral("Model assignment is still loading."));
    emit profiles()->activated(1);
    settle();
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-model-error"))->text(),
              QStringLiteral("Model assignment is still loading."));
    // The chooser and the effort selector both give way to the error, so no further change can be
    // made from here.
    EXPECT_FALSE(profiles());
    EXPECT_FALSE(shown(QStringLiteral("reasoning-effort-selector")));

    dialog->dismiss();
    afterFrame();
    openFor(nova);
    EXPECT_TRUE(profiles());
    // One load for each opening, so the failed change did not trigger a reload by itself.
    EXPECT_EQ(loadedFor.size(), 2);
}

TEST_F(ChatDetailsDialogTest, AFailedLoadThatIsNotTheServersSaysSo)
{
    ChatDetailsCallbacks made = callbacks();
    // The co_return that is never reached makes this lambda a coroutine. The exception is thus
    // kept in the task and surfaces when the dialog awaits it, instead of escaping from the call
    // itself.
    made.loadModelProfile = [](QString) -> QCoro::Task<Loaded> {
        throw std::runtime_error("parse");
        co_return Loaded{};
    };
    open({{nova}, nova, false, made, registry});
    // The exception is not a ControlPlaneException, so its own text, "parse", stays hidden and a
    // general message is shown.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("chat-details-model-error"))->text(),
              QString::fromUtf8("Could not load this teammate’s model profile."));
}

TEST_F(ChatDetailsDialogTest, TheBarrierClosesAndTabStaysInTheSheet)
{
    openFor(nova);
    EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Chat details"));
    // The sheet is 480 wide and fills the height at the right edge, so it starts at x = 720.
    EXPECT_EQ(dialog->sheet()->geometry(), QRect(1200 - 480, 0, 480, 800));
    EXPECT_EQ(shown<QToolButton>(QStringLiteral("chat-details-close"))->accessibleName(),
              QStringLiteral("Close details"));
    for (int i = 0; i < 40; ++i) {
        // Sends the key to whatever has the focus, or to the sheet if nothing has.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog->sheet(),
                        Qt::Key_Tab);
        // isAncestorOf is false for the widget itself, so focus on the sheet needs its own check.
        // Focus lost altogether fails both.
        EXPECT_TRUE(dialog->sheet()->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == dialog->sheet());
    }
    // x = 100 lies left of the sheet's edge at 720, so the click lands on the barrier.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(100, 100));
    afterFrame();
    EXPECT_FALSE(dialog);
}

TEST_F(ChatDetailsDialogTest, TheEndOfTheSessionClosesIt)
{
    openFor(nova);
    ASSERT_TRUE(dialog);
    registry->closeAll();
    // Ending the session only starts the closing; the dialog object is still there until a frame
    // has passed.
    EXPECT_TRUE(dialog);
    afterFrame();
    EXPECT_FALSE(dialog);
}

TEST_F(ChatDetailsDialogTest, PictureOfTheOverview)
{
    // As the program shows it: with the application's theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    Connector helpdesk;
    helpdesk.id = uuid(300);
    helpdesk.label = QStringLiteral("Helpdesk");
    helpdesk.enabled = helpdesk.available = helpdesk.authRequired = true;
    helpdesk.credentialStatus = QStringLiteral("configured");
    helpdesk.toolCount = 7;
    helpdesk.discoveryStatus = QStringLiteral("discovered");
    // Starts as a copy of the first connector and then changes what differs, so both are enabled
    // and need authorisation, but this one is unavailable with expired credentials.
    Connector crm = helpdesk;
    crm.id = uuid(301);
    crm.label = QStringLiteral("CRM");
    crm.available = false;
    crm.credentialStatus = QStringLiteral("expired");
    crm.discoveryStatus.reset();
    crm.toolCount = 3;
    connectors.value = QList<Connector>{helpdesk, crm};
    openFor(nova, false);
    // The picture needs both connector rows. Waiting for the second one, and stopping if it does
    // not come, keeps a half-filled panel out of the image.
    ASSERT_TRUE(processEventsUntil([&] {
        return dialog->findChild<QWidget *>(QStringLiteral("connector-row-") + uuid(301));
    }));
    afterFrame();
    const QImage image = window.grab().toImage();
    // A grab is in device pixels: at a ratio of 2 the image measures 2400 by 1600.
    EXPECT_EQ(image.size(), QSize(1200, 800) * window.devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // The file is written only when the update is asked for and the source directory is known. An
    // ordinary run checks the size of the image and leaves the docs alone.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/chat-details.png")));
    }
}

} // namespace
} // namespace orvo::test::details
