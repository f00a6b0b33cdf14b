/*
 * Models the registers of a virtual IMX636 camera. values_ holds what was written since reset, and
 * any other address falls back on a power-on table built once. Each public method takes mutex_ and
 * calls a *Locked helper. readLocked and writeLocked add the side effects of roi_win_ctrl and the
 * two initialisation registers, using DoneBit read counters. Write paths call notify only after
 * mutex_ is released, with observers copied under their own mutex.
 */
#include "register_file/register_file.h"

#include <cstdio>
#include <ostream>
#include <utility>

#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_map.h"

namespace vantrel::emulator {

namespace {

constexpr uint32_t kRoiMasterEnable = 1u << 0;  // roi_win_ctrl.roi_master_en
constexpr uint32_t kRoiWindowDone = 1u << 1;    // roi_win_ctrl.roi_win_done
constexpr uint32_t kInitRequest = 1u << 0;      // {afk,stc}/initialization.*_req_init
constexpr uint32_t kInitDone = 1u << 2;         // {afk,stc}/initialization.*_flag_init_done

// The DAC codes the sensor's bias currents come up with, where the register
// table's idac_ctl default is 0. A bias tool measures its offsets from the
// code it finds, so a code of 0 would leave no room below it: every negative
// offset would end at code 0. These codes let every offset of the bias tool's
// ranges be applied as given (bias_diff and bias_refr keep the table's codes,
// which already do).
struct BiasDacCode {
    const char* reg;
    uint32_t code;
};
constexpr BiasDacCode kBiasDacCodes[] = {
    {"bias/bias_fo", 0x50},       // offsets -20..0
    {"bias/bias_hpf", 0x40},      // 0..120
    {"bias/bias_diff_on", 0x60},  // -80..145
    {"bias/bias_diff_off", 0x28}, // -30..200
};

// The static local is built on the first call, and C++ makes that initialisation thread-safe. Each
// register's fields start from 0 and are set to their defaults in turn.
const std::unordered_map<uint32_t, uint32_t>& powerOnValues() {
    static const std::unordered_map<uint32_t, uint32_t> values = [] {
        std::unordered_map<uint32_t, uint32_t> result;
        const RegisterMap map(Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
        for (const auto& [name, reg] : map) {
            uint32_t value = 0;
            for (const auto& [fieldName, field] : reg.fields) value = field.setBitfieldInValue(field.defaultValue, value);
            result[reg.address] = value;
        }
        for (const BiasDacCode& bias : kBiasDacCodes) {
            const Register& reg = map.at(bias.reg);
            // The register already has an entry from the loop above, so only its idac_ctl field is
            // replaced and its other fields keep their defaults.
            result[reg.address] = reg.fields.at("idac_ctl").setBitfieldInValue(bias.code, result[reg.address]);
        }
        return result;
    }();
    return values;
}

bool isInitRegister(uint32_t address) {
    return address == RegisterFile::kAfkInitializationAddress || address == RegisterFile::kStcInitializationAddress;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RegisterAccess& access) {
    // The longest text, a write on endpoint 0, is 43 characters, which fits the buffer.
    char text[80];
    std::snprintf(text, sizeof text, "%s 0x%08X %s 0x%08X%s", access.kind == AccessKind::READ ? "read" : "write",
                  access.address, access.kind == AccessKind::READ ? "->" : "<-", access.value,
                  access.path == AccessPath::CONTROL_TRANSFER ? " (endpoint 0)" : "");
    return out << text;
}

// No other thread can see the object yet, so the reset runs without the lock.
RegisterFile::RegisterFile() { resetLocked(); }

uint32_t RegisterFile::powerOnValue(uint32_t address) {
    const auto& values = powerOnValues();
    const auto it = values.find(address);
    return it == values.end() ? 0 : it->second;
}

// With reads = 2, the first two reads of the register show "not done" and the third shows done.
// With 0, done is set at once and nothing is pending.
void RegisterFile::DoneBit::start(unsigned reads) {
    done = reads == 0;
    pending = reads != 0;
    readsLeft = reads;
}

bool RegisterFile::DoneBit::advance() {
    if (!pending) return false;
    if (readsLeft > 0) {
        --readsLeft;
        return false;
    }
    pending = false;
    done = true;
    return true;
}

// initDone_ is searched with find, since this method is const and must not add entries. With
// initCompletes_ false the flag reads 0 whatever the DoneBit holds.
uint32_t RegisterFile::valueLocked(uint32_t address) const {
    const auto written = values_.find(address);
    uint32_t value = written != values_.end() ? written->second : powerOnValue(address);
    if (isInitRegister(address)) {
        // The done flag is the block's status, not stored bits.
        const auto block = initDone_.find(address);
        const bool done = initCompletes_ && block != initDone_.end() && block->second.done;
        value = done ? (value | kInitDone) : (value & ~kInitDone);
    }
    return value;
}

uint32_t RegisterFile::readLocked(uint32_t address, AccessPath path) {
    // While roiCompletes_ is false a pending count is frozen, not lost. Completion stores bit 1
    // and takes the window registers as they are at this read.
    if (address == kRoiWindowControlAddress && roiCompletes_ && roiDone_.advance()) {
        values_[address] = valueLocked(address) | kRoiWindowDone;
        takeRoiWindowLocked();
    }
    // The request bit is cleared in the stored value once the initialisation completes on this
    // read.
    if (isInitRegister(address) && initCompletes_ && initDone_[address].advance())
        values_[address] = valueLocked(address) & ~kInitRequest;
    const uint32_t value = valueLocked(address);
    // The logged value is taken after the side effects, so it is what this read returns.
    if (logEnabled_) log_.push_back({AccessKind::READ, address, value, path});
    return value;
}

void RegisterFile::writeLocked(uint32_t address, uint32_t value, AccessPath path) {
    // A write is logged before the sensor id check, so ignored writes still appear in the log.
    if (logEnabled_) log_.push_back({AccessKind::WRITE, address, value, path});
    if (address == kSensorIdAddress) return;

    if (address == kRoiWindowControlAddress) {
        // Any write to roi_win_ctrl cancels a pending count. Without roi_master_en the value, bit
        // 1 included, is stored as given.
        roiDone_ = DoneBit{};
        if (value & kRoiMasterEnable) {
            // Programming a window: done again only once the sensor has taken it.
            value &= ~kRoiWindowDone;
            if (roiCompletes_) {
                roiDone_.start(roiReadsUntilDone_);
                // With zero reads the window is taken now, so the start and end registers must
                // already hold the new window.
                if (roiDone_.done) {
                    value |= kRoiWindowDone;
                    takeRoiWindowLocked();
                }
            }
        }
        values_[address] = value;
        return;
    }

    if (isInitRegister(address)) {
        DoneBit& block = initDone_[address];
        // Bit 2 is never stored, because valueLocked derives it from the DoneBit.
        if (value & kInitDone) block = DoneBit{};  // writing 1 clears the flag
        uint32_t stored = value & ~kInitDone;
        // A request made while initCompletes_ is false is stored but never started, so its bit
        // stays set.
        if ((value & kInitRequest) && initCompletes_) {
            block.start(initReadsUntilDone_);
            if (block.done) stored &= ~kInitRequest;  // the request clears when the initialisation ends
        }
        values_[address] = stored;
        return;
    }

    values_[address] = value;
}

void RegisterFile::takeRoiWindowLocked() {
    roiWindow_ = RoiWindowRegisters{valueLocked(kRoiWindowStartAddress), valueLocked(kRoiWindowEndAddress)};
}

void RegisterFile::resetLocked() {
    values_.clear();
    roiDone_ = DoneBit{};
    roiWindow_.reset();
    initDone_.clear();
    // The AFK block starts done and STC starts not done.
    initDone_[kAfkInitializationAddress].done = true;
    initDone_[kStcInitializationAddress] = DoneBit{};
}

uint32_t RegisterFile::read(uint32_t address, AccessPath path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked(address, path);
}

void RegisterFile::write(uint32_t address, uint32_t value, AccessPath path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writeLocked(address, value, path);
    }
    // Observers get the value as passed, even for the ignored sensor id or when roi_win_done was
    // adjusted before storing.
    notify(address, value);
}

void RegisterFile::readBytes(uint32_t address, uint8_t* data, size_t length, AccessPath path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Length 6 at 0x100 reads the word at 0x100 whole, then the two low bytes of 0x104. Each word
    // read is logged and has its side effects.
    for (size_t offset = 0; offset < length; offset += 4) {
        const uint32_t word = readLocked(address + static_cast<uint32_t>(offset), path);
        for (size_t i = 0; i < 4 && offset + i < length; ++i) data[offset + i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

void RegisterFile::writeBytes(uint32_t address, const uint8_t* data, size_t length, AccessPath path) {
    std::vector<std::pair<uint32_t, uint32_t>> written;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t offset = 0; offset < length; offset += 4) {
            const uint32_t wordAddress = address + static_cast<uint32_t>(offset);
            // valueLocked, not readLocked, is used for the merge, so it adds no log entry or side
            // effect. 0xAABBCCDD with bytes {0x11, 0x22} becomes 0xAABB2211.
            uint32_t word = valueLocked(wordAddress);
            for (size_t i = 0; i < 4 && offset + i < length; ++i) {
                word &= ~(0xFFu << (8 * i));
                word |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
            }
            // Every word goes through writeLocked under one lock. Notifications wait until all
            // words are stored.
            writeLocked(wordAddress, word, path);
            written.emplace_back(wordAddress, word);
        }
    }
    for (const auto& [wordAddress, word] : written) notify(wordAddress, word);
}

uint32_t RegisterFile::peek(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valueLocked(address);
}

void RegisterFile::poke(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This bypasses the ROI and initialisation logic. An initialisation register's bit 2 is still
    // masked by valueLocked on every read.
    values_[address] = value;
}

void RegisterFile::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Observers are kept as well.
    resetLocked();
}

bool RegisterFile::eventOutputEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read through valueLocked, so a poked value counts too.
    return (valueLocked(kEventOutputAddress) & kEventOutputBit) != 0;
}

std::optional<RegisterFile::RoiWindowRegisters> RegisterFile::takenRoiWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roiWindow_;
}

