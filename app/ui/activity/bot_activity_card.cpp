/*
 * Draws a fixed-width card listing a bot's recent activity, or a spinner, an empty message or an
 * error when there are no items. setInputs() is the way in for data: it stores the inputs, updates
 * the header and the thin progress bar, and has rebuildBody() remake the body when what it shows
 * has changed. The buttons and row tiles look up their callbacks in the stored inputs at the
 * moment of the click, so new inputs need no reconnecting. A callback is copied before it runs,
 * because the call may come back into setInputs() and replace the one being run.
 */
#include "ui/activity/bot_activity_card.h"

#include "core/text.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "ui/activity/activity_parts.h"
#include "ui/activity/activity_results.h"
#include "ui/activity/activity_style.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kCardRadius = 14;
constexpr int kCardRowGap = 3;
// Glyph size of the empty and error messages; the status glyphs in the rows use 18 instead.
constexpr int kCardIconSize = 22;

// Lines of a label cut after `lines` with an ellipsis on the last.
QString cardElidedLines(const QString &text, const QFont &font, int width, int lines)
{
    // Greedy wrap that backs up one space at a time until the line fits. With room for seven equal
    // letters and two lines, "one two three" starts with cut at 13, falls back to the space at 7,
    // yields "one two" and leaves "three" for the last line. Line breaks in the text become spaces
    // through simplified(); blank text or a line count of zero gives an empty string.
    const QFontMetrics metrics(font);
    QString rest = text.simplified();
    QStringList out;
    while (!rest.isEmpty() && out.size() < lines) {
        // The last permitted line is given the whole remainder, and elidedText() adds the ellipsis
        // only if that is too wide, so text that just fits stays whole.
        if (out.size() == lines - 1) {
            out.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        int cut = rest.size();
        while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > width) {
            const int space = rest.lastIndexOf(QLatin1Char(' '), cut - 1);
            // With no earlier space left, the word itself is shortened one character at a time, so
            // a long unbroken word is split across lines instead of running past the width.
            cut = space > 0 ? space : cut - 1;
        }
        // When not even one character fits, cut ends at 0; taking one character anyway keeps the
        // text moving instead of using up the lines on empty strings.
        if (cut <= 0)
            cut = 1;
        out.append(rest.left(cut));
        // Trimming drops the space the line was cut at, so that the next line starts with a word.
        rest = rest.mid(cut).trimmed();
    }
    return out.join(QLatin1Char('\n'));
}

// A tile that is one tap target: click, Enter or Space.
class CardActivityTile : public QWidget {
public:
    explicit CardActivityTile(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Hover tracking makes Qt repaint the tile when the pointer enters or leaves, which the
        // outline in paintEvent() depends on. Focus changes repaint through QWidget's own focus
        // handlers.
        setAttribute(Qt::WA_Hover);
    }

protected:
    // The tap happens on release, and only inside the tile, so pressing and then dragging off
    // before letting go cancels it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            // Returning without the base call leaves the key press accepted. Other keys go on to
            // QWidget, which ignores them so that the parent gets its turn.
            tap();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the one-pixel outline inside the widget: in a tile 100 wide
        // the path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 and is not
        // clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const bool lit = underMouse() || hasFocus();
        painter.fillPath(path, activity::style::color(activity::style::kRowGrey));
        if (lit) {
            painter.setPen(QPen(design::color(design::Role::accent, 0.5), 1));
            painter.drawPath(path);
        }
    }

private:
    // The local copy also keeps what the callback captured, such as the activity item, alive until
    // the call returns, even if the tile's own copy is destroyed meanwhile.
    void tap()
    {
        const std::function<void()> run = m_onTap; // the card may be rebuilt by the call
        if (run)
            run();
    }
    std::function<void()> m_onTap;
};

} // namespace

