/*
 * Emulates a camera on a USB bus. Endpoint-0 setup requests get standard descriptors or vendor
 * register, calibration and flash access. Control frames on ctrlOut are answered into ctrlIn's
 * queue, while an EventStreamer fills dataIn's queue, either through advance() or on a producer
 * thread of its own. mutex_ guards the device state. makingMutex_, always taken after mutex_,
 * keeps the stream source in place while a window is made without mutex_. Test-side setters inject
 * frame faults, USB faults, flash failures, halts and bus departures, and getters read back the
 * request log, flash and stream ledger.
 */
#include "virtual_camera/virtual_camera.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vantrel/base/define/usb_data_structure.h"

namespace vantrel::emulator {

namespace {

// Bits 5-6 of bmRequestType give the type: 0x00 standard, 0x20 class, 0x40 vendor; class and
// reserved types are refused with -1.
constexpr uint8_t kRequestTypeMask = 0x60;
constexpr uint8_t kStandardRequest = 0x00;
constexpr uint8_t kVendorRequest = 0x40;
// Set for device-to-host requests; only requests with this bit clear carry host data into the log.
constexpr uint8_t kDirectionIn = 0x80;

// Endpoint-0 vendor requests of the camera.
constexpr uint8_t kReadRegisters = 0xA0;
constexpr uint8_t kWriteRegisters = 0xA1;
constexpr uint8_t kReadCalibration = 0xA2;
constexpr uint8_t kWriteCalibration = 0xA3;
constexpr uint8_t kUpdaterIdentity = 0xB0;
// One request code serves both: as IN it reports the busy flag, as OUT with wValue 1 it erases
// sector wIndex.
constexpr uint8_t kFlashStatusOrErase = 0xC4;
constexpr uint8_t kProgramFlash = 0xC2;
constexpr uint8_t kReadFlash = 0xC3;
constexpr uint8_t kReset = 0xE0;

// The largest burst read whose answer fits in 1024 bytes.
constexpr uint32_t kMaxBurstRegisters = 252;

// Little-endian assembly: bytes 05 0A 02 00 give 0x00020A05. The caller must provide four readable
// bytes.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A control frame is the property word, a size word counting payload bytes (four per word) and the
// words; frameOf(p, {a, b}) is 16 bytes with size 8, frameOf(p) an 8-byte header with size 0.
std::vector<uint8_t> frameOf(uint32_t property, const std::vector<uint32_t>& words = {}) {
    std::vector<uint8_t> frame;
    put32(frame, property);
    put32(frame, static_cast<uint32_t>(4 * words.size()));
    for (uint32_t word : words) put32(frame, word);
    return frame;
}

// Overwrites bytes 4-7, so the frame must hold at least a full header.
void setSizeField(std::vector<uint8_t>& frame, uint32_t size) {
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

}  // namespace

// Zero when fewer than four bytes were logged, as for requests that carried no OUT data.
uint32_t DeviceRequest::property() const { return data.size() < 4 ? 0 : le32(data.data()); }

// Firmware version, identity and calibration are copied out of config_ so that the test setters
// can change them while config_ keeps the start values.
VirtualCamera::VirtualCamera(VirtualCameraConfig config)
    : config_(std::move(config)),
      registers_(std::make_shared<RegisterFile>()),
      firmwareVersion_(config_.firmwareVersion),
      identity_(config_.updaterIdentity),
      calibration_(config_.calibration) {}

// producerStopping_ is set under mutex_ so that produceLoop sees it as it wakes; the thread is
// joined before the members it uses are destroyed.
VirtualCamera::~VirtualCamera() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        producerStopping_ = true;
    }
    producerWake_.notify_all();
    if (producer_.joinable()) producer_.join();
}

// ---- USB side -------------------------------------------------------------