void RegisterFile::setRoiWindowBehaviour(bool completes, unsigned readsUntilDone) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count already started keeps its remaining reads. The new read count applies from the next
    // enabling write.
    roiCompletes_ = completes;
    roiReadsUntilDone_ = readsUntilDone;
}

void RegisterFile::setInitFlagBehaviour(bool completes, unsigned readsUntilDone) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turning completion off hides both done flags at once. Turning it back on shows the kept
    // DoneBit states again.
    initCompletes_ = completes;
    initReadsUntilDone_ = readsUntilDone;
}

std::vector<RegisterAccess> RegisterFile::accesses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<RegisterAccess> RegisterFile::takeAccesses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(log_, {});
}

void RegisterFile::clearAccesses() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void RegisterFile::setAccessLogEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    logEnabled_ = enabled;
}

int RegisterFile::addWriteObserver(WriteObserver observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    // Ids count up from 0 and are never reused.
    const int id = nextObserverId_++;
    // Shared ownership lets notify keep calling an observer after it has been removed.
    observers_[id] = std::make_shared<const WriteObserver>(std::move(observer));
    return id;
}

void RegisterFile::removeWriteObserver(int id) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observers_.erase(id);
}

void RegisterFile::notify(uint32_t address, uint32_t value) {
    std::vector<std::shared_ptr<const WriteObserver>> current;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        if (observers_.empty()) return;
        for (const auto& [id, observer] : observers_) current.push_back(observer);
    }
    for (const auto& observer : current) (*observer)(address, value);
}

}  // namespace vantrel::emulator
