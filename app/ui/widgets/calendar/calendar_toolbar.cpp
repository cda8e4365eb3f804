/*
 * Builds the calendar page's top bar and keeps it in step with the inputs the page supplies. The
 * constructor creates the widgets and connects them once; their handlers look up the callbacks in
 * m_inputs at the time of the click. setInputs() and a change between wide and compact both lead
 * to refresh(), which derives titles, labels, enabled states, the search field and the tab order
 * from m_inputs and the width. The bar never changes the view or date itself: it reports a click
 * and waits for new inputs.
 */
#include "ui/widgets/calendar/calendar_toolbar.h"

#include "services/calendar/calendar_labels.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace tm = design::metrics::frame;

constexpr int kToolbarHeight = 66;
constexpr int kToolbarSearchCompact = 140;
constexpr int kToolbarSearchWide = 200;

// One button of the view switch: the view it selects, its object name and its full label.
struct ToolbarSegment {
    CalendarView view;
    const char *key;
    const char *label;
};

// The order must match the numeric values of CalendarView, because the constructor appends buttons
// in this order and refresh() finds them with int(segment.view).
constexpr ToolbarSegment kToolbarSegments[] = {
    {CalendarView::day, "calendar-view-day", "Day"},
    {CalendarView::week, "calendar-view-week", "Week"},
    {CalendarView::month, "calendar-view-month", "Month"},
    {CalendarView::year, "calendar-view-year", "Year"},
};

QString toolbarUnit(CalendarView view)
{
    switch (view) {
    case CalendarView::day:
        return QStringLiteral("day");
    case CalendarView::week:
        return QStringLiteral("week");
    case CalendarView::month:
        return QStringLiteral("month");
    case CalendarView::year:
        return QStringLiteral("year");
    }
    // Reached only for a value outside the enumerators above; the tooltips then end after
    // "Previous " and "Next ".
    return QString();
}

QString toolbarWeekday(Instant date)
{
    static const QStringList names{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                   "Friday", "Saturday", "Sunday"};
    // Weekdays count from 1 for Monday, so 3 gives names[2], "Wednesday". The clamp keeps a value
    // outside 1 to 7 from indexing past the list.
    return names[std::clamp(localFields(date).weekday, 1, 7) - 1];
}

