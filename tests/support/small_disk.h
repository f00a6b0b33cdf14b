#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/file_size_limit.h"

namespace vantrel::test {

// A directory that holds at most about `bytes`: a tmpfs of that size mounted
// for the test when the process may mount (as root), otherwise an ordinary
// temporary directory with the process's file size limit lowered to `bytes`
// (writes past it then fail with EFBIG). Unmounted and removed on destruction.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel_small_disk_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) limit_ = std::make_unique<FileSizeLimit>(bytes);
    }
    ~SmallDisk() {
        limit_.reset();
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return !dir_.empty(); }
    // True for a tmpfs, false for the file size limit.
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::unique_ptr<FileSizeLimit> limit_;
};

}  // namespace vantrel::test
