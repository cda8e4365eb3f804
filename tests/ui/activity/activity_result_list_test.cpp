/*
 * Drives the scrolling list of a run's results through real widget events and checks how much it
 * lays out, what stays in place while scrolling, and what selection, keys and accessibility
 * report. The fixture's show() must run first, since it fills, sizes and paints the list. Tests
 * then find a part's rectangle by its key and send mouse events to the viewport and key events to
 * the list. Text keys count from 0 among the texts, while revealItem() and focusedFile() count all
 * items, headings included.
 */
#include "ui/activity/activity_result_list.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace orvo::activity {
namespace {

ChatAttachmentRef resultListFile(const QString &id, const QString &name)
{
    ChatAttachmentRef file;
    file.id = id;
    file.filename = name;
    file.botId = QStringLiteral("nova");
    return file;
}

struct ActivityResultListFixture : ::testing::Test {
    ActivityResultList list{true};

    // The size is set before showing, and the repaint is immediate, so rectangles read afterwards
    // belong to a list that was painted at that size.
    void show(const RunResultSections &sections, QSize size = QSize(600, 400))
    {
        auto *header = new QLabel(QStringLiteral("Nova"));
        header->setFixedHeight(40);
        list.setHeader(header);
        list.setItems(resultItems(sections));
        list.resize(size);
        list.show();
        QCoreApplication::processEvents();
        list.viewport()->repaint();
    }
    // Becomes eight items: the Result heading, two texts, the Files heading, two files, the Steps
    // heading and one step. The files are therefore items 4 and 5.
    static RunResultSections shortSections()
    {
        RunResultSections sections;
        sections.texts = {QStringLiteral("First answer"), QStringLiteral("Second answer")};
        sections.files = {resultListFile(QStringLiteral("a1"), QStringLiteral("week.pdf")),
                          resultListFile(QStringLiteral("a2"), QStringLiteral("plan.docx"))};
        sections.steps = {{QStringLiteral("Web Search"), QStringLiteral("completed")}};
        return sections;
    }
};

TEST_F(ActivityResultListFixture, OnlyTheTextsNearTheViewAreLaidOutWhereverItScrolls)
{
    RunResultSections sections;
    // The letter changes from text to text, so in a proportional font neighbours wrap to different
    // heights and no single estimate fits them all.
    for (int i = 0; i < 500; ++i)
        sections.texts.append(QString(20'000, QChar(u'a' + i % 26)));
    show(sections);
    // The lower bound keeps a count stuck at zero from passing; the upper one, against 500 texts,
    // shows that off-screen texts are left alone.
    const auto checkBuilt = [&](const char *where) {
        SCOPED_TRACE(where);
        EXPECT_GT(list.laidOutCount(), 0);
        EXPECT_LT(list.laidOutCount(), 12);
    };
    checkBuilt("top");
    QScrollBar *bar = list.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    list.viewport()->repaint();
    checkBuilt("middle");
    // The end reached twice, since the heights refined on the way change the range.
    for (int round = 0; round < 3; ++round) {
        bar->setValue(bar->maximum());
        list.viewport()->repaint();
    }
    checkBuilt("end");
    // Keys start at 0, so 499 is the last of the 500 texts. Meeting the viewport proves that the
    // bar's maximum really is the end.
    const std::optional<QRect> last = list.partRect(QStringLiteral("activity-result-text-499"));
    ASSERT_TRUE(last);
    EXPECT_TRUE(list.viewport()->rect().intersects(*last));
}

TEST_F(ActivityResultListFixture, ARefinedHeightAboveTheViewKeepsWhatIsShownInPlace)
{
    RunResultSections sections;
    // Narrow letters: the estimate from the average width is far too tall.
    for (int i = 0; i < 200; ++i)
        sections.texts.append(QString(3000, u'i'));
    show(sections);
    // Item 0 is the heading, so item 150 is the text with key 149.
    list.revealItem(150);
    const QRect before = *list.partRect(QStringLiteral("activity-result-text-149"));
    // Going up lays out texts above the view; the one shown moves by the scroll alone.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() - 500);
    list.viewport()->repaint();
    const QRect after = *list.partRect(QStringLiteral("activity-result-text-149"));
    // Scrolling up by 500 moves the content down by 500. If a corrected height above were not made
    // up for in the scroll position, its error would be added to that; one pixel is left for
    // rounding.
    EXPECT_NEAR(after.top(), before.top() + 500, 1);
}

TEST_F(ActivityResultListFixture, TextIsSelectedByDraggingAndCopiedWithTheKeys)
{
    show(shortSections());
    const QRect first = *list.partRect(QStringLiteral("activity-result-text-0"));
    QTest::mousePress(list.viewport(), Qt::LeftButton, {},
                      QPoint(first.left() + 1, first.center().y()));
    const QRect second = *list.partRect(QStringLiteral("activity-result-text-1"));
    // A drag is a move that no button caused while the left one is held, hence NoButton followed
    // by LeftButton. Starting and ending one pixel inside the text edges takes in both texts
    // whole.
    QMouseEvent move(QEvent::MouseMove, QPointF(second.right() - 1, second.center().y()),
                     list.viewport()->mapToGlobal(QPointF(second.right() - 1, second.center().y())),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &move);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {},
                        QPoint(second.right() - 1, second.center().y()));
    EXPECT_EQ(list.selectedText(), QStringLiteral("First answer\nSecond answer"));

    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    // Select all includes the headings, but the names of files and steps are not part of the
    // copied text.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Result\nFirst answer\nSecond answer\nFiles\nSteps"));
}

TEST_F(ActivityResultListFixture, FilesOpenByClickAndByTabThenEnter)
{
    show(shortSections());
    QList<QString> opened;
    QObject::connect(&list, &ActivityResultList::fileActivated,
                     [&opened](const ChatAttachmentRef &file) { opened.append(file.id); });
    const QRect plan = *list.partRect(QStringLiteral("activity-result-file-a2"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, plan.center());
    EXPECT_EQ(opened, (QList<QString>{"a2"}));

    // Qt gives keyboard focus to a widget in the active window, so activation comes first; without
    // focus the key checks below would mean nothing.
    QApplication::setActiveWindow(&list);
    list.setFocus();
    ASSERT_TRUE(list.hasFocus());
    QTest::keyClick(&list, Qt::Key_Tab);
    EXPECT_EQ(list.focusedFile(), 4); // "Result", two texts, "Files", then the first file
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Tab);
    QTest::keyClick(&list, Qt::Key_Space);
    // The click opened a2, Return on the first file a1, and Space on the second file a2 again.
    EXPECT_EQ(opened, (QList<QString>{"a2", "a1", "a2"}));
    QTest::keyClick(&list, Qt::Key_Backtab);
    EXPECT_EQ(list.focusedFile(), 4);
}

TEST_F(ActivityResultListFixture, AssistiveTechnologyReadsEachItemInView)
{
    show(shortSections());
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&list);
    ASSERT_TRUE(face);
    QList<std::pair<QAccessible::Role, QString>> seen;
    for (int i = 0; i < face->childCount(); ++i)
        seen.append({face->child(i)->role(), face->child(i)->text(QAccessible::Name)});
    // Files count as buttons because they can be activated. A step is read as one phrase, with its
    // status "completed" spoken as "Done".
    const QList<std::pair<QAccessible::Role, QString>> expected = {
        {QAccessible::Heading, "Result"},
        {QAccessible::StaticText, "First answer"},
        {QAccessible::StaticText, "Second answer"},
        {QAccessible::Heading, "Files"},
        {QAccessible::Button, "week.pdf"},
        {QAccessible::Button, "plan.docx"},
        {QAccessible::Heading, "Steps"},
        {QAccessible::StaticText, "Web Search, Done"},
    };
    EXPECT_EQ(seen, expected);
}

TEST(ActivityResultItems, AMessageCardHasNoPaintedItems)
{
    RunResultSections sections;
    sections.message = RunResultMessage{QStringLiteral("Task result"), QStringLiteral("Nothing.")};
    // The text is there to show that the message wins: with a message set, the list gets no items
    // at all.
    sections.texts = {QStringLiteral("ignored")};
    EXPECT_TRUE(resultItems(sections).empty());
}

} // namespace
} // namespace orvo::activity
