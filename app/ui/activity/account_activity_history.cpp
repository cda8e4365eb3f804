/*
 * Shows account activity as a paged list with a detail laid over it, either as a dialog, as a
 * sidebar list, or split with a separate page that shows the chosen result. Inputs arrive through
 * setInputs(), but loading waits until the widget is first shown and the inputs are active. Each
 * load passes through load(), which admits one request at a time, and loadPage(), which checks a
 * page before adding its rows. Whatever changes the state then calls refresh(), which redraws from
 * the members. Session checks and generation numbers keep late answers from touching a view that
 * has moved on.
 */
#include "ui/activity/account_activity_history.h"

#include "services/control_plane/gateway/control_plane_errors.h"
#include "ui/activity/activity_parts.h"
#include "ui/activity/activity_result_view.h"
#include "ui/activity/activity_style.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/frame/workspace_top_bar.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/bot_avatar.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace orvo {
namespace {

using activity::ActivityPtr;

const QString kHistoryOutsideView =
    QStringLiteral("The server returned activity outside this account view.");
const QString kHistoryBadCursor =
    QStringLiteral("The server returned an invalid activity page cursor.");
const QString kHistoryNoTeammate = QStringLiteral("The selected teammate is no longer available.");
const QString kHistoryLoadFailed = QStringLiteral("Could not load account activity.");
const QString kHistoryEmpty = QStringLiteral("No tasks or activity yet.");
const QString kHistoryGone = QStringLiteral("This activity is no longer available.");
const QString kHistorySelectOne = QStringLiteral("Select an activity to view its details.");
constexpr int kHistorySwitchMillis = 220;
constexpr double kHistorySlideShare = 0.06;
constexpr int kHistoryHeaderHeight = 66;

// An absent cursor is valid and means there are no more pages. One that is present must hold 1 to
// 2048 UTF-16 units and no NUL, so an empty string is rejected rather than taken as the end of the
// list.
bool historyCursorIsValid(const std::optional<QString> &cursor)
{
    return !cursor ||
           (!cursor->isEmpty() && cursor->size() <= 2048 && !cursor->contains(QChar(u'\0')));
}

} // namespace

AccountActivityHistoryDialog::AccountActivityHistoryDialog(QWidget *parent) : QWidget(parent)
{
    // Must exist before build(), which hands it to the list view as its model.
    m_rows = new activity::AccountActivityRows(this);
    build();
}

// Raising the generation makes a load that is still waiting stale, so if it resumes during
// teardown it stops at its generation check. Once the object is gone, the QPointer held by the
// load is null and stops it instead.
AccountActivityHistoryDialog::~AccountActivityHistoryDialog()
{
    ++m_generation;
}

