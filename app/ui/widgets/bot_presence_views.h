#pragma once

#include "ui/widgets/bot_presence.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// How views find the home's presence snapshot, and the two small views that show a presence:
// a label (dot and text) and an avatar decorated with a status dot.
//   new BotPresenceScope(&snapshot, homeFrame);   // every presence view inside homeFrame uses it
//   auto *label = new BotPresenceLabel(header);
//   label->setInputs({bot.id, bot.name});
namespace orvo {

// Makes a snapshot the presence source of a widget and everything inside it. A child object of
// its host; the nearest one above a view wins, so an overlay can bring its own over the same
// snapshot.
class BotPresenceScope : public QObject {
    Q_OBJECT
public:
    BotPresenceScope(BotPresenceSnapshot *snapshot, QWidget *host);
    Q_DISABLE_COPY(BotPresenceScope)

    // The scope of `view` itself or of its nearest ancestor that has one; null without any.
    static BotPresenceScope *maybeOf(const QWidget *view);

    // Null once the snapshot is gone.
    BotPresenceSnapshot *snapshot() const { return m_snapshot; }
    BotPresence presenceFor(const QString &botId) const;
    QMap<QString, Instant> latestReplies() const;
    std::optional<QString> selectedBotId() const;
    bool appInForeground() const;

private:
    QPointer<BotPresenceSnapshot> m_snapshot;
};

// Keeps one view subscribed to its nearest scope: `changed` runs whenever that scope's snapshot
// notifies or the view comes under another scope (it was moved, shown, or the scope went away).
class BotPresenceScopeWatch : public QObject {
    Q_OBJECT
public:
    BotPresenceScopeWatch(QWidget *view, std::function<void()> changed);
    Q_DISABLE_COPY(BotPresenceScopeWatch)

    BotPresenceScope *scope() const { return m_scope; }
    // Looks the scope up again, calling `changed` if it is another one.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Follows the nearest scope; true when it is another one than before.
    bool rewire();

    QWidget *m_view;
    std::function<void()> m_changed;
    QPointer<BotPresenceScope> m_scope;
    QMetaObject::Connection m_snapshotConnection;
    QMetaObject::Connection m_scopeConnection;
};

struct BotPresenceLabelInputs {
    QString botId;
    std::optional<QString> name; // the bot's display name, shown before the label when given

    bool operator==(const BotPresenceLabelInputs &other) const = default;
};

// A 7-pixel dot in the presence colour and the presence label ("Working", or "Ada: Working")
// on one line, no wider than it needs; "Unknown" outside any scope.
class BotPresenceLabel : public QWidget {
    Q_OBJECT
public:
    explicit BotPresenceLabel(QWidget *parent = nullptr);
    ~BotPresenceLabel() override;

    void setInputs(const BotPresenceLabelInputs &inputs);
    BotPresence presence() const { return m_presence; }
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    BotPresenceLabelInputs m_inputs;
    BotPresence m_presence;
    BotPresenceScopeWatch *m_watch;
};

struct BotPresenceAvatarInputs {
    QString botId;
    QString name;
    QColor ringColor; // matches the background behind the avatar

    bool operator==(const BotPresenceAvatarInputs &other) const = default;
};

// An avatar with a ringed status dot in its bottom right corner. The dot is keyed
// "bot-presence-dot-<bot id>" and tells the name and presence in its tooltip.
class BotPresenceAvatar : public QWidget {
    Q_OBJECT
public:
    // Takes `avatar` (in practice a BotAvatar) as its child.
    explicit BotPresenceAvatar(QWidget *avatar, QWidget *parent = nullptr);
    ~BotPresenceAvatar() override;

    void setInputs(const BotPresenceAvatarInputs &inputs);
    QWidget *avatar() const { return m_avatar; }
    QWidget *dot() const;
    BotPresence presence() const { return m_presence; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void followAvatarSize();
    void placeChildren();

    BotPresenceAvatarInputs m_inputs;
    BotPresence m_presence;
    QWidget *m_avatar;
    class BotPresenceStatusDot *m_dot;
    BotPresenceScopeWatch *m_watch;
};

} // namespace orvo