int VirtualCamera::control(const SetupPacket& setup, uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceRequest request;
    request.kind = DeviceRequest::Endpoint0;
    request.setup = setup;
    // wLength bytes are taken from the host buffer as the logged payload.
    if ((setup.requestType & kDirectionIn) == 0 && data != nullptr) request.data.assign(data, data + setup.length);
    // Logging comes before the leave check, so the request that makes the camera leave the bus is
    // still logged and counted.
    logLocked(std::move(request));
    // The countdown only moves on a matching request: with occurrence 2, the first matching
    // request is served and the second returns kLeftBus, after which the trigger is gone.
    if (leaveAtRequest_ && *leaveAtRequest_ == setup.request && --leaveCountdown_ == 0) {
        leaveAtRequest_.reset();
        leaveRequested_ = true;
        return kLeftBus;
    }
    switch (setup.requestType & kRequestTypeMask) {
        case kStandardRequest:
            return standardRequestLocked(setup, data);
        case kVendorRequest:
            return vendorRequestLocked(setup, data);
        default:
            return -1;
    }
}

// OUT standard requests succeed without effect. GET_DESCRIPTOR picks by the high byte of wValue (1
// device, 2 configuration, 3 string with the low byte as index).
int VirtualCamera::standardRequestLocked(const SetupPacket& setup, uint8_t* data) {
    constexpr uint8_t kGetStatus = 0x00;
    constexpr uint8_t kGetDescriptor = 0x06;
    if ((setup.requestType & kDirectionIn) == 0) return 0;  // SET_FEATURE and friends: accepted
    std::vector<uint8_t> reply;
    if (setup.request == kGetStatus) {
        reply = {0, 0};
    } else if (setup.request == kGetDescriptor) {
        switch (setup.value >> 8) {
            case 0x01:
                reply = deviceDescriptor(config_);
                break;
            case 0x02:
                reply = configurationDescriptor(config_);
                break;
            case 0x03:
                reply = stringDescriptor(config_, static_cast<uint8_t>(setup.value));
                break;
            default:
                break;
        }
    }
    // Any other request, descriptor type or an empty descriptor is refused with -1.
    if (reply.empty()) return -1;
    // The answer is cut to wLength: asking 9 bytes of a 32-byte configuration descriptor returns
    // 9.
    const size_t length = std::min<size_t>(reply.size(), setup.length);
    std::memcpy(data, reply.data(), length);
    return static_cast<int>(length);
}

int VirtualCamera::vendorRequestLocked(const SetupPacket& setup, uint8_t* data) {
    // wIndex counts flash pages; only the flash read and program requests use this offset.
    const uint32_t flashOffset = static_cast<uint32_t>(setup.index) * FlashMemory::kPageSize;
    if (setup.requestType & kDirectionIn) {
        switch (setup.request) {
            case kReadRegisters:
                // Always reports the full wLength as transferred.
                registers_->readBytes(setup.value, data, setup.length, AccessPath::CONTROL_TRANSFER);
                return setup.length;
            case kReadCalibration: {
                // Calibration and identity answers shorten to what is stored, so a host may get
                // fewer bytes than it asked for.
                const size_t length = std::min<size_t>(setup.length, calibration_.size());
                std::copy_n(calibration_.begin(), length, data);
                return static_cast<int>(length);
            }
            case kUpdaterIdentity: {
                const size_t length = std::min<size_t>(setup.length, identity_.size());
                std::copy_n(identity_.begin(), length, data);
                return static_cast<int>(length);
            }
            case kFlashStatusOrErase:
                // A status request with no room for data succeeds with nothing sent.
                if (setup.length == 0) return 0;
                data[0] = flash_.pollBusy() ? 0x01 : 0x00;
                return 1;
            case kReadFlash:
                // A read flash_ refuses is refused with -1.
                if (!flash_.read(flashOffset, data, setup.length)) return -1;
                // Only the copy sent to the host is damaged, so flashContents still shows the
                // stored byte: reading 16 bytes at 0x1000 with the corrupt offset at 0x1005 flips
                // data[5] with 0x5A.
                if (corruptReadOffset_ && *corruptReadOffset_ >= flashOffset &&
                    *corruptReadOffset_ < flashOffset + setup.length)
                    data[*corruptReadOffset_ - flashOffset] ^= 0x5A;
                return setup.length;
            default:
                return -1;
        }
    }
    switch (setup.request) {
        case kWriteRegisters:
            // A register write that turns event output on or off starts or stops the stream right
            // away.
            registers_->writeBytes(setup.value, data, setup.length, AccessPath::CONTROL_TRANSFER);
            followEventOutputLocked();
            return setup.length;
        case kWriteCalibration:
            // Replaces the whole blob; a zero-length write empties it.
            calibration_.assign(data, data + setup.length);
            return setup.length;
        case kFlashStatusOrErase:
            // Erase needs wValue 1. A failure set with failEraseOfSector refuses that sector
            // before flash_ is touched.
            if (setup.value != 1 || (failEraseSector_ && *failEraseSector_ == setup.index)) return -1;
            return flash_.eraseSector(setup.index) ? 0 : -1;
        case kProgramFlash:
            // Matches only the page-aligned offset index * kPageSize.
            if (failProgramOffset_ && *failProgramOffset_ == flashOffset) return -1;
            return flash_.program(flashOffset, data, setup.length) ? setup.length : -1;
        case kReset:
            // The reset is only flagged; takeResetRequest collects it, and resets_ keeps counting
            // every one.
            resetRequested_ = true;
            ++resets_;
            return 0;
        default:
            return -1;
    }
}

