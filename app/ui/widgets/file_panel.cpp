/*
 * Turns a file dialog's signals into one awaited answer.
 */
#include "ui/widgets/file_panel.h"

#include "core/completion.h"

#include <QFileDialog>

namespace orvo {

QCoro::Task<std::optional<QString>> chosenFilePath(QPointer<QFileDialog> panel)
{
    Completion<std::optional<QString>> chosen;
    QObject::connect(panel, &QFileDialog::fileSelected, panel,
                     [chosen](const QString &path) { chosen.complete(path); });
    QObject::connect(panel, &QFileDialog::rejected, panel,
                     [chosen] { chosen.complete(std::nullopt); });
    // Covers a panel deleted without either signal, which would leave the caller waiting forever.
    QObject::connect(panel, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    panel->open();
    co_return co_await chosen.wait();
}

} // namespace orvo
