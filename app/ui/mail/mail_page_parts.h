#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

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

// What the Email and Texts tabs share as pages: the poll timer, the scrolling column whose
// content is rebuilt on every change (keeping the focus, the ask box and the scroll position), the
// ask row and the transient notices.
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
    virtual QWidget *buildBody() = 0;
    // Builds the body anew and puts it in place.
    void render();
    // The ask box and its button; `onAsk` runs for the button and for Enter in the box.
    QWidget *askRow(QWidget *parent, bool enabled, bool asking, const QString &sendKey);
    virtual void askFromBox() = 0;
    void notify(const QString &text);

private:
    Clock &m_clock;
    std::shared_ptr<ScheduledCall> m_pollTimer;
    CenteredColumnScroll *m_scroll = nullptr;
    QPointer<AskBox> m_askBox;
};

} // namespace orvo::mail_parts
