/*
 * Builds the calendar part of a sidebar: a header with two buttons, a search field, a body that
 * shows either a message, a spinner or the scrolling list of connections and their calendars, and
 * a mini month below. Inputs arrive through setInputs(), and refresh() redraws from the
 * controller's current state; the controllers' changed signals and filter edits lead back to
 * refresh() too. Rows hold no model of their own: they are filled from values captured in
 * refreshList(), and a click goes to the controller or an input callback, after which a later
 * refresh shows the result. Removing a connection asks first and then runs as a coroutine, so it
 * checks after each wait that the sidebar still exists.
 */
#include "ui/widgets/calendar/account_calendar_sidebar.h"

#include "core/ignored_failure.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/home_tasks.h"
#include "ui/home/sidebar/sidebar_fields.h"
#include "ui/home/sidebar/sidebar_metrics.h"
#include "ui/home/sidebar/sidebar_virtual_column.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"
#include "ui/widgets/calendar/calendar_message.h"
#include "ui/widgets/calendar/calendar_mini_month.h"
#include "ui/widgets/transient_notice.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace csm = design::metrics::sidebar;

// The line heights are handed to the virtual column together with each row, not measured from the
// widget, so the fonts and margins of the line classes below have to fit within them.
constexpr int kCalendarHeaderLine = 46;
constexpr int kCalendarGroupLine = 22;
constexpr int kCalendarSourceLine = 28;
constexpr int kCalendarEmptyLine = 40;
constexpr int kCalendarNoticeMs = 4000;

// Expects a filter already lower-cased by filterOf(), since only the text is folded here: "tea"
// finds "Team", while "Tea" would find nothing. An empty filter matches everything.
bool calendarFilterMatches(const QString &filter, const QString &text)
{
    return filter.isEmpty() || text.toLower().contains(filter);
}

QLabel *calendarIconLabel(QStringView icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(icon, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// The button shows only an icon, so the tooltip doubles as its accessible name. The key becomes
// the object name.
QToolButton *calendarHeaderButton(const QString &key, QStringView icon, const QString &tooltip,
                                  QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), csm::iconActionIcon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(csm::iconActionWidth - 6, csm::iconActionHeight - 8);
    return button;
}

// The text is shown literally, so markup characters in a name stay visible as typed. The Ignored
// horizontal policy keeps a long text from widening the sidebar; it is cut off instead.
QLabel *calendarMutedLabel(QWidget *parent, design::TextRole role)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    design::applyTextStyle(label, role);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, design::color(design::Role::muted));
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Any provider other than the three named here falls through to the generic event icon.
QString calendarProviderIcon(const QString &provider)
{
    if (provider == QLatin1String("google"))
        return QStringLiteral("calendar_month");
    if (provider == QLatin1String("caldav"))
        return QStringLiteral("cloud");
    if (provider == QLatin1String("mac"))
        return QStringLiteral("laptop");
    return QStringLiteral("event_note");
}

// A warning icon whose tooltip, and accessible name, is the message.
class CalendarWarningIcon : public QLabel {
public:
    explicit CalendarWarningIcon(QWidget *parent) : QLabel(parent)
    {
        setPixmap(design::icon(u"warning", design::color(design::Role::error), 14).pixmap(14, 14));
        setFixedSize(14, 14);
        // Tab focus lets the keyboard reach the message, and makes orderTabs() count the icon
        // among a row's controls.
        setFocusPolicy(Qt::TabFocus);
        hide();
    }
    // Visibility follows the presence of a message: no value hides the icon and empties both
    // texts, so an old message does not linger when the row is filled again.
    void setMessage(const std::optional<QString> &message)
    {
        setToolTip(message.value_or(QString()));
        setAccessibleName(message.value_or(QString()));
        setVisible(message.has_value());
    }
};

