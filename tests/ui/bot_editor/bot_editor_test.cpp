/*
 * Drives the bot editor dialog through its widgets, looked up by object name, and compares its
 * texts, button states and final result with expected values. A fixture opens the dialog and
 * starts a coroutine that writes the dialog's result into a shared slot, so an empty slot means
 * the dialog has not finished. Model loading and bot creation are replaced by small coroutines
 * that answer, throw, or record their arguments before failing or succeeding. Tests with a model
 * catalogue must run the event loop until loading ends before they look at the model widgets. The
 * selection rule is also checked on its own, without a dialog.
 */
#include "ui/bot_editor/bot_editor.h"
#include "ui/widgets/reasoning_effort_selector.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/widgets/bot_avatar.h"

#include "support/async.h"
#include "ui/design/theme.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

namespace orvo {
namespace {

using test::processEventsUntil;

// Name and model are cut from the start of the id, which gives the tests predictable chooser
// texts: kEditorIdA becomes "Profile aaaa" and "gpt-aa".
ModelProfile editorProfile(const QString &id, bool isDefault, bool usable = true,
                           QStringList efforts = {})
{
    ModelProfile profile;
    profile.id = id;
    profile.name = QStringLiteral("Profile ") + id.left(4);
    profile.provider = QStringLiteral("openai");
    profile.model = QStringLiteral("gpt-") + id.left(2);
    profile.enabled = true;
    profile.available = usable;
    profile.isDefault = isDefault;
    // Must come before the next line, which moves the list away. A profile without efforts counts
    // as unverified.
    profile.reasoningCapabilitiesVerified = !efforts.isEmpty();
    profile.reasoningEfforts = std::move(efforts);
    // Set even when the effort list lacks it, as with the {low, high} lists used below.
    profile.defaultReasoningEffort = QStringLiteral("medium");
    return profile;
}

// The two ids differ from the first character, so the names and models cut from them differ too.
// They contain letters, which lets a test change their case.
const QString kEditorIdA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kEditorIdB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Takes the list by value, so the coroutine frame owns what it returns and does not depend on the
// caller's copy.
QCoro::Task<QList<ModelProfile>> editorCatalogue(QList<ModelProfile> profiles)
{
    co_return profiles;
}

QCoro::Task<QList<ModelProfile>> editorFailingCatalogue()
{
    throw ControlPlaneException(QStringLiteral("Orvo is unreachable."));
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself instead of reaching whoever awaits the task.
    co_return {};
}

// Records every creation attempt and fails with the next scripted failure, if any.
struct EditorCreations {
    // The arguments of one attempt as the dialog passed them, for comparing a retry with the first
    // try.
    struct Call {
        Bot bot;
        std::optional<QString> profileId;
        std::optional<QString> effort;
        bool effortChosen;
    };
    QList<Call> calls;
    // Used up from the front, one for each attempt. With a single entry the first attempt fails
    // and the second succeeds.
    QList<std::exception_ptr> failures;
};

// Holds the recorder by shared pointer, so an attempt still running keeps its own recorder alive
// when a test puts a new one in the fixture.
QCoro::Task<> editorCreate(std::shared_ptr<EditorCreations> creations, Bot bot,
                           std::optional<QString> profileId, std::optional<QString> effort,
                           bool effortChosen)
{
    // Recorded before any throw, so failed attempts count as well: one failure and one successful
    // retry leave two calls.
    creations->calls.append({bot, profileId, effort, effortChosen});
    if (!creations->failures.isEmpty())
        std::rethrow_exception(creations->failures.takeFirst());
    co_return;
}

BotCreateCallback editorCreateCallback(const std::shared_ptr<EditorCreations> &creations)
{
    // A plain lambda that hands its capture to a coroutine taking everything by value. Were the
    // lambda itself the coroutine, its captures would live in the closure and could be gone when
    // it resumes.
    return [creations](Bot bot, std::optional<QString> profileId, std::optional<QString> effort,
                       bool chosen) {
        return editorCreate(creations, bot, profileId, effort, chosen);
    };
}

class BotEditorTest : public ::testing::Test {
protected:
    template <typename T> T *find(const char *key) const
    {
        // Searches all descendants and gives null when the name is absent or the widget has
        // another type. Most callers use the pointer directly, so object names here must match
        // those in the dialog.
        return dialog->findChild<T *>(QString::fromLatin1(key));
    }
    bool shown(const char *key) const
    {
        QWidget *widget = find<QWidget>(key);
        // Asks whether the widget would show if the dialog does, so the answer does not depend on
        // the window's own state. A missing widget also gives false; use find() to tell absent
        // from hidden.
        return widget && widget->isVisibleTo(dialog.get());
    }
    QPushButton *mainButton() const { return find<QPushButton>("bot-editor-save"); }

