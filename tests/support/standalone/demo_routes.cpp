#include "demo_routes.h"

#include "support/fake_control_plane.h"

namespace orvo::test {

// Routes grow with the features that can be tried against the demo server; each feature adds the
// replies its screens need here.
void installDemoRoutes(FakeControlPlane &server)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, R"({"ok":true})"));
}

} // namespace orvo::test