// Builds both headers, the modal one and the sidebar one, whichever form is in use;
// refreshHeader() later shows one and hides the other. It runs once, from the constructor, before
// any inputs are known, so nothing here may read m_inputs.
void AccountActivityHistoryDialog::build()
{
    setObjectName(QStringLiteral("account-activity-history"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The modal header.
    m_header = new QWidget(this);
    m_header->setFixedHeight(kHistoryHeaderHeight);
    auto *head = new QHBoxLayout(m_header);
    head->setContentsMargins(16, 8, 12, 8);
    head->setSpacing(8);
    m_back = activity::iconButton(QStringLiteral("arrow_back"), QStringLiteral("Back to activity"),
                                  m_header, "activity-detail-back");
    connect(m_back, &QPushButton::clicked, this, &AccountActivityHistoryDialog::backToList);
    head->addWidget(m_back);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new activity::OneLineLabel(m_header);
    m_title->setObjectName(QStringLiteral("activity-history-title"));
    design::applyTextStyle(m_title, design::TextRole::dialogTitle);
    texts->addWidget(m_title);
    m_subtitle = new activity::OneLineLabel(m_header);
    m_subtitle->setObjectName(QStringLiteral("activity-history-subtitle"));
    design::applyTextStyle(m_subtitle, design::TextRole::dialogText);
    texts->addWidget(m_subtitle);
    head->addLayout(texts, 1);
    m_lockedFilter = new activity::OneLineLabel(m_header);
    m_lockedFilter->setObjectName(QStringLiteral("activity-locked-bot-filter"));
    m_lockedFilter->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::accent)));
    head->addWidget(m_lockedFilter);
    m_refresh = activity::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh activity"),
                                     m_header, "activity-history-refresh");
    connect(m_refresh, &QPushButton::clicked, this, [this] { load(true); });
    head->addWidget(m_refresh);
    m_close =
        activity::iconButton(QStringLiteral("close"), QStringLiteral("Close activity history"),
                             m_header, "activity-history-close");
    connect(m_close, &QPushButton::clicked, this, &AccountActivityHistoryDialog::closeRequested);
    head->addWidget(m_close);
    column->addWidget(m_header);

    // The sidebar header and filter.
    m_sideHeader = new QWidget(this);
    auto *side = new QVBoxLayout(m_sideHeader);
    side->setContentsMargins(12, 8, 8, 8);
    side->setSpacing(6);
    auto *sideRow = new QHBoxLayout;
    QLabel *caption = design::textLabel(QStringLiteral("ACTIVITY"),
                                        design::TextRole::sidebarSectionTitle, m_sideHeader);
    sideRow->addWidget(caption, 1);
    m_sideRefresh =
        activity::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh activity"),
                             m_sideHeader, "activity-sidebar-refresh");
    connect(m_sideRefresh, &QPushButton::clicked, this, [this] { load(true); });
    sideRow->addWidget(m_sideRefresh);
    side->addLayout(sideRow);
    auto *filterRow = new QHBoxLayout;
    QLabel *filterLabel = design::textLabel(QStringLiteral("Bot"), design::TextRole::fieldLabel,
                                            m_sideHeader, nullptr, design::Role::muted);
    filterRow->addWidget(filterLabel);
    m_filter = new QComboBox(m_sideHeader);
    m_filter->setObjectName(QStringLiteral("activity-bot-filter"));
    m_filter->setAccessibleName(QStringLiteral("Bot"));
    filterLabel->setBuddy(m_filter);
    // activated comes only from the user's choice, not from setCurrentIndex(), so refreshHeader()
    // can move the index without starting a load. The "All bots" entry carries a null QVariant,
    // which becomes an absent id here and so means no filter.
    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_filter->itemData(index);
        selectBot(id.isNull() ? std::nullopt : std::optional(id.toString()));
    });
    filterRow->addWidget(m_filter);
    filterRow->addStretch(1);
    side->addLayout(filterRow);
    column->addWidget(m_sideHeader);

    // The body: the list page and the detail, one over the other.
    m_body = new QWidget(this);
    // m_body has no layout, so without this filter its two overlapping pages would not follow its
    // size.
    m_body->installEventFilter(this);
    column->addWidget(m_body, 1);
    m_listPage = new QWidget(m_body);
    m_listPage->setObjectName(QStringLiteral("activity-list-page"));
    // Holds the spinner, the message and the list, and shows one of them at a time; refreshBody()
    // chooses which.
    m_listStates = new QStackedLayout(m_listPage);
    m_loadingState = new QWidget(m_listPage);
    auto *loadingColumn = new QVBoxLayout(m_loadingState);
    auto *spinner = new design::ProgressIndicator(32, m_loadingState);
    spinner->setObjectName(QStringLiteral("activity-history-loading"));
    spinner->setAccessibleName(QStringLiteral("Loading activity"));
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_listStates->addWidget(m_loadingState);
    m_messageState = new QWidget(m_listPage);
    auto *messageColumn = new QVBoxLayout(m_messageState);
    messageColumn->addStretch(1);
    m_message = design::textLabel(QString(), design::TextRole::bodyMedium, m_messageState,
                                  "activity-history-message", design::Role::muted);
    m_message->setAlignment(Qt::AlignCenter);
    messageColumn->addWidget(m_message);
    m_messageRetry = activity::retryButton(m_messageState, "activity-history-retry");
    connect(m_messageRetry, &QPushButton::clicked, this, [this] { load(true); });
    messageColumn->addWidget(m_messageRetry, 0, Qt::AlignCenter);
    messageColumn->addStretch(1);
    m_listStates->addWidget(m_messageState);

    m_list = new QListView(m_listPage);
    m_list->setObjectName(QStringLiteral("account-activity-list"));
    m_list->setAccessibleName(QStringLiteral("Activity"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new activity::AccountActivityRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own selection is off because the marked row comes from the key that refresh()
    // gives to m_rows, which also works when the selection was set from outside.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setContentsMargins(8, 0, 8, 0);
    const auto opened = [this](const QModelIndex &index) {
        // A row at or past the item count has no activity behind it, so a click there opens
        // nothing.
        if (index.isValid() && index.row() < m_rows->items().size())
            open(m_rows->items().at(index.row()));
    };
    connect(m_list, &QListView::clicked, this, opened);
    connect(m_list, &QListView::activated, this, opened);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &AccountActivityHistoryDialog::scrolled);
    m_listStates->addWidget(m_list);

    m_detail = new QWidget(m_body);
    m_detail->setObjectName(QStringLiteral("activity-detail"));
    auto *detailColumn = new QVBoxLayout(m_detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailGone = design::textLabel(kHistoryGone, design::TextRole::bodyMedium, m_detail,
                                     "activity-detail-gone", design::Role::muted);
    m_detailGone->setAlignment(Qt::AlignCenter);
    detailColumn->addWidget(m_detailGone);
    // The list is the first page; showDetail() reveals this one when an activity is selected.
    m_detail->hide();

    m_switch = new QVariantAnimation(this);
    m_switch->setDuration(kHistorySwitchMillis);
    m_switch->setStartValue(0.0);
    m_switch->setEndValue(1.0);
    // The detail slides in from the right and the list from the left, fading in as they go. With a
    // body 1000 wide, the page starts 60 pixels off at opacity 0; halfway through the time,
    // OutCubic gives 0.875, so it is 7 pixels off (7.5 cut to an int) at opacity 0.875.
    connect(m_switch, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        QWidget *incoming = m_detailShown ? m_detail : m_listPage;
        const double eased =
            QEasingCurve(QEasingCurve::OutCubic).valueForProgress(value.toDouble());
        const int slide = int(m_body->width() * kHistorySlideShare * (1 - eased));
        incoming->move(m_detailShown ? slide : -slide, 0);
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(incoming->graphicsEffect()))
            effect->setOpacity(eased);
    });
    // Setting a null effect deletes the opacity effect that showDetail() attached, so the page is
    // painted directly again once it has come to rest.
    connect(m_switch, &QVariantAnimation::finished, this, [this] {
        QWidget *incoming = m_detailShown ? m_detail : m_listPage;
        incoming->move(0, 0);
        incoming->setGraphicsEffect(nullptr);
    });
}

