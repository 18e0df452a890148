#pragma once
// RegMethod: one compiled method, block method or main program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/object/value.hpp"

namespace morlix {

// The name of the source text a function came from (a script, a module, a
// filed-in file), or none.  Names are interned for the life of the process,
// so that every function of a text shares one and copying it costs nothing.
class SourceName {
public:
    SourceName() = default;
    SourceName(std::string_view name);  // NOLINT: implicit, like the text it names
    SourceName(const char* name) : SourceName(std::string_view(name)) {}  // NOLINT
    explicit operator bool() const { return name_ != nullptr; }
    const std::string& operator*() const { return *name_; }
    std::optional<std::string> text() const {
        return name_ ? std::optional<std::string>(*name_) : std::nullopt;
    }
    friend bool operator==(SourceName a, SourceName b) { return a.name_ == b.name_; }

private:
    const std::string* name_ = nullptr;
};

struct RegMethod {
    // Instruction words; every function ends with RETURN, BLOCKRET or HALT.
    std::vector<uint32_t> code;
    // Literal values (LOADK) and selector constants (SEND, SUPERSEND, CALLVALUE).
    std::vector<NanValue> constants;
    // Texts of string literals (NEWSTR) and large-integer literals (NEWLARGEINT).
    std::vector<std::string> strings;
    // Names of the function's locals with the registers bound to them.
    std::vector<std::pair<std::string, uint8_t>> local_names;
    // Of a block method: the captured variables' names, in CLOSURE's cell order.
    std::vector<std::string> upvalue_names;
    // Source line of each instruction word (0 when unknown); same length as code.
    std::vector<uint32_t> line_table;
    // The text the function came from, when known.
    SourceName source_file;
    // The class of a method; absent for blocks and main programs.
    std::optional<uint32_t> class_id;
    // The method's selector; 0 for blocks and main programs.
    uint32_t selector_id = 0;
    bool is_class_method = false;
    // Set by RegVM::add_method when the code holds a backward jump.
    bool has_loop = false;
    // 0 undecided, 1 compiled to machine code, 2 never compiled.
    uint8_t jit_state = 0;
    // Register window of one activation (1..255).
    uint8_t num_regs = 1;
    // Parameters; the caller copies arguments into registers 0..num_args-1.
    uint8_t num_args = 0;
};

}  // namespace morlix