// A halted endpoint refuses the write; OUT endpoints other than ctrlOut take the bytes and drop
// them.
bool VirtualCamera::bulkOut(uint8_t endpoint, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (halted_.count(endpoint)) return false;
    if (endpoint == config_.ctrlOut) handleFrameLocked(data, length);
    return true;
}

void VirtualCamera::handleFrameLocked(const uint8_t* data, size_t length) {
    DeviceRequest request;
    request.kind = DeviceRequest::ControlFrame;
    request.data.assign(data, data + length);
    logLocked(std::move(request));

    InEndpointQueue& answers = queueLocked(config_.ctrlIn);
    // Queued raw answers come first in order, whatever the frame held, so a test can answer with
    // arbitrary bytes.
    if (!rawAnswers_.empty()) {
        answers.push(std::move(rawAnswers_.front()));
        rawAnswers_.erase(rawAnswers_.begin());
        return;
    }
    if (length < CTRL_FRAME_HEADER_SIZE) {
        answers.push(frameOf(CTRL_ANSWER_NOT_IMPLEMENTED));
        return;
    }
    const uint32_t property = le32(data);
    // The size field must equal the payload length exactly: a 20-byte frame needs size 12;
    // otherwise the property is answered as failed.
    if (le32(data + 4) != length - CTRL_FRAME_HEADER_SIZE) {
        answers.push(frameOf(property | CTRL_ANSWER_FAILED_BIT));
        return;
    }
    // A pending fault with count 0 is inactive. kForever never runs out, and other counts drop by
    // one per frame of that property.
    FrameFault fault = FrameFault::None;
    auto pending = frameFaults_.find(property);
    if (pending != frameFaults_.end() && pending->second.count > 0) {
        fault = pending->second.fault;
        if (pending->second.count != kForever) --pending->second.count;
    }

    // The answer and its effects, such as register writes, come before any fault is applied, so a
    // faulted frame still acts on the device.
    std::vector<uint8_t> answer = answerLocked(property, data + CTRL_FRAME_HEADER_SIZE, length - CTRL_FRAME_HEADER_SIZE);
    // USB link faults are drawn only without a frame fault and while streaming. A fault other than
    // ControlLost delays the whole ctrlIn queue until answersDueAt_, not just this answer.
    if (fault == FrameFault::None && streamer_.running()) {
        // The request took effect; only its answer goes astray.
        if (const std::optional<UsbFault> linkFault = usbFaults_.drawControlFault()) {
            if (*linkFault == UsbFault::ControlLost) return;
            answersDueAt_ = std::chrono::steady_clock::now() + usbFaults_.lateness();
        }
    }
    switch (fault) {
        case FrameFault::None:
            break;
        case FrameFault::NotImplemented:
            answer = frameOf(CTRL_ANSWER_NOT_IMPLEMENTED);
            break;
        case FrameFault::Failed:
            answer = frameOf(property | CTRL_ANSWER_FAILED_BIT);
            break;
        case FrameFault::OtherProperty: {
            // Answers with the firmware-version property, or with the serial one when the firmware
            // version was asked, so the property never matches.
            const uint32_t other = property == CTRL_PROP_FW_VERSION ? CTRL_PROP_SERIAL : CTRL_PROP_FW_VERSION;
            for (int i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(other >> (8 * i));
            break;
        }
        case FrameFault::SizeMismatch:
            // The size field claims four bytes more than the payload holds.
            setSizeField(answer, static_cast<uint32_t>(answer.size() - CTRL_FRAME_HEADER_SIZE + 4));
            break;
        case FrameFault::ShortHeader:
            // Only the property word remains.
            answer.resize(4);
            break;
        case FrameFault::TruncatedPayload:
            // Cut or zero-padded to a 4-byte payload whose size field says 4.
            answer.resize(CTRL_FRAME_HEADER_SIZE + 4, 0);
            setSizeField(answer, 4);
            break;
        case FrameFault::Empty:
            // Pushed as an empty burst, which the queue sends as a zero-length packet; Silent
            // below pushes nothing.
            answer.clear();
            break;
        case FrameFault::Silent:
            return;
    }
    answers.push(std::move(answer));
}

std::vector<uint8_t> VirtualCamera::answerLocked(uint32_t property, const uint8_t* payload, size_t length) {
    switch (property) {
        case CTRL_PROP_SERIAL: {
            std::vector<uint8_t> answer = frameOf(property);
            answer.insert(answer.end(), config_.serialPayload.begin(), config_.serialPayload.end());
            // The size field is set after the payload is appended, since frameOf only counts
            // words.
            setSizeField(answer, static_cast<uint32_t>(config_.serialPayload.size()));
            return answer;
        }
        case CTRL_PROP_FW_VERSION:
            return frameOf(property, {firmwareVersion_});
        case CTRL_PROP_REG_READ: {
            // Target, address and count are needed; bytes past the first twelve are ignored.
            if (length < 12) return frameOf(property | CTRL_ANSWER_FAILED_BIT);
            const uint32_t target = le32(payload);
            const uint32_t address = le32(payload + 4);
            const uint32_t count = le32(payload + 8);
            // A count of 0 answers just target and address. Address 0x100 with count 3 reads
            // 0x100, 0x104 and 0x108.
            if (count > kMaxBurstRegisters) return frameOf(property | CTRL_ANSWER_FAILED_BIT);
            std::vector<uint32_t> words = {target, address};
            for (uint32_t i = 0; i < count; ++i) words.push_back(registers_->read(address + 4 * i));
            return frameOf(property, words);
        }
        case CTRL_PROP_REG_WRITE: {
            if (length < 12) return frameOf(property | CTRL_ANSWER_FAILED_BIT);
            const uint32_t target = le32(payload);
            const uint32_t address = le32(payload + 4);
            // One value is written; the target is only echoed back.
            registers_->write(address, le32(payload + 8));
            followEventOutputLocked();
            return frameOf(property, {target, address});
        }
        default:
            return frameOf(CTRL_ANSWER_NOT_IMPLEMENTED);
    }
}

// Acts on a change only: start when output turns on while stopped, stop when it turns off while
// running. Repeated writes that keep the state do nothing.
void VirtualCamera::followEventOutputLocked() {
    const bool on = registers_->eventOutputEnabled();
    if (on && !streamer_.running()) {
        // The sensor restarts its readout: nothing stale stays queued.
        std::lock_guard<std::mutex> making(makingMutex_);
        streamer_.start(std::chrono::steady_clock::now());
        producerWake_.notify_all();
    } else if (!on && streamer_.running()) {
        streamer_.stop();
    }
}

std::optional<InChunk> VirtualCamera::bulkIn(uint8_t endpoint, uint8_t* data, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null queue means nothing can be read now, which bulkIn reports as nullopt.
    InEndpointQueue* queue = readableQueueLocked(endpoint);
    return queue != nullptr ? queue->pull(data, capacity) : std::nullopt;
}

std::optional<InChunk> VirtualCamera::bulkIn(uint8_t endpoint, std::vector<uint8_t>& out, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    InEndpointQueue* queue = readableQueueLocked(endpoint);
    return queue != nullptr ? queue->pull(out, capacity) : std::nullopt;
}

InEndpointQueue* VirtualCamera::readableQueueLocked(uint8_t endpoint) {
    // ctrlIn answers stay invisible while held or until a late answer is due.
    if (endpoint == config_.ctrlIn && (answersHeld_ || std::chrono::steady_clock::now() < answersDueAt_))
        return nullptr;
    // Looks the queue up without creating it, unlike queueLocked.
    const auto queue = inQueues_.find(endpoint);
    return queue == inQueues_.end() ? nullptr : &queue->second;
}

void VirtualCamera::transferCompleted(uint8_t endpoint, size_t requested, size_t received, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only data-endpoint transfers enter the ledger.
    if (endpoint == config_.dataIn) streamer_.noteTransfer(static_cast<uint32_t>(requested), received, status);
}

void VirtualCamera::advance() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // With a producer thread running, advance leaves production to it. Settings are read only when
    // a window is due, not on every poll.
    if (producer_.joinable() || !streamer_.due(now)) return;
    // What the tools wrote applies from the next window on, as on the sensor.
    const SensorOutputSettings settings = readSensorOutputSettings(*registers_);
    std::lock_guard<std::mutex> making(makingMutex_);
    streamer_.pump(now, queueLocked(config_.dataIn), &settings);
}