BotActivityCard::BotActivityCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bot-activity-card"));
    setAccessibleName(QStringLiteral("Recent bot activity"));
    setFixedWidth(kWidth);
    setMaximumHeight(kMaxHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 10, 10);
    column->setSpacing(8);

    auto *head = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *caption =
        design::textLabel(QStringLiteral("RECENT BOT ACTIVITY"), design::TextRole::labelSmall, this,
                          nullptr, design::Role::muted);
    texts->addWidget(caption);
    m_botName = new activity::OneLineLabel(this);
    m_botName->setObjectName(QStringLiteral("bot-activity-name"));
    QFont bold = design::font(design::TextRole::titleSmall);
    bold.setBold(true);
    m_botName->setFont(bold);
    texts->addWidget(m_botName);
    head->addLayout(texts, 1);
    m_refresh =
        activity::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh recent activity"),
                             this, "bot-activity-refresh");
    // Connected once for the card's lifetime: the callback is looked up at each click, and an
    // unset one makes the click do nothing.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        const std::function<void()> refresh = m_inputs.onRefresh;
        if (refresh)
            refresh();
    });
    head->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(head);

    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(design::cssColor(design::Role::outline)));
    column->addWidget(divider);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    // The stretch gives the body the spare height, so the progress bar and the footer stay at the
    // bottom edge.
    column->addWidget(m_body, 1);

    m_progress = design::thinProgressBar(this, "bot-activity-progress");
    m_progress->setFixedHeight(2);
    m_progress->setAccessibleName(QStringLiteral("Refreshing recent activity"));
    column->addWidget(m_progress);

    auto *foot = new QHBoxLayout;
    foot->addStretch(1);
    m_viewAll = new QPushButton(QStringLiteral("View all activity"), this);
    m_viewAll->setObjectName(QStringLiteral("view-all-bot-activity"));
    m_viewAll->setIcon(design::icon(u"open_in_new", design::color(design::Role::accent), 16));
    design::setVariant(m_viewAll, design::Variant::textButton);
    connect(m_viewAll, &QPushButton::clicked, this, [this] {
        const std::function<void()> viewAll = m_inputs.onViewAll;
        if (viewAll)
            viewAll();
    });
    foot->addWidget(m_viewAll);
    column->addLayout(foot);
    // Must come last, since setInputs() touches the name label, the refresh button, the progress
    // bar and the body layout. m_bodyBuilt is still false here, so the body is built whatever the
    // empty inputs hold.
    setInputs({});
}

void BotActivityCard::setInputs(ChatActivityCard inputs)
{
    // The home hands the card over on every change of the home; the rows are made again only
    // when what they show changed (the loading mark and the error show only without items).
    const bool sameBody = m_bodyBuilt && inputs.items == m_inputs.items &&
                          (!inputs.items.isEmpty() ||
                           (inputs.loading == m_inputs.loading && inputs.error == m_inputs.error));
    // The comparison above has to be done before this move, which replaces the old inputs. Items
    // are shared pointers and compare by address, so a changed item is noticed when it arrives as
    // a new object, not when it is altered in place.
    m_inputs = std::move(inputs);
    m_botName->setText(m_inputs.botName);
    m_refresh->setEnabled(!m_inputs.loading);
    // The bar marks a refresh over rows that are already there; a first load without items is
    // shown by the spinner in the body instead. When loading flips with the same items, this bar
    // and the refresh button change and the rows stay, along with their scroll position.
    m_progress->setVisible(m_inputs.loading && !m_inputs.items.isEmpty());
    if (!sameBody) {
        rebuildBody();
        m_bodyBuilt = true;
    }
    // Takes the size from sizeHint(), so the card grows and shrinks with its body up to
    // kMaxHeight.
    adjustSize();
}

