// Captured variables: which locals blocks capture, boxing them into upvalue
// cells, and fixing the upvalue slots of a finished function.
//
// Slot layout of an activation: the cells that CLOSURE hands in (the block's
// captured list, in order), then the cells its own code appends with ADDUPVAL.
// Locals boxed at their declaration (method and program parameters and
// temporaries) are appended at the function's start in order.  Every other
// local is boxed "late": where a closure or an inlined form first needs its
// cell.  Emitting NEWUPVAL/ADDUPVAL at that point would append a slot each
// time the code runs (a loop body) or not at all (a branch not taken), so the
// slot numbers would drift; late boxes are therefore made by a prologue at the
// function's first word, and the slot numbers used by the code are mapped to
// the activation's real layout when the function is finished.
#include <algorithm>
#include <functional>
#include <string_view>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

// Calls f on each argument expression of a message and its index, in
// order, without building a list of them.
template <class F>
void for_each_arg_at(const Message& m, F&& f) {
    if (const auto* b = std::get_if<ast::BinaryMessage>(&m.kind)) {
        f(*b->arg, std::size_t{0});
    } else if (const auto* k = std::get_if<ast::KeywordMessage>(&m.kind)) {
        for (std::size_t i = 0; i < k->parts.size(); ++i) f(k->parts[i].second, i);
    }
}

// Calls f on each argument expression of a message, in order.
template <class F>
void for_each_arg(const Message& m, F&& f) {
    for_each_arg_at(m, [&](const Expr& arg, std::size_t) { f(arg); });
}

// Calls f on the message of a send, or on every message of a cascade, in
// order.
template <class F>
void for_each_link_message(const Expr& link, F&& f) {
    if (const auto* m = link.as<ast::MessageSend>()) {
        f(m->message);
    } else {
        for (const Message& msg : std::get<ast::Cascade>(link.kind).messages) f(msg);
    }
}

// Calls f on each argument expression of a send, or of every message of a
// cascade, in order.
template <class F>
void for_each_link_arg(const Expr& link, F&& f) {
    for_each_link_message(link, [&](const Message& msg) { for_each_arg(msg, f); });
}

// The elements of an Array literal, a brace array or a dictionary literal;
// null for every other node.
const std::vector<Expr>* literal_elements(const Expr& e) {
    if (const auto* a = e.as<ast::ArrayLiteral>()) return &a->elements;
    if (const auto* d = e.as<ast::DynamicArray>()) return &d->elements;
    if (const auto* dl = e.as<ast::DictLiteral>()) return &dl->elements;
    return nullptr;
}

// The expression a return or a parenthesis holds; null for every other node.
const Expr* wrapped_expr(const Expr& e) {
    if (const auto* r = e.as<ast::Return>()) return r->value.get();
    if (const auto* p = e.as<ast::Parenthesized>()) return p->inner.get();
    return nullptr;
}

// Binary selectors compiled to one arithmetic or comparison word whose
// operands are registers.
bool is_register_operand_selector(std::string_view s) {
    static constexpr std::string_view kSelectors[] = {"+", "-", "*", "//", "\\\\", "<", "<=", ">", ">=", "=", "~="};
    return std::find(std::begin(kSelectors), std::end(kSelectors), s) != std::end(kSelectors);
}

// Binary selectors with a word of their own for a literal of 0..255.
bool has_immediate_form(std::string_view s) { return s == "+" || s == "-" || s == "<" || s == ">="; }

// The value of nil, true or false written as an expression.
std::optional<NanValue> pseudo_constant(const Expr& e) {
    const auto* id = e.as<ast::Identifier>();
    if (!id) return std::nullopt;
    return RegCompiler::pseudo_variable_value(id->name);
}

// `base` with the block's parameters and temporaries added, built in
// `storage`; `base` itself, uncopied, when the block declares none (the
// common case of in-line blocks).
const NameSet& with_block_names(const NameSet& base, const ast::Block& b, NameSet& storage) {
    if (b.args.empty() && b.temporaries.empty()) return base;
    storage = base;
    storage.insert(b.args.begin(), b.args.end());
    storage.insert(b.temporaries.begin(), b.temporaries.end());
    return storage;
}