// Starts the thread once; later calls do nothing, and it runs until the destructor.
void VirtualCamera::produceOnOwnThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!producer_.joinable()) producer_ = std::thread([this] { produceLoop(); });
}

void VirtualCamera::produceLoop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!producerStopping_) {
        const Clock::time_point now = Clock::now();
        // Nothing is planned when no window is due or the data queue holds too much backlog.
        const std::optional<SliceJob> job = streamer_.plan(now, queueLocked(config_.dataIn));
        if (!job) {
            // Stopped or without a source, the loop waits without a timeout;
            // followEventOutputLocked, setStreamSource and the destructor notify it.
            if (!streamer_.running() || !streamer_.hasSource()) {
                producerWake_.wait(lock);
            } else {
                // Not due yet, or the host is behind: look again when the
                // window is due, or a window later.
                const Clock::time_point due = streamer_.nextDue();
                // A window due 3 ms ahead wakes it then. When the due time has passed (the host is
                // behind), it looks again kSliceUs later; spurious wakes just loop.
                producerWake_.wait_until(lock, due > now ? due : now + std::chrono::microseconds(EventStreamer::kSliceUs));
            }
            continue;
        }
        // The window is made without mutex_, so the USB side goes on meanwhile;
        // makingMutex_ keeps the source in place until it is done.
        std::unique_lock<std::mutex> making(makingMutex_);
        lock.unlock();
        // What the tools wrote applies from the next window on, as on the sensor.
        const SensorOutputSettings settings = readSensorOutputSettings(*registers_);
        SliceOutput output = EventStreamer::make(*job, &settings);
        making.unlock();
        lock.lock();
        // commit drops the output if the sensor stopped or restarted while it was being made.
        streamer_.commit(*job, std::move(output), queueLocked(config_.dataIn));
    }
}

