#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace orvo {

// A downloaded client update that is ready to install: the release it holds, and the removal of
// its files.
struct StagedClientUpdate {
    QString version;
    std::int64_t build = 0;
    // Removes the staged files; made by the feed client that downloaded them.
    std::function<QCoro::Task<>()> removeFiles;
    bool valid = true;

    // Deletes the files once and invalidates the update; later calls do nothing.
    QCoro::Task<> deleteFiles()
    {
        if (!valid)
            co_return;
        valid = false;
        if (const std::function<QCoro::Task<>()> remove = std::exchange(removeFiles, {})) {
            QCoro::Task<> removing = remove();
            co_await std::move(removing);
        }
    }
};

} // namespace orvo
