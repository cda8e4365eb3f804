#pragma once

#include "models/chat_records.h"
#include "services/control_plane/bot_activity/bot_activity.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>

#include <memory>

// The rows of the account activity list: a model of the loaded items (and the one last row for
// "Load more" or a page error) and a delegate that paints each row, so the list makes no widget
// per item however long the history runs.
namespace orvo::activity {

using ActivityPtr = std::shared_ptr<const BotActivity>;

// The list key of an item: bot id, NUL, id.
QString activityKey(const BotActivity &item);

class AccountActivityRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { ActivityRole = Qt::UserRole + 1, FooterRole, SelectedRole };

    explicit AccountActivityRows(QObject *parent = nullptr);

    void setBots(const QList<BotPtr> &bots);
    BotPtr botFor(const QString &botId) const { return m_bots.value(botId); }
    void clear();
    void append(const QList<ActivityPtr> &items);
    const QList<ActivityPtr> &items() const { return m_items; }
    void setSelectedKey(const QString &key);
    void setFooterShown(bool shown);
    bool footerShown() const { return m_footer; }
    int footerRow() const { return m_footer ? int(m_items.size()) : -1; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "Title, Status, Bot, time": what a row says to assistive technology.
    QString rowText(int row) const;

private:
    QList<ActivityPtr> m_items;
    QHash<QString, int> m_rows; // by key
    QHash<QString, BotPtr> m_bots;
    QString m_selectedKey;
    bool m_footer = false;
};

class AccountActivityRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit AccountActivityRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Measured {
        int width = 0;
        int height = 0;
    };
    mutable QHash<QString, Measured> m_heights; // by key, for the width last measured
};

} // namespace orvo::activity
