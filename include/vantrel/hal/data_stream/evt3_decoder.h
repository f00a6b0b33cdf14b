#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel {

// Decodes an EVT 3.0 stream into pixel events (delivered in batches of at most
// kEventBufferSize through eventCallback) and trigger events (one call each,
// after every pixel event decoded before it).
//
// The stream may arrive in chunks of any whole number of words: a vector group
// or counter record cut by a chunk boundary is kept and completed by the next
// chunk, so decoding in pieces gives the same events as decoding at once.
//
// Threads: one thread at a time calls everything except
// suppressNextTsJumpWarning, which may also be called by the owning thread
// while no decode runs; callbacks run inside decode on the decoding thread.
class EVT3Decoder : public Decoder {
public:
    // Entry k holds the payload of the last stored word of type k; entry 0 is
    // the current row, entry 3 the vector base with its polarity in bit 11,
    // entry 6 the last time-low payload.
    using EVT3DecoderStatus = std::array<uint16_t, 16>;

    static constexpr int kEventBufferSize = 320;
    // A counter record (an OTHERS word with subtype 0x014 or 0x016) is this
    // word and four more; it is skipped whole, and carried to the next chunk
    // when the chunk ends inside it.
    static constexpr int kCounterRecordWords = 5;
    static constexpr int kVectorGroupWords = 3;

    EVT3Decoder(unsigned short width, unsigned short height);

    // Decodes the buffer's bytes, a trailing odd byte ignored; 0 for a buffer
    // without storage.
    int decode(std::vector<uint8_t>& buffer) override;
    int decode(void* begin, void* end) override;
    // Time words only, one by one; discontinuities larger than 10 s are ignored
    // here instead of being accepted with a warning.
    bool decodeTimestamp(void* begin, void* end) override;
    // The time base once both a time-high and a time-low word were seen, else 0.
    uint64_t getLastTimestamp() override;
    // Sets the time base; whether it counts as known does not change.
    void setLastTimestamp(uint64_t& timestamp) override;
    uint8_t getRawEventSizeBytes() const override { return 2; }
    // Sets (does not add to) the number of timestamp warnings still to swallow.
    void suppressNextTsJumpWarning(unsigned int count) override;
    // Counted where the decoder leaves its fast path anyway (time-high words,
    // words of undefined types), so that counting costs nothing per event.
    DecodeAnomalies getAnomalies() const override;

    // The first time base known after both time words were seen, else 0.
    uint64_t getFirstTimestamp() const;
    EVT3DecoderStatus getDecodeStatus() const { return status_; }
    // Replaces the status and drops any record cut by the last chunk; time base,
    // row-open and vector-base-valid flags keep their values.
    void setDecodeStatus(EVT3DecoderStatus status);
    // Decoder state the status does not hold. With the status and the time
    // base they describe a place between two records of a stream, so that a
    // reader can save it and later resume decoding there exactly.
    static constexpr uint16_t kTimeLowSeen = 0x1;
    static constexpr uint16_t kTimeHighSeen = 0x2;
    static constexpr uint16_t kRowWordSeen = 0x4;  // the last row word was a y address (type 0x0)
    static constexpr uint16_t kVectorBaseValid = 0x8;
    static constexpr uint16_t kStateFlagsMask = 0xF;
    uint16_t getStateFlags() const;
    // Sets the flags (bits outside kStateFlagsMask are ignored); the row is
    // then open when kRowWordSeen is set and the status's row lies inside the
    // sensor. Call after setDecodeStatus.
    void setStateFlags(uint16_t flags);
    // The time base as it stands, whether or not both time words were seen.
    uint64_t getTimeBase() const { return timeBase_; }
    // The first words of a record that the last chunk cut off (empty when
    // none): the next chunk completes it.
    const std::vector<Evt3Raw::RawEvent>& getPendingRecord() const { return pending_; }

    // The time base a time-high word with payload `high` makes of `last`: a
    // payload far below the current one means the 24-bit counter wrapped, one
    // equal to it keeps the low bits, any other clears them.
    static uint64_t timeAfterHigh(uint64_t last, uint16_t high);

    // Forgets the time base, first timestamp, row and status, and drops any
    // pending record. The vector-base-valid flag and the warning suppression
    // count are kept.
    void reset();

private:
    // Decodes words from cursor to end, moving cursor past what it consumed.
    // Returns 0 when everything was consumed, or the number of words missing
    // to complete the record cursor is left on.
    int decodeImpl(const Evt3Raw::RawEvent*& cursor, const Evt3Raw::RawEvent* end);
    // Hands events_[0, fill) to the counters and the callback.
    void addEventToBuffer(Event2D* first, Event2D* last);
    void onTimeHigh(uint16_t high);
    // True (and one less to swallow) while warnings are being suppressed.
    bool swallowWarning();

    const uint16_t width_;
    const uint16_t height_;

    uint64_t timeBase_ = 0;
    bool timeLowSeen_ = false;
    bool timeHighSeen_ = false;
    uint64_t firstTimestamp_ = 0;
    bool firstTimestampSet_ = false;
    bool rowOpen_ = false;
    bool yKind_ = false;
    bool vectorBaseValid_ = false;
    EVT3DecoderStatus status_{};

    // Start of a record the previous chunk cut off, and the words it lacks.
    std::vector<Evt3Raw::RawEvent> pending_;
    uint64_t pendingMissing_ = 0;

    // Spare slots after the delivered ones: the fast word loop writes whole
    // groups of slots and may fill a few past its last event.
    static constexpr int kEventBufferSpare = 40;
    std::array<Event2D, kEventBufferSize + kEventBufferSpare> events_{};
    int fill_ = 0;
    int delivered_ = 0;

    std::atomic<uint32_t> suppressedWarnings_{0};
    // Written by the decoding thread only; atomic so that others may read them.
    std::atomic<uint64_t> timeBackwards_{0};
    std::atomic<uint64_t> timeJumps_{0};
    std::atomic<uint64_t> unusableWords_{0};

    // Which implementation of the word loop this decoder runs (chosen at
    // construction from what the processor has).
    uint8_t decodePath_;
};

}  // namespace vantrel