std::optional<UsbFault> VirtualCamera::drawTransferFault() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No transfer faults are drawn while the stream is stopped.
    if (!streamer_.running()) return std::nullopt;
    const std::optional<UsbFault> fault = usbFaults_.drawTransferFault();
    // A stall also marks dataIn halted until clearHalt.
    if (fault == UsbFault::Stall) halted_.insert(config_.dataIn);
    return fault;
}

size_t VirtualCamera::shortTransferLength() {
    std::lock_guard<std::mutex> lock(mutex_);
    return usbFaults_.shortLength();
}

void VirtualCamera::setUsbFaults(const UsbFaultRates& rates, uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    usbFaults_ = UsbFaultPlan(rates, seed);
}

void VirtualCamera::forceUsbFault(UsbFault fault, unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    usbFaults_.force(fault, count);
}

UsbFaultPlan::Counts VirtualCamera::injectedUsbFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return usbFaults_.injected();
}

bool VirtualCamera::halted(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return halted_.count(endpoint) != 0;
}

bool VirtualCamera::clearHalt(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusal applies only to an endpoint that is halted; clearing one that is not succeeds.
    if (refuseHaltClearing_ && halted_.count(endpoint) != 0) return false;
    halted_.erase(endpoint);
    return true;
}

bool VirtualCamera::takeResetRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading clears the flag, so each request is reported once.
    return std::exchange(resetRequested_, false);
}

