#pragma once

#include <string>
#include <vector>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel export FILE.raw --to csv|npy|hdf5 [-o OUT] [--from TIME --to TIME]`:
// the events of a recording, or of a time range of it, as CSV, a NumPy array
// or HDF5 in the layout of public event datasets. `--to` names the format
// or, given a time, the range's end (it may be given once as each);
// `--format` names the format too. Without -o the output lies beside the
// recording, its extension replaced (.csv, .npy, .h5).
class ExportCommand : public Command {
public:
    explicit ExportCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
    std::vector<std::string> toValues_;
    std::string format_;
    std::string from_;
    std::string output_;
};

}  // namespace vantrel::cli