// One connection: its provider's icon, its title and status, a warning and its options.
class CalendarConnectionLine : public QWidget {
public:
    // Builds what is the same for every connection. Whatever depends on the connection is left to
    // set(), so filling the row again neither creates widgets nor adds signal connections.
    explicit CalendarConnectionLine(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 6, 0, 2);
        row->setSpacing(8);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(18, 18);
        row->addWidget(m_icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        m_title = new QLabel(this);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont bold = design::font(design::TextRole::labelLarge);
        bold.setWeight(QFont::Bold);
        m_title->setFont(bold);
        texts->addWidget(m_title);
        m_status = calendarMutedLabel(this, design::TextRole::labelSmall);
        texts->addWidget(m_status);
        row->addLayout(texts, 1);
        m_warning = new CalendarWarningIcon(this);
        row->addWidget(m_warning);
        m_options = new QToolButton(this);
        m_options->setIcon(design::icon(u"more_horiz", design::color(design::Role::muted), 16));
        m_options->setToolTip(QStringLiteral("Calendar connection options"));
        m_options->setAccessibleName(QStringLiteral("Calendar connection options"));
        m_options->setAutoRaise(true);
        m_options->setFocusPolicy(Qt::StrongFocus);
        // InstantPopup opens the menu on a plain press; the button has no action of its own.
        m_options->setPopupMode(QToolButton::InstantPopup);
        m_menu = new QMenu(m_options);
        m_choose = m_menu->addAction(QStringLiteral("Choose calendars"));
        m_choose->setObjectName(QStringLiteral("calendar-connection-choose"));
        m_choose->setData(QStringLiteral("choose"));
        m_remove = m_menu->addAction(QString());
        m_remove->setObjectName(QStringLiteral("calendar-connection-remove"));
        m_remove->setData(QStringLiteral("remove"));
        // The menu actions are connected once and read the stored callback when triggered, so
        // set() can replace the callbacks without reconnecting. An empty callback is skipped.
        QObject::connect(m_choose, &QAction::triggered, this, [this] {
            if (m_onChoose)
                m_onChoose();
        });
        QObject::connect(m_remove, &QAction::triggered, this, [this] {
            if (m_onRemove)
                m_onRemove();
        });
        m_options->setMenu(m_menu);
        row->addWidget(m_options, 0, Qt::AlignTop);
    }

    // An empty callback greys out its menu action instead of hiding it; only "Choose calendars" is
    // hidden, for connections other than the Mac's. The error is optional, and without one the
    // warning icon disappears.
    void set(const AccountCalendarConnection &connection, const QString &status,
             const std::optional<QString> &error, std::function<void()> onChoose,
             std::function<void()> onRemove)
    {
        // The Mac connection gets a fixed title in place of its label, and its removal is worded
        // as an end to sharing.
        const bool mac = connection.provider == QLatin1String("mac");
        const QString title = mac ? QStringLiteral("Mac calendars") : connection.label;
        m_icon->setPixmap(design::icon(calendarProviderIcon(connection.provider),
                                       design::color(design::Role::muted), 18)
                              .pixmap(18, 18));
        m_title->setText(title);
        m_status->setText(status);
        // Read aloud as one phrase, for example "Mac calendars, Connected".
        setAccessibleName(title + QStringLiteral(", ") + status);
        m_warning->setMessage(error);
        m_options->setObjectName(QStringLiteral("calendar-connection-options-") + connection.id);
        m_onChoose = std::move(onChoose);
        m_onRemove = std::move(onRemove);
        m_choose->setVisible(mac);
        m_choose->setEnabled(bool(m_onChoose));
        m_remove->setText(mac ? QStringLiteral("Stop sharing")
                              : QStringLiteral("Remove connection"));
        m_remove->setEnabled(bool(m_onRemove));
    }
    QMenu *menu() const { return m_menu; }

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_status = nullptr;
    CalendarWarningIcon *m_warning = nullptr;
    QToolButton *m_options = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_choose = nullptr;
    QAction *m_remove = nullptr;
    std::function<void()> m_onChoose;
    std::function<void()> m_onRemove;
};

