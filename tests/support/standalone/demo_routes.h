#pragma once

namespace orvo::test {

class FakeControlPlane;

// Scripts the routes of the demo account on `server`.
void installDemoRoutes(FakeControlPlane &server);

} // namespace orvo::test
