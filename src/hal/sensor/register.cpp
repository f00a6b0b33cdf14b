/*
 * Describes a register's bit fields. Each field's mask, derived from its position and width, is
 * used to insert a value into or extract it from a 32-bit register word, and named aliases map to
 * field values.
 */
#include "vantrel/hal/sensor/register.h"

#include <stdexcept>
#include <utility>

namespace vantrel {

// Width 4 at position 8 gives 0xF << 8 = 0xF00. A width of 32 or more gives all ones before the
// shift, and width 0 gives mask 0, so such a field leaves any register value unchanged.
void Register::Field::initMask() {
    if (width == 0) {
        mask = 0;
        return;
    }
    const uint64_t ones = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    mask = static_cast<uint32_t>(ones << (position % 32));
}

// Bits of fieldValue beyond the width are dropped: width 4 at position 8 with fieldValue 0x13
// gives 0x1300 & 0xF00 = 0x300.
uint32_t Register::Field::setBitfieldInValue(uint32_t fieldValue, uint32_t registerValue) const {
    const uint32_t shifted = static_cast<uint32_t>(static_cast<uint64_t>(fieldValue) << (position % 32));
    return (registerValue & ~mask) | (shifted & mask);
}

uint32_t Register::Field::getBitfieldInValue(uint32_t registerValue) const {
    return (registerValue & mask) >> (position % 32);
}

uint32_t Register::Field::operator[](const std::string& alias) const {
    const auto it = aliases.find(alias);
    if (it == aliases.end()) throw std::runtime_error("Register::Field: Alias not found");
    return it->second;
}

// Unlike operator[], an unknown alias returns kNoAlias instead of throwing.
uint32_t Register::Field::getAliasValue(const std::string& alias) const {
    const auto it = aliases.find(alias);
    return it == aliases.end() ? kNoAlias : it->second;
}

// A field with an existing name replaces the earlier one.
void Register::addField(Field field) {
    std::string key = field.name;
    fields.insert_or_assign(std::move(key), std::move(field));
}

const Register::Field& Register::field(const std::string& fieldName) const {
    const auto it = fields.find(fieldName);
    if (it == fields.end()) throw std::runtime_error("Register: Field not found");
    return it->second;
}

}  // namespace vantrel
