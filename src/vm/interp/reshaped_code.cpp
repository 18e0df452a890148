// Code that outlives the shape of its receiver's class.
//
// A REPL input may define a class anew with other instance variables: its
// instances keep the values of the names that stay and the methods inputs
// wrote for it are compiled again, but a block made before holds the code of
// the old method, and a method that a module gave the class (or one of a
// module's class below it) is not compiled again: their GETIVAR and SETIVAR
// indices name the old places.  Such code gets named words in the
// interpreter's copy of it: each finds its variable by the name it had, in
// the class of the self as that class is when the word runs, and raises an
// Error naming the variable and the class when the class no longer has it.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vm/interp/interp_internal.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/heap.hpp"

namespace morlix {

namespace {

// The named word standing for an instruction word, or 0.
uint8_t named_word(uint32_t w) {
#define MORLIX_NAMED_CASE(name, op_, num) \
    if (opcode::op(w) == uint8_t(Op::op_)) return num;
    MORLIX_NAMED_IVAR_WORDS(MORLIX_NAMED_CASE)
#undef MORLIX_NAMED_CASE
    return 0;
}

std::optional<std::size_t> position_of(const std::vector<std::string>& names, const std::string& name) {
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
}

}  // namespace

void RegVM::rebind_by_name(const std::unordered_map<uint32_t, std::vector<std::string>>& before,
                           const std::vector<std::pair<uint32_t, uint32_t>>& kept) {
    if (before.empty()) return;
    // Each method paired with a reshaped class whose instances it runs on:
    // a kept method, a block method whose block has such a self, and the
    // block methods these make (CLOSURE).
    struct Use {
        uint32_t method;
        uint32_t class_id;
    };
    std::vector<Use> todo;
    for (const auto& [m, class_id] : kept) {
        if (m < methods.size() && before.count(class_id)) todo.push_back(Use{m, class_id});
    }
    for (const RegHeapObject& o : heap) {
        const auto* b = o.as<RegHeapObject::Block>();
        const auto* self = b ? object_as<RegHeapObject::Instance>(b->captured_self) : nullptr;
        if (self && before.count(self->class_id) && b->method < methods.size()) {
            todo.push_back(Use{b->method, self->class_id});
        }
    }
    std::unordered_set<uint64_t> seen;
    // Method -> the variables its indices name (the class's old ones).
    std::unordered_map<uint32_t, const std::vector<std::string>*> rebind;
    while (!todo.empty()) {
        const Use u = todo.back();
        todo.pop_back();
        if (!seen.insert(uint64_t(u.method) << 32 | u.class_id).second) continue;
        const std::vector<std::string>& old_names = before.at(u.class_id);
        const std::vector<std::string>& new_names = classes[u.class_id].ivar_names;
        for (const uint32_t w : methods[u.method].code) {
            if (opcode::op(w) == uint8_t(Op::CLOSURE)) {
                const int32_t inner = opcode::sbx(w);
                if (inner >= 0 && uint32_t(inner) < methods.size()) todo.push_back(Use{uint32_t(inner), u.class_id});
                continue;
            }
            // An index whose variable stays where it was needs nothing; one
            // the old shape never had keeps its index (and its error).
            const uint32_t c = opcode::c(w);
            if (!named_word(w) || c >= old_names.size() || ivar_names_of_.count(u.method)) continue;
            if (position_of(new_names, old_names[c]) != std::optional<std::size_t>(c)) {
                rebind.emplace(u.method, &old_names);
            }
        }
    }
    for (const auto& [m, names] : rebind) {
        const std::vector<uint32_t>& code = methods[m].code;
        std::vector<uint32_t>& exec = exec_code_[m];
        for (std::size_t i = 0; i < code.size() && i < exec.size(); ++i) {
            if (const uint8_t named = named_word(code[i])) exec[i] = (exec[i] & 0x00FFFFFFu) | uint32_t(named) << 24;
        }
        ivar_names_of_[m] = *names;
        // The old code goes on in the interpreter only.
        accessor_[m] = 0;
        if (m < leaf_entries_.size()) leaf_entries_[m] = LeafEntry{};
        methods[m].jit_state = 2;
        jit_open_[m] = 0;
        if (m < jit_code.size()) jit_code[m] = nullptr;
    }
}

RegVM::Flow RegVM::op_named_ivar(bool store, uint32_t r, uint32_t c) {
    const Frame& f = frames.back();
    auto names = ivar_names_of_.find(f.method);
    auto* inst = object_as<RegHeapObject::Instance>(f.self());
    if (names == ivar_names_of_.end() || !inst || c >= names->second.size()) {
        return store ? op_setivar(r, c) : op_getivar_slow(r, c);
    }
    const std::string& name = names->second[c];
    const std::optional<std::size_t> k =
        inst->class_id < classes.size() ? position_of(classes[inst->class_id].ivar_names, name) : std::nullopt;
    if (!k || *k >= inst->ivars.size()) return raise_missing_ivar(inst->class_id, name);
    if (!store) {
        reg(r) = inst->ivars[*k];
        return Flow::Next;
    }
    const NanValue v = reg(r);
    if (is_borrowed_string(v)) return refuse_borrowed_store();
    inst->ivars[*k] = v;
    return Flow::Next;
}

RegVM::Flow RegVM::raise_missing_ivar(uint32_t class_id, std::string_view name) {
    return raise(fmt::format("{} has no instance variable {}", class_text(class_id), name), kClassError);
}

}  // namespace morlix
