/*
 * Emulates a Linux usbfs device node for a VirtualCamera through umockdev's ioctl handler,
 * answering the ioctls a libusb client issues, each in handle under one mutex. Control and OUT
 * URBs complete during submit; IN bulk and interrupt URBs wait in a queue per endpoint and are
 * filled from the camera by serviceLocked, which runs at submit and at every reap. A completed URB
 * moves to its client's reapable list, and a reap copies the received bytes into the client's
 * buffer and hands back the URB's address. Each held URB keeps references to umockdev data that
 * release drops.
 */
#include "virtual_camera/usbfs_device.h"

// <linux/ioctl.h> must come before <linux/usbdevice_fs.h>.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vantrel::emulator {

namespace {

constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_BULK_SCATTER_GATHER;
constexpr long kSuperSpeed = 5;  // USB_SPEED_SUPER
constexpr const char* kKernelDriverName = "vantrel_virtual";
// How long a reap that finds nothing waits for a completion before answering
// EAGAIN: libusb reaps again at once, so answering at once every time would
// make it spin. The wait grows from the shortest to the longest over a run of
// empty reaps, so that a request another thread of the client makes meanwhile
// (which waits while the handler does) is held up little when the client is
// busy, and an idle stream costs little.
constexpr auto kShortestReapWait = std::chrono::microseconds(50);
constexpr auto kLongestReapWait = std::chrono::microseconds(1000);

// The wait of a reap that follows `emptyReaps` empty ones: doubling from the
// shortest to the longest.
std::chrono::microseconds reapWait(unsigned emptyReaps) {
    // Only called after at least one empty reap, since zero would wrap. One empty reap gives 50
    // µs, then 100, 200, 400, 800, and from the sixth on the 1000 µs cap, as 50 × 32 would be
    // 1600.
    const unsigned doublings = std::min(emptyReaps - 1, 5u);
    return std::min<std::chrono::microseconds>(kShortestReapWait * (1u << doublings), kLongestReapWait);
}

// The caller's memory behind a pointer argument; null when it is not mapped.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    // A resolve failure frees its error and yields null, which callers answer with EFAULT.
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) g_error_free(error);
    return resolved;
}

// Copies one 32-bit value from the caller's memory and drops the reference; false when it is not
// mapped.
bool readU32(UMockdevIoctlData* arg, uint32_t& value) {
    UMockdevIoctlData* data = resolve(arg, 0, sizeof(uint32_t));
    if (data == nullptr) return false;
    std::memcpy(&value, data->data, sizeof value);
    g_object_unref(data);
    return true;
}

// Little endian: bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The device object is the signals' user data, so it must outlive them; the destructor disconnects
// them first.
UsbfsDevice::UsbfsDevice(std::shared_ptr<VirtualCamera> camera) : camera_(std::move(camera)) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::onIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsDevice::onClientVanished), this);
}

// Handlers are disconnected first so no later ioctl is dispatched to this object; then the
// references held by queued and unreaped URBs are dropped without completing them.
UsbfsDevice::~UsbfsDevice() {
    g_signal_handlers_disconnect_by_data(handler_, this);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [endpoint, queue] : pendingIn_)
        for (Urb& urb : queue) release(urb);
    for (auto& [client, state] : clients_)
        for (Urb& urb : state.reapable) release(urb);
    g_object_unref(handler_);
}

void UsbfsDevice::setDepartureCallback(std::function<void(bool comesBack)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    departureCallback_ = std::move(callback);
}

void UsbfsDevice::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnectLocked();
}

void UsbfsDevice::disconnectLocked() {
    // Idempotent; pending IN URBs complete with -ENODEV and become reapable, and waiting reaps are
    // woken to see them.
    if (!connected_) return;
    connected_ = false;
    for (auto& [endpoint, queue] : pendingIn_) {
        while (!queue.empty()) {
            Urb urb = std::move(queue.front());
            queue.pop_front();
            finishLocked(std::move(urb), -ENODEV);
        }
    }
    completion_.notify_all();
}

bool UsbfsDevice::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

int UsbfsDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<UsbfsDevice*>(self)->handle(client);
    // Returning TRUE tells umockdev the ioctl was handled here.
    return TRUE;
}

void UsbfsDevice::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<UsbfsDevice*>(self)->vanish(client);
}

