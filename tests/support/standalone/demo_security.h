#pragma once

#include "core/json.h"
#include "support/fake_control_plane.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The account's security, usage, diagnostics and business setup as the demo keeps them in
// memory, seeded from the data file's "account_security", "account_usage" and "business_setup":
// signed-in sessions and recovery codes, the month's usage with its limits, submitted
// diagnostics, and the service connectors (the scripted list of "replies") with their monitor
// presets and the bots' monitors. A password change keeps the
// new password for the next sign-in; generated codes each reset the password once.
namespace orvo::demo {

class DemoAccountSecurity {
public:
    // Reads and changes the demo account's password (the sign-in routes check it).
    struct Password {
        std::function<QString()> read;
        std::function<void(QString)> write;
        std::function<QString()> username;
    };

    DemoAccountSecurity(const Json &data, Password password);
    ~DemoAccountSecurity();
    DemoAccountSecurity(const DemoAccountSecurity &) = delete;
    DemoAccountSecurity &operator=(const DemoAccountSecurity &) = delete;

    // Answers its routes (and the open "/v1/auth/recover"); none for any other.
    std::optional<test::ScriptedReply> answer(const test::RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::demo
