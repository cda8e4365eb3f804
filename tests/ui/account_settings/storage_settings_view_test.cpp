/*
 * Tests the storage section at two levels. StorageViewTest builds the view straight from hand-made
 * AccountStorage values and checks row order, bar fractions, wording and folder buttons. The
 * SettingsPageTest cases send JSON through the fake server instead, so parsing, loading,
 * refreshing and the page's layout are covered too. Both levels check that a folder button hands
 * back the folder it stands beside.
 */
#include "settings_page_fixture.h"

#include "ui/account_settings/storage_settings_view.h"

namespace orvo::test {
namespace {

using Section = AccountSettingsSection;
using UsageRows = QList<std::pair<QString, std::int64_t>>;

// Leaves percent, measuredAt and complete at their defaults, so a test that does not set them sees
// the view of an unmeasured, incomplete report.
AccountStorage storageOf(std::int64_t shared, QList<StorageBotUsage> bots, std::int64_t recent)
{
    AccountStorage storage;
    storage.usedLabel = QStringLiteral("1 GB");
    storage.limitLabel = QStringLiteral("10 GB");
    storage.sharedFilesBytes = shared;
    storage.bots = std::move(bots);
    storage.recentChangesBytes = recent;
    return storage;
}

StorageBotUsage botUsage(const char *id, std::int64_t files, std::int64_t computer,
                         std::int64_t email)
{
    return StorageBotUsage{QString::fromLatin1(id), files, computer, email};
}

StorageFolder folderAt(const char *location, std::optional<QString> bot, const char *path,
                       bool openable)
{
    StorageFolder folder;
    folder.location = QString::fromLatin1(location);
    folder.botId = std::move(bot);
    folder.path = QString::fromLatin1(path);
    folder.bytes = 5'000'000;
    folder.openable = openable;
    return folder;
}

class StorageViewTest : public ::testing::Test {
protected:
    StorageViewTest() { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    // Only "nova" gets a display name, so any other bot id, such as "ghost", shows how the view
    // falls back to the raw id. The callbacks capture the fixture, which outlives the returned
    // view.
    std::unique_ptr<StorageSettingsView> view(AccountStorage storage)
    {
        StorageSettingsViewInputs inputs;
        inputs.storage = std::move(storage);
        inputs.botNames = {{QStringLiteral("nova"), QStringLiteral("Nova")}};
        inputs.onOpenFolder = [this](StorageFolder folder) { opened.append(folder.path); };
        // A fixed clock keeps relative times such as "Updated just now" independent of when the
        // test runs.
        inputs.now = [this] { return now; };
        auto made = std::make_unique<StorageSettingsView>(std::move(inputs));
        made->resize(700, 900);
        made->show();
        return made;
    }
    // Hidden labels are left out, so a text found here is one the view really presents.
    static QStringList texts(const QWidget &widget)
    {
        QStringList all;
        for (const QLabel *label : widget.findChildren<QLabel *>())
            if (label->isVisibleTo(&widget))
                all.append(label->text());
        return all;
    }

    Instant now = Instant::fromMillis(1'800'000'000'000, true);
    QStringList opened;
};

TEST_F(StorageViewTest, TheRowsKeepWhatCountsLargestFirst)
{
    // Recent changes of 500,000 bytes with nothing else stored give no row at all, and the view
    // falls back to its empty notice.
    EXPECT_TRUE(view(storageOf(0, {}, 500'000))->rows().isEmpty());
    EXPECT_TRUE(texts(*view(storageOf(0, {}, 500'000))).contains(QStringLiteral("Nothing is stored yet.")));

    // Zero amounts drop out: Nova's email, and the files and email of "ghost". The rest sort by
    // signed size, so the shrinkage of 2,000,000 comes last although its magnitude equals that of
    // the "ghost" computer row.
    const UsageRows rows =
        view(storageOf(3'000'000, {botUsage("nova", 4'000'000, 1'000'000, 0),
                                   botUsage("ghost", 0, 2'000'000, 0)},
                       -2'000'000))
            ->rows();
    EXPECT_EQ(rows, (UsageRows{{QStringLiteral("Nova — files"), 4'000'000},
                          {QStringLiteral("Shared files"), 3'000'000},
                          {QStringLiteral("ghost — computer"), 2'000'000},
                          {QStringLiteral("Nova — computer"), 1'000'000},
                          {QStringLiteral("Recent changes"), -2'000'000}}));

    // The minus sign is U+2212, not the ASCII hyphen. Bars scale by magnitude against the largest
    // row: 4,000,000 fills its bar, and -2,000,000 gives 2/4 = 0.5 rather than a negative
    // fraction.
    auto shown = view(storageOf(0, {botUsage("nova", 4'000'000, 0, 0)}, -2'000'000));
    EXPECT_TRUE(texts(*shown).contains(QStringLiteral("\u22122 MB")));
    QList<StorageBar *> bars;
    for (StorageBar *bar : shown->findChildren<StorageBar *>())
        if (bar->objectName().isEmpty())
            bars.append(bar);
    ASSERT_EQ(bars.size(), 2);
    EXPECT_DOUBLE_EQ(bars[0]->fraction(), 1.0);
    EXPECT_DOUBLE_EQ(bars[1]->fraction(), 0.5);
}

TEST_F(StorageViewTest, TheTotalBarIsClampedAndTheLinesCapitalized)
{
    // 130 and -5 lie outside the range and are held to a full and an empty bar; 42 passes through
    // as 0.42.
    const QList<std::pair<int, double>> percents = {{130, 1.0}, {-5, 0.0}, {42, 0.42}};
    for (const auto &[percent, fraction] : percents) {
        AccountStorage storage = storageOf(0, {}, 0);
        storage.percent = percent;
        auto shown = view(storage);
        auto *bar = shown->findChild<StorageBar *>(QStringLiteral("storage-total-bar"));
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->fraction(), fraction) << percent;
        EXPECT_TRUE(texts(*shown).contains(QStringLiteral("Not measured yet")));
        EXPECT_TRUE(texts(*shown).contains(
            QStringLiteral("Some items couldn't be measured; figures may be low.")));
    }
    // With a measuring time equal to the fixed clock and the report marked complete, the age line
    // replaces "Not measured yet" and the warning about low figures disappears.
    AccountStorage measured = storageOf(0, {}, 0);
    measured.measuredAt = now;
    measured.complete = true;
    const QStringList shownTexts = texts(*view(measured));
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("Updated just now")));
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("1 GB of 10 GB used")));
    EXPECT_FALSE(shownTexts.contains(
        QStringLiteral("Some items couldn't be measured; figures may be low.")));
}

TEST_F(StorageViewTest, FoldersAreNamedForPeopleAndOpenOnlyWhereAllowed)
{
    // The friendly name replaces the hidden folder only at the start of the path, and what follows
    // is kept. The same name deeper down, as in "docs/.orvo-previews", stays untouched.
    EXPECT_EQ(StorageSettingsView::folderLabel(QStringLiteral(".orvo-previews/report")),
              QStringLiteral("Document previews/report"));
    EXPECT_EQ(StorageSettingsView::folderLabel(QStringLiteral(".orvo-attachments")),
              QStringLiteral("Chat attachments"));
    EXPECT_EQ(StorageSettingsView::folderLabel(QStringLiteral("docs/.orvo-previews")),
              QStringLiteral("docs/.orvo-previews"));

    AccountStorage storage = storageOf(0, {}, 0);
    StorageFolder hidden = folderAt("workspace", QStringLiteral("nova"), ".orvo-previews/report", true);
    hidden.openable = false; // what the reader makes of a hidden folder
    storage.largestFolders = {folderAt("shared", std::nullopt, "handbook", true), hidden,
                              folderAt("workspace", QStringLiteral("ghost"), "exports", true)};
    auto shown = view(storage);
    const QStringList all = texts(*shown);
    EXPECT_TRUE(all.contains(QStringLiteral("Shared")));
    EXPECT_TRUE(all.contains(QStringLiteral("Nova")));
    EXPECT_TRUE(all.contains(QStringLiteral("ghost")));
    EXPECT_TRUE(all.contains(QStringLiteral("Document previews/report")));
    // Buttons are numbered by the folder's place in the report, not by how many can be opened:
    // folder 1 has none, and the next is still number 2.
    EXPECT_FALSE(shown->findChild<QPushButton *>(QStringLiteral("storage-open-1")));
    auto *open = shown->findChild<QPushButton *>(QStringLiteral("storage-open-2"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open exports in Files"));
    // Clicked out of report order, so the recorded paths prove each button is tied to its own
    // folder.
    open->click();
    shown->findChild<QPushButton *>(QStringLiteral("storage-open-0"))->click();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("exports"), QStringLiteral("handbook")}));
}

// --- The section in the page -----------------------------------------------------------------

TEST_F(SettingsPageTest, AServerWithoutStorageShowsThePlainNoticeAndHandsNone)
{
    // Both a missing route and an unavailable service must end in the same notice, not in an error
    // that depends on the status.
    for (const int status : {404, 503}) {
        server.clearReplies();
        answer("GET", "/v1/account/storage", R"({"error":{"message":"no"}})", status);
        QList<std::optional<AccountStorage>> handed;
        AccountSettingsPageInputs in = inputs(Section::storage);
        in.onStorageLoaded = [&](std::optional<AccountStorage> storage) { handed.append(storage); };
        // A new page for each status, so the notice seen for 503 cannot be left over from 404.
        page = std::make_unique<AccountSettingsPage>();
        page->resize(900, 1200);
        page->show();
        page->setInputs(std::move(in));
        settle();
        EXPECT_TRUE(shows(QStringLiteral("Storage details need a newer Orvo server."))) << status;
        // The callback runs once even on failure, with an empty value, so its receiver learns that
        // there is no storage to show.
        ASSERT_EQ(handed.size(), 1);
        EXPECT_FALSE(handed.first());
    }

    // The page that just showed the 503 notice is kept, so this checks recovery: after a refresh
    // the notice must give way to the total.
    server.clearReplies();
    answer("GET", "/v1/account/storage",
           R"({"storage":{"used_label":"2 GB","limit_label":"10 GB","percent":20,"breakdown":{"shared_files_bytes":2000000000}}})");
    QList<std::optional<AccountStorage>> handed;
    AccountSettingsPageInputs in = inputs(Section::storage);
    in.onStorageLoaded = [&](std::optional<AccountStorage> storage) { handed.append(storage); };
    page->setInputs(std::move(in));
    click(QStringLiteral("settings-refresh"));
    // A refresh loads quietly: the page shows no progress to wait for.
    processEventsUntil([&] { return find(QStringLiteral("storage-total")) != nullptr; });
    settle();
    EXPECT_TRUE(find(QStringLiteral("storage-total")));
    EXPECT_FALSE(shows(QStringLiteral("Storage details need a newer Orvo server.")));
    // Setting the inputs and refreshing may each hand over a report, so only the last one is
    // examined.
    ASSERT_FALSE(handed.isEmpty());
    ASSERT_TRUE(handed.last());
    EXPECT_EQ(handed.last()->sharedFilesBytes, 2'000'000'000);
}

TEST_F(SettingsPageTest, TheLargestFoldersShowInTheReportsOrderAndOpenInFiles)
{
    answer("GET", "/v1/account/storage",
           R"({"storage":{"used_label":"2 GB","limit_label":"10 GB","percent":20,)"
           R"("largest_folders":[)"
           R"({"location":"shared","path":"handbook","bytes":3000000,"openable":true},)"
           R"({"location":"workspace","bot_id":"nova","path":".orvo-previews/report","bytes":2000000,"openable":false},)"
           R"({"location":"workspace","bot_id":"nova","path":"exports","bytes":1000000,"openable":true}]}})");
    QStringList opened;
    AccountSettingsPageInputs in = inputs(Section::storage);
    in.botNames = {{QStringLiteral("nova"), QStringLiteral("Nova")}};
    in.onOpenStorageFolder = [&](StorageFolder folder) { opened.append(folder.path); };
    page->setInputs(std::move(in));
    settle();
    // Positions are mapped to the page, so rows can be compared even if they sit in different
    // containers.
    QList<int> tops;
    for (const char *key : {"storage-folder-0", "storage-folder-1", "storage-folder-2"}) {
        QWidget *row = find(QString::fromLatin1(key));
        ASSERT_TRUE(row) << key;
        tops.append(row->mapTo(page.get(), QPoint()).y());
    }
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
    // The name gives label, owner and then more after the comma; matching the prefix leaves the
    // rest free.
    EXPECT_TRUE(find(QStringLiteral("storage-folder-1"))
                    ->accessibleName()
                    .startsWith(QStringLiteral("Document previews/report, Nova, ")));
    // The app's own hidden folder does not open.
    EXPECT_FALSE(find(QStringLiteral("storage-open-1")));
    click(QStringLiteral("storage-open-2"));
    click(QStringLiteral("storage-open-0"));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("exports"), QStringLiteral("handbook")}));
}

// A report of many bots: the page shows every usage row once, largest first from the top down,
// each below the one before it, however the card groups them.
TEST_F(SettingsPageTest, ALongUsageCardShowsEveryRowInOrder)
{
    QByteArray bots;
    for (int i = 0; i < 20; ++i) {
        // For i = 0 the amounts are 41, 21 and 1 MB, for i = 19 they are 60, 40 and 20 MB. With no
        // ties, the sorted order has a single right answer.
        if (i > 0)
            bots += ',';
        // Files 41..60 MB, computer 21..40 MB and e-mail 1..20 MB: 60 distinct amounts.
        bots += QByteArray(R"({"bot_id":"bot-)") + QByteArray::number(i) +
                R"(","files_bytes":)" + QByteArray::number((41 + i) * 1'000'000LL) +
                R"(,"computer_bytes":)" + QByteArray::number((21 + i) * 1'000'000LL) +
                R"(,"email_bytes":)" + QByteArray::number((1 + i) * 1'000'000LL) + "}";
    }
    // The shared 90 MB exceeds every bot amount, so that row must lead the list.
    answer("GET", "/v1/account/storage",
           R"({"storage":{"used_label":"2 GB","limit_label":"10 GB","percent":20,)"
           R"("breakdown":{"shared_files_bytes":90000000,"bots":[)" + bots + "]}}}");
    open(Section::storage);

