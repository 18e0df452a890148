/*
 * Compiles a source text behind a small prelude, loads the result into a fresh RegVM, runs it and
 * renders the outcome as text. run_source adds main, then the blocks, then the methods, and shifts
 * the compiler's method indices to that layout while it copies the class records. The rows of
 * unified_methods are filled from those records, and symbol_names is copied after the last
 * interning. A compile error ends the work early, with the error in the result and no VM.
 */
#pragma once
// Runs compiled programs on the VM: places the main method, the block methods
// and the methods, the class records with one metaclass per program class, and
// a unified method table the way the runner does, then runs the main method.
// Two primitives stand in for the library: basicNew (75) and signal (94).
#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "compiler_harness.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix::testing_support {

// The library's instance creation and exception signalling, for the tests.
inline const char* kMiniPrelude =
    "Object class >> basicNew <primitive: 75> ^ nil !\n"
    "Object class >> new ^ self basicNew !\n"
    "Object class >> subclass: aName instanceVariableNames: names ^ nil !\n"
    "Exception >> signal <primitive: 94> ^ nil !\n";

// Masks off the class-side bit and checks the id before it indexes classes; a receiver that is no
// class, or an id out of range, fails the primitive. Every slot starts as nil, which
// cascade_answers_receiver counts on with n ifNil: [0].
inline PrimitiveResult test_basic_new(RegVM& vm, const NanValue& receiver, const NanValue*,
                                      std::size_t) {
    if (!receiver.is_class()) return PrimitiveResult::Fail();
    uint32_t id = receiver.as_class() & ~kClassSideBit;
    if (id >= vm.classes.size()) return PrimitiveResult::Fail();
    RegHeapObject::Instance inst;
    inst.class_id = id;
    inst.ivars.assign(vm.classes[id].ivar_count, NanValue::nil());
    return PrimitiveResult::Success(vm.alloc_object(RegHeapObject{std::move(inst)}));
}

// Throws the receiver itself with its class id, so that on:do: can match a handler by class; the
// text is the instance's message text, or "Exception" when it has none. A receiver that is no
// Instance throws plain text with id 0.
inline PrimitiveResult test_signal(RegVM& vm, const NanValue& receiver, const NanValue*,
                                   std::size_t) {
    if (auto* inst = vm.object_as<RegHeapObject::Instance>(receiver)) {
        std::string text = "Exception";
        if (auto t = vm.get_instance_message_text(receiver.as_index())) text = *t;
        return PrimitiveResult::ThrowObject(receiver, text, inst->class_id);
    }
    return PrimitiveResult::Throw("Exception", 0);
}

// Keeps the compilation and the VM alive beside the result: show reads symbol names from the first
// and heap objects from the second. vm stays null after a compile error.
struct Executed {
    std::unique_ptr<Compilation> compiled;
    std::unique_ptr<RegVM> vm;
    VmResult result;

    // A readable form of a value: integers, nil, booleans, strings, symbols,
    // arrays and instances ("a Foo").
    std::string show(NanValue v) const {
        if (v.is_nil()) return "nil";
        if (v.is_true()) return "true";
        if (v.is_false()) return "false";
        if (v.is_int()) return std::to_string(v.as_int());
        // A whole Float loses its fraction here: 0.5 + 1.5 reads 2, the same as the integer 2.
        if (v.is_double()) return fmt::format("{}", v.as_double());
        if (v.is_symbol()) return "#" + compiled->symbols.name(v.as_symbol());
        if (auto s = vm->get_str(v)) return "'" + std::string(*s) + "'";
        if (auto* a = vm->object_as<RegHeapObject::Array>(v)) {
            std::string out = "(";
            for (std::size_t i = 0; i < a->elements.size(); ++i) {
                out += (i ? " " : "") + show(a->elements[i]);
            }
            return out + ")";
        }
        if (auto* inst = vm->object_as<RegHeapObject::Instance>(v)) {
            return "a " + compiled->symbols.name(vm->classes[inst->class_id].name);
        }
        if (vm->object_as<RegHeapObject::Block>(v)) return "a Block";
        return "?";
    }
    // The value of the program, or the VM's error text.
    std::string outcome() const {
        return result.ok() ? show(result.value) : "error: " + result.error->to_string();
    }
};

