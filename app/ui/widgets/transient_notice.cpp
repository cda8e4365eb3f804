#include "ui/widgets/transient_notice.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace orvo {
namespace {

const QString kNoticeName = QStringLiteral("transient-notice");
constexpr int kNoticePadding = 12;

// The window's notice, made on first use; its timer hides it.
class TransientNoticeLabel : public QLabel {
public:
    explicit TransientNoticeLabel(QWidget *window) : QLabel(window)
    {
        setObjectName(kNoticeName);
        design::setVariant(this, design::Variant::card);
        design::applyTextStyle(this, design::TextRole::bodyMedium);
        setMargin(kNoticePadding);
        setWordWrap(false);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    }

    void showFor(const QString &text, std::chrono::milliseconds duration)
    {
        hide();
        setText(text);
        adjustSize();
        show();
        raise();
        m_timer.start(duration);
    }

private:
    QTimer m_timer;
};

} // namespace

void showTransientNotice(QWidget *anchor, const QString &text, std::chrono::milliseconds duration,
                         int bottomInset)
{
    if (!anchor || text.isEmpty() || !anchor->isVisible())
        return;
    QWidget *host = anchor->window();
    auto *notice = host->findChild<TransientNoticeLabel *>(kNoticeName, Qt::FindDirectChildrenOnly);
    if (!notice)
        notice = new TransientNoticeLabel(host);
    notice->setMaximumWidth(std::max(0, anchor->width() - 2 * bottomInset));
    notice->showFor(text, duration);
    const QPoint bottom = anchor->mapTo(host, QPoint(anchor->width() / 2, anchor->height()));
    notice->move(bottom.x() - notice->width() / 2, bottom.y() - notice->height() - bottomInset);
}

} // namespace orvo