// `base` without the block's parameters and temporaries, built in
// `storage` when the block declares any.
const NameSet& without_block_names(const NameSet& base, const ast::Block& b, NameSet& storage) {
    if (b.args.empty() && b.temporaries.empty()) return base;
    storage = base;
    for (const std::string& n : b.args) storage.erase(n);
    for (const std::string& n : b.temporaries) storage.erase(n);
    return storage;
}

}  // namespace

NameSet RegCompiler::find_captured_variables(const std::vector<Expr>& statements,
                                             const NameSet& candidates) {
    NameSet result;
    for (const Expr& s : statements) {
        find_captured_in_expr(s, candidates, result);
    }
    return result;
}

void RegCompiler::find_captured_in_expr(const Expr& e, const NameSet& candidates,
                                        NameSet& result) {
    Nest nest(*this);
    if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) find_captured_in_expr(x, candidates, result);
    } else if (auto* as = e.as<ast::Assign>()) {
        find_captured_in_expr(*as->value, candidates, result);
    } else if (const Expr* inner = wrapped_expr(e)) {
        find_captured_in_expr(*inner, candidates, result);
    } else if (auto* b = e.as<ast::Block>()) {
        const NameSet none;
        NameSet own;
        const NameSet& shadowed = with_block_names(none, *b, own);
        for (const Expr& s : b->statements) find_refs_in_expr(s, candidates, shadowed, result);
        // Blocks nested inside: the block's own variables hide the
        // candidates of the same name there too.
        NameSet reduced;
        const NameSet& inner = without_block_names(candidates, *b, reduced);
        for (const Expr& s : b->statements) find_captured_in_expr(s, inner, result);
    } else if (send_receiver(e)) {
        // Blocks compiled in line capture nothing themselves; their
        // parameters and temporaries hide the candidates of the same name
        // inside them.
        auto in_line = [&](const ast::Block& blk) {
            NameSet reduced;
            const NameSet& names = without_block_names(candidates, blk, reduced);
            for (const Expr& s : blk.statements) find_captured_in_expr(s, names, result);
        };
        auto receiver = [&](const Expr& recv, const Expr& link) {
            if (const ast::Block* blk = in_line_receiver(link)) {
                in_line(*blk);
            } else {
                find_captured_in_expr(recv, candidates, result);
            }
        };
        auto arguments = [&](const Expr& link) {
            for_each_link_message(link, [&](const Message& msg) {
                for_each_arg_at(msg, [&](const Expr& arg, std::size_t i) {
                    if (const ast::Block* blk = in_line_block_of_link(link, msg, i).block) {
                        in_line(*blk);
                    } else {
                        find_captured_in_expr(arg, candidates, result);
                    }
                });
            });
        };
        walk_send_chain(e, receiver, arguments);
    }
}

void RegCompiler::collect_assigned_names(const Expr& e, NameSet& out) {
    Nest nest(*this);
    if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) collect_assigned_names(x, out);
    } else if (auto* as = e.as<ast::Assign>()) {
        out.insert(as->name);
        collect_assigned_names(*as->value, out);
    } else if (const Expr* inner = wrapped_expr(e)) {
        collect_assigned_names(*inner, out);
    } else if (auto* b = e.as<ast::Block>()) {
        for (const Expr& s : b->statements) collect_assigned_names(s, out);
    } else if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { collect_assigned_names(recv, out); },
            [&](const Expr& link) { for_each_link_arg(link, [&](const Expr& arg) { collect_assigned_names(arg, out); }); });
    }
}

