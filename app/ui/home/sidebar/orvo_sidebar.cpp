/*
 * Builds the home's sidebar: a stack of section bodies, with an activity view laid over it.
 * OrvoSidebar::setInputs compares new inputs with the old, and when something visible changed it
 * picks the body and has Private refresh that section alone. Lists go into virtual columns between
 * begin and end, as keyed lines with a height and a fill function that runs later. The search
 * fields share one text, whose normalized form filters the lists. Taps made by Private::bind look
 * up the sidebar's callback when they run, so kept lines stay current without a rebuild.
 */
#include "ui/home/sidebar/orvo_sidebar.h"

#include "models/chat/chat_days.h"
#include "services/calendar/account_calendar_controller.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_controller.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/home_tasks.h"
#include "ui/home/sidebar/conversation_row.h"
#include "ui/home/sidebar/sidebar_fields.h"
#include "ui/home/sidebar/sidebar_metrics.h"
#include "ui/home/sidebar/sidebar_rules.h"
#include "ui/home/sidebar/sidebar_virtual_column.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/contacts/account_contacts_views.h"
#include "ui/widgets/calendar/account_calendar_sidebar.h"
#include "ui/widgets/calendar/calendar_connection_dialogs.h"
#include "ui/widgets/calendar/calendar_invitees_field.h"
#include "ui/widgets/hidden_widget_preparation.h"

#include <QAction>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace orvo {
namespace {

namespace sbm = design::metrics::sidebar;

// The calendar sidebar's controls for this computer's calendars, over the sidebar itself.
void addMacSharing(AccountCalendarSidebarInputs &inputs, AccountCalendarSidebar *view)
{
    // The callbacks are stored in the view's inputs and can run later than this call, so they hold
    // guarded pointers and do nothing once the controller or the sidebar is gone.
    const QPointer<AccountCalendarController> controller = inputs.controller;
    const QPointer<AccountCalendarSidebar> shown(view);
    inputs.onChooseMacCalendars = [controller, shown] {
        if (controller && shown)
            home_tasks::detach(chooseMacCalendars(shown, controller),
                               "sharing this computer's calendars");
    };
    inputs.onStopSharingMacCalendars = [controller, shown] {
        if (controller && shown)
            home_tasks::detach(stopSharingMacCalendars(shown, controller),
                               "stopping sharing this computer's calendars");
    };
    inputs.macStatusLine = macCalendarStatusLine;
}

// One line of text in a style: a heading, a caption or a muted message.
class SidebarTextLine final : public QWidget {
public:
    explicit SidebarTextLine(QWidget *parent) : QWidget(parent) {}

    // The height of a line in `style` with `top` and `bottom` around it.
    static int heightFor(const design::TextStyle &style, int top, int bottom)
    {
        // Static so that a column can be told a line's height before any widget exists. Callers
        // must pass the same style, top and bottom here as to setLine in the fill function, or the
        // reserved height and the widget's own fixed height would differ.
        return top + QFontMetrics(design::font(style)).height() + bottom;
    }