// The tooltip doubles as the accessible name, as an icon alone gives a screen reader nothing to
// say. The previous and next buttons pass an empty one, since theirs depend on the view and are
// set in refresh().
QToolButton *toolbarIconButton(const QString &key, QStringView icon, const QString &tooltip,
                               QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), tm::actionIconSize));
    button->setIconSize(QSize(tm::actionIconSize, tm::actionIconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

} // namespace

// Each part is escaped on its own because the label renders rich text, where a "<" or "&" in the
// title would be taken as markup. "14 January 2026" becomes "<b>14 January</b> 2026"; a title
// without a blank is bold throughout.
QString calendarToolbarTitleHtml(const QString &title)
{
    const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b>");
    // mid(blank) starts at the blank itself, which keeps the space between the two parts.
    return QStringLiteral("<b>") + title.left(blank).toHtmlEscaped() + QStringLiteral("</b>") +
           title.mid(blank).toHtmlEscaped();
}

CalendarToolbar::CalendarToolbar(QWidget *parent) : QWidget(parent)
{
    // The calendar page's own bar: the frame leaves the section's bar to the page.
    setObjectName(QStringLiteral("workspace-topbar"));
    setAccessibleName(QStringLiteral("Calendar toolbar"));
    setFixedHeight(kToolbarHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(tm::topBarInset, 0, tm::topBarInset, 0);
    row->setSpacing(tm::topBarTrailingGap);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addStretch(1);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("calendar-title"));
    m_title->setTextFormat(Qt::RichText);
    // Ignoring the width hint lets the title shrink below its text, so a long one doesn't force
    // the bar wider. The stretch on the titles layout gives it whatever the controls leave.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_title);
    m_weekday = new QLabel(this);
    m_weekday->setObjectName(QStringLiteral("calendar-title-weekday"));
    m_weekday->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_weekday, design::TextRole::topBarSubtitle);
    QPalette grey = m_weekday->palette();
    grey.setColor(QPalette::WindowText, design::color(design::Role::muted));
    m_weekday->setPalette(grey);
    titles->addWidget(m_weekday);
    titles->addStretch(1);
    row->addLayout(titles, 1);

    // The buttons and the search field share one parent, so refresh() can hide them together until
    // the page is ready.
    m_controls = new QWidget(this);
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(tm::topBarTrailingGap);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const ToolbarSegment &segment : kToolbarSegments) {
        auto *button = new QToolButton(m_controls);
        button->setObjectName(QString::fromLatin1(segment.key));
        button->setAccessibleName(QString::fromLatin1(segment.label));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoRaise(true);
        const CalendarView view = segment.view;
        // A checkable button flips its state before clicked is sent, so the handler first puts it
        // back to match m_inputs. Clicking Month while Week is shown unchecks Month again and
        // calls onView; Month becomes checked when the page answers with setInputs(). Resetting
        // after onView would work on inputs that may already have changed.
        connect(button, &QToolButton::clicked, this, [this, view, button] {
            // A tap on the current view keeps it selected and still reports it.
            button->setChecked(m_inputs.view == view);
            if (m_inputs.onView)
                m_inputs.onView(view);
        });
        segments->addWidget(button);
        m_segments.append(button);
    }
    controls->addLayout(segments);
    m_previous = toolbarIconButton(QStringLiteral("calendar-previous"), u"chevron_left", QString(),
                                   m_controls);
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_inputs.onMove)
            m_inputs.onMove(-1);
    });
    controls->addWidget(m_previous);
    m_today = new QToolButton(m_controls);
    m_today->setObjectName(QStringLiteral("calendar-today"));
    m_today->setText(QStringLiteral("Today"));
    m_today->setAccessibleName(QStringLiteral("Today"));
    m_today->setFocusPolicy(Qt::StrongFocus);
    design::setVariant(m_today, design::Variant::textButton);
    connect(m_today, &QToolButton::clicked, this, [this] {
        if (m_inputs.onToday)
            m_inputs.onToday();
    });
    controls->addWidget(m_today);
    m_next =
        toolbarIconButton(QStringLiteral("calendar-next"), u"chevron_right", QString(), m_controls);
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_inputs.onMove)
            m_inputs.onMove(1);
    });
    controls->addWidget(m_next);
    m_newEvent = toolbarIconButton(QStringLiteral("calendar-new-event"), u"add",
                                   QStringLiteral("New event"), m_controls);
    connect(m_newEvent, &QToolButton::clicked, this, [this] {
        if (m_inputs.onNewEvent)
            m_inputs.onNewEvent();
    });
    controls->addWidget(m_newEvent);
    // An empty layout that holds the search field's place between "New event" and refresh, as the
    // field itself comes from the page later.
    m_searchSlot = new QHBoxLayout;
    m_searchSlot->setContentsMargins(0, 0, 0, 0);
    controls->addLayout(m_searchSlot);
    m_refresh = toolbarIconButton(QStringLiteral("calendar-refresh"), u"refresh",
                                  QStringLiteral("Refresh calendars"), m_controls);
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_inputs.onRefresh)
            m_inputs.onRefresh();
    });
    controls->addWidget(m_refresh);
    row->addWidget(m_controls);
    // Runs last because it touches the widgets made above. With the default inputs ready is false,
    // so the controls start hidden.
    refresh();
}