void RegCompiler::collect_form_assignments(const Expr& e, bool in_form, NameSet& shadowed,
                                           std::vector<std::string>& out) {
    Nest nest(*this);
    // The statements of a literal block compiled in line, its own variables
    // hiding any of the same name.
    auto in_line = [&](const ast::Block& b) {
        std::vector<std::string> added;
        for (const auto* names : {&b.args, &b.temporaries}) {
            for (const std::string& n : *names) {
                if (shadowed.insert(n).second) added.push_back(n);
            }
        }
        for (const Expr& s : b.statements) collect_form_assignments(s, true, shadowed, out);
        for (const std::string& n : added) shadowed.erase(n);
    };
    if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) collect_form_assignments(x, in_form, shadowed, out);
    } else if (auto* as = e.as<ast::Assign>()) {
        if (in_form && !shadowed.count(as->name) &&
            std::find(out.begin(), out.end(), as->name) == out.end()) {
            out.push_back(as->name);
        }
        collect_form_assignments(*as->value, in_form, shadowed, out);
    } else if (const Expr* inner = wrapped_expr(e)) {
        collect_form_assignments(*inner, in_form, shadowed, out);
    } else if (send_receiver(e)) {
        // A block that no form takes in line is a function of its own; the
        // loops of do:, collect:, select: and the quantifiers on any receiver
        // also compile their block in line for an Array.
        auto guarded = [](const Message& msg) {
            const std::string sel = msg.selector();
            return sel == "do:" || sel == "collect:" || sel == "select:" || sel == "allSatisfy:" ||
                   sel == "anySatisfy:" || sel == "noneSatisfy:" || sel == "withIndexDo:";
        };
        walk_send_chain(
            e,
            [&](const Expr& recv, const Expr& link) {
                if (const ast::Block* blk = in_line_receiver(link)) {
                    in_line(*blk);
                } else if (!recv.is<ast::Block>()) {
                    collect_form_assignments(recv, in_form, shadowed, out);
                }
            },
            [&](const Expr& link) {
                for_each_link_message(link, [&](const Message& msg) {
                    for_each_arg_at(msg, [&](const Expr& arg, std::size_t i) {
                        const ast::Block* blk = in_line_block_of_link(link, msg, i).block;
                        if (!blk && guarded(msg)) blk = arg.as<ast::Block>();
                        if (blk) {
                            in_line(*blk);
                        } else if (!arg.is<ast::Block>()) {
                            collect_form_assignments(arg, in_form, shadowed, out);
                        }
                    });
                });
            });
    }
}

void RegCompiler::note_read_only_params(const std::vector<std::string>& params,
                                        const std::vector<Expr>& statements) {
    if (plain) return;
    NameSet assigned;
    for (const Expr& s : statements) collect_assigned_names(s, assigned);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!assigned.count(params[i])) ra().capture_by_value(params[i]);
    }
}

void RegCompiler::scan_assignments(const Expr& e, bool plain, AssignmentScan& scan) {
    Nest nest(*this);
    // A block compiled in line by a conditional runs at most once each time
    // the conditional runs.
    auto link_args = [&](const Expr& link) {
        for_each_link_message(link, [&](const Message& m) {
            for_each_arg_at(m, [&](const Expr& arg, std::size_t i) {
                if (const InLineBlock in = in_line_block_of_link(link, m, i); in.block && in.once) {
                    for (const Expr& s : in.block->statements) scan_assignments(s, plain, scan);
                } else {
                    scan_assignments(arg, plain, scan);
                }
            });
        });
    };
    if (auto* id = e.as<ast::Identifier>()) {
        if (id->name == scan.name && !plain) scan.first_in_block = std::min(scan.first_in_block, e.span.start);
    } else if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) scan_assignments(x, plain, scan);
    } else if (auto* as = e.as<ast::Assign>()) {
        if (as->name == scan.name) {
            ++scan.assignments;
            scan.assigned_plainly = plain;
            scan.assignment_end = e.span.end;
            if (!plain) scan.first_in_block = std::min(scan.first_in_block, e.span.start);
        }
        scan_assignments(*as->value, plain, scan);
    } else if (const Expr* inner = wrapped_expr(e)) {
        scan_assignments(*inner, plain, scan);
    } else if (auto* b = e.as<ast::Block>()) {
        // Any other block may run many times, or later.
        for (const Expr& s : b->statements) scan_assignments(s, false, scan);
    } else if (send_receiver(e)) {
        walk_send_chain(e, [&](const Expr& recv, const Expr&) { scan_assignments(recv, plain, scan); }, link_args);
    }
}

bool RegCompiler::assigned_once_before_blocks(const std::string& name, const std::vector<Expr>& statements) {
    if (plain) return false;
    AssignmentScan scan;
    scan.name = name;
    for (const Expr& s : statements) scan_assignments(s, true, scan);
    return scan.assignments == 1 && scan.assigned_plainly && scan.assignment_end > 0 &&
           scan.first_in_block > scan.assignment_end;
}

