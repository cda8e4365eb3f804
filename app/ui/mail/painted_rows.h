#pragma once

#include "core/instant.h"
#include "ui/design/palette.h"

#include <QAbstractListModel>
#include <QCache>
#include <QLabel>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// The lists of the Email and Texts tabs: thread rows, message cards and bubbles are painted by a
// small painter class from plain records ("faces") instead of being widgets each, so that a
// thread of thousands of messages costs the rows in view and a poll costs the rows it changed.
namespace orvo::mail_parts {

enum PaintedRowRole {
    keyRole = Qt::UserRole + 1, // the row's element key
};

// A list of rows with the height each had at a width: estimated until the row is first in view,
// then measured; a changed row, or any row at another width, starts again.
class PaintedRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Measure {
        int width = -1;
        int height = 0;
        bool exact = false;
        // Names the picture the painter keeps of the row as it stands now (0: none yet); a
        // changed row, or one at another width, starts again without one. A row is painted once
        // as it stands before it is given a picture: the first show of a list has enough to do.
        quint64 picture = 0;
        bool painted = false;
        // The picture of the row as it stood before it changed (0: none): the row's next picture,
        // when of the same size, is painted into its pixels instead of into new memory.
        quint64 spare = 0;

        // The measure of a row that changed or is asked at another width: neither its height nor
        // its picture holds any longer, but the picture's pixels may be painted over.
        Measure restarted() const
        {
            Measure next;
            next.spare = picture != 0 ? picture : spare;
            return next;
        }
    };

    using QAbstractListModel::QAbstractListModel;

    Measure &measureOf(int row) const { return m_measures[std::size_t(row)]; }
    // The row keyed `key`, or -1.
    int rowOf(const QString &key) const;

    QVariant data(const QModelIndex &index, int role) const override;

protected:
    virtual QString keyOf(int row) const = 0;
    // What a screen reader reads for the row, and what Ctrl+C copies from it.
    virtual QString spokenOf(int row) const = 0;
    virtual QString descriptionOf(int row) const = 0;
    virtual QString copiedOf(int row) const = 0;

    mutable std::vector<Measure> m_measures;
};

// The rows of a list of faces. A face has a `key` naming its row and `spoken()`, `description()`
// and `copied()` texts, and compares with ==. A new list announces only what it changes: rows
// whose face changed, and the rows between the first and the last whose key moved, removed and
// inserted, so that an appended message is one insertion and a poll bringing nothing new is none.
template <typename Face> class FaceRowsModel : public PaintedRowsModel {
public:
    using PaintedRowsModel::PaintedRowsModel;

    const QList<Face> &faces() const { return m_faces; }
    const Face &face(int row) const { return m_faces[row]; }

    void setFaces(const QList<Face> &faces)
    {
        if (faces == m_faces)
            return;
        const int held = int(m_faces.size());
        const int wanted = int(faces.size());
        int prefix = 0;
        while (prefix < std::min(held, wanted) && m_faces[prefix].key == faces[prefix].key)
            ++prefix;
        int suffix = 0;
        while (suffix < std::min(held, wanted) - prefix &&
               m_faces[held - 1 - suffix].key == faces[wanted - 1 - suffix].key)
            ++suffix;
        if (held - suffix > prefix) {
            beginRemoveRows({}, prefix, held - suffix - 1);
            m_faces.remove(prefix, held - suffix - prefix);
            m_measures.erase(m_measures.begin() + prefix, m_measures.begin() + (held - suffix));
            endRemoveRows();
        }
        if (wanted - suffix > prefix) {
            beginInsertRows({}, prefix, wanted - suffix - 1);
            m_faces.insert(prefix, wanted - suffix - prefix, Face{});
            std::copy(faces.begin() + prefix, faces.begin() + (wanted - suffix),
                      m_faces.begin() + prefix);
            m_measures.insert(m_measures.begin() + prefix, std::size_t(wanted - suffix - prefix),
                              Measure{});
            endInsertRows();
        }
        int changedFrom = -1;
        for (int row = 0; row <= wanted; ++row) {
            const bool changed = row < wanted && !(m_faces[row] == faces[row]);
            if (changed) {
                m_faces[row] = faces[row];
                m_measures[std::size_t(row)] = m_measures[std::size_t(row)].restarted();
                if (changedFrom < 0)
                    changedFrom = row;
            } else if (changedFrom >= 0) {
                emit dataChanged(index(changedFrom), index(row - 1));
                changedFrom = -1;
            }
        }
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_faces.size());
    }

