#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <optional>

class QFileDialog;

namespace orvo {

// Opens a file panel that its caller has set up (it should delete itself on close) without
// blocking the event loop, and waits for its answer: the chosen path, or none when the panel is
// cancelled or goes away.
QCoro::Task<std::optional<QString>> chosenFilePath(QPointer<QFileDialog> panel);

} // namespace orvo
