/*
 * Prints the table in two passes: the widest cell of each column over all rows, then each row with
 * its cells padded.
 */
#include "common/text_table.h"

#include <algorithm>

namespace vantrel::cli {

void TextTable::print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows_) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // A cell of 3 characters in a column 7 wide gets 6 blanks: 4 to reach the width, then
            // the 2 that keep columns apart.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

}  // namespace vantrel::cli
