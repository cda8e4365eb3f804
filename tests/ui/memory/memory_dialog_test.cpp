/*
 * Checks what the memory view, its list model, its form and its history dialog put on screen,
 * looking widgets up by object name. The first tests use a runner that contacts no server and hand
 * memories straight to the view's state, the model or a dialog. The later ones serve pages from a
 * fake control plane: replies are set first, the view is shown or clicked, and events are pumped
 * until the state has finished loading. Because panes are rebuilt and the old ones deleted later,
 * a test lets the detail pane settle before it looks for widgets there.
 */
#include "ui/memory/memory_dialog.h"

#include "ui/memory/memory_edit_dialog.h"
#include "ui/memory/memory_source_list.h"

#include "support/async.h"
#include "support/test_bots.h"
#include "ui/design/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The type and the forgotten flag decide which actions the detail pane offers, so they are the
// parameters; title, content and version stay the same.
MemorySource viewSource(const QString &id, const QString &type, bool forgotten)
{
    MemorySource source;
    source.id = id;
    source.visibility = QStringLiteral("private");
    source.sourceType = type;
    source.version = 3;
    source.forgotten = forgotten;
    source.title = QStringLiteral("Citation style");
    // The line break lets the tile test show that content is joined into one line.
    source.content = QStringLiteral("Cite every source.\nLink the page.");
    // A QDateTime made from a date and a time alone is in local time, so the expected 01/09/2026
    // does not depend on the machine's time zone.
    source.updatedAt = Instant::fromQDateTime(QDateTime(QDate(2026, 1, 9), QTime(15, 0)));
    return source;
}

// Finishes without running the step, so no gateway is needed and the list stays empty until a test
// selects something itself.
QCoro::Task<> viewNeverAnswers(std::function<QCoro::Task<>(ControlPlaneGateway &)>)
{
    co_return;
}

std::unique_ptr<MemoryDialog> memoryView(int width)
{
    const BotPtr bot = test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    // No registry and an empty close callback: these tests do not end the session.
    auto view =
        std::make_unique<MemoryDialog>(MemoryDialogInputs{bot, viewNeverAnswers, nullptr, {}});
    view->resize(width, 700);
    // Geometry is valid only after the widget is shown and its layout events have run, so both
    // happen before the view is returned.
    view->show();
    QApplication::processEvents();
    return view;
}

// Searches the whole tree below `view` and gives null when the name is absent or belongs to
// another widget type. Tests use that null to assert that a button is not there, so a misspelt key
// would make such a check pass.
template <typename T> T *memoryFind(QWidget *view, const char *key)
{
    return view->findChild<T *>(QString::fromLatin1(key));
}

TEST(MemoryTexts, StatusSearchAndChipTexts)
{
    struct Row {
        std::optional<QString> status;
        QString label;
        QString detail;
    };
    // No status means the index has not been read yet, which reads differently from "idle", an
    // index that does not exist.
    const QList<Row> rows = {
        {std::nullopt, "Checking memory index", ""},
        {"idle", "No memory index yet", ""},
        {"ready", "Memory index ready", ""},
        {"failed", "Memory index needs attention", "Your saved memories remain available below."},
        {"unavailable", "Memory search unavailable", "Check the server connection and try again."},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(memory_texts::statusLabel(row.status), row.label);
        EXPECT_EQ(memory_texts::statusDetail(row.status), row.detail);
    }
    EXPECT_EQ(memory_texts::searchStatusMessage(QStringLiteral("building")),
              QStringLiteral("Memory is being indexed. Try searching again shortly."));
    EXPECT_EQ(memory_texts::searchStatusMessage(QStringLiteral("queued")),
              QStringLiteral("Memory is being indexed. Try searching again shortly."));
    // A chip uses the title when there is one and falls back to "Source" when it is empty, with
    // the version in both.
    EXPECT_EQ(memory_texts::referenceChip({QStringLiteral("x"), 4, QStringLiteral("Style")}),
              QStringLiteral("Style · v4"));
    EXPECT_EQ(memory_texts::referenceChip({QStringLiteral("x"), 2, QString()}),
              QStringLiteral("Source v2"));
    EXPECT_EQ(memory_texts::searchHint(QStringLiteral("account_shared")),
              QStringLiteral("Search shared memory"));
    EXPECT_EQ(memory_texts::resultHeader(QStringLiteral("account_shared")),
              QStringLiteral("Search results · account shared"));
    EXPECT_EQ(memory_texts::scopeChip(QStringLiteral("private"), QStringLiteral("Nova")),
              QStringLiteral("Private to Nova"));
    // Half past midnight local time: ahead of UTC, formatting in UTC would give 01/08/2026
    // instead.
    EXPECT_EQ(memory_texts::formatDate(
                  Instant::fromQDateTime(QDateTime(QDate(2026, 1, 9), QTime(0, 30)))),
              QStringLiteral("01/09/2026"));
    MemorySource source =
        viewSource(QStringLiteral("a"), QStringLiteral("conversation_summary"), true);
    // The order is type, scope, version, then the forgotten mark, with underscores turned into
    // spaces.
    EXPECT_EQ(memory_texts::tags(source),
              (QStringList{"conversation summary", "private", "version 3", "forgotten"}));
}

