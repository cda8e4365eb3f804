/*
 * Turns alert offsets and a travel time in minutes into menu rows, and paints travel time as
 * diagonal stripes with a label. Calling setInputs stores a row's state, and refresh rebuilds its
 * value text and menu entries from it. A pick runs from the number stored in the entry, through
 * the action group's signal, to the onChanged callback. The rows do not change their own inputs on
 * a pick, so the value text follows only when the owner calls setInputs again. The rules for the
 * alert list and the label texts are free functions without widget state.
 */
#include "ui/widgets/calendar/calendar_alerts.h"

#include "services/calendar/calendar_people.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// "None" travels through a menu as this value; no real offset uses it.
constexpr int kNoAlert = -1000000;
constexpr int kMenuEntryHeight = 48;
// Blocks lower than this get stripes but no text: at 15 the label is left out, at 16 it is drawn.
constexpr double kTravelLabelMinHeight = 16;

// A row's value: the whole text is its accessible name, and what fits is shown with an ellipsis,
// cut again whenever the row's width changes (the first text arrives before the row is laid out).
class CalendarRowValueLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Cuts from the accessible name, not from the current text, so a row that grows gets back the
    // letters it lost before. The floor of 40 keeps a readable start while the label has little or
    // no width.
    void showFitting()
    {
        const QFontMetrics metrics(font());
        setText(metrics.elidedText(accessibleName(), Qt::ElideRight, std::max(width(), 40)));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        showFitting();
    }
};

} // namespace

QString calendarMenuStyle()
{
    return QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }")
        .arg(kMenuEntryHeight - 16);
}

// The caller must pass a valid valueLabel, since it is written unconditionally, and keeps
// ownership of the menu, because setMenu does not take it over. The value label starts out empty
// and is filled through setCalendarRowText.
QToolButton *addCalendarMenuRow(QBoxLayout *layout, QWidget *row, const QString &caption,
                        const QString &keyPrefix, QLabel **valueLabel, QMenu *menu)
{
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *captionLabel = new QLabel(caption, row);
    captionLabel->setFixedWidth(kCalendarLabelColumnWidth);
    design::applyTextStyle(captionLabel, design::TextRole::bodyMedium);
    line->addWidget(captionLabel);

    auto *button = new QToolButton(row);
    button->setObjectName(keyPrefix + QStringLiteral("-menu"));
    button->setToolTip(caption);
    button->setAccessibleName(caption);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(28);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *inside = new QHBoxLayout(button);
    inside->setContentsMargins(8, 0, 8, 0);
    auto *value = new CalendarRowValueLabel(button);
    value->setObjectName(keyPrefix + QStringLiteral("-label"));
    // The labels lie on top of the button, so they must let the mouse through or clicks on the
    // text would not open the menu.
    value->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With the width ignored, a long value cannot widen the row; the label takes what the layout
    // gives it and cuts its text to that.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inside->addWidget(value, 1);
    auto *chevron = new QLabel(QStringLiteral("\u2195"), button);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(chevron);
    line->addWidget(button, 1);
    layout->addWidget(row);
    *valueLabel = value;
    return button;
}

void setCalendarRowText(QLabel *label, const QString &text)
{
    label->setToolTip(QString());
    // Must come before showFitting, which reads the whole text back from the accessible name.
    label->setAccessibleName(text);
    // The label class has no Q_OBJECT macro, so qobject_cast cannot identify it. Other labels are
    // cut once to their present width and do not follow later resizes.
    if (auto *value = dynamic_cast<CalendarRowValueLabel *>(label)) {
        value->showFitting();
        return;
    }
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(text, Qt::ElideRight, std::max(label->width(), 40)));
}

namespace {

QAction *addChoice(QMenu *menu, QActionGroup *group, const QString &text, int value, bool checked)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    action->setData(value);
    group->addAction(action);
    return action;
}

} // namespace

QList<int> alertChoices(bool allDay)
{
    // Negative offsets lie after the start. Counted from midnight, -540 is 9 hours later, 9:00 on
    // the day itself, and 900 is 15 hours earlier, 9:00 on the day before.
    if (allDay)
        return {-540, 900};
    return {0, 5, 10, 15, 30, 60, 120, 1440, 2880, 10080};
}

// Choosing "None" empties the whole list, so the second alert goes too. Otherwise the old first
// entry is dropped and the next one that differs from the new value is kept: {10, 30} with 5 gives
// {5, 30}, while {10, 30} with 30 gives just {30}, so no offset appears twice.
QList<int> firstAlertChosen(const QList<int> &alerts, std::optional<int> value)
{
    if (!value)
        return {};
    QList<int> result{*value};
    for (int i = 1; i < alerts.size() && result.size() < 2; ++i) {
        if (alerts[i] != *value)
            result.append(alerts[i]);
    }
    return result;
}

