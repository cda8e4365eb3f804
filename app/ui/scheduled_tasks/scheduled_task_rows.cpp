/*
 * Builds the rows of a bot's scheduled-task group and works out their heights without building
 * them. botTaskGroupLines() turns one group's inputs into a list of lines, where a key, a
 * signature, a height function and a build function describe a row; BotTaskGroup builds those
 * lines into widgets at once. Each row constructor has a height function that repeats its layout
 * arithmetic, so a change to one needs the same change in the other. Both sides draw on the same
 * constants and, for series rows, on one SeriesRowLook. The height functions read style-dependent
 * sizes from a single static RowMeasures, which rowMeasures() has to fill first.
 */
#include "ui/scheduled_tasks/scheduled_task_rows.h"

#include "core/json.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/scheduled_tasks/scheduled_task_texts.h"
#include "ui/widgets/bot_avatar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace orvo {
namespace {

constexpr int kCardRadius = 12;
constexpr int kSpinnerSize = 14;
constexpr double kTint = 0.12;
// The rows' layout, shared by building and measuring.
constexpr QMargins kRowMargins(14, 12, 10, 12);
constexpr int kRowSpacing = 12;
constexpr int kRowIcon = 20;
constexpr int kTextSpacing = 3;
constexpr int kChipSpacing = 4;
constexpr int kActionSpacing = 2;
constexpr int kFromSeriesIcon = 14;
constexpr int kWhenSpacing = 4;
constexpr int kAvatarSize = 28;
constexpr int kHeaderSpacing = 10;
const QString kNoTasks = QStringLiteral("No tasks for this teammate.");
const QString kRepeatingOff = QStringLiteral("Repeating tasks are turned off on this server.");

// Plain text keeps a prompt that contains markup literal, and it is also what TextMeasure assumes:
// rich text or a label without word wrap would no longer match the measured height.
QLabel *wrappedLabel(const QString &text, design::TextRole role, QWidget *parent,
                     std::optional<design::Role> color = std::nullopt)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    // Through the palette: a style sheet of its own would cost each of a list's labels a style.
    if (color) {
        // The palette is copied after the text style is applied, so only the text colour changes
        // and whatever else the style put in the palette stays.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, design::color(*color));
        label->setPalette(palette);
    }
    return label;
}

