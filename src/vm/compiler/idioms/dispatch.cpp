// Collection idioms: the one dispatch by selector, the inline loop skeleton
// every idiom is built on, and the test the capture analysis shares with the
// dispatch.
//
// The skeleton walks an Array held in a register:
//
//     ARRSIZE size, recv          the size is read once
//     (prologue)
//     LOADI   idx, 0              hidden 0-based counter
//   top:
//     LT      test, idx, size
//     JUMPIFNOT test -> end       the exit jump
//     ADDI    pos, idx, 1
//     ARRGET  elem, recv, pos     elem is the block's parameter
//     (body, member step)
//     ADDI    idx, idx, 1
//     JUMP    top                 the back jump
//   end:
//
// The block's parameters and temporaries are bound in the enclosing method
// like those of the inlined control forms, and every loop register goes back
// to the allocator when its loop is complete.
#include <algorithm>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

std::string keyword_selector(const ast::KeywordMessage& m) {
    std::string sel;
    for (const auto& part : m.parts) {
        sel += part.first;
    }
    return sel;
}

constexpr std::size_t kAnyParams = static_cast<std::size_t>(-1);

bool is_block_with(const Expr& e, std::size_t params) {
    const auto* b = e.as<ast::Block>();
    return b && (params == kAnyParams || b->args.size() == params);
}

// A literal integer of at least 1 (always a SmallInteger), in parentheses or not.
bool is_positive_integer_literal(const Expr& e) {
    const Expr* x = &e;
    while (const auto* p = x->as<ast::Parenthesized>()) x = p->inner.get();
    const auto* i = x->as<ast::Integer>();
    return i && i->value >= 1;
}

// The open-coded loops answer what the library's methods answer for exactly
// the arguments they take: literal blocks with as many parameters as the
// method passes them (RegCompiler::idiom_blocks_fit) and, for chunks:, a
// literal positive integer as the size.  Any other argument (a block in a
// variable, a block of another arity, nil, a number, a Symbol, a Float or a
// negative size) gets the message sent, whose answer or error is the
// library's own.
bool chunks_shape(const std::string& sel, const std::vector<const Expr*>& args) {
    return sel == "chunks:" && is_positive_integer_literal(*args[0]);
}

bool is_line_loop(const std::string& sel) {
    return sel == "linesDo:do:" || sel == "linesWithPreviousDo:do:";
}

std::vector<const Expr*> keyword_args(const ast::KeywordMessage& m) {
    std::vector<const Expr*> args;
    args.reserve(m.parts.size());
    for (const auto& part : m.parts) {
        args.push_back(&part.second);
    }
    return args;
}

}  // namespace

std::optional<RegCompiler::IdiomBlock> RegCompiler::literal_block(const Expr& e,
                                                                  std::size_t params) {
    if (!is_block_with(e, params)) {
        return std::nullopt;
    }
    return IdiomBlock{&e, e.as<ast::Block>()};
}

std::optional<Reg> RegCompiler::compile_collection_idiom(const Expr& receiver,
                                                         const Message& message) {
    const auto* kw = std::get_if<ast::KeywordMessage>(&message.kind);
    if (!kw) {
        return std::nullopt;
    }
    std::string sel = keyword_selector(*kw);
    std::vector<const Expr*> args = keyword_args(*kw);
    if (is_line_stream(receiver) && is_line_loop(sel)) {
        if (!idiom_blocks_fit(receiver, sel, args)) return std::nullopt;
        return compile_line_loop(sel, args);
    }
    if (is_literal_array(receiver)) {
        return compile_literal_array_idiom(receiver, sel, args);
    }
    if (guarded_idiom_shape(sel, args)) {
        return compile_guarded_idiom(compile_expr(receiver), message);
    }
    return std::nullopt;
}

bool RegCompiler::guarded_idiom_shape(const std::string& sel, const std::vector<const Expr*>& args) {
    return (sel == "do:" || sel == "select:" || sel == "collect:") && is_block_with(*args[0], 1);
}

bool RegCompiler::idiom_blocks_capture_own(const std::vector<const Expr*>& args) {
    if (args.empty()) return false;
    if (auto it = captures_own_.find(args.front()); it != captures_own_.end()) return it->second;
    bool captures = false;
    for (const Expr* arg : args) {
        const auto* b = arg->as<ast::Block>();
        if (!b) continue;
        const std::vector<std::string> names = b->variables();
        const NameSet own(names.begin(), names.end());
        for (const std::string& name : own.empty() ? NameSet{} : find_captured_variables(b->statements, own)) {
            captures = captures || own.count(name) != 0;
        }
    }
    captures_own_.emplace(args.front(), captures);
    return captures;
}

