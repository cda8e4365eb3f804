// libFuzzer entry for the number-format engine: the input is a flag byte, eight bytes of a double
// and a code as raw UTF-16 (so lone surrogates and any other unit are reached).

#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/number_format_rendering.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const bool date1904 = (data[0] & 1) != 0;
    double number;
    std::memcpy(&number, data + 1, sizeof number);
    const size_t units = (size - 9) / 2;
    QString code(qsizetype(units), Qt::Uninitialized);
    std::memcpy(code.data(), data + 9, units * 2);

    static orvo::NumberFormatCache cache;
    const orvo::FormattedCell numberCell = orvo::formatCellValue(number, code, date1904, cache);
    if (numberCell.text.size() > 255)
        std::abort();
    const QString text = (data[0] & 2) ? code : QStringLiteral("abc");
    const orvo::FormattedCell textCell = orvo::formatCellValue(text, code, date1904, cache);
    if (textCell.text.size() > text.size() + 255)
        std::abort();
    (void)orvo::isGeneralFormat(code, cache);
    qsizetype previous = orvo::generalNumberText(number).size();
    for (const QString &candidate : orvo::generalShrinkCandidates(number)) {
        if (candidate.size() >= previous)
            std::abort();
        previous = candidate.size();
    }
    return 0;
}
