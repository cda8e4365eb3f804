#pragma once

#include <QByteArray>

namespace orvo::test {

// JSON text of `depth` arrays nested in one another ("[[[]]]" for 3), for the readers' depth cap.
inline QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// An object whose member "a" holds `depth` nested arrays: `depth` + 1 levels in all.
inline QByteArray objectAroundNestedArrays(int depth)
{
    return QByteArray(R"({"a":)") + nestedArrays(depth) + '}';
}

} // namespace orvo::test
