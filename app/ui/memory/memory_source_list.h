#pragma once

#include "services/control_plane/memory/memory.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>

namespace orvo {

// The loaded memories as list rows: a page added at the end inserts rows, anything else resets.
// Each row's text is its title and its content line, for the accessibility tree.
class MemorySourceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { sourceRole = Qt::UserRole + 1, selectedRole };

    explicit MemorySourceListModel(QObject *parent = nullptr);

    void show(const QList<MemorySource> &sources);
    void setSelectedId(const QString &id);

    const MemorySource &sourceAt(int row) const { return m_sources.at(row); }
    bool isSelected(int row) const { return m_sources.at(row).id == m_selectedId; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "Untitled memory" for an empty title; the content on one line, or "Content erased".
    static QString tileTitle(const MemorySource &source);
    static QString tileLine(const MemorySource &source);

private:
    QList<MemorySource> m_sources;
    QString m_selectedId;
};

// Paints one memory tile: its icon (forgotten, pinned by hand or learned), title and line, tinted
// when selected. No widget per row.
class MemorySourceTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MemorySourceTileDelegate(const MemorySourceListModel *model, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const MemorySourceListModel *m_model;
};

} // namespace orvo