// The widths 699 and 700 lie on either side of the switch from stacked to side by side, so a
// change of the limit by one pixel fails here.
TEST(MemoryDialogView, SideBySideFrom700Wide)
{
    for (const auto &[width, side] : {std::pair{699, false}, std::pair{700, true}}) {
        auto view = memoryView(width);
        EXPECT_EQ(view->isSideBySide(), side) << width;
        QWidget *list = memoryFind<QWidget>(view.get(), "memory-list-column");
        QWidget *detail = memoryFind<QWidget>(view.get(), "memory-detail-pane");
        if (side) {
            EXPECT_EQ(list->width(), 300);
            // 14 each side of the one-pixel divider.
            EXPECT_EQ(detail->geometry().left() - list->geometry().right() - 1, 29);
        } else {
            // QRect::bottom() is the last row inside the rectangle, top + height - 1, so the free
            // space between the two is the difference less one. The horizontal check above
            // subtracts one for the same reason: 14 + 1 + 14 = 29.
            EXPECT_EQ(detail->geometry().top() - list->geometry().bottom() - 1, 10);
            // The height shared 4 : 6, on a view tall enough for the list column's controls.
            view->resize(width, 1400);
            // The new height reaches the children only once the layout events have run.
            QApplication::processEvents();
            // 4 : 6 is about 0.667; the tolerance absorbs heights rounded to whole pixels.
            EXPECT_NEAR(double(list->height()) / detail->height(), 4.0 / 6.0, 0.02);
        }
    }
}

