/*
 * Exercises the knowledge section of the account settings page against a scripted server and a
 * hand-moved clock. A test scripts its JSON replies first, opens the section, then advances the
 * clock to let polls fire, and checks requests, page state and widgets found by object name.
 * Because the page takes its time from the test's clock, poll intervals are exact and cost no real
 * waiting. Further tests cover the functions that word a source's texts, the form for adding a
 * folder, and switching, reindexing and removing sources.
 */
#include "settings_page_fixture.h"

#include "core/clock.h"
#include "ui/account_settings/knowledge_texts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QPointer>

namespace orvo::test {
namespace {

using Section = AccountSettingsSection;

// These ids also end the object names of a card's widgets, so a test finds the card of one source
// by appending its id to a prefix such as knowledge-source-.
const QByteArray kSourceA = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const QByteArray kSourceB = "1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e";
const QByteArray kSourceC = "2c3d4e5f-6a7b-4c8d-8e9f-1a2b3c4d5e6f";
const QByteArray kSourcesPath = "/v1/knowledge/sources";

// The extra text is spliced in just before the closing brace, so it has to start with a comma. A
// null status leaves the field out altogether, which is a different case from an empty one.
QByteArray sourceJson(const QByteArray &id, const char *name, const char *status,
                      bool enabled = true, const QByteArray &extra = {})
{
    QByteArray json = R"({"id":")" + id + R"(","name":")" + name +
                      R"(","scope":"shared","path":"docs","target_kind":"folder","enabled":)" +
                      (enabled ? "true" : "false");
    if (status)
        json += R"(,"status":")" + QByteArray(status) + '"';
    return json + extra + "}";
}

QByteArray sourcesJson(const QList<QByteArray> &sources)
{
    return R"({"sources":[)" + sources.join(',') + "]}";
}

BotPtr runningBot(const char *id, const char *name)
{
    auto bot = std::make_shared<Bot>();
    bot->id = QString::fromLatin1(id);
    bot->name = QString::fromLatin1(name);
    return bot;
}

class KnowledgeSettingsTest : public SettingsPageTest {
protected:
    // The bots are copied into the inputs at the moment of the call, so a test that changes them
    // must pass new inputs to the page. The clock goes in by address and needs no such step.
    AccountSettingsPageInputs knowledgeInputs(Section section = Section::knowledge,
                                              bool active = true)
    {
        AccountSettingsPageInputs in = inputs(section, active);
        in.clock = &clock;
        in.runningBots = bots;
        return in;
    }
    // The reply for the source list has to be scripted before this call, since opening the section
    // fetches it.
    void openKnowledge()
    {
        page->setInputs(knowledgeInputs());
        settle();
    }
    int listRequests() const { return int(server.requestsTo("GET", kSourcesPath).size()); }
    // Moves the clock by `millis` and lets whatever that started finish.
    void advance(std::int64_t millis)
    {
        // The order matters: moving the clock may start a poll, the wait then lets its answer
        // arrive, and settling lets the page catch up. A test that needs a poll still in flight
        // has to move the clock directly.
        clock.advance(millis);
        processEventsUntil([&] { return !page->state()->knowledgePollInFlight(); });
        settle();
    }
    // Waits for the dialog to appear, since it may not be up when the click returns. The result is
    // null if the wait ends without one, so callers assert on it.
    QDialog *confirmation()
    {
        QDialog *found = nullptr;
        processEventsUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(top);
                    dialog && dialog->isVisible() &&
                    dialog->objectName() == u"settings-confirm-dialog")
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // Returns an empty string when the source has no card, so a check on the text fails without
    // dereferencing null.
    QString details(const QByteArray &id) const
    {
        auto *label = find<QLabel>(QStringLiteral("knowledge-details-") + QString::fromLatin1(id));
        return label ? label->text() : QString();
    }
    // Reads the order from the page state and not from the widgets.
    QStringList order() const
    {
        QStringList ids;
        for (const KnowledgeSourceReference &source : page->state()->knowledgeSources())
            ids.append(source.id);
        return ids;
    }

    ManualClock clock;
    QList<BotPtr> bots;
};

// --- Polling -----------------------------------------------------------------------------------

