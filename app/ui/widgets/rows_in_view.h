#pragma once

#include <QModelIndex>

#include <functional>

class QListView;

namespace orvo {

// Rows of different heights estimated until they are first in view: the rows in `view`'s
// viewport trade their estimate for their measure (`measure` is true when a row's height
// changed) before they are drawn. The rows after a changed one move, which may bring others into
// view, so this runs until nothing moves (at most four passes), `relayout` laying the list out
// again between passes.
void measureRowsInView(QListView &view, const std::function<bool(const QModelIndex &)> &measure,
                       const std::function<void()> &relayout);

} // namespace orvo
