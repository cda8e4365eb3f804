#include "services/control_plane/transport/system_roots.h"

#include <gtest/gtest.h>

// Built into the test programs that reach the network layer. Their servers are the fake control
// plane, whose authority every test names itself, so the process's shared list of system roots
// starts empty: reading the system store costs every test process about two seconds of CPU under
// the sanitizers, in the many processes that run one test case each.
namespace {

class PresetSystemRoots : public ::testing::Environment {
public:
    void SetUp() override { orvo::http::SystemRoots::shared().preset({}); }
};

[[maybe_unused]] ::testing::Environment *const kPresetSystemRoots =
    ::testing::AddGlobalTestEnvironment(new PresetSystemRoots);

} // namespace