void RegCompiler::find_refs_in_expr(const Expr& e, const NameSet& candidates,
                                    const NameSet& shadowed, NameSet& result) {
    Nest nest(*this);
    auto note = [&](const std::string& name) {
        if (candidates.count(name) && !shadowed.count(name)) {
            result.insert(name);
        }
    };
    if (auto* id = e.as<ast::Identifier>()) {
        note(id->name);
    } else if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) find_refs_in_expr(x, candidates, shadowed, result);
    } else if (auto* as = e.as<ast::Assign>()) {
        note(as->name);
        find_refs_in_expr(*as->value, candidates, shadowed, result);
    } else if (const Expr* inner = wrapped_expr(e)) {
        find_refs_in_expr(*inner, candidates, shadowed, result);
    } else if (auto* b = e.as<ast::Block>()) {
        NameSet inner;
        const NameSet& hidden = with_block_names(shadowed, *b, inner);
        for (const Expr& s : b->statements) find_refs_in_expr(s, candidates, hidden, result);
    } else if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { find_refs_in_expr(recv, candidates, shadowed, result); },
            [&](const Expr& link) {
                for_each_link_arg(link, [&](const Expr& arg) { find_refs_in_expr(arg, candidates, shadowed, result); });
            });
    }
}

void RegCompiler::collect_outer_refs_in_expr(const Expr& e, const NameSet& declared,
                                             std::vector<std::string>& result, NameSet& seen) {
    Nest nest(*this);
    auto note = [&](const std::string& name) {
        if (!declared.count(name) && seen.insert(name).second) {
            result.push_back(name);
        }
    };
    if (auto* id = e.as<ast::Identifier>()) {
        note(id->name);
    } else if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) collect_outer_refs_in_expr(x, declared, result, seen);
    } else if (auto* as = e.as<ast::Assign>()) {
        note(as->name);
        collect_outer_refs_in_expr(*as->value, declared, result, seen);
    } else if (const Expr* inner = wrapped_expr(e)) {
        collect_outer_refs_in_expr(*inner, declared, result, seen);
    } else if (auto* b = e.as<ast::Block>()) {
        NameSet inner;
        const NameSet& known = with_block_names(declared, *b, inner);
        for (const Expr& s : b->statements) collect_outer_refs_in_expr(s, known, result, seen);
    } else if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { collect_outer_refs_in_expr(recv, declared, result, seen); },
            [&](const Expr& link) {
                for_each_link_arg(link, [&](const Expr& arg) { collect_outer_refs_in_expr(arg, declared, result, seen); });
            });
    }
}

// One entry per distinct name, from its last binding, in the order of those
// last bindings.
std::vector<std::pair<std::string, uint8_t>> RegCompiler::snapshot_locals_map() const {
    const auto& locals = fn_.alloc.locals;
    std::vector<std::pair<std::string, uint8_t>> out;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < locals.size(); ++j) {
            if (locals[j].first == locals[i].first) {
                later = true;
                break;
            }
        }
        if (!later) {
            out.emplace_back(locals[i].first, locals[i].second);
        }
    }
    return out;
}

NameSet RegCompiler::setup_inline_block_upvalues() {
    NameSet previous = std::move(inline_upvalue_names_);
    inline_upvalue_names_.clear();
    for (const auto& u : fn_.alloc.upvalues) {
        inline_upvalue_names_.insert(u.name);
    }
    return previous;
}

void RegCompiler::box_local_eager(const std::string& name, Reg reg) {
    RegAlloc& al = ra();
    Reg b = al.alloc();
    UpvalueSlot slot;
    slot.name = name;
    slot.index = static_cast<uint8_t>(al.upvalues.size());
    slot.reg = reg;
    slot.binding = al.binding_serial(name);
    if (const BindingState* st = al.binding_state(name)) slot.record = st->record;
    emit(opcode::abc(Op::NEWUPVAL, b, reg, 0));
    if (log()) log()->last().cell_binding = slot.record;
    emit(opcode::abc(Op::ADDUPVAL, b, 0, 0));
    al.upvalues.push_back(std::move(slot));
    al.free(b);
}

