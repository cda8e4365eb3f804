/*
 * Shows the account's storage report as three cards: the total, what uses the space, and the
 * largest folders. There are two routes to them: StorageSettingsView builds everything in its
 * constructor, while the settings page registers cards and rows as separate parts that call the
 * same static builders. loadStorage fetches the report, records it in the page state inside a
 * rebuild and raises a counter. The storage body reads that state and puts the counter into its
 * signature, so a new report remakes the cards. Both routes compute the sorted usage rows and
 * their largest amount before making a row, because the bars are scaled against that amount.
 */
#include "ui/account_settings/storage_settings_view.h"

#include "ui/account_pages/page_frame.h"

#include "services/control_plane/account_storage/account_storage_gateway.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/frame/storage_meter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace orvo {
namespace {

using design::Role;
using design::TextRole;

// More than a label: usageAmount recognises the row by this exact text and gives it a sign. Bot
// rows always end in a suffix such as " — files", so a bot of the same name is not mistaken for
// it.
const QString kRecentChanges = QStringLiteral("Recent changes");
constexpr std::int64_t kListedRecentChanges = 999'999; // smaller changes are not listed
constexpr int kAmountWidth = 84;
constexpr int kOpenSlotWidth = 120;

QString capitalized(const QString &text)
{
    // Only the first character changes, so "updated today" becomes "Updated today". An empty text
    // stays empty, as left and mid accept a text shorter than asked for.
    return text.left(1).toUpper() + text.mid(1);
}

// A title in small capitals above its children, on a rounded card.
QWidget *storageCard(const QString &title, QVBoxLayout **column, QWidget *parent)
{
    auto *card = new QWidget(parent);
    // The object name comes from the title: "Largest folders" gives
    // "storage-card-largest-folders". Rewording a title therefore also changes the name that style
    // sheets or lookups would use.
    card->setObjectName(QStringLiteral("storage-card-") + title.toLower().replace(u' ', u'-'));
    card->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(card, design::Variant::card);
    card->setAccessibleName(title);
    *column = new QVBoxLayout(card);
    (*column)->setContentsMargins(16, 14, 16, 16);
    (*column)->setSpacing(10);
    // Only the visible heading is in capitals; the accessible name set above keeps the normal
    // spelling.
    QLabel *heading =
        design::textLabel(title.toUpper(), TextRole::labelSmall, card, nullptr, Role::muted);
    QFont font = heading->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    heading->setFont(font);
    (*column)->addWidget(heading);
    return card;
}

QLabel *elidedLabel(const QString &text, TextRole role, QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    // Bot names and folder paths are shown as written. Left to detect the format itself, a QLabel
    // could take a name containing tags for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    design::applyTextStyle(label, role);
    // With the Ignored policy the text's own length has no say in the row's width, so a long name
    // is shortened instead of pushing the bar or the size out. The tooltip keeps the full text.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    label->setToolTip(design::plainToolTip(text));
    return label;
}

QString usageAmount(const QString &label, std::int64_t bytes)
{
    if (label != kRecentChanges)
        return formatStorageBytes(bytes);
    // Only recent changes can be negative, so only they carry a sign. For -2000000 the minus is
    // put in front and 2000000 is formatted, so formatStorageBytes gets the amount without its
    // sign.
    const QString sign = bytes < 0 ? QStringLiteral("\u2212") : QStringLiteral("+");
    return sign + formatStorageBytes(bytes < 0 ? -bytes : bytes);
}

QString botName(const StorageSettingsViewInputs &inputs, const QString &botId)
{
    // A bot without a known name is shown by its id rather than by a blank.
    return inputs.botNames.value(botId, botId);
}

} // namespace

// --- The bar ---------------------------------------------------------------------------------

StorageBar::StorageBar(double fraction, QColor color, int height, QWidget *parent)
    : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)), m_color(std::move(color))
{
    // The height is fixed and the layout decides the width, so the fraction is kept as it is and
    // turned into pixels only when painting.
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StorageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Half the height as the radius makes both ends of the bar round.
    const qreal radius = height() / 2.0;
    painter.setBrush(design::color(Role::lowContainer));
    painter.drawRoundedRect(rect(), radius, radius);
    // With nothing to fill, the empty track drawn above is the whole bar.
    if (m_fraction <= 0)
        return;
    // The fill lies over the track and starts at the same left edge: a fraction of 0.25 on a bar
    // 200 wide covers the first 50.
    QRectF fill = rect();
    fill.setWidth(width() * m_fraction);
    painter.setBrush(m_color);
    painter.drawRoundedRect(fill, radius, radius);
}

