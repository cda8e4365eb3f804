#include "ui/widgets/transient_notice.h"

#include "core/clock.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace orvo {
namespace {

const QString kNoticeName = QStringLiteral("transient-notice");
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
    }
    ~TransientNoticeLabel() override
    {
        if (m_hide)
            m_hide->cancel();
    }

    void showFor(const QString &text, std::int64_t durationMillis, Clock &clock)
    {
        if (m_hide)
            m_hide->cancel();
        hide();
        setText(text);
        adjustSize();
        show();
        raise();
        const QPointer<TransientNoticeLabel> self(this);
        m_hide = clock.schedule(durationMillis, [self] {
            if (self)
                self->hide();
        });
    }

private:
    std::shared_ptr<ScheduledCall> m_hide;
};

} // namespace

void showTransientNotice(QWidget *anchor, const QString &text, std::int64_t durationMillis,
                         int bottomInset, Clock *clock)
{
    if (!anchor || text.isEmpty() || !anchor->isVisible())
        return;
    QWidget *host = anchor->window();
    auto *notice = host->findChild<TransientNoticeLabel *>(kNoticeName, Qt::FindDirectChildrenOnly);
    if (!notice)
        notice = new TransientNoticeLabel(host);
    notice->setMaximumWidth(std::max(0, anchor->width() - 2 * bottomInset));
    notice->showFor(text, durationMillis, clock ? *clock : Clock::system());
    const QPoint bottom = anchor->mapTo(host, QPoint(anchor->width() / 2, anchor->height()));
    notice->move(bottom.x() - notice->width() / 2, bottom.y() - notice->height() - bottomInset);
}

} // namespace orvo
