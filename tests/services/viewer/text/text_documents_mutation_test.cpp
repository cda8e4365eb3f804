// Damaged and hostile text documents: a fixed-seed sequence of edits over small valid files, and
// nesting 100,000 levels deep. Every reader may refuse, and none may crash, hang or run out of
// stack.

#include "services/viewer/text/code_document.h"
#include "services/viewer/text/markdown_document.h"
#include "services/viewer/text/preview_text.h"
#include "services/viewer/viewer_prefs.h"
#include "support/async.h"
#include "support/json_mutations.h"
#include "support/temp_dir.h"
#include "support/text_mutations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <random>

namespace orvo {
namespace {

using test::textMutated;

// Pushes the same bytes through the code reader, both formatters, the row splitter and the
// Markdown reader. Only the declared refusals are caught, so an exception of another type escapes
// and fails the calling test.
void readEveryWay(const QByteArray &bytes)
{
    // The name is varied while the bytes stay the same, so a Python seed is also read as JSON and
    // XML, and the other way round.
    for (const char *name : {"a.json", "a.xml", "a.py", "a.cpp", "a.ts", "a.rb", "notes.txt"}) {
        try {
            const CodeDocument document = parseCodeDocument(QString::fromLatin1(name), bytes);
            // Both formatters run on every accepted text, whatever its name, so each one also
            // meets input of the wrong kind.
            for (const CodeFormat format : {CodeFormat::json, CodeFormat::xml})
                (void)formatCode(document.text, format);
            (void)splitCodeRows(document.text.split(u'\n'));
        } catch (const CodeDocumentRejected &) {
        }
    }
    try {
        const MarkdownDocument document = parseMarkdownBytes(bytes);
        (void)markdownBlocksText(document.blocks);
    } catch (const CodeDocumentRejected &) {
    } catch (const MarkdownNotRendered &) {
    }
}

TEST(TextDocumentsMutation, DamagedFilesAreReadOrRefused)
{
    const QByteArray seeds[] = {
        "{\"name\": \"Nova\", \"tags\": [1, 2.5, true, null], \"nested\": {\"a\": []}}",
        "<?xml version=\"1.0\"?>\n<plist><dict><key>a</key><string>b</string></dict></plist>",
        "#!/usr/bin/env python3\nclass Report:\n    def build(self):\n        return 1\n",
        "# Title\n\n- [x] done\n- [ ] open\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n```py\nx = "
        "1\n```\n"
        "> quote *em* **strong** ~~del~~ [link](x) ![img](y.png)[^1]\n\n[^1]: note\n",
        "struct Point { int x; };\nstatic int main(void) {\n    return 0;\n}\n",
    };
    // One generator runs through all seeds and rounds, so a given input depends on everything
    // drawn before it. Adding, removing or reordering seeds changes the later mutations, which
    // matters when reproducing a failure.
    std::mt19937_64 rng(4949);
    for (const QByteArray &seed : seeds) {
        // The undamaged seed goes first, then 150 damaged variants: with five seeds that makes 755
        // inputs.
        readEveryWay(seed);
        for (int round = 0; round < 150; ++round)
            readEveryWay(textMutated(seed, rng));
    }
}

TEST(TextDocumentsMutation, DeepNestingNeitherOverflowsNorHangs)
{
    constexpr int depth = 100'000;
    // Each input nests one construct: JSON arrays, XML elements, Markdown quotes, lists, emphasis
    // and links. The largest, the XML one, is 300,000 + 400,000 = 700,000 bytes, which stays under
    // the 1 MiB size at which Markdown is refused before parsing.
    const QByteArray inputs[] = {
        QByteArray(depth, '[') + QByteArray(depth, ']'),
        QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth),
        QByteArray(depth, '>') + " deep",
        QByteArray("- ").repeated(depth) + "item",
        QByteArray("*").repeated(depth) + "x" + QByteArray("*").repeated(depth),
        QByteArray("[").repeated(depth) + "x" + QByteArray("](y)").repeated(depth),
    };
    for (const QByteArray &input : inputs) {
        readEveryWay(input);
        // Called outside any try block, so a refusal would fail the test: the deep text must still
        // be accepted as a document, just without a format.
        const CodeDocument json = parseCodeDocument(QStringLiteral("deep.json"), input);
        EXPECT_FALSE(json.format);
    }
}

TEST(TextDocumentsMutation, DamagedPreferencesGiveBooleans)
{
    QTemporaryDir root;
    const QString file = root.filePath(QStringLiteral("viewer_prefs.json"));
    const QByteArray seed = "{\"sidebarOpen\":false,\"wrapLines\":true,\"paperMode.word\":\"dark\","
                            "\"paperMode.sheet\":\"paper\"}";
    test::JsonMutator mutator(4905);
    // The first file is a deeply nested array and the other 60 are mutations of the seed, drawn
    // from a fixed starting value.
    QList<QByteArray> files = {QByteArray(100'000, '[') + QByteArray(100'000, ']')};
    for (int round = 0; round < 60; ++round)
        files.push_back(mutator.mutate(seed));
    for (const QByteArray &bytes : files) {
        test::writeFile(file, bytes);
        const QString found = root.path();
        // A new object for each file makes it read the bytes just written, and not values held
        // from the round before.
        FileViewerPrefs prefs([found] { return found; });
        (void)test::await(prefs.sidebarOpen());
        (void)test::await(prefs.paperMode(PaperFormat::word));
        // The default and the seed both have this setting on, so reading false back shows that the
        // setter works even over a damaged file.
        test::await(prefs.setWrapLines(false));
        EXPECT_FALSE(test::await(prefs.wrapLines()));
    }
}

} // namespace
} // namespace orvo
