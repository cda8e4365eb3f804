#pragma once

#include "core/ignored_failure.h"
#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/keyed_column.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QBoxLayout>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QToolButton;

// The pieces the Email and Texts tabs share: the time text of rows and messages, the centred
// state, the notice box, the ask box, activatable rows and the centred scrolling column.
namespace orvo {
class Clock;
class ScheduledCall;
} // namespace orvo

namespace orvo::mail_parts {

// Posts a text into the bot's chat; true when the bot took it.
using SendToChat = std::function<QCoro::Task<bool>(QString)>;

inline constexpr std::int64_t kNoticeMillis = 4000;
inline constexpr int kNoticeInset = 16;

// "9:05 AM" on the day of `now` (both in the device's local time), else "3/7 9:05 PM".
QString messageTimeText(const Instant &at, const Instant &now);

// The bot's avatar at 54, its name, an icon in the accent colour, a title and a message, centred
// and at most 430 wide.
QWidget *centeredState(const Bot &bot, const QString &icon, const QString &title,
                       const QString &message, const QString &key, QWidget *parent);

// A bordered box with an information icon and the text.
QWidget *notice(const QString &text, const QString &key, QWidget *parent);

// Text and icons of `widget` in the colour of `role`.
void tint(QWidget *widget, design::Role role);

// A wrapping plain-text label in `role`'s style, keyed when `key` is given.
QLabel *plainLabel(const QString &text, design::TextRole role, QWidget *parent,
                   const QString &key = {});

// A step without an answer as one that answers true, for runGatewayOperation.
QCoro::Task<bool> answeredTrue(QCoro::Task<> step);

// A muted or plain one-line label cut with an ellipsis by its layout.
QLabel *elidedLine(const QString &text, bool muted, bool bold, QWidget *parent);

// The accent badge with an unread count.
QLabel *unreadBadge(std::int64_t count, const QString &key, QWidget *parent);

using orvo::discardWidget;
using orvo::KeyedColumn;

// One line of text in a thread row.
struct RowLine {
    QString text;
    bool muted = false;
    bool bold = false;
};

// What a thread row of either tab shows: its icon, lines, last time and unread count. The row is
// keyed `keyPrefix` + "thread-" + `id`, its badge `keyPrefix` + "unread-" + `id`, and a screen
// reader reads its lines, its time and the unread count, comma-separated.
struct ThreadRowFace {
    QString keyPrefix;
    QString id;
    QString icon;
    design::Role iconRole = design::Role::muted;
    QList<RowLine> lines;
    Instant at;
    std::int64_t unreadCount = 0;
};

// The card row of one thread: icon, lines, the time (beside `now`) over the unread badge; `open`
// runs when the row is activated.
QWidget *threadRow(const ThreadRowFace &face, const Instant &now, QWidget *parent,
                   std::function<void()> open);

// The toolbar button that refreshes a tab, named `name` and keyed `key`.
QToolButton *refreshButton(const QString &name, const QString &key, QWidget *parent,
                           std::function<void()> refresh);

// What the header of an opened thread shows: the back button's name and key, the title and an
// optional muted line under it (at most two lines high when `clampSubtitle`).
struct ThreadHeaderFace {
    QString backName;
    QString backKey;
    QString title;
    QString titleKey;
    std::optional<QString> subtitle;
    QString subtitleKey;
    bool clampSubtitle = false;
};

// The back button beside the thread's title and its muted line.
QWidget *threadHeader(const ThreadHeaderFace &face, QWidget *parent, std::function<void()> back);

// Hands the prompt to the chat: the flag it gives, false (after logging the failure once) when it
// threw, since a request that could not be posted is one the bot cannot take.
QCoro::Task<bool> postToChat(SendToChat send, QString prompt);

// The one text box of a page: one to four lines; Enter sends, Shift+Enter breaks the line.
class AskBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AskBox(QWidget *parent = nullptr);
    QSize sizeHint() const override;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A row that opens something: takes the focus and opens on a click, Enter or Space.
class ActivatableRow : public QFrame {
    Q_OBJECT
public:
    explicit ActivatableRow(QWidget *parent = nullptr);

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// The vertically scrolling content of a page, centred and at most 760 wide, with side margins of
// 30 from a width of 560 and 18 below it. A new content keeps the scroll position.
class CenteredColumnScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit CenteredColumnScroll(QWidget *parent = nullptr);
    // Takes ownership; the previous content is deleted later.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeMargins();