uint8_t RegCompiler::box_local_late(const std::string& name, Reg reg) {
    RegAlloc& al = ra();
    UpvalueSlot slot;
    slot.name = name;
    slot.index = static_cast<uint8_t>(al.upvalues.size());
    slot.reg = reg;
    slot.binding = al.binding_serial(name);
    slot.late = true;
    if (const BindingState* st = al.binding_state(name)) {
        if (st->inlined) slot.inline_serial = st->serial;
        slot.record = st->record;
    }
    al.upvalues.push_back(std::move(slot));
    return al.upvalues.back().index;
}

// Boxing before an inlined form: the known locals that a real block inside the
// bodies refers to get their cell once, before the form, so every iteration and
// every closure made in the bodies shares it.  A name that a body's block
// declares is that block's variable inside it, whatever it names outside.
void RegCompiler::capture_boxing(const std::vector<InlineBody>& bodies) {
    NameSet known;
    for (const auto& [name, reg] : ra().locals) {
        known.insert(name);
    }
    NameSet captured;
    for (const InlineBody& body : bodies) {
        NameSet own;
        const NameSet& outside = body.block ? without_block_names(known, *body.block, own) : known;
        NameSet part = find_captured_variables(*body.statements, outside);
        captured.insert(part.begin(), part.end());
    }
    // Set order is not meaningful; sort for a reproducible slot order.
    std::vector<std::string> names(captured.begin(), captured.end());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto reg = ra().get_local(name);
        if (!reg || own_box_of(name) || ra().is_captured_by_value(name)) {
            continue;
        }
        box_local_late(name, *reg);
    }
}

// The cell of the local `name` as it is bound now: the cell of that very
// binding.  A name bound again (another loop's variable, a temporary of
// another inlined block, even in the same register) is another variable and
// has no cell until something captures it; a name whose binding has ended
// has none either.
const UpvalueSlot* RegCompiler::own_box_of(std::string_view name) const {
    const RegAlloc& al = fn_.alloc;
    const uint32_t serial = al.binding_serial(name);
    if (serial == 0) {
        return nullptr;
    }
    for (auto it = al.upvalues.rbegin(); it != al.upvalues.rend(); ++it) {
        if (!it->outer && it->binding == serial) {
            return &*it;
        }
    }
    return nullptr;
}

uint32_t RegCompiler::own_cell_record(std::string_view name) const {
    const UpvalueSlot* own = own_box_of(name);
    return own ? own->record : 0;
}

// The slot of `name` as a variable of an enclosing function.
std::optional<uint8_t> RegCompiler::upvalue_index(std::string_view name) const {
    for (const auto& u : fn_.alloc.upvalues) {
        if (u.outer && u.name == name) {
            return u.index;
        }
    }
    return std::nullopt;
}

// Names read and written through their cell before locals are consulted:
// boxed locals, and upvalue names inside an inlined block body.
std::optional<uint8_t> RegCompiler::read_through_upvalue(std::string_view name) const {
    if (const UpvalueSlot* own = own_box_of(name)) {
        return own->index;
    }
    // A variable that an inlined block declares hides the cell of the same
    // name inside that block.
    if (!inline_upvalue_names_.empty() && inline_upvalue_names_.count(std::string(name)) &&
        !fn_.alloc.get_local(name)) {
        return upvalue_index(name);
    }
    return std::nullopt;
}

