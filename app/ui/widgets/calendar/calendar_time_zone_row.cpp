/*
 * Shows an event's time zone as a menu row and lets the user change it in a searchable dialog. A
 * click on the row runs pick(), which opens the picker, waits for its answer and hands the new
 * zone to onChanged; the row's own text changes only when setInputs() is called again. In the
 * dialog, typing rebuilds the model's entries, and the delegate draws them from the model's roles.
 * An answer has three forms that must stay apart: no value means dismissed, an empty string means
 * "Local", and other text is a zone id.
 */
#include "ui/widgets/calendar/calendar_time_zone_row.h"

#include "services/calendar/calendar_time_zones.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_alerts.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kZonePickerWidth = 340;
constexpr int kZonePickerHeight = 420;
constexpr int kZoneRowHeight = 44;
constexpr int kZoneDividerHeight = 9;

// Two lines per zone, a check mark for the current one, a thin line for a divider.
class CalendarZoneDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The two heights differ, so the view can't assume uniform rows: a divider takes 9 pixels and
    // a zone 44, both at the width the view offers.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool divider = index.data(CalendarTimeZoneListModel::dividerRole).toBool();
        return QSize(option.rect.width(), divider ? kZoneDividerHeight : kZoneRowHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        if (index.data(CalendarTimeZoneListModel::dividerRole).toBool()) {
            painter->setPen(design::color(design::Role::outline));
            painter->drawLine(r.left() + 8, r.center().y(), r.right() - 8, r.center().y());
            return;
        }
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(r, design::color(design::Role::accent, 0.12));
        const QString subtitle = index.data(CalendarTimeZoneListModel::subtitleRole).toString();
        const bool checked = index.data(CalendarTimeZoneListModel::checkedRole).toBool();
        // A checked row gives up 36 pixels on the right instead of 12. The 20 pixel check mark
        // starts 28 from the edge, which leaves 8 between the text and the mark.
        const QRect text = r.adjusted(12, 4, checked ? -36 : -12, -4);
        painter->setPen(design::color(design::Role::text));
        painter->setFont(design::font(design::TextRole::bodyMedium));
        const QString title = index.data(Qt::DisplayRole).toString();
        // With a subtitle the text area is split in half: a 44 pixel row less 4 above and below
        // leaves 36, so title and subtitle get 18 each. Without one the title is centred over the
        // full height.
        const QRect top = subtitle.isEmpty() ? text : text.adjusted(0, 0, 0, -text.height() / 2);
        // The font is set before this point because fontMetrics() measures with the painter's
        // current font; eliding with another font would cut the text at the wrong width.
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(title, Qt::ElideRight, top.width()));
        if (!subtitle.isEmpty()) {
            painter->setPen(design::color(design::Role::muted));
            painter->setFont(design::font(design::TextRole::bodySmall));
            const QRect bottom = text.adjusted(0, text.height() / 2, 0, 0);
            painter->drawText(
                bottom, Qt::AlignLeft | Qt::AlignVCenter,
                painter->fontMetrics().elidedText(subtitle, Qt::ElideRight, bottom.width()));
        }
        if (checked)
            painter->drawPixmap(r.right() - 28, r.center().y() - 10,
                                design::icon(u"check", design::color(design::Role::accent), 20)
                                    .pixmap(20));
    }
};

} // namespace

CalendarTimeZoneRow::CalendarTimeZoneRow(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *row = new QWidget(this);
    m_button = addCalendarMenuRow(layout, row, QStringLiteral("Time zone"),
                                  QStringLiteral("calendar-time-zone"), &m_label, nullptr);
    m_button->setObjectName(QStringLiteral("calendar-time-zone-button"));
    m_button->setPopupMode(QToolButton::DelayedPopup);
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_inputs.canEdit)
            home_tasks::detach(pick(), "picking a time zone");
    });
}

void CalendarTimeZoneRow::setInputs(CalendarTimeZoneRowInputs inputs)
{
    m_inputs = std::move(inputs);
    // The label is filled before the button's description, which is read back from it.
    setCalendarRowText(m_label,
                       m_inputs.zone ? CalendarTimeZones::city(*m_inputs.zone) : QStringLiteral("Local"));
    m_button->setAccessibleDescription(m_label->accessibleName());
    m_button->setEnabled(m_inputs.canEdit);
}

// Runs as a coroutine that stays suspended while the dialog is open, so the row may be destroyed
// before it resumes. After the wait, members are reached only through the QPointer, once it is
// known to be set.
QCoro::Task<> CalendarTimeZoneRow::pick()
{
    QPointer<CalendarTimeZoneRow> self(this);
    auto asking = showCalendarTimeZonePicker(this, m_inputs.zone, m_inputs.recent);
    const std::optional<QString> chosen = co_await asking;
    if (!self || !chosen || !self->m_inputs.onChanged)
        co_return;
    // Turns the picker's empty string for "Local" into no value, the form
    // CalendarTimeZoneRowInputs::zone uses. onChanged is read after the wait, so inputs set while
    // the dialog was open are the ones that count.
    self->m_inputs.onChanged(chosen->isEmpty() ? std::nullopt : chosen);
}

