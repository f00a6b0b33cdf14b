#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

// Rows of text printed in columns aligned on their widest cell, two blanks
// apart; the last column is not padded.
class TextTable {
public:
    void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace vantrel::cli