// The fixed size is what lets the height functions count an icon as exactly `size` pixels, without
// asking the widget.
QLabel *iconLabel(QStringView name, design::Role color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(color), size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// The buttons show only an icon, so the tooltip doubles as the accessible name. rowMeasures() also
// builds one with empty texts to learn the size of them all.
QToolButton *actionButton(const QString &key, QStringView icon, const QString &tooltip,
                          QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

// Stands in for a row's action buttons while a change is being saved. The height functions count
// it as a square of kSpinnerSize.
QWidget *savingSpinner(QWidget *parent)
{
    auto *spinner = new design::ProgressIndicator(kSpinnerSize, parent);
    spinner->setObjectName(QStringLiteral("scheduled-saving"));
    spinner->setAccessibleName(QStringLiteral("Saving"));
    return spinner;
}

// Heights of a plain-text label of one font, as QLabel finds them: one text measure per text,
// and a second only when it has to wrap.
class TextMeasure {
public:
    explicit TextMeasure(const QFont &font) : m_metrics(font) {}
    // Size of the text when only its own line breaks split it. Results are kept per text; once
    // more than kMostKept are held, the whole cache is dropped and refilled on demand, which
    // bounds memory without tracking which entries are old.
    QSize natural(const QString &text) const
    {
        auto found = m_natural.constFind(text);
        if (found != m_natural.cend())
            return *found;
        if (m_natural.size() > kMostKept)
            m_natural.clear();
        const QSize size =
            m_metrics.boundingRect(QRect(0, 0, kUnbounded, kUnbounded), kFlags, text).size();
        m_natural.insert(text, size);
        return size;
    }
    // A text whose natural size is 300 by 16 has height 16 at width 400 straight from the cache;
    // at width 200 it is laid out again, and that second result is not kept. The width is raised
    // to at least 1 because a narrow row can leave zero or fewer pixels for its texts.
    int wrappedHeight(const QString &text, int width) const
    {
        const QSize size = natural(text);
        if (size.width() <= width)
            return size.height();
        return m_metrics.boundingRect(QRect(0, 0, std::max(width, 1), 2000), kFlags, text).height();
    }

private:
    // These flags have to agree with what wrappedLabel() sets up, a left-aligned label with word
    // wrap; otherwise measured and real heights drift apart.
    static constexpr int kFlags = Qt::AlignLeft | Qt::TextExpandTabs | Qt::TextWordWrap;
    static constexpr int kUnbounded = 1 << 20;
    static constexpr qsizetype kMostKept = 20000;
    QFontMetrics m_metrics;
    // Mutable because the const measuring calls fill it. It needs no clearing on a font change,
    // since rowMeasures() then replaces the whole TextMeasure.
    mutable QHash<QString, QSize> m_natural;
};

// What the style makes of the rows' controls and fonts, read once from a prototype of each and
// kept while the style, its sheet and the application font stay.
struct RowMeasures {
    QSize actionButton;
    QSize openChat;
    QSize refresh;
    int pastToggleHeight = 0;
    int headingHeight = 0;
    int nameHeight = 0;
    int countHeight = 0;
    int cardSpacing = 0;
    QSize chipExtra; // a chip's size beyond its text
    // The three text measures are null until rowMeasures() has run; `title` also serves there as
    // the sign that the struct is filled.
    std::unique_ptr<TextMeasure> title;
    std::unique_ptr<TextMeasure> subtitle;
    std::unique_ptr<TextMeasure> chip;

    // Works for any label because a chip's padding is the same whatever its text. Chips don't
    // wrap, so the natural size is enough.
    QSize chipSize(const QString &label) const { return chip->natural(label) + chipExtra; }
};

// Reads the font from a throwaway label. ensurePolished() applies the style now instead of at
// first show; without it font() could still return the font from before the style took effect.
QFont roleFont(design::TextRole role)
{
    QLabel label;
    design::applyTextStyle(&label, role);
    label.ensurePolished();
    return label.font();
}

// Hands out the single instance without checking it. Callers that use it directly, such as
// seriesRowHeight(), rely on rowMeasures() having run before, as the text measures are null until
// then. Its address never changes, so references to it stay good and see the new values after a
// refill.
RowMeasures &storedMeasures()
{
    static RowMeasures measures;
    return measures;
}

// The stored measures, read again first when the style changed.
const RowMeasures &rowMeasures()
{
    RowMeasures &measures = storedMeasures();
    // The style, sheet and font that the stored measures were taken under. The style is compared
    // by address, the other two by value.
    static QStyle *style = nullptr;
    static QString sheet;
    static QFont font;
    if (measures.title && style == QApplication::style() && sheet == qApp->styleSheet() &&
        font == QApplication::font())
        return measures;
    style = QApplication::style();
    sheet = qApp->styleSheet();
    font = QApplication::font();
    // Parent of all the prototypes below. It is never shown, and its destruction at the end of the
    // function deletes them; only sizes and fonts are kept.
    QWidget holder;
    measures.actionButton = actionButton({}, u"close", {}, &holder)->sizeHint();
    auto *openChat = new QPushButton(QStringLiteral("Open chat"), &holder);
    design::setVariant(openChat, design::Variant::textButton);
    measures.openChat = openChat->sizeHint();
    auto *refresh = new QPushButton(QStringLiteral("Refresh"), &holder);
    design::setVariant(refresh, design::Variant::textButton);
    measures.refresh = refresh->sizeHint();
    // The count in the text doesn't matter here, as only the height is kept and the toggle is a
    // single line.
    measures.pastToggleHeight = pastSeriesToggle(0, &holder)->sizeHint().height();
    measures.headingHeight =
        (new ListHeading(QStringLiteral("Repeating"), &holder))->sizeHint().height();
    auto *name = new QLabel(QStringLiteral("Nova"), &holder);
    design::applyTextStyle(name, design::TextRole::titleSmall);
    measures.nameHeight = name->sizeHint().height();
    auto *count = new QLabel(QStringLiteral("0"), &holder);
    design::applyTextStyle(count, design::TextRole::calmSubtitle);
    measures.countHeight = count->sizeHint().height();
    auto *card = new QWidget(&holder);
    // The spacing a layout gets from the style when nobody sets it. The load error card in
    // botTaskGroupLines() leaves its spacing at that default, so its height needs this number.
    measures.cardSpacing = (new QHBoxLayout(card))->spacing();
    const QString sample = QStringLiteral("Active");
    auto *chip = new SeriesChip(sample, design::Role::accent, &holder);
    measures.chip = std::make_unique<TextMeasure>(chip->font());
    // What remains of a chip's size hint once the text is taken off. The 2px 8px padding in the
    // chip's style sheet accounts for 16 of the width and 4 of the height. StatusBadge keeps the
    // same padding, so this holds for it too.
    measures.chipExtra = chip->sizeHint() - measures.chip->natural(sample);
    measures.title = std::make_unique<TextMeasure>(roleFont(design::TextRole::calmRowTitle));
    measures.subtitle = std::make_unique<TextMeasure>(roleFont(design::TextRole::calmRowSubtitle));
    return measures;
}

// What a series row shows, found once for building and measuring it alike.
struct SeriesRowLook {
    // The first three flags exclude one another: a closed series is neither awaiting nor changing,
    // and one awaiting approval doesn't count as having a pending change. `waiting` is true for
    // either of the last two and brings the "Open chat" button.
    bool closed = false;
    bool awaiting = false;
    bool pendingChange = false;
    bool waiting = false;
    QString schedule;
    QString origin;
    QString note;
    QString noteKey;
    scheduled_tasks::ChipLook chip;
    bool waitingChip = false;
    int buttons = 0; // action buttons, when not busy
};

// Decides everything about a series row that depends on its state, so that the constructor and the
// height function can't choose differently.
SeriesRowLook seriesRowLook(const CalendarDisplay &display, const SeriesRowInputs &inputs)
{
    const ScheduleSeries &series = inputs.series;
    SeriesRowLook look;
    look.closed = series.isClosed();
    look.awaiting = series.awaitingApproval() && !look.closed;
    // A pending change that is present but isn't a JSON object, such as a JSON null, counts as
    // none.
    look.pendingChange =
        !look.awaiting && !look.closed && series.pendingChange && series.pendingChange->is_object();
    look.waiting = look.awaiting || look.pendingChange;
    look.schedule = scheduled_tasks::seriesScheduleLine(display, series);
    look.origin = scheduled_tasks::seriesOrigin(series);
    if (look.awaiting) {
        look.note = inputs.botName + QStringLiteral(" asks to start this task. Choose Allow or "
                                                    "Don't allow in the chat.");
        // Only a prefix; the row appends the series id to form the note label's object name.
        look.noteKey = QStringLiteral("series-waiting-");
    } else if (look.pendingChange) {
        look.note = inputs.botName + QStringLiteral(" wants to change this task: ") +
                    scheduled_tasks::describePendingSeriesChange(display, series) +
                    QStringLiteral(". Choose Allow or Don't allow in the chat; editing it "
                                   "yourself replaces the request.");
        look.noteKey = QStringLiteral("series-pending-change-");
    }
    look.chip = scheduled_tasks::seriesStateChip(series);
    // Comes out true just for a pending change. A series awaiting approval gets the note and the
    // chat button but no second chip.
    look.waitingChip = look.waiting && !series.awaitingApproval();
    if (!look.closed)
        look.buttons = series.awaitingApproval() ? 1 : 3;
    return look;
}

// Follows the SeriesRow layout: icon, texts, chips and actions side by side, where the texts get
// what the others leave. At width 400 with a 60 pixel chip, 400 - 14 - 10 - 20 - 12 - 12 - 60
// leaves 272; three buttons of 32 with two gaps of 2 take 100 plus 12 of spacing, so the texts
// wrap at 160. rowMeasures() must have run before.
int seriesRowHeight(const SeriesRowLook &look, const SeriesRowInputs &inputs, int width)
{
    const RowMeasures &m = storedMeasures();
    QSize chips = m.chipSize(look.chip.label);
    if (look.waitingChip) {
        const QSize second = m.chipSize(QStringLiteral("Waiting for your OK"));
        // The two chips are stacked, so the column is as wide as the wider one and as high as both
        // plus the gap.
        chips = QSize(std::max(chips.width(), second.width()),
                      chips.height() + kChipSpacing + second.height());
    }
    // A default QSize is -1 by -1. For a closed series it stays that way, and its height of -1
    // can't win the maximum at the end.
    QSize actions;
    if (!look.closed)
        actions =
            inputs.busy
                ? QSize(kSpinnerSize, kSpinnerSize)
                : QSize(look.buttons * m.actionButton.width() + (look.buttons - 1) * kActionSpacing,
                        m.actionButton.height());
    int textWidth = width - kRowMargins.left() - kRowMargins.right() - kRowIcon - kRowSpacing -
                    kRowSpacing - chips.width();
    if (!look.closed)
        textWidth -= kRowSpacing + actions.width();
    // Adds up the text column from top to bottom in the order the constructor fills it. The note
    // and the chat button each bring their own gap, only when they are present.
    int texts = m.title->wrappedHeight(inputs.series.prompt, textWidth) + kTextSpacing +
                m.subtitle->wrappedHeight(look.schedule, textWidth) + kTextSpacing +
                m.subtitle->wrappedHeight(look.origin, textWidth);
    if (!look.note.isEmpty())
        texts += kTextSpacing + m.subtitle->wrappedHeight(look.note, textWidth);
    if (look.waiting)
        texts += kTextSpacing + m.openChat.height();
    // The tallest column sets the height. With the icon as the tallest, a row comes to 12 + 12 +
    // 20 = 44, which is the lowest it can be.
    return kRowMargins.top() + kRowMargins.bottom() +
           std::max({kRowIcon, texts, chips.height(), actions.height()});
}

// The same arithmetic for a TaskRow. The caller passes the date label in, so a line measured at
// several widths formats it once. Whether onCancel is set decides if a cancel column is counted,
// just as it decides in the constructor whether one is built.
int taskRowHeight(const TaskRowInputs &inputs, const QString &date, int width, const RowMeasures &m)
{
    const ScheduledTask &task = inputs.task;
    const QSize badge = m.chipSize(scheduled_tasks::statusLabel(task));
    QSize cancel;
    if (inputs.onCancel)
        cancel = inputs.busy ? QSize(kSpinnerSize, kSpinnerSize) : m.actionButton;
    int textWidth = width - kRowMargins.left() - kRowMargins.right() - kRowIcon - kRowSpacing -
                    kRowSpacing - badge.width();
    if (inputs.onCancel)
        textWidth -= kRowSpacing + cancel.width();
    const int fromSeries = task.seriesId ? kFromSeriesIcon : 0;
    // The icon of a task from a series and its gap take 14 + 4 = 18 pixels from the date's width,
    // and the line is never lower than that icon.
    const int when = std::max(
        fromSeries, m.subtitle->wrappedHeight(
                        date, textWidth - (task.seriesId ? kFromSeriesIcon + kWhenSpacing : 0)));
    const int texts = m.title->wrappedHeight(task.prompt, textWidth) + kTextSpacing + when;
    return kRowMargins.top() + kRowMargins.bottom() +
           std::max({kRowIcon, texts, badge.height(), cancel.height()});
}

// Hashes the parts in order, so equal parts give equal signatures within a run of the program. A
// value that a row newly shows or passes on has to join that row's parts; otherwise the signature
// stays the same when the value changes.
std::size_t signatureOf(const QStringList &parts)
{
    return qHashRange(parts.cbegin(), parts.cend());
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The font is set on the widget and not in the style sheet, so rowMeasures() can read it from one
// chip and measure all labels with it.
SeriesChip::SeriesChip(const QString &label, design::Role color, QWidget *parent)
    : QLabel(label, parent)
{
    setTextFormat(Qt::PlainText);
    QFont f = font();
    // Integer arithmetic from left to right: 36 / 3 gives 12 pixels. Grouping it as 9 * (4 / 3)
    // would give 9.
    f.setPixelSize(9 * 4 / 3); // 9 points
    setFont(f);
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                 "padding: 2px 8px; }")
                      .arg(design::cssColor(color), design::cssColor(color, kTint)));
    setAccessibleName(label);
}

// The base class already styles both cases, but with one role for text and background. A task that
// isn't pending is restyled here because its background comes from a different role than its text.
// The padding must stay equal to the base's, since chipSize() assumes one padding for all chips.
StatusBadge::StatusBadge(const ScheduledTask &task, QWidget *parent)
    : SeriesChip(scheduled_tasks::statusLabel(task),
                 task.status == u"pending" ? design::Role::accent : design::Role::muted, parent)
{
    if (task.status != u"pending")
        setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                     "padding: 2px 8px; }")
                          .arg(design::cssColor(design::Role::muted),
                               design::cssColor(design::Role::inactiveStatus, kTint)));
}