ActivityResultView *AccountActivityHistoryDialog::detailView() const
{
    return m_detailView;
}

// Takes new inputs and works out what they change by comparing them with the previous ones. Before
// the first show it only stores and draws them, because start() reads them later. After that, a
// new initial bot resets the filter and reloads, and anything else keeps the rows already loaded.
void AccountActivityHistoryDialog::setInputs(AccountActivityHistoryInputs inputs)
{
    const AccountActivityHistoryInputs before = std::exchange(m_inputs, std::move(inputs));
    m_rows->setBots(m_inputs.bots);
    if (!m_started) {
        refresh();
        return;
    }
    // The selection is taken over only when the input itself has changed, so an activity opened
    // here is not lost when the owner sends the same value again.
    if (m_inputs.selectedActivity != before.selectedActivity)
        m_selected = m_inputs.selectedActivity;
    // The second comparison skips the reload when the owner merely passes back the bot that
    // selectBot() has already put in m_botId.
    if (m_inputs.initialBotId != before.initialBotId && m_inputs.initialBotId != m_botId) {
        m_botId = initialBot();
        m_selected.reset();
        // Becoming active triggers the first load only if the list is empty and nothing is under
        // way; rows loaded earlier stay as they are.
        load(true);
    } else if (m_inputs.active && !before.active && m_rows->items().isEmpty() && !m_loading) {
        load(true);
    }
    refresh();
}

// Only the first show starts the view; later ones keep its filter, rows and selection.
void AccountActivityHistoryDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        start();
}

bool AccountActivityHistoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The list and the detail lie over each other in the body, so that one slides over the other.
    if (watched == m_body && event->type() == QEvent::Resize) {
        m_listPage->setGeometry(QRect(QPoint(), m_body->size()));
        m_detail->setGeometry(QRect(QPoint(), m_body->size()));
    }
    return QWidget::eventFilter(watched, event);
}

// With a locked filter the requested id is returned unchecked, even if it is absent or unknown, so
// that the view does not widen to all bots; loadPage() reports an absent one as an error. Without
// the lock, an unknown id falls back to no filter.
std::optional<QString> AccountActivityHistoryDialog::initialBot() const
{
    if (m_inputs.lockBotFilter)
        return m_inputs.initialBotId;
    if (m_inputs.initialBotId && botKnown(*m_inputs.initialBotId))
        return m_inputs.initialBotId;
    return std::nullopt;
}

bool AccountActivityHistoryDialog::botKnown(const QString &botId) const
{
    return bool(botFor(botId));
}

// Returns null when the bot is not in the current inputs. Callers take that as a bot that has left
// the account.
BotPtr AccountActivityHistoryDialog::botFor(const QString &botId) const
{
    for (const BotPtr &bot : m_inputs.bots)
        if (bot->id == botId)
            return bot;
    return nullptr;
}