    QWidget *m_holder = nullptr;
    QPointer<QWidget> m_content;
};

// One place in a page's body whose content is built again only when what it shows changed: the
// signature names that (the texts and flags it shows). Hidden while it holds nothing.
class SectionSlot : public QWidget {
public:
    explicit SectionSlot(QWidget *parent);
    // Builds the content when `signature` differs from the last one; `build` may give none.
    void show(const QString &signature, const std::function<QWidget *(QWidget *)> &build);
    QWidget *content() const { return m_content; }

private:
    std::optional<QString> m_signature;
    QPointer<QWidget> m_content;
};

// Where a tab stands: configured, its service's first answer in, a load on its way, the last
// failure.
struct TabState {
    bool configured = false;
    bool loaded = false;
    bool loading = false;
    std::optional<QString> error;
};

// Names the view a tab shows, for PolledTabPage::viewKey: a state before the service is loaded,
// `loadedState` (a state of the loaded service, when it has one), the thread `threadId` or the
// list; with the bot's name, which the views show.
QString tabViewKey(const TabState &state, const QString &botName, const QString &loadedState,
                   const QString &threadId);

// The view of a tab whose service is not loaded, keyed `keyPrefix` + "state-offline" and so on:
// "Connect to Orvo to see " + the bot's name + "’s " + `noun` + "." when not configured, the
// failure, the progress bar keyed `progressKey` while loading, else none. `shown` is false once
// the service is loaded, for the page's own views.
QWidget *unloadedView(const TabState &state, const Bot &bot, const QString &icon,
                      const QString &title, const QString &noun, const QString &keyPrefix,
                      const char *progressKey, QWidget *body, bool &shown);

// The sections of a tab's list view, top to bottom, and its refresh button once built.
struct ListSlots {
    QPointer<SectionSlot> header, paused, filters, empty;
    QPointer<QToolButton> refresh;
};

// The list view: header, paused notice, the filters (when `withFilters`), empty state and `rows`.
QWidget *listView(ListSlots &parts, bool withFilters, QWidget *rows, QWidget *parent);

// The sections of an opened thread's view around its messages, top to bottom.
struct ThreadSlots {
    QPointer<SectionSlot> header, notice, progress, ask, paused;
};

// The thread view: header, notice, progress, `messages`, the ask row and the paused line.
QWidget *threadView(ThreadSlots &parts, QWidget *messages, int spacing, QWidget *parent);

// The thread's header in `slot`, built again only when its texts change.
void showThreadHeader(SectionSlot *slot, const ThreadHeaderFace &face, std::function<void()> back);
// A notice box keyed `key` in `slot`; none for an empty text.
void showNotice(SectionSlot *slot, const QString &text, const QString &key);
// The thin progress bar keyed `key` in `slot` while `waiting`.
void showProgress(SectionSlot *slot, bool waiting, const char *key);
// A small muted line keyed `key` in `slot`; none for an empty text.
void showMutedLine(SectionSlot *slot, const QString &text, const QString &key);

// The rows of a list of threads, keyed by the threads' ids.
template <typename Thread>
KeyedColumn<Thread> *threadRows(std::function<QWidget *(const Thread &, QWidget *)> build)
{
    return new KeyedColumn<Thread>([](const Thread &thread, int) { return thread.id; },
                                   [build](const Thread &thread, int, QWidget *parent) {
                                       return build(thread, parent);
                                   },
                                   12, nullptr);
}

// What the Email and Texts tabs share as pages: the poll timer, the scrolling column whose
// content is built once per view and then updated in place (a poll that brings nothing new
// touches no widget; the focus, the ask box and the scroll position stay), the ask row, opening a
// thread and the transient notices.
class PolledTabPage : public QWidget {
public:
    PolledTabPage(Clock &clock, const QString &askKey, QWidget *parent);
    ~PolledTabPage() override;

protected:
    Clock &clock() const { return m_clock; }
    AskBox *askBox() const { return m_askBox; }
    // Stops the timer; when shown and configured refreshes at once and then every interval.
    void syncPolling(bool shown, bool configured, std::int64_t intervalMillis);
    void stopPolling();
    virtual void startRefresh() = 0;
    // Names the view the page shows now (a state, the list, one thread); a new name builds the
    // body anew, the same name updates it in place.
    virtual QString viewKey() const = 0;
    // The one view of a new body (none for a blank page), made in `body`.
    virtual QWidget *buildView(QWidget *body) = 0;
    virtual void updateBody() = 0;
    // The thread the page shows, or an empty text.
    virtual QString selectedThreadId() const = 0;
    // What every row and card also shows: today's date (their times) and the bot's name.
    QString rowContext(const QString &botName) const;
    // The ask row in `slot`, built again only when its state changes.
    void showAskRow(SectionSlot *slot, bool enabled, bool asking, const QString &sendKey);
    // Puts the page's state on screen: the body for a new view, else only what changed.
    void render();
    // Reads thread `threadId` through `read` into `*into` while the page still shows it; a thread
    // with unread messages is then marked read and `marked` runs. A failure's sentence goes to
    // `*error` (`loadFailed` for an unexpected one). Both pointers are the page's own members.
    template <typename ThreadPage>
    QCoro::Task<> openThread(ChatGatewayRunner runner, QString threadId,
                             GatewayOperation<ThreadPage> read, GatewayOperation<bool> markRead,
                             bool unread, QString loadFailed, const char *what,
                             std::optional<ThreadPage> *into, std::optional<QString> *error,
                             std::function<void()> marked);
    // The ask box and its button; `onAsk` runs for the button and for Enter in the box.
    QWidget *askRow(QWidget *parent, bool enabled, bool asking, const QString &sendKey);
    virtual void askFromBox() = 0;
    // Posts `prompt` made from the ask box's trimmed text (none for blanks, nor while `*asking`)
    // through `send`, with `*asking` set meanwhile; the box is cleared once the bot took it, and a
    // notice says whether it did.
    QCoro::Task<> askThroughChat(SendToChat send, QString botName,
                                 std::function<QString(QString)> prompt, bool *asking);
    void notify(const QString &text);

private:
    QWidget *buildBody();

