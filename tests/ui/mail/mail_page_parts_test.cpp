#include "ui/mail/mail_page_parts.h"
#include "ui/mail/painted_rows.h"
#include "ui/texts/text_bubbles.h"

#include "support/async.h"
#include "support/painted_rows_probe.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvo {
namespace {

struct Entry {
    QString key;
    QString text;

    QString spoken() const { return key + QStringLiteral(": ") + text; }
    QString description() const { return {}; }
    QString copied() const { return text; }
    bool operator==(const Entry &other) const = default;
};

using Rows = mail_parts::FaceRowsModel<Entry>;

QList<Entry> entries(const QStringList &pairs)
{
    QList<Entry> made;
    for (const QString &pair : pairs)
        made.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    return made;
}

QStringList announcements(Rows &model, const QList<Entry> &from, const QList<Entry> &to)
{
    model.setFaces(from);
    test::Announcements heard(&model);
    model.setFaces(to);
    return heard.take();
}

TEST(MailPartsFaceRowsTest, AnnouncesOnlyWhatChanged)
{
    struct Case {
        const char *what;
        QStringList from, to, heard;
    };
    const Case cases[] = {
        {"the same rows", {"a=1", "b=2"}, {"a=1", "b=2"}, {}},
        {"a first list", {}, {"a=1", "b=2"}, {"+0..1"}},
        {"a message appended", {"a=1", "b=2"}, {"a=1", "b=2", "c=3"}, {"+2..2"}},
        {"one row edited", {"a=1", "b=2", "c=3"}, {"a=1", "b=two", "c=3"}, {"~1..1"}},
        {"two rows apart edited",
         {"a=1", "b=2", "c=3"},
         {"a=one", "b=2", "c=three"},
         {"~0..0", "~2..2"}},
        {"a new thread on top", {"a=1", "b=2"}, {"n=0", "a=1", "b=2"}, {"+0..0"}},
        {"a row gone from the middle", {"a=1", "b=2", "c=3"}, {"a=1", "c=3"}, {"-1..1"}},
        {"a row moved to the top",
         {"a=1", "b=2", "c=3"},
         {"c=3", "a=1", "b=2"},
         {"-0..2", "+0..2"}},
        {"a row replaced and its neighbour edited",
         {"a=1", "b=2", "c=3"},
         {"a=1", "x=9", "c=4"},
         {"-1..1", "+1..1", "~2..2"}},
        {"everything gone", {"a=1", "b=2"}, {}, {"-0..1"}},
    };
    for (const Case &c : cases) {
        Rows model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(announcements(model, entries(c.from), entries(c.to)), c.heard) << c.what;
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.index(row).data(mail_parts::keyRole).toString() + QLatin1Char('=') +
                         model.index(row).data(Qt::DisplayRole).toString();
        EXPECT_EQ(shown, c.to) << c.what;
    }
}

TEST(MailPartsFaceRowsTest, RowsSpeakTheirTextAndAreFoundByKey)
{
    Rows model;
    model.setFaces(entries({"a=first", "b=second"}));
    EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("b: second"));
    EXPECT_EQ(model.rowOf(QStringLiteral("b")), 1);
    EXPECT_EQ(model.rowOf(QStringLiteral("z")), -1);
}

// Records "r0=0", "r1=0", … fed as entries through a FaceFeed that counts the faces it makes.
class MailPartsFaceFeedTest : public ::testing::Test {
protected:
    static QStringList numbered(int count)
    {
        QStringList records;
        for (int i = 0; i < count; ++i)
            records << QStringLiteral("r%1=0").arg(i);
        return records;
    }
    void show(const QStringList &records, const QString &context = QStringLiteral("today"),
              mail_parts::FirstSlice first = mail_parts::FirstSlice::now)
    {
        feed.show(
            &model, records, context,
            [this](const QString &record, qsizetype) {
                ++made;
                return entries({record}).first();
            },
            first);
    }
    void showFromNextTurn(const QStringList &records)
    {
        show(records, QStringLiteral("today"), mail_parts::FirstSlice::nextTurn);
    }
    void feedToTheEnd()
    {
        ASSERT_TRUE(test::processEventsUntil([this] { return feed.complete(); }));
    }
    QStringList shown() const
    {
        QStringList rows;
        for (const Entry &entry : model.faces())
            rows << entry.key + QLatin1Char('=') + entry.text;
        return rows;
    }

    Rows model;
    mail_parts::FaceFeed<QString, Entry> feed;
    int made = 0;
};