ListHeading::ListHeading(const QString &label, QWidget *parent) : QLabel(label, parent)
{
    QFont f = font();
    // 40 / 3 is cut to 13 pixels.
    f.setPixelSize(10 * 4 / 3);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    setFont(f);
    setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
}

// The equal stretches above and below keep the icon, title and message together in the vertical
// middle. The accessible name joins both texts so that they are read as one message.
PageMessage::PageMessage(const QString &icon, const QString &title, const QString &message,
                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scheduled-page-message"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *glyph = iconLabel(icon, design::Role::muted, 40, this);
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto *heading = wrappedLabel(title, design::TextRole::titleSmall, this);
    heading->setObjectName(QStringLiteral("scheduled-page-message-title"));
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    auto *text = wrappedLabel(message, design::TextRole::bodySmall, this, design::Role::muted);
    text->setObjectName(QStringLiteral("scheduled-page-message-text"));
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    setAccessibleName(title + QStringLiteral(". ") + message);
}

TaskCard::TaskCard(QWidget *parent) : QWidget(parent) {}

// The half-pixel inset puts the centre of the 1 pixel line on pixel centres, which keeps it sharp
// and inside the widget. The focus ring is drawn second on the same path, so it covers the outline
// instead of adding to it. Among the rows here, TaskRow sets a focus policy on itself; SeriesRow
// leaves focus to its buttons.
void TaskCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    painter.setBrush(design::color(design::Role::taskCardFill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                            kCardRadius);
    if (hasFocus()) {
        painter.setPen(QPen(design::color(design::Role::accent), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                                kCardRadius);
    }
}

// `inputs` is moved into the member first, so everything after reads m_inputs. The button handlers
// read it too, at the time of the click, and therefore need no copies of their own. Any widget,
// spacing or condition changed here has to be changed in seriesRowHeight() as well.
SeriesRow::SeriesRow(const CalendarDisplay &display, SeriesRowInputs inputs, QWidget *parent)
    : TaskCard(parent), m_inputs(std::move(inputs))
{
    const ScheduleSeries &series = m_inputs.series;
    const QString &id = series.id;
    setObjectName(QStringLiteral("series-row-") + id);
    const SeriesRowLook look = seriesRowLook(display, m_inputs);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kRowMargins);
    layout->setSpacing(kRowSpacing);
    layout->addWidget(iconLabel(u"repeat", design::Role::accent, kRowIcon, this), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    auto *prompt = wrappedLabel(series.prompt, design::TextRole::calmRowTitle, this);
    prompt->setObjectName(QStringLiteral("series-prompt-") + id);
    texts->addWidget(prompt);
    auto *scheduleLine =
        wrappedLabel(look.schedule, design::TextRole::calmRowSubtitle, this, design::Role::muted);
    scheduleLine->setObjectName(QStringLiteral("series-schedule-") + id);
    texts->addWidget(scheduleLine);
    auto *originLine =
        wrappedLabel(look.origin, design::TextRole::calmRowSubtitle, this, design::Role::muted);
    originLine->setObjectName(QStringLiteral("series-origin-") + id);
    texts->addWidget(originLine);
    if (!look.note.isEmpty()) {
        auto *label = wrappedLabel(look.note, design::TextRole::calmRowSubtitle, this,
                                   design::Role::waitingForUser);
        label->setObjectName(look.noteKey + id);
        texts->addWidget(label);
    }
    if (look.waiting) {
        auto *openChat = new QPushButton(QStringLiteral("Open chat"), this);
        openChat->setObjectName(QStringLiteral("series-open-chat-") + id);
        design::setVariant(openChat, design::Variant::textButton);
        connect(openChat, &QPushButton::clicked, this, [this] {
            if (m_inputs.onOpenChat)
                m_inputs.onOpenChat();
        });
        texts->addWidget(openChat, 0, Qt::AlignLeft);
    }
    // The stretch factor of 1 gives the texts all the width the other columns leave, which is the
    // width seriesRowHeight() computes for wrapping.
    layout->addLayout(texts, 1);

    auto *chips = new QVBoxLayout;
    chips->setSpacing(kChipSpacing);
    auto *chip = new SeriesChip(look.chip.label, look.chip.color, this);
    chip->setObjectName(QStringLiteral("series-state-") + id);
    chips->addWidget(chip, 0, Qt::AlignRight);
    if (look.waitingChip) {
        auto *second = new SeriesChip(QStringLiteral("Waiting for your OK"),
                                      design::Role::waitingForUser, this);
        second->setObjectName(QStringLiteral("series-waiting-chip-") + id);
        chips->addWidget(second, 0, Qt::AlignRight);
    }
    // Takes up the spare height so that the chips stay at the top of a tall row.
    chips->addStretch(1);
    layout->addLayout(chips);

    if (!look.closed) {
        auto *actions = new QHBoxLayout;
        actions->setSpacing(kActionSpacing);
        if (m_inputs.busy) {
            actions->addWidget(savingSpinner(this));
        } else {
            // A series still awaiting approval can only be cancelled; pausing and editing are
            // offered once it no longer waits.
            if (!series.awaitingApproval()) {
                const bool paused = series.isPaused();
                auto *pause = actionButton(
                    QStringLiteral("series-pause-") + id, paused ? u"play_arrow" : u"pause",
                    paused ? QStringLiteral("Resume") : QStringLiteral("Pause"), this);
                // Pausing a running series works even while repeating tasks are turned off on the
                // server; resuming one needs them turned on, and so does editing.
                pause->setEnabled(!paused || m_inputs.repeatingEnabled);
                connect(pause, &QToolButton::clicked, this, [this] {
                    if (m_inputs.onPauseOrResume)
                        m_inputs.onPauseOrResume();
                });
                actions->addWidget(pause);
                auto *edit = actionButton(QStringLiteral("series-edit-") + id, u"edit",
                                          QStringLiteral("Edit"), this);
                edit->setEnabled(m_inputs.repeatingEnabled);
                connect(edit, &QToolButton::clicked, this, [this] {
                    if (m_inputs.onEdit)
                        m_inputs.onEdit();
                });
                actions->addWidget(edit);
            }
            auto *cancel = actionButton(QStringLiteral("series-cancel-") + id, u"close",
                                        QStringLiteral("Cancel repeating task"), this);
            connect(cancel, &QToolButton::clicked, this, [this] {
                if (m_inputs.onCancel)
                    m_inputs.onCancel();
            });
            actions->addWidget(cancel);
        }
        layout->addLayout(actions);
    }
    setAccessibleName(series.prompt);
    // The note comes last and may be empty; trimmed() then removes the line break that join()
    // leaves at the end.
    setAccessibleDescription(
        QStringList{look.schedule, look.chip.label, look.origin, look.note}.join(u'\n').trimmed());
}

int SeriesRow::heightFor(const CalendarDisplay &display, const SeriesRowInputs &inputs, int width)
{
    // Called for its effect: it fills or refreshes the stored measures that seriesRowHeight()
    // reads unchecked. Without it, a first call would use null text measures.
    rowMeasures();
    return seriesRowHeight(seriesRowLook(display, inputs), inputs, width);
}

// The whole card acts as a button: it takes focus by click and Tab, and the mouse and key handlers
// below call onOpen. Layout changes here belong in taskRowHeight() too.
TaskRow::TaskRow(const CalendarDisplay &display, TaskRowInputs inputs, QWidget *parent)
    : TaskCard(parent), m_inputs(std::move(inputs))
{
    const ScheduledTask &task = m_inputs.task;
    setObjectName(QStringLiteral("task-row-") + task.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kRowMargins);
    layout->setSpacing(kRowSpacing);
    layout->addWidget(iconLabel(u"schedule", design::Role::accent, kRowIcon, this), 0,
                      Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    texts->addWidget(wrappedLabel(task.prompt, design::TextRole::calmRowTitle, this));
    auto *when = new QHBoxLayout;
    when->setSpacing(kWhenSpacing);
    if (task.seriesId) {
        QLabel *fromSeries = iconLabel(u"repeat", design::Role::muted, kFromSeriesIcon, this);
        fromSeries->setObjectName(QStringLiteral("task-from-series"));
        fromSeries->setAccessibleName(QStringLiteral("From a repeating task"));
        when->addWidget(fromSeries);
    }
    const QString date = scheduled_tasks::dateLabel(display, task.runAt.toLocal());
    when->addWidget(
        wrappedLabel(date, design::TextRole::calmRowSubtitle, this, design::Role::muted), 1);
    texts->addLayout(when);
    layout->addLayout(texts, 1);
    auto *badge = new StatusBadge(task, this);
    badge->setObjectName(QStringLiteral("task-status-") + task.id);
    layout->addWidget(badge, 0, Qt::AlignTop);
    // An empty onCancel means that the task can't be cancelled, so neither button nor spinner
    // appears, even when busy is set.
    if (m_inputs.onCancel) {
        if (m_inputs.busy) {
            layout->addWidget(savingSpinner(this));
        } else {
            auto *cancel = actionButton(QStringLiteral("task-cancel-") + task.id, u"close",
                                        QStringLiteral("Cancel task"), this);
            // No check is needed before the call, as this button exists only when onCancel is set.
            connect(cancel, &QToolButton::clicked, this, [this] { m_inputs.onCancel(); });
            layout->addWidget(cancel);
        }
    }
    setAccessibleName(task.prompt);
    QStringList description = {date, badge->text()};
    if (task.seriesId)
        description << QStringLiteral("From a repeating task");
    setAccessibleDescription(description.join(u'\n'));
}

int TaskRow::heightFor(const CalendarDisplay &display, const TaskRowInputs &inputs, int width)
{
    return taskRowHeight(inputs, scheduled_tasks::dateLabel(display, inputs.task.runAt.toLocal()),
                         width, rowMeasures());
}

// A press with another button clears the flag, so a left release afterwards doesn't count as a
// tap.
void TaskRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    TaskCard::mousePressEvent(event);
}

void TaskRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs press and release of the left button with the pointer still over the row, so
    // dragging off the card before letting go cancels it.
    const bool tap =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    m_pressed = false;
    // The row has to outlive this callback, because the base handler still runs on it afterwards.
    if (tap && m_inputs.onOpen)
        m_inputs.onOpen();
    TaskCard::mouseReleaseEvent(event);
}

void TaskRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        m_inputs.onOpen) {
        m_inputs.onOpen();
        // Returning without the base handler leaves the event accepted, so the key press doesn't
        // travel on to the parent widget.
        return;
    }
    TaskCard::keyPressEvent(event);
}

// Starts out collapsed. The accessible name is taken from the text, so the count is set before it.
QToolButton *pastSeriesToggle(int count, QWidget *parent)
{
    auto *toggle = new QToolButton(parent);
    toggle->setObjectName(QStringLiteral("repeating-past-toggle"));
    toggle->setText(QStringLiteral("Past (%1)").arg(count));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAccessibleName(toggle->text());
    design::setVariant(toggle, design::Variant::textButton);
    showPastSeriesToggleOpen(toggle, false);
    return toggle;
}

// Changes only the toggle's looks. The caller keeps the expanded state and shows or hides the rows
// itself.
void showPastSeriesToggleOpen(QToolButton *toggle, bool expanded)
{
    toggle->setIcon(design::icon(expanded ? u"expand_less" : u"expand_more",
                                 design::color(design::Role::muted), 18));
    toggle->setAccessibleDescription(expanded ? QStringLiteral("Expanded")
                                              : QStringLiteral("Collapsed"));
}

// Takes over the rows: they are reparented here and deleted along with this widget. Collapsing
// comes last because it needs the toggle and hides each row explicitly, which keeps them hidden
// when the group is shown.
PastSeries::PastSeries(QList<QWidget *> rows, QWidget *parent)
    : QWidget(parent), m_rows(std::move(rows))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTaskGroupSpacing);
    m_toggle = pastSeriesToggle(int(m_rows.size()), this);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    for (QWidget *row : m_rows) {
        row->setParent(this);
        layout->addWidget(row);
    }
    setExpanded(false);
}