    Clock &m_clock;
    QPointer<QWidget> m_body;
    QString m_bodyKey;
    std::shared_ptr<ScheduledCall> m_pollTimer;
    CenteredColumnScroll *m_scroll = nullptr;
    QPointer<AskBox> m_askBox;
};

template <typename ThreadPage>
QCoro::Task<> PolledTabPage::openThread(ChatGatewayRunner runner, QString threadId,
                                        GatewayOperation<ThreadPage> read,
                                        GatewayOperation<bool> markRead, bool unread,
                                        QString loadFailed, const char *what,
                                        std::optional<ThreadPage> *into,
                                        std::optional<QString> *error,
                                        std::function<void()> marked)
{
    QPointer<PolledTabPage> self(this);
    try {
        QCoro::Task<ThreadPage> opening =
            runGatewayOperation<ThreadPage>(runner, std::move(read), loadFailed);
        ThreadPage page = co_await std::move(opening);
        if (!self || selectedThreadId() != threadId)
            co_return;
        *into = std::move(page);
        render();
        if (!unread)
            co_return;
        QCoro::Task<bool> marking =
            runGatewayOperation<bool>(runner, std::move(markRead), loadFailed);
        co_await std::move(marking);
        if (self)
            marked();
    } catch (const ControlPlaneException &failure) {
        if (self) {
            *error = failure.message();
            render();
        }
    } catch (...) {
        ignoreFailure(what);
        if (self) {
            *error = loadFailed;
            render();
        }
    }
}

} // namespace orvo::mail_parts
