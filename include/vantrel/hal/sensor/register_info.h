#pragma once

#include <cstdint>

// One row of a static register table. Tables are constant arrays of these
// rows: a register row, then its field rows, each field row followed by its
// alias rows. Kept in the global namespace so that tables stay plain data.
struct RegisterInfo {
    // 0 register, 1 field, 2 alias; rows of any other type are ignored.
    uint32_t type;
    const char* name;
    // Register row: address. Field row: position of the lowest bit. Alias row: the value.
    uint32_t a;
    // Field row: width in bits; 0 otherwise.
    uint32_t b;
    // Field row: default value; 0 otherwise.
    uint32_t c;
};

namespace vantrel {

// Values of RegisterInfo::type.
enum RegisterInfoType : uint32_t {
    REGISTER_ROW = 0,
    FIELD_ROW = 1,
    ALIAS_ROW = 2,
};

}  // namespace vantrel