void PastSeries::setExpanded(bool expanded)
{
    m_expanded = expanded;
    showPastSeriesToggleOpen(m_toggle, expanded);
    for (QWidget *row : m_rows)
        row->setVisible(expanded);
}

// Leaves out the pending and dispatching tasks of a series that is still open, as that series has
// a row of its own. If open series S has a pending and a finished task, only the finished one is
// shown; once S is closed, or when no series page is given, both are. The result is ordered by run
// time.
QList<ScheduledTask> shownTasks(const QList<ScheduledTask> &tasks,
                                const std::optional<ScheduleSeriesPage> &series)
{
    QSet<QString> open;
    if (series)
        for (const ScheduleSeries &entry : series->series)
            if (!entry.isClosed())
                open.insert(entry.id);
    QList<ScheduledTask> shown;
    for (const ScheduledTask &task : tasks) {
        const bool waitingInSeries = task.seriesId && open.contains(*task.seriesId) &&
                                     (task.status == u"pending" || task.isDispatching());
        if (!waitingInSeries)
            shown << task;
    }
    // Stable, so tasks with the same run time keep the order they came in.
    std::stable_sort(
        shown.begin(), shown.end(),
        [](const ScheduledTask &a, const ScheduledTask &b) { return a.runAt.isBefore(b.runAt); });
    return shown;
}

