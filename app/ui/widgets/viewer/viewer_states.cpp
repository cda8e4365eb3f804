#include "ui/widgets/viewer/viewer_states.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kViewerMessageIconSize = 56;
// Each entry is a bar's share of the widget's width. The minimum height set in ViewerSkeletonShape
// counts seven bars, so the number of entries and that 7 must change together.
constexpr double kViewerSkeletonWidths[] = {0.90, 0.72, 0.84, 0.55, 0.80, 0.66, 0.40};
constexpr int kViewerSkeletonBarHeight = 9;
constexpr int kViewerSkeletonBarGap = 11;

// The placeholder shapes: seven bars at the top left, or one page centred.
class ViewerSkeletonShape : public QWidget {
public:
    // An aspect of zero, a negative one or NaN becomes 1.0, which keeps the division by m_aspect
    // below defined.
    ViewerSkeletonShape(bool lines, double aspect, QWidget *parent)
        : QWidget(parent), m_lines(lines), m_aspect(aspect > 0 ? aspect : 1.0)
    {
        setObjectName(lines ? QStringLiteral("viewer-skeleton-lines")
                            : QStringLiteral("viewer-skeleton-page"));
        if (lines) {
            setMaximumSize(640, 200);
            setMinimumHeight(7 * (kViewerSkeletonBarHeight + kViewerSkeletonBarGap));
        } else {
            // The page is fitted into 260 by 340 with its width to height ratio kept. An aspect of
            // 0.5 gives 170 by 340; an aspect of 2.0 would be 680 wide, so the width is cut to 260
            // and the height follows as 130.
            const int height = 340;
            const int width = std::min(260, int(height * m_aspect));
            setFixedSize(width, std::min(340, int(width / m_aspect)));
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::raisedSurface));
        if (!m_lines) {
            painter.drawRoundedRect(rect(), 8, 8);
            return;
        }
        // Bars start at 0, 20, 40 and so on to 120, so the last one ends at 129, inside the
        // minimum height of 140. The radius of 4.5 is half the bar's height and rounds the ends
        // fully.
        int y = 0;
        for (double share : kViewerSkeletonWidths) {
            painter.drawRoundedRect(QRectF(0, y, width() * share, kViewerSkeletonBarHeight), 4.5,
                                    4.5);
            y += kViewerSkeletonBarHeight + kViewerSkeletonBarGap;
        }
    }

private:
    bool m_lines;
    double m_aspect;
};

} // namespace

ViewerMessage::ViewerMessage(const QString &message, const std::optional<QString> &detail,
                             std::function<void()> onOpenInDefaultApp, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-message"));
    auto *column = new QVBoxLayout(this);
    // This stretch and the equal one at the end keep the contents centred vertically at any
    // height.
    column->addStretch(1);
    auto *icon = new QLabel(this);
    icon->setPixmap(design::icon(u"insert_drive_file", design::color(design::Role::muted),
                                 kViewerMessageIconSize)
                        .pixmap(kViewerMessageIconSize, kViewerMessageIconSize));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel *text =
        design::textLabel(message, design::TextRole::titleMedium, this, "viewer-message-text");
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    if (detail) {
        QLabel *more = design::textLabel(*detail, design::TextRole::bodySmall, this,
                                         "viewer-message-detail", design::Role::muted);
        more->setAlignment(Qt::AlignCenter);
        column->addWidget(more);
    }
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    auto *open = new QPushButton(QStringLiteral("Open in default app"), this);
    open->setObjectName(QStringLiteral("viewer-message-open"));
    open->setIcon(design::icon(u"open_in_new", design::color(design::Role::onAccent), 16));
    design::setVariant(open, design::Variant::filledButton);
    // The callback is captured by value because the constructor's parameter is gone by the time of
    // a click. The button is there even without a callback; a click then does nothing.
    connect(open, &QPushButton::clicked, this, [onOpenInDefaultApp] {
        if (onOpenInDefaultApp)
            onOpenInDefaultApp();
    });
    buttonRow->addWidget(open);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addStretch(1);
}

ViewerSkeleton::ViewerSkeleton(bool pageLines, const QString &label, double aspectRatio,
                               QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-skeleton"));
    setAccessibleName(label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    auto *shape = new ViewerSkeletonShape(pageLines, aspectRatio, this);
    // A page gets a stretch above as well as below and so sits in the middle; the bars get only
    // the one below and stay at the top, where text would begin.
    if (!pageLines)
        column->addStretch(1);
    column->addWidget(shape, 0, pageLines ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignHCenter);
    QLabel *caption = design::textLabel(label, design::TextRole::bodySmall, this,
                                        "viewer-skeleton-label", design::Role::muted);
    column->addWidget(caption, 0, pageLines ? Qt::AlignLeft : Qt::AlignHCenter);
    column->addStretch(1);
}

ViewerPartialBanner::ViewerPartialBanner(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    auto *icon = new QLabel(this);
    icon->setPixmap(
        design::icon(u"info_outline", design::color(design::Role::muted), 16).pixmap(16, 16));
    row->addWidget(icon);
    m_text = design::textLabel(QString(), design::TextRole::bodySmall, this, "viewer-banner-text");
    row->addWidget(m_text, 1);
}

// Replaces the whole text; a partial note gets the hint appended, a plain one is shown as given.
// The banner's visibility is not touched here, even for an empty note, so the caller has to show
// or hide it.
void ViewerPartialBanner::setNote(const QString &note, bool partial)
{
    m_text->setText(partial ? note + QStringLiteral(" — open in the app to see everything.")
                            : note);
    m_text->setAccessibleName(m_text->text());
}

QString ViewerPartialBanner::text() const
{
    return m_text->text();
}

} // namespace orvo
