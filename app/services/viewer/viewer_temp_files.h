#pragma once

#include <QCoro/QCoroTask>

namespace orvo {

// The viewer's temporary directories. The process has one instance; start-up prunes directories
// left behind by earlier runs without waiting for it.
class ViewerTempFiles {
public:
    static ViewerTempFiles &shared();

    // Deletes stale viewer temporary directories, once per process; never fails.
    QCoro::Task<> pruneAtStartup();

private:
    ViewerTempFiles() = default;
};

} // namespace orvo
