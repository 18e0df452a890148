#pragma once
// CompileError: what a programmer can get wrong in source text, reported by
// the caller of the compiler.
#include <cstdint>
#include <string>
#include <variant>

namespace morlix {

struct CompileError {
    // A name that no rule resolves.
    struct UndefinedIdentifier {
        std::string name;
    };
    // Module.Name whose module or class is not found.
    struct ModuleNotFound {
        std::string module;
        std::string name;
    };
    // A function that needs more than `max` upvalue cells.
    struct TooManyUpvalues {
        uint32_t count = 0;
        uint32_t max = 16;
    };
    // A function beyond what the instruction format can encode: too many
    // constants, selectors or strings, too deep nesting, too long a jump.
    struct LimitExceeded {
        std::string detail;
    };
    // Two or more classes naming each other as superclass.
    struct SuperclassCycle {
        std::string class_name;
    };
    // The whole compilation was abandoned (register limit, block-method
    // limit); the message is shown as it is.
    struct Stopped {
        std::string message;
    };

    std::variant<UndefinedIdentifier, ModuleNotFound, TooManyUpvalues, LimitExceeded,
                 SuperclassCycle, Stopped>
        kind;

    // The display text, e.g. "Compile error: undefined identifier 'x'".
    std::string to_string() const;
    // The one-line debug form, e.g. `UndefinedIdentifier("x")`,
    // `ModuleNotFound { module: "M", name: "C" }`.
    std::string debug_string() const;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
};

// Thrown inside the compiler to abandon the function being compiled; the
// public entry points of RegCompiler turn it back into a value.
struct CompileFailure {
    CompileError error;
};

}  // namespace morlix