// URBs are dropped without being completed, so the camera gets no transferCompleted for them.
void UsbfsDevice::vanish(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing the file cancels its URBs and releases its interfaces.
    for (auto& [endpoint, queue] : pendingIn_) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            release(*it);
            it = queue.erase(it);
        }
    }
    const auto state = clients_.find(client);
    if (state == clients_.end()) return;
    for (Urb& urb : state->second.reapable) release(urb);
    clients_.erase(state);
}

void UsbfsDevice::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    long result = 0;
    int error = 0;
    bool resetRequested = false;
    bool leftBus = false;
    std::function<void(bool)> departureCallback;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Registers the caller on its first ioctl so the per-client state below exists.
        clients_.try_emplace(client);
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
        // Reaps still work after a disconnect so the client can collect URBs failed with ENODEV.
        if (!connected_ && !reap) {
            error = ENODEV;
        } else {
            switch (request) {
                case USBDEVFS_GET_CAPABILITIES: {
                    UMockdevIoctlData* data = resolve(arg, 0, sizeof(uint32_t));
                    if (data == nullptr) {
                        error = EFAULT;
                        break;
                    }
                    const uint32_t capabilities = kCapabilities;
                    std::memcpy(data->data, &capabilities, sizeof capabilities);
                    g_object_unref(data);
                    break;
                }
                case USBDEVFS_GET_SPEED:
                    result = kSuperSpeed;
                    break;
                case USBDEVFS_CLAIMINTERFACE: {
                    uint32_t interface = 0;
                    error = readU32(arg, interface) ? claimLocked(client, static_cast<uint8_t>(interface)) : EFAULT;
                    break;
                }
                case USBDEVFS_RELEASEINTERFACE: {
                    uint32_t interface = 0;
                    if (!readU32(arg, interface)) {
                        error = EFAULT;
                    } else if (clients_[client].claimed.erase(static_cast<uint8_t>(interface)) == 0) {
                        error = EINVAL;
                    }
                    break;
                }
                case USBDEVFS_SETINTERFACE: {
                    UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_setinterface));
                    if (data == nullptr) {
                        error = EFAULT;
                        break;
                    }
                    usbdevfs_setinterface setting;
                    std::memcpy(&setting, data->data, sizeof setting);
                    g_object_unref(data);
                    bool exists = false;
                    // Only an interface and alternate present in the configuration is accepted;
                    // success claims the interface and records the alternate findEndpointLocked
                    // uses to choose endpoints.
                    for (const InterfaceLayout& layout : camera_->config().interfaces)
                        exists |= layout.number == setting.interface && layout.alternate == setting.altsetting;
                    if (!exists) {
                        error = EINVAL;
                    } else if ((error = claimLocked(client, static_cast<uint8_t>(setting.interface))) == 0) {
                        alternate_[static_cast<uint8_t>(setting.interface)] =
                            static_cast<uint8_t>(setting.altsetting);
                    }
                    break;
                }
                case USBDEVFS_CLEAR_HALT: {
                    uint32_t endpoint = 0;
                    uint8_t interface = 0;
                    uint8_t attributes = 0;
                    if (!readU32(arg, endpoint)) {
                        error = EFAULT;
                    } else if (!findEndpointLocked(static_cast<uint8_t>(endpoint), interface, attributes)) {
                        error = ENOENT;
                    } else if (!camera_->clearHalt(static_cast<uint8_t>(endpoint))) {
                        error = EPIPE;
                    }
                    break;
                }
                case USBDEVFS_GETDRIVER: {
                    UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_getdriver));
                    if (data == nullptr) {
                        error = EFAULT;
                        break;
                    }
                    auto* driver = reinterpret_cast<usbdevfs_getdriver*>(data->data);
                    const auto interface = static_cast<uint8_t>(driver->interface);
                    // The name field is zeroed first, so strncpy of at most USBDEVFS_MAXDRIVERNAME
                    // bytes leaves the last byte zero.
                    std::memset(driver->driver, 0, sizeof driver->driver);
                    if (!interfaceExists(interface)) {
                        error = EINVAL;
                    } else if (camera_->kernelDriverBound(interface)) {
                        std::strncpy(driver->driver, kKernelDriverName, USBDEVFS_MAXDRIVERNAME);
                    } else if (camera_->heldByOtherProcess(interface) || claimedByOtherLocked(nullptr, interface)) {
                        std::strncpy(driver->driver, "usbfs", USBDEVFS_MAXDRIVERNAME);
                    } else {
                        error = ENODATA;
                    }
                    g_object_unref(data);
                    break;
                }
                case USBDEVFS_IOCTL: {
                    UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_ioctl));
                    if (data == nullptr) {
                        error = EFAULT;
                        break;
                    }
                    usbdevfs_ioctl command;
                    std::memcpy(&command, data->data, sizeof command);
                    g_object_unref(data);
                    const auto interface = static_cast<uint8_t>(command.ifno);
                    // Only detaching a bound kernel driver is acted on; a connect request is
                    // accepted and does nothing, and any other wrapped ioctl is ENOTTY.
                    if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                        if (camera_->kernelDriverBound(interface))
                            camera_->detachKernelDriver(interface);
                        else
                            error = ENODATA;
                    } else if (command.ioctl_code != static_cast<int>(USBDEVFS_CONNECT)) {
                        error = ENOTTY;
                    }
                    break;
                }
                case USBDEVFS_SUBMITURB:
                    // Something new is in flight: the client's next reap looks at once.
                    clients_[client].emptyReaps = 0;
                    error = submitLocked(client, arg);
                    // Reset and leave requests are taken after the submit, since the control
                    // request just handled may have raised them; the callback is copied here and
                    // run once the lock is released.
                    resetRequested = camera_->takeResetRequest();
                    leftBus = camera_->takeLeaveRequest();
                    departureCallback = departureCallback_;
                    break;
                case USBDEVFS_DISCARDURB:
                    error = discardLocked(client, arg);
                    break;
                case USBDEVFS_REAPURB:
                case USBDEVFS_REAPURBNDELAY:
                    error = reapLocked(lock, client, arg);
                    break;
                // Accepted with no effect.
                case USBDEVFS_RESETEP:
                case USBDEVFS_SETCONFIGURATION:
                case USBDEVFS_RESET:
                case USBDEVFS_DISCSIGNAL:
                    break;
                default:
                    error = ENOTTY;
                    break;
            }
        }
    }
    // The client sees -1 with errno set to error, or the result on success.
    umockdev_ioctl_client_complete(client, error != 0 ? -1 : result, error);
    // Run outside the lock, so the callback may call disconnect, which locks the same mutex;
    // comesBack is true for a reset and false when the device left the bus.
    if ((resetRequested || leftBus) && departureCallback) departureCallback(!leftBus);
}

