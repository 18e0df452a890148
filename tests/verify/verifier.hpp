#pragma once
// A verifier of compiled functions (test code only).  It walks every path of
// a method, block or main program -- jumps, fall-throughs, the pairs of words
// that run as one, the resume point of an exception handler -- with the
// opcode list's exact facts (vm/interp/opcode.hpp) and reports:
//   - a register read on some path from the entry before anything wrote it
//     (a forward "surely written" flow: intersection at joins, a fixed point
//     over the loops);
//   - a register read or written outside the function's window (num_regs);
//   - a jump outside the function or into the second word of a pair, a way
//     out of the last word past the end, a pair whose second word is wrong;
//   - an index beyond its pool: a cell beyond the activation's cells (those
//     its closure hands it plus those its ADDUPVALs appended on every path),
//     a constant, a string, a block method, and a selector constant that is
//     no selector constant (or whose argument count disagrees with its name).
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vm/compiler/binding_record.hpp"
#include "vm/compiler/register_flow.hpp"
#include "vm/interp/reg_method.hpp"
#include "vm/object/symbol.hpp"

namespace morlix::verify {

using flow::RegSet;

// The registers a new activation of `m` starts with written: its parameters
// (every kind of activation -- a send, a block call, value:, a self call, a
// handler or ensure block -- copies the arguments it has and sets the other
// parameters to nil; nothing else of the window is set).
RegSet entry_written(const RegMethod& m);

// What a function's words refer to outside it.
struct Surroundings {
    // The block methods: CLOSURE Bx makes a Block of blocks[Bx - 1 -
    // block_base].  Null: block indices and closures' cells are not checked.
    const std::vector<RegMethod>* blocks = nullptr;
    // The method index of the compilation's main method (a REPL input's is
    // not 0).
    uint32_t block_base = 0;
    // To check a selector constant's argument count against its name; null:
    // not checked.
    const SymbolTable* symbols = nullptr;
};

struct Finding {
    std::string function;  // the function's name
    uint32_t index = 0;    // the instruction
    // The index is one of the code before the optimizer (a binding record's).
    bool before_optimizer = false;
    std::string kind;      // "unwritten read", "outside window", "bad jump", "bad index"
    std::string detail;
};

// The flow facts of m's words (its code, its constants, the cells its Block
// hands it and those of the blocks its closures make).
flow::Function flow_of(const RegMethod& m, const Surroundings& s);

// The findings of one function, in instruction order.  With the function's
// binding record (vm/compiler/binding_record.hpp) its window is the one
// its own compilation allocated, and the binding rule is checked too
// (verify_bindings).
std::vector<Finding> verify_function(const RegMethod& m, const std::string& name, const Surroundings& s,
                                     const FunctionRecord* record = nullptr);

// The binding rule, on the code the compiler made before its optimizer:
// every register a word reads for a binding was last written for that
// binding on every path from the entry ("wrong binding" names the other
// binding, "unwritten read" a path that wrote nothing); every operand is
// a register some binding held ("no binding") inside the window this
// compilation allocated; a cell is opened over its own binding's register
// and read and written as the cell of the binding the word means ("wrong
// cell"); and the last safety net gave nothing nil ("net nil").
void verify_bindings(const FunctionRecord& record, const RegMethod& m, const std::string& name,
                     const Surroundings& s, std::vector<Finding>& out);

// A function with its name: "main", "Class>>selector", "Class class>>selector",
// "block K of <the function whose CLOSURE makes it>".
struct NamedFunction {
    std::string name;
    const RegMethod* method = nullptr;
    const FunctionRecord* record = nullptr;
};

// Names the functions of a compilation: `blocks` are all its block methods
// (block K is CLOSURE Bx K+1); `methods` its methods.  Only the blocks from
// `first_block` and the methods from `first_method` on are answered (those
// before belong to a compilation verified on its own, the prelude's), then
// the main program when there is one.  `class_name` names a class id.
std::vector<NamedFunction> name_functions(const RegMethod* main, const std::vector<RegMethod>& blocks,
                                          const std::vector<RegMethod>& methods, const SymbolTable& symbols,
                                          const std::function<std::string(uint32_t)>& class_name,
                                          std::size_t first_block = 0, std::size_t first_method = 0,
                                          uint32_t block_base = 0);

// Gives each function its binding record among `records` (a compiler's).
void attach_records(std::vector<NamedFunction>& functions, const std::vector<FunctionRecord>& records,
                    const RegMethod* main, const std::vector<RegMethod>& blocks,
                    const std::vector<RegMethod>& methods);

// One line per finding, "NAME: INDEX: KIND: DETAIL".
std::string finding_line(const Finding& f);

// Verifies the functions; answers every finding's line, each function with
// findings followed by its listing (empty when there is none).
std::string verify_all(const std::vector<NamedFunction>& functions, const Surroundings& s,
                       std::size_t* count = nullptr);

}  // namespace morlix::verify