TEST_F(KnowledgeSettingsTest, AnIndexingSourceIsFetchedFiveSecondsAfterEachFetchUntilReady)
{
    // The one-time replies are used up in order and the lasting answer serves what follows: the
    // opening load sees queued, the first poll processing, the second ready.
    server.replyOnce("GET", kSourcesPath,
                     ScriptedReply::json(200, sourcesJson({sourceJson(kSourceA, "Docs", "queued")})));
    server.replyOnce(
        "GET", kSourcesPath,
        ScriptedReply::json(200, sourcesJson({sourceJson(kSourceA, "Docs", "processing")})));
    answer("GET", kSourcesPath, sourcesJson({sourceJson(kSourceA, "Docs", "ready")}));
    openKnowledge();
    EXPECT_EQ(listRequests(), 1);
    // Exactly one timer is armed, with the whole interval left to run.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});

    // One millisecond short of the interval must send nothing; the next millisecond completes the
    // 5,000 and sends the second request.
    advance(4'999);
    EXPECT_EQ(listRequests(), 1);
    advance(1);
    EXPECT_EQ(listRequests(), 2);
    // The interval counts from the fetch that just ended, so a full five seconds is due again.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});
    advance(5'000);
    EXPECT_EQ(listRequests(), 3);
    EXPECT_TRUE(details(kSourceA).contains(QStringLiteral("Ready")));
    EXPECT_EQ(clock.pendingCount(), 0);
    // With every source ready no timer is left, so even a whole minute brings no fourth request.
    advance(60'000);
    EXPECT_EQ(listRequests(), 3);
}

// The cards (and so the focus and scroll among them) survive a poll, whether it changed their
// sources or not: what a poll changes is rewritten in place.
TEST_F(KnowledgeSettingsTest, APollKeepsTheCardsAndRewritesWhatChangedInPlace)
{
    const QByteArray indexing = sourcesJson(
        {sourceJson(kSourceA, "Docs", "processing"), sourceJson(kSourceB, "Notes", "ready")});
    // The same list is served twice so that the first poll changes nothing; only the second poll
    // turns source A to ready.
    server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing));
    server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing));
    answer("GET", kSourcesPath,
           sourcesJson({sourceJson(kSourceA, "Docs", "ready"),
                        sourceJson(kSourceB, "Notes", "ready")}));
    openKnowledge();
    const QString key = QStringLiteral("knowledge-source-") + QString::fromLatin1(kSourceB);
    const QString changingKey = QStringLiteral("knowledge-source-") + QString::fromLatin1(kSourceA);
    // A QPointer turns null when its widget is deleted. A raw pointer could compare equal to a new
    // card that happened to be allocated at the same address.
    const QPointer<QWidget> card = find<QWidget>(key);
    const QPointer<QWidget> changing = find<QWidget>(changingKey);
    ASSERT_TRUE(card && changing);

    advance(5'000);
    EXPECT_EQ(listRequests(), 2);
    EXPECT_EQ(find<QWidget>(key), card.data());
    EXPECT_EQ(find<QWidget>(changingKey), changing.data());
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});
    advance(5'000);
    EXPECT_EQ(listRequests(), 3);
    // The reply carries no document count, hence the last part of the text.
    EXPECT_EQ(details(kSourceA), QStringLiteral("docs  ·  Ready  ·  Counts unavailable"));
    EXPECT_EQ(find<QWidget>(key), card.data());
    EXPECT_EQ(find<QWidget>(changingKey), changing.data());
}

