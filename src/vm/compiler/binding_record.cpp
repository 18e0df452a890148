/*
 * Keeps a table of which binding each register holds while a function is compiled, and notes for
 * each emitted word the bindings its operands touch. Binding calls update the table and may queue
 * renames, which the next recorded word takes with it. Calls must therefore follow the order of
 * emission: a binding has to be in place before the word that uses it is recorded.
 */
#include "vm/compiler/binding_record.hpp"

#include <algorithm>

namespace morlix {

const char* binding_kind_name(BindingKind k) {
    switch (k) {
        case BindingKind::Value: return "value";
        case BindingKind::Parameter: return "parameter";
        case BindingKind::Temporary: return "temporary";
        case BindingKind::Assigned: return "assigned name";
        case BindingKind::BlockVar: return "in-line block variable";
        case BindingKind::Loop: return "loop register";
        case BindingKind::Special: return "special";
    }
    return "?";
}

uint32_t BindingLog::add(BindingKind kind, const std::string& name, uint8_t r) {
    bindings_.push_back(BindingDecl{kind, name, r, false});
    // The size after the push is the new id, so ids start at 1 and 0 stays free to mean an empty
    // register.
    return static_cast<uint32_t>(bindings_.size());
}

void BindingLog::hold_value(uint8_t r) { holder_[r] = add(BindingKind::Value, "", r); }

uint32_t BindingLog::bind(uint8_t r, BindingKind kind, const std::string& name) {
    const uint32_t h = holder_[r];
    if (h != 0) {
        const BindingDecl& d = decl(h);
        if (d.kind == kind && d.kind != BindingKind::Value && d.name == name) return h;
        // If a written value has id 1, binding x here makes id 2 and queues the rename 1 to 2. An
        // unwritten one has no contents to carry over, so it is simply replaced.
        if (d.written) {
            const uint32_t x = add(kind, name, r);
            pending_.push_back(Rename{r, h, x});
            holder_[r] = x;
            return x;
        }
    }
    return declare(r, kind, name);
}

uint32_t BindingLog::declare(uint8_t r, BindingKind kind, const std::string& name) {
    const uint32_t x = add(kind, name, r);
    holder_[r] = x;
    return x;
}

void BindingLog::record(uint32_t w, const opcode::WordContext& ctx) {
    WordRecord wr;
    wr.renames = std::move(pending_);
    pending_.clear();
    const opcode::RegisterReads reads = opcode::exact_register_reads(w, ctx);
    auto use = [&](uint32_t r, bool write) {
        // A larger number would index past the 256 holders.
        if (r > 255) return;
        for (const OperandUse& u : wr.uses) {
            // A register read twice by one word gets one entry, but one both read and written gets
            // two.
            if (u.reg == r && u.write == write) return;
        }
        const uint32_t b = holder_[r];
        wr.uses.push_back(OperandUse{uint8_t(r), b, write});
        if (write && b != 0) bindings_[b - 1].written = true;
    };
    opcode::each_register(reads, [&](uint32_t r) { use(r, false); });
    const opcode::WordFlow wf = opcode::word_flow(w, 0);
    if (wf.next_writes != opcode::kNoRegister) use(uint32_t(wf.next_writes), true);
    if (wf.skip_writes != opcode::kNoRegister) use(uint32_t(wf.skip_writes), true);
    if (opcode::op(w) == uint8_t(Op::PUSHHANDLER)) use(opcode::a(w), true);
    words_.push_back(std::move(wr));
}

}  // namespace morlix