    // Can be called again on a reused line. The bottom space is not stored, because it only adds
    // to the fixed height; painting needs just the top.
    void setLine(const QString &text, const design::TextStyle &style, int top, int bottom,
                 Qt::Alignment align = Qt::AlignLeft)
    {
        m_text = text;
        m_style = style;
        m_align = align;
        m_top = top;
        setFixedHeight(heightFor(style, top, bottom));
        // The accessible name keeps the full text, while the painted one may be cut with an
        // ellipsis.
        setAccessibleName(text);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QFont font = design::font(m_style);
        painter.setFont(font);
        painter.setPen(design::color(m_style.color.value_or(design::Role::text)));
        // The text area is one font height tall and starts below the top space, so what is left of
        // the widget's height is the bottom space.
        const QRect area(0, m_top, width(), QFontMetrics(font).height());
        // Eliding happens on each paint rather than in setLine, so the text follows the width the
        // line has at that moment.
        painter.drawText(area, m_align | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    design::TextStyle m_style;
    Qt::Alignment m_align = Qt::AlignLeft;
    int m_top = 0;
};

// refreshLines fills this struct by position, so the order of the fields matters: label, selected,
// onTap, icon, leading.
struct SidebarChoiceInputs {
    QString label;
    bool selected = false;
    std::function<void()> onTap; // null: the choice is disabled
    QString icon;
    BotPtr leading; // a bot's avatar leads in place of the icon
};

// A choice of the files or scheduled-tasks section: a 36-pixel row with an icon or a bot's
// avatar and a one-line label; the selected one is tinted with the accent.
class SidebarContextChoice final : public QWidget {
public:
    explicit SidebarContextChoice(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(sbm::choiceHeight);
        setCursor(Qt::PointingHandCursor);
    }

    // Can be called repeatedly on the same row: the avatar child is made on the first input with a
    // bot, reused for the next bot, and deleted when an input comes without one.
    void setInputs(SidebarChoiceInputs inputs)
    {
        m_inputs = std::move(inputs);
        // sidebarTapAll and bind return an empty function when a callback is missing, which is
        // what disables the row here.
        setEnabled(bool(m_inputs.onTap));
        setAccessibleName(m_inputs.label);
        if (m_inputs.leading) {
            if (!m_avatar) {
                m_avatar = new BotAvatar(this);
                // Without this the avatar would take the clicks that land on it, and the row's
                // mouseReleaseEvent would not see them.
                m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_avatar->setFixedSize(sbm::choiceAvatar, sbm::choiceAvatar);
                m_avatar->move(sbm::choicePadding, (sbm::choiceHeight - sbm::choiceAvatar) / 2);
                // A child added to a parent that is already visible stays hidden until it is
                // shown, and the row may well be on screen when its first bot arrives.
                m_avatar->show();
            }
            m_avatar->setInputs({*m_inputs.leading, sbm::choiceAvatar, false, false});
        } else if (m_avatar) {
            // Reset to null as well, since the branch above takes a non-null pointer as an avatar
            // it can reuse.
            delete m_avatar;
            m_avatar = nullptr;
        }
        update();
    }
    const SidebarChoiceInputs &inputs() const { return m_inputs; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_inputs.selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), sbm::choiceRadius, sbm::choiceRadius);
            painter.fillPath(path, design::color(design::Role::accent, sbm::choiceSelectedFill));
        }
        // Running left edge of the content: padding, then the width of the avatar or the icon,
        // then the gap, which gives the label's start. With a bot only the space is reserved here,
        // as the avatar is a child widget that paints itself.
        int left = sbm::choicePadding;
        if (m_inputs.leading) {
            left += sbm::choiceAvatar;
        } else {
            painter.setFont(design::iconFont(sbm::choiceIcon));
            painter.setPen(
                design::color(m_inputs.selected ? design::Role::accent : design::Role::muted));
            painter.drawText(QRect(left, 0, sbm::choiceIcon, height()), Qt::AlignCenter,
                             design::iconGlyph(m_inputs.icon));
            left += sbm::choiceIcon;
        }
        left += sbm::choiceGap;
        const design::TextStyle &style = m_inputs.selected ? sbm::choiceSelected : sbm::choice;
        const QFont font = design::font(style);
        painter.setFont(font);
        painter.setPen(design::color(style.color.value_or(design::Role::text)));
        // The padding is taken off on the right too. A row narrower than its icon and paddings
        // would give a negative width, so it is held at 0.
        const int labelWidth = std::max(0, width() - left - sbm::choicePadding);
        painter.drawText(QRect(left, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(m_inputs.label, Qt::ElideRight, labelWidth));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A tap counts on release and only inside the row, so pressing and then dragging off
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_inputs.onTap)
            m_inputs.onTap();
    }

private:
    SidebarChoiceInputs m_inputs;
    BotAvatar *m_avatar = nullptr;
};

// The key becomes the object name by which the button can be found, and the tooltip doubles as the
// accessible name because the button shows only an icon. The icon is drawn in the muted colour
// once, at creation.
QToolButton *sidebarIconAction(const QString &key, const QString &icon, const QString &tooltip,
                               QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(sbm::iconActionWidth, sbm::iconActionHeight);
    button->setIconSize(QSize(sbm::iconActionIcon, sbm::iconActionIcon));
    button->setIcon(design::icon(icon, design::color(design::Role::muted), sbm::iconActionIcon));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Shared by the bots, files and scheduled-tasks columns so that their rows line up. The top is 0
// because the search field's or caption's own spacing already separates the rows from what is
// above.
QMargins sidebarColumnMargins()
{
    return QMargins(sbm::inset, 0, sbm::inset, sbm::inset);
}

// The content is resized with the viewport and the horizontal bar is off, so lines get the visible
// width and must elide instead of scrolling sideways. The scroll area takes ownership of the
// content.
QScrollArea *sidebarScroller(QWidget *content, QWidget *parent)
{
    auto *scroller = new QScrollArea(parent);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroller->setWidget(content);
    return scroller;
}

// The values double as page indexes of the stacked widget: setInputs casts them to int. The order
// here must match the order in which the Private constructor adds the pages, from bots at 0 to
// empty at 5.
enum class SidebarBody { bots, files, scheduled, contacts, calendar, empty };

// Sections without a body of their own fall to the empty page. The activity section is one of
// them: its view is not a page but lies over the stack, see adoptActivityHistory.
SidebarBody sidebarBodyFor(OrvoSection section)
{
    switch (section) {
    case OrvoSection::bots:
        return SidebarBody::bots;
    case OrvoSection::files:
        return SidebarBody::files;
    case OrvoSection::scheduledTasks:
        return SidebarBody::scheduled;
    case OrvoSection::contacts:
        return SidebarBody::contacts;
    case OrvoSection::calendar:
        return SidebarBody::calendar;
    default:
        return SidebarBody::empty;
    }
}

// Runs the callbacks of a tap in order; null when one of them is missing.
std::function<void()> sidebarTapAll(QList<std::function<void()>> steps)
{
    // All or nothing: a choice that needs two callbacks is disabled when either is missing, rather
    // than doing half of its work.
    for (const auto &step : steps) {
        if (!step)
            return {};
    }
    // Steps made by bind each look up their callback when their turn comes, so a second step sees
    // inputs that the first one may have caused to be replaced.
    return [steps] {
        for (const auto &step : steps)
            step();
    };
}

// Whether two inputs show the same lists, choices and labels. Callbacks count only by whether
// they exist, since the lines call the sidebar's current ones (Private::bind); rows' time labels
// read only the local day of `now`.
bool sidebarShowsTheSame(const OrvoSidebarInputs &a, const OrvoSidebarInputs &b)
{
    // Compares presence only: two different functions count as the same, a function against none
    // does not. Presence matters because it decides whether a choice is enabled or a menu entry is
    // offered.
    const auto sameCallbacks = [&](const auto &...callbacks) {
        return ((bool(a.*callbacks) == bool(b.*callbacks)) && ...);
    };
    using I = OrvoSidebarInputs;
    // Any input that changes what the sidebar shows has to be compared here. One left out would
    // make setInputs return early and leave the old lines on screen.
    return a.section == b.section && a.width == b.width && a.bots == b.bots &&
           a.conversations == b.conversations &&
           a.selectedConversationId == b.selectedConversationId &&
           a.selectedBotId == b.selectedBotId && a.activityHistory == b.activityHistory &&
           a.mutedConversationIds == b.mutedConversationIds && a.unreadCounts == b.unreadCounts &&
           a.selectedFileBotId == b.selectedFileBotId &&
           a.scheduledTasksBotId == b.scheduledTasksBotId && a.filesLocation == b.filesLocation &&
           a.filesBotFilterId == b.filesBotFilterId && a.computerBots == b.computerBots &&
           a.contactsController == b.contactsController &&
           a.calendarController == b.calendarController && isSameLocalDay(a.now, b.now) &&
           sameCallbacks(&I::onSelectConversation, &I::onSelectBot, &I::onCreateBot,
                         &I::onCreateGroup, &I::onToggleMute, &I::onMarkRead,
                         &I::onDeleteConversation, &I::onSelectFileBot, &I::onFilterScheduledTasks,
                         &I::onChangeFilesLocation, &I::onFilterFilesByBot, &I::onContactSelected,
                         &I::onAddCalendarConnection, &I::onCalendarSelection);
}

} // namespace