// The pane is rebuilt on each selection and the old one leaves by deleteLater, which a plain
// processEvents does not deliver.
void settleDetailPane()
{
    QApplication::processEvents();
    // A null receiver with this event type delivers the pending deletions of all objects, so a
    // widget found afterwards belongs to the current pane.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Goes through the three kinds of memory in one view: a manual one can be edited and forgotten, a
// learned one only forgotten, a forgotten one neither.
TEST(MemoryDialogView, TheDetailPaneFollowsTheSelectedMemory)
{
    auto view = memoryView(480);
    view->state().select(viewSource(QStringLiteral("a"), QStringLiteral("manual"), false));
    // Without this, a lookup could still find a button of the previous pane that is waiting to be
    // deleted.
    settleDetailPane();
    EXPECT_TRUE(memoryFind<QToolButton>(view.get(), "memory-edit"));
    EXPECT_TRUE(memoryFind<QToolButton>(view.get(), "memory-forget"));
    EXPECT_EQ(memoryFind<QLabel>(view.get(), "memory-updated")->text(),
              QStringLiteral("Updated 01/09/2026"));
    EXPECT_EQ(memoryFind<QToolButton>(view.get(), "memory-forget")->accessibleName(),
              QStringLiteral("Forget memory"));

    view->state().select(viewSource(QStringLiteral("b"), QStringLiteral("run_observation"), false));
    settleDetailPane();
    EXPECT_FALSE(memoryFind<QToolButton>(view.get(), "memory-edit"));
    EXPECT_TRUE(memoryFind<QToolButton>(view.get(), "memory-forget"));

    view->state().select(viewSource(QStringLiteral("c"), QStringLiteral("manual"), true));
    settleDetailPane();
    EXPECT_FALSE(memoryFind<QToolButton>(view.get(), "memory-edit"));
    EXPECT_FALSE(memoryFind<QToolButton>(view.get(), "memory-forget"));
    // The source still carries its text, so the pane has to go by the forgotten flag and not by
    // whether the content is empty.
    EXPECT_EQ(memoryFind<QPlainTextEdit>(view.get(), "memory-content")->toPlainText(),
              QStringLiteral("Content permanently erased."));
    // The button stays in the pane but is disabled, unlike edit and forget, which are left out.
    EXPECT_FALSE(memoryFind<QPushButton>(view.get(), "memory-history")->isEnabled());
}

TEST(MemoryDialogView, TilesReadTheirTitleAndOneContentLine)
{
    MemorySourceListModel model;
    QList<MemorySource> sources{viewSource(QStringLiteral("a"), QStringLiteral("manual"), false),
                                viewSource(QStringLiteral("b"), QStringLiteral("manual"), true)};
    // With its title cleared the first memory must read as "Untitled memory"; the second keeps its
    // title and shows the wording for erased content.
    sources[0].title.clear();
    model.show(sources);
    EXPECT_EQ(model.data(model.index(0), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Untitled memory, Cite every source. Link the page."));
    EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Citation style, Content erased"));
    // A further page inserts rows rather than resetting the list.
    int inserted = 0;
    // Counts signals, not rows. A model reset would emit none, and would make an attached view
    // lose its current item.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    sources.append(viewSource(QStringLiteral("c"), QStringLiteral("manual"), false));
    model.show(sources);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(MemoryEditForm, BlankContentKeepsTheFormOpenUntilEdited)
{
    // No source means a new memory, and the flag means it goes to the shared scope; only the two
    // together bring up the hint.
    MemoryEditDialog form(std::nullopt, true);
    form.show();
    EXPECT_TRUE(memoryFind<QLabel>(&form, "memory-shared-hint"));
    auto *content = memoryFind<QPlainTextEdit>(&form, "memory-content-field");
    auto *title = memoryFind<QLineEdit>(&form, "memory-title-field");
    // Spaces and a line break count as blank, not just an empty field.
    content->setPlainText(QStringLiteral("   \n "));
    memoryFind<QPushButton>(&form, "memory-edit-save")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isContentMissing());
    EXPECT_FALSE(memoryFind<QLabel>(&form, "memory-content-missing")->isHidden());
    // Typing is enough to take the notice away; it does not wait for the next save.
    content->setPlainText(QStringLiteral("  Prefers tables. "));
    EXPECT_TRUE(memoryFind<QLabel>(&form, "memory-content-missing")->isHidden());
    title->setText(QString(200, QLatin1Char('t')));
    // setText() respects the field's maximum length, so 200 characters are cut to 160.
    EXPECT_EQ(title->text().size(), 160);
    memoryFind<QPushButton>(&form, "memory-edit-save")->click();
    ASSERT_TRUE(form.input());
    // The accepted content is trimmed at both ends.
    EXPECT_EQ(form.input()->content, QStringLiteral("Prefers tables."));

    // Editing an existing memory shows no shared hint, even with the flag set, and names the
    // button for changes.
    MemoryEditDialog editing(viewSource(QStringLiteral("a"), QStringLiteral("manual"), false),
                             true);
    EXPECT_FALSE(memoryFind<QLabel>(&editing, "memory-shared-hint"));
    EXPECT_EQ(memoryFind<QPushButton>(&editing, "memory-edit-save")->text(),
              QStringLiteral("Save changes"));
}

TEST(MemoryHistory, AForgottenHistoryShowsNoVersions)
{
    MemorySourceHistory history;
    history.sourceId = QStringLiteral("a");
    history.forgotten = true;
    // A version is put in although the history is marked forgotten, to show that the flag wins
    // over the list.
    history.versions.append({1, QStringLiteral("t"), QStringLiteral("c"), Instant::nowUtc()});
    MemoryHistoryDialog dialog(history);
    EXPECT_EQ(memoryFind<QLabel>(&dialog, "memory-history-empty")->text(),
              QStringLiteral("This memory was forgotten; its history was erased."));
    EXPECT_FALSE(memoryFind<QLabel>(&dialog, "memory-history-version-1"));
}

} // namespace
} // namespace orvo

#include "core/json.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/gateway_fixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace orvo {
namespace {

// One memory of the private scope as the server sends it.
Json servedMemory(int n, const QString &title, const QString &content,
                  const char *type = "manual", int version = 1)
{
    // The id follows the same pattern as the one written out in the search hit further down, so
    // memory 1 is the source that hit refers to.
    return Json{
        {"id",
         QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')).toStdString()},
        {"visibility", "private"},
        {"source_type", type},
        {"version", version},
        {"forgotten", false},
        {"title", title.toStdString()},
        {"content", content.toStdString()},
        {"provenance", Json::object()},
        {"created_at", 1767225600},
        {"updated_at", 1767916800}};
}

// `sources` as the private scope's one page, beside a "ready" index.
void serveMemoryPage(test::FakeControlPlane &server, const Json &sources)
{
    // Has to run before the view is shown, since showing it starts the first load and both
    // requests go out then.
    server.reply("GET", "/v1/computers/nova/memory/sources",
                 test::ScriptedReply::json(200, json::dumpCompact(Json{{"sources", sources},
                                                                       {"truncated", false},
                                                                       {"next_cursor", nullptr}})));
    server.reply("GET", "/v1/computers/nova/memory/status",
                 test::ScriptedReply::json(
                     200, R"({"scope":"private","state":"active","status":"ready","revision":4})"));
}

// Adds nothing to the gateway fixture; it gives the picture test a suite name of its own.
class MemoryPictureTest : public test::GatewayTest {};

// The view over a believable page; ORVO_UPDATE_DOCS_IMAGES=1 saves docs/memory.png.
TEST_F(MemoryPictureTest, DrawsTheListAndTheSelectedMemory)
{
    // The picture shows the view as the window draws it: on the design theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Titles and contents are matched by position, nine of each, so an entry has to be added to or
    // removed from both lists together. The empty title at index 7 puts an untitled memory in the
    // picture.
    const QStringList titles = {
        "Citation style",        "Summary length", "Quarterly review dates", "Competitors to watch",
        "Preferred sources",     "Working hours",  "Report format",          "",
        "Energy storage project"};
    const QStringList contents = {
        "Cite every source with its title, publisher and year, and link the page when there is "
        "one.",
        "Keep summaries under 200 words unless asked for more.",
        "The quarterly review with the board happens in the first week of each quarter.",
        "Track Northwind Analytics, Brightline Labs and Fathom Research.",
        "Prefer primary sources: filings, regulator publications and peer-reviewed papers.",
        "The owner works from Lisbon, 9:00 to 18:00 local time.",
        "Reports open with a three-line summary, then a table of findings.",
        "The owner reads comparison tables first and often skips long prose.",
        "Compare grid-scale battery chemistries: LFP, sodium-ion and iron-air."};
    Json sources = Json::array();
    // Index 7, the untitled one, is also the only learned memory, and index 0, which is selected
    // below, is at version 3.
    for (int i = 0; i < titles.size(); ++i)
        sources.push_back(servedMemory(i + 1, titles[i], contents[i],
                                       i == 7 ? "conversation_summary" : "manual", i == 0 ? 3 : 1));
    serveMemoryPage(server, sources);
    // The lambda copies this pointer, not the owner. The view is local to the test, so it is
    // destroyed before the fixture and its gateway.
    test::ProbeGateway *probe = gateway.get();
    auto view = std::make_unique<MemoryDialog>(MemoryDialogInputs{
        test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova")),
        [probe](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) { return step(*probe); },
        nullptr,
        {}});
    view->resize(820, 600);
    view->show();
    // The list is empty until the first load ends, and first() on an empty list is not allowed, so
    // this must stop the test if it fails.
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->state().isLoading(); }));
    view->state().select(view->state().sources().first());
    QApplication::processEvents();
    EXPECT_EQ(memoryFind<QLabel>(view.get(), "memory-status-label")->text(),
              QStringLiteral("Memory index ready"));
    EXPECT_EQ(view->findChild<QListView *>(QStringLiteral("memory-list"))->model()->rowCount(), 9);
    const QImage image = view->grab().toImage();
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed: without a source directory the path would start at "/docs"
    // instead of inside the source tree.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save() does not create folders, so docs must exist first; mkpath() also succeeds
        // when it is already there.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/memory.png")));
    }
}