    QStringList shown;
    // Starting at -1 lets the first row pass even at the very top of the page.
    int lastTop = -1;
    int lastBottom = -1;
    // One shared row plus 20 bots times three kinds makes 61 rows. The report gives no recent
    // changes, so there is no row for them.
    for (int i = 0; i < 61; ++i) {
        QWidget *row = find(QStringLiteral("storage-usage-") + QString::number(i));
        ASSERT_TRUE(row) << i;
        const int top = row->mapTo(page.get(), QPoint()).y();
        EXPECT_GT(top, lastTop) << i;
        // A row may touch the one above but not overlap it; the height check keeps collapsed rows
        // from passing.
        EXPECT_GE(top, lastBottom) << i;
        EXPECT_GT(row->height(), 0) << i;
        lastTop = top;
        lastBottom = top + row->height();
        shown.append(row->accessibleName());
    }
    EXPECT_FALSE(find(QStringLiteral("storage-usage-61")));
    // Spot checks at the group edges: rows 1 to 20 are files, 21 to 40 computer and 41 to 60
    // email, each running from bot-19 down to bot-0.
    EXPECT_EQ(shown.first(), QStringLiteral("Shared files, 90 MB"));
    EXPECT_EQ(shown.at(1), QStringLiteral("bot-19 — files, 60 MB"));
    EXPECT_EQ(shown.at(20), QStringLiteral("bot-0 — files, 41 MB"));
    EXPECT_EQ(shown.at(21), QStringLiteral("bot-19 — computer, 40 MB"));
    EXPECT_EQ(shown.last(), QStringLiteral("bot-0 — email, 1 MB"));
}

} // namespace
} // namespace orvo::test
