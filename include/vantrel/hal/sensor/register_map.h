#pragma once

#include <map>
#include <string>

#include "vantrel/hal/sensor/register.h"
#include "vantrel/hal/sensor/register_info.h"

namespace vantrel {

// Registers of a table by name: a std::map from register name to Register,
// built once from the table's rows and not changed afterwards.
class RegisterMap : public std::map<std::string, Register> {
public:
    // Throws std::runtime_error "RegisterMap: Field without register" or
    // "RegisterMap: Alias without register" for rows out of order. `name` is
    // accepted for the caller's records and not used.
    RegisterMap(const RegisterInfo* table, unsigned int rowCount, std::string name);
};

}  // namespace vantrel
