/*
 * Runs a generated set of .docx files through the real WordView in an off-screen-sized window and
 * checks how each one ends: laid out, laid out with a note, or refused with a message. A script
 * builds the files once per process, and both tests read them from the same cache directory. One
 * helper opens a file, pumps events until reading and pagination settle, and returns plain values,
 * so the tests judge results after the view is gone. The first test ties named files to expected
 * outcomes, and the second accepts either outcome for damaged files as long as it is a complete
 * one.
 */
#include "ui/widgets/viewer/word/word_view.h"

#include "support/async.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class WordCorpusHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

QDir wordCorpus()
{
    // The static runs the script on the first call and keeps its result, so the second test reuses
    // the files. The check below it runs on each call, so a failed script is reported in both
    // tests.
    static const bool made = [] {
        QProcess script;
        script.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVO_WORD_CORPUS_SCRIPT),
                                                          QStringLiteral(ORVO_WORD_CORPUS_CACHE)});
        // waitForFinished is false when the script cannot start or takes over 600,000 ms, which is
        // ten minutes; the exit code is looked at only after a finish.
        return script.waitForFinished(600'000) && script.exitCode() == 0;
    }();
    EXPECT_TRUE(made) << "make_word_corpus.py failed";
    return QDir(QStringLiteral(ORVO_WORD_CORPUS_CACHE));
}

struct Opened {
    std::optional<QString> message;
    std::optional<QString> partialNote;
    qint64 readMillis = 0;
    bool laidOut = false;
    int pages = 0;
    bool copied = false;
};

// Opens the file in the real view as the viewer does, waits for the read and the pagination,
// then searches and copies the whole text.
Opened openInWordView(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    Opened opened;
    WordView view(ViewerDocument{QFileInfo(path).fileName(), file.readAll(), nullptr, {}});
    QWidget window;
    WordCorpusHost host;
    QWidget *body = view.buildBody(&window, host);
    window.resize(900, 700);
    body->resize(900, 700);
    window.show();
    QElapsedTimer clock;
    clock.start();
    // A timeout returns the defaults: readMillis stays 0 and passes the time limit, but with no
    // message and laidOut false the callers still fail.
    if (!test::processEventsUntil([&] { return !view.loading(); }, 30'000))
        return opened;
    opened.readMillis = clock.elapsed();
    opened.message = view.message();
    opened.partialNote = view.partialNote();
    WordDocumentView *pages = view.documentView();
    // A refused file has no document view, so laidOut, pages and copied keep their defaults and
    // the tests skip them once a message is set.
    if (pages) {
        opened.laidOut = test::processEventsUntil([&] { return view.pageCountFinal(); }, 60'000);
        opened.pages = int(pages->paginator().pages().size());
        view.find(QStringLiteral("e"));
        test::processEventsUntil([&] { return !pages->searching() && pages->matchCount() > 0; },
                                 2'000);
        pages->selectAll();
        // Compares the selection with the text taken straight from the model, so a paragraph lost
        // or doubled by the selection code shows up here.
        opened.copied = pages->selectedText() == wordDocumentText(pages->document());
    }
    view.dispose();
    return opened;
}

TEST(WordCorpus, EveryDocumentOpensOrIsRefusedWithASentence)
{
    struct Case {
        const char *file;
        // read: opens, a partial note allowed (what is left out there is not named as a cap).
        enum { opens, partial, read, refused } outcome;
        const char *sentence; // part of the refusal or note
    };
    const Case cases[] = {
        {"report.docx", Case::opens, ""},
        {"tables.docx", Case::opens, ""},
        {"layout.docx", Case::opens, ""},
        {"drawings.docx", Case::opens, ""},
        {"fields.docx", Case::opens, ""},
        {"footnotes.docx", Case::opens, ""},
        {"lists.docx", Case::opens, ""},
        {"sections.docx", Case::opens, ""},
        {"revisions.docx", Case::opens, ""},
        {"xml-depth-128.docx", Case::opens, ""},
        {"cap-blocks.docx", Case::partial, ""},
        {"cap-cells.docx", Case::partial, ""},
        {"cap-columns.docx", Case::partial, ""},
        {"cap-paragraph.docx", Case::read, ""},
        {"cap-table-depth.docx", Case::read, ""},
        {"cap-images.docx", Case::read, ""},
        {"cap-link.docx", Case::opens, ""},
        {"xml-depth-129.docx", Case::refused, "deeply nested XML"},
        {"zip-ratio.docx", Case::refused, ""},
        {"doctype.docx", Case::refused, "unsafe XML declarations"},
    };
    const QDir corpus = wordCorpus();
    qint64 slowest = 0;
    QString slowestName;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Opened opened = openInWordView(corpus.filePath(QString::fromUtf8(c.file)));
        EXPECT_LT(opened.readMillis, 10'000);
        if (opened.readMillis > slowest) {
            slowest = opened.readMillis;
            slowestName = QString::fromUtf8(c.file);
        }
        if (c.outcome == Case::refused) {
            // ASSERT, because the lines below dereference the message; a missing one ends the
            // whole test, not just this file.
            ASSERT_TRUE(opened.message);
            EXPECT_TRUE(opened.message->endsWith(u'.')) << opened.message->toStdString();
            EXPECT_TRUE(opened.message->contains(QString::fromUtf8(c.sentence)))
                << opened.message->toStdString();
            continue;
        }
        EXPECT_FALSE(opened.message) << opened.message.value_or(QString()).toStdString();
        EXPECT_TRUE(opened.laidOut);
        EXPECT_GE(opened.pages, 1);
        EXPECT_TRUE(opened.copied);
        if (c.outcome != Case::read) {
            // Checks both directions: an `opens` file must have no note and a `partial` file must
            // have one. `read` files skip this and face only the non-blank check below.
            EXPECT_EQ(opened.partialNote.has_value(), c.outcome == Case::partial)
                << opened.partialNote.value_or(QString()).toStdString();
        }
        if (opened.partialNote) {
            EXPECT_FALSE(opened.partialNote->trimmed().isEmpty());
        }
    }
    std::printf("slowest read: %s, %lld ms\n", qPrintable(slowestName), slowest);
}

TEST(WordCorpus, DamagedPackagesNeverCrashTheView)
{
    const QDir mutations(wordCorpus().filePath(QStringLiteral("mutations")));
    const QStringList files =
        mutations.entryList({QStringLiteral("*.docx")}, QDir::Files, QDir::Name);
    // Guards against an empty or half-written folder, where the loop would prove nothing.
    ASSERT_GE(files.size(), 40);
    int refused = 0;
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const Opened opened = openInWordView(mutations.filePath(name));
        EXPECT_LT(opened.readMillis, 10'000);
        if (opened.message) {
            ++refused;
            EXPECT_TRUE(opened.message->endsWith(u'.'));
            continue;
        }
        EXPECT_TRUE(opened.laidOut);
        EXPECT_TRUE(opened.copied);
    }
    // Most damage is refused with a sentence, some is read around; both kinds happen.
    EXPECT_GT(refused, 0);
    // At least one damaged file must still open: with 40 files, 39 refusals pass and 40 fail.
    EXPECT_LT(refused, files.size());
}

} // namespace
} // namespace orvo
