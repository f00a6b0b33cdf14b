#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel export FILE.raw [-o OUT] [-f csv|npy|hdf5] [--from TIME] [--to TIME]`:
// the events of a recording, or of a time range of it, as CSV, a NumPy array
// or HDF5 in the layout of public event datasets. The output's extension
// (.csv, .npy, .h5, .hdf5) gives the format, or -f names it (both must
// agree); --to is only ever the range's end. Without -o the output lies
// beside the recording, its extension replaced by the format's.
class ExportCommand : public Command {
public:
    explicit ExportCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
    std::string to_;
    std::string format_;
    std::string from_;
    std::string output_;
};

}  // namespace vantrel::cli