    // Can be called repeatedly in one test; each call replaces the dialog and the result slot.
    void open(BotEditorInputs inputs)
    {
        dialog = std::make_unique<BotEditorDialog>(std::move(inputs));
        dialog->show();
        // A new slot for each dialog. The coroutine of an earlier dialog keeps its own pointer and
        // cannot write into this one.
        result = std::make_shared<std::optional<std::optional<BotEditorResult>>>();
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle, filling the slot when the dialog finishes.
        waitForResult(dialog->result(), result);
    }
    void openForServer(QList<ModelProfile> profiles)
    {
        BotEditorInputs inputs;
        inputs.create = editorCreateCallback(creations);
        // Captures the list by value, because the dialog may call the loader after this function's
        // argument is gone.
        inputs.loadModels = [profiles] { return editorCatalogue(profiles); };
        inputs.newBotId = QStringLiteral("bot-1-ab");
        open(std::move(inputs));
        // Model widgets reflect the catalogue only after loading, so callers may use them as soon
        // as this returns.
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isLoading(); }));
    }

    // Static and with parameters by value, so the suspended coroutine refers neither to the
    // fixture nor to a caller's variables.
    static QCoro::Task<>
    waitForResult(QCoro::Task<std::optional<BotEditorResult>> task,
                  std::shared_ptr<std::optional<std::optional<BotEditorResult>>> into)
    {
        *into = co_await std::move(task);
    }

    // Entry texts in index order, the same indexes that the tests pass to activated().
    QStringList modelItems() const
    {
        QStringList items;
        auto *chooser = find<QComboBox>("bot-editor-model-chooser");
        for (int i = 0; i < chooser->count(); ++i)
            items.append(chooser->itemText(i));
        return items;
    }

    std::shared_ptr<EditorCreations> creations = std::make_shared<EditorCreations>();
    std::unique_ptr<BotEditorDialog> dialog;
    // Three states: the outer optional is empty while the dialog is open, the inner one is empty
    // when it closed without a result, and otherwise the result is there.
    std::shared_ptr<std::optional<std::optional<BotEditorResult>>> result;
};