bool RegCompiler::idiom_vars_used_after(const std::vector<const Expr*>& args) const {
    for (const Expr* arg : args) {
        const auto* b = arg->as<ast::Block>();
        if (!b) continue;
        for (const std::string& n : b->variables()) {
            if (used_after(n, arg->span.end)) return true;
        }
    }
    return false;
}

Reg RegCompiler::send_capturing_loop(Reg recv, const std::string& sel, const std::vector<const Expr*>& args,
                                     bool cascade) {
    // The names the blocks declare by an assignment are the function's, the
    // real blocks' outer variables; their parameters and temporaries stay
    // declared after the message, nil (the real blocks had their own).
    std::vector<std::pair<const Expr*, std::vector<Reg>>> params;
    for (const Expr* arg : args) {
        const auto* b = arg->as<ast::Block>();
        if (!b) continue;
        NameSet shadowed;
        std::vector<std::string> assigned;
        for (const Expr& st : b->statements) collect_form_assignments(st, true, shadowed, assigned);
        for (const std::string& n : assigned) {
            if (!b->declares(n)) declare_assigned_name(n);
        }
        params.emplace_back(arg, reserve_block_vars(b->variables(), arg->span.end));
    }
    const Reg d = compile_keyword_send(recv, sel, args, cascade);
    InlineScope scope(*this);
    BlockScope block(*this);
    for (const auto& [arg, regs] : params) {
        const std::vector<std::string> names = arg->as<ast::Block>()->variables();
        for (std::size_t i = 0; i < regs.size(); ++i) bind_block_var(names[i], regs[i], arg->span.end);
    }
    return d;
}

// do:, select: and collect: with a literal block on a receiver already in a
// register: the loop for an Array, the message sent for anything else.
std::optional<Reg> RegCompiler::compile_guarded_idiom(Reg recv, const Message& message) {
    LoopRegion region(ra());
    const auto* kw = std::get_if<ast::KeywordMessage>(&message.kind);
    if (!kw || kw->parts.size() != 1 || !kw->parts[0].second.is<ast::Block>()) {
        return std::nullopt;
    }
    std::string sel = keyword_selector(*kw);
    std::vector<const Expr*> args = keyword_args(*kw);
    if (!guarded_idiom_shape(sel, args)) {
        return std::nullopt;
    }
    if (!capturing_loop_in_line(args)) return send_capturing_loop(recv, sel, args, false);
    IdiomBlock b = *literal_block(*args[0], 1);
    return compile_class_guarded(recv, sel, *args[0], sel == "do:", false, [&](Reg r) {
        if (sel == "do:") return compile_do(r, b);
        if (sel == "select:") return compile_select(r, b, false);
        return compile_collect(r, b);
    });
}

std::optional<Reg> RegCompiler::compile_literal_array_idiom(const Expr& receiver,
                                                            const std::string& sel,
                                                            const std::vector<const Expr*>& args) {
    if (!chunks_shape(sel, args) && !idiom_blocks_fit(receiver, sel, args)) {
        return std::nullopt;
    }
    if (!capturing_loop_in_line(args)) return send_capturing_loop(compile_expr(receiver), sel, args, false);
    idiom_in_line_ = true;
    LoopRegion region(ra());
    Reg recv = compile_expr(receiver);
    auto block = [&](std::size_t i) { return *literal_block(*args[i], kAnyParams); };
    if (sel == "do:") return compile_do(recv, block(0));
    if (sel == "doWithIndex:") return compile_do_with_index(recv, block(0));
    if (sel == "do:separatedBy:") return compile_do_separated_by(recv, block(0), block(1));
    // The members below answer a value of their own: the array is done with.
    Reg res = 0;
    if (sel == "collect:") res = compile_collect(recv, block(0));
    else if (sel == "select:") res = compile_select(recv, block(0), false);
    else if (sel == "reject:") res = compile_select(recv, block(0), true);
    else if (sel == "detect:") res = compile_detect(recv, block(0), nullptr);
    else if (sel == "detect:ifNone:") res = compile_detect(recv, block(0), args[1]);
    else if (sel == "inject:into:") res = try_compile_inject_into(recv, *args[0], block(1));
    else if (sel == "groupBy:") res = compile_group_by(recv, block(0));
    else if (sel == "partition:") res = compile_partition(recv, block(0));
    else res = compile_chunks(recv, *args[0]);
    ra().free(recv);
    return res;
}

