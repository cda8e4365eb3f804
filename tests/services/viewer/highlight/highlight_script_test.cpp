#include "services/viewer/highlight/highlight_script.h"

#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The engine comes from the module beside this program, as App's comes from the one beside App:
// highlight.js answers with its walk of scopes and runs, and an interrupt stops it until cleared.
TEST(HighlightModule, TheEngineComesFromTheModuleBesideTheProgram)
{
    const std::unique_ptr<HighlightScript> script =
        makeHighlightScript(defaultHighlightModuleDirectory());
    ASSERT_TRUE(script);
    const std::optional<QString> walked =
        script->walk(QStringLiteral("return 1;"), QStringLiteral("javascript"));
    ASSERT_TRUE(walked);
    EXPECT_EQ(*walked, QStringLiteral("[[\"keyword\",\"number\"],[-3,6,-1,1,-4,1,-1,1]]"));
    script->setInterrupted(true);
    EXPECT_TRUE(script->isInterrupted());
    EXPECT_EQ(script->walk(QStringLiteral("return 1;"), QStringLiteral("javascript")),
              std::nullopt);
    script->setInterrupted(false);
    EXPECT_EQ(script->walk(QStringLiteral("return 1;"), QStringLiteral("javascript")), walked);
}

// No module, or a file of that name that is no library: no engine, the same sentence each time,
// and one warning for the folder.
TEST(HighlightModule, WithoutAUsableModuleEveryEngineFailsWithTheReasonLoggedOnce)
{
    QTemporaryDir missing;
    QTemporaryDir unusable;
    ASSERT_TRUE(missing.isValid() && unusable.isValid());
    QFile text(QDir(unusable.path()).filePath(QStringLiteral("libOrvoHighlight.so")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a shared object\n");
    text.close();

    const auto failureOf = [](const QString &directory) {
        try {
            makeHighlightScript(directory);
        } catch (const HighlightModuleMissing &error) {
            return QString::fromStdString(error.what());
        }
        return QString();
    };
    struct Case {
        QString directory;
        QString expected; // the whole sentence, or its start where the loader gives the reason
        bool whole;
    };
    const QString start =
        QStringLiteral("Code is shown without highlighting: the highlighting module ");
    const Case cases[] = {
        {missing.path(),
         start + QDir(missing.path()).filePath(QStringLiteral("libOrvoHighlight.so")) +
             QStringLiteral(" could not be loaded (there is no such file)."),
         true},
        {unusable.path(),
         start + QDir(unusable.path()).filePath(QStringLiteral("libOrvoHighlight.so")) +
             QStringLiteral(" could not be loaded ("),
         false},
    };
    for (const Case &c : cases) {
        const test::LogCapture log;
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

} // namespace
} // namespace orvo