TEST(BotEditorRules, SelectionValidity)
{
    const ModelProfile usableDefault = editorProfile(kEditorIdA, true);
    const ModelProfile brokenDefault = editorProfile(kEditorIdA, true, false);
    const ModelProfile other = editorProfile(kEditorIdB, false);
    struct Case {
        const char *name;
        std::optional<QList<ModelProfile>> profiles;
        std::optional<QString> chosen;
        bool valid;
    };
    // With no chosen id the default profile decides, so a missing or unusable default is invalid.
    // With a chosen id only that profile counts: B is valid beside a broken default, even in upper
    // case, while an unusable or unknown choice is not.
    const Case cases[] = {
        {"not loaded", std::nullopt, std::nullopt, false},
        {"usable default", QList{usableDefault, other}, std::nullopt, true},
        {"unusable default", QList{brokenDefault, other}, std::nullopt, false},
        {"no default at all", QList{other}, std::nullopt, false},
        {"chosen, other case", QList{brokenDefault, other}, kEditorIdB.toUpper(), true},
        {"chosen unusable", QList{brokenDefault, other}, kEditorIdA, false},
        {"chosen unknown", QList{usableDefault}, kEditorIdB, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bot_editor_rules::selectionValid(c.profiles, c.chosen), c.valid) << c.name;
}

TEST_F(BotEditorTest, WithoutServerClosesAtOnceWithTheTrimmedBot)
{
    // Neither a create callback nor a model loader is given, so there is no model section and
    // saving hands back the bot without a creation attempt.
    BotEditorInputs inputs;
    inputs.newBotId = QStringLiteral("bot-9-ff");
    open(std::move(inputs));
    EXPECT_FALSE(find<QWidget>("bot-editor-model-section"));
    EXPECT_EQ(find<QLabel>("bot-editor-starters-heading")->text(),
              QStringLiteral("1. Choose a starting role"));
    EXPECT_EQ(find<QLabel>("bot-editor-access-heading")->text(),
              QStringLiteral("3. Review access"));
    EXPECT_EQ(find<QLabel>("bot-editor-title")->text(), QStringLiteral("Create a teammate"));
    EXPECT_EQ(mainButton()->text(), QStringLiteral("Create teammate"));

    auto *name = find<QLineEdit>("bot-editor-name");
    // Spaces alone do not count as a name, so the button stays disabled.
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(mainButton()->isEnabled());
    // Replaces the typed spaces. The surrounding blanks must be gone from the returned name.
    name->setText(QStringLiteral("  Sage "));
    find<QAbstractButton>("bot-editor-color-2")->click();
    EXPECT_TRUE(mainButton()->isEnabled());
    mainButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    // The first star follows the shared pointer and the second opens the outer optional, which the
    // wait above has shown to be filled. The inner optional still needs its own check.
    const std::optional<BotEditorResult> &closed = **result;
    ASSERT_TRUE(closed && closed->bot);
    EXPECT_EQ(closed->bot->id, QStringLiteral("bot-9-ff"));
    EXPECT_EQ(closed->bot->name, QStringLiteral("Sage"));
    EXPECT_EQ(closed->bot->colorValue, 0xFF71D4B2u);
    EXPECT_FALSE(closed->deleteRequested);
    EXPECT_FALSE(closed->modelProfileId);
}

TEST_F(BotEditorTest, StartersReplaceDescriptionAndInstructionsButNotTheName)
{
    open({});
    find<QLineEdit>("bot-editor-name")->setText(QStringLiteral("Nova"));
    // Gives the starter something to overwrite; with an empty field the test could not tell
    // replacing from filling in.
    find<QLineEdit>("bot-editor-description")->setText(QStringLiteral("typed"));
    find<QPushButton>("bot-editor-starter-support")->click();
    EXPECT_EQ(find<QLineEdit>("bot-editor-name")->text(), QStringLiteral("Nova"));
    EXPECT_EQ(find<QLineEdit>("bot-editor-description")->text(),
              QStringLiteral("Triage support requests and prepare useful, accurate replies."));
    EXPECT_TRUE(find<QPlainTextEdit>("bot-editor-instructions")
                    ->toPlainText()
                    .startsWith(QStringLiteral("Review only support sources connected")));
    // The preview's character is always the same, whatever the new bot's id.
    auto *preview = dialog->findChild<BotAvatar *>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->inputs().bot.id, QStringLiteral("preview"));
    EXPECT_EQ(preview->inputs().bot.name, QStringLiteral("Nova"));
    EXPECT_EQ(preview->inputs().size, 46);
}

TEST_F(BotEditorTest, UnusableDefaultKeepsTheButtonDisabledUntilAProfileIsChosen)
{
    openForServer({editorProfile(kEditorIdA, true, false), editorProfile(kEditorIdB, false)});
    // With a name present, the model selection is the reason the button is still disabled below.
    find<QLineEdit>("bot-editor-name")->setText(QStringLiteral("Nova"));
    EXPECT_TRUE(shown("bot-editor-default-unavailable"));
    EXPECT_EQ(find<QLabel>("bot-editor-default-unavailable")->text(),
              QStringLiteral("The default model is unavailable. Choose one of the available "
                             "profiles below."));
    // The unusable profile A has no entry of its own, which puts B at index 1.
    EXPECT_EQ(modelItems(), (QStringList{QStringLiteral("Use default model · unavailable"),
                                         QStringLiteral("Profile bbbb · gpt-bb")}));
    EXPECT_FALSE(mainButton()->isEnabled());
    // Changing a combo box's index in code does not emit activated, which Qt keeps for user
    // choices, so the signal is raised directly.
    emit find<QComboBox>("bot-editor-model-chooser")->activated(1);
    EXPECT_EQ(dialog->chosenProfileId(), kEditorIdB);
    EXPECT_TRUE(mainButton()->isEnabled());
}

