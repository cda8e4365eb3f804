#pragma once

#include <QString>

namespace orvo {

// The client's user agent, one value for the whole process: "OrvoDesktop" until load() settles
// it to "OrvoDesktop/<version>+<build number>". Sent with every control-plane request and the
// screen signalling; the sign-in API adds the platform name.
class AppUserAgent {
public:
    // Reads the version and build number of this build; keeps the current value when either is
    // empty. Completes at once and never fails; the entry point calls it before the first view.
    static void load();
    // The rule of load() for a given version and build number.
    static void loadFrom(const QString &version, const QString &buildNumber);

    static QString format(const QString &version, const QString &buildNumber);
    static QString value();

    // Back to "OrvoDesktop", for tests.
    static void resetForTesting();
};

} // namespace orvo