void AccountActivityHistoryDialog::start()
{
    // Set before load(), which refuses to run until the view has started.
    m_started = true;
    m_botId = initialBot();
    m_selected = m_inputs.selectedActivity ? m_inputs.selectedActivity : m_inputs.initialActivity;
    // Drops a preset activity whose bot is unknown or falls outside the filter. With the filter on
    // bot "a", an activity of bot "b" is not opened, while with no filter any known bot's activity
    // is kept.
    if (m_selected && (!botKnown(m_selected->botId) || (m_botId && m_selected->botId != *m_botId)))
        m_selected.reset();
    refresh();
    if (m_inputs.active)
        load(true);
}

// The gate in front of loadPage(). It does nothing while a load is running, before the first show,
// while inactive, after the session has ended or when there is no loader. A missing
// isSessionCurrent counts as a current session. Since a refused call is dropped and not queued,
// callers that changed something still need their own refresh().
void AccountActivityHistoryDialog::load(bool fromStart)
{
    if (!m_started || (m_inputs.isSessionCurrent && !m_inputs.isSessionCurrent()) ||
        !m_inputs.active || m_loading || m_loadingMore || !m_inputs.loadActivityPage)
        return;
    home_tasks::detach(loadPage(fromStart), "loading the account activity");
}

// Fetches one page, either the first, with the rows and cursors cleared, or the one after
// m_nextCursor. The page is checked as a whole and then added, or refused with m_error set and the
// rows left alone. It suspends while waiting, so everything needed afterwards is copied first and
// members are reached through self.
QCoro::Task<> AccountActivityHistoryDialog::loadPage(bool fromStart)
{
    // A locked view without a bot must not send its request, because an absent id stands for all
    // bots.
    if (m_inputs.lockBotFilter && !m_botId) {
        if (fromStart) {
            m_rows->clear();
            m_itemKeys.clear();
            m_usedCursors.clear();
            m_nextCursor.reset();
        }
        m_error = kHistoryNoTeammate;
        m_loading = m_loadingMore = false;
        refresh();
        co_return;
    }
    // Identifies this request; after the wait, a different number means a newer one has taken
    // over.
    const int generation = ++m_generation;
    const std::optional<QString> cursor = fromStart ? std::nullopt : m_nextCursor;
    // Without a next cursor there is nothing more to fetch, and a cursor already used would bring
    // the same page again.
    if (!fromStart && (!cursor || m_usedCursors.contains(*cursor)))
        co_return;
    if (fromStart) {
        m_rows->clear();
        m_itemKeys.clear();
        m_usedCursors.clear();
        m_nextCursor.reset();
    }
    m_error.reset();
    (fromStart ? m_loading : m_loadingMore) = true;
    refresh();

    // The owner may replace m_inputs or delete the widget during the wait. The guard and the bot
    // id are therefore copied, so the answer is judged by the session and filter it was requested
    // with.
    QPointer<AccountActivityHistoryDialog> self(this);
    const SessionGuard guard = m_inputs.isSessionCurrent;
    const std::optional<QString> botId = m_botId;
    std::optional<QString> failure;
    try {
        QCoro::Task<AccountActivityPage> loading =
            m_inputs.loadActivityPage(botId, cursor, kPageSize);
        AccountActivityPage page = co_await std::move(loading);
        // self must be tested first, since reading the generation of a deleted widget would be
        // invalid.
        if (!self || self->m_generation != generation)
            co_return;
        // The session ended during the wait, so the page is thrown away. A view that is not
        // embedded also asks to be closed.
        if (guard && !guard()) {
            if (!self->m_inputs.embedded)
                emit self->closeRequested();
            co_return;
        }
        // One item from an unknown bot, or from a bot other than the requested one, rejects the
        // whole page, as does a page longer than was asked for. No part of such a page reaches the
        // list.
        bool outside = page.items.size() > kPageSize;
        for (const BotActivity &item : std::as_const(page.items))
            outside = outside || !self->botKnown(item.botId) || (botId && item.botId != *botId);
        if (outside) {
            // A cursor that points back would make paging run in circles. If the first page gives
            // A, A's page gives B and B's page gives A again, the last answer is refused because A
            // is already among the used cursors.
            failure = kHistoryOutsideView;
        } else if (!historyCursorIsValid(page.nextCursor) ||
                   (page.nextCursor && ((cursor && *page.nextCursor == *cursor) ||
                                        self->m_usedCursors.contains(*page.nextCursor)))) {
            failure = kHistoryBadCursor;
        } else {
            // Recorded only once the page is accepted. After a failure m_nextCursor is unchanged
            // and not marked as used, so a retry asks for the same page.
            if (cursor)
                self->m_usedCursors.insert(*cursor);
            QList<ActivityPtr> added;
            for (BotActivity &item : page.items) {
                // The key has to be taken before the item is moved from below. It also drops
                // repeats between pages: if the first page held a and b and the next holds b and
                // c, only c is added.
                const QString key = activity::activityKey(item);
                if (self->m_itemKeys.contains(key))
                    continue;
                self->m_itemKeys.insert(key);
                added.append(std::make_shared<const BotActivity>(std::move(item)));
            }
            self->m_rows->append(added);
            self->m_nextCursor = page.nextCursor;
        }
    } catch (...) {
        // Only the local variable is set here, because the widget may already be gone when the
        // loader throws.
        failure = failureMessage(std::current_exception(), kHistoryLoadFailed);
    }
    // Checked again because a load that threw has skipped the checks inside the try block.
    if (!self || self->m_generation != generation || (guard && !guard()))
        co_return;
    self->m_error = failure;
    self->m_loading = self->m_loadingMore = false;
    self->refresh();
}

