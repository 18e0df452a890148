#pragma once
// RegCompiler: turns a parsed program into register methods and class records.
//
// One compiler serves one compilation (one `run`, one REPL input, one --dump):
// it borrows the symbol table and a source resolver, loads the prelude and the
// modules and files named at compile time, collects and numbers classes,
// compiles methods, block methods and the main program, and hands them to the
// runner, which moves them into the virtual machine.
//
// Error channels.  Inside the compiler a CompileError travels as a thrown
// CompileFailure and a register-limit stop as a thrown CompileStop; the public
// entry points below are the only places that catch them, so no exception
// leaves this class.  A stop is sticky: it abandons the whole compilation, and
// compile_program then answers CompileError::Stopped with its message.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lexer/result.hpp"
#include "parser/ast.hpp"
#include "vm/object/classes.hpp"
#include "vm/compiler/binding_record.hpp"
#include "vm/compiler/compile_error.hpp"
#include "vm/compiler/reg_alloc.hpp"
#include "vm/interp/reg_method.hpp"
#include "vm/program/source_resolver.hpp"
#include "vm/object/symbol.hpp"
#include "vm/object/value.hpp"
#include "vm/primitives/primitive_ids.hpp"

namespace morlix {

using NameSet = std::unordered_set<std::string>;
// Selector id -> method index (in the compiler's numbering).
using MethodMap = std::map<uint32_t, uint32_t>;

// Where the entry of a collected class came from.
enum class ClassOrigin : uint8_t {
    Defined,  // a `subclass:instanceVariableNames:` definition
    Implied,  // a method definition or an instance-variable form, before any definition
    Session,  // a definition of an earlier REPL input
};

// A class collected from the sources.
struct CompiledClass {
    std::string name;
    // Instance variables declared by this class only, in declaration order.
    std::vector<std::string> ivars;
    // The superclass name as written; absent for some instance-variable forms.
    std::optional<std::string> superclass;
    MethodMap methods;
    MethodMap class_methods;
    ClassOrigin origin = ClassOrigin::Defined;
};

// A module known to the compiler ("Core" is module 0).
struct CompilerModule {
    std::string name;
    // Modules this module imported; a registered module starts with [0].
    std::vector<uint32_t> imports;
    // Class name -> id for the classes numbered while this module was current.
    std::unordered_map<std::string, uint32_t> classes;
    // Names published by `Module export:`; empty means every class is visible.
    NameSet exports;
    // The file the module was loaded from (a normal path; empty for Core).
    std::string file;
    // Other names an import gave the same file ("sub/m.st" for "sub/m").
    std::vector<std::string> aliases;
};

// A method the sources define on a builtin class.
struct BuiltinMethodEntry {
    uint32_t class_id = 0;
    uint32_t selector_id = 0;
    uint32_t method_index = 0;
};

// One class as build_classes answers it: name, id (0 when the name has none)
// and the class record with method indices in the compiler's numbering (the
// runner shifts them to the VM's) and no metaclass.
struct BuiltClass {
    std::string name;
    uint32_t class_id = 0;
    RegClass record;
};

class PreludeImage;
class RegCompiler;
namespace flow {
struct Function;
}

// Test code asks for binding records (vm/compiler/binding_record.hpp) by
// installing a recorder: every compiler made on the thread while one is
// installed records them, and hands its compilation to the recorder once
// its program is compiled.  A normal run installs none and records nothing.
class BindingRecorder {
public:
    virtual ~BindingRecorder() = default;
    // `main` is null when the program did not compile.
    virtual void compiled(const RegCompiler& compiler, const RegMethod* main) = 0;
};

class RegCompiler {
public:
    RegCompiler(SymbolTable& symbols, SourceResolver& resolver);

    // --- Configuration (runner, REPL, --dump) ---------------------------------
    // The script text whose lines the line tables count.
    void set_source_text(std::string_view text);
    // Binds a class name to an id (also in the current module's map).
    void set_class_id(std::string_view name, uint32_t id);
    bool has_class_id(std::string_view name) const;
    std::optional<uint32_t> max_class_id() const;
    // Names of all collected classes, in order of collection.
    std::vector<std::string> class_names() const;

    // --- Driver -----------------------------------------------------------------
    // Loads the prelude: Collections, then Core, compiled from source.
    void preload_stdlib();
    // Compiles `^self <selector> args...` once for every open-coded selector
    // (vm/interp/open_coded.hpp) into open_coded_forms; part of the prelude.
    void compile_open_coded_forms();
    // Loads the prelude as preload_stdlib does, but from the registered
    // prelude image when that was made from the very texts the resolver gives
    // now and with this compiler's settings (and MORLIX_ST_NO_PRELUDE_IMAGE
    // does not ask for the source).  Every compilation that needs the prelude
    // comes here.  Answers whether the image served.
    bool load_prelude();
    // Collects, numbers and compiles the methods of one library text.
    void load_library_source(std::string_view text, std::string_view name);
    // Collects the program's classes, top-level imports and file-ins.
    void collect_classes(const Program& program);
    // REPL: enters a class as an earlier input's compiler knew it.  One of
    // origin Session counts as the input's own: a definition in this input
    // that differs replaces it (redefined_classes), where any other standing
    // definition is kept and the new one reported.
    void declare_class(std::string name, std::optional<std::string> superclass,
                       std::vector<std::string> ivars, ClassOrigin origin);
    // Classes of origin Session that this compilation defined anew, in order.
    const std::vector<std::string>& redefined_classes() const { return redefined_; }
    // Compiles every method definition; failures are reported on stderr.
    void compile_methods(const Program& program);
    // Compiles the top-level statements into the main method.
    Result<RegMethod, CompileError> compile_program(const Program& program);
    // The collected classes as class records; does not change the compiler.
    std::vector<BuiltClass> build_classes() const;
    // The stop that abandoned the compilation, if any.
    const std::optional<std::string>& stop_message() const { return stop_; }

    // --- Name lookups ---------------------------------------------------------
    uint32_t register_module(std::string_view name);
    // REPL: enters a module that an earlier input's compiler knew (its class
    // map, imports and exports), so that qualified names and imports keep
    // resolving.  Restoring an earlier compiler's modules in index order
    // gives them their earlier indices.
    void restore_module(const CompilerModule& module);
    std::vector<std::string> get_all_ivars(std::string_view class_name) const;
    std::optional<uint32_t> resolve_class(std::string_view name) const;
    std::optional<uint32_t> resolve_qualified_class(std::string_view module,
                                                    std::string_view name) const;
    static std::optional<uint32_t> get_builtin_class_id(std::string_view name);
    const CompiledClass* find_class(std::string_view name) const;
    const std::vector<CompilerModule>& modules() const { return modules_; }