bool VirtualCamera::takeLeaveRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(leaveRequested_, false);
}

void VirtualCamera::leaveBusAtRequest(uint8_t request, unsigned occurrence) {
    std::lock_guard<std::mutex> lock(mutex_);
    leaveAtRequest_ = request;
    // Occurrence 0 counts as 1.
    leaveCountdown_ = std::max(occurrence, 1u);
}

void VirtualCamera::powerCycle() {
    // The register file is reset before mutex_ is taken. The log, calibration, flash, injected
    // faults and a pending leave survive the power cycle, while queued answers and data go.
    registers_->reset();
    std::lock_guard<std::mutex> lock(mutex_);
    streamer_.stop();
    inQueues_.clear();
    halted_.clear();
    resetRequested_ = false;
}

bool VirtualCamera::kernelDriverBound(uint8_t interface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernelDriver_.count(interface) != 0;
}

void VirtualCamera::detachKernelDriver(uint8_t interface) { setKernelDriverBound(interface, false); }

bool VirtualCamera::heldByOtherProcess(uint8_t interface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldElsewhere_.count(interface) != 0;
}

// ---- test side ------------------------------------------------------------

void VirtualCamera::setFrameFault(uint32_t property, FrameFault fault, unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting None stores count 0, which turns the fault off.
    frameFaults_[property] = PendingFault{fault, fault == FrameFault::None ? 0 : count};
}

void VirtualCamera::queueRawAnswer(std::vector<uint8_t> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    rawAnswers_.push_back(std::move(answer));
}

void VirtualCamera::dropPendingAnswers() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears answers already queued on ctrlIn; raw answers not yet used stay.
    queueLocked(config_.ctrlIn).clear();
}

void VirtualCamera::holdControlAnswers(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    answersHeld_ = hold;
}

void VirtualCamera::setKernelDriverBound(uint8_t interface, bool bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bound)
        kernelDriver_.insert(interface);
    else
        kernelDriver_.erase(interface);
}

void VirtualCamera::setHeldByOtherProcess(uint8_t interface, bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held)
        heldElsewhere_.insert(interface);
    else
        heldElsewhere_.erase(interface);
}

void VirtualCamera::stallEndpoint(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    halted_.insert(endpoint);
}

void VirtualCamera::refuseHaltClearing(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseHaltClearing_ = refuse;
}

void VirtualCamera::setUpdaterIdentity(const std::array<uint8_t, 8>& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = identity;
}

void VirtualCamera::setFlashBusyPolls(unsigned pollsPerErase) {
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.setBusyPollsPerErase(pollsPerErase);
}

void VirtualCamera::failEraseOfSector(std::optional<uint32_t> sector) {
    std::lock_guard<std::mutex> lock(mutex_);
    failEraseSector_ = sector;
}

void VirtualCamera::failProgramAt(std::optional<uint32_t> offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    failProgramOffset_ = offset;
}

