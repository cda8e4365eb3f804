#pragma once

#include "demo_service.h"
#include "demo_updates.h"

#include <QString>

#include <optional>

namespace orvo::test {

class LoopbackScreenComputer;

class FakeControlPlane;

struct DemoRoutesOptions {
    QString dataFile = DemoService::defaultDataFile();
    // Empty: ORVO_DEMO_PASSWORD, else a random one printed on standard output.
    QString password;
    // The service's clock; the system clock when none.
    DemoService::Clock clock = {};
    // When set: the signed update feed with the next release of that install directory.
    std::optional<DemoUpdateOptions> updates = std::nullopt;
};

struct DemoCredentials {
    QString username;
    QString password;
    // Nova's computer behind its screen path; it lives as long as the server.
    LoopbackScreenComputer *novasComputer = nullptr;
};

// Scripts the demo account on `server`: sign-in with a password that is never built in, and the
// account's data and answers from the data file. Throws std::runtime_error when the file cannot
// be read.
DemoCredentials installDemoRoutes(FakeControlPlane &server, const DemoRoutesOptions &options = {});

} // namespace orvo::test