TEST_F(MailPartsFaceFeedTest, ALongListShowsItsFirstRowsAtOnceAndTheRestInLaterTurns)
{
    test::Announcements heard(&model);
    show(numbered(250));
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_EQ(made, 40);
    EXPECT_FALSE(feed.complete());

    feedToTheEnd();
    EXPECT_EQ(heard.take(), (QStringList{"+0..39", "+40..139", "+140..239", "+240..249"}));
    EXPECT_EQ(shown(), numbered(250));
    EXPECT_EQ(made, 250) << "no face made twice";

    // Once all are in, a poll bringing the same records touches nothing, and one more on top is
    // one row inserted there at once.
    show(numbered(250));
    EXPECT_EQ(heard.take(), QStringList());
    EXPECT_EQ(made, 250);
    show(QStringList{QStringLiteral("new=1")} + numbered(250));
    EXPECT_EQ(heard.take(), QStringList{"+0..0"});
    EXPECT_TRUE(feed.complete());

    // Another day makes every face again, in the same turn: nothing is left to come.
    show(numbered(3), QStringLiteral("tomorrow"));
    EXPECT_EQ(shown(), numbered(3));
    EXPECT_TRUE(feed.complete());
}

TEST_F(MailPartsFaceFeedTest, APollWhileRowsAreStillToComeLeavesThemToCome)
{
    show(numbered(250));
    test::Announcements heard(&model);
    QStringList polled = QStringList{QStringLiteral("new=1")} + numbered(250);
    polled[6] = QStringLiteral("r5=edited");
    show(polled);
    EXPECT_EQ(heard.take(), (QStringList{"+0..0", "~6..6"}));
    EXPECT_EQ(model.rowCount(), 41);

    feedToTheEnd();
    EXPECT_EQ(shown(), polled);

    // An emptied list starts again with the first slice.
    show({});
    show(numbered(250));
    EXPECT_EQ(model.rowCount(), 40);
    feedToTheEnd();
    EXPECT_EQ(shown(), numbered(250));

    // A stopped feed (its page built another view) leaves its list as it was, and the list it is
    // given next starts again with the first slice.
    show({});
    show(numbered(250));
    const int madeBeforeStop = made;
    feed.stop();
    EXPECT_TRUE(feed.complete());
    QTest::qWait(20);
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_EQ(made, madeBeforeStop);
    show(numbered(250));
    EXPECT_FALSE(feed.complete());
    feedToTheEnd();
    EXPECT_EQ(shown(), numbered(250));
}

// A list whose page builds its view in the turn the records arrive takes its first slice in the
// turn after; once it holds rows, what a poll brings is shown at once as before.
TEST_F(MailPartsFaceFeedTest, AFirstSliceLeftForTheNextTurnComesThenAndTheRestAfterIt)
{
    test::Announcements heard(&model);
    showFromNextTurn(numbered(250));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(feed.complete());
    // A poll before that turn leaves the first slice to it.
    showFromNextTurn(numbered(250));
    EXPECT_EQ(model.rowCount(), 0);

    ASSERT_TRUE(test::processEventsUntil([this] { return model.rowCount() > 0; }));
    EXPECT_EQ(model.rowCount(), 40);
    feedToTheEnd();
    EXPECT_EQ(heard.take(), (QStringList{"+0..39", "+40..139", "+140..239", "+240..249"}));
    EXPECT_EQ(shown(), numbered(250));
    EXPECT_EQ(made, 250) << "no face made twice";

    showFromNextTurn(QStringList{QStringLiteral("new=1")} + numbered(250));
    EXPECT_EQ(heard.take(), QStringList{"+0..0"});
    EXPECT_TRUE(feed.complete());

    // Nothing to show leaves nothing to wait for.
    showFromNextTurn({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(feed.complete());
    showFromNextTurn({});
    EXPECT_TRUE(feed.complete());
}

TEST(MailPartsPaintedRowsTest, TheMouseSelectsPartOfARowsTextAndCtrlCCopiesIt)
{
    auto *model = new TextBubblesModel;
    QList<TextBubbleFace> faces;
    for (int i = 0; i < 40; ++i)
        faces.append({QStringLiteral("texts-message-%1").arg(i), TextBubbleFace::Side::contact,
                      false, QStringLiteral("Message %1 says the parcel arrives on Friday").arg(i),
                      QStringLiteral("Elin · 09:00")});
    std::unique_ptr<mail_parts::PaintedRowsView> view(
        mail_parts::paintedList<TextBubbleDelegate>(QStringLiteral("texts-messages"),
                                                    QStringLiteral("Messages"), model));
    model->setFaces(faces);
    view->resize(600, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto textOf = [&](int row) {
        return view->painter()->selectableText(row, view->visualRect(model->index(row))).value().place;
    };
    const QRect text = textOf(2);
    const QPoint from(text.left() + 1, text.center().y());
    const QPoint to(text.left() + text.width() / 3, text.center().y());

    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    QLabel *label = view->liftedText();
    ASSERT_TRUE(label);
    EXPECT_EQ(view->liftedRow(), 2);
    EXPECT_EQ(label->text(), QStringLiteral("Message 2 says the parcel arrives on Friday"));
    EXPECT_EQ(label->geometry(), text);
    const QString selected = label->selectedText();
    EXPECT_FALSE(selected.isEmpty());
    EXPECT_TRUE(QStringLiteral("Message 2 says the parcel arrives on Friday").startsWith(selected))
        << selected.toStdString();
    EXPECT_LT(selected.size(), 43) << "only the dragged-over part";

    // Ctrl+C in the list copies the selection, not the whole message.
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), selected);

    // The label stays over its row's text as the list scrolls.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(label->geometry(), textOf(2));

    // A press beside the text lets it go; the row's text is painted again.
    const QRect row = view->visualRect(model->index(5));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(row.right() - 4, row.center().y()));
    EXPECT_FALSE(view->liftedText());
    EXPECT_EQ(view->liftedRow(), -1);
}