    // --- Results, taken out by the runner after compile_program --------------
    // Every method compiled so far; position = method index.
    std::vector<RegMethod> methods;
    // Every block compiled so far; position = block index (CLOSURE names b+1).
    std::vector<RegMethod> block_methods;
    std::vector<BuiltinMethodEntry> builtin_methods;
    std::vector<BuiltinMethodEntry> builtin_class_methods;
    // The compiled forms of the open-coded selectors (compile_open_coded_forms):
    // methods of no class, one per selector, that perform: runs for
    // receivers that have no method of their own for it.
    std::vector<BuiltinMethodEntry> open_coded_forms;

    // --- Settings -------------------------------------------------------------
    // File name given to every function built (the script's path).
    SourceName source_file;
    // REPL: unknown names are globals, read with GETGLOBAL, written with SETGLOBAL.
    bool globals_mode = false;
    NameSet known_globals;
    // Runs the peephole optimizer over main programs and block methods.
    bool optimize = true;
    // The reference compilation (MORLIX_ST_NO_OPT, see
    // vm/program/plain_run.hpp): none of the speed transformations below and
    // no optimizer, every captured variable in a cell of its own.  Set from
    // the environment by the constructor.
    bool plain = false;
    // Makes this the reference compilation (what the constructor does when
    // the environment asks for it).
    void compile_plainly();
    // Lets freed registers at the top of a frame serve later sends and
    // closures, and the registers of finished inlined-block bindings serve
    // again (RegAlloc::reuse).  Off only to compare frame sizes.
    bool reuse_registers = true;
    // The method index the main method will get in the VM.  CLOSURE names
    // block b as main_method_index + 1 + b, so a REPL input appended after
    // earlier ones still reaches its own block methods.
    uint32_t main_method_index = 0;

    // The value a pseudo-variable name (nil, true, false) stands for.
    static std::optional<NanValue> pseudo_variable_value(std::string_view name);

    // --- Binding records (test code) ------------------------------------------
    // Installs `r` for the compilers made on this thread from now on (null:
    // none); answers the one installed before.
    static BindingRecorder* set_binding_recorder(BindingRecorder* r);
    // The records of every function compiled so far, when this compiler
    // makes them.
    const std::vector<FunctionRecord>& binding_records() const { return records_; }

private:
    // Saves and restores the state a prelude load leaves.
    friend class PreludeImage;

    // Per-function state: set aside while a block or a module is compiled.
    struct FnState {
        std::vector<uint32_t> code;
        std::vector<NanValue> constants;
        // Constant i is named by an 8-bit operand (SEND C, GETGLOBAL B...).
        std::vector<bool> narrow;
        std::vector<std::string> strings;
        // Pool lookups: raw constant word -> index, text -> index.
        std::unordered_map<uint64_t, uint32_t> constant_index;
        std::unordered_map<std::string, uint32_t> string_pool_index;
        std::vector<uint32_t> line_table;
        RegAlloc alloc;
        // Source offset of the last place where each name is used in the
        // function's statements outside every block that declares it, and
        // whether they have been indexed.
        std::unordered_map<std::string, std::size_t> last_use;
        // Source offset of the last assignment to each name outside every
        // block (of the function's statements) that declares the name.
        std::unordered_map<std::string, std::size_t> last_assign;
        bool uses_known = false;
        // How many inlined forms enclose the code being compiled now: above
        // 0 that code may run many times, or not at all, in one activation.
        unsigned inline_depth = 0;
        // Registers of names declared by an assignment inside an inlined
        // form: they read nil until that assignment has run, so the
        // function's first words set them to nil (with the binding record of
        // the name, when records are made).
        std::vector<std::pair<Reg, uint32_t>> nil_at_entry;
        // Registers set to nil before the top-level statement being compiled
        // for the names it may declare by an assignment inside an inlined
        // form; an assignment that declares one of them binds it there.
        std::vector<std::pair<std::string, Reg>> statement_names;
        // The registers the last safety net gave nil at the first word
        // (give_nil_to_unwritten_reads).
        std::vector<Reg> net_nils;
        // The source ends of the blocks compiled in line whose statements
        // enclose the code being compiled, innermost last: code that may
        // run many times or not at all in one activation.
        std::vector<std::size_t> body_ends;
        // The first binding serial of each inlined form being compiled,
        // innermost last.
        std::vector<uint32_t> form_serials;
        // Registers taken for the variables of a block before the form that
        // compiles it in line jumps past it (a class-guarded loop's): name,
        // the end of the block, the register.
        struct PreReserved {
            std::string name;
            std::size_t block_end;
            Reg reg;
        };
        std::vector<PreReserved> pre_reserved;
        // The binding records of the function, when they are made.
        std::unique_ptr<BindingLog> log;
    };
    // Everything of the function being compiled that a compile-time import or
    // file-in sets aside while it compiles other methods.
    struct Context {
        FnState fn;
        std::optional<std::string> pending_block_name;
        bool block_binding_pending = false;
        NameSet inline_upvalue_names;
        uint32_t line = 0;
    };
    // The body of a while loop: a literal block's statements, `value` sent to
    // an argument evaluated once, or nothing (the unary forms).
    struct LoopBody {
        const ast::Block* block = nullptr;
        std::optional<Reg> value;
        const Expr* expr = nullptr;
        std::vector<Reg> temps;
    };
    struct CompiledBlock {
        RegMethod method;
        std::vector<std::string> captured;
    };

    // state (reg_compiler_state.cpp)
    std::size_t emit(uint32_t word);
    // The function being compiled, for the register flow (its parameters
    // the first num_args registers).
    flow::Function flow_function(uint8_t num_args) const;
    // Puts `words` before word `at`, on the line of the word they push down
    // unless `line` is given, with their binding records (none: empty ones)
    // when records are made.
    void insert_words(std::size_t at, const std::vector<uint32_t>& words, std::vector<WordRecord> records = {},
                      std::optional<uint32_t> line = std::nullopt);
    // Binding records: the log of the function being compiled, or null.
    BindingLog* log() { return fn_.log.get(); }
    // Register r holds a binding of its own from here on, named (the main
    // program's answer, a pragma's stub); nothing when no records are made.
    void record_special(Reg r, const char* name);
    // The record of the function build_function just finished (of the given
    // kind and index), when records are made.
    void record_function(FunctionRecord::Kind kind, uint32_t index);
    // Hands the compilation's records to the recorder installed, if any.
    void hand_records_over(const RegMethod* main);
    std::size_t pos() const { return fn_.code.size(); }
    RegAlloc& ra() { return fn_.alloc; }
    uint32_t add_constant(NanValue word);
    uint16_t loadk_index(NanValue word);
    uint8_t narrow_index(NanValue word);
    uint8_t selector_constant(std::string_view selector, unsigned argc);
    uint8_t global_constant(std::string_view name);
    uint32_t add_string_constant(std::string_view text);
    uint16_t string_index(std::string_view text);
    void patch_conditional_jump(std::size_t position, Reg reg, bool jump_if_true);
    void patch_conditional_jump_to(std::size_t position, Reg reg, bool jump_if_true,
                                   std::size_t target);
    void patch_jump_to_end(std::size_t position);
    void emit_jump_back(std::size_t target);
    uint32_t jump_word(std::size_t from, std::size_t to) const;
    void set_line(std::size_t offset);
    // Takes `text` as the one whose lines count; a "#!" first line is dropped
    // as the lexer drops it, and counts as line 1.
    void set_source(std::string_view text);
    // Makes a loaded text (the prelude, a module, a filed-in file) the source
    // of what compiles while it lives: lines count in that text, and every
    // function built meanwhile carries its name.
    class LoadedSource {
    public:
        LoadedSource(RegCompiler& c, std::string_view text, std::string name);
        ~LoadedSource();
        LoadedSource(const LoadedSource&) = delete;
        LoadedSource& operator=(const LoadedSource&) = delete;

