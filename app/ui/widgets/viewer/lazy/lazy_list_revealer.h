#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QScrollArea;

// Brings item i of a lazily built vertical list of widgets into view, though only the items near
// the visible part exist: it jumps to an estimated offset, waits for the list to build what lies
// there (a zero-delay single shot after the layout pass), refines the estimate from the items that
// now exist, and repeats until the item's widget exists; then it scrolls the item, or a rectangle
// inside it, into place. Each item sits in a LazyListItemHost, which tells the revealer when its
// widget comes and goes.
//
//   LazyListRevealer revealer(area, [this] { return m_gone; }, [this] { return count(); });
//   revealer.reveal(120);
namespace orvo {

class LazyListRevealer : public QObject {
    Q_OBJECT
public:
    // The widget and a rectangle in its coordinates to show, or none to show the item's top.
    using Locate = std::function<std::optional<std::pair<QWidget *, QRectF>>(QWidget *element)>;

    LazyListRevealer(QScrollArea *area, std::function<bool()> disposed,
                     std::function<int()> itemCount,
                     std::function<std::optional<double>(int index)> offsetOf = {},
                     QObject *parent = nullptr);

    // A newer reveal or cancel() supersedes a running one.
    void reveal(int index, bool always = false, Locate locate = {}, double rectAlignment = 0.3);
    void cancel();
    std::optional<int> target() const { return m_target; }

    void itemBuilt(int index, QWidget *element);
    void itemGone(int index, QWidget *element);

    // The nearest scroll area at or above `widget` that scrolls vertically, or none.
    static QScrollArea *verticalViewportOf(QWidget *widget);

private:
    void schedule(int generation, int tries);
    void attempt(int generation, int tries);
    void finish();
    void aim(int index);
    void jump(double offset);
    double topOf(QWidget *element) const;
    void showRect(QWidget *widget, const QRectF &rect);

    QPointer<QScrollArea> m_area;
    std::function<bool()> m_disposed;
    std::function<int()> m_itemCount;
    std::function<std::optional<double>(int)> m_offsetOf;
    QHash<int, QPointer<QWidget>> m_elements;
    std::optional<int> m_target;
    Locate m_locate;
    double m_rectAlignment = 0.3;
    bool m_always = false;
    int m_generation = 0;
    std::optional<double> m_low;
    std::optional<double> m_high;
};

// One item of a lazily built list: its content as it is, and the revealer told of its life.
class LazyListItemHost : public QWidget {
    Q_OBJECT
public:
    LazyListItemHost(int index, LazyListRevealer *revealer, QWidget *child,
                     std::function<void(int index)> onBuilt = {}, QWidget *parent = nullptr);
    ~LazyListItemHost() override;

    int index() const { return m_index; }
    // The host is reused for another item or revealer.
    void rebind(int index, LazyListRevealer *revealer);

private:
    int m_index;
    QPointer<LazyListRevealer> m_revealer;
};

} // namespace orvo