void AccountActivityHistoryDialog::selectBot(const std::optional<QString> &botId)
{
    if (botId == m_botId)
        return;
    // Set before the owner is told. If the owner answers with setInputs() naming this bot, the
    // filter is seen as unchanged and no second load starts from there.
    m_botId = botId;
    m_selected.reset();
    m_listScrollOffset = 0;
    m_list->verticalScrollBar()->setValue(0);
    const std::function<void(std::optional<QString>)> notify = m_inputs.onBotFilterChanged;
    // The callback may delete this widget, so no member is touched afterwards until self has been
    // tested.
    QPointer<AccountActivityHistoryDialog> self(this);
    if (notify)
        notify(botId);
    if (!self)
        return;
    // Clears the old bot's rows and fetches the new ones. The refresh() after it is still needed,
    // because load() can refuse, for instance while the view is inactive.
    load(true);
    refresh();
}

// Selects an activity, tells the owner and, outside the sidebar form, slides the detail in. With
// listOnly the selection just marks the row, and showing the result is left to the owner.
void AccountActivityHistoryDialog::open(const ActivityPtr &item)
{
    if (!item)
        return;
    if (m_inputs.isSessionCurrent && !m_inputs.isSessionCurrent()) {
        if (!m_inputs.embedded)
            emit closeRequested();
        return;
    }
    // A row whose bot has left the account opens too: its detail says it is no longer there.
    m_selected = item;
    // The owner rebuilds this view's inputs while it is told: call a copy.
    const std::function<void(ActivityPtr)> notify = m_inputs.onActivitySelected;
    QPointer<AccountActivityHistoryDialog> self(this);
    if (notify)
        notify(item);
    if (!self)
        return;
    // Comes before refresh(), whose own showDetail(false) would otherwise switch pages without the
    // animation. Once the detail is showing, that second call finds nothing to switch.
    if (!m_inputs.listOnly)
        showDetail(true);
    refresh();
}

// Returns to the list and puts it back where the user left it. The scroll position is restored
// from a zero timer, after control has returned to the event loop, and m_restoringScroll keeps
// scrolled() from overwriting the saved offset in the meantime.
void AccountActivityHistoryDialog::backToList()
{
    m_restoringScroll = true;
    m_selected.reset();
    showDetail(true);
    refresh();
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (!self)
            return;
        QScrollBar *bar = self->m_list->verticalScrollBar();
        if (self->m_list->isVisible()) {
            // The list may have become shorter: a saved offset of 900 with a maximum of 600
            // becomes 600. The flag is cleared only after the bar has moved, and then the position
            // really reached is saved.
            bar->setValue(std::clamp(int(self->m_listScrollOffset), 0, bar->maximum()));
            self->m_restoringScroll = false;
            self->m_listScrollOffset = bar->value();
        } else {
            self->m_restoringScroll = false;
        }
    });
}

// Remembers the position only while the user is looking at the list. Movement of the bar while a
// detail covers it, or during a restore, would replace the offset that backToList() needs.
void AccountActivityHistoryDialog::scrolled(int value)
{
    if (!m_restoringScroll && !(m_selected && !m_inputs.listOnly))
        m_listScrollOffset = value;
}

