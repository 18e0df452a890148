#pragma once
// The program runner: turns a parsed program into a virtual machine that is
// ready to run, and the interactive loop's incremental twin of that road.
//
// A VM built here holds, in order:
//   class table   0..51 the builtin classes; then each batch of new classes
//                 (prelude, imported modules, filed-in texts, the program's
//                 own, numbered consecutively), followed by one metaclass
//                 record per class of the batch in the same order;
//   method table  each compilation's main method, then its block methods
//                 (block b of that compilation at main + 1 + b), then its
//                 methods;
//   unified table one row per class record: builtin bindings, then every
//                 method written in Smalltalk merged over them.  The row of a
//                 program class names its metaclass row, which holds the
//                 class-side methods on its instance side.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lexer/result.hpp"
#include "parser/ast.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "vm/compiler/compile_error.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/symbol.hpp"

namespace morlix::runner {

// Builtin class name -> id (every builtin class of the class list).
using BuiltinClassMap = std::unordered_map<std::string, uint32_t>;

// A VM ready to run its main method.
struct ReadyProgram {
    std::unique_ptr<RegVM> vm;
    uint32_t main_method = 0;
};

// The full pipeline of `run`: prelude, class collection and numbering,
// methods, main program, classes with their metaclasses, unified method
// table.  `policy` is installed in the VM before anything is compiled.  On a
// CompileError nothing is kept (symbols interned so far stay in `symbols`).
Result<ReadyProgram, CompileError> compile_program_to_vm_impl(const Program& program, SymbolTable& symbols,
                                                              std::string_view source_text,
                                                              std::optional<std::string> script_path,
                                                              SharedSandboxPolicy policy);

// Where the prelude load of every script starts from: the builtin class
// names interned in `symbols` in id order (the VM's builtin records named by
// them), and each builtin id bound to its name in the compiler.
void name_builtin_classes(RegVM& vm, SymbolTable& symbols, const BuiltinClassMap& builtin);
void bind_builtin_class_ids(RegCompiler& compiler);

// Binds every collected class name that is neither in `fixed` nor has an id
// yet, in ascending byte order, to consecutive ids after the largest id in use
// (kBuiltinClassCount when none is).
void number_program_classes(RegCompiler& compiler, const BuiltinClassMap& fixed);

// Builds vm.unified_methods: one row per class record (at least kBuiltinClassCount), the
// bindings of every builtin area, then the runner's own bindings (Object's
// protocol, print/printNl on the builtin rows, class-side selector queries).
// The table must be empty.
void init_unified_builtin_methods(RegVM& vm, SymbolTable& symbols);

// One class as the compiler collected it, kept by an interactive session so
// that later inputs compile against it (superclass name, own instance
// variables) without loading its source again.
struct SessionClass {
    std::string name;
    std::optional<std::string> superclass;
    std::vector<std::string> ivars;
};

// What an interactive session knows of its classes between inputs.
struct ReplClassMap {
    BuiltinClassMap builtin;
    // Every class name the session has given an id (builtin names included).
    std::unordered_map<std::string, uint32_t> ids;
    // Classes collected by earlier inputs (the prelude's among them), in order
    // of first collection; builtin names appear when an input gave them
    // instance variables.
    std::vector<SessionClass> declared;
    // The modules the last input's compiler knew, in index order (module 0,
    // "Core", first), restored into every later input's compiler.
    std::vector<CompilerModule> modules;
    // Set once an input has loaded the prelude into the VM; later inputs
    // compile against `declared` instead of compiling the prelude again.
    bool prelude_loaded = false;
    // The classes that inputs defined themselves (not the prelude's or a
    // module's): a later input may define them anew.
    std::unordered_set<std::string> own;
    // The text of every method an input defined on one of those classes, by
    // class: the last definition of each selector and side, in order.  A
    // class defined anew has them compiled again for its new shape.
    struct MethodSource {
        bool class_side = false;
        std::string selector;
        std::string text;
    };
    std::unordered_map<std::string, std::vector<MethodSource>> methods;
};

struct ReplVm {
    std::unique_ptr<RegVM> vm;
    ReplClassMap classes;
};

// A session's VM: permissive policy, builtin classes, well-known selectors and
// the unified method table; no prelude and no methods yet.
ReplVm create_repl_vm(SymbolTable& symbols);

struct ReplInput {
    uint32_t main_method = 0;
    NameSet known_globals;
};

// Compiles one interactive input into the session's VM (globals mode) and
// answers its main method and the updated set of global names.  `source` is
// the text the input was parsed from.  Class ids continue after the last id
// in use; the input's closures name its own block methods.  A class that an
// earlier input defined and this one defines with another superclass or
// other instance variables changes in place: new instances get the new
// shape, existing ones keep the values of the variables whose names stay,
// and the methods inputs defined for it (and for its subclasses) are
// compiled again; one that no longer compiles is reported and removed.  On
// a CompileError the VM, `classes` and the caller's globals are left as
// they were.  Clears the VM's send cache whenever methods were added.
Result<ReplInput, CompileError> compile_repl_input(RegVM& vm, const Program& program, std::string_view source,
                                                   SymbolTable& symbols, ReplClassMap& classes,
                                                   NameSet known_globals);

// Test hook of `run` and `repl`: the collection threshold named by the
// environment variable MORLIX_ST_GC_THRESHOLD (a decimal number), which the
// script suite sets low to collect at nearly every allocation.
std::optional<uint64_t> gc_threshold_override();
// The test hooks of `run` and `repl`: MORLIX_ST_GC_THRESHOLD puts the VM in
// the collector's stress mode with that threshold, MORLIX_ST_HEAP_LIMIT (a
// decimal number) lowers the heap limit so that tests reach it cheaply, and
// MORLIX_ST_IO_TIMEOUT_MS (1 to 30000) lowers the time the network services
// wait (HTTP connect and stall timeouts, each TCP read and write).
void apply_env_overrides(RegVM& vm);

}  // namespace morlix::runner
