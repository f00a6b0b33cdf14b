/*
 * Plays a USB bus for virtual cameras inside a umockdev testbed. Each plug builds a usbfs handler
 * for the camera, attaches it to a /dev/bus/usb node and adds a device record carrying the
 * camera's descriptors. Each unplug disconnects that handler and removes the device, but keeps the
 * handler alive. Departures that a camera asks for through its handler's callback are queued under
 * mutex_ and carried out by departureLoop on the bus's thread; for a reset it waits kResetAbsence,
 * power-cycles the camera and plugs it again. runCommandOnBus forks a child with the preload and
 * UMOCKDEV_DIR set, and forwards termination signals to it until the child is reaped.
 */
#include "virtual_camera/virtual_usb_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "virtual_camera/command_preload.h"

namespace vantrel::emulator {

namespace {

// Every record names bus 1, matching the usb1 of the sysfs paths made in addCamera and the 001 of
// the device node paths.
constexpr unsigned kBusNumber = 1;
constexpr const char* kPreload = "libumockdev-preload.so.0";

// The command runCommandOnBus waits for; -1 when there is none.
volatile sig_atomic_t commandChild = -1;
// The signal handler reads commandChild back as a pid, so a pid must fit in it whole.
static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t));

// Runs as the signal handler, so it only reads a sig_atomic_t and calls kill, which may be called
// from a handler. With no child (-1) the signal is dropped, and it does not end this process
// either.
void forwardSignal(int signal) {
    if (commandChild > 0) kill(commandChild, signal);
}

// Upper-case hex, two digits per byte, with no separators: {0x12, 0x01} gives "1201". digits holds
// two digits and the terminator.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// Fills one unsigned into a printf pattern; output past 127 characters is cut.
std::string format(const char* pattern, unsigned value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

// The root directory is copied out of the GLib string, which is freed with g_free. The departure
// thread starts only once the testbed exists, because departures call into it.
VirtualUsbBus::VirtualUsbBus() {
    testbed_ = umockdev_testbed_new();
    if (testbed_ == nullptr) throw std::runtime_error("cannot create a umockdev testbed");
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    rootDir_ = root;
    g_free(root);
    departureThread_ = std::thread([this] { departureLoop(); });
}

// Setting stopping_ under the lock and then notifying makes departureLoop return, even from its
// reset wait. The thread is joined before the testbed is released, because it calls into the
// testbed.
VirtualUsbBus::~VirtualUsbBus() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& attachment : attachments_)
            if (attachment->node) attachment->node->disconnect();
    }
    changed_.notify_all();
    departureThread_.join();
    // The testbed goes first: it stops serving the device nodes whose handlers are freed after it.
    g_object_unref(testbed_);
    attachments_.clear();
}

// Ports count up from 1 in the order cameras are added and are never reused, because attachments
// are never removed. The second camera gets the sysfs path .../usb1/1-2.
std::shared_ptr<VirtualCamera> VirtualUsbBus::addCamera(VirtualCameraConfig config) {
    auto camera = std::make_shared<VirtualCamera>(std::move(config));
    // Its host reads at its own pace: the stream is made on the camera's own thread.
    camera->produceOnOwnThread();
    std::lock_guard<std::mutex> lock(mutex_);
    auto attachment = std::make_unique<Attachment>();
    attachment->camera = camera;
    attachment->port = static_cast<unsigned>(attachments_.size()) + 1;
    attachment->sysPath = format("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%u", attachment->port);
    // plugLocked runs before push_back: if it throws, the attachment is destroyed and the
    // exception reaches the caller.
    plugLocked(*attachment);
    attachments_.push_back(std::move(attachment));
    changed_.notify_all();
    return camera;
}

// A camera that is unknown or already off the bus is left as it is; waiters are woken either way.
void VirtualUsbBus::unplug(const std::shared_ptr<VirtualCamera>& camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Attachment* attachment = findLocked(camera.get())) unplugLocked(*attachment);
    changed_.notify_all();
}

// Plugging a camera that is already on the bus does nothing, so it gets neither a second node nor
// a new address.
void VirtualUsbBus::plug(const std::shared_ptr<VirtualCamera>& camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Attachment* attachment = findLocked(camera.get()); attachment != nullptr && !attachment->plugged)
        plugLocked(*attachment);
    changed_.notify_all();
}

