#pragma once

#include "core/completion.h"
#include "models/chat_records.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTabBar;
class QVariantAnimation;
class QVBoxLayout;

namespace orvo {

class SessionRequestRegistry;

// What the chat panel hands to the details of its chat, fixed for the sheet's life.
struct ChatDetailsInputs {
    QList<BotPtr> bots; // the chat's bots
    BotPtr bot;         // the first of them; null when there is none
    bool group = false; // the conversation holds more than one bot
    ChatDetailsCallbacks callbacks;
    std::shared_ptr<SessionRequestRegistry> registry;
};

// The side sheet of a chat's details, over the whole window: a dimmed barrier that closes it on a
// click, and the sheet, 480 wide at the right edge, sliding in from the right. For one bot it
// shows the description, the tabs Overview (bot cards, model profile and effort, connectors),
// Instructions, Skills, Memory and Activity, and "Edit teammate"; for a group its members. Each
// tab's content is built when shown and dropped when left. Escape, "Done", the close button and
// the barrier close it.
//   co_await showChatDetails(panel, inputs);
class ChatDetailsDialog : public QWidget {
    Q_OBJECT
public:
    enum Tab { overview, instructions, skills, memory, activity };

    ChatDetailsDialog(ChatDetailsInputs inputs, QWidget *window);
    ~ChatDetailsDialog() override;

    // Completes once the sheet has closed.
    QCoro::Task<bool> closed() const { return m_closedSignal.wait(); }
    // Slides the sheet out, then removes it; does nothing when closing already.
    void dismiss();

    // The tab every sheet opens on: the last one chosen in any sheet during this run.
    static int rememberedTab();
    static void setRememberedTab(int tab);

    // The model-profile area's state.
    const std::optional<QList<ModelProfile>> &profiles() const { return m_profiles; }
    const std::optional<BotModelProfileAssignment> &assignment() const { return m_assignment; }
    const QString &effort() const { return m_effort; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    bool isClosing() const { return m_closing; }
    QWidget *sheet() const { return m_sheet; }

    QCoro::Task<> loadProfile(QString botId);
    QCoro::Task<> changeProfile(std::optional<QString> profileId);
    QCoro::Task<> changeEffort(QString effort);
    // Asks the server for the assignment and shows its outcome; `effortAfter` is the choice shown
    // once it is confirmed, `failure` the sentence when it is not.
    QCoro::Task<> assign(std::optional<QString> profileId, std::optional<QString> effort,
                         bool effortChange, QString effortAfter, QString failure);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildSheet();
    QWidget *buildHeader();
    QWidget *buildGroupBody();
    QWidget *buildActions();
    void showTab(int tab);
    QWidget *tabScroll(QWidget *content);
    QWidget *overviewTab();
    QWidget *instructionsTab();
    QWidget *skillsTab();
    QWidget *memoryTab();
    // The teammate activity of the bot, embedded.
    QWidget *activityTab(const QString &key);
    void refreshModelArea();
    QWidget *buildModelControls(QWidget *parent);
    void placeSheet(double offset);
    void closeThenEdit();
    // Closes the topmost modal dialog over the sheet when there is one, else the sheet.
    void closeTopmostRoute();

    ChatDetailsInputs m_inputs;
    Completion<bool> m_closedSignal;
    bool m_closing = false;

    std::optional<QList<ModelProfile>> m_profiles;
    std::optional<BotModelProfileAssignment> m_assignment;
    QString m_effort;
    bool m_busy = false;
    std::optional<QString> m_error;

    QWidget *m_sheet = nullptr;
    QTabBar *m_tabs = nullptr;
    QVBoxLayout *m_tabSlot = nullptr;
    QPointer<QWidget> m_tabContent;
    QPointer<QWidget> m_modelArea;
    QPointer<QWidget> m_modelInner;
    QVariantAnimation *m_slide = nullptr;
    double m_offset = 0;
    std::function<void()> m_untrack;
};

struct ChatPanelInputs;

// The details of the chat that a chat panel shows.
ChatDetailsInputs chatDetailsInputs(const ChatPanelInputs &inputs);

// Opens the details sheet over `anchor`'s window and completes when it closes; while one is open
// there, completes at once.
QCoro::Task<> showChatDetails(QWidget *anchor, ChatDetailsInputs inputs);

} // namespace orvo
