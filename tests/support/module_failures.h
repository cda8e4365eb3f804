#pragma once

#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace orvo::test {

// A module's loading without a usable module: a folder without `moduleFile`, and one where a file
// of that name is plain text. Each folder's failure is asked twice through `failureOf`. The missing
// module's sentence is exactly `sentenceStart` + its path + " could not be loaded (there is no such
// file)."; the unusable one's starts the same way and gives the loader's own reason. Both are the
// same the second time and logged once, as a warning.
inline void expectModuleFailuresLoggedOnce(
    const QString &moduleFile, const QString &sentenceStart,
    const std::function<QString(const QString &directory)> &failureOf)
{
    QTemporaryDir missing;
    QTemporaryDir unusable;
    ASSERT_TRUE(missing.isValid() && unusable.isValid());
    QFile text(QDir(unusable.path()).filePath(moduleFile));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a shared object\n");
    text.close();

    struct Case {
        QString directory;
        QString expected; // the whole sentence, or its start where the loader gives the reason
        bool whole;
    };
    const Case cases[] = {
        {missing.path(),
         sentenceStart + QDir(missing.path()).filePath(moduleFile) +
             QStringLiteral(" could not be loaded (there is no such file)."),
         true},
        {unusable.path(),
         sentenceStart + QDir(unusable.path()).filePath(moduleFile) +
             QStringLiteral(" could not be loaded ("),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory.toStdString());
        const LogCapture log;
        const QString first = failureOf(c.directory);
        const QString second = failureOf(c.directory);
        if (c.whole)
            EXPECT_EQ(first, c.expected);
        else
            EXPECT_TRUE(first.startsWith(c.expected) && first.endsWith(QStringLiteral(").")) &&
                        !first.contains(QStringLiteral("there is no such file")))
                << first.toStdString();
        EXPECT_EQ(second, first);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("warning: ") + first});
    }
}

} // namespace orvo::test
