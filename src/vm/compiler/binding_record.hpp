#pragma once
// Binding records: which variable or value each register operand of each
// compiled word reads or writes.  Only test code asks for them (the verifier
// of compiled functions, tests/verify, checks that every read sees a write of
// its own binding on every path); a normal compilation records nothing.
//
// A binding is a named variable (a parameter, a temporary, a name declared by
// its assignment, a parameter or temporary of a block compiled in line, a
// loop's counter, limit or index), or the value of an expression: one per
// allocation of a scratch register.  Each binding lives in one register.
// Where a binding starts is where it is first written (its nil, its
// parameter's entry, the expression that computes it), or a rename: a value
// that becomes a variable where it stands (`x := 3` binds x to the
// register the 3 was computed into).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_method.hpp"

namespace morlix {

enum class BindingKind : uint8_t {
    Value,      // a scratch register's value
    Parameter,  // of the function
    Temporary,  // of the function
    Assigned,   // a name declared by its first assignment
    BlockVar,   // a parameter or temporary of a block compiled in line
    Loop,       // a loop's hidden counter, limit, step or index
    Special,    // the main program's answer, a pragma's stub, the cell prologue
};

const char* binding_kind_name(BindingKind k);

struct BindingDecl {
    BindingKind kind = BindingKind::Value;
    std::string name;  // empty for a plain value
    uint8_t reg = 0;
    bool written = false;  // some word wrote it
    // Where it starts: the first word that writes it or renames a value to
    // it, kEntry for a parameter, kNowhere when nothing does.
    int64_t start = kNowhere;
    static constexpr int64_t kEntry = -1;
    static constexpr int64_t kNowhere = -2;
};

// One register operand of a word.
struct OperandUse {
    uint8_t reg = 0;
    uint32_t binding = 0;  // 0: no binding held the register
    bool write = false;
};

// Before a word: register `reg`, holding binding `from`, is binding `to`
// from here on.
struct Rename {
    uint8_t reg = 0;
    uint32_t from = 0;
    uint32_t to = 0;
};

struct WordRecord {
    std::vector<OperandUse> uses;
    std::vector<Rename> renames;
    // NEWUPVAL (open), RENEWUPVAL: the binding whose cell it makes; GETUPVAL,
    // SETUPVAL of a cell of the function's own: the binding it means.  0:
    // none.
    uint32_t cell_binding = 0;
    // CALLBLOCK, SELFCALL whose callee is known: the block method's index in
    // the compilation (kThisFunction: the function itself); -1: unknown.
    int64_t callee = -1;
    static constexpr int64_t kThisFunction = -2;
};

// What one compiled function's words do with bindings.
struct FunctionRecord {
    enum class Kind : uint8_t { Method, Block, Main };
    Kind kind = Kind::Main;
    uint32_t index = 0;  // in the compiler's methods or block_methods
    // The code before the optimizer (after every word the compiler itself
    // puts in: long jumps, the cell prologue, the first words' nils), one
    // record per word.
    std::vector<uint32_t> code;
    std::vector<uint32_t> lines;
    std::vector<WordRecord> words;
    // Binding id k is bindings[k - 1].
    std::vector<BindingDecl> bindings;
    // The binding each parameter register holds when an activation starts.
    std::vector<uint32_t> entry;
    uint8_t num_args = 0;
    // The window this compilation itself allocated (the function's may be
    // larger: it takes the larger of both ways').
    uint8_t own_regs = 0;
    // Registers the last safety net gave nil at the first word.
    std::vector<uint8_t> net_nils;
    bool plain = false;
};

// The recording state of the function being compiled.
class BindingLog {
public:
    // The binding register r holds now (0: none).
    uint32_t holder(uint8_t r) const { return holder_[r]; }
    const BindingDecl& decl(uint32_t id) const { return bindings_[id - 1]; }
    // A new value in register r (an allocation).
    void hold_value(uint8_t r);
    // Register r is given back.
    void release(uint8_t r) { holder_[r] = 0; }
    // Register r holds the named binding from here on: a value it holds
    // that a word wrote becomes the binding there (a rename); a binding of
    // the same name and kind that nothing wrote is that binding.  Answers
    // its id.
    uint32_t bind(uint8_t r, BindingKind kind, const std::string& name);
    // A new binding in register r that replaces whatever it held, without a
    // rename (the caller writes it next).
    uint32_t declare(uint8_t r, BindingKind kind, const std::string& name);
    // Records word w, appended to the code now: the binding each register
    // operand holds.
    void record(uint32_t w, const opcode::WordContext& ctx);
    // The record of the word last emitted.
    WordRecord& last() { return words_.back(); }
    std::vector<WordRecord>& words() { return words_; }
    const std::vector<BindingDecl>& bindings() const { return bindings_; }

private:
    uint32_t add(BindingKind kind, const std::string& name, uint8_t r);

    std::array<uint32_t, 256> holder_{};
    std::vector<BindingDecl> bindings_;
    std::vector<WordRecord> words_;
    std::vector<Rename> pending_;
};

}  // namespace morlix
