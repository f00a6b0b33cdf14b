#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vantrel::emulator {

enum class AccessKind : uint8_t { READ, WRITE };

// How an access reached the camera: a control frame on the bulk endpoints or a
// vendor request on endpoint 0 (which carries only 16 address bits).
enum class AccessPath : uint8_t { CONTROL_FRAME, CONTROL_TRANSFER };

// One register access as the camera saw it: the value read or written.
struct RegisterAccess {
    AccessKind kind = AccessKind::READ;
    uint32_t address = 0;
    uint32_t value = 0;
    AccessPath path = AccessPath::CONTROL_FRAME;

    bool operator==(const RegisterAccess&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RegisterAccess& access);

// The register file of a virtual IMX636 camera.
//
// Every register of the IMX636 table starts at its power-on value (its field
// defaults put together); any other address reads 0 until written and then
// keeps what was written. The bias DACs whose table default is code 0 come up
// at working codes instead, as the sensor's do, so that negative bias offsets
// have room. A few registers behave like the sensor's:
//   - 0x14 holds the sensor id 0xA0401806 and ignores writes;
//   - roi_win_ctrl (0x34): a write that sets roi_master_en (bit 0) clears
//     roi_win_done (bit 1), which then reads 1 once the window is done; at
//     that moment the sensor takes the window registers (0x38, 0x3C) as they
//     are, and its output follows that window until the next one is done;
//   - afk/initialization (0xC0C4) and stc/initialization (0xD0C4): writing 1 to
//     the request bit (bit 0) starts an initialisation that sets the done flag
//     (bit 2) and clears the request; writing 1 to the flag clears it. Nothing
//     in the library requests the AFK initialisation, so the AFK block comes up
//     already initialised, as the anti-flicker tool expects;
//   - 0x2C: bit 10 switches the sensor's event output on (the start sequence
//     writes 0x0022C724, the stop sequence 0x0022C324).
// "Done" comes after a set number of reads of the register (0: at once), and
// can be switched off to model a sensor that never completes.
//
// Thread safety: every operation may be called from any thread. `mutex_`
// guards the registers, the status state and the access log; `observerMutex_`
// guards the observer list. Observers run on the writing thread after the
// write is stored, with no lock held, so they may call back into the file.
class RegisterFile {
public:
    static constexpr uint32_t kSensorIdAddress = 0x0014;
    static constexpr uint32_t kSensorId = 0xA0401806;
    static constexpr uint32_t kEventOutputAddress = 0x002C;
    static constexpr uint32_t kEventOutputBit = 1u << 10;
    static constexpr uint32_t kRoiWindowControlAddress = 0x0034;
    static constexpr uint32_t kRoiWindowStartAddress = 0x0038;
    static constexpr uint32_t kRoiWindowEndAddress = 0x003C;
    static constexpr uint32_t kAfkInitializationAddress = 0xC0C4;
    static constexpr uint32_t kStcInitializationAddress = 0xD0C4;

    using WriteObserver = std::function<void(uint32_t address, uint32_t value)>;

    RegisterFile();
    RegisterFile(const RegisterFile&) = delete;
    RegisterFile& operator=(const RegisterFile&) = delete;

    // The power-on value of a register: the table's field defaults put
    // together (the bias DACs at their working codes), 0 for an address the
    // table lacks.
    static uint32_t powerOnValue(uint32_t address);

    // Bus accesses: logged and with the sensor's side effects.
    uint32_t read(uint32_t address, AccessPath path = AccessPath::CONTROL_FRAME);
    void write(uint32_t address, uint32_t value, AccessPath path = AccessPath::CONTROL_FRAME);
    // Bytes of consecutive registers from `address`, little-endian; one access
    // per register touched. A partial last register keeps its other bytes.
    void readBytes(uint32_t address, uint8_t* data, size_t length, AccessPath path = AccessPath::CONTROL_TRANSFER);
    void writeBytes(uint32_t address, const uint8_t* data, size_t length,
                    AccessPath path = AccessPath::CONTROL_TRANSFER);

    // Direct look and set, without logging, side effects or observers.
    uint32_t peek(uint32_t address) const;
    void poke(uint32_t address, uint32_t value);
    // Back to power-on values and status state; the log and switches stay.
    void reset();

    // Whether the last value written to 0x2C switches the event output on.
    bool eventOutputEnabled() const;

    // The window start and end registers as the sensor took them when a window
    // was last done; none since power-on (the sensor then uses its whole array).
    struct RoiWindowRegisters {
        uint32_t start = 0;
        uint32_t end = 0;
    };
    std::optional<RoiWindowRegisters> takenRoiWindow() const;

    // The ROI window completes (roi_win_done reads 1) after `readsUntilDone`
    // reads of roi_win_ctrl; with `completes` false it never does.
    void setRoiWindowBehaviour(bool completes, unsigned readsUntilDone = 0);
    // The same for the AFK and STC initialisation flags. With `completes`
    // false both flags read 0, whatever was requested.
    void setInitFlagBehaviour(bool completes, unsigned readsUntilDone = 0);

    std::vector<RegisterAccess> accesses() const;
    // Returns the log and empties it.
    std::vector<RegisterAccess> takeAccesses();
    void clearAccesses();
    // A long-running virtual camera can stop recording accesses.
    void setAccessLogEnabled(bool enabled);

    // Returns an id for removeWriteObserver. An observer being called on
    // another thread may still finish after its removal.
    int addWriteObserver(WriteObserver observer);
    void removeWriteObserver(int id);

private:
    // A status bit that becomes set a number of reads after it was started.
    struct DoneBit {
        bool done = false;
        bool pending = false;
        unsigned readsLeft = 0;  // reads that still show "not done"

        void start(unsigned reads);
        // Advances on a read of the register; true when it completes now.
        bool advance();
    };

    uint32_t valueLocked(uint32_t address) const;
    uint32_t readLocked(uint32_t address, AccessPath path);
    void writeLocked(uint32_t address, uint32_t value, AccessPath path);
    void resetLocked();
    void takeRoiWindowLocked();
    void notify(uint32_t address, uint32_t value);

    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, uint32_t> values_;  // addresses written since reset
    DoneBit roiDone_;
    std::optional<RoiWindowRegisters> roiWindow_;
    std::map<uint32_t, DoneBit> initDone_;  // by initialisation register
    bool roiCompletes_ = true;
    unsigned roiReadsUntilDone_ = 0;
    bool initCompletes_ = true;
    unsigned initReadsUntilDone_ = 0;
    bool logEnabled_ = true;
    std::vector<RegisterAccess> log_;

    std::mutex observerMutex_;
    int nextObserverId_ = 0;
    std::map<int, std::shared_ptr<const WriteObserver>> observers_;
};

}  // namespace vantrel::emulator