    private:
        RegCompiler& c_;
        bool has_source_;
        std::vector<std::size_t> line_feeds_;
        uint32_t first_line_;
        std::size_t line_hint_;
        SourceName file_;
    };
    FnState take_fn();
    void reset_code_buffers();
    void restore_fn(FnState state);
    Context save_context();
    void restore_context(Context saved);
    // Methods and block methods (`method_body`) get the optimizer's extra
    // forwarding and dead-store removal; main programs do not.
    RegMethod build_function(uint8_t num_args, bool run_optimizer, bool method_body = false);
    void give_nil_to_unwritten_reads(uint8_t num_args);
    [[noreturn]] static void fail(CompileError error);
    void enter_nesting();
    void leave_nesting() { --nesting_; }
    // Counts one level of tree recursion for as long as it lives.
    struct Nest {
        explicit Nest(RegCompiler& c) : c_(c) { c_.enter_nesting(); }
        ~Nest() { c_.leave_nesting(); }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
        RegCompiler& c_;
    };

    // The parameters and temporaries that an inlined form declares while it
    // lives are finished when it ends.
    struct InlineScope {
        explicit InlineScope(RegCompiler& c) : c_(c), from_(c.ra().next_serial) {
            ++c_.fn_.inline_depth;
            c_.fn_.form_serials.push_back(from_);
        }
        ~InlineScope() {
            --c_.fn_.inline_depth;
            if (!c_.fn_.form_serials.empty()) c_.fn_.form_serials.pop_back();
            c_.end_inline_scope(from_);
        }
        InlineScope(const InlineScope&) = delete;
        InlineScope& operator=(const InlineScope&) = delete;
        RegCompiler& c_;
        uint32_t from_;
    };
    // Finishes the inlined-block bindings made since serial `from`; those
    // whose name is used nowhere after their own block are retired at once.
    void end_inline_scope(uint32_t from);

    // The variables (parameters and temporaries) of blocks compiled in line
    // (reg_compiler_control.cpp).  Whether `name` is used after the block
    // that ends at source offset `block_end` (unknown uses count).
    bool used_after(const std::string& name, std::size_t block_end) const;
    // Whether a variable (among the first `bindings` entries of the locals)
    // or a pseudo-variable of that name is visible where a block binds it.
    bool variable_named(const std::string& name, std::size_t bindings) const;
    // Registers for the named variables of a block, taken before the form
    // jumps over or around the block: a variable that is read after the
    // block starts nil there, so that a block that did not run leaves it nil.
    // Where that place lies in the statements of another block compiled in
    // line, which may not run, and the variable is read after that block
    // too, it gets a register no code before used, set to nil by the
    // function's first words.
    std::vector<Reg> reserve_block_vars(const std::vector<std::string>& names, std::size_t block_end);
    // Whether such a variable needs a register set to nil by the first
    // words (see reserve_block_vars).
    bool needs_entry_nil(const std::string& name) const;
    // While it lives, the code compiled lies in the statements of a block
    // compiled in line that ends at source offset `end`.
    struct InLineBody {
        InLineBody(RegCompiler& c, std::size_t end) : c_(c) { c_.fn_.body_ends.push_back(end); }
        ~InLineBody() {
            if (!c_.fn_.body_ends.empty()) c_.fn_.body_ends.pop_back();
        }
        InLineBody(const InLineBody&) = delete;
        InLineBody& operator=(const InLineBody&) = delete;
        RegCompiler& c_;
    };
    // A register no code before used, for `name`, set to nil by the first
    // words (answers it named, when records are made).
    Reg entry_nil_register(const std::string& name, BindingKind kind);
    // The variables of a class-guarded loop's block, reserved before its
    // class test (the Array's path binds them there); those nothing took
    // are given back by release_pre_reserved.
    void pre_reserve_block(const Expr& block);
    void release_pre_reserved(std::size_t block_end);
    // Binds `name` as a variable of the block ending at `block_end`, to `r`
    // or to a register of its own; a `borrowed` register stays its owner's.
    Reg bind_block_var(const std::string& name, std::optional<Reg> r, std::size_t block_end,
                       bool borrowed = false);
    // Unbinds the variables bound since serial `from` that hide a variable
    // of the same name: once their block ends, the hidden one is seen again.
    void end_block_scope(uint32_t from);
    // The scope of one block compiled in line.
    struct BlockScope {
        explicit BlockScope(RegCompiler& c) : c_(c), from_(c.ra().next_serial) {}
        ~BlockScope() { c_.end_block_scope(from_); }
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;
        RegCompiler& c_;
        uint32_t from_;
    };
    // At the end of a loop body: every variable of the body bound since
    // serial `from` that a closure captured gets a fresh cell, so that the
    // closures made in each iteration keep that iteration's value.
    void renew_body_cells(uint32_t from);
    // Fills last_use from the function's statements.
    void index_uses(const std::vector<Expr>& statements);
    // `declaring`: the blocks around e, innermost last.
    void index_uses_in(const Expr& e, std::vector<const ast::Block*>& declaring);
    // Whether an assignment after source offset `block_end`, outside every
    // block that declares the name, may store into the variable `name`
    // bound by a block compiled in line that ends there.
    bool assigned_after(const std::string& name, std::size_t block_end) const;
    // True when evaluating `e` may store into a local's register: it holds an
    // assignment (in a block too) or loads statements at compile time.
    bool may_assign(const Expr& e);