TEST_F(BotEditorTest, ChangingTheModelResetsTheEffort)
{
    const QStringList efforts{QStringLiteral("low"), QStringLiteral("high")};
    openForServer({editorProfile(kEditorIdA, true, true, efforts),
                   editorProfile(kEditorIdB, false, true, efforts)});
    EXPECT_EQ(modelItems().first(), QStringLiteral("Use default model · Profile aaaa · gpt-aa"));
    auto *effort = find<QComboBox>("reasoning-effort-chooser");
    ASSERT_TRUE(effort && effort->isVisibleTo(dialog.get()));
    // Index 2 is "high", the second of the two efforts, because one entry stands before them.
    emit effort->activated(2);
    EXPECT_EQ(dialog->chosenEffort(), QStringLiteral("high"));
    // Both profiles are usable, so index 1 is A, the default, now chosen explicitly. Even this
    // move from "use default" to the same profile must drop the chosen effort.
    emit find<QComboBox>("bot-editor-model-chooser")->activated(1);
    EXPECT_EQ(dialog->chosenEffort(), kInheritReasoningEffort);
}

TEST_F(BotEditorTest, FailedCatalogueLoadShowsItsMessageAndRetries)
{
    BotEditorInputs inputs;
    inputs.create = editorCreateCallback(creations);
    inputs.loadModels = [] { return editorFailingCatalogue(); };
    open(std::move(inputs));
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isLoading(); }));
    // Rules out the empty name as the cause, so the disabled button below comes from the failed
    // load.
    find<QLineEdit>("bot-editor-name")->setText(QStringLiteral("Nova"));
    EXPECT_EQ(find<QLabel>("bot-editor-load-error")->text(),
              QStringLiteral("Orvo is unreachable."));
    EXPECT_TRUE(shown("bot-editor-retry"));
    EXPECT_FALSE(shown("bot-editor-model-chooser"));
    EXPECT_FALSE(mainButton()->isEnabled());
}

TEST_F(BotEditorTest, CreationFailuresLockTheModelOrNot)
{
    struct Case {
        const char *name;
        // An exception_ptr lets one table hold exceptions of unrelated types.
        std::exception_ptr failure;
        QString message;
        bool locked;
    };
    // Only a refused profile leaves the chooser open for another choice. The other failures lock
    // it, and an exception of an unexpected type shows a general message instead of its own text
    // "boom".
    const Case cases[] = {
        {"profile refused",
         std::make_exception_ptr(BotCreationFailure(QStringLiteral("Choose another model."), true)),
         QStringLiteral("Choose another model."), false},
        {"other creation failure",
         std::make_exception_ptr(BotCreationFailure(QStringLiteral("Provisioning failed."), false)),
         QStringLiteral("Provisioning failed."), true},
        {"server error",
         std::make_exception_ptr(ControlPlaneException(QStringLiteral("Server said no."), 500)),
         QStringLiteral("Server said no."), true},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")),
         QStringLiteral("Orvo could not confirm this teammate. Retry to check the same teammate "
                        "ID."),
         true},
    };
    for (const Case &c : cases) {
        // Must precede openForServer(), which copies this pointer into the create callback. A new
        // recorder also starts each case with no calls.
        creations = std::make_shared<EditorCreations>();
        creations->failures = {c.failure};
        openForServer({editorProfile(kEditorIdA, true), editorProfile(kEditorIdB, false)});
        find<QLineEdit>("bot-editor-name")->setText(QStringLiteral("Nova"));
        // Both profiles are usable here, so the entries are default, A and B, and B is at index 2.
        emit find<QComboBox>("bot-editor-model-chooser")->activated(2);
        mainButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isCreating(); })) << c.name;
        EXPECT_EQ(find<QLabel>("bot-editor-creation-error")->text(), c.message) << c.name;
        EXPECT_EQ(find<QComboBox>("bot-editor-model-chooser")->isEnabled(), !c.locked) << c.name;
        EXPECT_EQ(shown("bot-editor-lock-note"), c.locked) << c.name;
        EXPECT_EQ(mainButton()->text(), QStringLiteral("Retry creation")) << c.name;
        // A failed attempt must leave the dialog open for the retry.
        EXPECT_FALSE(result->has_value()) << c.name;

        // The single scripted failure is used up, so this second attempt succeeds.
        mainButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); })) << c.name;
        // An assertion rather than an expectation, because the next lines index both calls.
        ASSERT_EQ(creations->calls.size(), 2) << c.name;
        // The retry must carry the same id, so that it asks for the same bot again and not for a
        // second one.
        EXPECT_EQ(creations->calls[1].bot.id, creations->calls[0].bot.id) << c.name;
        EXPECT_EQ(creations->calls[1].profileId, kEditorIdB) << c.name;
        EXPECT_EQ((**result)->modelProfileId, kEditorIdB) << c.name;
    }
}

