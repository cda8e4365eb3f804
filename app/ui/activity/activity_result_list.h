#pragma once

#include "models/message_parts.h"
#include "ui/activity/activity_results.h"
#include "ui/widgets/viewer/lazy/row_extents.h"
#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTextLayout>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// The scrolling body of a run result: a header of real widgets (bot, status, task, and the run
// part's states) scrolling above the painted sections, so a run of 5,000 events with hundreds of
// long texts costs no widget per text, file or step. Only the items in view and a screen around
// them are laid out; the others keep an estimated height until they come near. Painted items are
// found by key: "activity-result-section-" + result/files/steps, "activity-result-truncated",
// "activity-result-text-" + n, "activity-result-file-" + the file's id, "activity-result-step-" + n.
namespace orvo::activity {

struct ResultItem {
    enum class Kind { label, note, text, file, step };
    Kind kind = Kind::text;
    QString text; // the label, note or text; the file's name; the step's name
    QString key;
    ChatAttachmentRef file;
    QString state; // a step's state

    bool wraps() const { return kind == Kind::label || kind == Kind::note || kind == Kind::text; }
};

// The painted items of the sections, in their order; none for a message card.
std::vector<ResultItem> resultItems(const RunResultSections &sections);

class ActivityResultList : public QAbstractScrollArea, public PaintedItemsSource {
    Q_OBJECT
public:
    explicit ActivityResultList(bool embedded, QWidget *parent = nullptr);
    ~ActivityResultList() override;

    // The widgets above the items; the list owns it and gives it the viewport's width.
    void setHeader(QWidget *header);
    void setItems(std::vector<ResultItem> items);
    const std::vector<ResultItem> &items() const { return m_items; }

    QStringList partKeys() const;
    QString partText(const QString &key) const;
    // In viewport coordinates, estimated for an item not laid out yet.
    std::optional<QRect> partRect(const QString &key) const;
    int laidOutCount() const { return int(m_layouts.size()); }
    // Scrolls until the item is laid out and wholly in view (or its top, when it is taller).
    void revealItem(int index);

    void selectAll();
    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_focus; }
    void copy();
    std::optional<int> focusedFile() const { return m_focusFile; }

    // As tall as the header and the items (estimated), so a dialog fits a short result.
    QSize sizeHint() const override;

    std::vector<PaintedAccessibleItem> accessibleItems() const override;
    QAbstractScrollArea *accessibleArea() override { return this; }

signals:
    // A file's row was clicked, or Enter or Space pressed on it.
    void fileActivated(const ChatAttachmentRef &file);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Position {
        int item = 0;
        int offset = 0;
        auto operator<=>(const Position &) const = default;
    };
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        double height = 0;
    };
    double itemsTop() const;
    double itemTop(int index) const; // content coordinates
    QRect itemRect(int index) const; // viewport coordinates, without the gap below
    std::vector<int> itemsInView() const;
    double contentWidth() const;
    double gapAfter(int index) const;
    double estimateHeight(int index) const;
    const QFont &fontOf(const ResultItem &item) const;
    void reestimate();
    void placeHeader();
    void updateScrollBars();
    double contentHeight() const;
    int hintedHeight() const;
    void ensureLaidOut();
    Laid &layoutItem(int index);
    std::optional<int> itemAt(QPoint point) const;
    Position positionAt(QPoint point) const;
    bool moveFileFocus(bool next);
    void paintItem(QPainter &painter, int index, double y);

    bool m_embedded;
    QPointer<QWidget> m_header;
    int m_headerHeight = 0;
    int m_hintedHeight = -1;
    std::vector<ResultItem> m_items;
    std::vector<int> m_lineBreaks; // per item, to estimate its height before it is laid out
    RowExtents m_extents;
    std::map<int, Laid> m_layouts;
    int m_layoutWidth = -1;
    bool m_laying = false;
    QFont m_labelFont;
    QFont m_noteFont;
    QFont m_textFont;
    QFont m_fileFont;
    QFont m_stepWordFont;
    Position m_anchor;
    Position m_focus;
    bool m_dragging = false;
    std::optional<int> m_pressedFile;
    std::optional<int> m_focusFile;
};

} // namespace orvo::activity