protected:
    QString keyOf(int row) const override { return m_faces[row].key; }
    QString spokenOf(int row) const override { return m_faces[row].spoken(); }
    QString descriptionOf(int row) const override { return m_faces[row].description(); }
    QString copiedOf(int row) const override { return m_faces[row].copied(); }

private:
    QList<Face> m_faces;
};

// How one kind of row is measured, painted and pressed. Parts are the places of a row that take
// the keyboard focus and can be pressed (an attachment's chip); the row itself may open too.
class PaintedRowDelegate : public QStyledItemDelegate {
public:
    explicit PaintedRowDelegate(QAbstractItemView *view);

    struct State {
        bool current = false; // the keyboard's row, in a focused list
        bool hovered = false;
        // A selectable label lies over the row's text (see `selectableText`): not painted.
        bool textLifted = false;
        int focusedPart = -1;
    };

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Measures the row at the list's width; true when its height changed.
    bool measureExactly(const QModelIndex &index) const;

    virtual int partCount(int row) const;
    virtual QRect partRect(int row, const QRect &rect, int part) const;
    virtual QString partName(int row, int part) const;
    // Whether a click at `point` of the row (at `rect`) opens it, and whether Enter does.
    virtual bool opensAt(int row, const QRect &rect, const QPoint &point) const;
    virtual bool opensByKey(int row) const;

    // The text of a row that the mouse can select, as the row at `rect` paints it.
    struct SelectableText {
        QRect place;
        QString text;
        QFont font;
        design::Role role = design::Role::text;
        int flags = 0;
    };
    // None for a row without such text (the default).
    virtual std::optional<SelectableText> selectableText(int row, const QRect &rect) const;

    int listWidth() const;
    // The paint state of the row; the list sets the focused part.
    int focusedPart() const { return m_focusedPart; }
    void setFocusedPart(int part) { m_focusedPart = part; }

protected:
    // A cheap height from the lengths of the texts, for rows out of view.
    virtual int estimate(int row, int width) const = 0;
    virtual int measure(int row, int width) const = 0;
    virtual void paintRow(QPainter &painter, int row, const QRect &rect,
                          const State &state) const = 0;
    // Whether the row paints from its face alone in `state`: a row the mouse or the keyboard is
    // on, or whose text is lifted, paints anew each time instead of from its kept picture.
    virtual bool paintsFromFaceAlone(int row, const State &state) const;

private:
    // Pictures of the rows lately painted, named by their measures' `picture`, at most a few
    // screens of them.
    const QPixmap *pictureOf(PaintedRowsModel::Measure &known, int row, const QRect &rect,
                             const State &state, qreal ratio) const;

    QAbstractItemView *m_view;
    int m_focusedPart = -1;
    mutable QCache<quint64, QPixmap> m_pictures;
};

// A painter of one kind of face, reading the rows of its list's model.
template <typename Face> class FaceRowDelegate : public PaintedRowDelegate {
public:
    FaceRowDelegate(QAbstractItemView *view, const FaceRowsModel<Face> *model)
        : PaintedRowDelegate(view), m_model(model)
    {}

protected:
    const Face &face(int row) const { return m_model->face(row); }

private:
    const FaceRowsModel<Face> *m_model;
};

// A list of painted rows scrolled by pixel: Up and Down move between rows, Enter or Space (or a
// click) opens the row or presses its focused part, Tab and Shift+Tab move through the current
// row's parts before leaving the list, Ctrl+C copies the row's text (or the part of it selected
// with the mouse). Rows report their text to assistive technology through Qt::AccessibleTextRole.
// A press on a row's selectable text lays a selectable label over that text, so that the text can
// be selected as in any label, while the other rows stay painted.
class PaintedRowsView : public QListView {
    Q_OBJECT
public:
    PaintedRowsView(const QString &key, const QString &name, QWidget *parent = nullptr);