QWidget *BotActivityCard::row(const std::shared_ptr<const BotActivity> &item, QWidget *parent)
{
    const activity::StatusLook look = activity::cardStatus(item->status);
    // A pending item with a planned time shows when it is due. A pending item without one falls
    // back to occurredAt, as do the other statuses.
    const QString time = item->status == u"pending" && item->scheduledFor
                             ? QStringLiteral("Due ") + activity::cardTime(*item->scheduledFor)
                             : activity::cardTime(item->occurredAt);
    // A blank summary becomes an empty string, which leaves it out of both the spoken name and the
    // row's labels.
    const QString summary = text::isBlank(item->summary) ? QString() : item->summary.trimmed();
    // The card's present callback, not the one of the inputs the row was made from: rows outlive
    // the inputs that did not change them.
    auto *tile = new CardActivityTile(
        [this, item] {
            // The lambda holds the item by shared pointer, so the row can still hand it over after
            // the card's list has been replaced.
            const std::function<void(std::shared_ptr<const BotActivity>)> open =
                m_inputs.onOpenItem;
            if (open)
                open(item);
        },
        parent);
    tile->setObjectName(QStringLiteral("bot-activity-item-") + item->id);
    // The focus lands on the tile, not on its labels, so the tile's name carries the row's text:
    // title, status, then the summary if there is one, then the time. The title and summary go in
    // uncut here, unlike in the labels below.
    QStringList spoken{item->title, look.label};
    if (!summary.isEmpty())
        spoken.append(summary);
    spoken.append(time);
    tile->setAccessibleName(spoken.join(QStringLiteral(", ")));
    auto *line = new QHBoxLayout(tile);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(8);
    auto *icon = new QLabel(design::iconGlyph(look.icon), tile);
    icon->setFont(design::iconFont(18));
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(look.color)));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    QFont bold = design::font(design::TextRole::bodySmall);
    bold.setBold(true);
    auto *status = new QLabel(look.label, tile);
    status->setFont(design::font(design::TextRole::labelSmall));
    status->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(look.color)));
    // Starts from the card's 286 and takes off the card's side margins (14 + 10), the tile's (10 +
    // 10), the icon (18), the gap after it (8), the status text and 12 more. A status 50 wide
    // leaves 154 for the title. The status font must be set before sizeHint() is read, or the
    // width is that of another font.
    const int titleWidth = kWidth - 24 - 20 - 18 - 8 - status->sizeHint().width() - 12;
    auto *title = new QLabel(cardElidedLines(item->title, bold, titleWidth, 2), tile);
    title->setObjectName(QStringLiteral("bot-activity-title"));
    title->setFont(bold);
    // The label may have been cut to two lines, so the tooltip carries the full title.
    title->setToolTip(design::plainToolTip(item->title));
    titleRow->addWidget(title, 1, Qt::AlignTop);
    titleRow->addWidget(status, 0, Qt::AlignTop);
    texts->addLayout(titleRow);
    // The same sum without the status, which sits beside the title only: 286 - 24 - 20 - 18 - 8 -
    // 12 = 204.
    const int textWidth = kWidth - 24 - 20 - 18 - 8 - 12;
    if (!summary.isEmpty()) {
        const QFont small = design::font(design::TextRole::bodySmall);
        auto *summaryLabel = new QLabel(cardElidedLines(summary, small, textWidth, 2), tile);
        summaryLabel->setObjectName(QStringLiteral("bot-activity-summary"));
        summaryLabel->setFont(small);
        summaryLabel->setStyleSheet(
            QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
        texts->addWidget(summaryLabel);
    }
    auto *timeLabel = new QLabel(time, tile);
    timeLabel->setObjectName(QStringLiteral("bot-activity-time"));
    timeLabel->setFont(design::font(design::TextRole::labelSmall));
    timeLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
    texts->addWidget(timeLabel);
    line->addLayout(texts, 1);
    return tile;
}

void BotActivityCard::rebuildBody()
{
    // buildBody() returns early from several branches; showing the widgets here covers them all.
    // Spacing entries in the layout have no widget and are passed over.
    buildBody();
    // Shown now rather than after the frame, so that the card's height counts them at once.
    for (int i = 0; i < m_bodyLayout->count(); ++i)
        if (QWidget *widget = m_bodyLayout->itemAt(i)->widget())
            widget->show();
}