// The view over a page of two memories and a "ready" index, as the server answers it.
class MemoryServedViewTest : public test::GatewayTest {
protected:
    // Serves the page before the test body runs, so shownView() can load it straight away. A test
    // that wants other answers sets them after its view is up.
    MemoryServedViewTest()
    {
        Json sources = Json::array();
        for (int i = 1; i <= 2; ++i)
            sources.push_back(servedMemory(i, QStringLiteral("Citation style"),
                                           QStringLiteral("Cite every source.")));
        serveMemoryPage(server, sources);
    }

    // Returns a view whose first load is over and whose old panes are gone. Without a registry the
    // view has no session that could end.
    std::unique_ptr<MemoryDialog> shownView(std::shared_ptr<SessionRequestRegistry> registry = {})
    {
        test::ProbeGateway *probe = gateway.get();
        auto view = std::make_unique<MemoryDialog>(MemoryDialogInputs{
            test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova")),
            [probe](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
                return step(*probe);
            },
            std::move(registry), [this] { ++containerClosed; }});
        view->resize(480, 700);
        view->show();
        // An ASSERT would not compile here, as it returns without a value, so a timeout is
        // recorded and the test carries on.
        EXPECT_TRUE(test::processEventsUntil([&] { return !view->state().isLoading(); }));
        settleDetailPane();
        return view;
    }