// Brings the detail area in line with m_selected: it builds or deletes the result view, then
// switches pages if needed. refresh() calls it on each pass outside the sidebar form, so it must
// cost nothing when nothing has changed.
void AccountActivityHistoryDialog::showDetail(bool animate)
{
    const bool detail = m_selected && !m_inputs.listOnly;
    const QString key = m_selected ? activity::activityKey(*m_selected) : QString();
    if (detail) {
        const BotPtr bot = botFor(m_selected->botId);
        // The view carries the key of the activity it was built for. While the key stays the same
        // the view is kept, so repeated refreshes do not rebuild it.
        const bool same = m_detailView && m_detailView->property("activityKey").toString() == key;
        if (!same) {
            delete m_detailView;
            m_detailGone->setVisible(!bot);
            if (bot) {
                ActivityResultInputs result;
                result.bot = bot;
                result.title = m_selected->title;
                result.summary = m_selected->summary;
                result.status = m_selected->status;
                result.scheduledFor = m_selected->scheduledFor;
                result.runId = m_selected->runId;
                result.loadRun = m_inputs.loadRun;
                result.isSessionCurrent = m_inputs.isSessionCurrent;
                result.downloadAttachment = m_inputs.downloadAttachment;
                result.embedded = true;
                m_detailView = new ActivityResultView(std::move(result), m_detail);
                m_detailView->setProperty("activityKey", key);
                m_detail->layout()->addWidget(m_detailView);
            }
        }
    } else if (m_detailView) {
        delete m_detailView;
    }
    // Also protects a running animation: the refreshes that follow a switch return here before
    // reaching m_switch->stop().
    if (detail == m_detailShown && m_detail->isVisible() == detail)
        return;
    m_detailShown = detail;
    QWidget *incoming = detail ? m_detail : m_listPage;
    QWidget *outgoing = detail ? m_listPage : m_detail;
    outgoing->hide();
    incoming->setGeometry(QRect(QPoint(), m_body->size()));
    incoming->show();
    m_switch->stop();
    // Without animation the page is simply shown in place. The effect starts at opacity 0 so that
    // the page does not flash fully painted before the first step.
    if (animate && !design::MotionSettings::instance().reducedMotion() && isVisible()) {
        auto *effect = new QGraphicsOpacityEffect(incoming);
        effect->setOpacity(0);
        incoming->setGraphicsEffect(effect);
        // The time must run linearly, because the valueChanged handler applies OutCubic itself;
        // another curve here would ease the value twice.
        m_switch->setEasingCurve(QEasingCurve::Linear);
        m_switch->start();
    }
}

// Redraws everything from the members and starts no load, so it can be called after any change of
// state.
void AccountActivityHistoryDialog::refresh()
{
    refreshHeader();
    refreshBody();
    if (!m_inputs.listOnly)
        showDetail(false);
    m_rows->setSelectedKey(m_selected ? activity::activityKey(*m_selected) : QString());
}

void AccountActivityHistoryDialog::refreshHeader()
{
    const bool modal = !m_inputs.listOnly;
    m_header->setVisible(modal);
    m_sideHeader->setVisible(!modal);
    const bool busy = m_loading || m_loadingMore;
    if (modal) {
        const bool itemOpen = bool(m_selected);
        m_back->setVisible(itemOpen);
        m_title->setText(itemOpen ? m_selected->title : QStringLiteral("Activity history"));
        if (itemOpen) {
            const BotPtr bot = botFor(m_selected->botId);
            m_subtitle->setText(bot ? bot->name : QStringLiteral("Account activity"));
        } else {
            m_subtitle->setText(QStringLiteral("Tasks and actions from your account bots."));
        }
        m_lockedFilter->setVisible(!itemOpen && m_inputs.lockBotFilter);
        const BotPtr locked = m_botId ? botFor(*m_botId) : nullptr;
        m_lockedFilter->setText(locked ? locked->name : QStringLiteral("Selected bot"));
        m_lockedFilter->setAccessibleName(QStringLiteral("Bot: ") + m_lockedFilter->text());
        // Takes 28 percent of the width, held between 44 and 100: a view 300 wide gives 84, and
        // one 400 wide would give 112 and is cut to 100.
        m_lockedFilter->setFixedWidth(std::clamp(int(width() * 0.28), 44, 100));
        m_refresh->setVisible(!itemOpen);
        m_refresh->setEnabled(!busy);
        m_close->setVisible(!m_inputs.embedded);
        return;
    }
    m_sideRefresh->setEnabled(!busy);
    m_filter->setEnabled(!busy);
    m_filter->setFixedWidth(std::clamp(int(m_inputs.sidebarWidth) - 24, 100, 220));
    // Entries: "All bots", then the bots in order.
    QStringList wanted{QStringLiteral("All bots")};
    // The NUL keeps name and id apart, so that "ab" with "c" differs from "a" with "bc". Comparing
    // these strings with the stored ones refills the box only when a name, an id or the order has
    // changed.
    for (const BotPtr &bot : m_inputs.bots)
        wanted.append(bot->name + QChar(u'\0') + bot->id);
    if (m_filter->property("entries").toStringList() != wanted) {
        const QSignalBlocker quiet(m_filter);
        m_filter->clear();
        m_filter->addItem(QStringLiteral("All bots"), QVariant());
        for (const BotPtr &bot : m_inputs.bots)
            m_filter->addItem(bot->name, bot->id);
        m_filter->setProperty("entries", wanted);
    }
    const QSignalBlocker quiet(m_filter);
    // findData() gives -1 for a bot that is not in the box, and max() turns that into entry 0.
    const int shown = m_botId ? m_filter->findData(*m_botId) : 0;
    m_filter->setCurrentIndex(std::max(shown, 0));
}

