// write_udev_rules RULES [POSTINST]: writes the cameras' udev rules, and the
// package's postinst script that applies them (see udev_rules.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "udev_rules.h"

namespace {

// Opens with truncation and writes in binary mode, so the text goes to disk byte for byte with no
// newline translation. The stream is tested after close(), so a failed open, write or flush all
// give false.
bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 on a wrong argument count, with 1 when a file cannot be written or given its mode,
// and with 0 otherwise. The rules file is always written first.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: %s RULES [POSTINST]\n", argv[0]);
        return 2;
    }
    if (!writeFile(argv[1], vantrel::packaging::cameraUdevRules())) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    if (argc == 3) {
        std::error_code error;
        using std::filesystem::perms;
        // The postinst gets mode 0755 (all bits for the owner, read and execute for group and
        // others), so it can be executed. A failure to set the mode is reported exactly like a
        // failure to write.
        if (!writeFile(argv[2], vantrel::packaging::packagePostinst()) ||
            (std::filesystem::permissions(argv[2], perms::owner_all | perms::group_read | perms::group_exec |
                                                       perms::others_read | perms::others_exec,
                                          error),
             error)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    }
    return 0;
}