// Quantifiers and withIndexDo: on a receiver already in a register: the loop
// for an Array, the library's method for anything else.
std::optional<Reg> RegCompiler::compile_receiver_idiom(Reg recv, const std::string& sel,
                                                       const std::vector<const Expr*>& args,
                                                       bool cascade) {
    bool all = sel == "allSatisfy:";
    bool any = sel == "anySatisfy:";
    bool none = sel == "noneSatisfy:";
    bool with_index = sel == "withIndexDo:";
    if (!(all || any || none || with_index)) {
        return std::nullopt;
    }
    const bool fits = is_block_with(*args[0], with_index ? 2 : 1);
    if (fits && !capturing_loop_in_line(args)) return send_capturing_loop(recv, sel, args, cascade);
    LoopRegion region(ra());
    if ((all || any || none) && is_block_with(*args[0], 1)) {
        IdiomBlock b = *literal_block(*args[0], 1);
        return compile_class_guarded(recv, sel, *args[0], false, cascade, [&](Reg r) {
            Reg res = compile_quantifier(r, b, all);
            if (none) {
                emit(opcode::abc(Op::NOT, res, res, 0));
            }
            return res;
        });
    }
    if (sel == "withIndexDo:" && is_block_with(*args[0], 2)) {
        IdiomBlock b = *literal_block(*args[0], 2);
        return compile_class_guarded(recv, sel, *args[0], true, cascade,
                                     [&](Reg r) { return compile_with_index_do(r, b); });
    }
    return std::nullopt;
}

Reg RegCompiler::compile_class_guarded(Reg recv, const std::string& sel, const Expr& arg,
                                       bool answers_receiver, bool cascade,
                                       const std::function<Reg(Reg)>& array_path) {
    idiom_in_line_ = true;
    // The receiver is read once: a variable is copied, so a body that assigns
    // the variable does not change what the loop walks.
    Reg r = recv;
    bool copied = ra().is_local_register(recv);
    if (copied) {
        r = ra().alloc();
        emit(opcode::abc(Op::MOVE, r, recv, 0));
    }
    // The block's variables start here, whichever path runs: any other
    // receiver runs a real block with variables of its own, and leaves
    // these nil.
    pre_reserve_block(arg);
    Reg cls = ra().alloc();
    emit(opcode::abc(Op::GETCLASS, cls, r, 0));
    Reg arr = ra().alloc();
    emit(opcode::abx(Op::LOADCLASS, arr, kClassArray));
    Reg same = ra().alloc();
    // Array = the class: a class of the program asks no = of its own.
    emit(opcode::abc(Op::EQ, same, arr, cls));
    ra().free(cls);
    ra().free(arr);
    std::size_t test = emit(opcode::abc(Op::JUMPIFNOT, 0, same, 0));
    ra().free(same);
    const uint32_t array_from = ra().next_serial;
    Reg value = array_path(r);
    const uint32_t array_to = ra().next_serial;
    release_pre_reserved(arg.span.end);
    if (answers_receiver) {
        // An Array answers itself; any other receiver answers what its
        // method does.
        value = ra().alloc();
        emit(opcode::abc(Op::MOVE, value, r, 0));
    }
    std::size_t skip = emit(opcode::jump(0));
    std::size_t before = pos();
    patch_conditional_jump(test, same, false);
    if (pos() != before) {
        ++skip;  // the long form inserted a word before the skip jump
    }
    // The real block of the send declares the variables of its own blocks
    // compiled in line: those the Array's path bound from the same text are
    // out of its sight while it compiles (the names it declares by their
    // first assignment stay the function's).
    Reg d = 0;
    {
        HiddenBindings hidden(ra(), array_from, array_to);
        std::vector<const Expr*> args{&arg};
        d = compile_keyword_send(r, sel, args, true);
    }
    emit(opcode::abc(Op::MOVE, value, d, 0));
    ra().free(d);
    patch_jump_to_end(skip);
    if (copied) {
        ra().free(r);
    } else {
        release(recv, cascade);
    }
    return value;
}