// With no rows it shows the spinner during a first load, otherwise the error or the empty text.
// With rows the list stays up even after an error, which the footer then reports, so a failed
// further page does not hide what is already loaded.
void AccountActivityHistoryDialog::refreshBody()
{
    const bool none = m_rows->items().isEmpty();
    if (m_loading && none) {
        m_listStates->setCurrentWidget(m_loadingState);
    } else if (none && (m_error || !m_loading)) {
        m_message->setText(m_error.value_or(kHistoryEmpty));
        m_message->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(design::cssColor(m_error ? design::Role::softError : design::Role::muted)));
        m_messageRetry->setVisible(m_error.has_value());
        m_messageRetry->setEnabled(!m_loading);
        m_listStates->setCurrentWidget(m_messageState);
    } else {
        m_listStates->setCurrentWidget(m_list);
    }
    refreshFooter();
}

// Made without a parent because setIndexWidget() hands it to the list view. The retry button uses
// load(false) as well: a failed further page leaves m_nextCursor in place, so this asks for that
// page again.
void AccountActivityHistoryDialog::makeFooter()
{
    m_footer = new QWidget;
    auto *footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(4, 4, 4, 4);
    m_loadMore = new QPushButton(QStringLiteral("Load more"), m_footer);
    m_loadMore->setObjectName(QStringLiteral("activity-load-more"));
    design::setVariant(m_loadMore, design::Variant::outlinedButton);
    connect(m_loadMore, &QPushButton::clicked, this, [this] { load(false); });
    footerRow->addWidget(m_loadMore, 1);
    m_footerError = design::textLabel(QString(), design::TextRole::bodySmall, m_footer,
                                      "activity-page-error", design::Role::softError);
    footerRow->addWidget(m_footerError, 1);
    m_footerRetry = activity::retryButton(m_footer, "activity-page-retry");
    connect(m_footerRetry, &QPushButton::clicked, this, [this] { load(false); });
    footerRow->addWidget(m_footerRetry);
}

void AccountActivityHistoryDialog::refreshFooter()
{
    // The footer needs at least one row above it and something to offer, either a further page or
    // an error to retry. With neither, the end of the list has been reached.
    const bool shown = !m_rows->items().isEmpty() && (m_nextCursor || m_error);
    // The model must have the footer row before its index is asked for below.
    m_rows->setFooterShown(shown);
    if (!shown)
        return;
    const QModelIndex index = m_rows->index(m_rows->footerRow());
    // The list deletes the row's widget with the row, so it is made again for each new row.
    if (!m_footer || m_list->indexWidget(index) != m_footer) {
        makeFooter();
        m_list->setIndexWidget(index, m_footer);
    }
    m_loadMore->setVisible(!m_error);
    m_loadMore->setEnabled(!m_loadingMore);
    m_loadMore->setText(m_loadingMore ? QStringLiteral("Loading\u2026")
                                      : QStringLiteral("Load more"));
    m_loadMore->setIcon(design::icon(m_loadingMore ? u"hourglass_empty" : u"expand_more",
                                     design::color(design::Role::accent), 18));
    m_footerError->setVisible(m_error.has_value());
    m_footerError->setText(m_error.value_or(QString()));
    m_footerRetry->setVisible(m_error.has_value());
    m_footerRetry->setEnabled(!m_loadingMore);
}

// --- The modal form -----------------------------------------------------------------------------

AccountActivityHistoryModal::AccountActivityHistoryModal(AccountActivityHistoryInputs inputs,
                                                         QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setObjectName(QStringLiteral("account-activity-history-dialog"));
    setAccessibleName(QStringLiteral("Activity history"));
    setWindowTitle(QStringLiteral("Activity history"));
    design::setVariant(this, design::Variant::dialog);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The inputs are set before the dialog is shown, so the history finds them complete when its
    // first showEvent() starts the loading.
    m_history = new AccountActivityHistoryDialog(this);
    m_history->setInputs(std::move(inputs));
    connect(m_history, &AccountActivityHistoryDialog::closeRequested, this, &QDialog::reject);
    column->addWidget(m_history);
}