// A card is made again only when what it is made of changes (its name, its place, whether it
// has an error or dates); its status, counts, error, dates and switch follow in place, with the
// names assistive tools read.
TEST_F(KnowledgeSettingsTest, ACardIsMadeAgainOnlyWhenItsMakeupChanges)
{
    // Each case replaces the same starting source by another. The kept flag tells whether the card
    // must be the same widget afterwards, and key and shown name one widget and the text it must
    // then carry.
    struct Case {
        const char *change;
        QByteArray after;
        bool kept;
        QString key;
        QString shown;
    };
    // The starting source has an error and a scan date, so the cases can change either one or take
    // it away. The time is noon UTC on 7 March 2025, which is still that date in zones less than
    // twelve hours ahead.
    const QByteArray failed = R"(,"error_code":"file_not_found","last_scan_at":1741348800)";
    const QString id = QString::fromLatin1(kSourceA);
    // The first three cases change values while the error and dates stay present, so the card is
    // kept. The last three drop the error, drop the dates or change the name, and each of these
    // needs a new card.
    const QList<Case> cases = {
        {"status and counts",
         sourceJson(kSourceA, "Docs", "partial", true,
                    failed + R"(,"document_count":5,"indexed_count":3,"chunk_count":120)"),
         true, QStringLiteral("knowledge-details-") + id,
         QStringLiteral("docs  ·  Partially indexed  ·  3/5 indexed · 120 chunks")},
        {"error",
         sourceJson(kSourceA, "Docs", "processing", true,
                    R"(,"error_code":"encrypted_document","last_scan_at":1741348800)"),
         true, QStringLiteral("knowledge-error-") + id,
         QStringLiteral("A password-protected file could not be read. Check the original, then "
                        "reindex.")},
        {"dates",
         sourceJson(kSourceA, "Docs", "processing", true,
                    R"(,"error_code":"file_not_found","last_scan_at":1741348800,)"
                    R"("last_indexed_at":1741348800)"),
         true, QStringLiteral("knowledge-dates-") + id,
         QStringLiteral("Last scan 03/07/2025 · Last indexed 03/07/2025")},
        {"no error", sourceJson(kSourceA, "Docs", "ready", true, R"(,"last_scan_at":1741348800)"),
         false, QStringLiteral("knowledge-details-") + id,
         QStringLiteral("docs  ·  Ready  ·  Counts unavailable")},
        {"no dates",
         sourceJson(kSourceA, "Docs", "ready", true, R"(,"error_code":"file_not_found")"), false,
         QStringLiteral("knowledge-error-") + id,
         QStringLiteral("A source file is missing. Check the original path, then reindex.")},
        {"name", sourceJson(kSourceA, "Papers", "processing", true, failed), false,
         QStringLiteral("knowledge-reindex-") + id, QStringLiteral("Reindex Papers")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        // Drops the lasting answer of the previous round, which would otherwise still be scripted
        // for the same path.
        server.clearReplies();
        server.replyOnce(
            "GET", kSourcesPath,
            ScriptedReply::json(
                200, sourcesJson({sourceJson(kSourceA, "Docs", "processing", true, failed)})));
        answer("GET", kSourcesPath, sourcesJson({c.after}));
        openKnowledge();
        const QString cardKey = QStringLiteral("knowledge-source-") + id;
        const QPointer<QWidget> card = find<QWidget>(cardKey);
        ASSERT_TRUE(card);

        // The poll after five seconds fetches the changed source.
        advance(5'000);
        EXPECT_EQ(find<QWidget>(cardKey) == card.data(), c.kept);
        QWidget *shown = find<QWidget>(c.key);
        ASSERT_TRUE(shown);
        // The reindex control of the name case is no label, so there only the accessible name is
        // compared.
        if (auto *label = qobject_cast<QLabel *>(shown)) {
            EXPECT_EQ(label->text(), c.shown);
        }
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(shown);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text(QAccessible::Name), c.shown);
        // Leaving for another section ends the round, so that the next one opens knowledge afresh
        // and loads its own starting source.
        page->setInputs(knowledgeInputs(Section::storage));
        server.answerUnscripted();
        settle();
    }
}

// Here the server turns the source off between two fetches; nobody clicks the switch. The same
// checkbox must show it and keep its accessible name.
TEST_F(KnowledgeSettingsTest, TheSwitchFollowsAPollWithoutMakingTheCardAgain)
{
    server.replyOnce(
        "GET", kSourcesPath,
        ScriptedReply::json(200, sourcesJson({sourceJson(kSourceA, "Docs", "processing")})));
    answer("GET", kSourcesPath, sourcesJson({sourceJson(kSourceA, "Docs", "processing", false)}));
    openKnowledge();
    const QString key = QStringLiteral("knowledge-enabled-") + QString::fromLatin1(kSourceA);
    const QPointer<QCheckBox> toggle = find<QCheckBox>(key);
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    advance(5'000);
    EXPECT_EQ(find<QCheckBox>(key), toggle.data());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Docs"));
}

// Counting the layout requests the page's body gets.
class LayoutRequests : public QObject {
public:
    // Counting starts at construction, so the object is created only once the page has settled;
    // the layouts of the opening are then left out.
    explicit LayoutRequests(QObject *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        // Returning false lets the event go on to the body, so counting does not disturb the
        // layout being measured.
        return false;
    }
};

// A text rewritten in place lays the page out again only when it needs another height: a longer
// path that wraps grows its card, and a shorter one gives the room back.
TEST_F(KnowledgeSettingsTest, APollLaysThePageOutOnlyWhenACardsHeightChanges)
{
    // Written out by hand because sourceJson fixes the path to docs, while this test varies both
    // the path and the document count. The second source never changes and only serves to show
    // whether its card is pushed down.
    const auto indexing = [](const QByteArray &path, int documents) {
        return sourcesJson({R"({"id":")" + kSourceA +
                                R"(","name":"Docs","scope":"shared","path":")" + path +
                                R"(","target_kind":"folder","enabled":true,"status":"processing",)"
                                R"("document_count":)" +
                                QByteArray::number(documents) + "}",
                            sourceJson(kSourceB, "Notes", "ready")});
    };
    const QByteArray longPath = "archive/2019/quarterly-reports/finance-and-operations/"
                                "regional-offices/northern-europe/stockholm-and-uppsala/"
                                "scanned-originals-from-the-paper-archive";
    // Four replies give three polls: another count of the same width, then a path long enough to
    // wrap, then the short path again.
    server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing("docs", 5)));
    server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing("docs", 6)));
    server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing(longPath, 6)));
    answer("GET", kSourcesPath, indexing("docs", 7));
    openKnowledge();
    auto *body = find<QWidget>(QStringLiteral("settings-body"));
    const QPointer<QWidget> card =
        find<QWidget>(QStringLiteral("knowledge-source-") + QString::fromLatin1(kSourceA));
    const QPointer<QWidget> below =
        find<QWidget>(QStringLiteral("knowledge-source-") + QString::fromLatin1(kSourceB));
    const QPointer<QLabel> label =
        find<QLabel>(QStringLiteral("knowledge-details-") + QString::fromLatin1(kSourceA));
    ASSERT_TRUE(body && card && below && label);
    const int height = card->height();
    // Measured in the body's coordinates, so it shows how far the lower card moves within the
    // page.
    const auto belowTop = [&] { return below->mapTo(body, QPoint()).y(); };
    const int top = belowTop();
    LayoutRequests requests(body);

    advance(5'000);
    ASSERT_TRUE(card && below && label);
    EXPECT_EQ(details(kSourceA),
              QStringLiteral("docs  ·  Indexing in progress  ·  0/6 indexed · 0 chunks"));
    // Going from 0/5 to 0/6 leaves the text as tall as before, so the rewrite must not cause a
    // single layout request.
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(card->height(), height);

    advance(5'000);
    ASSERT_TRUE(card && below && label);
    EXPECT_GT(requests.count, 0);
    EXPECT_GT(card->height(), height);
    // The lower card moves by exactly what the upper one gained: if that grows from 60 to 84
    // pixels, the lower top is 24 further down.
    EXPECT_EQ(belowTop(), top + card->height() - height);
    // The label gets just the height its wrapped text needs at this width, so the text is neither
    // cut off nor followed by a gap.
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));

    advance(5'000);
    ASSERT_TRUE(card && below && label);
    EXPECT_EQ(details(kSourceA),
              QStringLiteral("docs  ·  Indexing in progress  ·  0/7 indexed · 0 chunks"));
    // The growth has to be undone completely; a height that could only increase would pass the
    // step before and fail here.
    EXPECT_EQ(card->height(), height);
    EXPECT_EQ(belowTop(), top);
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
}