    // The view's close callback writes here through `this`; views are locals of the tests, so they
    // are gone before this field is.
    int containerClosed = 0;
};

// Sends one search per verdict through the real field and compares the header, the hits, the
// centred message and the retry button.
TEST_F(MemoryServedViewTest, SearchResultsShowTheServersVerdict)
{
    // The empty title makes its chip fall back to "Source v2".
    const Json hit{
        {"kind", "fact"},
        {"text", "Nova cites sources."},
        {"source_refs",
         Json::array({Json{{"source_id", "00000000-0000-4000-8000-000000000001"},
                           {"source_type", "manual"},
                           {"version", 2},
                           {"title", ""}}})}};
    struct Case {
        const char *status;
        bool withHit;
        const char *header;  // none: no header line
        const char *message; // the centred text instead of hits, if any
        bool retry;
    };
    // "ready" appears twice, as its text depends on whether there are hits. "building" comes with
    // a hit on purpose: the message must replace it. Only "failed" offers a retry.
    const QList<Case> cases = {
        {"ready", false, nullptr, "No matching memories.", false},
        {"ready", true, "Search results · private", nullptr, false},
        {"partial", true, "Some memory scopes could not be searched.", nullptr, false},
        {"truncated", true, "Showing the strongest matches.", nullptr, false},
        {"building", true, nullptr, "Memory is being indexed. Try searching again shortly.", false},
        {"failed", false, nullptr,
         "Memory indexing failed. Retry indexing after checking server status.", true},
    };
    auto view = shownView();
    auto *field = memoryFind<QLineEdit>(view.get(), "memory-search-field");
    for (const Case &c : cases) {
        answer("POST", "/v1/computers/nova/memory/search",
               json::dumpCompact(Json{{"status", c.status},
                                      {"hits", c.withHit ? Json::array({hit}) : Json::array()},
                                      {"context", ""}}));
        // Drops the previous round's result; otherwise the wait below could be satisfied by it
        // before the new answer arrives.
        view->state().clearSearch();
        field->setText(QStringLiteral("cite"));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return view->state().searchResult() && !view->state().isBusy(); }))
            << c.status;
        settleDetailPane();
        auto *header = memoryFind<QLabel>(view.get(), "memory-search-header");
        // A missing header becomes a null QString, which compares equal to the empty string used
        // for cases without one.
        EXPECT_EQ(header ? header->text() : QString(), QString::fromUtf8(c.header ? c.header : ""))
            << c.status;
        // Hits are expected only when no message takes their place, so the "building" case expects
        // none despite the hit it was sent.
        const bool hits = c.withHit && !c.message;
        EXPECT_EQ(memoryFind<QWidget>(view.get(), "memory-hit-0") != nullptr, hits) << c.status;
        if (hits) {
            EXPECT_EQ(memoryFind<QPushButton>(view.get(), "memory-hit-chip-0-0")->text(),
                      QStringLiteral("Source v2"));
        }
        // The centred text has two possible labels, one for no matches and one for the server's
        // status. Whichever is present is compared, and neither counts as an empty text.
        auto *none = memoryFind<QLabel>(view.get(), "memory-search-none");
        auto *status = memoryFind<QLabel>(view.get(), "memory-search-status");
        const QString shown = none ? none->text() : status ? status->text() : QString();
        EXPECT_EQ(shown, QString::fromUtf8(c.message ? c.message : "")) << c.status;
        EXPECT_EQ(memoryFind<QPushButton>(view.get(), "memory-search-retry") != nullptr, c.retry)
            << c.status;
        // The detail pane offers only the way back.
        EXPECT_TRUE(memoryFind<QPushButton>(view.get(), "memory-back")) << c.status;
    }
}