std::size_t RegCompiler::finish_upvalues(uint8_t num_args) {
    RegAlloc& al = ra();
    auto& ups = al.upvalues;
    // The limit counts the cells the plain compilation makes: a variable
    // captured by value would have one of its own there, so that a program
    // compiles (or does not) alike both ways.
    const std::size_t cells = ups.size() + al.by_value_captured.size();
    if (cells > 16) {
        fail(CompileError{CompileError::TooManyUpvalues{static_cast<uint32_t>(cells), 16}});
    }
    if (ups.empty()) {
        return 0;
    }
    // Runtime order: the cells CLOSURE hands in, then the prologue's, then
    // those boxed at their declaration.
    std::vector<uint8_t> map(ups.size());
    uint8_t next = 0;
    for (const auto& u : ups) {
        if (u.outer) map[u.index] = next++;
    }
    std::vector<const UpvalueSlot*> late;
    for (const auto& u : ups) {
        if (!u.outer && u.late) {
            map[u.index] = next++;
            late.push_back(&u);
        }
    }
    for (const auto& u : ups) {
        if (!u.outer && !u.late) map[u.index] = next++;
    }
    bool identity = true;
    for (std::size_t i = 0; i < map.size(); ++i) {
        identity = identity && map[i] == i;
    }
    if (!identity) {
        for (uint32_t& w : fn_.code) {
            Op o = Op(opcode::op(w));
            if (o == Op::GETUPVAL || o == Op::SETUPVAL || o == Op::GETUPVALREF || o == Op::RENEWUPVAL ||
                o == Op::SELFCALL) {
                uint8_t c = opcode::c(w);
                if (c < map.size()) {
                    w = opcode::abc(o, opcode::a(w), opcode::b(w), map[c]);
                }
            }
        }
    }
    if (late.empty()) {
        return 0;
    }
    // Nothing but the parameters is live at the first word, so the register
    // after them serves as scratch for the new cells.
    Reg scratch = num_args;
    if (scratch == 255) {
        throw CompileStop{register_limit_message(), true};
    }
    if (al.max_reg <= scratch) {
        al.max_reg = static_cast<Reg>(scratch + 1);
    }
    std::vector<uint32_t> prologue;
    std::vector<WordRecord> records;
    const uint32_t scratch_binding =
        fn_.log ? fn_.log->declare(scratch, BindingKind::Special, "the cell prologue's scratch") : 0;
    for (const UpvalueSlot* u : late) {
        prologue.push_back(opcode::abc(Op::NEWUPVAL, scratch, u->reg, 0));
        prologue.push_back(opcode::abc(Op::ADDUPVAL, scratch, 0, 0));
        if (fn_.log) {
            WordRecord open;
            open.uses.push_back(OperandUse{scratch, scratch_binding, true});
            open.cell_binding = u->record;
            records.push_back(std::move(open));
            WordRecord add;
            add.uses.push_back(OperandUse{scratch, scratch_binding, false});
            records.push_back(std::move(add));
        }
        // A loop renews the cell of a variable of its in-line blocks at the
        // end of every iteration, whether the block ran or not: the register
        // holds nil until the variable is bound.
        if (u->inline_serial && u->reg >= num_args &&
            std::none_of(fn_.nil_at_entry.begin(), fn_.nil_at_entry.end(),
                         [&](const auto& n) { return n.first == u->reg; })) {
            fn_.nil_at_entry.emplace_back(u->reg, u->record);
        }
    }
    insert_words(0, prologue, std::move(records));
    return prologue.size();
}

void RegCompiler::emit_entry_nils(std::size_t at) {
    if (fn_.nil_at_entry.empty()) return;
    std::vector<uint32_t> nils;
    std::vector<WordRecord> records;
    for (const auto& [r, binding] : fn_.nil_at_entry) {
        nils.push_back(opcode::abc(Op::LOADNIL, r, 0, 0));
        WordRecord nil;
        nil.uses.push_back(OperandUse{r, binding, true});
        records.push_back(std::move(nil));
    }
    insert_words(at, nils, std::move(records));
}