// Holds the child widgets and the refresh state, while the inputs and the normalized query stay in
// OrvoSidebar and are read through q. The flags below carry what changed from setInputs to the
// refresh that uses it.
class OrvoSidebar::Private {
public:
    explicit Private(OrvoSidebar *q);

    void refresh();
    void refreshBots();
    void refreshCalendar();
    void layOutCalendarAhead();
    void refreshLines(SidebarVirtualColumn &column, const QList<sidebar::ContextLine> &lines,
                      const QSet<QString> *keep);
    ConversationRowInputs conversationRowInputs(const ConversationPtr &conversation,
                                                bool selected) const;
    std::function<void()> choiceTap(const sidebar::ContextLine &line) const;
    // A tap that runs the sidebar's current `callback` with `args`, so that lines kept through
    // builds that change nothing they show reach the newest callbacks; null while there is none.
    template <typename F, typename... A>
    std::function<void()> bind(F OrvoSidebarInputs::*callback, A... args) const;
    void adoptActivityHistory();
    void onQueryText(const QString &text);

    OrvoSidebar *q;
    // The one source of the search text. The three fields write user edits into it, and
    // onQueryText copies its value back to all of them.
    TextController text;
    sidebar::BotsSectionIndex index;
    // The index follows bots and conversations; it is remade when the bots section is next shown.
    bool indexDirty = true;
    // New records since the shown section's last refresh: kept rows of gone records are dropped.
    bool dataChanged = true;
    // Whether the calendar's list has had its inputs (ahead of its first visit, or on it).
    bool calendarPrepared = false;
    // True while a layout pass waits in the event loop, so several setInputs calls in one turn
    // post only one.
    bool calendarLayoutPosted = false;

    QStackedWidget *bodies = nullptr;
    AccountCalendarSidebar *calendar = nullptr;
    AccountContactsSidebarList *contacts = nullptr;
    QLineEdit *botsSearch = nullptr;
    QToolButton *createGroup = nullptr;
    QToolButton *createBot = nullptr;
    SidebarTextLine *botCount = nullptr;
    SidebarVirtualColumn *botRows = nullptr;
    QLineEdit *filesSearch = nullptr;
    SidebarVirtualColumn *fileLines = nullptr;
    QLineEdit *scheduledSearch = nullptr;
    SidebarVirtualColumn *scheduledLines = nullptr;
    QList<QAction *> clearActions;
    // Guarded because the home hands this view in and it may be destroyed elsewhere. It is a
    // direct child of the sidebar, not a page of the stack.
    QPointer<QWidget> activity;
};

template <typename F, typename... A>
std::function<void()> OrvoSidebar::Private::bind(F OrvoSidebarInputs::*callback, A... args) const
{
    // Presence is settled when the line is built. That holds up because sidebarShowsTheSame also
    // compares presence, so a callback that appears or goes away leads to a refresh and not to the
    // early return.
    if (!(q->m_inputs.*callback))
        return {};
    return [sidebar = QPointer<OrvoSidebar>(q), callback, built = q->m_inputs.*callback, args...] {
        // The sidebar's current callback, or this build's once the sidebar is gone (a row's menu
        // outlives it). A copy: the callback may replace the sidebar's inputs as it runs.
        const F run = sidebar ? sidebar->m_inputs.*callback : built;
        // The callback may have been removed since this tap was built; the tap then does nothing.
        if (run)
            run(args...);
    };
}