TEST_F(MemoryServedViewTest, TheScopeNoteAndTheEmptyLists)
{
    auto view = shownView();
    EXPECT_TRUE(memoryFind<QLabel>(view.get(), "memory-shared-note")->isHidden());
    // Set before the click, because the scope change asks for the list and the status again.
    answer("GET", "/v1/computers/nova/memory/sources",
           R"({"sources":[],"truncated":false,"next_cursor":null})");
    answer("GET", "/v1/computers/nova/memory/status",
           R"({"scope":"account_shared","state":"active","status":"idle","revision":1})");
    memoryFind<QPushButton>(view.get(), "memory-scope-shared")->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->state().isLoading(); }));
    QApplication::processEvents();
    auto *note = memoryFind<QLabel>(view.get(), "memory-shared-note");
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(),
              QStringLiteral("Account-shared memories can be recalled by any bot in this account."));
    // The pointer is used again after the second load, which relies on the label being updated in
    // place and not rebuilt.
    auto *empty = memoryFind<QLabel>(view.get(), "memory-empty");
    EXPECT_EQ(empty->text(), QStringLiteral("Nothing saved here yet."));
    EXPECT_EQ(memoryFind<QLabel>(view.get(), "memory-status-label")->text(),
              QStringLiteral("No memory index yet"));
    // Ticking the box loads the list again and changes the wording for an empty list, since
    // forgotten memories are now included too.
    memoryFind<QCheckBox>(view.get(), "memory-show-forgotten")->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->state().isLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(empty->text(), QStringLiteral("No saved memories in this scope."));
    const QList<test::RecordedRequest> sent = server.requests();
    // The record also holds the requests of the first load and of the scope change, so the one
    // with the flag is searched for and not expected at a fixed place.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const test::RecordedRequest &r) {
        return r.query.contains("include_forgotten=true");
    }));
}

TEST_F(MemoryServedViewTest, TheEndOfTheSessionClosesTheOpenFormUnanswered)
{
    auto registry = std::make_shared<SessionRequestRegistry>();
    auto view = shownView(registry);
    memoryFind<QToolButton>(view.get(), "memory-add")->click();
    // A QPointer turns null when the dialog is destroyed, which makes its deletion visible below.
    // The click has already returned, so the form does not block the test while it is open.
    QPointer<QDialog> form = memoryFind<QDialog>(view.get(), "memory-edit-dialog");
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    // With content in the field a save would be accepted, so the absence of a request shows that
    // the form was closed without an answer.
    memoryFind<QPlainTextEdit>(form, "memory-content-field")->setPlainText(QStringLiteral("x"));
    server.clearRequests();
    registry->closeAll();
    // The form may leave by deferred deletion, so it has to be delivered before the pointer is
    // checked.
    settleDetailPane();
    EXPECT_FALSE(form);
    EXPECT_EQ(containerClosed, 1);
    EXPECT_TRUE(view->state().hasEnded());
    QApplication::processEvents();
    // Events are processed once more first, so a request started by the closing form would have
    // been seen.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