inline std::unique_ptr<Executed> run_source(const std::string& source, bool optimize = true) {
    auto ex = std::make_unique<Executed>();
    CompileOptions options;
    options.optimize = optimize;
    ex->compiled = compile_source(std::string(kMiniPrelude) + source, options);
    Compilation& c = *ex->compiled;
    if (c.error) {
        ex->result.error = VmError::panic("compile: " + c.error->to_string());
        return ex;
    }
    auto vm = std::make_unique<RegVM>();
    vm->primitives = PrimitiveTable::empty();
    vm->primitives.set(75, test_basic_new);
    vm->primitives.set(94, test_signal);
    auto builtin = vm->init_builtin_classes();
    std::unordered_map<std::string, uint32_t> names;
    for (const auto& [name, id] : builtin) names[name] = c.symbols.intern(name);
    vm->patch_builtin_class_names(names);

    // Main and the blocks must be adjacent and in this order, since CLOSURE operands count block
    // indices from main's index at compile time.
    uint32_t main = vm->add_method(std::move(*c.main));
    for (RegMethod& b : c.blocks) vm->add_method(std::move(b));
    // The compiler numbers methods from 0, the VM after main and the blocks: with main and two
    // blocks in an empty table base is 3, and method 4 becomes 7.
    uint32_t base = static_cast<uint32_t>(vm->methods.size());
    for (RegMethod& m : c.methods) vm->add_method(std::move(m));

    std::vector<BuiltClass> classes = c.compiler->build_classes();
    // Program records are placed by position, so sorting by id makes position i hold id
    // kBuiltinClassCount + i, provided the ids have no gaps.
    std::stable_sort(classes.begin(), classes.end(),
                     [](const BuiltClass& a, const BuiltClass& b) { return a.class_id < b.class_id; });
    auto shifted = [&](const std::unordered_map<uint32_t, uint32_t>& m) {
        std::unordered_map<uint32_t, uint32_t> out;
        for (const auto& [sel, idx] : m) out[sel] = idx + base;
        return out;
    };
    std::vector<const BuiltClass*> program;
    for (const BuiltClass& bc : classes) {
        if (auto it = builtin.find(bc.name); it != builtin.end()) {
            RegClass& rc = vm->classes[it->second];
            if (!bc.record.ivar_names.empty()) {
                rc.ivar_names = bc.record.ivar_names;
                rc.ivar_count = bc.record.ivar_count;
            }
            for (const auto& [sel, idx] : shifted(bc.record.methods)) rc.methods[sel] = idx;
            for (const auto& [sel, idx] : shifted(bc.record.class_methods)) {
                rc.class_methods[sel] = idx;
            }
        } else {
            program.push_back(&bc);
        }
    }
    uint32_t n = static_cast<uint32_t>(program.size());
    for (uint32_t i = 0; i < n; ++i) {
        RegClass rc = program[i]->record;
        // Metaclasses follow all program classes: with n = 2 the classes sit at K and K+1 and
        // their metaclasses at K+2 and K+3, K being kBuiltinClassCount.
        rc.metaclass = kBuiltinClassCount + n + i;
        rc.methods = shifted(rc.methods);
        rc.class_methods = shifted(rc.class_methods);
        vm->classes.push_back(std::move(rc));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const BuiltClass& bc = *program[i];
        const auto& super = bc.record.superclass;
        RegClass meta;
        // Metaclass inheritance mirrors class inheritance: adding n to a program superclass id
        // gives that class's metaclass. A builtin or absent superclass gives 0.
        meta.superclass = !super || *super < kBuiltinClassCount ? 0u : *super + n;
        meta.described_class = kBuiltinClassCount + i;
        meta.methods = shifted(bc.record.class_methods);
        meta.name = c.symbols.intern(bc.name + " class");
        vm->classes.push_back(std::move(meta));
    }
    vm->intern_well_known_selectors(c.symbols);
    vm->intern_operator_selectors(c.symbols);
    auto& rows = vm->unified_methods.rows;
    rows.resize(vm->classes.size());
    for (uint32_t id = 0; id < vm->classes.size(); ++id) {
        const RegClass& rc = vm->classes[id];
        rows[id].class_id = id;
        rows[id].superclass = rc.superclass;
        if (id >= kBuiltinClassCount && id < kBuiltinClassCount + n) rows[id].metaclass = rc.metaclass;
        for (const auto& [sel, idx] : rc.methods) rows[id].methods[sel] = MethodEntry::bytecode(idx);
        for (const auto& [sel, idx] : rc.class_methods) {
            rows[id].class_methods[sel] = MethodEntry::bytecode(idx);
        }
    }
    auto merge = [&](const std::vector<BuiltinMethodEntry>& list, bool class_side) {
        for (const BuiltinMethodEntry& e : list) {
            // The rows are already filled at this point, so each entry goes into both the record
            // and the row.
            RegClass& rc = vm->classes[e.class_id];
            (class_side ? rc.class_methods : rc.methods)[e.selector_id] = e.method_index + base;
            (class_side ? rows[e.class_id].class_methods : rows[e.class_id].methods)[e.selector_id] =
                MethodEntry::bytecode(e.method_index + base);
        }
    };
    merge(c.compiler->builtin_methods, false);
    merge(c.compiler->builtin_class_methods, true);
    vm->symbol_names = c.symbols.names();
    ex->result = vm->run(main);
    ex->vm = std::move(vm);
    return ex;
}

}  // namespace morlix::testing_support
