#pragma once

#include "core/ignored_failure.h"
#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTimer>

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

// Takes `widget` out of the page at once (so it is no longer found there) and deletes it once the
// event loop is back, since it may be the one whose signal is running.
void discardWidget(QWidget *widget);

// One line of text in a thread row.
struct RowLine {
    QString text;
    bool muted = false;
    bool bold = false;
};

// What a thread row of either tab shows: its key, icon, lines, time, unread badge and the text a
// screen reader reads for it.
struct ThreadRowFace {
    QString key;
    QString icon;
    design::Role iconRole = design::Role::muted;
    QList<RowLine> lines;
    QString time;
    std::int64_t unreadCount = 0;
    QString unreadKey;
    QString accessibleName;
};

// The card row of one thread: icon, lines, the time over the unread badge; `open` runs when the
// row is activated.
QWidget *threadRow(const ThreadRowFace &face, QWidget *parent, std::function<void()> open);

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

// A column of widgets, one per record, kept in step with a list of records: an unchanged record
// keeps its widget, a changed one gets a new widget in its place, a gone one loses its widget,
// and new ones are built in slices over event-loop turns (a few milliseconds each) so a long
// thread never stalls the window. `context` is what every widget also shows (today's date, the
// bot's name): when it changes every widget is built again.
template <typename Record> class KeyedColumn : public QWidget {
public:
    using KeyOf = std::function<QString(const Record &, int index)>;
    using Build = std::function<QWidget *(const Record &, int index, QWidget *parent)>;

    KeyedColumn(KeyOf keyOf, Build build, int spacing, QWidget *parent)
        : QWidget(parent), m_keyOf(std::move(keyOf)), m_build(std::move(build))
    {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(spacing);
        setVisible(false);
    }

    void setRecords(const QList<Record> &records, const QString &context = {})
    {
        if (context == m_context && records == m_records)
            return;
        if (context != m_context) {
            for (const Held &held : std::as_const(m_held))
                discardWidget(held.widget);
            m_held.clear();
            m_context = context;
        }
        m_records = records;
        m_keys.clear();
        m_keys.reserve(records.size());
        QHash<QString, int> wanted;
        for (int i = 0; i < records.size(); ++i) {
            m_keys << m_keyOf(records[i], i);
            wanted.insert(m_keys.last(), i);
        }
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (!wanted.contains(it.key())) {
                discardWidget(it->widget);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
        m_next = 0;
        step();
    }

    // Every record has its widget in place.
    bool complete() const { return m_next >= m_keys.size(); }

    // Builds the widgets still missing without waiting for the event loop.
    void finish()
    {
        while (!complete())
            step(true);
    }

private:
    struct Held {
        Record record;
        QPointer<QWidget> widget;
    };

    static constexpr qint64 kSliceMillis = 3;
    static constexpr int kLeastPerSlice = 8;

    void step(bool unlimited = false)
    {
        QElapsedTimer spent;
        spent.start();
        int built = 0;
        while (m_next < m_keys.size()) {
            if (!unlimited && built >= kLeastPerSlice && spent.elapsed() >= kSliceMillis)
                break;
            const int index = int(m_next);
            const QString &key = m_keys[index];
            const Record &record = m_records[index];
            auto held = m_held.find(key);
            if (held == m_held.end() || !held->widget || !(held->record == record)) {
                if (held != m_held.end())
                    discardWidget(held->widget);
                QWidget *widget = m_build(record, index, this);
                held = m_held.insert(key, Held{record, widget});
                ++built;
            }
            place(held->widget, index);
            ++m_next;
        }
        setVisible(!m_keys.isEmpty());
        if (!complete() && !m_stepQueued) {
            m_stepQueued = true;
            QPointer<KeyedColumn> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self)
                    return;
                self->m_stepQueued = false;
                if (!self->complete())
                    self->step();
            });
        }
    }

    // The layout holds the widgets of the records before `index` in order; this one goes next.
    void place(QWidget *widget, int index)
    {
        QLayoutItem *item = m_column->itemAt(index);
        if (item && item->widget() == widget)
            return;
        m_column->removeWidget(widget);
        m_column->insertWidget(index, widget);
        widget->show();
    }

    KeyOf m_keyOf;
    Build m_build;
    QVBoxLayout *m_column = nullptr;
    QList<Record> m_records;
    QStringList m_keys;
    QString m_context;
    QHash<QString, Held> m_held;
    qsizetype m_next = 0;
    bool m_stepQueued = false;
};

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
    virtual QWidget *buildBody() = 0;
    virtual void updateBody() = 0;
    // Puts the page's state on screen: the body for a new view, else only what changed.
    void render();
    // Reads the thread through `read` and hands it to `opened` (which says whether the page still
    // shows that thread); a thread with unread messages is then marked read and `marked` runs.
    // A failure goes to `failed` with its sentence (`loadFailed` for an unexpected one).
    template <typename ThreadPage>
    QCoro::Task<> openThread(ChatGatewayRunner runner, GatewayOperation<ThreadPage> read,
                             GatewayOperation<bool> markRead, bool unread, QString loadFailed,
                             const char *what, std::function<bool(ThreadPage)> opened,
                             std::function<void()> marked, std::function<void(QString)> failed);
    // The ask box and its button; `onAsk` runs for the button and for Enter in the box.
    QWidget *askRow(QWidget *parent, bool enabled, bool asking, const QString &sendKey);
    virtual void askFromBox() = 0;
    void notify(const QString &text);

private:
    Clock &m_clock;
    QPointer<QWidget> m_body;
    QString m_bodyKey;
    std::shared_ptr<ScheduledCall> m_pollTimer;
    CenteredColumnScroll *m_scroll = nullptr;
    QPointer<AskBox> m_askBox;
};

template <typename ThreadPage>
QCoro::Task<> PolledTabPage::openThread(ChatGatewayRunner runner, GatewayOperation<ThreadPage> read,
                                        GatewayOperation<bool> markRead, bool unread,
                                        QString loadFailed, const char *what,
                                        std::function<bool(ThreadPage)> opened,
                                        std::function<void()> marked,
                                        std::function<void(QString)> failed)
{
    QPointer<PolledTabPage> self(this);
    try {
        QCoro::Task<ThreadPage> opening =
            runGatewayOperation<ThreadPage>(runner, std::move(read), loadFailed);
        ThreadPage page = co_await std::move(opening);
        if (!self || !opened(std::move(page)) || !unread)
            co_return;
        QCoro::Task<bool> marking =
            runGatewayOperation<bool>(runner, std::move(markRead), loadFailed);
        co_await std::move(marking);
        if (self)
            marked();
    } catch (const ControlPlaneException &error) {
        if (self)
            failed(error.message());
    } catch (...) {
        ignoreFailure(what);
        if (self)
            failed(loadFailed);
    }
}

} // namespace orvo::mail_parts
