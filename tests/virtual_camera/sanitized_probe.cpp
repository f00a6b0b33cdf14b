// A libusb client built with AddressSanitizer: counts the USB devices it sees.
// GCC links the sanitizer's runtime dynamically, and the runtime refuses to
// start unless it comes first in the process's library list.

#include <libusb.h>

#include <cstdio>

// umockdev's preload keeps allocations for the life of the process; they are
// not this program's to report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return 2;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count >= 0) libusb_free_device_list(list, 1);
    libusb_exit(context);
    std::printf("devices %zd\n", count);
    return count >= 0 ? 0 : 3;
}
