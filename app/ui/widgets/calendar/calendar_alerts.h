#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QToolButton;
class QLabel;
class QMenu;
class QBoxLayout;

// The event panel's alert and travel-time rows, and the striped travel block the time grid draws
// above an event. None of them saves: each hands a complete new value to its callback.
namespace orvo {

// The editor's menu rows: a caption in the label column and a menu button filling the rest, its
// value text (key prefix + "-label") and an up-down chevron inside; the button is prefix + "-menu".
QToolButton *addCalendarMenuRow(QBoxLayout *layout, QWidget *row, const QString &caption,
                                const QString &keyPrefix, QLabel **valueLabel, QMenu *menu);
// The row's value, cut with an ellipsis; the whole text is its accessible name.
void setCalendarRowText(QLabel *label, const QString &text);
inline constexpr int kCalendarLabelColumnWidth = 96;
// Menu entries 48 high.
QString calendarMenuStyle();

// Menu order of the offsets (minutes before the start) a row offers.
QList<int> alertChoices(bool allDay);
// The list after the first row chose `value` (none: "None").
QList<int> firstAlertChosen(const QList<int> &alerts, std::optional<int> value);
// The list after the second row chose `value`.
QList<int> secondAlertChosen(const QList<int> &alerts, std::optional<int> value);

// "None", "1 hour 30 minutes", "1 hour 1 minute".
QString travelLabel(int minutes);
// "45 min travel", "2 hr travel", "1 hr 30 min travel".
QString travelBlockLabel(int minutes);
QList<int> travelChoices();

struct CalendarAlertMenusInputs {
    std::optional<QList<int>> alerts; // none: the calendar's default alerts apply
    bool allDay = false;
    bool canEdit = true;
    bool googleCalendar = false;
    std::function<void(QList<int>)> onChanged;
};

// "Alert" and, once the event has alerts, "Second alert".
class CalendarAlertMenus : public QWidget {
    Q_OBJECT
public:
    explicit CalendarAlertMenus(QWidget *parent = nullptr);

    void setInputs(CalendarAlertMenusInputs inputs);

    // The menu a row's button opens, rebuilt from the current inputs (tests read its entries).
    QMenu *firstMenu() const { return m_firstMenu; }
    QMenu *secondMenu() const { return m_secondMenu; }

private:
    void fillMenu(QMenu *menu, bool first);
    void choose(bool first, std::optional<int> value);
    void refresh();

    CalendarAlertMenusInputs m_inputs;
    QWidget *m_firstRow = nullptr;
    QWidget *m_secondRow = nullptr;
    QToolButton *m_firstButton = nullptr;
    QToolButton *m_secondButton = nullptr;
    QLabel *m_firstLabel = nullptr;
    QLabel *m_secondLabel = nullptr;
    QMenu *m_firstMenu = nullptr;
    QMenu *m_secondMenu = nullptr;
};

struct CalendarTravelMenuInputs {
    int minutes = 0;
    bool canEdit = true;
    std::function<void(int)> onChanged;
};

class CalendarTravelMenu : public QWidget {
    Q_OBJECT
public:
    explicit CalendarTravelMenu(QWidget *parent = nullptr);

    void setInputs(CalendarTravelMenuInputs inputs);
    QMenu *menu() const { return m_menu; }

private:
    void refresh();

    CalendarTravelMenuInputs m_inputs;
    QToolButton *m_button = nullptr;
    QLabel *m_label = nullptr;
    QMenu *m_menu = nullptr;
};

// The striped travel time above a timed event; the grid's painter draws the same picture.
void paintTravelBlock(QPainter &painter, const QRectF &rect, int minutes, std::uint32_t color);

class CalendarTravelBlock : public QWidget {
    Q_OBJECT
public:
    CalendarTravelBlock(int minutes, std::uint32_t color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_minutes;
    std::uint32_t m_color;
};

} // namespace orvo
