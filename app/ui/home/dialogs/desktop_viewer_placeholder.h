#pragma once

#include "core/completion.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "ui/desktop/desktop_viewer_inputs.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

// Stands where the live desktop viewer will be: a modal dialog that names the bot and closes with
// "Close". A click outside does not dismiss it.
class DesktopViewerPlaceholder : public QDialog {
    Q_OBJECT
public:
    explicit DesktopViewerPlaceholder(const DesktopViewerInputs &inputs, QWidget *parent = nullptr);
    ~DesktopViewerPlaceholder() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }

protected:
    void done(int result) override;

private:
    Completion<bool> m_closed;
};

// Shows the placeholder over `parent` and completes when it has closed.
QCoro::Task<> showDesktopViewerPlaceholder(QWidget *parent, DesktopViewerInputs inputs);

} // namespace orvo
