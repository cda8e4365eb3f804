#pragma once

#include "core/completion.h"
#include "core/instant.h"
#include "services/calendar/calendar_labels.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace orvo {

struct CalendarTimeZoneRowInputs {
    std::optional<QString> zone; // none: device local time
    QStringList recent;
    bool canEdit = true;
    std::function<void(std::optional<QString>)> onChanged;
};

// The "Time zone" row of a timed event: the zone's city, or "Local".
class CalendarTimeZoneRow : public QWidget {
    Q_OBJECT
public:
    explicit CalendarTimeZoneRow(QWidget *parent = nullptr);

    void setInputs(CalendarTimeZoneRowInputs inputs);

private:
    QCoro::Task<> pick();

    CalendarTimeZoneRowInputs m_inputs;
    QToolButton *m_button = nullptr;
    QLabel *m_label = nullptr;
};

// How the event's times read: "Device local time (CET, UTC+01:00)" without a zone; nothing for
// a zone that reads as the device does; else the local and the zone's times.
std::optional<QString> calendarZoneCaption(const CalendarDisplay &display,
                                           const std::optional<QString> &zone, Instant start,
                                           Instant end);

// The picker's entries for one query: "Local" and the recent zones first, then every zone that
// matches; the view builds rows only as they scroll into view.
class CalendarTimeZoneListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { keyRole = Qt::UserRole + 1, zoneRole, subtitleRole, checkedRole, dividerRole };

    CalendarTimeZoneListModel(std::optional<QString> current, QStringList recent,
                              QObject *parent = nullptr);

    void setQuery(const QString &text);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The row with this key, or -1.
    int rowOf(const QString &key) const;

private:
    struct Zone {
        QString id;
        QString city;
        QString idLower;
        QString cityLower;
    };
    struct Entry {
        int zone = -1; // into m_zones; -1 for "Local" or a divider
        bool local = false;
        bool recent = false;
    };
    bool matches(const Zone &zone) const;

    std::optional<QString> m_current;
    std::vector<Zone> m_zones;
    std::vector<Zone> m_recent;
    std::optional<QString> m_deviceCity;
    QString m_query;
    std::vector<Entry> m_entries;
};

class CalendarTimeZonePicker : public QDialog {
    Q_OBJECT
public:
    CalendarTimeZonePicker(std::optional<QString> current, QStringList recent,
                           QWidget *parent = nullptr);
    ~CalendarTimeZonePicker() override;

    QLineEdit *search() const { return m_search; }
    QListView *list() const { return m_list; }
    CalendarTimeZoneListModel *model() const { return m_model; }
    // The zone id, the empty text for "Local", or none when dismissed.
    QCoro::Task<std::optional<QString>> result() const { return m_result.wait(); }
    void choose(int row);

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    CalendarTimeZoneListModel *m_model = nullptr;
    Completion<std::optional<QString>> m_result;
};

QCoro::Task<std::optional<QString>>
showCalendarTimeZonePicker(QWidget *parent, std::optional<QString> current, QStringList recent);

} // namespace orvo