// A poll that changes a source keeps the focus where it was: on the control of another card, and
// on the control of the card whose source changed.
TEST_F(KnowledgeSettingsTest, TheFocusSurvivesAPollThatChangesASource)
{
    // The first round focuses a control on the card that stays the same, the second one on the
    // card whose source turns ready.
    for (const char *focusedSource : {kSourceB.constData(), kSourceA.constData()}) {
        SCOPED_TRACE(focusedSource);
        server.clearReplies();
        const QByteArray indexing = sourcesJson(
            {sourceJson(kSourceA, "Docs", "processing"), sourceJson(kSourceB, "Notes", "ready")});
        server.replyOnce("GET", kSourcesPath, ScriptedReply::json(200, indexing));
        answer("GET", kSourcesPath,
               sourcesJson({sourceJson(kSourceA, "Docs", "ready"),
                            sourceJson(kSourceB, "Notes", "ready")}));
        // A widget has keyboard focus only while its window is active, so the assertion on
        // hasFocus below depends on this.
        page->activateWindow();
        openKnowledge();
        const QString key = QStringLiteral("knowledge-reindex-") + QString::fromLatin1(focusedSource);
        auto *reindex = find<QWidget>(key);
        ASSERT_TRUE(reindex);
        reindex->setFocus();
        ASSERT_TRUE(reindex->hasFocus());

        advance(5'000);
        // Makes sure the poll really brought its change; otherwise an unchanged focus would prove
        // nothing.
        ASSERT_TRUE(details(kSourceA).contains(QStringLiteral("Ready")));
        ASSERT_TRUE(find<QWidget>(key));
        // The control is looked up again and not compared with the earlier pointer: the focus must
        // be on whichever widget now carries this name.
        EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(key));
        page->setInputs(knowledgeInputs(Section::storage));
        server.answerUnscripted();
        settle();
    }
}

// Of these three sources one is partly indexed, one ready and one has no status at all. None
// counts as indexing, so no timer may be armed.
TEST_F(KnowledgeSettingsTest, PartialAndReadySourcesArmNoPoll)
{
    answer("GET", kSourcesPath,
           sourcesJson({sourceJson(kSourceA, "Docs", "partial"), sourceJson(kSourceB, "B", "ready"),
                     sourceJson(kSourceC, "C", nullptr)}));
    openKnowledge();
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_FALSE(page->state()->knowledgePollPending());
}

