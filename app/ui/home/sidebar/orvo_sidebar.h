#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/home/workspace_sections.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QStackedWidget;

namespace orvo {

class AccountCalendarController;
class AccountContactsController;

// Everything the context sidebar shows comes from here; every choice goes back through a
// callback. A null callback disables its control (or, for "Mark as read", leaves it out).
struct OrvoSidebarInputs {
    QList<BotPtr> bots;                   // store order
    QList<ConversationPtr> conversations; // store order
    std::optional<QString> selectedConversationId;
    std::function<void(ConversationPtr)> onSelectConversation;
    std::optional<QString> selectedBotId;
    std::function<void(BotPtr)> onSelectBot;
    std::function<void()> onCreateBot;
    std::function<void()> onCreateGroup;
    // The account activity history, shown over the body in the activity section only. The
    // sidebar takes it; the same pointer on the next build keeps it (and its loaded pages).
    QPointer<QWidget> activityHistory;
    QSet<QString> mutedConversationIds;
    QMap<QString, int> unreadCounts; // conversations without unread messages are absent
    std::function<void(ConversationPtr)> onToggleMute;
    std::function<void(ConversationPtr)> onMarkRead;
    std::function<QCoro::Task<>(ConversationPtr)> onDeleteConversation;
    double width = 288;
    OrvoSection section = OrvoSection::bots;
    std::optional<QString> selectedFileBotId;
    std::function<void(QString)> onSelectFileBot;
    std::optional<QString> scheduledTasksBotId;
    std::function<void(std::optional<QString>)> onFilterScheduledTasks;
    FilesLocation filesLocation = FilesLocation::allFiles;
    std::function<void(FilesLocation)> onChangeFilesLocation;
    std::optional<QString> filesBotFilterId;
    std::function<void(std::optional<QString>)> onFilterFilesByBot;
    QList<BotPtr> computerBots; // computer neither deleted nor deleting, store order
    AccountContactsController *contactsController = nullptr;
    std::function<void()> onContactSelected;
    AccountCalendarController *calendarController = nullptr;
    std::function<void()> onAddCalendarConnection;
    std::function<void()> onCalendarSelection;
    // "Today" for the rows' time labels, read from the home's clock at build time.
    Instant now;
};

// The context sidebar of the bots, files, contacts, calendar, scheduled-tasks and activity
// sections: the list through which the user picks what the page beside it shows. It owns only
// its search query (trimmed, lower-cased; cleared when the section changes). Rows and choices are
// kept by key across builds and keystrokes: a search hides and reorders them instead of building
// them again.
//   auto *sidebar = new OrvoSidebar(frame);
//   sidebar->setInputs(inputs);   // on every rebuild of the home
class OrvoSidebar : public QWidget {
    Q_OBJECT
public:
    explicit OrvoSidebar(QWidget *parent = nullptr);
    ~OrvoSidebar() override;
    Q_DISABLE_COPY(OrvoSidebar)

    void setInputs(OrvoSidebarInputs inputs);
    const OrvoSidebarInputs &inputs() const { return m_inputs; }

    QString query() const { return m_query; }
    // The search field of the shown section, or null where it has none.
    QLineEdit *searchField() const;
    // The keys of the lines the shown section lists, top to bottom.
    QStringList shownKeys() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> const d;
    OrvoSidebarInputs m_inputs;
    QString m_query;
};

} // namespace orvo
