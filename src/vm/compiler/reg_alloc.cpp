/*
 * Hands out the registers of one function's window and tracks which names hold them. A single
 * register comes from the free list when a suitable one is there, otherwise from next_reg, and
 * max_reg records how far next_reg ever rose. Giving a register back is refused while a binding, a
 * loop constant or a cell refers to it, so a binding has to leave locals before its register can
 * be freed. locals and binding_states run in parallel by position, and lookups search them from
 * the end so that the latest binding wins. Running out of registers throws CompileStop.
 */
#include "vm/compiler/reg_alloc.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace morlix {

std::string register_limit_message() {
    return "Compiler error: register limit exceeded (max 256). Split this method/script into "
           "smaller pieces.";
}

std::string consecutive_limit_message(unsigned requested, unsigned current) {
    return fmt::format(
        "Compiler error: register limit exceeded (requested {} consecutive, current {}). Split "
        "this method/script into smaller pieces.",
        requested, current);
}

Reg RegAlloc::alloc() {
    // The free list is a stack, so the register freed last is reused first and next_reg rises only
    // when the list is empty.
    if (!free_regs.empty()) {
        Reg r = free_regs.back();
        free_regs.pop_back();
        mark_used(r);
        return r;
    }
    // Register 255 is never handed out: a window holds registers 0..254.
    if (next_reg == 255) {
        // The true sets CompileStop::registers, which tells the caller that compiling the function
        // another way may still fit.
        throw CompileStop{register_limit_message(), true};
    }
    Reg r = next_reg++;
    max_reg = std::max(max_reg, next_reg);
    mark_used(r);
    return r;
}

Reg RegAlloc::alloc_binding() {
    if (loop_depth == 0) {
        return alloc();
    }
    return alloc_avoiding(touched);
}

Reg RegAlloc::alloc_scoped() {
    // An untouched register still keeps the loop's other registers free for
    // its other code; failing that, any free one serves.
    if (loop_depth > 0 && (next_reg == 255 || touched.test(next_reg))) {
        if (auto r = take_free(touched)) return *r;
        return alloc();
    }
    return alloc_binding();
}

std::optional<Reg> RegAlloc::take_free(const std::bitset<256>& avoid) {
    for (auto it = free_regs.rbegin(); it != free_regs.rend(); ++it) {
        if (!avoid.test(*it)) {
            const Reg r = *it;
            // A reverse iterator's base lies one element further on, so the next one's base is the
            // element just tested. The register is copied first because erase invalidates the
            // iterator.
            free_regs.erase(std::next(it).base());
            mark_used(r);
            return r;
        }
    }
    return std::nullopt;
}

Reg RegAlloc::alloc_unused() { return alloc_avoiding(used_ever); }

Reg RegAlloc::alloc_avoiding(const std::bitset<256>& avoid) {
    if (auto r = take_free(avoid)) return *r;
    // Every register from next_reg up is free: take the first one to avoid
    // and leave those below it on the free list.
    unsigned r = next_reg;
    while (r < 255 && avoid.test(r)) ++r;
    // This test comes before any state changes, so a failed search leaves next_reg and the free
    // list as they were.
    if (r >= 255) {
        throw CompileStop{register_limit_message(), true};
    }
    // Example: with next_reg 5 and registers 5 and 6 to be avoided, r is 7. Registers 5 and 6 go
    // on the free list for ordinary temporaries and next_reg becomes 8; without this step they
    // would be lost below the top.
    for (unsigned k = next_reg; k < r; ++k) free_regs.push_back(static_cast<Reg>(k));
    next_reg = static_cast<Reg>(r + 1);
    max_reg = std::max(max_reg, next_reg);
    mark_used(r);
    return static_cast<Reg>(r);
}

void RegAlloc::free(Reg r) {
    if (is_local_register(r) || is_boxed(r)) {
        return;
    }
    // A second entry for the same register would let two later calls of alloc hand it out to
    // different owners.
    if (std::find(free_regs.begin(), free_regs.end(), r) != free_regs.end()) {
        return;
    }
    free_regs.push_back(r);
    if (log) log->release(r);
    if (reuse) {
        settle_top();
    }
}

// Example: with next_reg 8 and 3, 7, 6 on the free list, 7 and then 6 are taken off and next_reg
// ends at 6. Register 5 is in use and stops the fall, so 3 stays on the list.
void RegAlloc::settle_top() {
    while (next_reg > 0) {
        auto it = std::find(free_regs.begin(), free_regs.end(), static_cast<Reg>(next_reg - 1));
        if (it == free_regs.end()) {
            return;
        }
        free_regs.erase(it);
        --next_reg;
    }
}