// Builds every body once. Pages must be added in the order of SidebarBody, because they are later
// chosen by index.
OrvoSidebar::Private::Private(OrvoSidebar *q) : q(q)
{
    bodies = new QStackedWidget(q);

    // Bots: header, search, caption and the scrolling list.
    auto *bots = new QWidget(bodies);
    bots->setObjectName(QStringLiteral("sidebar-bots"));
    auto *botsColumn = new QVBoxLayout(bots);
    botsColumn->setContentsMargins(0, 0, 0, 0);
    botsColumn->setSpacing(0);
    auto *actions = new QWidget;
    auto *actionsRow = new QHBoxLayout(actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(0);
    createGroup =
        sidebarIconAction(QStringLiteral("sidebar-create-group"), QStringLiteral("group_add"),
                          QStringLiteral("Create group"), actions);
    createBot =
        sidebarIconAction(QStringLiteral("sidebar-create-teammate"), QStringLiteral("person_add"),
                          QStringLiteral("Create teammate"), actions);
    actionsRow->addWidget(createGroup);
    actionsRow->addWidget(createBot);
    // Written as this->q because the constructor's parameter q hides the member and is not
    // captured. The callback is read on each click, so these buttons need no update when the
    // inputs change.
    QObject::connect(createGroup, &QToolButton::clicked, q, [this] {
        if (this->q->m_inputs.onCreateGroup)
            this->q->m_inputs.onCreateGroup();
    });
    QObject::connect(createBot, &QToolButton::clicked, q, [this] {
        if (this->q->m_inputs.onCreateBot)
            this->q->m_inputs.onCreateBot();
    });
    botsColumn->addWidget(new OrvoSidebarSectionHeader(QStringLiteral("BOTS"), actions, bots));
    auto *searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(sbm::inset, 0, sbm::inset, sbm::fieldGap);
    botsSearch = sidebarSearchField(QStringLiteral("sidebar-bots-search"),
                                    QStringLiteral("Search bots"), bots);
    searchRow->addWidget(botsSearch);
    botsColumn->addLayout(searchRow);
    auto *caption = new QHBoxLayout;
    // Rows sit at the inset and pad their content by rowPadding, so the caption adds both to line
    // up with the rows' content instead of their edges.
    caption->setContentsMargins(sbm::inset + sbm::rowPadding, 0, sbm::inset + sbm::rowPadding, 0);
    auto *yourBots = new SidebarTextLine(bots);
    yourBots->setObjectName(QStringLiteral("sidebar-your-bots"));
    yourBots->setLine(QStringLiteral("YOUR BOTS"), sbm::heading, sbm::headingBottom,
                      sbm::headingBottom);
    botCount = new SidebarTextLine(bots);
    botCount->setObjectName(QStringLiteral("sidebar-bot-count"));
    caption->addWidget(yourBots, 1);
    caption->addWidget(botCount);
    botsColumn->addLayout(caption);
    botRows = new SidebarVirtualColumn(sidebarColumnMargins());
    QScrollArea *botScroller = sidebarScroller(botRows, bots);
    botRows->follow(botScroller);
    botsColumn->addWidget(botScroller, 1);
    bodies->addWidget(bots);

    // Files and scheduled tasks: one scrolling column each, header and field included.
    const auto lineBody = [this](const QString &key, const QString &title, const QString &hint,
                                 QLineEdit **field, SidebarVirtualColumn **lines) {
        // Here the header and the field are part of the scrolled content and move with the lines,
        // unlike in the bots body, where the scroller holds only the rows. The field and the
        // column are handed back through the pointer arguments.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new OrvoSidebarSectionHeader(title, nullptr, content));
        auto *fieldRow = new QVBoxLayout;
        fieldRow->setContentsMargins(sbm::inset, 0, sbm::inset, sbm::fieldGap);
        *field = sidebarSearchField(key + QStringLiteral("-search"), hint, content);
        QAction *clear = (*field)->addAction(
            design::icon(u"close", design::color(design::Role::muted), sbm::searchIcon),
            QLineEdit::TrailingPosition);
        clear->setObjectName(QStringLiteral("sidebar-clear-search"));
        clear->setToolTip(QStringLiteral("Clear search"));
        clear->setText(QStringLiteral("Clear search"));
        clear->setVisible(false);
        nameLineEditIcons(*field, clear->text());
        // Clears the shared text, not just this field, so the query, the other fields and the
        // lines follow through onQueryText.
        QObject::connect(clear, &QAction::triggered, this->q, [this] { text.clear(); });
        clearActions.append(clear);
        fieldRow->addWidget(*field);
        column->addLayout(fieldRow);
        *lines = new SidebarVirtualColumn(sidebarColumnMargins(), content);
        column->addWidget(*lines);
        // Takes the spare height when the lines are shorter than the view, which keeps them at the
        // top.
        column->addStretch(1);
        QScrollArea *scroller = sidebarScroller(content, bodies);
        (*lines)->follow(scroller);
        scroller->setObjectName(key);
        bodies->addWidget(scroller);
    };
    lineBody(QStringLiteral("sidebar-files"), QStringLiteral("FILES"),
             QStringLiteral("Search files and bots"), &filesSearch, &fileLines);
    lineBody(QStringLiteral("sidebar-scheduled-tasks"), QStringLiteral("SCHEDULED TASKS"),
             QStringLiteral("Search bots"), &scheduledSearch, &scheduledLines);

    // The contacts list and the calendar sidebar are the views of their features.
    contacts = new AccountContactsSidebarList(bodies);
    bodies->addWidget(contacts);
    calendar = new AccountCalendarSidebar(Clock::system(), bodies);
    bodies->addWidget(calendar);
    auto *empty = new QWidget(bodies);
    empty->setObjectName(QStringLiteral("sidebar-empty-body"));
    bodies->addWidget(empty);

    for (QLineEdit *field : {botsSearch, filesSearch, scheduledSearch}) {
        // textEdited is emitted for user edits but not for setText, so the copying back in
        // onQueryText does not start another round.
        QObject::connect(field, &QLineEdit::textEdited, q,
                         [this](const QString &typed) { text.setText(typed); });
    }
    QObject::connect(&text, &TextController::textChanged, q,
                     [this](const QString &typed) { onQueryText(typed); });
}

// Runs on each change of the shared text, whether typed, cleared by the icon or cleared by a
// section change. It brings the fields and clear icons in line first, then refreshes the shown
// section if the query really changed.
void OrvoSidebar::Private::onQueryText(const QString &typed)
{
    for (QLineEdit *field : {botsSearch, filesSearch, scheduledSearch}) {
        // The field being typed in already has this text. Setting it again would move its cursor
        // to the end in the middle of an edit.
        if (field->text() != typed)
            field->setText(typed);
    }
    const QString query = sidebar::normalizedQuery(typed);
    // Goes by the normalized query, so text that normalizes to nothing shows no clear icon.
    for (QAction *clear : std::as_const(clearActions))
        clear->setVisible(!query.isEmpty());
    // Different text can normalize to the same query; the lines would come out the same, so the
    // refresh is skipped.
    if (query == q->m_query)
        return;
    // Stored before the refresh, which reads the query from here.
    q->m_query = query;
    refresh();
}

// Places the activity view handed in by the inputs. Passing the same view again only updates its
// visibility; a different one or null replaces it, and the old view is deleted later from the
// event loop.
void OrvoSidebar::Private::adoptActivityHistory()
{
    QWidget *given = q->m_inputs.activityHistory;
    if (given != activity) {
        // The home hands a new view only for a new account; the old one goes with its state.
        if (activity)
            activity->deleteLater();
        activity = given;
        if (activity) {
            // Reparenting hides a widget, so the setVisible call below has to come after this. The
            // geometry is set by hand because the view is in no layout; resizeEvent keeps it up to
            // date.
            activity->setParent(q);
            activity->setGeometry(q->rect());
        }
    }
    if (activity) {
        // Kept in place while hidden, so its loaded pages and position survive a section change.
        activity->setVisible(q->m_inputs.section == OrvoSection::activity);
        // The view shares its parent with the stack and must be above it to be seen over the empty
        // page.
        activity->raise();
    }
}

// Updates only the body of the current section. Hidden bodies keep their old lines, which is why
// setInputs treats a section change as changed data.
void OrvoSidebar::Private::refresh()
{
    switch (sidebarBodyFor(q->m_inputs.section)) {
    case SidebarBody::bots:
        refreshBots();
        break;
    case SidebarBody::files: {
        const OrvoSidebarInputs &in = q->m_inputs;
        QSet<QString> keep;
        // The keys to keep come from the list with an empty query, not the filtered one. Rows that
        // are merely filtered out by the search thus stay in the set, and only those whose records
        // are gone fall out. Without new data no set is passed at all.
        if (dataChanged) {
            for (const sidebar::ContextLine &line : sidebar::filesSection(
                     in.bots, {}, in.filesLocation, in.filesBotFilterId, in.selectedFileBotId))
                keep.insert(line.key);
        }
        refreshLines(*fileLines,
                     sidebar::filesSection(in.bots, q->m_query, in.filesLocation,
                                           in.filesBotFilterId, in.selectedFileBotId),
                     dataChanged ? &keep : nullptr);
        break;
    }
    case SidebarBody::scheduled: {
        const OrvoSidebarInputs &in = q->m_inputs;
        QSet<QString> keep;
        if (dataChanged) {
            for (const sidebar::ContextLine &line :
                 sidebar::scheduledTasksSection(in.computerBots, {}, in.scheduledTasksBotId))
                keep.insert(line.key);
            // Added by hand, since the keys above come from the list built with an empty query,
            // where a message about a failed search has no place.
            keep.insert(QStringLiteral("schedule-no-match"));
        }
        refreshLines(
            *scheduledLines,
            sidebar::scheduledTasksSection(in.computerBots, q->m_query, in.scheduledTasksBotId),
            dataChanged ? &keep : nullptr);
        break;
    }
    case SidebarBody::contacts:
        contacts->setController(q->m_inputs.contactsController);
        contacts->setOnSelect(bind(&OrvoSidebarInputs::onContactSelected));
        break;
    case SidebarBody::calendar:
        // Set here too, so that a first visit to the calendar stops setInputs from posting the
        // same first fill later.
        calendarPrepared = true;
        refreshCalendar();
        break;
    default:
        break;
    }
}

// Hands the calendar its controller and callbacks. It runs on a refresh in the calendar section
// and once ahead of the first visit; between those, callbacks made by bind still reach the newest
// inputs.
void OrvoSidebar::Private::refreshCalendar()
{
    AccountCalendarSidebarInputs calendarInputs;
    calendarInputs.controller = q->m_inputs.calendarController;
    calendarInputs.onAddConnection = bind(&OrvoSidebarInputs::onAddCalendarConnection);
    calendarInputs.onNavigate = bind(&OrvoSidebarInputs::onCalendarSelection);
    addMacSharing(calendarInputs, calendar);
    if (AccountCalendarController *controller = q->m_inputs.calendarController) {
        calendarInputs.onInvitationSettings = [view = calendar, controller] {
            home_tasks::detach(showCalendarInviteSettings(view, controller),
                               "showing the invitation settings");
        };
    }
    calendar->setInputs(std::move(calendarInputs));
}

// The list made ahead takes the size, style and layout it will show with, and is painted once off
// screen in the turn after when that changed anything.
void OrvoSidebar::Private::layOutCalendarAhead()
{
    const QRect area = bodies->contentsRect();
    // A calendar that is showing is already laid out by the stack, and an empty area means the
    // sidebar has no size yet to prepare for.
    if (bodies->currentWidget() == calendar || area.isEmpty())
        return;
    // The stack sizes only its current page, so the hidden calendar has to be given the page area
    // by hand.
    calendar->setGeometry(area);
    if (prepareHiddenWidget(calendar))
        QTimer::singleShot(0, calendar, [view = calendar] { paintHiddenWidgetAhead(view); });
}

// Remakes the index only when bots or conversations changed; a new query or selection reuses it.
// The filtered list then becomes keyed lines in the column.
void OrvoSidebar::Private::refreshBots()
{
    const OrvoSidebarInputs &in = q->m_inputs;
    // Remembered because indexDirty is cleared right below, while the keep set and the final end
    // call still depend on it.
    const bool reindexed = indexDirty;
    if (reindexed) {
        index.rebuild(in.bots, in.conversations);
        indexDirty = false;
    }
    const sidebar::BotsSectionList list =
        sidebar::botsSection(index, q->m_query, in.selectedBotId, in.selectedConversationId);
    botCount->setLine(QString::number(list.botCount), sbm::heading, sbm::headingBottom,
                      sbm::headingBottom, Qt::AlignRight);

    QSet<QString> keep;
    if (reindexed) {
        // These keys must agree with the row keys from botsSection. A bot with id 7 has the key
        // bot-chat-7 with a direct conversation and bot-7 without one. When it gains that
        // conversation, bot-7 leaves the set and a different kind of row appears under the new
        // key.
        for (const sidebar::BotsSectionIndex::BotEntry &entry : index.bots())
            keep.insert((entry.direct ? QStringLiteral("bot-chat-") : QStringLiteral("bot-")) +
                        entry.bot->id);
        for (const sidebar::BotsSectionIndex::GroupEntry &entry : index.groups())
            keep.insert(entry.conversation->id);
        // The group caption and the empty message belong to no record, so they are added by hand;
        // otherwise new data would drop them.
        keep.insert(QStringLiteral("sidebar-group-chats"));
        keep.insert(QStringLiteral("sidebar-empty-chats"));
    }
    botRows->begin();
    if (list.empty()) {
        const QString message =
            q->m_query.isEmpty()
                ? QStringLiteral("Your conversations will appear here. Start a chat to say hello.")
                : QStringLiteral("No chats match your search.");
        // The column gets the height now and the text through the fill function, so both use the
        // same style and top space.
        botRows->add<SidebarTextLine>(QStringLiteral("sidebar-empty-chats"),
                                      SidebarTextLine::heightFor(sbm::emptyList, sbm::emptyTop, 0),
                                      [message](SidebarTextLine *line) {
                                          line->setLine(message, sbm::emptyList, sbm::emptyTop, 0);
                                      });
    }
    // Rows are filled when they come near the view, from the sidebar's inputs of that moment.
    for (const sidebar::BotsSectionRow &entry : list.rows) {
        switch (entry.kind) {
        case sidebar::BotsSectionRow::Kind::groupsCaption:
            botRows->add<SidebarTextLine>(
                entry.key,
                SidebarTextLine::heightFor(sbm::heading, sbm::headingTop, sbm::headingBottom),
                [](SidebarTextLine *caption) {
                    caption->setLine(QStringLiteral("GROUP CHATS"), sbm::heading, sbm::headingTop,
                                     sbm::headingBottom);
                });
            break;
        case sidebar::BotsSectionRow::Kind::bot:
            botRows->add<BotSidebarRow>(
                entry.key, sbm::botRowHeight,
                [this, bot = entry.bot, selected = entry.selected](BotSidebarRow *row) {
                    row->setInputs({bot, selected, bind(&OrvoSidebarInputs::onSelectBot, bot)});
                });
            break;
        case sidebar::BotsSectionRow::Kind::conversation:
            botRows->add<ConversationRow>(entry.key, sbm::rowHeight,
                                          [this, conversation = entry.conversation,
                                           selected = entry.selected](ConversationRow *row) {
                                              row->setInputs(
                                                  conversationRowInputs(conversation, selected));
                                          });
            break;
        }
    }
    // Without a reindex the records are unchanged, so null is passed and no kept row is dropped
    // for being gone.
    botRows->end(reindexed ? &keep : nullptr);
}

ConversationRowInputs
OrvoSidebar::Private::conversationRowInputs(const ConversationPtr &conversation,
                                            bool selected) const
{
    const OrvoSidebarInputs &in = q->m_inputs;
    // A conversation without an entry counts as having no unread messages.
    const int unread = in.unreadCounts.value(conversation->id, 0);
    ConversationRowInputs rowInputs;
    rowInputs.conversation = conversation;
    rowInputs.bots = in.bots;
    rowInputs.selected = selected;
    rowInputs.onSelect = bind(&OrvoSidebarInputs::onSelectConversation, conversation);
    rowInputs.muted = in.mutedConversationIds.contains(conversation->id);
    rowInputs.unread = unread;
    rowInputs.onToggleMute = bind(&OrvoSidebarInputs::onToggleMute, conversation);
    // Left empty at zero, which is how the row knows not to offer the mark as read entry.
    if (unread != 0)
        rowInputs.onMarkRead = bind(&OrvoSidebarInputs::onMarkRead, conversation);
    if (in.onDeleteConversation) {
        // Written out instead of using bind because this callback returns a task, which has to be
        // detached to run on its own. The lookup is the same: the sidebar's current callback, or
        // the one from this build once the sidebar is gone.
        rowInputs.onDelete = [sidebar = QPointer<OrvoSidebar>(q), built = in.onDeleteConversation,
                              conversation] {
            // Held as a copy, because the call may lead to new inputs that replace the stored
            // callback while it runs.
            const auto remove = sidebar ? sidebar->m_inputs.onDeleteConversation : built;
            if (remove)
                home_tasks::detach(remove(conversation), "deleting a conversation");
        };
    }
    rowInputs.now = in.now;
    return rowInputs;
}

// Turns a line's action into the tap that carries it out. An empty result, from a missing
// callback, leaves the choice disabled.
std::function<void()> OrvoSidebar::Private::choiceTap(const sidebar::ContextLine &line) const
{
    using I = OrvoSidebarInputs;
    const std::optional<QString> botId =
        line.bot ? std::optional<QString>(line.bot->id) : std::nullopt;
    // Passed as the bot argument, this empty value removes the filter, as opposed to an id that
    // sets it.
    const std::optional<QString> none;
    switch (line.action) {
    case sidebar::ChoiceAction::allFiles:
        // Two steps, because choosing all files must also undo a bot filter left from an earlier
        // choice.
        return sidebarTapAll({bind(&I::onChangeFilesLocation, FilesLocation::allFiles),
                              bind(&I::onFilterFilesByBot, none)});
    case sidebar::ChoiceAction::sharedFolder:
        return bind(&I::onChangeFilesLocation, FilesLocation::sharedPool);
    case sidebar::ChoiceAction::filterFilesBot:
        // The location goes back to all files before the filter is set, so this choice also works
        // from the shared folder or a bot's workspace.
        return sidebarTapAll({bind(&I::onChangeFilesLocation, FilesLocation::allFiles),
                              bind(&I::onFilterFilesByBot, botId)});
    case sidebar::ChoiceAction::workspaceBot:
        // A line with this action must carry a bot, since the id is dereferenced here. The bot is
        // selected first, and only then does the location switch to its workspace.
        return sidebarTapAll({bind(&I::onSelectFileBot, *botId),
                              bind(&I::onChangeFilesLocation, FilesLocation::botWorkspace)});
    case sidebar::ChoiceAction::allScheduled:
        return bind(&I::onFilterScheduledTasks, none);
    case sidebar::ChoiceAction::scheduledBot:
        return bind(&I::onFilterScheduledTasks, botId);
    }
    return {};
}

// Shared by the files and scheduled-tasks bodies. Each line gets its key, a height known up front
// and a fill function; keep is passed on to the column's end call and may be null.
void OrvoSidebar::Private::refreshLines(SidebarVirtualColumn &column,
                                        const QList<sidebar::ContextLine> &lines,
                                        const QSet<QString> *keep)
{
    column.begin();
    for (const sidebar::ContextLine &line : lines) {
        switch (line.kind) {
        case sidebar::ContextLine::Kind::heading:
            column.add<SidebarTextLine>(
                line.key,
                SidebarTextLine::heightFor(sbm::heading, sbm::headingTop, sbm::headingBottom),
                [label = line.label](SidebarTextLine *heading) {
                    heading->setLine(label, sbm::heading, sbm::headingTop, sbm::headingBottom);
                });
            break;
        case sidebar::ContextLine::Kind::message:
            // A message has no space below and uses headingBottom above. The same values appear in
            // the height and in the fill function and have to change together.
            column.add<SidebarTextLine>(
                line.key, SidebarTextLine::heightFor(sbm::emptyList, sbm::headingBottom, 0),
                [label = line.label](SidebarTextLine *message) {
                    message->setLine(label, sbm::emptyList, sbm::headingBottom, 0);
                });
            break;
        case sidebar::ContextLine::Kind::choice:
            // The line is captured by value: callers pass a temporary list, which is gone by the
            // time a row near the view is filled. The tap is also made at that moment, from the
            // inputs then current.
            column.add<SidebarContextChoice>(
                line.key, sbm::choiceHeight, [this, line](SidebarContextChoice *choice) {
                    choice->setInputs(
                        {line.label, line.selected, choiceTap(line), line.icon, line.bot});
                });
            break;
        }
    }
    column.end(keep);
}

OrvoSidebar::OrvoSidebar(QWidget *parent) : QWidget(parent), d(std::make_unique<Private>(this))
{
    setObjectName(QStringLiteral("orvo-sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->bodies);
    setInputs({});
}

OrvoSidebar::~OrvoSidebar()
{
    // The columns fill their lines through the private part: they go while it is still here.
    delete d->bodies;
}

void OrvoSidebar::setInputs(OrvoSidebarInputs inputs)
{
    // The home hands new inputs on each of its changes; most change nothing the sidebar shows,
    // and the kept lines already call through to the new callbacks.
    if (sidebarShowsTheSame(inputs, m_inputs)) {
        // Still stored even though nothing is refreshed: the kept taps read their callbacks from
        // here, and the time in it may have moved on within the same day.
        m_inputs = std::move(inputs);
        return;
    }
    // These comparisons need the old inputs, so they all come before the move below.
    const bool sectionChanged = inputs.section != m_inputs.section;
    const bool resized = inputs.width != m_inputs.width;
    if (inputs.bots != m_inputs.bots || inputs.conversations != m_inputs.conversations)
        d->indexDirty = true;
    // The old value is kept in the sum so that the initial true survives until a first refresh. A
    // section change counts as new data because the records may have changed while that section
    // was hidden and not refreshed.
    d->dataChanged = d->dataChanged || sectionChanged || inputs.bots != m_inputs.bots ||
                     inputs.conversations != m_inputs.conversations ||
                     inputs.computerBots != m_inputs.computerBots;
    m_inputs = std::move(inputs);
    // sizeHint is derived from the width input, so the surrounding layout has to be told to ask
    // again.
    if (resized)
        updateGeometry();
    d->bodies->setCurrentIndex(int(sidebarBodyFor(m_inputs.section)));
    d->adoptActivityHistory();
    // A search does not carry over to another section. Clearing the text runs onQueryText, which
    // refreshes, so the other branch is skipped to avoid doing the work twice.
    if (sectionChanged && !m_query.isEmpty()) {
        d->text.clear(); // refreshes the new section with the empty query
    } else {
        d->refresh();
    }
    // Only after the refresh, which reads the flag; this also holds for the one started by
    // clearing the text, as it runs within that call.
    d->dataChanged = false;
    // The calendar's list is made once ahead, after the frame, while another section shows: it
    // then follows its controller, and the first visit to the calendar only shows it.
    if (m_inputs.calendarController && !d->calendarPrepared &&
        sidebarBodyFor(m_inputs.section) != SidebarBody::calendar) {
        // Set when the fill is posted, not when it runs, so further inputs arriving before then do
        // not post a second one.
        d->calendarPrepared = true;
        QTimer::singleShot(0, this, [this] { d->refreshCalendar(); });
    }
    if (d->calendarPrepared && sidebarBodyFor(m_inputs.section) != SidebarBody::calendar &&
        !d->calendarLayoutPosted) {
        d->calendarLayoutPosted = true;
        // Posted after the first fill above, so the layout pass works on a calendar that has its
        // inputs. With the sidebar as context object, the call is dropped if the sidebar is
        // destroyed first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the work, so inputs that arrive from now on can post the next pass.
            d->calendarLayoutPosted = false;
            d->layOutCalendarAhead();
        });
    }
}

// Null for the sections whose body has no search field made here: contacts, calendar and those on
// the empty page. Callers must check.
QLineEdit *OrvoSidebar::searchField() const
{
    switch (sidebarBodyFor(m_inputs.section)) {
    case SidebarBody::bots:
        return d->botsSearch;
    case SidebarBody::files:
        return d->filesSearch;
    case SidebarBody::scheduled:
        return d->scheduledSearch;
    default:
        return nullptr;
    }
}

// The keys of the shown section's column, or an empty list for sections that are not built from a
// virtual column.
QStringList OrvoSidebar::shownKeys() const
{
    switch (sidebarBodyFor(m_inputs.section)) {
    case SidebarBody::bots:
        return d->botRows->keys();
    case SidebarBody::files:
        return d->fileLines->keys();
    case SidebarBody::scheduled:
        return d->scheduledLines->keys();
    default:
        return {};
    }
}

// The stack follows through the layout, but the activity view is in none and has to be resized
// here.
void OrvoSidebar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (d->activity)
        d->activity->setGeometry(rect());
}

// The width it is given; the place that holds it (the frame's column, the sheet's panel) sets
// the size, so that a narrower window never waits for the next build to shrink it.
QSize OrvoSidebar::sizeHint() const
{
    // Rounds the width and holds it at 0 or more: 279.6 gives 280, and -5 gives 0. The height is
    // whatever the layout suggests.
    return QSize(std::max(0, qRound(m_inputs.width)), QWidget::sizeHint().height());
}

} // namespace orvo