void AccountActivityHistoryModal::showEvent(QShowEvent *event)
{
    // 24 from the window's edges: 220 to 900 wide, 300 to 690 high.
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a parent, 1280 by 800 is assumed, which gives the largest size, 900 by 690. In a
    // window of 700 by 400 the dialog becomes 652 by 352.
    const QSize room = window ? window->size() : QSize(1280, 800);
    resize(std::clamp(room.width() - 48, 220, 900), std::clamp(room.height() - 48, 300, 690));
    QDialog::showEvent(event);
}

// Closing through reject(), as closeRequested does, ends here. The base call goes first, so the
// dialog is already hidden when whoever waits on closed() is told.
void AccountActivityHistoryModal::done(int result)
{
    QDialog::done(result);
    m_closed.complete(result == QDialog::Accepted);
}

// Opens the modal history for one bot and finishes when it closes. The filter is locked, so a
// request without an initial bot shows the missing-teammate error instead of all activity. No
// selection callback is set, so opening a row stays within the dialog.
QCoro::Task<> showAccountActivityHistoryDialog(QWidget *parent, ActivityHistoryRequest request)
{
    AccountActivityHistoryInputs inputs;
    inputs.bots = request.bots;
    inputs.initialActivity = request.initialActivity;
    inputs.initialBotId = request.initialBotId;
    inputs.isSessionCurrent = request.guard;
    inputs.loadActivityPage = request.loadPage;
    inputs.loadRun = request.loadRun;
    inputs.downloadAttachment = request.downloadAttachment;
    inputs.embedded = false;
    inputs.lockBotFilter = true;
    inputs.active = true;
    QPointer<AccountActivityHistoryModal> dialog =
        new AccountActivityHistoryModal(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of running a nested event loop; the wait is done by awaiting
    // closed() below.
    dialog->open();
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

// --- The Activity section's main area -------------------------------------------------------------

AccountActivityDetailsPage::AccountActivityDetailsPage(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new WorkspaceTopBar(this);
    column->addWidget(m_bar);
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    m_message = design::textLabel(kHistorySelectOne, design::TextRole::bodyMedium, m_body,
                                  "activity-details-message", design::Role::muted);
    m_message->setAlignment(Qt::AlignCenter);
    body->addWidget(m_message);
    column->addWidget(m_body, 1);
    // Puts the page into its empty state, with title and hint, before the owner sends anything.
    setInputs({});
}

ActivityResultView *AccountActivityDetailsPage::resultView() const
{
    return m_view;
}

// Can be called as often as the inputs change: the bar is refilled each time, while the avatar and
// the result view are replaced only when their ids change.
void AccountActivityDetailsPage::setInputs(AccountActivityDetailsInputs inputs)
{
    m_inputs = std::move(inputs);
    const std::shared_ptr<const BotActivity> &item = m_inputs.activity;
    BotPtr bot;
    if (item)
        for (const BotPtr &candidate : m_inputs.bots)
            if (candidate->id == item->botId)
                bot = candidate;
    WorkspaceTopBarInputs bar;
    bar.title = item ? item->title : QStringLiteral("Activity");
    if (!item)
        bar.subtitle = kHistorySelectOne;
    else if (bot)
        bar.subtitle = bot->name;
    m_bar->setInputs(bar);
    const QString avatarBot = bot ? bot->id : QString();
    if (avatarBot != m_avatarBotId) {
        m_avatarBotId = avatarBot;
        if (bot) {
            auto *avatar = new BotAvatar;
            avatar->setInputs({*bot, 34});
            m_bar->setLeading(avatar);
        } else {
            m_bar->setLeading(nullptr);
        }
    }
    // Empty when nothing is selected or the activity's bot is gone, so both cases remove the view.
    // Otherwise it joins both ids: bot "b1" with activity "7" gives "b1:7", which tells apart
    // equal activity ids of different bots.
    const QString key = item && bot ? item->botId + QLatin1Char(':') + item->id : QString();
    if (key != m_viewKey) {
        delete m_view;
        m_viewKey = key;
        if (!key.isEmpty()) {
            ActivityResultInputs result;
            result.bot = bot;
            result.title = item->title;
            result.summary = item->summary;
            result.status = item->status;
            result.scheduledFor = item->scheduledFor;
            result.runId = item->runId;
            result.loadRun = m_inputs.loadRun;
            result.isSessionCurrent = m_inputs.isSessionCurrent;
            result.downloadAttachment = m_inputs.downloadAttachment;
            result.embedded = true;
            m_view = new ActivityResultView(std::move(result), m_body);
            m_body->layout()->addWidget(m_view);
        }
    }
    m_message->setVisible(!m_view);
    // The text matters only while no view is shown: an activity without its bot is reported as
    // gone, and no activity at all asks for a selection.
    m_message->setText(item ? kHistoryGone : kHistorySelectOne);
}

} // namespace orvo