    // The delegate is the list's own.
    void setPainter(PaintedRowDelegate *delegate);
    PaintedRowDelegate *painter() const { return m_painter; }
    // Where part `part` of row `row` stands in the viewport (empty when it has none).
    QRect partRectOf(int row, int part) const;
    // Scrolls to row `row` and makes it the current one.
    void showRow(int row);
    // The row whose text the selectable label covers (-1: none), and the label.
    int liftedRow() const;
    QLabel *liftedText() const { return m_lifted; }

signals:
    void rowOpened(int row);
    void partPressed(int row, int part);

protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    void measureRowsInView();
    void focusPart(int part);

    // Lays the label over the row's selectable text when `point` is on it; true when it is.
    bool liftTextAt(const QPoint &point);
    // Keeps the label over its row's text as the list scrolls and lays out; drops it when the
    // row or its text is gone.
    void placeLiftedText();
    void fitLiftedText(const PaintedRowDelegate::SelectableText &selectable);
    void dropLiftedText();
    void forwardToLifted(QMouseEvent *event);

    PaintedRowDelegate *m_painter = nullptr;
    QPersistentModelIndex m_pressed;
    QPointer<QLabel> m_lifted;
    QPersistentModelIndex m_liftedIndex;
    bool m_selecting = false;
};

// One line of text in a thread row.
struct RowLine {
    QString text;
    bool muted = false;
    bool bold = false;

    bool operator==(const RowLine &other) const = default;
};

// What a thread row of either tab shows: its icon, lines, last time and unread count. The row is
// keyed `keyPrefix` + "thread-" + `id`, its badge `keyPrefix` + "unread-" + `id`, and a screen
// reader reads its lines, its time and the unread count, comma-separated.
struct ThreadRowFace {
    QString key;
    QString id;
    QString badgeKey; // empty without unread messages
    QString icon;
    design::Role iconRole = design::Role::muted;
    QList<RowLine> lines;
    QString time;
    std::int64_t unreadCount = 0;

    QString spoken() const;
    QString description() const { return QStringLiteral("Opens with Enter"); }
    QString copied() const { return spoken(); }
    bool operator==(const ThreadRowFace &other) const = default;
};

// The parts of a thread row a page fills in; the time is the row's `at` beside `now`.
ThreadRowFace threadRowFace(const QString &keyPrefix, const QString &id, const QString &icon,
                            design::Role iconRole, const QList<RowLine> &lines, const Instant &at,
                            const Instant &now, std::int64_t unreadCount);

using ThreadRowsModel = FaceRowsModel<ThreadRowFace>;

// Paints a thread row as a card: the icon, its lines cut with an ellipsis, the time over the
// unread badge. Every row of a list is as high as its lines make it.
class ThreadRowDelegate : public FaceRowDelegate<ThreadRowFace> {
public:
    using FaceRowDelegate::FaceRowDelegate;

protected:
    int estimate(int row, int width) const override;
    int measure(int row, int width) const override;
    void paintRow(QPainter &painter, int row, const QRect &rect, const State &state) const override;
};

// A list keyed `key` and named `name` of `model`'s rows painted by a `Painter`, owning both;
// hidden until the page gives it rows.
template <typename Painter, typename Face>
PaintedRowsView *paintedList(const QString &key, const QString &name, FaceRowsModel<Face> *model)
{
    auto *view = new PaintedRowsView(key, name);
    view->setPainter(new Painter(view, model));
    model->setParent(view);
    view->setModel(model);
    view->hide();
    return view;
}

// The list of a tab's threads, keyed `key`; a row opening runs `open` with its thread id.
PaintedRowsView *threadList(const QString &key, const QString &name, ThreadRowsModel *model,
                            std::function<void(const QString &)> open);

// The card frame every painted card shares: surface fill, outline border, radius of a card;
// `fill` and `border` replace the surface and the outline when given.
void paintCard(QPainter &painter, const QRectF &card, const QColor &fill, const QColor &border);
// The focus ring of the keyboard's row or part.
void paintFocusRing(QPainter &painter, const QRectF &around, qreal radius);

} // namespace orvo::mail_parts