Reg RegCompiler::idiom_param(IdiomScope&, const std::string& name, std::size_t block_end) {
    // Bound before the loop: a variable read after the loop is nil there
    // when the loop runs no iteration.
    return bind_block_var(name, reserve_block_vars({name}, block_end)[0], block_end);
}

void RegCompiler::idiom_end_with_scope(IdiomScope&, const std::vector<std::string>& names,
                                       const std::vector<Reg>& regs) {
    // Marked as hiding, the bindings end with the idiom's block scope.
    RegAlloc& al = ra();
    al.binding_states.resize(al.locals.size());
    for (std::size_t k = 0; k < names.size() && k < regs.size(); ++k) {
        for (std::size_t i = al.locals.size(); i-- > 0;) {
            if (al.locals[i].first == names[k] && al.locals[i].second == regs[k]) {
                al.binding_states[i].hides = true;
                break;
            }
        }
    }
}

std::vector<Reg> RegCompiler::idiom_bind(IdiomScope& scope, const IdiomBlock& b,
                                         std::vector<Reg>& temps) {
    capture_boxing({b.block});
    std::vector<Reg> params;
    for (const std::string& name : b.block->args) {
        params.push_back(idiom_param(scope, name, b.expr->span.end));
    }
    temps.clear();
    for (const std::string& t : b.block->temporaries) {
        temps.push_back(idiom_param(scope, t, b.expr->span.end));
    }
    return params;
}

Reg RegCompiler::idiom_body(const IdiomBlock& b, const std::vector<Reg>& temps) {
    InLineBody in_line(*this, b.expr->span.end);
    reset_temps(temps);
    NameSet saved = setup_inline_block_upvalues();
    Reg body = compile_statements_into(b.block->statements, std::nullopt);
    inline_upvalue_names_ = std::move(saved);
    return body;
}

// The loop registers, allocated after the idiom's answer register.
RegCompiler::IdiomLoop RegCompiler::idiom_loop(Reg recv) {
    IdiomLoop loop;
    loop.recv = recv;
    loop.from = ra().next_serial;
    loop.size = ra().alloc();
    loop.idx = ra().alloc();
    return loop;
}

// The loop up to the element in `elem`, for loops without a prologue.
void RegCompiler::idiom_loop_begin(IdiomLoop& loop, Reg elem) {
    idiom_loop_open(loop);
    idiom_loop_head(loop);
    idiom_fetch(loop, elem);
}

// Once the body's value decides (true when `on_true`), `answer` runs and the
// loop ends.
void RegCompiler::idiom_early_exit(IdiomLoop& loop, Reg body, bool on_true, uint32_t answer) {
    emit(opcode::abc(on_true ? Op::JUMPIFNOT : Op::JUMPIF, 0, body, 3));
    emit(answer);
    loop.early.push_back(emit(opcode::jump(0)));
    ra().free(body);
}

void RegCompiler::idiom_loop_open(IdiomLoop& loop) {
    emit(opcode::abc(Op::ARRSIZE, loop.size, loop.recv, 0));
}

void RegCompiler::idiom_loop_head(IdiomLoop& loop) {
    emit(opcode::asbx(Op::LOADI, loop.idx, 0));
    loop.top = pos();
    loop.test = ra().alloc();
    emit(opcode::abc(Op::LT, loop.test, loop.idx, loop.size));
    loop.exit = emit(opcode::abc(Op::JUMPIFNOT, 0, loop.test, 0));
}

void RegCompiler::idiom_fetch(IdiomLoop& loop, Reg elem) {
    Reg p = ra().alloc();
    emit(opcode::abc(Op::ADDI, p, loop.idx, 1));
    emit(opcode::abc(Op::ARRGET, elem, loop.recv, p));
    ra().free(p);
}

bool RegCompiler::idiom_loop_close(IdiomLoop& loop) {
    if (!loop.renewed) renew_body_cells(loop.from);
    emit(opcode::abc(Op::ADDI, loop.idx, loop.idx, 1));
    emit_jump_back(loop.top);
    // The early exits land where the exit jump lands; a long exit jump
    // inserts its word before them, which moves them and their target alike.
    for (std::size_t e : loop.early) {
        patch_jump_to_end(e);
    }
    const std::size_t before = pos();
    patch_conditional_jump(loop.exit, loop.test, false);
    const bool inserted = pos() != before;
    ra().free(loop.test);
    ra().free(loop.idx);
    ra().free(loop.size);
    return inserted;
}

}  // namespace morlix
