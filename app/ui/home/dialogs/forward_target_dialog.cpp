/*
 * Offers a list of bots as buttons in a popup and answers with the id of the one clicked, or
 * nullopt. The constructor builds one button per candidate, and a click records the id in m_result
 * and then closes. Dismissal goes through reject(), and deletion without a choice through the
 * destructor; both record nullopt, which must not replace an id recorded earlier.
 */
#include "ui/home/dialogs/forward_target_dialog.h"

#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"
#include "ui/widgets/bot_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace forwardMetrics = dialogs::metrics;

ForwardTargetDialog::ForwardTargetDialog(ForwardTargetInputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("forward-target-dialog"));
    setWindowTitle(QStringLiteral("Forward to"));
    setAccessibleName(QStringLiteral("Forward to"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(forwardMetrics::padding, forwardMetrics::padding,
                               forwardMetrics::padding, forwardMetrics::padding);
    layout->setSpacing(forwardMetrics::rowGap);
    auto *title = new QLabel(QStringLiteral("Forward to"), this);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    layout->addWidget(title);
    // Each candidate is dereferenced here, so the list must hold no null pointers. An empty list
    // leaves just the title, and then the dialog can only be dismissed.
    for (const BotPtr &bot : inputs.candidates) {
        auto *option = new QPushButton(this);
        option->setObjectName(QStringLiteral("forward-target-") + bot->id);
        option->setAccessibleName(bot->name);
        option->setFlat(true);
        auto *row = new QHBoxLayout(option);
        row->setContentsMargins(forwardMetrics::rowPadding, forwardMetrics::rowPadding,
                                forwardMetrics::rowPadding, forwardMetrics::rowPadding);
        row->setSpacing(forwardMetrics::rowSpacing);
        auto *avatar = new BotAvatar(option);
        avatar->setInputs({*bot, forwardMetrics::forwardAvatarSize, false, false, false});
        // Clicks and hovering pass through the avatar to the button beneath, so the whole row acts
        // as one target. The name label gets the same setting.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(avatar);
        auto *name = new QLabel(option);
        design::applyTextStyle(name, design::TextRole::dialogRowTitle);
        // The font must be styled before it is measured here. The name may take 300 - 26 - 3 * 10
        // = 244 pixels, and the row leaves 300 - 2 * 6 - 26 - 10 = 252, so it fits.
        name->setText(QFontMetrics(name->font())
                          .elidedText(bot->name, Qt::ElideRight,
                                      forwardMetrics::forwardWidth -
                                          forwardMetrics::forwardAvatarSize -
                                          3 * forwardMetrics::rowSpacing));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name, 1);
        // QPushButton takes its size from its own text and icon, not from a layout inside it, and
        // this one has neither. The minimum is therefore set by hand: 300 wide and 26 + 2 * 6 = 38
        // high.
        option->setMinimumSize(forwardMetrics::forwardWidth,
                               forwardMetrics::forwardAvatarSize + 2 * forwardMetrics::rowPadding);
        // Copied so that the click handler holds its own string; the loop's reference is gone by
        // the time it runs.
        const QString id = bot->id;
        connect(option, &QPushButton::clicked, this, [this, id] {
            m_result.complete(id);
            accept();
        });
        layout->addWidget(option);
    }
}

ForwardTargetDialog::~ForwardTargetDialog()
{
    m_result.complete(std::nullopt);
}

void ForwardTargetDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

QCoro::Task<std::optional<QString>> showForwardTargetChooser(QWidget *parent,
                                                             QList<BotPtr> candidates)
{
    QPointer<ForwardTargetDialog> dialog =
        new ForwardTargetDialog(ForwardTargetInputs{std::move(candidates)}, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
