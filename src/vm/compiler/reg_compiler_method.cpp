// Methods, the main program and class records.
#include <algorithm>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "vm/interp/opcode.hpp"
#include "vm/interp/open_coded.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

// Compiles method definitions, the built-in open-coded forms and the main program to register
// code, and builds the class records from the result. Every such function goes through
// with_one_window and starts from reset_function, so no pending block name or binding leaks from
// the function before. Its temporaries and statements are then emitted and build_function closes
// it. A CompileFailure costs the piece being compiled, while a CompileStop leaves its message in
// stop_, after which the compile entry points refuse further work. compile_method files indices
// into the class tables that build_classes copies, so the methods have to be compiled before the
// records are built.
void RegCompiler::reset_function() {
    reset_code_buffers();
    pending_block_name_.reset();
    block_binding_pending_ = false;
    inline_upvalue_names_.clear();
}

// Temporaries of a method or the main program: nil, and boxed right away
// when a block captures them.  A method's temporary that is assigned once
// before any block refers to it is captured by value instead (`statements`:
// the method's).
void RegCompiler::declare_temporaries(const std::vector<std::string>& temps,
                                      const NameSet& captured, const std::vector<Expr>* statements) {
    // The nil has to be in the register before the variable is boxed, because from then on the box
    // stands for the variable.
    for (const std::string& t : temps) {
        Reg r = ra().declare_local(t);
        emit(opcode::abc(Op::LOADNIL, r, 0, 0));
        if (!captured.count(t)) continue;
        // With no statements, as for the main program, a captured temporary is always boxed.
        if (statements && assigned_once_before_blocks(t, *statements)) {
            ra().capture_by_value(t);
        } else {
            box_local_eager(t, r);
        }
    }
}

// Failures are caught inside the loop: one bad method is reported on stderr and the next is still
// compiled. A stop ends the whole loop, and stop_ makes later calls return at once.
void RegCompiler::compile_methods(const Program& program) {
    if (stop_) {
        return;
    }
    for (const Expr& s : program.statements) {
        const auto* def = s.as<ast::MethodDef>();
        if (!def) {
            continue;
        }
        try {
            compile_method(*def);
        } catch (CompileFailure& f) {
            std::cerr << fmt::format("Error compiling {}>>#{}: {}\n", def->class_name,
                                     header_selector(def->header), f.error.to_string());
        } catch (CompileStop& stop) {
            stop_ = std::move(stop.message);
            return;
        }
    }
}

// The code is compiled before any table is touched, so a method that throws leaves no entry
// behind. A class of the program is looked up before the built-in ones. In its table a second
// definition of a selector replaces the first, whereas the built-in lists gather entries in order.
void RegCompiler::compile_method(const ast::MethodDef& def) {
    const uint32_t index = compile_method_code(def);
    const uint32_t selector_id = methods[index].selector_id;
    if (CompiledClass* c = find_class_mut(def.class_name)) {
        (def.is_class_method ? c->class_methods : c->methods)[selector_id] = index;
    } else if (auto builtin = get_builtin_class_id(def.class_name)) {
        auto& list = def.is_class_method ? builtin_class_methods : builtin_methods;
        list.push_back(BuiltinMethodEntry{*builtin, selector_id, index});
    }
}

// The work is passed as a callable, so compile_method_code_once must be repeatable: it resets the
// function state at the start and restores through destructors what it changes for the method.
uint32_t RegCompiler::compile_method_code(const ast::MethodDef& def) {
    return with_one_window([&] { return compile_method_code_once(def); });
}

// Sets up a trial compilation with `plain` flipped. The constructor notes the table sizes and
// copies the settings, and the destructor undoes everything from those notes, also when the trial
// throws.
RegCompiler::OtherWay::OtherWay(RegCompiler& compiler)
    : c(compiler),
      first_method(compiler.methods.size()),
      first_block(compiler.block_methods.size()),
      first_symbol(compiler.symbols_.size()),
      plain(compiler.plain),
      optimize(compiler.optimize),
      keep_loop_constants(compiler.keep_loop_constants_),
      loop_constants_taken(compiler.loop_constants_taken_),
      known_globals(compiler.known_globals),
      current_module(compiler.current_module_),
      stop(compiler.stop_) {
    c.other_way_ = true;
    c.plain = !plain;
    // Only the windows count: the optimizer, which keeps them, is not run.
    c.optimize = false;
    // Follows the flipped flag: if `plain` was true, the trial runs with plain false and keeps
    // loop constants.
    c.keep_loop_constants_ = !c.plain;
}

