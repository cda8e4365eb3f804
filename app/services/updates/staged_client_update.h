#pragma once

#include <QString>

#include <cstdint>

namespace orvo {

// A downloaded client update that is ready to install: the release it holds.
struct StagedClientUpdate {
    QString version;
    std::int64_t build = 0;
};

} // namespace orvo