    // Literal blocks compiled in line (reg_compiler_in_line.cpp).  The one
    // decision of whether a literal block of a send is compiled in line, its
    // statements part of the enclosing function, or made a closure: the code
    // generators and every analysis of the tree ask it.
    // The position of a literal block that receives the message.
    static constexpr std::size_t kReceiverBlock = SIZE_MAX;
    struct InLineBlock {
        // The block, when it is compiled in line at that position.
        const ast::Block* block = nullptr;
        // It then runs at most once each time the form runs (a conditional's).
        bool once = false;
    };
    // An argument of a control form: its expression, and the literal block it
    // is when the form compiles it in line (in_line_block), else null.
    struct FormArg {
        const Expr& expr;
        const ast::Block* block = nullptr;
    };
    // The literal block at `position` (an argument's index, or
    // kReceiverBlock) of `message` when it is compiled in line.  `receiver`
    // is the receiver expression of a send that compile_message_send
    // compiles, or null for a message sent to a value already in a register
    // (a cascade's message, a later link of a chain).
    InLineBlock in_line_block(const Expr* receiver, const Message& message, std::size_t position);
    // The same for `message` of `link`, a send or a cascade of the tree.
    InLineBlock in_line_block_of_link(const Expr& link, const Message& message, std::size_t position);
    // The receiver of `link` (a send or a cascade) when it is a literal block
    // compiled in line (a while loop's condition, a repeat's body).
    const ast::Block* in_line_receiver(const Expr& link);
    // Whether every literal block argument of the collection idiom (an idiom
    // of `receiver`, an Array literal or LazyFileStream) has the parameter
    // count its open-coded loop passes.
    static bool idiom_blocks_fit(const Expr& receiver, const std::string& selector,
                                 const std::vector<const Expr*>& args);
    // Collection loops whose blocks make closures over the blocks' own
    // variables run in line, each such variable with a cell per iteration.
    // A function whose cells those take past the frame's limit compiles
    // again with those of such loops whose variables nothing after them
    // reads sent with a real block instead (send_capturing_loops_): the
    // names their blocks declare by an assignment are still the function's.
    bool send_capturing_loops_ = false;
    // This attempt compiled a collection loop in line.
    bool idiom_in_line_ = false;
    // Whether a block made inside one of these literal blocks refers to a
    // parameter or temporary of it (known by the first argument's node
    // while send_capturing_loops_ holds).
    bool idiom_blocks_capture_own(const std::vector<const Expr*>& args);
    std::unordered_map<const Expr*, bool> captures_own_;
    // Whether the collection loop with these blocks runs in line as far as
    // the closures its blocks make go: when the function must save cells,
    // such a loop is sent only when nothing after it reads its blocks'
    // parameters and temporaries, so that it answers as in line.
    bool capturing_loop_in_line(const std::vector<const Expr*>& args) {
        return !send_capturing_loops_ || !idiom_blocks_capture_own(args) || idiom_vars_used_after(args);
    }
    bool idiom_vars_used_after(const std::vector<const Expr*>& args) const;
    // Sends a collection loop that runs in line but for the closures its
    // blocks make over their own variables (send_capturing_loops_).
    Reg send_capturing_loop(Reg recv, const std::string& selector, const std::vector<const Expr*>& args,
                            bool cascade);
    static bool is_literal_array(const Expr& e);
    static bool is_line_stream(const Expr& e);

    // capture analysis and boxing (reg_compiler_capture.cpp)
    NameSet find_captured_variables(const std::vector<Expr>& statements,
                                    const NameSet& candidates);
    // Every name that an assignment in `e` (blocks inside it included)
    // assigns, whatever variable it binds there.
    void collect_assigned_names(const Expr& e, NameSet& out);
    // What a method's statements do with one temporary: its assignments,
    // whether the only one runs at most once before any block can refer to
    // the temporary, and where the first reference inside a block (other
    // than a conditional's) starts.
    struct AssignmentScan {
        std::string_view name;
        unsigned assignments = 0;
        bool assigned_plainly = false;
        std::size_t assignment_end = 0;
        std::size_t first_in_block = SIZE_MAX;
    };
    // `plain`: e runs at most once per activation (it lies in no block but
    // the literal blocks of ifTrue:, and: and the other conditionals).
    void scan_assignments(const Expr& e, bool plain, AssignmentScan& scan);
    // Whether temporary `name` is assigned once, at most once per activation,
    // before every block that refers to it.
    bool assigned_once_before_blocks(const std::string& name, const std::vector<Expr>& statements);
    // Records the parameters (registers 0..) that nothing in `statements`
    // assigns as captured by value.
    void note_read_only_params(const std::vector<std::string>& params, const std::vector<Expr>& statements);
    void find_captured_in_expr(const Expr& e, const NameSet& candidates, NameSet& result);
    void find_refs_in_expr(const Expr& e, const NameSet& candidates, const NameSet& shadowed,
                           NameSet& result);
    void collect_outer_refs_in_expr(const Expr& e, const NameSet& declared,
                                    std::vector<std::string>& result, NameSet& seen);
    std::vector<std::pair<std::string, uint8_t>> snapshot_locals_map() const;
    NameSet setup_inline_block_upvalues();
    void box_local_eager(const std::string& name, Reg reg);
    uint8_t box_local_late(const std::string& name, Reg reg);
    // A body compiled in line: its statements and, for a literal block's,
    // the block, whose parameters and temporaries are bound anew for it.
    struct InlineBody {
        InlineBody(const std::vector<Expr>* s) : statements(s) {}
        InlineBody(const ast::Block* b) : statements(&b->statements), block(b) {}
        const std::vector<Expr>* statements;
        const ast::Block* block = nullptr;
    };
    void capture_boxing(const std::vector<InlineBody>& bodies);
    const UpvalueSlot* own_box_of(std::string_view name) const;
    // The binding record of the local whose own cell `name` is read or
    // written through here (0: an enclosing function's cell, or no records).
    uint32_t own_cell_record(std::string_view name) const;
    std::optional<uint8_t> upvalue_index(std::string_view name) const;
    std::optional<uint8_t> read_through_upvalue(std::string_view name) const;
    // Answers the number of words it put before the function's code.
    std::size_t finish_upvalues(uint8_t num_args);
    // Puts the nil loads of nil_at_entry at word `at` of the code.
    void emit_entry_nils(std::size_t at);
    bool block_allows_selfcall(const ast::Block& block);