// Cuts the three tables back to their noted sizes. Method indices, block indices and symbol ids
// handed out during the trial mean nothing afterwards, so what is carried out of it must be plain
// data such as window sizes.
RegCompiler::OtherWay::~OtherWay() {
    c.methods.resize(first_method);
    c.block_methods.resize(first_block);
    c.symbols_.truncate(first_symbol);
    c.plain = plain;
    c.optimize = optimize;
    c.keep_loop_constants_ = keep_loop_constants;
    c.loop_constants_taken_ = loop_constants_taken;
    c.known_globals = std::move(known_globals);
    c.current_module_ = current_module;
    c.stop_ = std::move(stop);
    // Goes to false and not to a saved value, so these guards must not be nested.
    c.other_way_ = false;
}

// Flips the same settings as OtherWay but leaves the tables alone, so what is compiled under it
// stays. With plain true on entry, the code runs with plain false and both the optimizer and loop
// constants on; with plain false on entry, all three are the other way round.
RegCompiler::SwitchedWay::SwitchedWay(RegCompiler& compiler)
    : c(compiler), plain(compiler.plain), optimize(compiler.optimize), keep_loop_constants(compiler.keep_loop_constants_) {
    c.plain = !plain;
    c.optimize = plain;
    c.keep_loop_constants_ = plain;
}

RegCompiler::SwitchedWay::~SwitchedWay() {
    c.plain = plain;
    c.optimize = optimize;
    c.keep_loop_constants_ = keep_loop_constants;
}

// Raises register counts to those of another compilation of the same function and never lowers
// one. windows[0] belongs to the function itself, and windows[k] to block number first_block + k -
// 1.
void RegCompiler::take_larger_windows(RegMethod& function, std::size_t first_block,
                                      const std::vector<uint8_t>& windows) {
    // Entries are paired by position, so the counts must agree: a function that added three blocks
    // needs four entries. Otherwise nothing is changed.
    if (windows.empty() || windows.size() != 1 + (block_methods.size() - first_block)) return;
    function.num_regs = std::max(function.num_regs, windows[0]);
    for (std::size_t k = 1; k < windows.size(); ++k) {
        RegMethod& b = block_methods[first_block + k - 1];
        b.num_regs = std::max(b.num_regs, windows[k]);
    }
}

// Lays out one method: parameters in registers 0 to k-1, boxes for the captured ones, the
// primitive's stub if there is one, temporaries, statements and a final RETURN. The finished
// function is appended to `methods` and its index returned.
uint32_t RegCompiler::compile_method_code_once(const ast::MethodDef& def) {
    struct InMethod {
        // The old flag comes back in the destructor, so a method abandoned by an exception does
        // not leave the compiler believing it is still inside one.
        explicit InMethod(bool& flag) : flag_(flag), saved_(std::exchange(flag, true)) {}
        ~InMethod() { flag_ = saved_; }
        bool& flag_;
        bool saved_;
    } in_method(in_method_);
    std::string selector = header_selector(def.header);
    std::vector<std::string> params = header_params(def.header);
    std::optional<uint32_t> class_id;
    // Stays empty for a class without an id; the method is still compiled.
    if (auto id = class_ids_.find(def.class_name); id != class_ids_.end()) class_id = id->second;
    const MethodClass saved_class = std::exchange(method_class_, MethodClass{class_id, def.is_class_method});
    struct RestoreClass {
        RegCompiler& c;
        MethodClass saved;
        ~RestoreClass() { c.method_class_ = saved; }
    } restore_class{*this, saved_class};
    reset_function();
    ra().ivars = get_all_ivars(def.class_name);
    index_uses(def.statements);

    NameSet candidates(params.begin(), params.end());
    candidates.insert(def.temporaries.begin(), def.temporaries.end());
    NameSet captured = find_captured_variables(def.statements, candidates);

    unsigned k = static_cast<unsigned>(params.size());
    for (unsigned i = 0; i < k; ++i) {
        // Parameter i is bound to register i, which is why the stub and the boxing loop below can
        // use the index itself as the register.
        ra().bind_local(params[i], static_cast<Reg>(i), BindingKind::Parameter);
    }
    ra().reserve_to(k);
    // Has to run before the boxing loop, which skips parameters already marked as captured by
    // value.
    note_read_only_params(params, def.statements);
    for (unsigned i = 0; i < k; ++i) {
        if (captured.count(params[i]) && !ra().is_captured_by_value(params[i])) {
            box_local_eager(params[i], static_cast<Reg>(i));
        }
    }
    if (def.primitive_id) {
        // Stub: receiver and arguments in place, the primitive, its result
        // returned.  A failing primitive skips the RETURN, so the method's own
        // statements are its fallback.
        unsigned b = ra().next_reg;
        // The window is the result, the receiver and then the arguments, k + 2 registers in all.
        // With k = 2 and b = 2 it covers registers 2 to 5: the result in 2, self in 3 and the
        // arguments in 4 and 5.
        ra().reserve_to(b + k + 2);
        for (unsigned i = 0; i < k + 2; ++i) record_special(static_cast<Reg>(b + i), "the primitive's stub");
        emit(opcode::abc(Op::LOADSELF, b + 1, 0, 0));
        for (unsigned i = 0; i < k; ++i) {
            emit(opcode::abc(Op::MOVE, b + 2 + i, i, 0));
        }
        // The fallback flag shares an operand with the argument count, so k must not reach the
        // flag's bit.
        emit(opcode::abc(Op::PRIMITIVE, b, *def.primitive_id, k | opcode::kPrimitiveFallback));
        emit(opcode::abc(Op::RETURN, b, 0, 0));
    }
    // Emitted after the stub, so a primitive that succeeds returns before any temporary is set up.
    declare_temporaries(def.temporaries, captured, &def.statements);
    Reg r = compile_statements_into(def.statements, std::nullopt);
    emit(opcode::abc(Op::RETURN, r, 0, 0));

    RegMethod m = build_function(static_cast<uint8_t>(k), true, true);
    m.class_id = class_id;
    uint32_t selector_id = symbols_.intern(selector);
    m.selector_id = selector_id;
    m.is_class_method = def.is_class_method;
    // The index names the slot that push_back fills two lines down; nothing may be appended to
    // `methods` in between, or the record would point at another method.
    uint32_t index = static_cast<uint32_t>(methods.size());
    record_function(FunctionRecord::Kind::Method, index);
    methods.push_back(std::move(m));
    return index;
}