TEST_F(KnowledgeSettingsTest, LeavingTheSectionOrTheAreaStopsThePollAndDropsItsLateAnswer)
{
    server.answerUnscripted(); // the storage section's load
    for (const bool leaveArea : {false, true}) {
        SCOPED_TRACE(leaveArea ? "leaving the area" : "another section");
        server.clearReplies();
        answer("GET", kSourcesPath, sourcesJson({sourceJson(kSourceA, "Docs", "processing")}));
        openKnowledge();
        // Checks that a poll was armed to begin with, so that the later count of zero means it was
        // cancelled.
        ASSERT_EQ(clock.pendingCount(), 1);
        // The area is left by passing the same section as inactive, the section by naming another
        // one.
        if (leaveArea)
            page->setInputs(knowledgeInputs(Section::knowledge, false));
        else
            page->setInputs(knowledgeInputs(Section::storage));
        settle();
        EXPECT_EQ(clock.pendingCount(), 0);
        const int before = listRequests();
        // Twenty seconds would have room for four polls at the five-second interval.
        advance(20'000);
        EXPECT_EQ(listRequests(), before);
    }

    // A poll in flight when the area is left changes nothing when its answer comes.
    server.clearReplies();
    answer("GET", kSourcesPath, sourcesJson({sourceJson(kSourceA, "Docs", "processing")}));
    openKnowledge();
    server.clearReplies();
    // The late answer uses another name, so that it would be visible in the state if it were
    // applied.
    ScriptedReply late =
        ScriptedReply::json(200, sourcesJson({sourceJson(kSourceA, "Gone", "ready")}));
    // The delay leaves time to deactivate the page while the request is still under way.
    late.delayMs = 200;
    server.reply("GET", kSourcesPath, late);
    // The clock is moved directly because the fixture's advance would wait for the poll to finish,
    // and the page has to be left before that.
    clock.advance(5'000);
    processEventsUntil([&] { return page->state()->knowledgePollInFlight(); });
    page->setInputs(knowledgeInputs(Section::knowledge, false));
    processEventsUntil([&] { return !page->state()->knowledgePollInFlight(); });
    settle();
    // The list still holds the source as first loaded, and the dropped answer has not armed
    // another poll.
    ASSERT_EQ(page->state()->knowledgeSources().size(), 1);
    EXPECT_EQ(page->state()->knowledgeSources().first().name, QStringLiteral("Docs"));
    EXPECT_EQ(clock.pendingCount(), 0);
}

// The opening load succeeds, the first poll fails with status 500 and the second succeeds. The
// failure must not cost the page its list, nor end the polling.
TEST_F(KnowledgeSettingsTest, AFailedPollShowsItsSentenceAndPollsOnWhileAKeptSourceIndexes)
{
    server.replyOnce(
        "GET", kSourcesPath,
        ScriptedReply::json(200, sourcesJson({sourceJson(kSourceA, "Docs", "processing")})));
    server.replyOnce("GET", kSourcesPath,
                     ScriptedReply::json(500, R"({"error":{"message":"Knowledge is resting."}})"));
    answer("GET", kSourcesPath, sourcesJson({sourceJson(kSourceA, "Docs", "ready")}));
    openKnowledge();
    advance(5'000);
    EXPECT_EQ(listRequests(), 2);
    ASSERT_TRUE(page->state()->error());
    EXPECT_TRUE(details(kSourceA).contains(QStringLiteral("Indexing in progress")));
    // The source kept from the earlier answer is still processing, which is why another poll is
    // armed despite the error.
    EXPECT_EQ(clock.pendingCount(), 1);
    advance(5'000);
    EXPECT_EQ(listRequests(), 3);
    // The next good answer clears the sentence, and as the source is ready now the polling ends.
    EXPECT_FALSE(page->state()->error());
    EXPECT_EQ(clock.pendingCount(), 0);
}

// --- The card's texts --------------------------------------------------------------------------

TEST(KnowledgeTexts, CountsPlacesKindsAndStatuses)
{
    // One source is changed step by step and each expectation rests on the fields set before it,
    // so the steps cannot be reordered freely.
    KnowledgeSourceReference source;
    source.name = QStringLiteral("Docs");
    source.scope = QStringLiteral("shared");
    // An indexed count means nothing without a total, so with no document count the text stays
    // unavailable.
    source.indexedCount = 4;
    EXPECT_EQ(knowledge_texts::counts(source), QStringLiteral("Counts unavailable"));
    source.indexedCount.reset();
    // Once the total is known, a missing indexed or chunk count reads as zero.
    source.documentCount = 5;
    EXPECT_EQ(knowledge_texts::counts(source), QStringLiteral("0/5 indexed · 0 chunks"));
    source.indexedCount = 3;
    source.chunkCount = 120;
    EXPECT_EQ(knowledge_texts::counts(source), QStringLiteral("3/5 indexed · 120 chunks"));

    source.status = QStringLiteral("idle");
    // The path is still unset here, which is what the root folder text stands for.
    EXPECT_EQ(knowledge_texts::details(source),
              QStringLiteral("Root folder  ·  Idle  ·  3/5 indexed · 120 chunks"));
    EXPECT_EQ(knowledge_texts::kindAndLocation(source, {}), QStringLiteral("Folder · Shared files"));

    source.referenceKind = QStringLiteral("attachment");
    source.targetKind = QStringLiteral("file");
    source.path = QStringLiteral("x/report.pdf");
    // An attachment is worded the same in either scope, and its details do not give away the
    // stored path.
    for (const char *scope : {"shared", "workspace"}) {
        source.scope = QString::fromLatin1(scope);
        source.botId = source.scope == u"workspace" ? std::optional(QStringLiteral("bot-1"))
                                                    : std::nullopt;
        EXPECT_EQ(knowledge_texts::kindAndLocation(source, {}),
                  QStringLiteral("File · Chat attachment"));
        EXPECT_TRUE(knowledge_texts::details(source).startsWith(QStringLiteral("Original chat file")));
    }

    source.referenceKind = QStringLiteral("path");
    source.targetKind = QStringLiteral("folder");
    source.scope = QStringLiteral("workspace");
    source.botId = QStringLiteral("bot-1");
    // With only bot-2 running, the bot of this source has no known name and its id is shown. As
    // soon as bot-1 is in the list, its name takes that place.
    EXPECT_EQ(knowledge_texts::kindAndLocation(source, {runningBot("bot-2", "Ada")}),
              QStringLiteral("Folder · Workspace · bot-1"));
    EXPECT_EQ(knowledge_texts::kindAndLocation(source, {runningBot("bot-1", "Ada")}),
              QStringLiteral("Folder · Workspace · Ada"));

    // Control and direction characters of a path cannot reach the screen.
    source.path = QStringLiteral("a\nb\u202Ec");
    // The line feed and the right-to-left override each become one replacement character, so a
    // path cannot break the line or reverse the text around it.
    EXPECT_TRUE(knowledge_texts::details(source).startsWith(QStringLiteral("a\uFFFDb\uFFFDc  ·")));

    // A missing status and an empty one get the same label.
    const QList<std::pair<std::optional<QString>, QString>> statuses = {
        {std::nullopt, QStringLiteral("Status unavailable")},
        {QString(), QStringLiteral("Status unavailable")},
        {QStringLiteral("idle"), QStringLiteral("Idle")},
        {QStringLiteral("ready"), QStringLiteral("Ready")},
        {QStringLiteral("partial"), QStringLiteral("Partially indexed")},
        {QStringLiteral("queued"), QStringLiteral("Indexing queued")},
        {QStringLiteral("processing"), QStringLiteral("Indexing in progress")},
        {QStringLiteral("failed"), QStringLiteral("Failed")},
    };
    for (const auto &[status, label] : statuses)
        EXPECT_EQ(knowledge_texts::friendlyStatus(status), label);
}

TEST(KnowledgeTexts, ErrorsAndDates)
{
    EXPECT_EQ(knowledge_texts::friendlySourceError(QStringLiteral("file_not_found")),
              QStringLiteral("A source file is missing. Check the original path, then reindex."));
    // Two different codes share one sentence, so this compares the results and not the wording.
    EXPECT_EQ(knowledge_texts::friendlySourceError(QStringLiteral("service_busy")),
              knowledge_texts::friendlySourceError(QStringLiteral("embedding_unavailable")));
    // A code the client does not know still gets a general sentence and is not shown raw.
    EXPECT_EQ(knowledge_texts::friendlySourceError(QStringLiteral("something_new")),
              QStringLiteral("Some content could not be indexed. Check the originals, then "
                             "reindex this source."));
    EXPECT_EQ(knowledge_texts::date(std::nullopt), QStringLiteral("—"));
    // Noon is taken in local time and converted to UTC, so the expected date holds in whatever
    // time zone the test runs.
    const QDateTime noon(QDate(2025, 3, 7), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(knowledge_texts::date(Instant::fromQDateTime(noon.toUTC())),
              QStringLiteral("03/07/2025"));
}

TEST_F(KnowledgeSettingsTest, ACardShowsItsErrorAndDates)
{
    answer("GET", kSourcesPath,
           sourcesJson({sourceJson(kSourceA, "Docs", "failed", true,
                                R"(,"error_code":"file_not_found","last_scan_at":1741348800)")}));
    openKnowledge();
    // On failure this prints the page's own error, which tells a rejected reply from an empty
    // list.
    ASSERT_EQ(page->state()->knowledgeSources().size(), 1)
        << page->state()->error().value_or(QString()).toStdString();
    EXPECT_TRUE(shows(
        QStringLiteral("A source file is missing. Check the original path, then reindex.")));
    // Only the start and end of the line are compared, so the scan date itself is not pinned here.
    // The dash at the end comes from the missing indexing time.
    bool dated = false;
    for (QLabel *label : page->findChildren<QLabel *>())
        dated = dated || (label->text().startsWith(QStringLiteral("Last scan ")) &&
                          label->text().endsWith(QStringLiteral(" · Last indexed —")));
    EXPECT_TRUE(dated);
}

// --- The form ----------------------------------------------------------------------------------

TEST_F(KnowledgeSettingsTest, TheFormRefusesUnsafePathsAndSendsCleanOnesAsTyped)
{
    answer("GET", kSourcesPath, sourcesJson({}));
    openKnowledge();
    click(QStringLiteral("settings-add-folder-source"));
    AccountSettingsPageState &state = *page->state();
    state.sourceName()->setText(QStringLiteral("  Docs  "));
    // An absolute path, a backslash, a parent segment and a leading dot segment are all refused
    // before anything is sent.
    for (const char *path : {"/x", "a\\b", "a/../b", "./a"}) {
        SCOPED_TRACE(path);
        state.sourcePath()->setText(QString::fromLatin1(path));
        click(QStringLiteral("settings-create-folder-source"));
        EXPECT_EQ(state.error(), QStringLiteral("Enter a relative folder path."));
    }
    EXPECT_TRUE(changes().isEmpty());

    // These two have an empty segment, in the middle or at the end. They are refused as well, but
    // with another sentence.
    for (const char *path : {"a//b", "a/"}) {
        state.sourcePath()->setText(QString::fromLatin1(path));
        click(QStringLiteral("settings-create-folder-source"));
        EXPECT_EQ(state.error(), QStringLiteral("The selected Knowledge source is invalid."));
    }
    EXPECT_TRUE(changes().isEmpty());

    answer("POST", kSourcesPath,
           R"({"source":)" + sourceJson(kSourceA, "Docs", "queued") + "}");
    // The blanks around the path and the name are trimmed before sending, while the path's inner
    // text goes out as typed.
    state.sourcePath()->setText(QStringLiteral(" docs/2024 "));
    click(QStringLiteral("settings-create-folder-source"));
    ASSERT_EQ(changes().size(), 1);
    const Json sent = Json::parse(changes().first().body.toStdString());
    EXPECT_EQ(sent["path"], "docs/2024");
    EXPECT_EQ(sent["name"], "Docs");
    EXPECT_EQ(sent["scope"], "shared");
    EXPECT_EQ(sent["target_kind"], "folder");
    // A shared source belongs to no bot, so the field is left out and not sent empty.
    EXPECT_FALSE(sent.contains("bot_id"));
    EXPECT_FALSE(state.sourceFormOpen());
    EXPECT_TRUE(state.sourceName()->text().isEmpty());
    EXPECT_EQ(state.knowledgeSources().size(), 1);
    EXPECT_EQ(clock.pendingCount(), 1); // the new source is queued

    // The path was cleared along with the form and is not filled in again. An empty path is valid
    // and goes out as an empty string, meaning the root.
    click(QStringLiteral("settings-add-folder-source"));
    state.sourceName()->setText(QStringLiteral("Root"));
    click(QStringLiteral("settings-create-folder-source"));
    ASSERT_EQ(changes().size(), 2);
    EXPECT_EQ(Json::parse(changes().last().body.toStdString())["path"], "");
}

// The fixture's bot list is empty at first, so a workspace source has no bot to belong to.
TEST_F(KnowledgeSettingsTest, AWorkspaceSourceNeedsARunningBot)
{
    answer("GET", kSourcesPath, sourcesJson({}));
    openKnowledge();
    click(QStringLiteral("settings-empty-add-folder"));
    AccountSettingsPageState &state = *page->state();
    state.setSourceScope(QStringLiteral("workspace"));
    settle();
    EXPECT_TRUE(shows(QStringLiteral("Start one of your bots to add a workspace source.")));
    auto *start = find<QPushButton>(QStringLiteral("settings-create-folder-source"));
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("settings-source-bot-none")));
    state.sourceName()->setText(QStringLiteral("Notes"));
    // The button is disabled, so the creation is called directly to check that the state refuses
    // on its own and does not rely on the button.
    home_tasks::detach(state.createFolderSource(), "test");
    settle();
    EXPECT_EQ(state.error(), QStringLiteral("Enter a name and choose a running bot."));

    // A bot that starts is chosen when the page is told of it.
    bots = {runningBot("bot-7", "Ada")};
    // The new bot reaches the page only through new inputs, and as the scope is still workspace it
    // is chosen without a click.
    page->setInputs(knowledgeInputs());
    settle();
    EXPECT_EQ(state.sourceBotId(), QStringLiteral("bot-7"));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("settings-source-bot-bot-7")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("settings-create-folder-source"))->isEnabled());
    state.setSourceScope(QStringLiteral("shared"));
    // Going back to the shared scope drops the chosen bot, so it cannot be sent with a shared
    // source.
    EXPECT_FALSE(state.sourceBotId());
}

// --- The list ----------------------------------------------------------------------------------

TEST_F(KnowledgeSettingsTest, TheHeadingCountsToTheLimitAndTheAddButtonsStayEnabled)
{
    answer("GET", kSourcesPath, sourcesJson({}));
    openKnowledge();
    EXPECT_TRUE(shows(QStringLiteral("Knowledge sources (0/20)")));
    EXPECT_TRUE(shows(QStringLiteral("Give your bots a reference library")));

    QList<QByteArray> twenty;
    // Starting at 10 keeps the appended number at two digits: the ids end in 10 to 29, and the
    // last group always has its twelve characters.
    for (int i = 0; i < 20; ++i)
        twenty.append(sourceJson(QByteArray("00000000-0000-4000-8000-0000000000") +
                                     QByteArray::number(10 + i),
                                 "Folder", "ready"));
    server.clearReplies();
    answer("GET", kSourcesPath, sourcesJson(twenty));
    click(QStringLiteral("settings-refresh"));
    // A refresh loads quietly: the page shows no progress to wait for.
    processEventsUntil([&] { return page->state()->knowledgeSources().size() == 20; });
    settle();
    ASSERT_EQ(page->state()->knowledgeSources().size(), 20)
        << page->state()->error().value_or(QString()).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("Knowledge sources (20/20)")));
    // Reaching the limit does not disable the button.
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("settings-add-folder-source"))->isEnabled());
}