// A block assigned to a variable may call itself with SELFCALL only when the
// re-entered activation (self nil, no home, the caller's cells) behaves like
// an ordinary call: one parameter, and no self, super, thisContext, instance
// variable, ^ or real nested block in its body.
bool RegCompiler::block_allows_selfcall(const ast::Block& block) {
    if (block.args.size() != 1) {
        return false;
    }
    const RegAlloc& al = fn_.alloc;
    auto bad_name = [&](const std::string& n) {
        return n == "self" || n == "super" || n == "thisContext" || al.get_ivar_idx(n);
    };
    std::function<bool(const Expr&)> safe = [&](const Expr& e) -> bool {
        Nest nest(*this);
        if (auto* id = e.as<ast::Identifier>()) return !bad_name(id->name);
        if (auto* a = e.as<ast::ArrayLiteral>()) {
            return std::all_of(a->elements.begin(), a->elements.end(), safe);
        }
        if (auto* d = e.as<ast::DynamicArray>()) {
            return std::all_of(d->elements.begin(), d->elements.end(), safe);
        }
        if (auto* dl = e.as<ast::DictLiteral>()) {
            return std::all_of(dl->elements.begin(), dl->elements.end(), safe);
        }
        if (auto* as = e.as<ast::Assign>()) return !bad_name(as->name) && safe(*as->value);
        if (auto* p = e.as<ast::Parenthesized>()) return safe(*p->inner);
        if (e.is<ast::Return>() || e.is<ast::Block>() || e.is<ast::MethodDef>()) return false;
        if (send_receiver(e)) {
            bool ok = true;
            auto in_line_safe = [&](const ast::Block& blk) {
                return std::all_of(blk.statements.begin(), blk.statements.end(), safe);
            };
            auto receiver = [&](const Expr& recv, const Expr& link) {
                if (const ast::Block* blk = in_line_receiver(link)) {
                    ok = in_line_safe(*blk);
                } else {
                    ok = safe(recv);
                }
            };
            auto arguments = [&](const Expr& link) {
                for_each_link_message(link, [&](const Message& msg) {
                    for_each_arg_at(msg, [&](const Expr& arg, std::size_t i) {
                        if (!ok) return;
                        const ast::Block* blk = in_line_block_of_link(link, msg, i).block;
                        ok = blk ? in_line_safe(*blk) : safe(arg);
                    });
                });
            };
            walk_send_chain(e, receiver, arguments);
            return ok;
        }
        return true;
    };
    return std::all_of(block.statements.begin(), block.statements.end(), safe);
}

void RegCompiler::index_uses(const std::vector<Expr>& statements) {
    fn_.last_use.clear();
    fn_.last_assign.clear();
    fn_.uses_known = true;
    std::vector<const ast::Block*> declaring;
    for (const Expr& st : statements) {
        index_uses_in(st, declaring);
    }
}

// A name is used where its code is compiled: an identifier where it stands,
// an assignment's target after its value.  A use inside a block that
// declares the name is a use of that block's variable, not of one bound
// outside it, and is not indexed.
void RegCompiler::index_uses_in(const Expr& e, std::vector<const ast::Block*>& declaring) {
    Nest nest(*this);
    auto note = [](std::unordered_map<std::string, std::size_t>& index, const std::string& name, std::size_t at) {
        auto [it, fresh] = index.try_emplace(name, at);
        if (!fresh && it->second < at) {
            it->second = at;
        }
    };
    auto declared = [&](const std::string& name) {
        return std::any_of(declaring.begin(), declaring.end(), [&](const ast::Block* b) { return b->declares(name); });
    };
    if (auto* id = e.as<ast::Identifier>()) {
        if (!declared(id->name)) note(fn_.last_use, id->name, e.span.start);
    } else if (const std::vector<Expr>* xs = literal_elements(e)) {
        for (const Expr& x : *xs) index_uses_in(x, declaring);
    } else if (auto* as = e.as<ast::Assign>()) {
        index_uses_in(*as->value, declaring);
        if (!declared(as->name)) {
            note(fn_.last_use, as->name, e.span.end);
            note(fn_.last_assign, as->name, e.span.end);
        }
    } else if (const Expr* inner = wrapped_expr(e)) {
        index_uses_in(*inner, declaring);
    } else if (auto* b = e.as<ast::Block>()) {
        const bool declares = !b->args.empty() || !b->temporaries.empty();
        if (declares) declaring.push_back(b);
        for (const Expr& st : b->statements) index_uses_in(st, declaring);
        if (declares) declaring.pop_back();
    } else if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { index_uses_in(recv, declaring); },
            [&](const Expr& link) { for_each_link_arg(link, [&](const Expr& arg) { index_uses_in(arg, declaring); }); });
    }
}

bool RegCompiler::assigned_after(const std::string& name, std::size_t block_end) const {
    if (!fn_.uses_known) return true;
    auto it = fn_.last_assign.find(name);
    return it != fn_.last_assign.end() && it->second > block_end;
}