bool VirtualUsbBus::plugged(const std::shared_ptr<VirtualCamera>& camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Attachment* attachment = findLocked(camera.get());
    return attachment != nullptr && attachment->plugged;
}

// Returns 0 for a camera not on this bus.
unsigned VirtualUsbBus::appearances(const std::shared_ptr<VirtualCamera>& camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Attachment* attachment = findLocked(camera.get());
    return attachment != nullptr ? attachment->appearances : 0;
}

// Returns 0 for a camera not on this bus. An unplugged camera keeps the last address it had.
uint8_t VirtualUsbBus::deviceAddress(const std::shared_ptr<VirtualCamera>& camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Attachment* attachment = findLocked(camera.get());
    return attachment != nullptr ? attachment->address : 0;
}

// Holds only while the camera is plugged: a camera that has appeared `count` times but left again
// keeps the wait going. Every plug, unplug and departure notifies changed_.
bool VirtualUsbBus::waitForAppearances(const std::shared_ptr<VirtualCamera>& camera, unsigned count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const Attachment* attachment = findLocked(camera.get());
        return attachment != nullptr && attachment->plugged && attachment->appearances >= count;
    });
}

// A camera that is not on this bus counts as absent, so the wait returns true at once.
bool VirtualUsbBus::waitForAbsence(const std::shared_ptr<VirtualCamera>& camera,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const Attachment* attachment = findLocked(camera.get());
        return attachment == nullptr || !attachment->plugged;
    });
}

std::vector<std::shared_ptr<VirtualCamera>> VirtualUsbBus::cameras() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<VirtualCamera>> result;
    for (const auto& attachment : attachments_) result.push_back(attachment->camera);
    return result;
}

// A linear search by raw pointer; the caller must hold mutex_.
VirtualUsbBus::Attachment* VirtualUsbBus::findLocked(const VirtualCamera* camera) const {
    for (const auto& attachment : attachments_)
        if (attachment->camera.get() == camera) return attachment.get();
    return nullptr;
}

// Each appearance takes the next address, and no address is used twice: a first camera plugged,
// unplugged and plugged again goes from address 1 to address 2.
void VirtualUsbBus::plugLocked(Attachment& attachment) {
    const unsigned address = nextAddress_++;
    // For address 5 the node is bus/usb/001/005, matching the BUSNUM and DEVNUM written below.
    const std::string node = format("bus/usb/001/%03u", address);
    auto usbfs = std::make_unique<UsbfsDevice>(attachment.camera);
    VirtualCamera* camera = attachment.camera.get();
    // The callback captures the raw camera pointer and only queues a request. The handler
    // therefore never unplugs itself from inside its own call, and the loop finds the attachment
    // again by that pointer.
    usbfs->setDepartureCallback([this, camera](bool comesBack) { requestDeparture(camera, comesBack); });

    // The handler must be in place before the device node appears.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), usbfs->handler(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot attach the usbfs handler: " + message);
    }
    const VirtualCameraConfig& config = attachment.camera->config();
    // The descriptors attribute holds the device descriptor followed by the configuration
    // descriptor.
    std::vector<uint8_t> descriptors = deviceDescriptor(config);
    const std::vector<uint8_t> configuration = configurationDescriptor(config);
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());

    // Uses umockdev's record format: P is the device path, N the node, E udev properties, A sysfs
    // attributes (the escaped \n ends each value with a newline) and H a binary attribute in hex.
    // A speed of 5000 is in Mbit/s, as sysfs gives it.
    std::string record = "P: " + attachment.sysPath.substr(4) + "\n";  // the path without "/sys"
    record += "N: " + node + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += format("E: BUSNUM=%03u\n", kBusNumber);
    record += format("E: DEVNUM=%03u\n", address);
    record += "E: DEVNAME=/dev/" + node + "\n";
    record += format("A: busnum=%u\\n\n", kBusNumber);
    record += format("A: devnum=%u\\n\n", address);
    record += "A: speed=5000\\n\nA: bConfigurationValue=1\\n\n";
    record += "H: descriptors=" + hex(descriptors) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot add the virtual camera to the testbed: " + message);
    }
    // State changes only after both testbed steps succeed, so a throw leaves plugged and
    // appearances untouched.
    attachment.node = std::move(usbfs);
    attachment.address = static_cast<uint8_t>(address);
    attachment.plugged = true;
    ++attachment.appearances;
}

