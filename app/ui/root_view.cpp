#include "ui/root_view.h"

#include "ui/design/palette.h"

namespace orvo {

RootView::RootView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("root-view"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, design::color(design::Role::background));
    setPalette(palette);
}

} // namespace orvo
