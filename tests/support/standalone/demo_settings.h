#pragma once

#include "core/json.h"
#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The account's settings as the demo keeps them in memory, seeded from the data file's
// "account_settings": provider connections with write-only keys, personal model profiles and the
// catalogue with the account's default, the preferred voice and its samples, the phone
// connection, the texting provider and the alert settings. A change answers with the changed
// record, as the service does, and lasts until the demo stops.
namespace orvo::demo {

class DemoAccountSettings {
public:
    // The MP3 sample of a voice; empty when it has none.
    using SampleReader = std::function<QByteArray(const QString &voiceId)>;

    DemoAccountSettings(const Json &settings, SampleReader samples);
    ~DemoAccountSettings();
    DemoAccountSettings(const DemoAccountSettings &) = delete;
    DemoAccountSettings &operator=(const DemoAccountSettings &) = delete;

    // Answers the settings routes; none for any other.
    std::optional<test::ScriptedReply> answer(const test::RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::demo
