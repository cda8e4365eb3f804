#pragma once

#include "support/fake_control_plane.h"

namespace orvo::test {

// The demo account's bots, their computers and the account's storage report: what the workspace
// frame shows in its rail, header and account menu.
FakeControlPlane::Handler demoFrameRoutes();

} // namespace orvo::test