// An attachment that is already unplugged is left alone. The handler is disconnected before the
// remove uevent, so it already answers "no device" by the time a client handles the removal.
void VirtualUsbBus::unplugLocked(Attachment& attachment) {
    if (!attachment.plugged) return;
    attachment.node->disconnect();
    umockdev_testbed_uevent(testbed_, attachment.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, attachment.sysPath.c_str());
    // Programs may still hold the node open: its handler keeps answering "no device".
    attachment.spent.push_back(std::move(attachment.node));
    attachment.plugged = false;
}

// Only queues the request; the unplug itself happens later in departureLoop.
void VirtualUsbBus::requestDeparture(VirtualCamera* camera, bool comesBack) {
    std::lock_guard<std::mutex> lock(mutex_);
    departures_.push_back({camera, comesBack});
    changed_.notify_all();
}

// Holds mutex_ except while waiting. A departure for a camera that is no longer plugged, for
// example one unplugged meanwhile, is dropped. The reset wait releases the lock, so other callers
// see the camera absent during it. Stopping during that wait ends the loop with the camera left
// off the bus, and requests still queued when stopping_ is set are never carried out.
void VirtualUsbBus::departureLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !departures_.empty(); });
        if (stopping_) return;
        const Departure departure = departures_.front();
        departures_.pop_front();
        VirtualCamera* camera = departure.camera;
        Attachment* attachment = findLocked(camera);
        if (attachment == nullptr || !attachment->plugged) continue;
        unplugLocked(*attachment);
        changed_.notify_all();
        if (!departure.comesBack) continue;
        // Away from the bus for a moment, as a rebooting controller is.
        if (changed_.wait_for(lock, kResetAbsence, [this] { return stopping_; })) return;
        // The camera is power-cycled while it is off the bus. It then comes back at a fresh
        // address with one more appearance.
        camera->powerCycle();
        plugLocked(*attachment);
        changed_.notify_all();
    }
}

// The preload list is built before the fork, so the child only sets two variables and execs.
int runCommandOnBus(const VirtualUsbBus& bus, char* const argv[], const char* name) {
    const char* existing = std::getenv("LD_PRELOAD");
    const std::string preload = commandPreload(findProgram(argv[0]), existing != nullptr ? existing : "", kPreload);

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // The handlers are installed before the fork and stay in place after the function returns. The
    // child keeps them only until exec, which resets caught signals to their defaults.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);

    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", name, std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("UMOCKDEV_DIR", bus.rootDir().c_str(), 1);
        // execvp returns only on failure, with errno set.
        execvp(argv[0], argv);
        // Other threads may have held stdio's locks at the fork: no stdio here.
        char message[512];
        const int length =
            std::snprintf(message, sizeof message, "%s: cannot run %s: %s\n", name, argv[0], std::strerror(errno));
        if (length > 0) {
            // At most sizeof message - 1 bytes are written, because snprintf returns the length
            // before truncation.
            [[maybe_unused]] const ssize_t written =
                write(STDERR_FILENO, message, std::min(static_cast<size_t>(length), sizeof message - 1));
        }
        _exit(127);
    }
    // Set only in the parent after fork returns, so a signal that arrives before this point is
    // dropped rather than forwarded.
    commandChild = child;

    int status = 0;
    pid_t waited;
    // Retries when a forwarded signal's handler interrupts waitpid; any other error ends the loop.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // errno is saved before other calls can change it.
    const int waitError = errno;
    // The pid may be reused from now on: signals are no longer passed on.
    commandChild = -1;
    if (waited < 0) {
        std::fprintf(stderr, "%s: waitpid: %s\n", name, std::strerror(waitError));
        return 1;
    }
    // A child that exits with 3 gives 3; one ended by SIGTERM (15) gives 143.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace vantrel::emulator
