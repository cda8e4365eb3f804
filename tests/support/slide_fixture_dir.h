#pragma once

#include <QProcess>
#include <QString>

#include <optional>

namespace orvo::test {

// The directory `cache` of the presentations made by tests/support/make_slide_fixtures.py
// (`script`), which runs once per test program and keeps what it made before; none when the tools
// it needs are missing.
inline std::optional<QString> slideFixtureDir(const char *script, const char *cache)
{
    static const std::optional<QString> dir = [&]() -> std::optional<QString> {
        QProcess making;
        making.start(QStringLiteral("/usr/bin/python3"),
                     {QString::fromUtf8(script), QString::fromUtf8(cache)});
        if (!making.waitForFinished(600'000) || making.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(cache);
    }();
    return dir;
}

} // namespace orvo::test