    // expressions (reg_compiler_expr.cpp)
    Reg compile_expr(const Expr& e);
    Reg compile_expr_into(const Expr& e, std::optional<Reg> dest);
    Reg compile_statements_into(const std::vector<Expr>& statements, std::optional<Reg> dest);
    Reg compile_statement_list(const std::vector<const Expr*>& statements,
                               std::optional<Reg> dest, bool keep_last = true);
    // The statements for their effects alone: no value is kept.
    void compile_statements_discarding(const std::vector<Expr>& statements);
    bool is_definition_statement(const Expr& e) const;
    // The statements that run: all but the class and method definitions.
    std::vector<const Expr*> statements_to_run(const std::vector<Expr>& statements) const;
    Reg compile_identifier(const std::string& name);
    Reg compile_assign(const ast::Assign& assign);
    // Declares `n` as the assignment to it would, before the value is
    // compiled, when no variable of that name is visible.
    void declare_assigned_name(const std::string& n);
    // Binds `n`, a name an assignment declares, to a register of its own.
    // Inside an inlined form the assignment may not run before a read, so
    // the register is one no code of the function uses otherwise, set to nil
    // by the function's first words (answers true); at the top level the
    // assignment runs before every later read and the register needs no
    // such start (false).
    bool bind_assigned_name(const std::string& n, Reg& reg);
    // Before a top-level statement of the function: a register set to nil
    // for every name that an assignment inside one of its literal blocks
    // may declare (no variable of that name is visible now).
    void reserve_statement_names(const Expr& statement);
    // After it: the registers of those names that nothing bound go back.
    void release_statement_names();
    // The names assignments in `e` may declare inside its literal blocks
    // compiled in line; `shadowed` holds the variables those blocks declare.
    void collect_form_assignments(const Expr& e, bool in_form, NameSet& shadowed,
                                  std::vector<std::string>& out);
    // Whether a variable (or a pseudo-variable) named `n` is visible now.
    bool variable_visible(const std::string& n);
    // The same, or `n` names a global an assignment writes: an assignment to
    // `n` declares nothing.
    bool assignment_target_visible(const std::string& n);
    bool statement_name_reserved(const std::string& n) const;
    Reg compile_array(const std::vector<Expr>& elements);
    Reg compile_cascade(const ast::Cascade& cascade);
    void load_integer(Reg target, int64_t value);

    // sends (reg_compiler_send.cpp)
    // `into`, where given, is the register the result is wanted in: the forms
    // that compute a fresh result (sends, operators, the inlined conditionals)
    // compute it there; any other form answers its own register.
    Reg compile_message_send(const Expr& receiver, const Message& message,
                             std::optional<Reg> into = std::nullopt);
    std::optional<Reg> compile_named_receiver_send(const std::string& name,
                                                   const Message& message);
    // Whether compile_named_receiver_send compiles `message` sent to `name`.
    bool named_receiver_takes(const std::string& name, const Message& message) const;
    std::optional<Reg> compile_self_call(const std::string& name, const Message& message);
    Reg compile_service_class_send(const std::string& name, const Message& message,
                                   uint32_t class_id);
    std::optional<Reg> compile_grammar_send(const Message& message);
    std::optional<Reg> compile_array_builtin(const Message& message);
    std::optional<Reg> compile_plugin_builtin(const Message& message);
    Reg compile_super_send(const Message& message);
    Reg compile_module_name(const Message& message);
    Reg compile_module_export(const Message& message);
    Reg compile_module_import(const Message& message);
    // Adds the names of the program's `Module export:` statements to the module.
    void record_exports(const Program& program, uint32_t module);
    Reg compile_file_in(const Message& message);
    static std::string source_key(std::string_view path);
    bool alias_loaded_module(const std::string& name, const std::string& path);
    uint32_t load_module(const std::string& name, const std::string& path, std::string_view text,
                         const Program& program, NameSet* visited);
    Reg load_nil_fresh();
    // Collection idioms handed over at the send (do:, collect:, ...); answers
    // nothing when the message is compiled as an ordinary send instead.
    std::optional<Reg> compile_collection_idiom(const Expr& receiver, const Message& message);
    bool guarded_idiom_shape(const std::string& sel, const std::vector<const Expr*>& args);
    std::optional<Reg> compile_guarded_idiom(Reg recv, const Message& message);
    // A send or cascade whose receiver is itself one, link by link in a loop
    // (no recursion along the chain); `into` as for compile_message_send.
    Reg compile_send_chain(const Expr& e, std::optional<Reg> into);
    // collection idioms (src/vm/idioms/): open-coded loops over the elements
    // of an Array, entered through compile_collection_idiom and
    // compile_receiver_idiom.
    struct IdiomLoop {
        Reg recv = 0, size = 0, idx = 0, test = 0;
        std::size_t top = 0, exit = 0;
        // The first binding serial of the loop: the variables bound in its
        // body since (a nested inlined block's too) that closures captured
        // get fresh cells at the end of every iteration.
        uint32_t from = 0;
        // Forward jumps out of the loop (early exits), patched to its end.
        std::vector<std::size_t> early;
        // The body's cells were renewed already (before the accumulator of
        // inject:into: took its next value).
        bool renewed = false;
    };
    // The receiver and arguments of an idiom with one literal block.
    struct IdiomBlock {
        const Expr* expr = nullptr;
        const ast::Block* block = nullptr;
    };
    // The bindings an idiom makes for its block; a parameter or temporary
    // that hides a variable of the same name (and every one of a line loop)
    // is dropped when the idiom ends, so the variable is visible again after
    // the loop.
    struct IdiomScope {
        explicit IdiomScope(RegCompiler& c) : inner(c), block(c) {}
        IdiomScope(const IdiomScope&) = delete;
        IdiomScope& operator=(const IdiomScope&) = delete;
        InlineScope inner;
        BlockScope block;
    };
    Reg idiom_param(IdiomScope& scope, const std::string& name, std::size_t block_end);
    // Makes bindings of the idiom end with its scope, as hiding ones do.
    void idiom_end_with_scope(IdiomScope& scope, const std::vector<std::string>& names,
                              const std::vector<Reg>& regs);
    static std::optional<IdiomBlock> literal_block(const Expr& e, std::size_t params);
    IdiomLoop idiom_loop(Reg recv);
    void idiom_loop_begin(IdiomLoop& loop, Reg elem);
    void idiom_early_exit(IdiomLoop& loop, Reg body, bool on_true, uint32_t answer);
    void idiom_loop_open(IdiomLoop& loop);
    void idiom_loop_head(IdiomLoop& loop);
    void idiom_fetch(IdiomLoop& loop, Reg elem);
    // Answers whether the exit jump took its long form (a word inserted after
    // it, before everything the loop emitted since).
    bool idiom_loop_close(IdiomLoop& loop);
    std::vector<Reg> idiom_bind(IdiomScope& scope, const IdiomBlock& b, std::vector<Reg>& temps);
    Reg idiom_body(const IdiomBlock& b, const std::vector<Reg>& temps);
    Reg compile_do(Reg recv, const IdiomBlock& b);
    Reg compile_collect(Reg recv, const IdiomBlock& b);
    Reg compile_select(Reg recv, const IdiomBlock& b, bool reject);
    Reg compile_detect(Reg recv, const IdiomBlock& b, const Expr* if_none);
    Reg try_compile_inject_into(Reg recv, const Expr& initial, const IdiomBlock& b);
    Reg compile_do_with_index(Reg recv, const IdiomBlock& b);
    Reg compile_do_separated_by(Reg recv, const IdiomBlock& b, const IdiomBlock& sep);
    Reg compile_group_by(Reg recv, const IdiomBlock& b);
    Reg compile_partition(Reg recv, const IdiomBlock& b);
    Reg compile_chunks(Reg recv, const Expr& length);
    Reg compile_quantifier(Reg recv, const IdiomBlock& b, bool all);
    Reg compile_with_index_do(Reg recv, const IdiomBlock& b);
    // Array receivers run `array_path`; any other receiver is sent the
    // message with the block as a real closure.
    Reg compile_class_guarded(Reg recv, const std::string& selector, const Expr& arg,
                              bool answers_receiver, bool cascade,
                              const std::function<Reg(Reg)>& array_path);
    std::optional<Reg> compile_literal_array_idiom(const Expr& receiver,
                                                   const std::string& selector,
                                                   const std::vector<const Expr*>& args);
    std::optional<Reg> compile_line_loop(const std::string& selector,
                                         const std::vector<const Expr*>& args);
    Reg compile_mmap_lines_do(Reg path, const IdiomBlock& b, bool with_previous);