bool UsbfsDevice::interfaceExists(uint8_t interface) const {
    for (const InterfaceLayout& layout : camera_->config().interfaces)
        if (layout.number == interface) return true;
    return false;
}

bool UsbfsDevice::claimedByOtherLocked(UMockdevIoctlClient* client, uint8_t interface) const {
    for (const auto& [other, state] : clients_)
        if (other != client && state.claimed.count(interface)) return true;
    return false;
}

// A repeated claim by the same client succeeds; a kernel driver, another process or another client
// holding the interface gives EBUSY, and an interface absent from the configuration ENOENT.
int UsbfsDevice::claimLocked(UMockdevIoctlClient* client, uint8_t interface) {
    if (!interfaceExists(interface)) return ENOENT;
    Client& state = clients_[client];
    if (state.claimed.count(interface)) return 0;
    if (camera_->kernelDriverBound(interface) || camera_->heldByOtherProcess(interface) ||
        claimedByOtherLocked(client, interface))
        return EBUSY;
    state.claimed.insert(interface);
    return 0;
}

bool UsbfsDevice::findEndpointLocked(uint8_t endpoint, uint8_t& interface, uint8_t& attributes) const {
    for (const InterfaceLayout& layout : camera_->config().interfaces) {
        const auto current = alternate_.find(layout.number);
        // An interface never given SETINTERFACE counts as alternate 0, so only endpoints of each
        // interface's current alternate match.
        if (layout.alternate != (current == alternate_.end() ? 0 : current->second)) continue;
        for (const EndpointLayout& candidate : layout.endpoints) {
            if (candidate.address != endpoint) continue;
            interface = layout.number;
            attributes = candidate.attributes;
            return true;
        }
    }
    return false;
}