// The first alert stays and everything after it is replaced: {10, 30} with 60 gives {10, 60}.
// "None" or a repeat of the first leaves {10}. With an empty list the value becomes the first
// alert, so there is no second without a first.
QList<int> secondAlertChosen(const QList<int> &alerts, std::optional<int> value)
{
    if (alerts.isEmpty())
        return value ? QList<int>{*value} : QList<int>{};
    const int first = alerts.first();
    if (!value || *value == first)
        return {first};
    return {first, *value};
}

// Parts that are zero are left out: 61 gives "1 hour 1 minute", 120 gives "2 hours". Zero and
// negative values read "None".
QString travelLabel(int minutes)
{
    if (minutes < 1)
        return QStringLiteral("None");
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    QStringList parts;
    if (hours > 0)
        parts << (hours == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(hours));
    if (rest > 0)
        parts << (rest == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(rest));
    return parts.join(QLatin1Char(' '));
}

// Has no "None" form, unlike travelLabel: 0 gives "0 min travel", so callers decide whether a
// block is wanted at all.
QString travelBlockLabel(int minutes)
{
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    if (hours == 0)
        return QStringLiteral("%1 min travel").arg(rest);
    if (rest == 0)
        return QStringLiteral("%1 hr travel").arg(hours);
    return QStringLiteral("%1 hr %2 min travel").arg(hours).arg(rest);
}

QList<int> travelChoices()
{
    return {5, 15, 30, 60, 90, 120};
}

CalendarAlertMenus::CalendarAlertMenus(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_firstMenu = new QMenu(this);
    m_secondMenu = new QMenu(this);
    for (QMenu *menu : {m_firstMenu, m_secondMenu}) {
        // Menus hide the tooltips of their entries by default; without this the reason for a
        // disabled alert would not show.
        menu->setToolTipsVisible(true);
        menu->setStyleSheet(calendarMenuStyle());
    }
    m_firstRow = new QWidget(this);
    m_secondRow = new QWidget(this);
    m_firstButton = addCalendarMenuRow(layout, m_firstRow, QStringLiteral("Alert"),
                               QStringLiteral("calendar-alert"), &m_firstLabel, m_firstMenu);
    m_secondButton =
        addCalendarMenuRow(layout, m_secondRow, QStringLiteral("Second alert"),
                   QStringLiteral("calendar-second-alert"), &m_secondLabel, m_secondMenu);
    // Refilling on opening resets the check marks, because a click flips the mark of its entry
    // even if the owner does not take over the new value.
    connect(m_firstMenu, &QMenu::aboutToShow, this, [this] { fillMenu(m_firstMenu, true); });
    connect(m_secondMenu, &QMenu::aboutToShow, this, [this] { fillMenu(m_secondMenu, false); });
    refresh();
}