namespace {

// `Object >> <selector> arg1 ... ^self <selector> arg1 ...` for one row of the
// open-coded selectors, built as a tree (no source text can spell every
// operator as a method header).
ast::MethodDef open_coded_form_def(const OpenSelRow& row) {
    auto identifier = [](std::string name) { return Expr{ast::Identifier{std::move(name)}, {}}; };
    const std::string text(row.text);
    MethodHeader header;
    Message message;
    // The argument count and the last character decide the shape: no arguments is unary, arguments
    // without a closing colon binary, and the rest keyword.
    if (row.args == 0) {
        header = ast::UnaryHeader{text};
        message.kind = ast::UnaryMessage{text};
    } else if (text.back() != ':') {
        header = ast::BinaryHeader{text, "arg1"};
        message.kind = ast::BinaryMessage{text, Box<Expr>(identifier("arg1"))};
    } else {
        ast::KeywordHeader kh;
        ast::KeywordMessage km;
        std::size_t start = 0;
        // Cuts the selector after each colon. For a text such as at:put: the first round takes at:
        // with arg1 and moves start to 3, the second takes put: with arg2. The row's count must
        // equal the number of colons.
        for (unsigned i = 1; i <= row.args; ++i) {
            const std::size_t colon = text.find(':', start);
            const std::string keyword = text.substr(start, colon + 1 - start);
            const std::string arg = "arg" + std::to_string(i);
            kh.parts.emplace_back(keyword, arg);
            km.parts.emplace_back(keyword, identifier(arg));
            start = colon + 1;
        }
        header = std::move(kh);
        message.kind = std::move(km);
    }
    ast::MethodDef def;
    def.class_name = "Object";
    def.header = std::move(header);
    // The form sends self the selector it is itself named by. That relies on the compiler
    // open-coding the selector; an ordinary send could come back to this method.
    Expr send{ast::MessageSend{Box<Expr>(identifier("self")), std::move(message)}, {}};
    def.statements.push_back(Expr{ast::Return{Box<Expr>(std::move(send))}, {}});
    return def;
}

}  // namespace

void RegCompiler::compile_open_coded_forms() {
    if (stop_) return;
    // The forms have no source text: their instructions carry no lines.
    const bool saved_has_source = std::exchange(has_source_, false);
    std::vector<std::size_t> saved_line_feeds = std::move(line_feeds_);
    line_feeds_.clear();
    const uint32_t saved_first_line = first_line_;
    const std::size_t saved_line_hint = std::exchange(line_hint_, 0);
    try {
        // The try surrounds the whole loop, so the first form that fails also ends the forms after
        // it; those already compiled stay listed.
        for (const OpenSelRow& row : kOpenSelRows) {
            const uint32_t index = compile_method_code(open_coded_form_def(row));
            open_coded_forms.push_back(BuiltinMethodEntry{kClassObject, methods[index].selector_id, index});
        }
    } catch (CompileFailure& f) {
        std::cerr << fmt::format("Error compiling the open-coded forms: {}\n", f.error.to_string());
    } catch (CompileStop& stop) {
        stop_ = std::move(stop.message);
    }
    // Placed after the handlers so that the source position state returns on success and after
    // either caught exception.
    has_source_ = saved_has_source;
    line_feeds_ = std::move(saved_line_feeds);
    first_line_ = saved_first_line;
    line_hint_ = saved_line_hint;
}