// The lines come in display order: header, notices, open series, then the load error or the tasks
// or the empty text, and last the past toggle with the closed series. The closures hold copies of
// what they need, so the lines can outlive `inputs`. The bot must not be null.
QList<TaskGroupLine> botTaskGroupLines(const CalendarDisplay &display,
                                       const BotTaskGroupInputs &inputs)
{
    // Refreshes the measures once for all lines. The height closures capture this reference to the
    // static struct, so they stay valid after the return, but they don't check for a style change
    // themselves.
    const RowMeasures &m = rowMeasures();
    const BotPtr bot = inputs.bot;
    QList<ScheduleSeries> open;
    QList<ScheduleSeries> closed;
    if (inputs.series)
        for (const ScheduleSeries &series : inputs.series->series)
            (series.isClosed() ? closed : open) << series;
    const QList<ScheduledTask> tasks = shownTasks(inputs.tasks, inputs.series);
    const bool repeatingEnabled = inputs.series && inputs.series->enabled;
    QList<TaskGroupLine> lines;

    // Counts open series and shown tasks. With two open series, three shown tasks and four closed
    // series the header says 5. The shown tasks count even when a load error takes their place
    // below.
    const int count = int(open.size() + tasks.size());
    TaskGroupLine header;
    header.key = QStringLiteral("task-group-header");
    // The avatar receives the whole bot record, and the record's address stands in for it here:
    // another record gives another signature even if the name is the same.
    header.signature =
        signatureOf({bot->name, QString::number(reinterpret_cast<quintptr>(bot.get())),
                     QString::number(count)});
    header.height = [&m](int) { return std::max({kAvatarSize, m.nameHeight, m.countHeight}); };
    header.build = [bot, count](QWidget *parent) -> QWidget * {
        auto *line = new QWidget(parent);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kHeaderSpacing);
        auto *avatar = new BotAvatar(line);
        avatar->setInputs({*bot, kAvatarSize});
        row->addWidget(avatar);
        auto *name = new QLabel(bot->name, line);
        name->setObjectName(QStringLiteral("task-group-name-") + bot->id);
        design::applyTextStyle(name, design::TextRole::titleSmall);
        row->addWidget(name);
        auto *countLabel = new QLabel(QString::number(count), line);
        countLabel->setObjectName(QStringLiteral("task-group-count-") + bot->id);
        countLabel->setAccessibleName(QStringLiteral("%1 tasks").arg(count));
        design::applyTextStyle(countLabel, design::TextRole::calmSubtitle);
        row->addWidget(countLabel);
        row->addStretch(1);
        return line;
    };
    lines << header;

    // Adds a line that is a single wrapped label. The colour isn't part of the signature, because
    // each key used below comes with one fixed colour.
    const auto textLine = [&](const QString &key, const QString &objectName, const QString &text,
                              design::Role color) {
        TaskGroupLine line;
        line.key = key;
        line.signature = signatureOf({text, objectName});
        line.height = [&m, text](int width) { return m.subtitle->wrappedHeight(text, width); };
        line.build = [text, objectName, color](QWidget *parent) -> QWidget * {
            QLabel *label = wrappedLabel(text, design::TextRole::calmRowSubtitle, parent, color);
            label->setObjectName(objectName);
            return label;
        };
        lines << line;
    };
    // The text is part of the key, so the two headings of a group don't clash.
    const auto heading = [&](const QString &text) {
        TaskGroupLine line;
        line.key = QStringLiteral("heading-") + text;
        line.signature = signatureOf({text});
        line.height = [&m](int) { return m.headingHeight; };
        line.build = [text](QWidget *parent) -> QWidget * { return new ListHeading(text, parent); };
        lines << line;
    };
    // Shown only when a series page is there and says that repeating is off. A missing page adds
    // no banner; the error line below is independent of it.
    if (inputs.series && !inputs.series->enabled)
        textLine(QStringLiteral("repeating-disabled-banner"),
                 QStringLiteral("repeating-disabled-banner"), kRepeatingOff,
                 design::Role::waitingForUser);
    if (inputs.seriesError)
        textLine(QStringLiteral("repeating-load-error"), QStringLiteral("repeating-load-error"),
                 *inputs.seriesError, design::Role::waitingForUser);

    // Keys stay unique when a list repeats an id.
    QSet<QString> keys;
    // The first use of a key keeps it plain, and later ones are numbered from 2: "task-row-7",
    // "task-row-7#2", "task-row-7#3". The numbers follow the order of the calls, so lines have to
    // be made in display order.
    const auto uniqueKey = [&keys](QString key) {
        const QString base = key;
        for (int n = 2; keys.contains(key); ++n)
            key = base + u'#' + QString::number(n);
        keys.insert(key);
        return key;
    };
    const auto seriesLine = [&](const ScheduleSeries &series) {
        SeriesRowInputs row;
        row.series = series;
        row.botName = bot->name;
        row.repeatingEnabled = repeatingEnabled;
        row.busy = inputs.changingSeriesId == series.id;
        // These wrappers are set even when the group's own callback is empty, so the emptiness
        // check has to be inside. They pass on a copy of the series as it was when the lines were
        // made.
        row.onPauseOrResume = [f = inputs.onPauseOrResume, series] {
            if (f)
                f(series);
        };
        row.onEdit = [f = inputs.onEdit, series] {
            if (f)
                f(series);
        };
        row.onCancel = [f = inputs.onCancelSeries, series] {
            if (f)
                f(series);
        };
        row.onOpenChat = [f = inputs.onOpenChat, id = bot->id] {
            if (f)
                f(id);
        };
        // Worked out once and shared by the height closure's copies, so measuring at another width
        // doesn't build the texts again.
        auto look = std::make_shared<const SeriesRowLook>(seriesRowLook(display, row));
        TaskGroupLine line;
        line.key = uniqueKey(QStringLiteral("series-row-") + series.id);
        line.past = series.isClosed();
        // Holds more than the row displays: version, time, end and run limit are included because
        // the callbacks hand out the captured series, which a change in those fields makes
        // outdated.
        line.signature = signatureOf({series.id, series.prompt, look->schedule, look->origin,
                                      look->note, look->chip.label, series.state, series.authority,
                                      QString::number(series.version), series.time, series.timeZone,
                                      series.endsOn.value_or(QString()),
                                      series.maxRuns ? QString::number(*series.maxRuns) : QString(),
                                      row.botName, flag(row.repeatingEnabled), flag(row.busy)});
        line.height = [look, row](int width) { return seriesRowHeight(*look, row, width); };
        line.build = [display, row](QWidget *parent) -> QWidget * {
            return new SeriesRow(display, row, parent);
        };
        return line;
    };
    if (!open.isEmpty()) {
        heading(QStringLiteral("Repeating"));
        for (const ScheduleSeries &series : open)
            lines << seriesLine(series);
    }
    // A load error replaces the one-time tasks and the empty text; the series rows around it stay.
    if (inputs.taskError) {
        const QString error = *inputs.taskError;
        TaskGroupLine line;
        line.key = QStringLiteral("task-load-error");
        line.signature = signatureOf({error});
        line.height = [&m, error](int width) {
            // The error text gets what the margins, the layout's default spacing and the Refresh
            // button leave.
            const int text = width - kRowMargins.left() - kRowMargins.right() - m.cardSpacing -
                             m.refresh.width();
            return kRowMargins.top() + kRowMargins.bottom() +
                   std::max(m.subtitle->wrappedHeight(error, text), m.refresh.height());
        };
        line.build = [error, id = bot->id, onRefresh = inputs.onRefresh](QWidget *parent) {
            auto *card = new TaskCard(parent);
            card->setObjectName(QStringLiteral("task-load-error-") + id);
            auto *cardLayout = new QHBoxLayout(card);
            cardLayout->setContentsMargins(kRowMargins);
            cardLayout->addWidget(wrappedLabel(error, design::TextRole::calmRowSubtitle, card,
                                               design::Role::softError),
                                  1);
            auto *refresh = new QPushButton(QStringLiteral("Refresh"), card);
            refresh->setObjectName(QStringLiteral("task-load-refresh-") + id);
            design::setVariant(refresh, design::Variant::textButton);
            QObject::connect(refresh, &QPushButton::clicked, card, [onRefresh] {
                if (onRefresh)
                    onRefresh();
            });
            cardLayout->addWidget(refresh);
            return static_cast<QWidget *>(card);
        };
        lines << line;
    } else if (!tasks.isEmpty() || !open.isEmpty()) {
        // Tasks get the "One-time" heading only when open series stand above them. With tasks
        // alone there is no heading, and with open series alone the loop below adds nothing.
        if (!tasks.isEmpty() && !open.isEmpty())
            heading(QStringLiteral("One-time"));
        for (const ScheduledTask &task : tasks) {
            TaskRowInputs row;
            row.task = task;
            row.busy = inputs.cancellingTaskId == task.id;
            // Left empty for a task that isn't pending, which is how TaskRow learns to show no
            // cancel button. An always-set wrapper like those of the series rows would show the
            // button on finished tasks too.
            if (task.status == u"pending")
                row.onCancel = [f = inputs.onCancel, task] {
                    if (f)
                        f(task);
                };
            row.onOpen = [f = inputs.onOpen, task] {
                if (f)
                    f(task);
            };
            const QString date = scheduled_tasks::dateLabel(display, task.runAt.toLocal());
            TaskGroupLine line;
            line.key = uniqueKey(QStringLiteral("task-row-") + task.id);
            // The exact run time is included next to its label, since two times can share one
            // label while the callbacks pass on the task itself. The last flag records whether
            // there is a cancel button.
            line.signature = signatureOf(
                {task.id, task.prompt, date, QString::number(task.runAt.millis()), task.status,
                 task.errorCode.value_or(QString()), task.runId.value_or(QString()),
                 task.seriesId.value_or(QString()), flag(row.busy), flag(bool(row.onCancel))});
            line.height = [row, date, &m](int width) { return taskRowHeight(row, date, width, m); };
            line.build = [display, row](QWidget *parent) -> QWidget * {
                return new TaskRow(display, row, parent);
            };
            lines << line;
        }
    } else {
        // Closed series don't count as content here: a bot that has nothing else gets this text
        // followed by the past toggle.
        textLine(QStringLiteral("task-group-empty"), QStringLiteral("task-group-empty-") + bot->id,
                 kNoTasks, design::Role::muted);
    }
    if (!closed.isEmpty()) {
        TaskGroupLine toggle;
        toggle.key = QStringLiteral("repeating-past-toggle");
        // Carries no build function or signature, so whoever walks the lines has to test
        // pastToggle before building. The lines after it have `past` set and belong to the section
        // it opens and closes.
        toggle.pastToggle = true;
        toggle.pastCount = int(closed.size());
        toggle.height = [&m](int) { return m.pastToggleHeight; };
        lines << toggle;
        for (const ScheduleSeries &series : closed)
            lines << seriesLine(series);
    }
    return lines;
}

BotTaskGroup::BotTaskGroup(const CalendarDisplay &display, const BotTaskGroupInputs &inputs,
                           QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("task-group-") + inputs.bot->id);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTaskGroupSpacing);
    QList<QWidget *> past;
    for (const TaskGroupLine &line : botTaskGroupLines(display, inputs)) {
        // Past rows are collected for PastSeries, which makes its own toggle; that is why the
        // toggle line is skipped. They are first built with this widget as parent and then move to
        // PastSeries.
        if (line.past)
            past << line.build(this);
        else if (!line.pastToggle)
            layout->addWidget(line.build(this));
    }
    if (!past.isEmpty()) {
        m_past = new PastSeries(past, this);
        layout->addWidget(m_past);
    }
}

} // namespace orvo