// How many pixels of two pictures of a size differ by more than the rounding of blending a row's
// antialiased edges through a picture (up to 2 in a channel); -1 for pictures of two sizes.
int pixelsApart(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > 2)
                ++apart;
        }
    }
    return apart;
}

// The bubbles of a thread of three, the second saying `second`.
QList<TextBubbleFace> threeBubbles(const QString &second)
{
    QList<TextBubbleFace> faces;
    for (int i = 0; i < 3; ++i)
        faces.append({QStringLiteral("texts-message-%1").arg(i), TextBubbleFace::Side::contact,
                      false,
                      i == 1 ? second : QStringLiteral("Message %1 is about the order").arg(i),
                      QStringLiteral("Elin · 09:00")});
    return faces;
}

// A list of bubbles shown at a fixed size.
struct ShownBubbles {
    TextBubblesModel *model = new TextBubblesModel;
    std::unique_ptr<mail_parts::PaintedRowsView> view;
    explicit ShownBubbles(const QList<TextBubbleFace> &faces)
        : view(mail_parts::paintedList<TextBubbleDelegate>(QStringLiteral("texts-messages"),
                                                           QStringLiteral("Messages"), model))
    {
        model->setFaces(faces);
        view->resize(500, 400);
    }
    // Row `row` as the list's painter paints it, alone on a picture of its own.
    QImage row(int row) const
    {
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        const QModelIndex index = model->index(row);
        option.rect =
            QRect(QPoint(0, 0), QSize(460, view->painter()->sizeHint(option, index).height()));
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        view->painter()->paint(&painter, option, index);
        return image;
    }
};

// Rows painted again unchanged come from kept pictures: they look as the rows drawn anew, and a
// row whose face changed never shows its old picture.
TEST(MailPartsPaintedRowsTest, KeptPicturesLookAsRowsDrawnAnewAndFollowTheirFaces)
{
    const QString before = QStringLiteral("The parcel arrives on Friday");
    const QString after = QStringLiteral("The parcel arrives on Monday instead");
    ShownBubbles shown(threeBubbles(before));
    const QImage drawn = shown.row(1);
    EXPECT_EQ(pixelsApart(shown.row(1), drawn), 0) << "the row from its picture";
    EXPECT_EQ(pixelsApart(shown.row(1), drawn), 0) << "the row from its picture, again";

    shown.model->setFaces(threeBubbles(after));
    const QImage changed = shown.row(1);
    EXPECT_NE(pixelsApart(changed, drawn), 0);
    EXPECT_EQ(pixelsApart(shown.row(1), changed), 0);
    EXPECT_EQ(pixelsApart(shown.row(1), ShownBubbles(threeBubbles(after)).row(1)), 0);
    EXPECT_EQ(pixelsApart(shown.row(0), ShownBubbles(threeBubbles(after)).row(0)), 0);
}

// A row that changed at the same height is pictured again in its old picture's pixels: nothing
// of its old face shows through, on the paint that makes the picture or on any after it.
TEST(MailPartsPaintedRowsTest, ARowPicturedAgainOverItsOldPictureShowsItsNewFaceAlone)
{
    const QString before = QStringLiteral("The parcel arrives on Friday by noon");
    const QString after = QStringLiteral("Noted");
    ShownBubbles shown(threeBubbles(before));
    const QImage drawn = shown.row(1);
    shown.row(1); // pictured
    EXPECT_EQ(pixelsApart(shown.row(1), drawn), 0) << "from its picture";

    shown.model->setFaces(threeBubbles(after));
    const QImage fresh = ShownBubbles(threeBubbles(after)).row(1);
    ASSERT_EQ(fresh.size(), drawn.size()) << "the same height, so the old pixels are reused";
    EXPECT_NE(pixelsApart(fresh, drawn), 0);
    for (const char *paint : {"drawn anew", "pictured again", "from the new picture"})
        EXPECT_EQ(pixelsApart(shown.row(1), fresh), 0) << paint;
}

} // namespace
} // namespace orvo