// The title of a group of calendars inside a connection.
class CalendarGroupLine : public QLabel {
public:
    explicit CalendarGroupLine(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // The indent of 30 lines the group title up with the connection's title above it: a left
        // margin of 4, an icon of 18 and a spacing of 8. Calendar names also start at 30, after a
        // check box of the same width, so these numbers have to change together.
        setContentsMargins(30, 4, 0, 0);
        QFont font = design::font(design::TextRole::labelSmall);
        font.setWeight(QFont::Bold);
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, design::color(design::Role::muted));
        setPalette(palette);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
};

// A check box framed and ticked in its calendar's colour.
class CalendarSourceCheck : public QCheckBox {
public:
    explicit CalendarSourceCheck(QWidget *parent) : QCheckBox(parent)
    {
        setFixedSize(18, 18);
        setFocusPolicy(Qt::StrongFocus);
    }
    // A plain member: assigning it does not repaint, so whoever sets it calls update() as well.
    QColor color;

protected:
    // Replaces the style's drawing entirely, so the frame, tick and focus ring all have to be
    // drawn here. The coordinates assume the fixed size of 18 by 18: the box runs from 2.5 to
    // 15.5, which leaves room for the focus ring around it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(2.5, 2.5, 13, 13);
        QPainterPath path;
        path.addRoundedRect(box, 3, 3);
        if (isChecked())
            painter.fillPath(path, color);
        painter.setPen(QPen(color, 1.5));
        painter.drawPath(path);
        if (isChecked()) {
            painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(QPolygonF{QPointF(5.5, 9), QPointF(8, 11.5), QPointF(12.5, 6.5)});
        }
        if (hasFocus()) {
            painter.setPen(QPen(design::color(design::Role::accent), 1));
            painter.setBrush(Qt::NoBrush);
            // Running from 0.5 to 17.5, the one-pixel ring is centred on the outermost pixels and
            // stays inside the widget.
            painter.drawRoundedRect(QRectF(0.5, 0.5, 17, 17), 4, 4);
        }
    }
    // The style's own hit area belongs to an indicator that is not drawn here, so the whole square
    // counts as the button.
    bool hitButton(const QPoint &) const override { return true; }
};

// One calendar: its check box, its name, a lock when read-only and a warning.
class CalendarSourceLine : public QWidget {
public:
    explicit CalendarSourceLine(QWidget *parent) : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(8);
        m_check = new CalendarSourceCheck(this);
        // Listens to clicked and not toggled, because clicked is emitted for user actions but not
        // by setChecked(). Otherwise filling the row in set() would report a change back to the
        // controller.
        QObject::connect(m_check, &QCheckBox::clicked, this, [this](bool checked) {
            if (m_onChange)
                m_onChange(checked);
        });
        row->addWidget(m_check);
        m_name = new QLabel(this);
        m_name->setTextFormat(Qt::PlainText);
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        design::applyTextStyle(m_name, design::TextRole::bodyMedium);
        row->addWidget(m_name, 1);
        m_lock = calendarIconLabel(u"lock", design::color(design::Role::muted), 13, this);
        m_lock->setObjectName(QStringLiteral("calendar-read-only"));
        m_lock->setToolTip(QStringLiteral("Read only"));
        m_lock->setAccessibleName(QStringLiteral("Read only"));
        row->addWidget(m_lock);
        m_warning = new CalendarWarningIcon(this);
        row->addWidget(m_warning);
    }

    // Shows the visibility the controller holds and remembers it in m_visible, from which a press
    // on the row works out the opposite value.
    void set(const CalendarSource &source, bool visible, const std::optional<QString> &error,
             std::function<void(bool)> onChange)
    {
        m_visible = visible;
        m_onChange = std::move(onChange);
        m_check->setObjectName(QStringLiteral("calendar-toggle-") + source.key());
        m_check->setAccessibleName(source.calendar.name);
        m_check->color = QColor::fromRgba(calendarColor(source.calendar.color, source.key()));
        m_check->setChecked(visible);
        // Needed when only the colour changed: setChecked() with an unchanged state triggers no
        // repaint.
        m_check->update();
        m_name->setText(source.calendar.name);
        // Either level is enough for the lock: a writable calendar inside a read-only connection
        // still shows it.
        m_lock->setVisible(source.calendar.readOnly || source.connection.readOnly);
        m_warning->setMessage(error);
    }
    QCheckBox *check() const { return m_check; }

