#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QScrollArea>
#include <QString>

#include <functional>

class QContextMenuEvent;
class QPushButton;

namespace orvo {

// Where a row's context menu opens: at the pointer for a right-click, at the row's middle for
// the context-menu key.
QPoint fileRowMenuPosition(const QWidget *row, const QContextMenuEvent *event);

// A scrolling list of rows of one height, each followed by a hairline, then a "load more" row
// while a further page exists. Only the rows in view (and a margin) exist as widgets; rows that
// leave the view are reused for those that come into it, so a list of thousands of entries costs
// a screenful per render. The built rows follow each other in the tab order by index.
class WindowedFileList : public QScrollArea {
    Q_OBJECT
public:
    ~WindowedFileList() override;
    int rowCount() const { return m_count; }
    QPushButton *loadMoreButton() const { return m_loadMore; }
    // Scrolls so the row at `index` is in view.
    void ensureRowVisible(int index);
    // The built row at `index`, or none while it is outside the laid-out window.
    QWidget *builtRowAt(int index) const;

signals:
    void loadMoreRequested();

protected:
    struct Metrics {
        int rowHeight = 0;
        int moreRowHeight = 0;
        int margin = 0; // rows built beyond the view on each side
    };
    WindowedFileList(Metrics metrics, QWidget *parent);

    // The row at an index: its key (rows are reused by it) and how a row widget takes it on.
    struct PreparedRow {
        QString key;
        std::function<void(QWidget *row)> apply;
    };
    // Asked only for the rows laid out.
    virtual PreparedRow prepareRow(int index) = 0;
    // A new row widget, a child of the canvas.
    virtual QWidget *createRow() = 0;

    QWidget *canvas() const { return m_canvas; }
    QList<QWidget *> builtWidgets() const { return m_built.values(); }
    QWidget *builtWidget(const QString &key) const { return m_built.value(key); }
    // The count and the load-more row, then lays the rows out again.
    void setWindow(int count, bool hasMore, const QString &moreLabel, bool loadingMore);
    void layoutRows();
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutWindow();

    Metrics m_metrics;
    bool m_laying = false;
    bool m_layoutAgain = false;
    QWidget *m_canvas = nullptr;
    int m_count = 0;
    bool m_hasMore = false;
    int m_first = 0;
    QList<QWidget *> m_shown; // the laid-out rows, from index m_first on
    QHash<QString, QWidget *> m_built;
    QList<QWidget *> m_spare;
    QWidget *m_moreRow = nullptr;
    QPushButton *m_loadMore = nullptr;
};

} // namespace orvo
