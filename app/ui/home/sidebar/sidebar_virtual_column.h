#pragma once

#include <QHash>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace orvo {

// A column of keyed lines of known heights inside a scroll area. Each refresh lists every line
// with its height and how to fill its widget; only the lines in view, and a margin of a screen
// above and below, get a widget, made or refilled when they come near the view. An account of
// hundreds of bots thus costs a few dozen row widgets, and a refresh no layout pass over all of
// them. A line's widget carries its key as its object name and keeps it while the line is listed
// and near the view; a line a search hides keeps its widget for when it shows again. A widget
// holding the focus stays until the focus leaves it.
//   auto *column = new SidebarVirtualColumn(margins);
//   scroller->setWidget(holderOf(column));
//   column->follow(scroller);
//   column->begin();
//   column->add<BotSidebarRow>(key, rowHeight, [=](BotSidebarRow *row) { row->setInputs(...); });
//   column->end();
class SidebarVirtualColumn : public QWidget {
    Q_OBJECT
public:
    explicit SidebarVirtualColumn(const QMargins &margins, QWidget *parent = nullptr);
    ~SidebarVirtualColumn() override;
    Q_DISABLE_COPY(SidebarVirtualColumn)

    // Places the lines for `scroller`'s view from now on, and again whenever it scrolls or resizes.
    void follow(QScrollArea *scroller);
    // Lines outside the view get their widgets made or filled for at most this long per turn of
    // the event loop, the rest on the next turns; lines in view always at once. 0: no limit.
    void setOffViewBudget(int milliseconds) { m_offViewBudgetMs = milliseconds; }

    void begin();
    template <typename W, typename Fill> void add(const QString &key, int height, Fill fill)
    {
        Line line;
        line.key = key;
        line.height = height;
        line.fits = [](const QWidget *widget) {
            return dynamic_cast<const W *>(widget) != nullptr;
        };
        line.make = [](QWidget *parent) -> QWidget * { return new W(parent); };
        line.fill = [fill = std::move(fill)](QWidget *widget) { fill(static_cast<W *>(widget)); };
        m_next.append(std::move(line));
    }
    // Takes the listed lines; drops kept widgets whose key is not in `keep` (when given): their
    // record is gone, not merely filtered out.
    void end(const QSet<QString> *keep = nullptr);

    // The keys of all listed lines, top to bottom, whether they have a widget or not.
    QStringList keys() const { return m_keys; }
    // The widget of a listed line near the view, else null.
    QWidget *widgetFor(const QString &key) const;
    // The vertical span of a listed line in the column's coordinates; empty when it is not listed.
    QRect lineRect(const QString &key) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Line {
        QString key;
        int top = 0;
        int height = 0;
        bool (*fits)(const QWidget *) = nullptr;
        QWidget *(*make)(QWidget *) = nullptr;
        std::function<void(QWidget *)> fill;
    };

    // Makes, fills and places the widgets of the lines near the view; lets go of the others.
    void place();
    // The part of the column to give widgets, and the part in view, in its coordinates.
    std::pair<int, int> liveSpan() const;
    std::pair<int, int> viewSpan() const;
    void release(QWidget *widget);

    QMargins m_margins;
    QPointer<QWidget> m_viewport; // of the scroll area followed
    QList<Line> m_lines;
    QList<Line> m_next;
    QHash<QString, int> m_rowOf; // key -> index in m_lines
    QStringList m_keys;
    int m_height = 0;
    // The widgets by key: those of lines near the view, and those of lines a search hides.
    QHash<QString, QWidget *> m_made;
    // Keys whose widget was filled since the last refresh.
    QSet<QString> m_filled;
    bool m_placing = false;
    int m_offViewBudgetMs = 0;
    bool m_placeAgain = false; // a later turn makes the lines left out
};

} // namespace orvo
