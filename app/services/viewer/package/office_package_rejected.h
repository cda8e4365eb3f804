#pragma once

#include "core/errors.h"

#include <QString>

namespace orvo {

// The refusal of an untrusted Office package or XML part. Its message is one of the fixed
// sentences of the package reader and the XML helpers; the format readers show it as it stands.
class OfficePackageRejected : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    QString toString() const { return QStringLiteral("OfficePackageRejected: ") + message(); }
};

} // namespace orvo
