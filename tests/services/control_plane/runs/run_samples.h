/*
 * Builds the JSON text of a run, and of an object with one member, for tests to script as server
 * replies.
 */
#pragma once

#include "support/gateway_fixture.h"

#include <QByteArray>
#include <QString>

// Runs as the server sends them, for the run tests.
namespace orvo::test::run_samples {

// Arguments are pasted in unescaped, so they must not contain quotes or backslashes.
inline QByteArray runJson(const QString &id = kRunId, const char *status = "queued",
                          const char *bot = "bot", const char *conversation = "conv")
{
    return QStringLiteral(
               R"({"id":"%1","bot_id":"%2","conversation_id":"%3","status":"%4","created_at":1700000000})")
        .arg(id, QLatin1String(bot), QLatin1String(conversation), QLatin1String(status))
        .toUtf8();
}

// The value has to be complete JSON already.
inline QByteArray wrapped(const char *key, const QByteArray &value)
{
    return "{\"" + QByteArray(key) + "\":" + value + "}";
}

} // namespace orvo::test::run_samples