protected:
    // Makes the rest of the row act like the check box. A left press on the check box is taken by
    // the box itself and does not arrive here, so one press does not switch twice. m_visible is
    // not flipped here; it changes when set() delivers the new state.
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && m_onChange)
            m_onChange(!m_visible);
    }

private:
    CalendarSourceCheck *m_check = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_lock = nullptr;
    CalendarWarningIcon *m_warning = nullptr;
    bool m_visible = true;
    std::function<void(bool)> m_onChange;
};

// Takes the place of the rows when the search leaves nothing. Its text is fixed, so the callback
// that fills it does nothing.
class CalendarListEmptyLine : public QLabel {
public:
    explicit CalendarListEmptyLine(QWidget *parent) : QLabel(parent)
    {
        setText(QStringLiteral("No calendars match your search."));
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, design::color(design::Role::muted));
        setPalette(palette);
    }
};

} // namespace

// Read-only is mentioned just for a working connection: a read-only one that needs a new sign-in
// says "Sign in needed". A status that is not recognised counts as an issue.
QString calendarConnectionStatusText(const AccountCalendarConnection &connection)
{
    if (connection.status == QLatin1String("connected"))
        return connection.readOnly ? QStringLiteral("Read only") : QStringLiteral("Connected");
    if (connection.status == QLatin1String("needs_auth"))
        return QStringLiteral("Sign in needed");
    return QStringLiteral("Connection issue");
}

// Brings typed text into the form calendarFilterMatches() expects: "  Team " becomes "team", and
// text of spaces alone becomes empty, which means no filter.
QString AccountCalendarSidebar::filterOf(const QString &text)
{
    return text.trimmed().toLower();
}