    // sends on a register (reg_compiler_ops.cpp)
    Reg compile_message_on_reg(Reg recv, const Message& message, bool cascade = false,
                               std::optional<Reg> into = std::nullopt);
    Reg compile_unary_on_reg(Reg recv, const std::string& selector, bool cascade,
                             std::optional<Reg> into);
    Reg compile_binary_on_reg(Reg recv, const std::string& selector, const Expr& arg,
                              bool cascade, std::optional<Reg> into);
    Reg compile_keyword_on_reg(Reg recv, const Message& message, bool cascade, std::optional<Reg> into);
    Reg compile_keyword_send(Reg recv, const std::string& selector,
                             const std::vector<const Expr*>& args, bool cascade,
                             std::optional<Reg> into = std::nullopt);
    Reg compile_and_or(Reg recv, FormArg arg, bool is_and, bool cascade, std::optional<Reg> into);
    // `into` of an expression whose value nobody reads (a statement's but
    // the last, a loop body's): a form may then compute no result at all.
    static constexpr Reg kDiscarded = 255;
    static bool discarded(std::optional<Reg> into) { return into && *into == kDiscarded; }
    // The register for a form's fresh result: `into`, else a new temporary.
    Reg result_register(std::optional<Reg> into) { return into && !discarded(into) ? *into : ra().alloc(); }
    Reg compile_primitive_window(Reg recv, PrimOperand primitive,
                                 const std::vector<const Expr*>& args, bool window_first,
                                 bool cascade);
    Reg compile_pad(Reg recv, uint8_t sub_op, const Expr& width, const Expr& pad, bool cascade);
    // Quantifier and indexed idioms on any receiver (allSatisfy: ...); answers
    // nothing when the message is compiled as an ordinary send instead.
    std::optional<Reg> compile_receiver_idiom(Reg recv, const std::string& selector,
                                              const std::vector<const Expr*>& args,
                                              bool cascade);
    void release(Reg r, bool cascade_receiver);

    // blocks (reg_compiler_block.cpp)
    CompiledBlock compile_block(const ast::Block& block);
    Reg compile_closure(const ast::Block& block);

