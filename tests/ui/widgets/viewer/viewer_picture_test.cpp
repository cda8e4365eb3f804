/*
 * Draws an org chart in memory, opens it in a DocumentViewerDialog and checks the zoom level
 * button and the size of its menu. The chart travels as PNG bytes in the request, so the viewer
 * has to decode it, and the test pumps events until the image view reports the picture as shown
 * before it zooms. The popup is a window of its own, so its grab is painted over the dialog's
 * grab. The combined image reaches the disk only when both environment variables are set.
 */
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/image_view.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include "support/async.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// An org chart like the demo's: boxes in four levels joined by lines.
QByteArray pictureTestChart()
{
    QImage image(960, 600, QImage::Format_RGB32);
    image.fill(QColor(246, 247, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<QList<int>> levels{
        {480}, {240, 720}, {120, 360, 600, 840}, {60, 180, 300, 420, 540, 660, 780, 900}};
    const int ys[] = {70, 210, 350, 490};
    const QColor colours[] = {QColor(64, 110, 220), QColor(46, 160, 120), QColor(230, 140, 40),
                              QColor(150, 90, 200)};
    painter.setPen(QPen(QColor(150, 158, 170), 2));
    for (int depth = 1; depth < 4; ++depth)
        for (int i = 0; i < levels[depth].size(); ++i) {
            // Each level holds twice as many boxes as the one above, so half the index finds the
            // parent: at depth 2 the box at x 600 has i = 2 and hangs from levels[1][1], at x 720.
            const int parent = levels[depth - 1][i / 2];
            const int mid = (ys[depth - 1] + ys[depth]) / 2;
            painter.drawPolyline(QPolygon{QPoint(parent, ys[depth - 1]), QPoint(parent, mid),
                                          QPoint(levels[depth][i], mid),
                                          QPoint(levels[depth][i], ys[depth])});
        }
    // Boxes come after the lines, so their white fill hides the line ends, which run to the box
    // centres.
    for (int depth = 0; depth < 4; ++depth)
        for (int x : levels[depth]) {
            // The lowest boxes stand 120 apart, so a width of 104 leaves a gap of 16 where 150
            // would overlap.
            const int w = depth < 3 ? 150 : 104;
            const QRect box(x - w / 2, ys[depth] - 28, w, 56);
            painter.setPen(QPen(QColor(150, 158, 170), 1));
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(box, 8, 8);
            painter.fillRect(QRect(box.left() + 1, box.top() + 1, w - 2, 9), colours[depth]);
            painter.fillRect(QRect(x - 40, ys[depth] - 4, 80, 5), QColor(52, 60, 72));
            painter.fillRect(QRect(x - 40, ys[depth] + 8, 55, 4), QColor(150, 158, 170));
        }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The picture in the README is this grab: the image view in the viewer with the zoom menu open;
// ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to the checkout writes docs/viewer.png.
TEST(ViewerPicture, GrabOfTheImageViewWithItsZoomMenuOpen)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    DocumentViewerRequest request;
    request.filename = QStringLiteral("org-chart.png");
    request.bytes = pictureTestChart();
    request.onForward = [](QString, QByteArray) -> QCoro::Task<bool> {
        // The inner lambda captures nothing, so its coroutine needs nothing from a closure that is
        // gone after the call.
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    DocumentViewerDialog viewer(request);
    viewer.resize(1100, 700);
    viewer.show();
    // The cast is unchecked and holds only while a .png request yields an ImageView.
    auto *view = static_cast<ImageView *>(viewer.shell()->view());
    ASSERT_TRUE(test::processEventsUntil([&] { return view->state() == ImageView::State::shown; }));
    QApplication::processEvents();
    viewer.shell()->zoomIn();
    QApplication::processEvents();

    auto *level = viewer.findChild<QAbstractButton *>(QStringLiteral("viewer-zoom-level"));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->text(), QStringLiteral("120%"));
    QMenu *menu = viewer.shell()->toolbar()->zoomMenu();
    const QPoint below = level->mapToGlobal(QPoint(0, level->height()));
    menu->popup(below);
    QApplication::processEvents();
    ASSERT_EQ(menu->actions().size(), 6);

    QImage image = viewer.grab().toImage();
    {
        // The enclosing braces end the painter before the image is read and saved below.
        QPainter painter(&image);
        painter.drawImage(viewer.mapFromGlobal(below) * viewer.devicePixelRatio(),
                          menu->grab().toImage());
    }
    // The chart's white boxes are drawn in the body, over the dark backdrop.
    const QPoint centre(image.width() / 2, image.height() / 2 + 20);
    EXPECT_NE(image.pixelColor(centre), QColor::fromRgba(0xFF101216));
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save does not create directories, so docs has to exist first.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/viewer.png")));
    }
    menu->hide();
}

} // namespace
} // namespace orvo