bool RegCompiler::may_assign(const Expr& e) {
    Nest nest(*this);
    if (e.is<ast::Assign>()) {
        return true;
    }
    if (auto* a = e.as<ast::ArrayLiteral>()) {
        return std::any_of(a->elements.begin(), a->elements.end(), [&](const Expr& x) { return may_assign(x); });
    }
    if (auto* d = e.as<ast::DynamicArray>()) {
        return std::any_of(d->elements.begin(), d->elements.end(), [&](const Expr& x) { return may_assign(x); });
    }
    if (auto* dl = e.as<ast::DictLiteral>()) {
        return std::any_of(dl->elements.begin(), dl->elements.end(), [&](const Expr& x) { return may_assign(x); });
    }
    if (const Expr* inner = wrapped_expr(e)) {
        return may_assign(*inner);
    }
    if (auto* b = e.as<ast::Block>()) {
        return std::any_of(b->statements.begin(), b->statements.end(), [&](const Expr& x) { return may_assign(x); });
    }
    bool found = false;
    if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { found = may_assign(recv); },
            [&](const Expr& link) { for_each_link_arg(link, [&](const Expr& arg) { found = found || may_assign(arg); }); });
    }
    return found;
}

void RegCompiler::end_inline_scope(uint32_t from) {
    RegAlloc& al = ra();
    al.close_inline_bindings(from);
    if (!fn_.uses_known || !al.reuse) {
        return;
    }
    al.binding_states.resize(al.locals.size());
    for (std::size_t i = al.locals.size(); i-- > 0;) {
        const BindingState& st = al.binding_states[i];
        if (!st.inlined || st.serial < from) {
            continue;
        }
        auto last = fn_.last_use.find(al.locals[i].first);
        if (last != fn_.last_use.end() && last->second >= st.block_end) {
            continue;
        }
        if (!al.is_boxed(al.locals[i].second)) {
            al.retire(i);
        }
    }
}

void RegCompiler::collect_loop_literals(const Expr& e, std::vector<uint64_t>& found) {
    Nest nest(*this);
    auto each = [&](const std::vector<Expr>& xs) {
        for (const Expr& x : xs) collect_loop_literals(x, found);
    };
    if (const auto* f = e.as<ast::Float>()) {
        const uint64_t bits = NanValue::from_double(f->value).bits();
        // A NaN literal is never kept (its bits are not one value's).
        if (f->value == f->value && std::find(found.begin(), found.end(), bits) == found.end()) found.push_back(bits);
    } else if (const auto* a = e.as<ast::ArrayLiteral>()) {
        each(a->elements);
    } else if (const auto* d = e.as<ast::DynamicArray>()) {
        each(d->elements);
    } else if (const auto* dl = e.as<ast::DictLiteral>()) {
        each(dl->elements);
    } else if (const auto* as = e.as<ast::Assign>()) {
        collect_loop_literals(*as->value, found);
    } else if (const Expr* inner = wrapped_expr(e)) {
        collect_loop_literals(*inner, found);
    } else if (const auto* b = e.as<ast::Block>()) {
        each(b->statements);
    } else if (send_receiver(e)) {
        walk_send_chain(
            e, [&](const Expr& recv, const Expr&) { collect_loop_literals(recv, found); },
            [&](const Expr& link) {
                for_each_link_arg(link, [&](const Expr& arg) { collect_loop_literals(arg, found); });
                const auto* m = link.as<ast::MessageSend>();
                // nil, true or false stored by at:put: (the store reads its
                // value from any register).
                const auto* k = m ? std::get_if<ast::KeywordMessage>(&m->message.kind) : nullptr;
                if (k && k->parts.size() == 2 && k->parts[0].first == "at:" && k->parts[1].first == "put:") {
                    if (const std::optional<NanValue> v = pseudo_constant(k->parts[1].second)) {
                        if (std::find(found.begin(), found.end(), v->bits()) == found.end()) found.push_back(v->bits());
                    }
                    return;
                }
                // A small integer as the operand of an arithmetic or
                // comparison word that has no immediate form for it.
                const auto* b = m ? std::get_if<ast::BinaryMessage>(&m->message.kind) : nullptr;
                const auto* n = b ? b->arg->as<ast::Integer>() : nullptr;
                if (!n || !is_register_operand_selector(b->selector)) return;
                if (n->value >= 0 && n->value <= 255 && has_immediate_form(b->selector)) return;
                const uint64_t bits = NanValue::small_int(static_cast<int32_t>(n->value)).bits();
                if (std::find(found.begin(), found.end(), bits) == found.end()) found.push_back(bits);
            });
    }
}

}  // namespace morlix