void CalendarAlertMenus::setInputs(CalendarAlertMenusInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// An absent list and an empty one differ here: absent shows "Default", empty shows "None". Both
// hide the second row, which needs a first alert to follow.
void CalendarAlertMenus::refresh()
{
    const QList<int> alerts = m_inputs.alerts.value_or(QList<int>{});
    const auto label = [&](std::optional<int> value) {
        return value ? alertLabel(*value, m_inputs.allDay) : QStringLiteral("None");
    };
    setCalendarRowText(m_firstLabel,
                  !m_inputs.alerts
                      ? QStringLiteral("Default")
                      : label(alerts.isEmpty() ? std::nullopt : std::optional(alerts[0])));
    setCalendarRowText(m_secondLabel,
                  label(alerts.size() > 1 ? std::optional(alerts[1]) : std::nullopt));
    // The button's accessible name is its caption, so the value goes into the description. It is
    // read from the label's accessible name, which holds the uncut text, and so must follow the
    // two text updates.
    m_firstButton->setAccessibleDescription(m_firstLabel->accessibleName());
    m_secondButton->setAccessibleDescription(m_secondLabel->accessibleName());
    m_firstButton->setEnabled(m_inputs.canEdit);
    m_secondButton->setEnabled(m_inputs.canEdit);
    m_secondRow->setVisible(!alerts.isEmpty());
    fillMenu(m_firstMenu, true);
    fillMenu(m_secondMenu, false);
}

// Checks the row's own value and disables what the other row holds. With {10, 30} the first menu
// checks 10 and disables 30, and the second does the reverse. While the default alerts apply, the
// first menu checks nothing, not even "None".
void CalendarAlertMenus::fillMenu(QMenu *menu, bool first)
{
    menu->clear();
    const QList<int> alerts = m_inputs.alerts.value_or(QList<int>{});
    const bool defaultState = first && !m_inputs.alerts;
    std::optional<int> value;
    QList<int> excluded;
    if (first) {
        if (!alerts.isEmpty())
            value = alerts[0];
        excluded = alerts.mid(1);
    } else {
        if (alerts.size() > 1)
            value = alerts[1];
        if (!alerts.isEmpty())
            excluded = {alerts[0]};
    }
    const QList<int> choices = alertChoices(m_inputs.allDay);
    auto *group = new QActionGroup(menu);
    // The group only gathers the entries' triggered signals into one connection; the check marks
    // come from the inputs.
    group->setExclusive(false);
    addChoice(menu, group, QStringLiteral("None"), kNoAlert, !value && !defaultState);
    // An offset outside the offered choices, such as 45 for a timed event, gets its own checked
    // entry, so the current value stays visible in the menu.
    if (value && !choices.contains(*value))
        addChoice(menu, group, alertLabel(*value, m_inputs.allDay), *value, true);
    menu->addSeparator();
    for (int choice : choices) {
        QAction *action =
            addChoice(menu, group, alertLabel(choice, m_inputs.allDay), choice, value == choice);
        const bool unsupported = m_inputs.googleCalendar && m_inputs.allDay && choice < 0;
        action->setEnabled(!excluded.contains(choice) && !unsupported);
        if (unsupported)
            action->setToolTip(QStringLiteral("Google Calendar doesn't support this alert"));
    }
    connect(group, &QActionGroup::triggered, this, [this, first](QAction *action) {
        const int picked = action->data().toInt();
        choose(first, picked == kNoAlert ? std::nullopt : std::optional(picked));
    });
}

// Default alerts count as an empty list here. Picking "None" in the default state therefore
// reports an explicit empty list, and a pick cannot lead back to the defaults.
void CalendarAlertMenus::choose(bool first, std::optional<int> value)
{
    const QList<int> alerts = m_inputs.alerts.value_or(QList<int>{});
    const QList<int> result =
        first ? firstAlertChosen(alerts, value) : secondAlertChosen(alerts, value);
    if (m_inputs.onChanged)
        m_inputs.onChanged(result);
}

CalendarTravelMenu::CalendarTravelMenu(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menu = new QMenu(this);
    m_menu->setStyleSheet(calendarMenuStyle());
    auto *row = new QWidget(this);
    m_button = addCalendarMenuRow(layout, row, QStringLiteral("Travel time"),
                          QStringLiteral("calendar-travel"), &m_label, m_menu);
    refresh();
}

void CalendarTravelMenu::setInputs(CalendarTravelMenuInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// The entries are rebuilt here and not on opening. Zero can stand for "None" directly, as it is no
// travel time. A value outside the choices, such as 45, is added at the end as a checked entry.
void CalendarTravelMenu::refresh()
{
    setCalendarRowText(m_label, travelLabel(m_inputs.minutes));
    m_button->setAccessibleDescription(m_label->accessibleName());
    m_button->setEnabled(m_inputs.canEdit);
    m_menu->clear();
    auto *group = new QActionGroup(m_menu);
    group->setExclusive(false);
    addChoice(m_menu, group, QStringLiteral("None"), 0, m_inputs.minutes < 1);
    m_menu->addSeparator();
    const QList<int> choices = travelChoices();
    for (int choice : choices)
        addChoice(m_menu, group, travelLabel(choice), choice, m_inputs.minutes == choice);
    if (m_inputs.minutes >= 1 && !choices.contains(m_inputs.minutes)) {
        m_menu->addSeparator();
        addChoice(m_menu, group, travelLabel(m_inputs.minutes), m_inputs.minutes, true);
    }
    connect(group, &QActionGroup::triggered, this, [this](QAction *action) {
        if (m_inputs.onChanged)
            m_inputs.onChanged(action->data().toInt());
    });
}

// The colour must carry its alpha in the top byte, because the label uses it unchanged; only the
// stripes override it with 0.35. Antialiasing is left to the caller.
void paintTravelBlock(QPainter &painter, const QRectF &rect, int minutes, std::uint32_t color)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    // Clip, pen and font are changed below, so the caller's painter state is saved here and
    // restored at the end. The empty-size return comes earlier and leaves nothing to restore.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, 4, 4);
    painter.setClipPath(clip);
    QColor stripe = QColor::fromRgba(color);
    stripe.setAlphaF(0.35);
    painter.setPen(QPen(stripe, 3));
    const double h = rect.height();
    // Each line rises by h over a width of h, so starting at -h also covers the top left corner.
    // For a 100 by 20 block x runs from -20 to 92, which makes 15 lines; the clip cuts off the
    // ends beyond the edges.
    for (double x = -h; x < rect.width(); x += 8)
        painter.drawLine(QPointF(rect.left() + x, rect.top() + h),
                         QPointF(rect.left() + x + h, rect.top()));
    if (h >= kTravelLabelMinHeight) {
        QFont font = painter.font();
        font.setPointSizeF(10);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(color));
        const QRectF text = rect.adjusted(4, 1, -2, 0);
        const QString label =
            QFontMetricsF(font).elidedText(travelBlockLabel(minutes), Qt::ElideRight, text.width());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
    }
    painter.restore();
}

CalendarTravelBlock::CalendarTravelBlock(int minutes, std::uint32_t color, QWidget *parent)
    : QWidget(parent), m_minutes(minutes), m_color(color)
{
    // Lets clicks and drags reach what lies beneath the block.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(travelBlockLabel(minutes));
}

void CalendarTravelBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTravelBlock(painter, QRectF(rect()), m_minutes, m_color);
}

} // namespace orvo