int UsbfsDevice::submitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The URB header stays referenced through urb.urb until the URB is released, so finishLocked
    // can later write status into it.
    UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) return EFAULT;
    auto* header = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    Urb urb;
    urb.client = client;
    urb.urb = urbData;
    urb.address = urbData->client_addr;
    urb.endpoint = header->endpoint;
    urb.length = header->buffer_length;
    // Negative lengths are rejected before the casts to size_t below.
    if (urb.length < 0) {
        release(urb);
        return EINVAL;
    }
    // An IN bulk URB's buffer is mapped when it is reaped, for the bytes received.
    const bool bulkIn = header->type != USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x80) != 0;
    if (urb.length > 0 && !bulkIn) {
        urb.buffer = resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.length));
        if (urb.buffer == nullptr) {
            release(urb);
            return EFAULT;
        }
    }
    uint8_t* bytes = urb.buffer != nullptr ? urb.buffer->data : nullptr;

    if (header->type == USBDEVFS_URB_TYPE_CONTROL) {
        // A control buffer starts with the 8-byte setup packet and its data stage must fit after
        // it: a 64-byte buffer with setup length 100 is EINVAL.
        if (urb.length < 8) {
            release(urb);
            return EINVAL;
        }
        SetupPacket setup{bytes[0], bytes[1], le16(bytes + 2), le16(bytes + 4), le16(bytes + 6)};
        if (setup.length > urb.length - 8) {
            release(urb);
            return EINVAL;
        }
        // The camera gets the data stage in place in the client's buffer; a negative return
        // completes the URB with -EPIPE, to be reaped, rather than failing the submit.
        const int transferred = camera_->control(setup, bytes + 8);
        urb.actual = transferred < 0 ? 0 : transferred;
        if (transferred == VirtualCamera::kLeftBus) {
            // The cable was pulled while the request was on its way.
            disconnectLocked();
            finishLocked(std::move(urb), -ENODEV);
            return 0;
        }
        finishLocked(std::move(urb), transferred < 0 ? -EPIPE : 0);
        return 0;
    }

    uint8_t interface = 0;
    uint8_t attributes = 0;
    // Bulk and interrupt URBs need an endpoint of a current alternate whose transfer type matches
    // the URB's.
    if (!findEndpointLocked(urb.endpoint, interface, attributes)) {
        release(urb);
        return ENOENT;
    }
    const bool typeMatches =
        (header->type == USBDEVFS_URB_TYPE_BULK && (attributes & 0x03) == kEndpointBulk) ||
        (header->type == USBDEVFS_URB_TYPE_INTERRUPT && (attributes & 0x03) == kEndpointInterrupt);
    if (!typeMatches) {
        release(urb);
        return EINVAL;
    }
    // usbfs claims the interface on first use; another owner makes the URB fail.
    if (const int claim = claimLocked(client, interface); claim != 0) {
        release(urb);
        return claim;
    }
    if ((urb.endpoint & 0x80) == 0) {
        // OUT transfers complete at once with all bytes or none.
        const bool accepted = camera_->bulkOut(urb.endpoint, bytes, static_cast<size_t>(urb.length));
        urb.actual = accepted ? urb.length : 0;
        finishLocked(std::move(urb), accepted ? 0 : -EPIPE);
        return 0;
    }
    const uint8_t endpoint = urb.endpoint;
    pendingIn_[endpoint].push_back(std::move(urb));
    // Servicing at once lets data already queued in the camera complete the URB before the first
    // reap.
    serviceLocked(endpoint);
    return 0;
}

int UsbfsDevice::discardLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    unsigned long address = 0;
    // The argument is the URB's address itself, compared with the client_addr recorded at submit.
    if (arg->data_len < static_cast<int>(sizeof address)) return EINVAL;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto& [endpoint, queue] : pendingIn_) {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            // Only the discarding client's still pending URBs match; a discarded URB completes
            // with -ENOENT and is reaped like any other.
            if (it->client != client || it->address != address) continue;
            Urb urb = std::move(*it);
            queue.erase(it);
            finishLocked(std::move(urb), -ENOENT);
            return 0;
        }
    }
    return EINVAL;  // already completed: the caller reaps it as it is
}

int UsbfsDevice::reapLocked(std::unique_lock<std::mutex>& lock, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    serviceAllLocked();
    // Waits only when nothing is ready, the previous reap also came back empty and this client has
    // URBs in flight, so a first empty reap answers at once. Both reap ioctls behave the same
    // here.
    if (clients_[client].reapable.empty() && clients_[client].emptyReaps > 0 && hasPendingLocked(client)) {
        completion_.wait_for(lock, reapWait(clients_[client].emptyReaps));
        serviceAllLocked();
    }
    // While the wait released the lock, disconnect() may have completed URBs.
    Client& state = clients_[client];
    if (state.reapable.empty()) {
        ++state.emptyReaps;
        // Each empty reap lengthens the next wait.
        return connected_ ? EAGAIN : ENODEV;
    }
    state.emptyReaps = 0;
    // The slot is the caller's pointer-sized out argument that receives the URB's address.
    UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
    if (slot == nullptr) return EFAULT;
    Urb urb = std::move(state.reapable.front());
    state.reapable.pop_front();
    if (!urb.received.empty()) {
        // Only the received bytes are mapped and copied, at the buffer the URB header points to.
        UMockdevIoctlData* buffer = resolve(urb.urb, offsetof(usbdevfs_urb, buffer), urb.received.size());
        if (buffer == nullptr) {
            g_object_unref(slot);
            release(urb);
            return EFAULT;
        }
        std::memcpy(buffer->data, urb.received.data(), urb.received.size());
        g_object_unref(buffer);
    }
    // The client gets back the URB address it submitted, then the device drops its references.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    g_object_unref(slot);
    release(urb);
    return 0;
}