std::optional<QString> calendarZoneCaption(const CalendarDisplay &display,
                                           const std::optional<QString> &zone, Instant start,
                                           Instant end)
{
    // A zone's offset can change during the year, so the label and the comparison below are taken
    // at the event's start, not at the present time.
    if (!zone)
        return QStringLiteral("Device local time (") + deviceZoneLabel(start) + QLatin1Char(')');
    if (!zoneReadsDifferently(*zone, start))
        return std::nullopt;
    return bothTimesText(display, start, end, *zone);
}

CalendarTimeZoneListModel::CalendarTimeZoneListModel(std::optional<QString> current,
                                                     QStringList recent, QObject *parent)
    : QAbstractListModel(parent), m_current(std::move(current))
{
    // Keeps lowercase copies of id and city, so that filtering on each keystroke doesn't have to
    // convert the whole list again.
    const auto zoneOf = [](const QString &id) {
        const QString city = CalendarTimeZones::city(id);
        return Zone{id, city, id.toLower(), city.toLower()};
    };
    const QStringList all = CalendarTimeZones::all();
    m_zones.reserve(all.size());
    for (const QString &id : all)
        m_zones.push_back(zoneOf(id));
    for (const QString &id : recent) {
        // Recent ids come from the caller, so empty ones and ones CalendarTimeZones doesn't know
        // are dropped here and never become rows.
        if (!id.isEmpty() && CalendarTimeZones::isKnown(id))
            m_recent.push_back(zoneOf(id));
    }
    if (const std::optional<QString> device = CalendarTimeZones::device())
        m_deviceCity = CalendarTimeZones::city(*device);
    // Builds the first, unfiltered entries. It has to come last, as it reads the zone lists filled
    // above.
    setQuery(QString());
}

// Expects m_query to be trimmed and lowercase already, as setQuery() leaves it. A typed " York "
// becomes "york" and matches the id "America/New_York" through its lowercase copy.
bool CalendarTimeZoneListModel::matches(const Zone &zone) const
{
    return m_query.isEmpty() || zone.cityLower.contains(m_query) || zone.idLower.contains(m_query);
}

// Rebuilds the entries inside a model reset, so indexes and row numbers from before the call no
// longer hold. With no query and two recent zones, row 0 is "Local", 1 a divider, 2 and 3 the
// recent zones, 4 a divider, and the full list starts at 5. With a query, "Local" and its divider
// are left out.
void CalendarTimeZoneListModel::setQuery(const QString &text)
{
    beginResetModel();
    m_query = text.trimmed().toLower();
    m_entries.clear();
    if (m_query.isEmpty()) {
        m_entries.push_back(Entry{-1, true, false});
        // A default Entry, with zone -1 and local false, is what data() recognises as a divider.
        m_entries.push_back(Entry{});
    }
    bool anyRecent = false;
    for (int i = 0; i < int(m_recent.size()); ++i) {
        if (matches(m_recent[i])) {
            m_entries.push_back(Entry{i, false, true});
            anyRecent = true;
        }
    }
    // The divider is added only when a recent zone matched, so the full list doesn't start with a
    // stray line.
    if (anyRecent)
        m_entries.push_back(Entry{});
    for (int i = 0; i < int(m_zones.size()); ++i) {
        if (matches(m_zones[i]))
            m_entries.push_back(Entry{i, false, false});
    }
    endResetModel();
}

int CalendarTimeZoneListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant CalendarTimeZoneListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry &entry = m_entries[index.row()];
    // "Local" also has zone -1, so the local flag has to be tested as well. Dividers return here
    // or just below, before zone is used as an index.
    const bool divider = !entry.local && entry.zone < 0;
    if (role == dividerRole)
        return divider;
    if (divider)
        return {};
    if (entry.local) {
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("Local");
        case Qt::AccessibleTextRole:
            return m_deviceCity ? QStringLiteral("Local, ") + *m_deviceCity
                                : QStringLiteral("Local");
        case keyRole:
            return QStringLiteral("calendar-time-zone-local");
        // The empty string stands for "Local" all the way through choose() and the dialog's result
        // until pick() translates it.
        case zoneRole:
            return QString();
        case subtitleRole:
            return m_deviceCity.value_or(QString());
        case checkedRole:
            return !m_current.has_value();
        default:
            return {};
        }
    }
    // entry.zone counts within m_recent for a recent row and within m_zones otherwise; mixing the
    // two would show the wrong zone.
    const Zone &zone = entry.recent ? m_recent[entry.zone] : m_zones[entry.zone];
    switch (role) {
    case Qt::DisplayRole:
        return zone.city;
    case Qt::AccessibleTextRole:
        return zone.city + QStringLiteral(", ") + zone.id;
    case keyRole:
        // A recent zone is listed again in the full list, so its key has its own prefix and
        // rowOf() can tell the two rows apart. Both carry the check mark if the zone is the
        // current one.
        return (entry.recent ? QStringLiteral("calendar-time-zone-recent-")
                             : QStringLiteral("calendar-time-zone-")) +
               zone.id;
    case zoneRole:
        return zone.id;
    case subtitleRole:
        return zone.id;
    case checkedRole:
        return m_current == zone.id;
    default:
        return {};
    }
}