    // inlined control forms (reg_compiler_control.cpp, reg_compiler_loops.cpp)
    Reg compile_if_true(Reg recv, FormArg arg, bool if_false, bool cascade, std::optional<Reg> into);
    // `mirrored`: written ifFalse:ifTrue: (the arguments' order of evaluation).
    Reg compile_if_true_if_false(Reg recv, FormArg t, FormArg f, bool cascade, std::optional<Reg> into,
                                 bool mirrored = false);
    // ifTrue: (ifFalse:) and the two-branch forms with literal blocks, sent
    // to `a and: [b]` (`a or: [b]`) with a literal block: each test jumps to
    // its branch on its own, as a loop's test does.
    std::optional<Reg> compile_chained_if(const Expr& receiver, const Message& message,
                                          std::optional<Reg> into);
    // `e`, in parentheses or not, when it is `a and: [b]` (`a or: [b]`) whose
    // literal block is compiled in line and can be tested in parts: no
    // temporaries, a statement at least.
    const ast::MessageSend* test_chain_link(const Expr& e);
    Reg compile_if_nil(Reg recv, FormArg arg, bool cascade, std::optional<Reg> into);
    Reg compile_if_not_nil(Reg recv, FormArg arg, bool cascade, std::optional<Reg> into);
    // `mirrored`: written ifNotNil:ifNil:.
    Reg compile_if_nil_if_not_nil(Reg recv, FormArg nil_arg, FormArg value_arg, bool cascade,
                                  std::optional<Reg> into, bool mirrored = false);
    Reg compile_on_do(Reg recv, const Expr& on_expr, const Expr& do_expr, bool cascade);
    // Whether `name` stands for a variable (or a pseudo-variable) here rather
    // than for a class.
    bool names_variable(const std::string& name) const;
    Reg compile_ensure(Reg recv, const Expr& arg, bool cascade);
    // The value of a control form's argument that is not a literal block,
    // already evaluated into `value`: a Block is sent `value`, any other
    // value stands for itself.
    void value_of_register(Reg dest, Reg value, const Expr& arg);
    // dest := what `call` leaves there when `value` is a Block, else value.
    void block_value_or_itself(Reg dest, Reg value, const Expr& arg, const std::function<void()>& call);
    void send_value_with(Reg dest, Reg block, Reg arg, const Expr& block_expr);
    // Binds the temporaries of an inlined block whose literal ends at
    // `block_end` to the registers reserve_block_vars took for them.
    void declare_block_temps(const ast::Block& block, std::size_t block_end, const std::vector<Reg>& regs);
    // The first `params` parameters (bound already) and the temporaries of a
    // block compiled in line that never change in one run of the block once
    // a closure can see them are captured by value: a closure made in that
    // run gets a cell holding the value, so the variable needs no cell of its
    // own (nor a fresh one for every run of a loop).
    void capture_inline_by_value(const ast::Block& block, std::size_t params, std::size_t block_end);
    void reset_temps(const std::vector<Reg>& temps);
    // The statements of a literal block compiled in line into r, in a scope
    // of their own, its temporaries bound to the registers reserved for them
    // and set to nil.
    // Without r, the statements' values are not kept.
    void compile_block_in_line(const ast::Block& blk, std::size_t block_end, const std::vector<Reg>& temps,
                               std::optional<Reg> r);
    void bind_not_nil_block(const ast::Block& blk, std::size_t block_end, Reg recv, const std::vector<Reg>& param,
                            const std::vector<Reg>& temps);
    // `body`: the argument (none for the unary forms), `body_block` the
    // literal block it is when compiled in line.
    Reg compile_while_true_inline(const std::vector<Expr>& condition, const Expr* body,
                                  const ast::Block* body_block, bool while_true);
    // A conditional jump out of a loop, patched when the loop's end is known.
    struct LoopExit {
        std::size_t position;
        Reg test;
    };
    void compile_loop_test(const std::vector<Expr>& condition, bool while_true, std::vector<LoopExit>& exits);
    void compile_test_chain(const Expr& e, bool while_true, std::vector<LoopExit>& exits);
    Reg compile_while_on_reg(Reg recv, const Expr* body, const ast::Block* body_block, bool while_true,
                             bool cascade);
    LoopBody prepare_loop_body(const Expr* body, const ast::Block* body_block);
    void compile_while_body(const LoopBody& body, Reg h, uint32_t from);
    // t := (nil = recv) in a fresh register.
    Reg emit_nil_test(Reg recv);
    Reg compile_repeat(const std::vector<Expr>& body);
    // Loops whose receiver is a literal block without parameters or
    // temporaries: whileTrue:, whileFalse:, whileTrue, whileFalse, repeat.
    std::optional<Reg> compile_literal_block_loop(const Expr& receiver, const Message& message);
    Reg compile_to_do(Reg recv, const Expr& to_expr, const Expr* by_expr, FormArg do_arg, bool cascade);
    Reg compile_times_repeat(Reg recv, FormArg arg, bool cascade);
    // The catchable Error of a counting loop whose step is 0.
    void emit_zero_step_error();
    // The Float literals of an outermost loop's code (its condition and body,
    // blocks inside included), and its small integers that arithmetic or a
    // comparison takes from a register, are loaded into registers of their
    // own before the loop and read from there while it runs; the registers
    // are given back when the loop is compiled.  Nested loops use the
    // outermost one's.
    struct LoopConstants {
        LoopConstants(RegCompiler& c, const std::vector<Expr>& statements, std::initializer_list<const Expr*> code);
        ~LoopConstants();
        LoopConstants(const LoopConstants&) = delete;
        LoopConstants& operator=(const LoopConstants&) = delete;
        RegCompiler& c_;
        bool outermost_ = false;
    };
    void collect_loop_literals(const Expr& e, std::vector<uint64_t>& found);
    // Runs `attempt` (a whole method or program compile); when it stops for
    // want of registers after loop constants took some, it runs again with
    // every literal loaded where it is used, as though none were kept.
    template <class F>
    auto with_loop_constants_or_not(F&& attempt) {
        const std::size_t blocks = block_methods.size();
        const std::size_t records = records_.size();
        const bool saved = std::exchange(loop_constants_taken_, false);
        try {
            auto result = attempt();
            loop_constants_taken_ = saved;
            return result;
        } catch (CompileStop&) {
            if (!loop_constants_taken_ || !keep_loop_constants_) {
                loop_constants_taken_ = saved;
                throw;
            }
        }
        forget_attempt(blocks, records);
        keep_loop_constants_ = false;
        struct Restore {
            RegCompiler& c;
            bool saved;
            ~Restore() {
                c.keep_loop_constants_ = true;
                c.loop_constants_taken_ = saved;
            }
        } restore{*this, saved};
        return attempt();
    }
    bool keep_loop_constants_ = true;
    bool loop_constants_taken_ = false;
    // Forgets the blocks and records a stopped attempt made from these
    // counts on.
    void forget_attempt(std::size_t blocks, std::size_t records) {
        block_methods.erase(block_methods.begin() + static_cast<std::ptrdiff_t>(blocks), block_methods.end());
        records_.resize(records);
    }
    // Runs `attempt` as with_loop_constants_or_not does; when it stops for
    // want of registers, runs it again with every name declared by an
    // assignment inside an inlined form given a register of its own set to
    // nil by the first words (names_at_entry_), instead of one set to nil
    // before its statement and held through it.
    template <class F>
    auto with_names_at_entry_or_not(F&& attempt) {
        const std::size_t blocks = block_methods.size();
        const std::size_t records = records_.size();
        try {
            return with_loop_constants_or_not(attempt);
        } catch (CompileStop& stop) {
            if (!stop.registers || names_at_entry_) throw;
        }
        forget_attempt(blocks, records);
        struct Restore {
            bool& flag;
            ~Restore() { flag = false; }
        } restore{names_at_entry_};
        names_at_entry_ = true;
        return with_loop_constants_or_not(attempt);
    }
    bool names_at_entry_ = false;
    // Runs `attempt` (a whole method or program compile) so that a function
    // compiles whichever way it is compiled when one way fits it: when this
    // way stops for want of registers (after its own second tries), the
    // other way (fast when this one is plain, plain when it is fast) compiles
    // it for good.  When neither fits, the stop carries the fast way's
    // message, so that every way reports the same.
    template <class F>
    auto with_registers_that_fit(F&& attempt) {
        const std::size_t blocks = block_methods.size();
        const std::size_t records = records_.size();
        std::string first;
        try {
            return with_names_at_entry_or_not(attempt);
        } catch (CompileStop& stop) {
            if (!stop.registers || other_way_) throw;
            first = stop.message;
        }
        forget_attempt(blocks, records);
        const bool was_plain = plain;
        SwitchedWay way(*this);
        try {
            return with_names_at_entry_or_not(attempt);
        } catch (CompileStop& stop) {
            if (!stop.registers) throw;
            throw CompileStop{was_plain ? stop.message : first, true};
        }
    }
    // The other way's settings while it lives (with_registers_that_fit).
    struct SwitchedWay {
        explicit SwitchedWay(RegCompiler& c);
        ~SwitchedWay();
        SwitchedWay(const SwitchedWay&) = delete;
        SwitchedWay& operator=(const SwitchedWay&) = delete;
        RegCompiler& c;
        bool plain, optimize, keep_loop_constants;
    };
    // Runs `attempt` (a whole method or program compile, answering the
    // method's index or the main program), then compiles the same the other
    // way (plainly when this compilation is the fast one, the fast way when
    // it is plain) only to learn that way's register windows, and gives each
    // function the larger of its two windows.  So a function's window does
    // not depend on the way it was compiled: frames lie alike in the register
    // file, and a stack overflow comes at the same depth and reports the
    // same base either way.  The other way's compilation leaves nothing
    // behind (OtherWay).
    template <class F>
    auto with_one_window(F&& attempt) {
        const std::size_t first_block = block_methods.size();
        const std::size_t first_record = records_.size();
        struct Restore {
            RegCompiler& c;
            ~Restore() {
                c.send_capturing_loops_ = false;
                c.captures_own_.clear();
            }
        } restore{*this};
        idiom_in_line_ = false;
        auto result = [&] {
            try {
                return with_registers_that_fit(attempt);
            } catch (CompileFailure& f) {
                if (!f.error.is<CompileError::TooManyUpvalues>() || !idiom_in_line_ || send_capturing_loops_) {
                    throw;
                }
            }
            forget_attempt(first_block, first_record);
            send_capturing_loops_ = true;
            return with_registers_that_fit(attempt);
        }();
        if (other_way_) return result;
        std::vector<uint8_t> windows;  // the function's, then its blocks' in order
        {
            OtherWay other(*this);
            try {
                auto theirs = with_loop_constants_or_not(attempt);
                windows.push_back(function_of(theirs).num_regs);
                for (std::size_t b = other.first_block; b < block_methods.size(); ++b) {
                    windows.push_back(block_methods[b].num_regs);
                }
            } catch (CompileFailure&) {
                windows.clear();
            } catch (CompileStop&) {
                windows.clear();
            }
        }
        take_larger_windows(function_of(result), first_block, windows);
        return result;
    }
    // The function a compile attempt answered.
    RegMethod& function_of(uint32_t method_index) { return methods[method_index]; }
    static RegMethod& function_of(RegMethod& program) { return program; }
    // Widens `function` and the blocks compiled from `first_block` on to the
    // windows the other way gave them (nothing when that way failed or made
    // another number of blocks).
    void take_larger_windows(RegMethod& function, std::size_t first_block, const std::vector<uint8_t>& windows);
    // While the other way compiles: its settings in place, and afterwards
    // everything it added (methods, blocks, symbols) taken away and the
    // state it may change put back.
    struct OtherWay {
        explicit OtherWay(RegCompiler& c);
        ~OtherWay();
        OtherWay(const OtherWay&) = delete;
        OtherWay& operator=(const OtherWay&) = delete;
        RegCompiler& c;
        std::size_t first_method, first_block, first_symbol;
        bool plain, optimize, keep_loop_constants, loop_constants_taken;
        NameSet known_globals;
        uint32_t current_module;
        std::optional<std::string> stop;
    };
    // Set while the other way compiles: compile-time module and file-in
    // messages then load, register and report nothing.
    bool other_way_ = false;
    // The register holding the literal `value` in the loop being compiled.
    std::optional<Reg> loop_constant(NanValue value);
    // The same for an integer literal (always a small integer).
    std::optional<Reg> loop_constant(int64_t value) {
        return loop_constant(NanValue::small_int(static_cast<int32_t>(value)));
    }

