#pragma once

#include "core/errors.h"

namespace orvo {

// Base of the format readers' own rejections; the message is the sentence for the user. Apart
// from the parse job, so that a document model can name its rejection without the job's
// machinery.
class ViewerParseRejection : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

} // namespace orvo