// Builds every widget once, including all pages of the body. Later changes only switch pages, fill
// rows and enable or hide controls.
AccountCalendarSidebar::AccountCalendarSidebar(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("sidebar-calendar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    m_invitations =
        calendarHeaderButton(QStringLiteral("calendar-invitations-settings"), u"forward_to_inbox",
                             QStringLiteral("Invitations"), actions);
    // The callback is looked up in m_inputs at the moment of the click, so new inputs take effect
    // without reconnecting the buttons.
    connect(m_invitations, &QToolButton::clicked, this, [this] {
        if (m_inputs.onInvitationSettings)
            m_inputs.onInvitationSettings();
    });
    actionRow->addWidget(m_invitations);
    m_add = calendarHeaderButton(QStringLiteral("calendar-add-connection"), u"add",
                                 QStringLiteral("Add calendar connection"), actions);
    connect(m_add, &QToolButton::clicked, this, [this] {
        if (m_inputs.onAddConnection)
            m_inputs.onAddConnection();
    });
    actionRow->addWidget(m_add);
    column->addWidget(new OrvoSidebarSectionHeader(QStringLiteral("CALENDARS"), actions, this));

    auto *fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(csm::inset, 0, csm::inset, csm::fieldGap);
    m_search = sidebarSearchField(QStringLiteral("calendar-sidebar-search"),
                                  QStringLiteral("Search calendars"), this);
    m_clear = m_search->addAction(
        design::icon(u"close", design::color(design::Role::muted), csm::searchIcon),
        QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("calendar-sidebar-clear-search"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setText(QStringLiteral("Clear search"));
    m_clear->setVisible(false);
    nameLineEditIcons(m_search, m_clear->text());
    connect(m_clear, &QAction::triggered, this, [this] {
        m_search->clear();
        m_filter.clear();
        m_clear->setVisible(false);
        refresh();
    });
    // Compares the normalised filter, not the raw text, so going from "team" to "team " does not
    // rebuild the list. The clear button is updated before that early return and follows the
    // filter too: spaces alone do not bring it up.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString filter = filterOf(text);
        m_clear->setVisible(!filter.isEmpty());
        if (filter == m_filter)
            return;
        m_filter = filter;
        refresh();
    });
    fieldRow->addWidget(m_search);
    column->addLayout(fieldRow);

    m_body = new QStackedWidget(this);
    m_message = new CalendarMessage(m_body);
    m_body->addWidget(m_message);
    auto *spinnerHolder = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerHolder);
    auto *spinner =
        new design::ProgressIndicator(design::metrics::smallSpinnerSize * 2, spinnerHolder);
    spinner->setObjectName(QStringLiteral("calendar-sidebar-spinner"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // Keeps the holder and not the indicator inside it, because the stack can only switch to a
    // widget that was added to it as a page.
    m_spinner = spinnerHolder;
    m_body->addWidget(spinnerHolder);
    // Created without a parent; the scroll area takes ownership in setWidget() below.
    m_column = new SidebarVirtualColumn(QMargins(csm::inset, 0, csm::inset, csm::inset));
    m_scroller = new QScrollArea(m_body);
    m_scroller->setObjectName(QStringLiteral("calendar-sidebar-list"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    // Lets the column take the width of the viewport, which it needs because horizontal scrolling
    // is switched off.
    m_scroller->setWidgetResizable(true);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->viewport()->setAutoFillBackground(false);
    m_scroller->setWidget(m_column);
    m_column->follow(m_scroller);
    m_body->addWidget(m_scroller);
    column->addWidget(m_body, 1);

    m_mini = new CalendarMiniMonth(clock, this);
    auto *miniRow = new QVBoxLayout;
    miniRow->setContentsMargins(csm::inset, csm::fieldGap, csm::inset, csm::inset);
    miniRow->addWidget(m_mini);
    column->addLayout(miniRow);
    // Has to stay last: refresh() uses the buttons, the body's pages and the mini month created
    // above.
    refresh();
}

AccountCalendarSidebar::~AccountCalendarSidebar() = default;

// Takes over new inputs and moves the subscriptions along when the controller is another one. With
// the same controller the existing connections stay, so repeated calls do not stack up several
// refreshes per change.
void AccountCalendarSidebar::setInputs(AccountCalendarSidebarInputs inputs)
{
    // Compared before the move below overwrites the old inputs.
    const bool newController = inputs.controller != m_inputs.controller;
    m_inputs = std::move(inputs);
    if (newController) {
        for (const QMetaObject::Connection &watch : std::as_const(m_watching))
            disconnect(watch);
        m_watching.clear();
        if (AccountCalendarController *controller = m_inputs.controller) {
            m_watching.append(connect(controller, &AccountCalendarController::changed, this,
                                      [this] { refresh(); }));
            // The Mac controller has its own changed signal, and its status appears in the list,
            // so it is watched separately. It can be null.
            if (MacCalendarController *mac = controller->mac())
                m_watching.append(
                    connect(mac, &MacCalendarController::changed, this, [this] { refresh(); }));
        }
    }
    // Runs even when the controller stayed the same, because the presence of the callbacks decides
    // which buttons and menu actions are enabled.
    refresh();
}

// The column keeps its last rows while a message or the spinner is showing, so the current page is
// checked first and those rows are not reported.
QStringList AccountCalendarSidebar::shownKeys() const
{
    return m_body->currentWidget() == m_scroller ? m_column->keys() : QStringList();
}

// The result can be null even for a listed key, since rows get their widgets as the list scrolls;
// orderTabs() checks for this as well.
QWidget *AccountCalendarSidebar::lineFor(const QString &key) const
{
    return m_column->widgetFor(key);
}

// Picks the body's page in a fixed order: unavailable, first loading, failed loading, no
// connections, list. Loading and errors take over the body only while there are no connections, so
// a reload or a failure later on leaves the existing list in place.
void AccountCalendarSidebar::refresh()
{
    AccountCalendarController *controller = m_inputs.controller;
    const bool available = controller && controller->available();
    m_invitations->setEnabled(available && bool(m_inputs.onInvitationSettings));
    // The test of available comes first because it also covers a null controller; the call after
    // it relies on that.
    m_add->setEnabled(available && !controller->changingConnections() &&
                      bool(m_inputs.onAddConnection));
    m_mini->setVisible(available);
    if (!available) {
        m_message->setMessage(QStringLiteral("Calendar is unavailable on this Orvo server."));
        m_body->setCurrentWidget(m_message);
        return;
    }
    const CalendarRange range = controller->range();
    // The callbacks below are stored in other widgets and run later, so they hold a guarded
    // pointer and test it instead of capturing this.
    QPointer<AccountCalendarSidebar> self(this);
    m_mini->setInputs({controller->anchor(), range.start, range.end, [self](Instant day) {
                           // Moving the calendar rebuilds the sidebar, which replaces this
                           // callback while it runs: only locals are used after it.
                           const QPointer<AccountCalendarSidebar> sidebar = self;
                           if (!sidebar || !sidebar->m_inputs.controller)
                               return;
                           // Copied before goToDate(), since the change may replace the inputs or
                           // even delete the sidebar. The pointer is tested again afterwards for
                           // the same reason.
                           const std::function<void()> navigate = sidebar->m_inputs.onNavigate;
                           sidebar->m_inputs.controller->goToDate(day);
                           if (sidebar && navigate)
                               navigate();
                       }});
    const bool none = controller->connections().isEmpty();
    if (none && controller->loadingConnections()) {
        m_body->setCurrentWidget(m_spinner);
        return;
    }
    if (none && controller->error()) {
        // The second argument is what the message runs to try again: it asks the controller for
        // the connections once more, and the controller may have been replaced or removed by then.
        m_message->setMessage(*controller->error(), [self] {
            if (self && self->m_inputs.controller)
                home_tasks::detach(self->m_inputs.controller->refreshConnections(),
                                   "listing the calendar connections again");
        });
        m_body->setCurrentWidget(m_message);
        return;
    }
    if (none) {
        m_message->setMessage(QStringLiteral(
            "Connect this Mac's calendars, Google Calendar, CalDAV, or a read-only ICS feed."));
        m_body->setCurrentWidget(m_message);
        return;
    }
    m_body->setCurrentWidget(m_scroller);
    refreshList();
}

// Describes the whole list to the column between begin() and end(), each row with a key, a height
// and a function that fills its widget. Those functions may run later, when scrolling brings a row
// into view, so they capture copies and not references to the loop variables. Needs a controller,
// which refresh() has checked.
void AccountCalendarSidebar::refreshList()
{
    AccountCalendarController *controller = m_inputs.controller;
    const QString &f = m_filter;
    const Instant now = m_clock.now();
    const std::optional<MacCalendarStatus> macStatus =
        controller->mac() ? controller->mac()->status() : std::nullopt;
    QPointer<AccountCalendarSidebar> self(this);
    m_column->begin();
    bool listed = false;
    for (const AccountCalendarConnection &connection : controller->connections()) {
        // A match on the connection's label keeps all its calendars; otherwise only calendars that
        // match by name stay. With the filter "work", a connection "Work" lists everything, while
        // "Home" with "Workout" and "Family" lists just "Workout".
        const bool connectionMatches = calendarFilterMatches(f, connection.label);
        QList<CalendarSource> sources;
        for (const CalendarSource &source : controller->sources()) {
            if (source.connection.id == connection.id &&
                (connectionMatches || calendarFilterMatches(f, source.calendar.name)))
                sources.append(source);
        }
        // Drops a connection only if neither its label nor any calendar matches. With an empty
        // filter every label matches, so a connection without calendars still gets its line.
        if (!connectionMatches && sources.isEmpty())
            continue;
        listed = true;
        const bool mac = connection.provider == QLatin1String("mac");
        QString status = calendarConnectionStatusText(connection);
        // The more detailed Mac line replaces the general status only while the Mac reports itself
        // connected and a function to word it was supplied.
        if (mac && macStatus && macStatus->connected && m_inputs.macStatusLine)
            status = m_inputs.macStatusLine(*macStatus, now);
        // The same error map is used for connections, by their id, and further down for single
        // calendars, by the source's key.
        const std::optional<QString> error =
            controller->calendarErrors().contains(connection.id)
                ? std::optional<QString>(controller->calendarErrors().value(connection.id))
                : std::nullopt;
        std::function<void()> onChoose;
        // Left empty when there is nothing to call, which disables the menu action in
        // CalendarConnectionLine::set(). The callback is tested again when used because the inputs
        // can change in between.
        if (mac && m_inputs.onChooseMacCalendars)
            onChoose = [self] {
                if (self && self->m_inputs.onChooseMacCalendars)
                    self->m_inputs.onChooseMacCalendars();
            };
        std::function<void()> onRemove;
        // Other providers can be removed through the controller; the Mac connection depends on a
        // callback being supplied.
        if (!mac || m_inputs.onStopSharingMacCalendars)
            onRemove = [self, connection] {
                if (self)
                    self->removeAction(connection);
            };
        m_column->add<CalendarConnectionLine>(
            QStringLiteral("calendar-connection-") + connection.id, kCalendarHeaderLine,
            [connection, status, error, onChoose, onRemove](CalendarConnectionLine *line) {
                line->set(connection, status, error, onChoose, onRemove);
            });

        // Groups in order of first appearance; a calendar without a group is in the
        // connection's own.
        QStringList groups;
        // A hash has no dependable order, so the list beside it records it. Calendars in groups A,
        // B, A give the list A, B, with two calendars under A.
        QHash<QString, QList<CalendarSource>> byGroup;
        for (const CalendarSource &source : std::as_const(sources)) {
            const QString group = source.calendar.group.value_or(connection.label);
            if (!byGroup.contains(group))
                groups.append(group);
            byGroup[group].append(source);
        }
        // Titles appear only if some group differs from the connection's label, as a lone title
        // repeating the line above would say nothing new. Once one differs, every group gets a
        // title, including the connection's own.
        const bool titled = std::any_of(groups.cbegin(), groups.cend(),
                                        [&](const QString &g) { return g != connection.label; });
        for (int g = 0; g < int(groups.size()); ++g) {
            const QString group = groups[g];
            if (titled)
                m_column->add<CalendarGroupLine>(
                    QStringLiteral("calendar-group-%1-%2").arg(connection.id).arg(g),
                    kCalendarGroupLine, [group](CalendarGroupLine *line) { line->setText(group); });
            for (const CalendarSource &source : byGroup.value(group)) {
                const QString key = source.key();
                // The controller records the hidden calendars, so one it has no entry for is
                // shown.
                const bool visible = !controller->hidden().contains(key);
                const std::optional<QString> sourceError =
                    controller->calendarErrors().contains(key)
                        ? std::optional<QString>(controller->calendarErrors().value(key))
                        : std::nullopt;
                m_column->add<CalendarSourceLine>(
                    QStringLiteral("calendar-source-") + key, kCalendarSourceLine,
                    [self, source, visible, sourceError, key](CalendarSourceLine *line) {
                        line->set(source, visible, sourceError, [self, key](bool shown) {
                            if (self && self->m_inputs.controller)
                                home_tasks::detach(
                                    self->m_inputs.controller->setVisible(key, shown),
                                    "changing whether a calendar is shown");
                        });
                    });
            }
        }
    }
    // refresh() gets here only with at least one connection, and an empty filter lists them all,
    // so an empty result is always due to the search.
    if (!listed)
        m_column->add<CalendarListEmptyLine>(QStringLiteral("calendar-list-empty"),
                                             kCalendarEmptyLine, [](CalendarListEmptyLine *) {});
    m_column->end();
    orderTabs();
}

// Chains the controls in visual order: the search field, then each row's controls from top to
// bottom, then the mini month. Rows without a widget are passed over.
void AccountCalendarSidebar::orderTabs()
{
    // Rows made as the list scrolls join the end of the focus chain: put them back between the
    // search field and the mini month.
    QWidget *previous = m_search;
    // setTabOrder() places one widget directly after another, so each call has to start from the
    // widget placed last.
    const auto follow = [&previous](QWidget *next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (const QString &key : m_column->keys()) {
        QWidget *line = m_column->widgetFor(key);
        if (!line)
            continue;
        for (QWidget *control : line->findChildren<QWidget *>()) {
            // Tests the Tab bit, which StrongFocus includes as well; controls that take focus only
            // by click are left out.
            if (control->focusPolicy() & Qt::TabFocus)
                follow(control);
        }
    }
    for (QWidget *control : m_mini->findChildren<QWidget *>()) {
        if (control->focusPolicy() & Qt::TabFocus)
            follow(control);
    }
}

namespace {

// The number at the end of each button is its answer: 0 keeps the calendar and 1 removes it.
// confirmRemove() compares against that 1, so the two have to agree.
CalendarChoiceInputs calendarRemoveConfirmation(const QString &label)
{
    return CalendarChoiceInputs{
        QStringLiteral("calendar-remove-dialog"),
        QStringLiteral("Remove calendar?"),
        QStringLiteral("Remove ") + label +
            QStringLiteral(
                " from your account? Events in the original calendar will not be deleted."),
        {{QStringLiteral("calendar-remove-keep"), QStringLiteral("Keep calendar"),
          design::Variant::textButton, 0},
         {QStringLiteral("calendar-remove-confirm"), QStringLiteral("Remove"),
          design::Variant::filledButton, 1}},
        -1};
}

QString calendarRemoveFailure()
{
    return QStringLiteral("Could not remove this calendar.");
}

} // namespace

// The Mac connection is passed to its callback without a question from here. Any other is
// confirmed first in a detached task, so this returns before the user has answered.
void AccountCalendarSidebar::removeAction(const AccountCalendarConnection &connection)
{
    if (connection.provider == QLatin1String("mac")) {
        if (m_inputs.onStopSharingMacCalendars)
            m_inputs.onStopSharingMacCalendars();
        return;
    }
    home_tasks::detach(confirmRemove(connection), "removing a calendar connection");
}

// Takes the connection by value: the coroutine outlives the call that started it, and a reference
// into the caller's data could be gone after the first wait.
QCoro::Task<> AccountCalendarSidebar::confirmRemove(AccountCalendarConnection connection)
{
    QPointer<AccountCalendarSidebar> self(this);
    const std::optional<int> answer =
        co_await showCalendarChoice(this, calendarRemoveConfirmation(connection.label));
    // Goes on only with an explicit yes. A dialog closed without an answer gives an empty
    // optional, which also differs from 1. The sidebar or its controller may have gone while the
    // dialog was open.
    if (!self || answer != 1 || !self->m_inputs.controller)
        co_return;
    // Held locally so that the removal does not depend on m_inputs, which may change while it is
    // under way.
    QPointer<AccountCalendarController> controller = self->m_inputs.controller;
    QString failure;
    try {
        co_await controller->removeConnection(connection);
    } catch (const ControlPlaneException &error) {
        // The control plane's own message is shown to the user as it is; any other exception is
        // passed to ignoreFailure() and replaced by a general sentence.
        failure = error.message();
    } catch (...) {
        ignoreFailure("removing a calendar connection");
        failure = calendarRemoveFailure();
    }
    // Checked again after the second wait. Success needs no notice, and a failure is not announced
    // over a sidebar that is hidden or gone.
    if (failure.isEmpty() || !self || !self->isVisible())
        co_return;
    showTransientNotice(self, failure, kCalendarNoticeMs, 16);
}

} // namespace orvo