Reg RegAlloc::alloc_consecutive(unsigned n) {
    if (reuse) {
        settle_top();
    }
    unsigned s = next_reg;
    // The sum is computed in unsigned, so it cannot wrap at 256. From 250 a run of 5 fits exactly,
    // ending at register 254, while a run of 6 stops the compilation.
    if (s + n > 255) {
        throw CompileStop{consecutive_limit_message(n, s), true};
    }
    next_reg = static_cast<Reg>(s + n);
    max_reg = std::max(max_reg, next_reg);
    for (unsigned k = s; k < s + n; ++k) mark_used(k);
    // The run lies above every register in use; drop any of its registers
    // from the free list, keeping the others in order.
    std::erase_if(free_regs, [&](Reg r) { return r >= s && r < s + n; });
    return static_cast<Reg>(s);
}

void RegAlloc::free_consecutive(Reg f, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        Reg r = static_cast<Reg>((f + i) & 0xFF);
        // A register bound to a name never goes back to the free list, or a
        // later temporary would overwrite the variable.
        if (is_local_register(r) || is_boxed(r)) {
            continue;
        }
        if (std::find(free_regs.begin(), free_regs.end(), r) == free_regs.end()) {
            free_regs.push_back(r);
            if (log) log->release(r);
        }
    }
    // Settling waits until the whole run is on the list, so next_reg can fall over all of it at
    // once, whatever order the registers were added in.
    if (reuse) {
        settle_top();
    }
}

Reg RegAlloc::declare_local(std::string_view name) {
    Reg r = alloc_binding();
    bind_local(name, r);
    return r;
}

void RegAlloc::bind_local(std::string_view name, Reg r, BindingKind kind) {
    // Entries added to locals directly have no state yet. Padding with default states first makes
    // the new state land at the same position as its name.
    binding_states.resize(locals.size());
    locals.emplace_back(std::string(name), r);
    BindingState st;
    st.serial = next_serial++;
    if (log) st.record = log->bind(r, kind, std::string(name));
    binding_states.push_back(st);
}