void VirtualCamera::corruptReadBackAt(std::optional<uint32_t> offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptReadOffset_ = offset;
}

std::vector<uint8_t> VirtualCamera::flashContents(uint32_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bytes(length);
    // A range flash_ refuses gives an empty result.
    if (!flash_.read(offset, bytes.data(), length)) bytes.clear();
    return bytes;
}

unsigned VirtualCamera::flashErasedSectors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.erasedSectors();
}

unsigned VirtualCamera::resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

void VirtualCamera::setFirmwareVersion(uint32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmwareVersion_ = version;
}

std::vector<uint8_t> VirtualCamera::calibration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_;
}

void VirtualCamera::setCalibration(std::vector<uint8_t> blob) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibration_ = std::move(blob);
}

void VirtualCamera::setStreamSource(std::unique_ptr<StreamSource> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The source is swapped under makingMutex_ so that no window of the old source is being made.
    // A running stream restarts at once with the new source.
    const bool running = streamer_.running();
    {
        std::lock_guard<std::mutex> making(makingMutex_);
        streamer_.stop();
        streamer_.setSource(std::move(source));
        if (running) streamer_.start(std::chrono::steady_clock::now());
    }
    producerWake_.notify_all();
}

void VirtualCamera::setEventRate(double eventsPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamer_.setRate(eventsPerSecond);
}

void VirtualCamera::setRecordStream(bool record) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamer_.setRecordEvents(record);
}

void VirtualCamera::queueData(uint8_t endpoint, std::vector<uint8_t> bytes, bool endsTransfer, bool overflow) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes injected by hand on dataIn advance the produced count, so later slices keep their true
    // byte offsets.
    if (endpoint == config_.dataIn) streamer_.noteInjected(bytes.size());
    queueLocked(endpoint).push(std::move(bytes), endsTransfer, overflow);
}

bool VirtualCamera::streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamer_.running();
}

size_t VirtualCamera::pendingData(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto queue = inQueues_.find(endpoint);
    return queue == inQueues_.end() ? 0 : queue->second.pendingBytes();
}

std::vector<StreamSlice> VirtualCamera::streamSlices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamer_.slices();
}

std::vector<Event2D> VirtualCamera::streamEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamer_.events();
}

std::vector<EventTriggerIn> VirtualCamera::streamTriggers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamer_.triggers();
}

std::vector<DataTransferRecord> VirtualCamera::dataTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamer_.transfers();
}

std::vector<Event2D> VirtualCamera::eventsBetween(uint64_t beginByte, uint64_t endByte) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event2D> events;
    const auto& all = streamer_.events();
    for (const StreamSlice& slice : streamer_.slices()) {
        // Only slices lying wholly inside [beginByte, endByte] count: a slice over bytes 100-200
        // is skipped for the range 0-150.
        if (slice.beginByte < beginByte || slice.endByte > endByte) continue;
        events.insert(events.end(), all.begin() + static_cast<std::ptrdiff_t>(slice.firstEvent),
                      all.begin() + static_cast<std::ptrdiff_t>(slice.firstEvent + slice.eventCount));
    }
    return events;
}

std::vector<DeviceRequest> VirtualCamera::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<DeviceRequest> VirtualCamera::takeRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The log is handed over and emptied; sequence numbers carry on.
    return std::exchange(log_, {});
}

void VirtualCamera::setRequestLogEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    logEnabled_ = enabled;
}

uint64_t VirtualCamera::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts every request, logged, taken or not.
    return nextSequence_;
}

void VirtualCamera::logLocked(DeviceRequest request) {
    // Numbers are assigned before the enabled check, so logged requests skip the numbers of those
    // made while logging was off.
    request.sequence = nextSequence_++;
    if (!logEnabled_) return;
    log_.push_back(std::move(request));
}

// operator[] creates an empty queue for an endpoint on first use.
InEndpointQueue& VirtualCamera::queueLocked(uint8_t endpoint) { return inQueues_[endpoint]; }

}  // namespace vantrel::emulator
