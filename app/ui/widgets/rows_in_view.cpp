/*
 * Walks the rows from the viewport's top edge down to its bottom and repeats the walk while
 * measuring changes heights.
 */
#include "ui/widgets/rows_in_view.h"

#include <QListView>

#include <algorithm>

namespace orvo {

void measureRowsInView(QListView &view, const std::function<bool(const QModelIndex &)> &measure,
                       const std::function<void()> &relayout)
{
    QAbstractItemModel *model = view.model();
    if (!model)
        return;
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        const int rows = model->rowCount();
        // indexAt gives row -1 where no item lies at the top edge; the walk then starts at row 0.
        for (int row = std::max(0, view.indexAt(QPoint(0, 0)).row()); row < rows; ++row) {
            const QModelIndex index = model->index(row, 0);
            const QRect rect = view.visualRect(index);
            if (rect.top() >= view.viewport()->height())
                break;
            if (rect.bottom() < 0)
                continue;
            // measure comes first in the expression, so an earlier change cannot short-circuit it
            // away.
            moved = measure(index) || moved;
        }
        if (!moved)
            return;
        relayout();
    }
}

} // namespace orvo