// Compiles the top-level statements into a function that is returned to the caller and not added
// to `methods`. Errors come back as the result's error value, and an earlier stop is answered with
// its message before any work is done.
Result<RegMethod, CompileError> RegCompiler::compile_program(const Program& program) {
    if (stop_) {
        return CompileError{CompileError::Stopped{*stop_}};
    }
    const MethodClass saved_class = std::exchange(method_class_, MethodClass{});
    struct RestoreClass {
        RegCompiler& c;
        MethodClass saved;
        ~RestoreClass() { c.method_class_ = saved; }
    } restore_class{*this, saved_class};
    try {
        // Stands inside the try so that a cycle is returned as an ordinary compile error.
        check_superclass_cycles();
        RegMethod main = with_one_window([&] {
            reset_function();
            index_uses(program.statements);
            NameSet candidates(program.temporaries.begin(), program.temporaries.end());
            NameSet captured = find_captured_variables(program.statements, candidates);
            declare_temporaries(program.temporaries, captured);
            Reg r = compile_statements_into(program.statements, std::nullopt);
            // The program's answer is left in register 0 for HALT, so a value computed elsewhere
            // is moved there first.
            if (r != 0) {
                record_special(0, "the program's answer");
                emit(opcode::abc(Op::MOVE, 0, r, 0));
            }
            emit(opcode::abc(Op::HALT, 0, 0, 0));
            RegMethod m = build_function(0, true);
            record_function(FunctionRecord::Kind::Main, 0);
            return m;
        });
        // Each way out of the try hands the records over, with the finished function here and with
        // null after a failure or stop.
        hand_records_over(&main);
        return main;
    } catch (CompileFailure& f) {
        hand_records_over(nullptr);
        return std::move(f.error);
    } catch (CompileStop& stop) {
        stop_ = std::move(stop.message);
        hand_records_over(nullptr);
        // The message is copied, since stop_ must keep it to refuse later calls.
        return CompileError{CompileError::Stopped{*stop_}};
    }
}

// Classes that name each other as superclass would make every walk up the
// chain (instance variables here, method lookup at run time) endless.
void RegCompiler::check_superclass_cycles() {
    for (const CompiledClass& c : classes_) {
        NameSet seen{c.name};
        const CompiledClass* cur = &c;
        while (cur->superclass) {
            // A repeated name ends the walk, but it is an error only if it is the class the walk
            // began at. With A under B, B under C and C under B, the walk from A meets B twice and
            // just stops; the walk from B comes back to B and fails.
            if (!seen.insert(*cur->superclass).second) {
                if (*cur->superclass == c.name) {
                    fail(CompileError{CompileError::SuperclassCycle{c.name}});
                }
                break;
            }
            cur = find_class(*cur->superclass);
            // A superclass that find_class does not know ends the chain.
            if (!cur) {
                break;
            }
        }
    }
}

// Makes one record per compiled class, in the order of classes_. It has its own cycle check that
// drops the link instead of failing, so it can give records even for classes that
// check_superclass_cycles rejects.
std::vector<BuiltClass> RegCompiler::build_classes() const {
    std::vector<BuiltClass> out;
    for (const CompiledClass& c : classes_) {
        BuiltClass bc;
        bc.name = c.name;
        auto id = class_ids_.find(c.name);
        // A class without an id gets 0.
        bc.class_id = id == class_ids_.end() ? 0 : id->second;
        RegClass& rc = bc.record;
        if (c.superclass) {
            auto sid = class_ids_.find(*c.superclass);
            if (sid != class_ids_.end()) {
                rc.superclass = sid->second;
            }
            // A class on a superclass cycle gets no superclass, so that no
            // walk up its chain can run forever.
            NameSet seen{c.name};
            const CompiledClass* cur = &c;
            while (cur && cur->superclass) {
                // Just the classes on the cycle lose their superclass. With A under B, and B and C
                // under each other, A keeps B while B and C get none, so the chain from A ends at
                // B.
                if (*cur->superclass == c.name) {
                    rc.superclass.reset();
                    break;
                }
                if (!seen.insert(*cur->superclass).second) {
                    break;
                }
                cur = find_class(*cur->superclass);
            }
        }
        rc.ivar_names = get_all_ivars(c.name);
        rc.methods.insert(c.methods.begin(), c.methods.end());
        rc.class_methods.insert(c.class_methods.begin(), c.class_methods.end());
        // Interning can add the name to the symbol table, so the table is complete only once the
        // records are built.
        rc.name = symbols_.intern(c.name);
        rc.ivar_count = static_cast<uint16_t>(rc.ivar_names.size());
        out.push_back(std::move(bc));
    }
    return out;
}

}  // namespace morlix
