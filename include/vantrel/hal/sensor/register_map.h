#pragma once

#include <map>
#include <string>

#include "vantrel/hal/sensor/register.h"
#include "vantrel/hal/sensor/register_info.h"

namespace vantrel {

// Registers of a table by name, built once from the table's rows and not
// changed afterwards.
class RegisterMap {
public:
    using Map = std::map<std::string, Register>;

    // Throws std::runtime_error "RegisterMap: Field without register" or
    // "RegisterMap: Alias without register" for rows out of order. `name` is
    // accepted for the caller's records and not used.
    RegisterMap(const RegisterInfo* table, unsigned int rowCount, std::string name);

    // Null when the map has no register of that name.
    const Register* find(const std::string& registerName) const;
    size_t size() const { return registers_.size(); }
    Map::const_iterator begin() const { return registers_.begin(); }
    Map::const_iterator end() const { return registers_.end(); }

private:
    Map registers_;
};

}  // namespace vantrel
