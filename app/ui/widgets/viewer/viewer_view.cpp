/*
 * Defines ViewerView's virtual destructor out of line, with default behaviour.
 */
#include "ui/widgets/viewer/viewer_view.h"

namespace orvo {

ViewerView::~ViewerView() = default;

} // namespace orvo
