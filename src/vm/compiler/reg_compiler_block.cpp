// Blocks that are not inlined: each becomes a block method, and the place
// where the literal stands creates a closure over it with CLOSURE.
#include <algorithm>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

// CLOSURE carries block index + 1 in a signed 16-bit Bx.
constexpr std::size_t kMaxBlockIndex = 0x7FFF;

}  // namespace

RegCompiler::CompiledBlock RegCompiler::compile_block(const ast::Block& block) {
    // Self-call name: a block bound by an assignment may call itself through
    // the variable; nested blocks do not see the name of the block around them.
    bool restore_pending = false;
    std::optional<std::string> saved_pending;
    if (block_binding_pending_) {
        block_binding_pending_ = false;
        if (!block_allows_selfcall(block)) {
            saved_pending = std::move(pending_block_name_);
            pending_block_name_.reset();
            restore_pending = true;
        }
    } else {
        saved_pending = std::move(pending_block_name_);
        pending_block_name_.reset();
        restore_pending = true;
    }

    FnState saved = take_fn();
    const RegAlloc& outer = saved.alloc;
    RegAlloc& al = ra();
    for (const auto& [name, reg] : outer.locals) {
        al.outer_locals.push_back(name);
        const BindingState* st = outer.binding_state(name);
        if (st && st->inlined && !st->open &&
            std::find(al.outer_leftovers.begin(), al.outer_leftovers.end(), name) == al.outer_leftovers.end()) {
            al.outer_leftovers.push_back(name);
        }
    }
    for (const std::string& name : outer.outer_leftovers) {
        if (!outer.get_local(name)) al.outer_leftovers.push_back(name);
    }
    al.outer_locals.insert(al.outer_locals.end(), outer.outer_locals.begin(),
                           outer.outer_locals.end());
    // The enclosing function's own cells are its locals' (named by the
    // locals above while bound): a cell whose variable's scope has ended
    // names nothing the block can see.
    for (const auto& u : outer.upvalues) {
        if (u.outer) al.outer_upvalues.push_back(u.name);
    }
    al.outer_upvalues.insert(al.outer_upvalues.end(), outer.outer_upvalues.begin(),
                             outer.outer_upvalues.end());
    al.ivars = outer.ivars;
    index_uses(block.statements);

    try {
        for (std::size_t i = 0; i < block.args.size(); ++i) {
            al.bind_local(block.args[i], static_cast<Reg>(i), BindingKind::Parameter);
        }
        al.reserve_to(static_cast<unsigned>(block.args.size()));
        note_read_only_params(block.args, block.statements);
        for (const std::string& t : block.temporaries) {
            Reg r = ra().declare_local(t);
            emit(opcode::abc(Op::LOADNIL, r, 0, 0));
            if (assigned_once_before_blocks(t, block.statements)) ra().capture_by_value(t);
        }
        // The block's outer references become its first upvalues, in order of
        // first occurrence.
        NameSet declared(block.args.begin(), block.args.end());
        declared.insert(block.temporaries.begin(), block.temporaries.end());
        std::vector<std::string> refs;
        NameSet seen;
        for (const Expr& s : block.statements) {
            collect_outer_refs_in_expr(s, declared, refs, seen);
        }
        for (const std::string& name : refs) {
            if (ra().is_outer_variable(name)) {
                ra().get_or_create_upvalue(name);
            }
        }
        Reg r = compile_statements_into(block.statements, std::nullopt);
        emit(opcode::abc(Op::BLOCKRET, r, 0, 0));

        // The captured list: the cells CLOSURE hands in, in slot order.
        CompiledBlock out;
        for (const auto& u : ra().upvalues) {
            if (u.outer) out.captured.push_back(u.name);
        }
        out.method = build_function(static_cast<uint8_t>(block.args.size()), true, true);
        out.method.upvalue_names = out.captured;
        // `super` in the block looks up from the method's class; the block
        // method keeps selector 0, so traces still show it as a block.
        out.method.class_id = method_class_.class_id;
        out.method.is_class_method = method_class_.class_side;
        restore_fn(std::move(saved));
        if (restore_pending) {
            pending_block_name_ = std::move(saved_pending);
        }
        return out;
    } catch (...) {
        restore_fn(std::move(saved));
        if (restore_pending) {
            pending_block_name_ = std::move(saved_pending);
        }
        throw;
    }
}

Reg RegCompiler::compile_closure(const ast::Block& block) {
    CompiledBlock compiled = compile_block(block);
    std::size_t b = block_methods.size();
    record_function(FunctionRecord::Kind::Block, static_cast<uint32_t>(b));
    block_methods.push_back(std::move(compiled.method));
    const std::vector<std::string>& captured = compiled.captured;

    RegAlloc& al = ra();
    // A name reaching further out becomes an upvalue of this function too.
    for (const std::string& name : captured) {
        if (!al.get_local(name)) {
            al.get_or_create_upvalue(name);
        }
    }
    if (captured.size() > 16) {
        fail(CompileError{
            CompileError::TooManyUpvalues{static_cast<uint32_t>(captured.size()), 16}});
    }
    unsigned n = static_cast<unsigned>(captured.size());
    Reg c = al.alloc_consecutive(n + 1);
    for (unsigned i = 0; i < n; ++i) {
        const std::string& name = captured[i];
        Reg x = static_cast<Reg>(c + 1 + i);
        // The variable the name stands for here: a local of this function
        // (a temporary of an inlined block hides the outer name), else one of
        // an enclosing function.
        if (const UpvalueSlot* own = own_box_of(name)) {
            emit(opcode::abc(Op::GETUPVALREF, x, 0, own->index));
        } else if (auto l = ra().get_local(name); l && ra().is_captured_by_value(name)) {
            // A variable that never changes once a closure can see it: a
            // cell of the closure's own holding its value.
            emit(opcode::abc(Op::NEWUPVAL, x, *l, opcode::kUpvalueClosedOnValue));
            const uint32_t serial = ra().binding_serial(name);
            auto& seen = ra().by_value_captured;
            if (std::find(seen.begin(), seen.end(), serial) == seen.end()) seen.push_back(serial);
        } else if (auto l = ra().get_local(name)) {
            // First capture of a local: box it (the prologue makes the cell);
            // from here on the function reads and writes it through the box.
            uint8_t k = box_local_late(name, *l);
            emit(opcode::abc(Op::GETUPVALREF, x, 0, k));
        } else if (const std::optional<uint8_t> outer_slot = upvalue_index(name)) {
            emit(opcode::abc(Op::GETUPVALREF, x, 0, *outer_slot));
        } else {
            // Not a variable here (never reached for a compiled block): a
            // cell holding nil.
            emit(opcode::abc(Op::LOADNIL, x, 0, 0));
            emit(opcode::abc(Op::NEWUPVAL, x, x, opcode::kUpvalueClosedOnValue));
        }
    }
    std::size_t method_index = main_method_index + 1 + b;
    if (b >= kMaxBlockIndex || method_index > kMaxBlockIndex) {
        throw CompileStop{"too many block methods to encode in imm16"};
    }
    emit(opcode::abx(Op::CLOSURE, c, static_cast<uint32_t>(method_index)));
    ra().free_consecutive(static_cast<Reg>(c + 1), n);
    return c;
}

}  // namespace morlix
