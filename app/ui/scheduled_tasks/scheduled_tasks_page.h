#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/scheduled_tasks/scheduled_task_dialogs.h"
#include "ui/scheduled_tasks/scheduled_task_rows.h"
#include "ui/scheduled_tasks/scheduled_task_surfaces.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace orvo {

class SessionRequestRegistry;
class SidebarVirtualColumn;

// What the home hands the scheduled tasks page on every build; every server operation is one of
// its callbacks.
struct ScheduledTasksPageInputs {
    QList<BotPtr> bots;           // listed
    QList<BotPtr> assignableBots; // a new task may go to
    std::optional<QString> filterBotId;
    std::function<QCoro::Task<QList<ScheduledTask>>(QString botId)> loadTasks;
    ScheduledTaskCreator createTask;
    std::function<QCoro::Task<ScheduledTask>(QString botId, QString taskId)> cancelTask;
    bool configured = false;
    std::shared_ptr<SessionRequestRegistry> registry;
    SessionGuard guard;
    std::function<void(ScheduledTask)> openTask;
    // None when the server has no repeating tasks (404).
    std::function<QCoro::Task<std::optional<ScheduleSeriesPage>>(QString botId)> loadSeries;
    ScheduleSeriesCreator createSeries;
    std::function<QCoro::Task<ScheduleSeries>(QString botId, ScheduleSeries, Json changes)>
        updateSeries;
    std::function<QCoro::Task<ScheduleSeries>(QString botId, QString seriesId)> cancelSeries;
    std::function<void(QString botId)> openChat;
    std::int64_t reloadCounter = 0;
};

// A map that keeps the order in which its keys were first put.
template <typename V> class InsertionOrderedMap {
public:
    const V *find(const QString &key) const
    {
        for (const auto &entry : m_entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    void put(const QString &key, V value)
    {
        for (auto &entry : m_entries)
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        m_entries.append({key, std::move(value)});
    }
    void remove(const QString &key)
    {
        m_entries.removeIf([&](const auto &entry) { return entry.first == key; });
    }
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<std::pair<QString, V>> &entries() const { return m_entries; }

private:
    QList<std::pair<QString, V>> m_entries;
};

// The home's section of one-off and repeating tasks of every bot with a computer.
class ScheduledTasksPage : public QWidget {
    Q_OBJECT
public:
    explicit ScheduledTasksPage(ScheduledTaskSurfaces surfaces = ScheduledTaskSurfaces::standard(),
                                QWidget *parent = nullptr);
    ~ScheduledTasksPage() override;

    void setInputs(ScheduledTasksPageInputs inputs);
    const ScheduledTasksPageInputs &inputs() const { return m_inputs; }

    bool isLoading() const { return m_loading; }
    bool isCreating() const { return m_creating; }
    std::int64_t generation() const { return m_generation; }
    const InsertionOrderedMap<QList<ScheduledTask>> &tasksByBot() const { return m_tasks; }
    const InsertionOrderedMap<ScheduleSeriesPage> &seriesByBot() const { return m_series; }
    const InsertionOrderedMap<QString> &taskErrors() const { return m_taskErrors; }
    const InsertionOrderedMap<QString> &seriesErrors() const { return m_seriesErrors; }
    std::optional<QString> cancellingTaskId() const { return m_cancellingTaskId; }
    std::optional<QString> changingSeriesId() const { return m_changingSeriesId; }
    // Rebuilds of the list so far (one per batch of 4 bots, and one per state change).
    int rebuilds() const { return m_rebuilds; }

    QCoro::Task<> load();
    QCoro::Task<> create();
    QCoro::Task<> cancel(ScheduledTask task);
    QCoro::Task<> pauseOrResume(ScheduleSeries series);
    QCoro::Task<> editSeries(ScheduleSeries series);
    QCoro::Task<> cancelSeries(ScheduleSeries series);

    QList<BotPtr> visibleBots() const;
    bool repeatingAvailable() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using SeriesOperation = std::function<QCoro::Task<ScheduleSeries>()>;

    bool isCurrent() const;
    bool listed(const QString &botId) const;
    QCoro::Task<> loadBot(BotPtr bot, std::int64_t generation);
    QCoro::Task<> changeSeries(ScheduleSeries series, SeriesOperation operation);
    void clearMaps();
    void notify(const QString &text);
    void buildChrome();
    void render();
    // Lists every shown line of every group in the column, measured at its width.
    void placeLines();
    BotTaskGroupInputs groupInputs(const BotPtr &bot);
    void togglePast(const QString &botId);
    void botChanged(const QString &botId);

    ScheduledTaskSurfaces m_surfaces;
    ScheduledTasksPageInputs m_inputs;
    bool m_hasInputs = false;
    bool m_shownOnce = false;
    bool m_loading = false;
    bool m_creating = false;
    std::int64_t m_generation = 0;
    InsertionOrderedMap<QList<ScheduledTask>> m_tasks;
    InsertionOrderedMap<ScheduleSeriesPage> m_series;
    InsertionOrderedMap<QString> m_taskErrors;
    InsertionOrderedMap<QString> m_seriesErrors;
    std::optional<QString> m_cancellingTaskId;
    std::optional<QString> m_changingSeriesId;
    QSet<QString> m_pastExpanded; // bots whose past series the user opened
    // A bot's lines are made again only when what they show changed, and measured again only at a
    // new width.
    struct GroupLines {
        std::uint64_t revision = 0;
        QString botName;
        std::optional<QString> cancellingTaskId;
        std::optional<QString> changingSeriesId;
        std::shared_ptr<const QList<TaskGroupLine>> lines;
        QStringList keys; // of the lines in the column
        int width = -1;
        QList<int> heights;
    };
    QHash<QString, GroupLines> m_groups;
    QHash<QString, std::uint64_t> m_revisions;
    std::uint64_t m_nextRevision = 1;
    SidebarVirtualColumn *m_column = nullptr;
    int m_columnWidth = -1;
    int m_rebuilds = 0;

    QToolButton *m_refresh = nullptr;
    QPushButton *m_add = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_message = nullptr;
    QPointer<QWidget> m_messageView;
    QWidget *m_spinner = nullptr;
    QScrollArea *m_scroll = nullptr;
};

// Whether two bot lists hold the same ids in the same order.
bool sameBotIds(const QList<BotPtr> &a, const QList<BotPtr> &b);

} // namespace orvo
