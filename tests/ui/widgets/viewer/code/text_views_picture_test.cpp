/*
 * Opens a Python script and a Markdown report in the real viewer dialog, waits for the background
 * work to finish, and grabs the window as an image. Both tests follow the same path: apply the
 * theme, build and show the dialog, check which view it chose, open the sidebar, wait, then grab.
 * The waits must come before the grab, because colours, matches and blocks arrive after the window
 * is shown. The image is then handed to a helper that writes it to disk only on request, so an
 * ordinary run leaves no files behind.
 */
#include "ui/design/theme.h"
#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/markdown/markdown_block_list.h"
#include "ui/widgets/viewer/markdown/markdown_view.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_shell.h"
#include "ui/widgets/viewer/viewer_sidebar.h"

#include "support/async.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The wording is part of the test: "keep" must occur exactly three times, in "keeping", "def keep"
// and "deduper.keep". "kept" does not match.
const char *const kPictureScript = R"(#!/usr/bin/env python3
"""Dedupe a leads export by e-mail address, keeping the first row of each."""

import csv
import sys


class LeadDeduper:
    def __init__(self, column="email"):
        self.column = column
        self.seen = set()

    def keep(self, row):
        key = row[self.column].strip().lower()
        if key in self.seen:
            return False
        self.seen.add(key)
        return True


def dedupe(source, target):
    reader = csv.DictReader(source)
    writer = csv.DictWriter(target, fieldnames=reader.fieldnames)
    writer.writeheader()
    deduper = LeadDeduper()
    kept = 0
    for row in reader:
        if deduper.keep(row):
            writer.writerow(row)
            kept += 1
    return kept


def main():
    with open(sys.argv[1], newline="") as source:
        kept = dedupe(source, sys.stdout)
    print(f"kept {kept} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
)";

// Needs at least one table, since the test looks up a table cell by name, and a Python fence to
// give the highlighter work.
const char *const kPictureReport = R"(# Vector database comparison

Three candidates, tested on the support-article corpus (1.2 M chunks, 1536 dimensions).

## Summary

- [x] Load the full corpus into each store
- [x] Run the 500 benchmark queries
- [ ] Repeat with filtered queries at 10 M rows

| Store | p95 latency | Recall@10 | Ops cost |
|:--|--:|--:|:-:|
| Qdrant | 18 ms | 0.97 | low |
| Weaviate | 24 ms | 0.96 | medium |
| pgvector | 41 ms | 0.95 | lowest |

**Pick:** pgvector while we stay under ten million rows; *Qdrant* after that.

## How we queried

```python
def search(client, vector, product):
    return client.search(
        collection_name="support-articles",
        query_vector=vector,
        limit=10,
    )
```

## Risks

> pgvector's index build took 41 minutes at 1.2 M rows.
)";

// Does nothing unless the update variable is exactly "1" and the source directory is set. The
// image format follows from the suffix of the name, so callers pass one ending in .png.
void pictureSave(const QImage &image, const char *name)
{
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save does not create directories; mkpath does, and also succeeds when docs is
        // already there.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/") + QString::fromLatin1(name)));
    }
}

// The README's pictures are these grabs; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set
// to the checkout writes docs/code-view.png and docs/markdown-view.png.
TEST(TextViewsPicture, TheScriptWithColoursSymbolsAndMatches)
{
    // The theme is set on the whole application before the dialog exists, so the widgets are built
    // with the colours the picture should show.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    DocumentViewerRequest request;
    request.filename = QStringLiteral("dedupe.py");
    request.bytes = QByteArray(kPictureScript);
    DocumentViewerDialog viewer(request);
    viewer.resize(1100, 720);
    viewer.show();
    // The cast gives null if the dialog chose another kind of view, and the assertion then stops
    // the test before the pointer is used.
    auto *view = qobject_cast<CodeView *>(viewer.shell()->view());
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::processEventsUntil([&] { return view->highlight() != nullptr; }, 20000));
    // toggleSidebar() flips the state, so it is called only when the sidebar is missing or hidden;
    // calling it regardless could close an open one.
    if (!viewer.shell()->sidebar() || !viewer.shell()->sidebar()->isVisible())
        viewer.shell()->toggleSidebar();
    // The find bar is opened first, then the word is typed key by key into its field, as a user
    // would do it.
    viewer.shell()->openFind();
    QTest::keyClicks(viewer.shell()->findBar()->field(), QStringLiteral("keep"));
    ASSERT_TRUE(test::processEventsUntil([&] { return view->matchCount() == 3; }));
    QTest::qWait(50);
    const QImage image = viewer.grab().toImage();
    // The body is drawn on its dark page, and a match is painted in the current-match colour.
    bool current = false;
    // Looks at every second pixel of every second row, a quarter of the image, and stops at the
    // first hit. A painted match is far larger than the gaps. The constant reads as alpha FF, red
    // B4, green 58, blue 2A.
    for (int y = 0; y < image.height() && !current; y += 2)
        for (int x = 0; x < image.width() && !current; x += 2)
            current = image.pixelColor(x, y) == QColor::fromRgba(0xFFB4582A);
    EXPECT_TRUE(current);
    pictureSave(image, "code-view.png");
}

TEST(TextViewsPicture, TheReportWithATableACodeBlockAndTheOutline)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    DocumentViewerRequest request;
    request.filename = QStringLiteral("vector-database-report.md");
    request.bytes = QByteArray(kPictureReport);
    DocumentViewerDialog viewer(request);
    viewer.resize(1100, 820);
    viewer.show();
    auto *view = qobject_cast<MarkdownView *>(viewer.shell()->view());
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::processEventsUntil([&] { return view->model() != nullptr; }));
    if (!viewer.shell()->sidebar() || !viewer.shell()->sidebar()->isVisible())
        viewer.shell()->toggleSidebar();
    // Each poll paints first and then checks, so the checks see whatever that paint set going. A
    // job count of zero could also mean that no job has started, which is why isBuilt(6) is asked
    // as well.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            view->blocks()->viewport()->repaint();
            return view->runningHighlightJobs() == 0 && view->blocks()->isBuilt(6);
        },
        20000));
    // Lets remaining events run, then paints once more so that the grab shows the settled state.
    QTest::qWait(300);
    view->blocks()->viewport()->repaint();
    const QImage image = viewer.grab().toImage();
    // No pixels are checked here; it is enough that the block list knows a rectangle for this
    // table cell.
    EXPECT_TRUE(view->blocks()->partRect(QStringLiteral("md-cell-0-0")));
    pictureSave(image, "markdown-view.png");
}

} // namespace
} // namespace orvo
