/*
 * Lays a notice over a window's content, near the bottom of an anchor view. showTransientNotice
 * finds or creates the window's label, showFor fills it and either starts its timer or offers the
 * action, and the label is positioned last because its place depends on its final size. The label
 * is reused from notice to notice, so showFor has to undo what the previous one left: its pending
 * hide, its name, its buttons and its margins.
 */
#include "ui/widgets/transient_notice.h"

#include "core/clock.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace orvo {
namespace {

const QString kNoticeName = QStringLiteral("transient-notice");
// Marks the window's notice, whatever key it carries at the moment.
const char *const kNoticeMark = "orvoTransientNotice";
constexpr int kNoticePadding = 12;

// The window's notice, made on first use and hidden when its time is up.
class TransientNoticeLabel : public QLabel {
public:
    explicit TransientNoticeLabel(QWidget *window) : QLabel(window)
    {
        setObjectName(kNoticeName);
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        design::setVariant(this, design::Variant::card);
        design::applyTextStyle(this, design::TextRole::bodyMedium);
        setMargin(kNoticePadding);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty(kNoticeMark, true);
    }
    ~TransientNoticeLabel() override
    {
        if (m_hide)
            m_hide->cancel();
    }

    void showFor(const QString &text, std::int64_t durationMillis, Clock &clock,
                 const TransientNoticeAction &action = {})
    {
        // A hide still pending from the previous notice would otherwise cut the new one short.
        if (m_hide)
            m_hide->cancel();
        m_hide.reset();
        hide();
        setObjectName(action.key.isEmpty() ? kNoticeName : action.key);
        setAccessibleName(text);
        // Both a label and a callback are needed; with one of them missing the notice is a plain
        // one that leaves by timer.
        const bool acts = !action.label.isEmpty() && action.onChosen;
        // The attribute covers child widgets too, so it must be off for the buttons to be
        // clickable. Without an action, clicks pass through to the view beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents, !acts);
        // Before adjustSize, since the buttons set the right margin that the label's size has to
        // include.
        setActionButtons(acts ? action.label : QString(), action.onChosen);
        setText(text);
        adjustSize();
        show();
        raise();
        if (acts)
            return; // stays until used or dismissed
        // The label belongs to the window and can go before the scheduled call runs, hence the
        // guarded pointer besides the cancel in the destructor.
        const QPointer<TransientNoticeLabel> self(this);
        m_hide = clock.schedule(durationMillis, [self] {
            if (self)
                self->hide();
        });
    }

private:
    void setActionButtons(const QString &label, std::function<void()> onChosen)
    {
        // The buttons are built for the first notice that has an action and reused afterwards, so
        // plain notices cost no extra widgets.
        if (!m_buttons && label.isEmpty())
            return;
        if (!m_buttons) {
            m_buttons = new QWidget(this);
            auto *row = new QHBoxLayout(m_buttons);
            row->setContentsMargins(0, 0, 0, 0);
            m_action = new QPushButton(m_buttons);
            m_action->setObjectName(QStringLiteral("transient-notice-action"));
            design::setVariant(m_action, design::Variant::textButton);
            connect(m_action, &QPushButton::clicked, this, [this] {
                hide();
                // Runs a copy: the callback may show another notice, which assigns m_onChosen
                // while the function is still executing.
                if (const std::function<void()> chosen = m_onChosen)
                    chosen();
            });
            row->addWidget(m_action);
            auto *dismiss = new QToolButton(m_buttons);
            dismiss->setObjectName(QStringLiteral("transient-notice-dismiss"));
            dismiss->setText(QStringLiteral("✕"));
            dismiss->setToolTip(QStringLiteral("Dismiss"));
            dismiss->setAccessibleName(QStringLiteral("Dismiss"));
            dismiss->setAutoRaise(true);
            connect(dismiss, &QToolButton::clicked, this, &QWidget::hide);
            row->addWidget(dismiss);
        }
        m_onChosen = std::move(onChosen);
        m_action->setText(label);
        m_action->setAccessibleName(label);
        m_buttons->setVisible(!label.isEmpty());
        if (label.isEmpty()) {
            // Gives back the space that an earlier notice with an action reserved for its buttons.
            setContentsMargins(0, 0, 0, 0);
            return;
        }
        m_buttons->adjustSize();
        // Keeps the text clear of the buttons by reserving their width on the right.
        setContentsMargins(0, 0, m_buttons->width(), 0);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        if (m_buttons && m_buttons->isVisible())
            m_buttons->move(width() - m_buttons->width() - kNoticePadding / 2,
                            (height() - m_buttons->height()) / 2);
    }

    std::shared_ptr<ScheduledCall> m_hide;
    QWidget *m_buttons = nullptr;
    QPushButton *m_action = nullptr;
    std::function<void()> m_onChosen;
};

// Looks for the property and not the object name, because the name changes with each notice's key.
// The cast relies on TransientNoticeLabel being the class that sets this property. A new label is
// owned by the host.
TransientNoticeLabel *windowNotice(QWidget *host)
{
    for (QObject *child : host->children()) {
        if (child->property(kNoticeMark).toBool())
            return static_cast<TransientNoticeLabel *>(child);
    }
    return new TransientNoticeLabel(host);
}

} // namespace

void showTransientNotice(QWidget *anchor, const QString &text, std::int64_t durationMillis,
                         int bottomInset, Clock *clock)
{
    showTransientNotice(anchor, text, durationMillis, bottomInset, TransientNoticeAction{}, clock);
}

void showTransientNotice(QWidget *anchor, const QString &text, std::int64_t durationMillis,
                         int bottomInset, const TransientNoticeAction &action, Clock *clock)
{
    if (!anchor || text.isEmpty() || !anchor->isVisible())
        return;
    QWidget *host = anchor->window();
    TransientNoticeLabel *notice = windowNotice(host);
    // The inset also serves as the side margin: an anchor 400 wide with an inset of 16 allows 368.
    // Set before showFor so that adjustSize respects it.
    notice->setMaximumWidth(std::max(0, anchor->width() - 2 * bottomInset));
    notice->showFor(text, durationMillis, clock ? *clock : Clock::system(), action);
    // The label is a child of the window, so the anchor's bottom centre is mapped there. For an
    // anchor at (100, 50) of 400 by 300, that is (300, 350); a notice of 200 by 40 with an inset
    // of 16 goes to (200, 294).
    const QPoint bottom = anchor->mapTo(host, QPoint(anchor->width() / 2, anchor->height()));
    notice->move(bottom.x() - notice->width() / 2, bottom.y() - notice->height() - bottomInset);
}

} // namespace orvo