    // methods and program (reg_compiler_method.cpp)
    void compile_method(const ast::MethodDef& def);
    // Compiles a method and answers its index, without entering it into a
    // class.
    uint32_t compile_method_code(const ast::MethodDef& def);
    uint32_t compile_method_code_once(const ast::MethodDef& def);
    void reset_function();
    void declare_temporaries(const std::vector<std::string>& temps, const NameSet& captured,
                             const std::vector<Expr>* statements = nullptr);
    void check_superclass_cycles();

    // driver (reg_compiler_driver.cpp)
    // One prelude text: its path, the name its errors give, the text itself.
    struct PreludeText {
        std::string path;
        std::string name;
        std::string text;
    };
    // The prelude texts as the resolver gives them, else as embedded.
    std::vector<PreludeText> resolve_prelude();
    void compile_prelude(const std::vector<PreludeText>& texts);
    void collect_pass(const Program& program, NameSet& visited);
    void define_class(const std::string& name, const std::string& superclass,
                      std::vector<std::string> ivars);
    // A library text loaded like the prelude; `file` names its functions.
    void load_library(std::string_view text, std::string_view name, std::string file);
    void number_new_classes(uint32_t first_when_empty, bool after_builtins);
    CompiledClass* find_class_mut(std::string_view name);
    void add_class(CompiledClass c);
    std::optional<Program> parse_source(std::string_view text, std::string* lex_error,
                                        std::string* parse_error);
    static std::string module_path(std::string_view name);
    static const Expr* single_keyword_arg(const Expr& e, std::string_view receiver,
                                          std::string_view keyword);
    void record_import(uint32_t importer, uint32_t imported);
    void report_load_error(std::string_view prefix, std::string_view path,
                           const std::string& lex_error, const std::string& parse_error);

    SymbolTable& symbols_;
    SourceResolver& resolver_;
    FnState fn_;
    std::vector<CompiledClass> classes_;
    std::unordered_map<std::string, std::size_t> class_index_;
    std::unordered_map<std::string, uint32_t> class_ids_;
    std::vector<CompilerModule> modules_;
    std::unordered_map<std::string, uint32_t> module_names_;
    // Loaded module files (source_key) -> module index.
    std::unordered_map<std::string, uint32_t> loaded_modules_;
    // Files whose methods a file-in compiled, and files a collection pass
    // read, by source_key.
    NameSet filed_in_;
    NameSet collected_files_;
    // Classes of earlier REPL inputs that this input defines anew, in order.
    std::vector<std::string> redefined_;
    // Above 0 while a library text (the prelude, a module) is collected
    // or compiled: its classes may be named like builtin classes.
    uint32_t library_depth_ = 0;
    uint32_t current_module_ = 0;
    // Whether there is a source text whose lines count (set_source); its
    // line feeds' byte offsets (counted like token spans).
    bool has_source_ = false;
    std::vector<std::size_t> line_feeds_;
    // The line of the source text's first byte: 2 after a dropped "#!" line.
    uint32_t first_line_ = 1;
    // Position in line_feeds_ found for the last expression (set_line).
    std::size_t line_hint_ = 0;
    // The name of the loaded text being compiled (LoadedSource); absent
    // otherwise, when functions carry source_file.
    SourceName loaded_file_;
    uint32_t current_line_ = 0;
    NameSet inline_upvalue_names_;
    std::optional<std::string> pending_block_name_;
    bool block_binding_pending_ = false;
    // The class (and side) of the method being compiled; its block methods
    // carry it too, so that `super` inside them looks up from its
    // superclass.  Absent in the main program.
    struct MethodClass {
        std::optional<uint32_t> class_id;
        bool class_side = false;
    };
    MethodClass method_class_;
    std::optional<std::string> stop_;
    // Whether this compiler makes binding records, and those it made; the
    // record of the function last built waits in pending_record_ for its
    // kind and index.
    bool recording_ = false;
    std::vector<FunctionRecord> records_;
    std::optional<FunctionRecord> pending_record_;
    // Set by compile_expr_into for the compile_expr it calls, which takes it
    // at once: the register the expression's value is wanted in.
    std::optional<Reg> into_;
    // Set while a method (and the blocks in it) compiles: in globals mode an
    // assignment there writes only a global that exists; any other name
    // becomes a local of the method, as in a script.
    bool in_method_ = false;
    // Recursion depth of the tree walks; bounded so that a deeply nested
    // expression is a compile error, not a stack overflow.
    unsigned nesting_ = 0;
};

// Deepest nesting of expressions the compiler accepts.
inline constexpr unsigned kMaxCompileNesting = 1000;

}  // namespace morlix
