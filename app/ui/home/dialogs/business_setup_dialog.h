#pragma once

#include "ui/home/account/account_dialog_requests.h"

#include <QCoro/QCoroTask>

#include <QSize>

class QWidget;

namespace orvo {

// The business setup of one bot in a modal dialog over `parent`'s window (850 wide, 85 % of the
// window's height), closed by Escape or its back control; completes when it
// closes.
QCoro::Task<> showBusinessSetupDialog(QWidget *parent, BusinessSetupRequest request);

// The business setup dialog's size over a window of `window`'s size: 850 wide, 85 % as high.
QSize businessSetupDialogSize(const QSize &window);

} // namespace orvo
