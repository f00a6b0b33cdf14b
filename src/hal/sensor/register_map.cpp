/*
 * Builds the name-to-Register map from a flat table read top to bottom. A register row opens a
 * register, field rows attach to the latest register, and alias rows attach to the latest field. A
 * field or register is stored only when the next row of its kind, or the end of the table, closes
 * it through finishField and finishRegister.
 */
#include "vantrel/hal/sensor/register_map.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace vantrel {

// The name argument is unused. For rows register A, field f, alias x, field g, register B: f is
// stored in A with alias x when g opens, and A is stored when B opens.
RegisterMap::RegisterMap(const RegisterInfo* table, unsigned int rowCount, std::string /*name*/) {
    std::optional<Register> current;
    std::optional<Register::Field> currentField;

    auto finishField = [&] {
        if (current && currentField) current->addField(std::move(*currentField));
        currentField.reset();
    };
    auto finishRegister = [&] {
        finishField();
        if (current) {
            std::string key = current->name;
            // A later register with the same name replaces the earlier one.
            insert_or_assign(std::move(key), std::move(*current));
        }
        current.reset();
    };

    for (unsigned int i = 0; i < rowCount; ++i) {
        const RegisterInfo& row = table[i];
        switch (row.type) {
        case REGISTER_ROW:
            finishRegister();
            current.emplace();
            current->name = row.name;
            current->address = row.a;
            break;
        case FIELD_ROW:
            // Row order is a precondition: a field before any register, or an alias before any
            // field, throws std::runtime_error.
            if (!current) throw std::runtime_error("RegisterMap: Field without register");
            finishField();
            currentField.emplace();
            currentField->name = row.name;
            currentField->position = static_cast<uint8_t>(row.a);
            currentField->width = static_cast<uint8_t>(row.b);
            currentField->defaultValue = row.c;
            currentField->initMask();
            break;
        case ALIAS_ROW:
            if (!current || !currentField) throw std::runtime_error("RegisterMap: Alias without register");
            currentField->aliases.insert_or_assign(row.name, row.a);
            break;
        // Other row types are skipped.
        default:
            break;
        }
    }
    finishRegister();
}

}  // namespace vantrel
