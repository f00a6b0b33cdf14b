#pragma once

#include <cstdint>

namespace vantrel {

enum RegisterOperationType : uint32_t {
    READ = 1,
    WRITE = 2,
    READ_MODIFY_WRITE = 3,
    DELAY = 4,
};

// One step of a scripted register sequence. Scripts address registers by
// number because several of their registers have no name in the table.
struct RegisterOperation {
    uint32_t type;     // a RegisterOperationType
    uint32_t address;  // register address
    uint32_t value;    // value to write; for READ_MODIFY_WRITE the new bits
    uint32_t mask;     // READ_MODIFY_WRITE: the bits that take `value`; 0 otherwise
    uint32_t delay_us; // DELAY: pause in microseconds; 0 otherwise
};

}  // namespace vantrel
