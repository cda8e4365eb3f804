#include "services/viewer/highlight/highlight_script.h"

#include "support/module_failures.h"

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
    test::expectModuleFailuresLoggedOnce(
        QStringLiteral("libOrvoHighlight.so"),
        QStringLiteral("Code is shown without highlighting: the highlighting module "),
        [](const QString &directory) {
            try {
                makeHighlightScript(directory);
            } catch (const HighlightModuleMissing &error) {
                return QString::fromStdString(error.what());
            }
            return QString();
        });
}

} // namespace
} // namespace orvo
