#pragma once
// Test fixture for calling primitives directly over a RegVM: the 52 builtin
// classes with their names, a unified method table with every builtin
// binding, and helpers that keep values rooted between calls.
//
// By default the collection threshold is 0, so every allocation collects
// and renumbers: a value a test keeps across calls must be held through
// keep() (or read from a primitive result before the next allocation).
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/builtins/register.hpp"
#include "vm/object/symbol.hpp"
#include "vm/vm.hpp"

namespace morlix::test {

class PrimTest : public ::testing::Test {
protected:
    // A value held in the fixture's rooted vector; read it back with get()
    // after any allocation.
    struct Ref {
        PrimTest* t;
        std::size_t index;
        NanValue get() const { return t->roots_->values()[index]; }
        operator NanValue() const { return get(); }  // NOLINT: convenience in calls
    };

    // A call argument: a kept value (read when the call is made, after every
    // argument has been evaluated and allocated) or a plain word.
    struct Arg {
        Arg(Ref r) : ref(r) {}        // NOLINT: implicit by design
        Arg(NanValue v) : word(v) {}  // NOLINT: implicit by design
        NanValue get() const { return ref ? ref->get() : word; }
        std::optional<Ref> ref;
        NanValue word;
    };

    void SetUp() override {
        auto ids = vm.init_builtin_classes();
        std::unordered_map<std::string, uint32_t> names;
        for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
            names.emplace(std::string(builtin_class_name(id)), symbols.intern(builtin_class_name(id)));
        }
        vm.patch_builtin_class_names(names);
        build_unified_rows();
        builtins::register_all(vm.unified_methods, symbols);
        builtins::register_object_bindings(vm.unified_methods, symbols);
        vm.symbol_names = symbols.names();
        roots_ = std::make_unique<GcRootedValues>(vm);
        vm.gc_threshold = 0;
        vm.gc_stress = true;
    }

    void TearDown() override { roots_.reset(); }

    // One row per class record (at least 52), as the runner builds them.
    void build_unified_rows() {
        vm.unified_methods.rows.clear();
        std::size_t rows = std::max<std::size_t>(kBuiltinClassCount, vm.classes.size());
        for (uint32_t id = 0; id < rows; ++id) {
            UnifiedClass row;
            row.class_id = id;
            if (id < vm.classes.size()) row.superclass = vm.classes[id].superclass;
            vm.unified_methods.rows.push_back(std::move(row));
        }
    }

    // Adds a program class with instance variables; answers its id.
    uint32_t add_class(const std::string& name, std::vector<std::string> ivars,
                       uint32_t superclass = kClassObject) {
        RegClass c;
        c.superclass = superclass;
        c.name = symbols.intern(name);
        c.ivar_count = static_cast<uint16_t>(ivars.size());
        c.ivar_names = std::move(ivars);
        uint32_t id = static_cast<uint32_t>(vm.classes.size());
        vm.classes.push_back(std::move(c));
        vm.symbol_names = symbols.names();
        return id;
    }

    Ref keep(NanValue v) {
        roots_->push_back(v);
        return Ref{this, roots_->size() - 1};
    }
    Ref str(const std::string& text) { return keep(vm.alloc_string(text)); }
    // A HeapString object (a line reader's form); borrowed when asked.
    Ref heap_str(const std::string& text, bool borrowed = false) {
        RegHeapObject::HeapString h;
        h.buffer = std::make_shared<const std::string>(text);
        h.length = static_cast<uint32_t>(text.size());
        h.borrowed = borrowed;
        return keep(vm.alloc_object(std::move(h)));
    }
    Ref chr(uint32_t cp) { return keep(vm.new_character(cp)); }
    Ref array(std::vector<NanValue> elements) { return keep(vm.new_array(std::move(elements))); }
    Ref big(const std::string& decimal) {
        return keep(vm.alloc_object(RegHeapObject::LargeInteger{mpz_class(decimal)}));
    }
    Ref fraction(long n, long d) {
        mpq_class q(n, d);
        q.canonicalize();
        return keep(vm.alloc_object(RegHeapObject::Fraction{q}));
    }
    uint32_t sym(const std::string& name) {
        uint32_t id = symbols.intern(name);
        vm.symbol_names = symbols.names();
        return id;
    }
    NanValue symbol(const std::string& name) { return NanValue::symbol(sym(name)); }

    // Calls primitive `id` with the receiver and arguments (rooted for the call).
    PrimitiveResult call(uint16_t id, Arg receiver, std::initializer_list<Arg> args = {}) {
        PrimitiveFn fn = vm.primitives.get(id);
        EXPECT_NE(fn, nullptr) << "no primitive " << id;
        if (!fn) return PrimitiveResult::Fail();
        std::vector<NanValue> a;
        for (const Arg& x : args) a.push_back(x.get());
        return vm.call_primitive(fn, receiver.get(), a.data(), a.size());
    }
    // The value of a Success (failing the test otherwise).
    NanValue value(PrimitiveResult r) {
        EXPECT_TRUE(r.is_success()) << "kind " << int(r.kind());
        return r.value();
    }

    // Readers of results (valid until the next allocation).
    std::string text(NanValue v) {
        auto t = vm.get_str(v);
        EXPECT_TRUE(t.has_value()) << "not a string";
        return t ? std::string(*t) : std::string();
    }
    std::vector<NanValue> elements(NanValue v) {
        if (auto* a = vm.object_as<RegHeapObject::Array>(v)) return a->elements.to_vector();
        if (auto* c = vm.object_as<RegHeapObject::OrderedCollection>(v)) return c->elements.to_vector();
        ADD_FAILURE() << "not a sequence";
        return {};
    }
    std::vector<std::string> texts(NanValue v) {
        std::vector<std::string> out;
        for (NanValue e : elements(v)) out.push_back(text(e));
        return out;
    }
    int32_t int_of(NanValue v) {
        EXPECT_TRUE(v.is_int());
        return v.as_int();
    }
    std::string big_of(NanValue v) {
        if (v.is_int()) return std::to_string(v.as_int());
        auto* li = vm.object_as<RegHeapObject::LargeInteger>(v);
        EXPECT_NE(li, nullptr) << "not an integer";
        return li ? li->value.get_str() : std::string();
    }
    double float_of(NanValue v) {
        EXPECT_TRUE(v.is_double());
        return v.as_double();
    }
    bool bool_of(NanValue v) {
        EXPECT_TRUE(v.is_bool());
        return v.is_true();
    }
    std::string throw_text(const PrimitiveResult& r) {
        EXPECT_EQ(r.kind(), PrimitiveResult::Kind::Throw);
        return r.message();
    }

    RegVM vm;
    SymbolTable symbols;

private:
    std::unique_ptr<GcRootedValues> roots_;
};

}  // namespace morlix::test
