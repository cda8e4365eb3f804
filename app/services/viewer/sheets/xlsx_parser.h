#pragma once

#include "services/viewer/sheets/workbook.h"

#include <QByteArray>

// Reads a spreadsheet package (.xlsx, .xlsm) into a Workbook: the workbook part, the sheet list
// and date system, the theme colours, the styles, the shared strings and every shown worksheet,
// under the package limits and the preview's caps. Runs on the parse worker.
namespace orvo {

// Throws WorkbookRejected with a finished sentence; package and XML faults keep the package
// reader's sentence.
Workbook parseXlsx(const QByteArray &bytes);

} // namespace orvo
