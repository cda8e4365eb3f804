#pragma once

#include "platform/host_channels.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvo::test {

// Calls App to host and runs the event loop until the one result arrives.
inline MethodResult callHostAndWait(HostMessenger &messenger, const QString &channel,
                                    const QString &method, const QVariant &arguments = {},
                                   int timeoutMs = 5000)
{
    std::optional<MethodResult> result;
    messenger.invokeMethod(channel, method, arguments,
                           [&result](const MethodResult &answer) { result = answer; });
    EXPECT_TRUE(processEventsUntil([&] { return result.has_value(); }, timeoutMs))
        << method.toStdString();
    return result.value_or(
        MethodResult::error(QStringLiteral("test"), QStringLiteral("no result")));
}

} // namespace orvo::test
