#pragma once

#include "ui/account_profile/account_profile_sidebar.h"
#include "ui/account_settings/account_settings_sidebar.h"
#include "ui/home/sidebar/orvo_sidebar.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace orvo {

class BotPresenceSnapshot;

struct ContextSidebarInputs {
    OrvoSection section = OrvoSection::bots;
    double width = 288;
    // The sidebar of the bots, files, contacts, calendar, scheduled-tasks and activity sections.
    OrvoSidebarInputs sidebar;
    // The settings section's sidebar.
    AccountSettingsSidebarInputs settings;
    // The account section's sidebar.
    AccountProfileSidebarInputs account;
    // "Open bots" of the home panel; it never closes the sheet.
    std::function<void()> onOpenBots;
};

// The context sidebar of the active section: the home panel in the home section, the account
// and settings lists in theirs, and OrvoSidebar in the other six. The views are kept while
// another section is shown, so the sidebar's search and the activity history keep their state.
class ContextSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ContextSidebar(QWidget *parent = nullptr);

    void setInputs(ContextSidebarInputs inputs);
    const ContextSidebarInputs &inputs() const { return m_inputs; }

    OrvoSidebar *sidebar() const { return m_sidebar; }
    // The view the section shows.
    QWidget *current() const;

    QSize sizeHint() const override;

private:
    ContextSidebarInputs m_inputs;
    QStackedWidget *m_stack;
    OrvoSidebar *m_sidebar;
    QWidget *m_homePanel;
    AccountProfileSidebar *m_account;
    AccountSettingsSidebar *m_settings;
};

// The context sidebar of a narrow window, in a modal sheet over the window: a panel at the left
// edge, vertically centred, `contextSheetSize` of the window when it opens, with the surface
// fill and its right corners rounded. A tap outside the panel or the escape key closes it, as
// does close().
class ContextSidebarSheet : public QWidget {
    Q_OBJECT
public:
    // Builds the panel's content for the sheet's width; `close` closes the sheet.
    using Builder = std::function<QWidget *(double width, std::function<void()> close)>;

    // Shows the sheet over `window` and completes when it is closed.
    static QCoro::Task<> show(QWidget *window, BotPresenceSnapshot *presence, Builder build);
    // The sheet open over `window`, or null.
    static ContextSidebarSheet *openOn(const QWidget *window);

    QWidget *panel() const { return m_panel; }
    QWidget *content() const { return m_content; }
    void close();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ContextSidebarSheet(QWidget *window, BotPresenceSnapshot *presence);
    void placePanel();

    QWidget *m_panel; // the rounded panel
    QWidget *m_content = nullptr;
    std::function<void()> m_closed;
};

} // namespace orvo