// A long list's frame left for another section goes unseen at once and is deleted later; the
// section shown instead works meanwhile.
TEST_F(KnowledgeSettingsTest, ALeftListsFrameIsHiddenAtOnceAndDeletedLater)
{
    QList<QByteArray> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(sourceJson(QByteArray("00000000-0000-4000-8000-0000000000") +
                                     QByteArray::number(10 + i),
                                 "Folder", "ready"));
    answer("GET", kSourcesPath, sourcesJson(twenty));
    openKnowledge();
    // The pointers watch the frame and a button inside it, so their deletion can be observed
    // without touching freed memory.
    const QPointer<QWidget> frame = find(QStringLiteral("settings-section-page-knowledge"));
    ASSERT_TRUE(frame);
    const QPointer<QWidget> add = find(QStringLiteral("settings-add-folder-source"));
    ASSERT_TRUE(add);

    answer("GET", "/v1/account/alerts", R"({"phone":"+15551230000"})");
    page->setInputs(knowledgeInputs(Section::alerts));
    // No events are processed between the new inputs and these checks, so the frame has to
    // disappear from view within setInputs itself. The pointer below shows that it still exists.
    EXPECT_FALSE(find(QStringLiteral("settings-section-page-knowledge")));
    EXPECT_FALSE(shows(QStringLiteral("Knowledge sources (20/20)")));
    EXPECT_TRUE(frame);
    ASSERT_TRUE(processEventsUntil(
        [&] { return find(QStringLiteral("alerts-phone")) != nullptr; }));
    ASSERT_TRUE(processEventsUntil([&] { return frame.isNull(); }));
    // The button was a descendant of the frame and is deleted with it.
    EXPECT_FALSE(add);
    EXPECT_TRUE(find(QStringLiteral("alerts-phone")));
}