void BotActivityCard::buildBody()
{
    // takeAt() returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the tree at once (for the eye and for lookups by key), deleted after the
            // current event, which may be a click of one of its buttons.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // A layout item that has been taken out belongs to the caller. Deleting it frees the entry
        // and leaves the widget to deleteLater().
        delete item;
    }
    // The old scroll area is now due for deletion, so the pointer stays null unless the item list
    // is built again below.
    m_scroll = nullptr;
    // Builds the centred glyph and text shared by the empty and error states. The key becomes the
    // box's object name, and the text is also its accessible name.
    const auto message = [this](const char *icon, const QString &text, const char *key) {
        auto *box = new QWidget(m_body);
        box->setObjectName(QString::fromUtf8(key));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(8, 16, 8, 16);
        auto *glyph = new QLabel(design::iconGlyph(QString::fromUtf8(icon)), box);
        glyph->setFont(design::iconFont(kCardIconSize));
        glyph->setAlignment(Qt::AlignCenter);
        glyph->setStyleSheet(
            QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
        column->addWidget(glyph);
        QLabel *words =
            design::textLabel(text, design::TextRole::bodySmall, box, nullptr, design::Role::muted);
        words->setAlignment(Qt::AlignCenter);
        column->addWidget(words);
        box->setAccessibleName(text);
        m_bodyLayout->addWidget(box);
    };
    // The cases are tried in order: loading without items, nothing at all, an error without items,
    // then the list. Once there are items, neither the loading mark nor the error changes the
    // body.
    const bool items = !m_inputs.items.isEmpty();
    if (m_inputs.loading && !items) {
        auto *spinner = new design::ProgressIndicator(24, m_body);
        spinner->setObjectName(QStringLiteral("bot-activity-loading"));
        spinner->setAccessibleName(QStringLiteral("Loading recent activity"));
        m_bodyLayout->addSpacing(24);
        m_bodyLayout->addWidget(spinner, 0, Qt::AlignCenter);
        m_bodyLayout->addSpacing(24);
        return;
    }
    if (!items && !m_inputs.error) {
        message("history",
                QStringLiteral("No bot activity yet. Completed and scheduled actions will appear "
                               "here."),
                "bot-activity-empty");
        return;
    }
    if (!items) {
        // The branch above has returned if there is no error, so the optional has a value here.
        message("error_outline", *m_inputs.error, "bot-activity-error");
        return;
    }
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("bot-activity-list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent backgrounds let the rounded surface painted by the card show behind the rows.
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 4, 0);
    m_rowsLayout->setSpacing(kCardRowGap);
    for (const std::shared_ptr<const BotActivity> &item : std::as_const(m_inputs.items))
        if (item)
            m_rowsLayout->addWidget(row(item, m_rows));
    // Takes up the spare height, so a few rows stay at the top instead of spreading out.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    // As tall as the rows, until the card reaches its height.
    m_rows->adjustSize();
    // The cap is 480 - 130 = 350. Rows 200 tall ask for 200 and need no scrolling; rows 900 tall
    // ask for 350 and the rest scrolls.
    m_scroll->setMinimumHeight(std::min(m_rows->sizeHint().height(), kMaxHeight - 130));
    m_bodyLayout->addWidget(m_scroll);
}

QSize BotActivityCard::sizeHint() const
{
    // The layout's own hint may be taller than the card is allowed to be, so the height is capped
    // here and the width is pinned to kWidth.
    const QSize hint = QWidget::sizeHint();
    return QSize(kWidth, std::min(hint.height(), kMaxHeight));
}

void BotActivityCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The same half-pixel inset as in the tiles. The area outside the rounded corners is left
    // unpainted.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(path, design::color(design::Role::surface));
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    painter.drawPath(path);
}

} // namespace orvo