// Dividers get no flags, so they can't be selected; choose() and the down arrow handling rely on
// this to pass over them.
Qt::ItemFlags CalendarTimeZoneListModel::flags(const QModelIndex &index) const
{
    if (data(index, dividerRole).toBool())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Searches the entries of the current query, so a key can give another row, or -1, after
// setQuery(). "Local", for example, isn't found while a search is active.
int CalendarTimeZoneListModel::rowOf(const QString &key) const
{
    for (int row = 0; row < int(m_entries.size()); ++row) {
        if (data(index(row), keyRole).toString() == key)
            return row;
    }
    return -1;
}

CalendarTimeZonePicker::CalendarTimeZonePicker(std::optional<QString> current, QStringList recent,
                                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("calendar-time-zone-picker"));
    setWindowTitle(QStringLiteral("Time zone"));
    setAccessibleName(windowTitle());
    design::setVariant(this, design::Variant::dialog);
    setFixedSize(kZonePickerWidth, kZonePickerHeight);
    auto *column = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("calendar-time-zone-search"));
    m_search->setPlaceholderText(QStringLiteral("Search by city"));
    m_search->setAccessibleName(QStringLiteral("Search by city"));
    m_search->addAction(design::icon(u"search", design::color(design::Role::muted), 18),
                        QLineEdit::LeadingPosition);
    nameLineEditIcons(m_search, m_search->accessibleName());
    m_search->installEventFilter(this);
    column->addWidget(m_search);
    m_model = new CalendarTimeZoneListModel(std::move(current), std::move(recent), this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("calendar-time-zone-list"));
    m_list->setAccessibleName(QStringLiteral("Time zones"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CalendarZoneDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    column->addWidget(m_list, 1);
    // textChanged also fires for text set by code, so the list follows the field either way.
    connect(m_search, &QLineEdit::textChanged, m_model, &CalendarTimeZoneListModel::setQuery);
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex &index) { choose(index.row()); });
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { choose(index.row()); });
    m_search->setFocus(Qt::OtherFocusReason);
}

CalendarTimeZonePicker::~CalendarTimeZonePicker()
{
    // Covers a dialog destroyed without an answer, for instance along with its parent, so that
    // whoever awaits result() isn't left suspended.
    m_result.complete(std::nullopt);
}

void CalendarTimeZonePicker::choose(int row)
{
    const QModelIndex index = m_model->index(row);
    if (!(m_model->flags(index) & Qt::ItemIsEnabled))
        return;
    // The result is given before accept(), because closing the dialog leads to its deletion under
    // WA_DeleteOnClose, and the destructor reports a dismissal.
    m_result.complete(index.data(CalendarTimeZoneListModel::zoneRole).toString());
    accept();
}

// Escape and the window's close button both end here, so each counts as dismissed rather than as a
// choice of "Local".
void CalendarTimeZonePicker::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

bool CalendarTimeZonePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // From the search field the down arrow walks into the list, where Enter chooses.
        if (key == Qt::Key_Down && m_model->rowCount() > 0) {
            m_list->setFocus(Qt::TabFocusReason);
            int row = 0;
            // A list with rows holds at least one zone or "Local", so the walk ends on a row that
            // can be chosen.
            while (row < m_model->rowCount() && !(m_model->flags(m_model->index(row)) & Qt::ItemIsEnabled))
                ++row;
            m_list->setCurrentIndex(m_model->index(row));
            // The key is consumed here; with an empty list it goes on to the search field as
            // usual.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<std::optional<QString>>
showCalendarTimeZonePicker(QWidget *parent, std::optional<QString> current, QStringList recent)
{
    auto *picker = new CalendarTimeZonePicker(std::move(current), std::move(recent), parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and leaves the event loop running, unlike exec(); the answer arrives
    // through result(). The picker isn't touched after the wait, since by then it may have deleted
    // itself.
    picker->open();
    picker->search()->setFocus(Qt::OtherFocusReason);
    auto waiting = picker->result();
    co_return co_await waiting;
}

} // namespace orvo