TEST_F(KnowledgeSettingsTest, OnlyTheHeadingsAddButtonClearsTheNotice)
{
    answer("GET", kSourcesPath, sourcesJson({}));
    openKnowledge();
    AccountSettingsPageState &state = *page->state();
    // The error is set by hand, since no request has failed here.
    state.setError(QStringLiteral("Earlier trouble."));
    settle();
    // The button shown for an empty list opens the same form but leaves the notice alone. The form
    // is then cancelled so that the heading's button can be tried from the same state.
    click(QStringLiteral("settings-empty-add-folder"));
    EXPECT_EQ(state.error(), QStringLiteral("Earlier trouble."));
    click(QStringLiteral("settings-cancel-folder-source"));
    click(QStringLiteral("settings-add-folder-source"));
    EXPECT_FALSE(state.error());
}

TEST_F(KnowledgeSettingsTest, SwitchingTheFirstOfThreeMovesItToTheEnd)
{
    answer("GET", kSourcesPath,
           sourcesJson({sourceJson(kSourceA, "A", "ready"), sourceJson(kSourceB, "B", "ready"),
                     sourceJson(kSourceC, "C", "ready")}));
    openKnowledge();
    // The page takes over the source as the server returns it, so the reply carries the switch
    // already turned off.
    answer("PATCH", kSourcesPath + "/" + kSourceA,
           R"({"source":)" + sourceJson(kSourceA, "A", "ready", false) + "}");
    auto *toggle = find<QCheckBox>(QStringLiteral("knowledge-enabled-") + QString::fromLatin1(kSourceA));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("A"));
    toggle->click();
    settle();
    ASSERT_EQ(changes().size(), 1);
    EXPECT_EQ(Json::parse(changes().first().body.toStdString())["enabled"], false);
    // A changed source is put at the end: A, B, C becomes B, C, A.
    EXPECT_EQ(order(), (QStringList{QString::fromLatin1(kSourceB), QString::fromLatin1(kSourceC),
                                    QString::fromLatin1(kSourceA)}));
    EXPECT_FALSE(page->state()->knowledgeSources().last().enabled);

    // Reindexing returns a processing source, which also moves and starts the poll.
    answer("POST", kSourcesPath + "/" + kSourceB + "/reindex",
           R"({"source":)" + sourceJson(kSourceB, "B", "processing") + "}");
    click(QStringLiteral("knowledge-reindex-") + QString::fromLatin1(kSourceB));
    // The same rule applied to B turns B, C, A into C, A, B.
    EXPECT_EQ(order().last(), QString::fromLatin1(kSourceB));
    EXPECT_EQ(clock.pendingCount(), 1);
}