void CalendarToolbar::setInputs(CalendarToolbarInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

void CalendarToolbar::resizeEvent(QResizeEvent *)
{
    // Only crossing the limit needs a refresh: 859 is compact, 860 is not. Other width changes are
    // left to the layouts.
    if ((width() < kCompactBelow) != m_compact)
        refresh();
}

void CalendarToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    frame_paint::paintBottomDivider(painter, rect(), design::color(design::Role::outline));
}

void CalendarToolbar::refresh()
{
    // Settled first, since the font size, the labels and the search width below depend on it.
    m_compact = width() < kCompactBelow;
    QFont titleFont = design::font(design::TextRole::topBarTitle);
    // The base weight is normal because the bold part comes from the title's own markup.
    titleFont.setWeight(QFont::Normal);
    titleFont.setPixelSize(m_compact ? 16 : 18);
    m_title->setFont(titleFont);
    const QString title = viewTitle(m_inputs.view, m_inputs.date);
    m_title->setText(calendarToolbarTitleHtml(title));
    m_title->setAccessibleName(title);
    const bool day = m_inputs.view == CalendarView::day;
    m_weekday->setText(day ? toolbarWeekday(m_inputs.date) : QString());
    m_weekday->setVisible(day);
    m_controls->setVisible(m_inputs.ready);
    // The title is kept up to date even when not ready. The search field isn't requested and the
    // tab order isn't touched until the controls can be shown.
    if (!m_inputs.ready)
        return;
    for (const ToolbarSegment &segment : kToolbarSegments) {
        QToolButton *button = m_segments.at(int(segment.view));
        const QString label = QString::fromLatin1(segment.label);
        const bool current = segment.view == m_inputs.view;
        // Compact buttons show one letter, such as "W", and explain it in a tooltip, "Week view".
        // The accessible name set in the constructor stays the full word in both forms.
        button->setText(m_compact ? label.left(1) : label);
        button->setToolTip(m_compact ? label + QStringLiteral(" view") : QString());
        button->setChecked(current);
        QFont font = button->font();
        font.setWeight(current ? QFont::Bold : QFont::Normal);
        button->setFont(font);
    }
    const QString unit = toolbarUnit(m_inputs.view);
    m_previous->setToolTip(QStringLiteral("Previous ") + unit);
    m_previous->setAccessibleName(m_previous->toolTip());
    m_next->setToolTip(QStringLiteral("Next ") + unit);
    m_next->setAccessibleName(m_next->toolTip());
    // A missing callback disables the button, so it doesn't look usable while its click would do
    // nothing.
    m_newEvent->setEnabled(bool(m_inputs.onNewEvent));
    m_refresh->setEnabled(bool(m_inputs.onRefresh));
    // The page is asked again on each refresh, because the width differs between compact (140) and
    // wide (200) and it may hand back another widget.
    QWidget *search = m_inputs.searchField ? m_inputs.searchField(m_compact ? kToolbarSearchCompact
                                                                            : kToolbarSearchWide)
                                           : nullptr;
    // The layout is left alone when the same field comes back. m_search is a QPointer, so a field
    // destroyed in the meantime reads as null and isn't removed a second time.
    if (search != m_search) {
        if (m_search)
            m_searchSlot->removeWidget(m_search);
        m_search = search;
        if (search)
            m_searchSlot->addWidget(search);
    }
    // Tab order follows the row: the segments, the steps, new event, the search, refresh.
    QWidget *previous = nullptr;
    // Links each widget to the one before it and skips null, so without a search field refresh
    // follows "New event" directly. The chain is set anew each time because the search field may
    // have changed.
    const auto chain = [&previous](QWidget *next) {
        if (previous && next)
            QWidget::setTabOrder(previous, next);
        if (next)
            previous = next;
    };
    for (const ToolbarSegment &segment : kToolbarSegments)
        chain(m_segments.at(int(segment.view)));
    chain(m_previous);
    chain(m_today);
    chain(m_next);
    chain(m_newEvent);
    chain(m_search);
    chain(m_refresh);
}

} // namespace orvo
