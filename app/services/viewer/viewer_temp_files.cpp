#include "services/viewer/viewer_temp_files.h"

namespace orvo {

ViewerTempFiles &ViewerTempFiles::shared()
{
    static ViewerTempFiles instance;
    return instance;
}

// The viewer does not write temporary directories yet, so there is nothing to prune.
QCoro::Task<> ViewerTempFiles::pruneAtStartup()
{
    co_return;
}

} // namespace orvo