bool UsbfsDevice::hasPendingLocked(UMockdevIoctlClient* client) const {
    for (const auto& [endpoint, queue] : pendingIn_)
        for (const Urb& urb : queue)
            if (urb.client == client) return true;
    return false;
}

void UsbfsDevice::serviceAllLocked() {
    for (auto& [endpoint, queue] : pendingIn_)
        if (!queue.empty()) serviceLocked(endpoint);
}

// Fills the front URB until it completes before moving to the next, and stops when the camera has
// no data, so URBs on one endpoint complete in submit order.
void UsbfsDevice::serviceLocked(uint8_t endpoint) {
    std::deque<Urb>& queue = pendingIn_[endpoint];
    while (!queue.empty()) {
        Urb& urb = queue.front();
        // A halted endpoint fails every queued URB with -EPIPE until the halt is cleared.
        if (camera_->halted(endpoint)) {
            Urb done = std::move(urb);
            queue.pop_front();
            finishLocked(std::move(done), -EPIPE);
            continue;
        }
        if (!urb.faultDrawn) {
            urb.faultDrawn = true;
            // A fault is drawn once per URB, and only for the data endpoint's streaming-sized
            // URBs.
            if (endpoint == camera_->config().dataIn && urb.length >= kStreamingTransferBytes) {
                urb.fault = camera_->drawTransferFault();
            }
            if (urb.fault == UsbFault::Stall) continue;  // the endpoint is halted now
            // An Empty fault completes the URB with no data and success.
            if (urb.fault == UsbFault::Empty) {
                Urb done = std::move(urb);
                queue.pop_front();
                finishLocked(std::move(done), 0);
                continue;
            }
            if (urb.fault == UsbFault::Short) urb.shortLength = camera_->shortTransferLength();
        }
        // A Timeout fault holds this URB at the front, and every URB behind it, until it is
        // discarded, its client goes or the device disconnects.
        if (urb.fault == UsbFault::Timeout) break;
        size_t capacity = static_cast<size_t>(urb.length - urb.actual);
        // A Short fault caps the total at shortLength: a 16384-byte URB with shortLength 100
        // completes after 100 bytes.
        if (urb.fault == UsbFault::Short) capacity = std::min(capacity, urb.shortLength - static_cast<size_t>(urb.actual));
        const auto chunk = camera_->bulkIn(endpoint, urb.received, capacity);
        if (!chunk) break;
        urb.actual += static_cast<int>(chunk->length);
        const bool cutShort = urb.fault == UsbFault::Short && static_cast<size_t>(urb.actual) >= urb.shortLength;
        // A chunk that ends a burst, overflows or fills the URB completes it; otherwise the loop
        // pulls again into the same URB.
        if (chunk->overflow || chunk->endsTransfer || urb.actual == urb.length || cutShort) {
            Urb done = std::move(urb);
            queue.pop_front();
            finishLocked(std::move(done), chunk->overflow ? -EOVERFLOW : 0);
        }
    }
}

void UsbfsDevice::finishLocked(Urb urb, int status) {
    // Status and length are written straight into the client's URB header; IN completions are
    // reported to the camera, and waiting reaps are woken.
    auto* header = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    header->status = status;
    header->actual_length = urb.actual;
    if (urb.endpoint & 0x80)
        camera_->transferCompleted(urb.endpoint, static_cast<size_t>(urb.length), static_cast<size_t>(urb.actual),
                                   status);
    clients_[urb.client].reapable.push_back(std::move(urb));
    completion_.notify_all();
}

void UsbfsDevice::release(Urb& urb) {
    // Nulling after unref makes a second release of the same URB do nothing.
    if (urb.buffer != nullptr) g_object_unref(urb.buffer);
    if (urb.urb != nullptr) g_object_unref(urb.urb);
    urb.buffer = nullptr;
    urb.urb = nullptr;
}

}  // namespace vantrel::emulator
