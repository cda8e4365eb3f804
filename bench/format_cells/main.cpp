// Reads lines of "code TAB value" from standard input and prints one formatted text per line,
// followed by a TAB and the ARGB colour in hex when the code sets one. A value is a number, or a
// text when it starts with "s:".
//   format_cells [--date1904] [--repeat N]
// With --repeat the lines are formatted N times (results printed once) and the rate goes to
// standard error.

#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/number_format_rendering.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Line {
    QString code;
    QVariant value;
};

QVariant parseValue(const std::string &text, bool &ok)
{
    ok = true;
    if (text.rfind("s:", 0) == 0)
        return QString::fromUtf8(text.data() + 2, qsizetype(text.size() - 2));
    double number = 0;
    const char *begin = text.data();
    const char *end = text.data() + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec != std::errc() || result.ptr != end) {
        ok = false;
        return QVariant();
    }
    return number;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: format_cells [--date1904] [--repeat N] < lines of code TAB value\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool date1904 = false;
    long repeat = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--date1904") == 0) {
            date1904 = true;
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            const char *text = argv[++i];
            const auto result = std::from_chars(text, text + std::strlen(text), repeat);
            if (result.ec != std::errc() || repeat < 1)
                return usage();
        } else {
            return usage();
        }
    }

    std::vector<Line> lines;
    std::string raw;
    long number = 0;
    while (std::getline(std::cin, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const size_t tab = raw.find('\t');
        if (tab == std::string::npos) {
            std::fprintf(stderr, "line %ld: no TAB between code and value\n", number);
            lines.push_back({});
            continue;
        }
        bool ok = true;
        Line line{QString::fromUtf8(raw.data(), qsizetype(tab)),
                  parseValue(raw.substr(tab + 1), ok)};
        if (!ok)
            std::fprintf(stderr, "line %ld: the value is neither a number nor s:text\n", number);
        lines.push_back(std::move(line));
    }

    orvo::NumberFormatCache cache;
    std::vector<orvo::FormattedCell> results(lines.size());
    const auto start = std::chrono::steady_clock::now();
    for (long pass = 0; pass < repeat; ++pass) {
        for (size_t i = 0; i < lines.size(); ++i)
            results[i] = orvo::formatCellValue(lines[i].value, lines[i].code, date1904, cache);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    std::string out;
    for (const auto &cell : results) {
        out += cell.text.toStdString();
        if (cell.color) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "\t%08X", unsigned(*cell.color));
            out += colour;
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);

    if (repeat > 1 && elapsed.count() > 0) {
        const double values = double(lines.size()) * double(repeat);
        std::fprintf(stderr, "%.0f values in %.3f s: %.0f values/s\n", values, elapsed.count(),
                     values / elapsed.count());
    }
    return 0;
}