// --- The view --------------------------------------------------------------------------------

StorageSettingsView::StorageSettingsView(StorageSettingsViewInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    // `inputs` has been moved into m_inputs by now, so everything below must read the member and
    // not the parameter.
    setObjectName(QStringLiteral("storage-settings-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCardGap);
    column->addWidget(totalCard(m_inputs, this));
    const QList<std::pair<QString, std::int64_t>> usage = rowsOf(m_inputs);
    QVBoxLayout *rows = nullptr;
    QWidget *card = usageCard(usage, &rows, this);
    const std::int64_t largest = largestOf(usage);
    // The index is the row's place after sorting. It goes into the row's object name, so the same
    // bot's row can have another name in the next report.
    for (int i = 0; i < usage.size(); ++i)
        rows->addWidget(usageRow(usage[i], largest, i, card));
    column->addWidget(card);
    column->addWidget(foldersCard(m_inputs, this));
}

QString StorageSettingsView::folderLabel(const QString &path)
{
    // Only the part before the first slash is compared, and the rest keeps its slash:
    // ".orvo-attachments/a/b" becomes "Chat attachments/a/b". The match is exact, so
    // ".orvo-attachments-old/a" is returned unchanged.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? path : path.left(slash);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (first == QLatin1String(".orvo-attachments"))
        return QStringLiteral("Chat attachments") + rest;
    if (first == QLatin1String(".orvo-previews"))
        return QStringLiteral("Document previews") + rest;
    return path;
}

QList<std::pair<QString, std::int64_t>>
StorageSettingsView::rowsOf(const StorageSettingsViewInputs &inputs)
{
    const AccountStorage &storage = inputs.storage;
    QList<std::pair<QString, std::int64_t>> built;
    built.append({QStringLiteral("Shared files"), storage.sharedFilesBytes});
    for (const StorageBotUsage &bot : storage.bots) {
        const QString name = botName(inputs, bot.botId);
        built.append({name + QStringLiteral(" — files"), bot.filesBytes});
        built.append({name + QStringLiteral(" — computer"), bot.computerBytes});
        built.append({name + QStringLiteral(" — email"), bot.emailBytes});
    }
    // Must run before the recent changes are added: those may be negative, and this test would
    // drop them along with the empty rows.
    built.removeIf([](const auto &row) { return row.second < 1; });
    const std::int64_t recent = storage.recentChangesBytes;
    // The limit works in both directions and is itself excluded, so 1000000 and -1000000 are
    // listed while 999999 and -999999 are not.
    if (recent > kListedRecentChanges || recent < -kListedRecentChanges)
        built.append({kRecentChanges, recent});
    // The sort uses the signed amount, so negative recent changes come last, however large. Being
    // stable, it keeps rows of equal size in the order built above: shared files first, then each
    // bot's files, computer and email.
    std::stable_sort(built.begin(), built.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return built;
}

QWidget *StorageSettingsView::totalCard(const StorageSettingsViewInputs &inputs, QWidget *parent)
{
    const AccountStorage &storage = inputs.storage;
    QVBoxLayout *column = nullptr;
    QWidget *card = storageCard(QStringLiteral("Total"), &column, parent);
    QLabel *total = design::textLabel(storage.fullLabel() + QStringLiteral(" used"),
                                      TextRole::titleLarge, card, "storage-total");
    QFont font = total->font();
    font.setWeight(QFont::DemiBold);
    total->setFont(font);
    column->addWidget(total);
    // The percentage is limited before the division, so a reported 130 gives a full bar. The
    // accessible name below applies the same limit and so agrees with what is drawn.
    const double fraction = double(std::clamp<std::int64_t>(storage.percent, 0, 100)) / 100.0;
    // The colour follows the report's level, not the fraction computed here.
    auto *bar = new StorageBar(fraction, StorageMeter::colorFor(storage.level), 8, card);
    bar->setObjectName(QStringLiteral("storage-total-bar"));
    bar->setAccessibleName(QString::number(std::clamp<std::int64_t>(storage.percent, 0, 100)) +
                           QStringLiteral(" percent used"));
    column->addWidget(bar);
    column->addWidget(design::textLabel(formatStorageBytes(storage.freeBytes) +
                                            QStringLiteral(" free"),
                                        TextRole::bodyMedium, card, "storage-free"));
    // A caller may supply its own clock; without one the current UTC time is used. The age of the
    // report is worked out once, when the card is built.
    const Instant now = inputs.now ? inputs.now() : Instant::nowUtc();
    column->addWidget(design::textLabel(capitalized(StorageMeter::updatedText(storage, now)),
                                        TextRole::bodySmall, card, "storage-updated",
                                        Role::muted));
    if (!storage.complete)
        column->addWidget(design::textLabel(
            QStringLiteral("Some items couldn't be measured; figures may be low."),
            TextRole::bodySmall, card, "storage-incomplete", Role::muted));
    return card;
}

QWidget *StorageSettingsView::usageCard(const QList<std::pair<QString, std::int64_t>> &usage,
                                        QVBoxLayout **rows, QWidget *parent)
{
    // Makes the frame without its rows, which lets the constructor add them directly and the
    // settings page add them as parts. `rows` must not be null, and it receives the card's own
    // column, which already holds the heading and, for an empty report, the sentence below.
    QVBoxLayout *column = nullptr;
    QWidget *card = storageCard(QStringLiteral("What uses the space"), &column, parent);
    *rows = column;
    if (usage.isEmpty())
        column->addWidget(design::textLabel(QStringLiteral("Nothing is stored yet."),
                                            TextRole::bodySmall, card, "storage-usage-empty",
                                            Role::muted));
    return card;
}

std::int64_t StorageSettingsView::largestOf(const QList<std::pair<QString, std::int64_t>> &usage)
{
    // The first row is not always the largest, because the sort is by signed amount: for 5000000
    // and -8000000 the result is 8000000, which belongs to the last row. An empty list gives 0,
    // which usageRow guards against.
    std::int64_t largest = 0;
    for (const auto &[label, bytes] : usage)
        largest = std::max(largest, std::abs(bytes));
    return largest;
}

QWidget *StorageSettingsView::usageRow(const std::pair<QString, std::int64_t> &usage,
                                       std::int64_t largest, int index, QWidget *parent)
{
    const auto &[label, bytes] = usage;
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("storage-usage-") + QString::number(index));
    const QString amount = usageAmount(label, bytes);
    // The bar carries no text, so the row as a whole is announced by its label and amount.
    row->setAccessibleName(label + QStringLiteral(", ") + amount);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(elidedLabel(label, TextRole::bodyMedium, row), 3);
    // Lengths are relative to the largest row, not to the account's quota. With a largest of
    // 8000000, both 2000000 and -2000000 give 0.25; the sign shows only in the amount. The check
    // avoids dividing by zero.
    const double fraction = largest > 0 ? double(std::abs(bytes)) / double(largest) : 0.0;
    line->addWidget(new StorageBar(fraction, design::color(Role::muted), 4, row), 4);
    QLabel *size = design::textLabel(amount, TextRole::bodyMedium, row);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width for the amount makes the bars start and end at the same place in every row. In
    // a row 458 wide, 84 for the amount and two gaps of 12 leave 350, which the stretch factors 3
    // and 4 split into 150 for the label and 200 for the bar.
    size->setFixedWidth(kAmountWidth);
    line->addWidget(size);
    return row;
}

QWidget *StorageSettingsView::foldersCard(const StorageSettingsViewInputs &inputs, QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    // The extra argument selects the other overload, which makes only the frame; this one then
    // fills it.
    QWidget *card = foldersCard(inputs, &rows, parent);
    for (int i = 0; i < inputs.storage.largestFolders.size(); ++i)
        rows->addWidget(folderRow(inputs, i, card));
    return card;
}

QWidget *StorageSettingsView::foldersCard(const StorageSettingsViewInputs &inputs,
                                          QVBoxLayout **rows, QWidget *parent)
{
    QVBoxLayout *column = nullptr;
    QWidget *card = storageCard(QStringLiteral("Largest folders"), &column, parent);
    *rows = column;
    if (inputs.storage.largestFolders.isEmpty())
        column->addWidget(design::textLabel(QStringLiteral("No folders have been measured yet."),
                                            TextRole::bodySmall, card, "storage-folders-empty",
                                            Role::muted));
    return card;
}

QWidget *StorageSettingsView::folderRow(const StorageSettingsViewInputs &inputs, int i,
                                        QWidget *parent)
{
    // `i` must be a valid index into largestFolders; it is not checked here.
    const StorageFolder &folder = inputs.storage.largestFolders[i];
    const QString label = folderLabel(folder.path);
    // A shared folder belongs to no bot. For the others, the name falls back to the id, as in the
    // usage rows.
    const QString owner = folder.shared() ? QStringLiteral("Shared")
                                          : botName(inputs, folder.botId.value_or(QString()));
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("storage-folder-") + QString::number(i));
    row->setAccessibleName(label + QStringLiteral(", ") + owner + QStringLiteral(", ") +
                           formatStorageBytes(folder.bytes));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(elidedLabel(label, TextRole::bodyMedium, row));
    texts->addWidget(design::textLabel(owner, TextRole::labelSmall, row, nullptr, Role::muted));
    line->addLayout(texts, 1);
    QLabel *size = design::textLabel(formatStorageBytes(folder.bytes), TextRole::bodyMedium, row);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(size);
    auto *slot = new QWidget(row);
    // The slot is made even when there is no button to put in it, so the sizes line up between
    // folders that can be opened and those that cannot.
    slot->setFixedWidth(kOpenSlotWidth);
    auto *slotLine = new QHBoxLayout(slot);
    slotLine->setContentsMargins(0, 0, 0, 0);
    if (folder.openable) {
        auto *open = new QPushButton(QStringLiteral("Open in Files"), slot);
        open->setObjectName(QStringLiteral("storage-open-") + QString::number(i));
        const QString tip = QStringLiteral("Open ") + label + QStringLiteral(" in Files");
        open->setToolTip(tip);
        open->setAccessibleName(tip);
        design::setVariant(open, design::Variant::textButton);
        // The click comes long after this method has returned, when `inputs` may be gone. The
        // handler therefore holds its own copies of the callback and the folder.
        const std::function<void(StorageFolder)> opener = inputs.onOpenFolder;
        connect(open, &QPushButton::clicked, open, [opener, folder] {
            if (opener)
                opener(folder);
        });
        slotLine->addWidget(open, 0, Qt::AlignRight);
    }
    line->addWidget(slot);
    return row;
}

// --- The section in the settings page --------------------------------------------------------

namespace {

QCoro::Task<std::optional<AccountStorage>> storageOn(ControlPlaneGateway &gateway)
{
    // An empty result is passed on unchanged, and loadStorage takes it to mean that the server has
    // no storage report. The gateway is held by reference across the wait, so it must outlive the
    // task.
    QCoro::Task<std::optional<AccountStorage>> reading = gateway.storageReport().accountStorage();
    co_return co_await std::move(reading);
}

// The usage rows of one block; a report lists up to three rows per bot.
constexpr int kUsageRowsPerBlock = 12;

// The card in the column, and a list at the end of its rows that takes the rows as parts of their
// own, so that a long card shows over several turns.
QVBoxLayout *rowsListIn(QVBoxLayout *column, QWidget *card, QVBoxLayout *rows)
{
    column->addWidget(card);
    auto *list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(rows->spacing());
    // The list goes last in the card's column, after the heading and any sentence about an empty
    // report, so rows added to it later cannot end up above them.
    rows->addLayout(list);
    return list;
}

} // namespace

QCoro::Task<> AccountSettingsPageState::loadStorage(std::int64_t generation)
{
    // The page can be destroyed while the report is on its way, and this pointer then becomes
    // null.
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<std::optional<AccountStorage>> reading =
        run<std::optional<AccountStorage>>(&storageOn);
    std::optional<AccountStorage> storage = co_await std::move(reading);
    // `self` has to be tested first, since loadIsCurrent is a call on the page itself. A result
    // that belongs to an earlier generation is dropped, so a slow old answer cannot overwrite a
    // newer one.
    if (!self || !loadIsCurrent(generation))
        co_return;
    rebuild([&] {
        // Copied rather than moved, because the callback after the rebuild still needs the report.
        m_storage = storage;
        // Together with m_storage this tells three states apart: not loaded yet, loaded, and
        // answered without a report. Only the last one brings up the notice about a newer server.
        m_storageUnsupported = !storage.has_value();
        // Counts up for each answer that is accepted, even if its figures are the same as before,
        // so the signature in the storage body changes with each one.
        ++m_storageReports;
    });
    if (m_inputs.onStorageLoaded)
        m_inputs.onStorageLoaded(std::move(storage));
}

namespace account_settings_bodies {

void storage(AccountSettingsPageState &state, account_pages::PageParts &parts)
{
    // Without a report the body adds either the notice or, while no answer has come yet, nothing
    // at all.
    if (!state.storage()) {
        if (state.storageUnsupported())
            parts.add(QStringLiteral("storage-unsupported"), {},
                      [](QVBoxLayout *column, QWidget *part) {
                          column->addWidget(settings_views::notice(
                              QStringLiteral("Storage details need a newer Orvo server."), false,
                              part, QStringLiteral("storage-unsupported")));
                      });
        return;
    }
    StorageSettingsViewInputs inputs;
    inputs.storage = *state.storage();
    inputs.botNames = state.inputs().botNames;
    inputs.onOpenFolder = state.inputs().onOpenStorageFolder;
    inputs.now = [] { return Instant::nowUtc(); };
    // Ids and names both go into the signature below, so renaming a bot remakes the rows that show
    // its name without waiting for a new report.
    QStringList named;
    for (auto it = inputs.botNames.cbegin(); it != inputs.botNames.cend(); ++it)
        named << it.key() << it.value();
    // The cards, the usage rows and the folder rows are parts of their own, so that a report of
    // many bots is made over several turns; a new report makes them all again.
    using account_pages::PageParts;
    const auto cards = [&](PageParts &made) {
        made.add(QStringLiteral("total"), {}, [&](QVBoxLayout *column, QWidget *part) {
            column->addWidget(StorageSettingsView::totalCard(inputs, part));
        });
        // Sorted and measured once for the whole card, so rows in different blocks share one order
        // and one scale.
        const QList<std::pair<QString, std::int64_t>> usage = StorageSettingsView::rowsOf(inputs);
        const std::int64_t largest = StorageSettingsView::largestOf(usage);
        made.addList(
            QStringLiteral("usage"), {},
            [&](QVBoxLayout *column, QWidget *part) {
                // `rows` is the card's own column, but the list nested in it is what gets
                // returned, so the blocks land below the heading.
                QVBoxLayout *rows = nullptr;
                QWidget *card = StorageSettingsView::usageCard(usage, &rows, part);
                return rowsListIn(column, card, rows);
            },
            [&](PageParts &blocks) {
                // The rows go in blocks of their own: showing a row lays out its block and the
                // card's few blocks, where one column of every row would be measured through on
                // each turn that shows some of them.
                for (int first = 0; first < usage.size(); first += kUsageRowsPerBlock) {
                    // The last block may be shorter. With 30 rows, the blocks start at 0, 12 and
                    // 24 and end at 12, 24 and 30, under the keys "block-0", "block-12" and
                    // "block-24". With no rows the loop makes no block, and the card keeps its
                    // sentence.
                    const int end = std::min<int>(first + kUsageRowsPerBlock, usage.size());
                    blocks.addList(
                        QStringLiteral("block-") + QString::number(first), {},
                        [](QVBoxLayout *column, QWidget *) { return column; },
                        [&](PageParts &rows) {
                            // `i` counts through the whole list and does not restart in each
                            // block, so the rows get the same object names as in
                            // StorageSettingsView's constructor.
                            for (int i = first; i < end; ++i)
                                rows.add(QString::number(i), {},
                                         [&](QVBoxLayout *column, QWidget *part) {
                                             column->addWidget(StorageSettingsView::usageRow(
                                                 usage[i], largest, i, part));
                                         });
                        });
                }
            });
        made.addList(
            QStringLiteral("folders"), {},
            [&](QVBoxLayout *column, QWidget *part) {
                QVBoxLayout *rows = nullptr;
                QWidget *card = StorageSettingsView::foldersCard(inputs, &rows, part);
                return rowsListIn(column, card, rows);
            },
            [&](PageParts &rows) {
                // Folder rows go straight into the card's list, with no blocks between.
                for (int i = 0; i < inputs.storage.largestFolders.size(); ++i)
                    rows.add(QString::number(i), {}, [&](QVBoxLayout *column, QWidget *part) {
                        column->addWidget(StorageSettingsView::folderRow(inputs, i, part));
                    });
            });
    };
    // The signature joins the report counter with the bot names; the parts inside pass empty ones,
    // so anything else that should remake the cards has to be added here. The control character
    // between the names keeps "ab", "c" and "a", "bc" from giving the same text.
    parts.addList(
        QStringLiteral("storage-view"),
        account_pages::signature({QString::number(state.storageReports()), named.join(QChar(0x1e))}),
        [](QVBoxLayout *column, QWidget *part) {
            // A plain widget with the object name and card gap of StorageSettingsView, so a lookup
            // or style rule by that name works for both routes. A cast to StorageSettingsView
            // would fail here.
            auto *view = new QWidget(part);
            view->setObjectName(QStringLiteral("storage-settings-view"));
            auto *cardsColumn = new QVBoxLayout(view);
            cardsColumn->setContentsMargins(0, 0, 0, 0);
            cardsColumn->setSpacing(StorageSettingsView::kCardGap);
            column->addWidget(view);
            return cardsColumn;
        },
        cards);
}

} // namespace account_settings_bodies
} // namespace orvo