TEST_F(BotEditorTest, DeleteNeedsTheConfirmation)
{
    Bot bot;
    bot.id = QStringLiteral("bot-1-aa");
    bot.name = QStringLiteral("Nova");
    // Each round opens a new dialog: the first dismisses the question, the second confirms it.
    for (const bool confirm : {false, true}) {
        BotEditorInputs inputs;
        inputs.bot = bot;
        open(std::move(inputs));
        EXPECT_EQ(find<QLabel>("bot-editor-title")->text(), QStringLiteral("Edit Nova"));
        EXPECT_FALSE(find<QWidget>("bot-editor-starters-heading"));
        EXPECT_EQ(mainButton()->text(), QStringLiteral("Save changes"));
        find<QPushButton>("bot-editor-delete")->click();
        // Assigned inside the wait, because the question may appear only after some events have
        // run.
        QDialog *question = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            question = dialog->findChild<QDialog *>(QStringLiteral("bot-delete-confirm"));
            return question && question->isVisible();
        }));
        EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("bot-delete-confirm-title"))->text(),
                  QStringLiteral("Delete this teammate?"));
        if (confirm)
            question->findChild<QPushButton *>(QStringLiteral("bot-delete-confirm-button"))
                ->click();
        else
            question->reject(); // dismissed, as by Escape
        // Gives the dialog a chance to react to the answer. After a dismissal there is no change
        // to wait for, so the checks below follow one pass of the event loop.
        QCoreApplication::processEvents();
        if (!confirm) {
            EXPECT_FALSE(result->has_value());
            EXPECT_TRUE(dialog->isVisible());
            continue;
        }
        ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
        ASSERT_TRUE(result->value());
        EXPECT_TRUE((**result)->deleteRequested);
        // A delete request comes without a bot, so a reader of the result must not expect one.
        EXPECT_FALSE((**result)->bot);
    }
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to
// the checkout writes it into its docs/.
TEST_F(BotEditorTest, GrabOfANewTeammate)
{
    // As the program shows it: with the application's theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ModelProfile fast =
        editorProfile(kEditorIdB, false, true,
                      {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")});
    fast.name = QStringLiteral("Fast drafts");
    ModelProfile careful =
        editorProfile(kEditorIdA, true, true, {QStringLiteral("medium"), QStringLiteral("high")});
    careful.name = QStringLiteral("Careful work");
    openForServer({careful, fast});
    find<QLineEdit>("bot-editor-name")->setText(QStringLiteral("Sage"));
    find<QPushButton>("bot-editor-starter-operations")->click();
    find<QAbstractButton>("bot-editor-color-1")->click();
    dialog->resize(520, 900);
    // Lets the new size and the layout take effect before the grab.
    QCoreApplication::processEvents();
    EXPECT_TRUE(mainButton()->isEnabled());
    EXPECT_EQ(mainButton()->text(), QStringLiteral("Create teammate"));
    const QImage image = dialog->grab().toImage();
    // A grab is measured in device pixels: at a ratio of 2 it is 1040 by 1800.
    EXPECT_EQ(image.size(), QSize(520, 900) * dialog->devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save does not create folders, so docs must exist first.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/bot-editor.png")));
    }
}

} // namespace
} // namespace orvo
