#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vantrel {

// A named 32-bit register with its named bit fields. Plain data once built.
class Register {
public:
    // A run of bits inside the register, with its power-on default and named values.
    struct Field {
        std::string name;
        uint8_t position = 0;  // lowest bit
        uint8_t width = 0;     // number of bits
        uint32_t mask = 0;     // computed by initMask()
        uint32_t defaultValue = 0;
        std::map<std::string, uint32_t> aliases;

        // ((2^width) - 1) << (position mod 32); 0 for a width of 0, all ones for 32.
        void initMask();
        // `registerValue` with the field's bits replaced by `fieldValue`; bits of
        // `fieldValue` that do not fit the field are dropped.
        uint32_t setBitfieldInValue(uint32_t fieldValue, uint32_t registerValue) const;
        uint32_t getBitfieldInValue(uint32_t registerValue) const;
        // Throws std::runtime_error "Register::Field: Alias not found".
        uint32_t operator[](const std::string& alias) const;
        // 0xFFFFFFFF when the field has no such alias.
        uint32_t getAliasValue(const std::string& alias) const;
        bool hasAlias(const std::string& alias) const { return aliases.count(alias) != 0; }
    };

    static constexpr uint32_t kNoAlias = 0xFFFFFFFF;

    std::string name;
    uint32_t address = 0;
    std::map<std::string, Field> fields;

    // Inserts the field, replacing a field of the same name.
    void addField(Field field);
    // Throws std::runtime_error "Register: Field not found".
    const Field& field(const std::string& fieldName) const;
};

}  // namespace vantrel
