#pragma once

#include "ui/mail/painted_rows.h"

#include <QTest>

#include <optional>
#include <stdexcept>
#include <utility>

namespace orvo::test {

// A row of one of the painted lists under a widget, found by its key, as a test reaches it: its
// spoken text, its face, and clicks on it or on its parts after scrolling it into view.
struct PaintedRow {
    mail_parts::PaintedRowsView *view = nullptr;
    int row = -1;

    explicit operator bool() const { return view && row >= 0; }
    QModelIndex index() const { return view->model()->index(row, 0); }
    QString spoken() const { return index().data(Qt::AccessibleTextRole).toString(); }
    QString description() const { return index().data(Qt::AccessibleDescriptionRole).toString(); }
    template <typename Face> const Face &face() const
    {
        const auto *model = dynamic_cast<const mail_parts::FaceRowsModel<Face> *>(view->model());
        if (!model)
            throw std::logic_error("the list holds another kind of row");
        return model->face(row);
    }
    QRect rect() const
    {
        view->showRow(row);
        return view->visualRect(index());
    }
    void clickAt(const QPoint &point) const
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    }
    // A click at `offset` from the row's top left corner (its middle when none).
    void click(std::optional<QPoint> offset = std::nullopt) const
    {
        const QRect where = rect();
        clickAt(offset ? where.topLeft() + *offset : where.center());
    }
    void clickPart(int part) const
    {
        rect();
        clickAt(view->partRectOf(row, part).center());
    }
};

// A shown list's row before a hidden one's: a page keeps the lists of the views it left, and one
// being let go waits for the event loop.
inline PaintedRow paintedRow(QWidget &root, const QString &key)
{
    PaintedRow hidden;
    for (auto *view : root.findChildren<mail_parts::PaintedRowsView *>()) {
        const auto *model = qobject_cast<const mail_parts::PaintedRowsModel *>(view->model());
        const int row = model ? model->rowOf(key) : -1;
        if (row < 0)
            continue;
        if (view->isVisible())
            return {view, row};
        if (!hidden)
            hidden = {view, row};
    }
    return hidden;
}

// What a model announces, in order: "-1..2" removed rows 1 to 2, "+0..0" inserted row 0, "~2..3"
// changed rows 2 to 3, "reset".
class Announcements : public QObject {
public:
    explicit Announcements(QAbstractItemModel *model)
    {
        const auto range = [](const char *sign, int first, int last) {
            return QString::fromLatin1(sign) + QString::number(first) + QStringLiteral("..") +
                   QString::number(last);
        };
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this, range](const QModelIndex &, int first, int last) {
                    m_heard << range("-", first, last);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, range](const QModelIndex &, int first, int last) {
                    m_heard << range("+", first, last);
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this, range](const QModelIndex &first, const QModelIndex &last) {
                    m_heard << range("~", first.row(), last.row());
                });
        connect(model, &QAbstractItemModel::modelReset, this,
                [this] { m_heard << QStringLiteral("reset"); });
    }
    // What was heard since the last call.
    QStringList take() { return std::exchange(m_heard, {}); }

private:
    QStringList m_heard;
};

// The keys of a painted list's rows, in order.
inline QStringList paintedKeys(const mail_parts::PaintedRowsView &view)
{
    QStringList keys;
    for (int row = 0; row < view.model()->rowCount(); ++row)
        keys << view.model()->index(row, 0).data(mail_parts::keyRole).toString();
    return keys;
}

} // namespace orvo::test