TEST_F(KnowledgeSettingsTest, RemovalAsksFirstAndSendsNothingWhenDismissed)
{
    answer("GET", kSourcesPath,
           sourcesJson({sourceJson(kSourceA, "A", "ready"), sourceJson(kSourceB, "B", "ready")}));
    openKnowledge();
    find<QPushButton>(QStringLiteral("knowledge-remove-") + QString::fromLatin1(kSourceA))->click();
    QDialog *dialog = confirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove this source from Knowledge?"));
    // Escape dismisses the dialog without confirming, so no request may go out and both sources
    // stay.
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(page->state()->knowledgeSources().size(), 2);

    // The deletion gets its reply only now, after the dismissed attempt has been checked.
    answer("DELETE", kSourcesPath + "/" + kSourceA, R"({"removed":true})");
    find<QPushButton>(QStringLiteral("knowledge-remove-") + QString::fromLatin1(kSourceA))->click();
    dialog = confirmation();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("settings-confirm-ok"))->click();
    // The source leaves the list only after the server has answered, so the test waits for the
    // shorter list.
    processEventsUntil([&] { return page->state()->knowledgeSources().size() == 1; });
    settle();
    EXPECT_EQ(changes().size(), 1);
    EXPECT_EQ(order(), QStringList{QString::fromLatin1(kSourceB)});
}

} // namespace
} // namespace orvo::test