namespace {

// Position of the innermost binding of `name`.
std::optional<std::size_t> innermost(const std::vector<std::pair<std::string, Reg>>& locals,
                                     std::string_view name) {
    for (std::size_t i = locals.size(); i-- > 0;) {
        if (locals[i].first == name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

bool RegAlloc::is_boxed(Reg r) const {
    // The outer test matters because an enclosing function's slot leaves reg at 0, and register 0
    // would otherwise count as boxed.
    return std::any_of(upvalues.begin(), upvalues.end(),
                       [&](const UpvalueSlot& u) { return !u.outer && u.reg == r; });
}

HiddenBindings::HiddenBindings(RegAlloc& a, uint32_t from, uint32_t to) : a_(a) {
    a_.binding_states.resize(a_.locals.size());
    std::size_t kept = 0;
    // One pass moves the matching bindings out and slides the others down over the gaps, keeping
    // the order within both groups. Positions in locals taken earlier are no longer valid
    // afterwards.
    for (std::size_t i = 0; i < a_.locals.size(); ++i) {
        const BindingState& st = a_.binding_states[i];
        if (st.inlined && st.serial >= from && st.serial < to) {
            locals_.push_back(std::move(a_.locals[i]));
            states_.push_back(st);
            continue;
        }
        // Skips moving an entry onto itself, which could lose the name's text.
        if (kept != i) {
            a_.locals[kept] = std::move(a_.locals[i]);
            a_.binding_states[kept] = a_.binding_states[i];
        }
        ++kept;
    }
    a_.locals.resize(kept);
    a_.binding_states.resize(kept);
}

HiddenBindings::~HiddenBindings() {
    a_.binding_states.resize(a_.locals.size());
    // Coming back at the end makes these bindings the innermost again, so they shadow a binding of
    // the same name made in the meantime.
    a_.locals.insert(a_.locals.end(), std::make_move_iterator(locals_.begin()), std::make_move_iterator(locals_.end()));
    a_.binding_states.insert(a_.binding_states.end(), states_.begin(), states_.end());
}

void RegAlloc::retire(std::size_t i) {
    Reg r = locals[i].second;
    auto at = static_cast<std::ptrdiff_t>(i);
    locals.erase(locals.begin() + at);
    // The name is already erased, so the states must be one longer than locals for position i to
    // still mean the same binding.
    binding_states.resize(locals.size() + 1);
    binding_states.erase(binding_states.begin() + at);
    // Freed last, because free ignores a register that locals still names. If another binding
    // shares the register, it stays taken.
    free(r);
}

void RegAlloc::unbind(std::size_t i) {
    binding_states.resize(locals.size());
    if (!is_boxed(locals[i].second) && !binding_states[i].borrowed) {
        retire(i);
        return;
    }
    binding_states.resize(locals.size());
    locals.erase(locals.begin() + static_cast<std::ptrdiff_t>(i));
    binding_states.erase(binding_states.begin() + static_cast<std::ptrdiff_t>(i));
}

const BindingState* RegAlloc::binding_state(std::string_view name) const {
    auto i = innermost(locals, name);
    // States may lag behind locals, and a const method cannot pad them, so a binding without a
    // state answers null. The pointer holds only until binding_states next changes.
    return i && *i < binding_states.size() ? &binding_states[*i] : nullptr;
}

uint32_t RegAlloc::binding_serial(std::string_view name) const {
    const BindingState* st = binding_state(name);
    return st ? st->serial : 0;
}

Reg RegAlloc::bind_inline(std::string_view name, std::optional<Reg> r, std::size_t block_end) {
    binding_states.resize(locals.size());
    auto i = innermost(locals, name);
    if (reuse && i) {
        const BindingState& st = binding_states[*i];
        // A boxed register stays with its cell for the whole activation, and
        // one whose variable code after its form reads stays taken too: in
        // a loop that code runs again after whatever the register would
        // hold next.
        if (st.inlined && !st.open && !st.used_after && !is_boxed(locals[*i].second)) {
            // Retiring before the allocation below puts the old register back in play, so outside
            // a loop the new variable can receive that same register.
            retire(*i);
        }
    }
    Reg reg = r ? *r : alloc_binding();
    locals.emplace_back(std::string(name), reg);
    BindingState st;
    st.inlined = true;
    st.open = true;
    st.block_end = block_end;
    st.serial = next_serial++;
    if (log) st.record = log->bind(reg, BindingKind::BlockVar, std::string(name));
    binding_states.push_back(st);
    return reg;
}

void RegAlloc::close_inline_bindings(uint32_t from) {
    for (BindingState& st : binding_states) {
        // Serials only grow, so this also closes the bindings of forms nested inside the one that
        // began at this serial.
        if (st.inlined && st.serial >= from) {
            st.open = false;
        }
    }
}

void RegAlloc::note_use(std::string_view name) {
    auto i = innermost(locals, name);
    if (i && *i < binding_states.size()) {
        BindingState& st = binding_states[*i];
        // A use while the form is still open is ordinary use inside its block and does not keep
        // the register from being reused later.
        if (st.inlined && !st.open) st.used_after = true;
    }
}

std::optional<Reg> RegAlloc::get_local(std::string_view name) const {
    for (auto it = locals.rbegin(); it != locals.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

bool RegAlloc::is_captured_by_value(std::string_view name) const {
    const uint32_t serial = binding_serial(name);
    // Matching by serial rather than by name keeps a later variable of the same name from being
    // taken for the captured one. Serial 0 means no binding and never matches.
    return serial != 0 && std::find(captured_by_value.begin(), captured_by_value.end(), serial) != captured_by_value.end();
}

void RegAlloc::capture_by_value(std::string_view name) {
    if (const uint32_t serial = binding_serial(name)) captured_by_value.push_back(serial);
}

bool RegAlloc::is_local_register(Reg r) const {
    for (const auto& [name, reg] : locals) {
        if (reg == r) {
            return true;
        }
    }
    // Loop constants have no name in locals, yet freeing one would let a temporary overwrite a
    // literal the loop still reads.
    for (const auto& [bits, reg] : loop_constants) {
        if (reg == r) {
            return true;
        }
    }
    return false;
}

std::optional<uint8_t> RegAlloc::get_ivar_idx(std::string_view name) const {
    for (std::size_t i = 0; i < ivars.size(); ++i) {
        if (ivars[i] == name) {
            return static_cast<uint8_t>(i);
        }
    }
    return std::nullopt;
}

std::optional<uint8_t> RegAlloc::get_or_create_upvalue(std::string_view name) {
    for (const auto& u : upvalues) {
        // A box of this function's own local may carry the same name, so only outer slots are
        // reused here.
        if (u.outer && u.name == name) {
            return u.index;
        }
    }
    bool found = std::find(outer_upvalues.begin(), outer_upvalues.end(), name) !=
                     outer_upvalues.end() ||
                 std::find(outer_locals.begin(), outer_locals.end(), name) != outer_locals.end();
    if (!found) {
        return std::nullopt;
    }
    UpvalueSlot slot;
    slot.name = std::string(name);
    // Taken before the push, so it equals the position the slot is about to get: with two slots
    // present the new one is number 2.
    slot.index = static_cast<uint8_t>(upvalues.size());
    slot.outer = true;
    upvalues.push_back(std::move(slot));
    return upvalues.back().index;
}

bool RegAlloc::is_outer_variable(std::string_view name) const {
    return std::find(outer_locals.begin(), outer_locals.end(), name) != outer_locals.end() ||
           std::find(outer_upvalues.begin(), outer_upvalues.end(), name) != outer_upvalues.end();
}

void RegAlloc::reserve_to(unsigned n) {
    if (n > 255) {
        throw CompileStop{register_limit_message(), true};
    }
    if (next_reg < n) {
        next_reg = static_cast<Reg>(n);
    }
    // Runs even when next_reg is already higher, so alloc_unused never answers a reserved
    // register. For n = 3 it marks registers 0, 1 and 2.
    for (unsigned k = 0; k < n; ++k) used_ever.set(k);
    if (max_reg < next_reg) {
        max_reg = next_reg;
    }
}

}  // namespace morlix
