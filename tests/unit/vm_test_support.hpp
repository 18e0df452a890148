#pragma once
// Test support for the VM: a small assembler that builds RegMethods by hand,
// and a fixture VM with the builtin classes, a unified method table and the
// well-known selectors, run once with the default collection threshold and
// once collecting at every allocation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include <memory>
#include <string>
#include <string_view>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/symbol.hpp"

namespace morlix::test {

// Builds one method.  Jump offsets are relative to the jump itself.
class Asm {
public:
    Asm& op(Op o, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
        m_.code.push_back(opcode::abc(o, a, b, c));
        m_.line_table.push_back(line_);
        return *this;
    }
    Asm& opbx(Op o, uint32_t a, int32_t bx) {
        m_.code.push_back(opcode::asbx(o, a, bx));
        m_.line_table.push_back(line_);
        return *this;
    }
    Asm& raw(uint32_t word) {
        m_.code.push_back(word);
        m_.line_table.push_back(line_);
        return *this;
    }
    Asm& jump(int32_t off) { return raw(opcode::jump(off)); }
    Asm& jumpif(uint32_t reg, int32_t off) { return op(Op::JUMPIF, 0, reg, uint32_t(off) & 0xFF); }
    Asm& jumpifnot(uint32_t reg, int32_t off) { return op(Op::JUMPIFNOT, 0, reg, uint32_t(off) & 0xFF); }
    Asm& loadi(uint32_t a, int32_t v) { return opbx(Op::LOADI, a, v); }
    // Sets the source line recorded for the following instructions.
    Asm& line(uint32_t l) {
        line_ = l;
        return *this;
    }

    // Adds a constant; answers its index.
    uint32_t k(NanValue v) {
        m_.constants.push_back(v);
        return static_cast<uint32_t>(m_.constants.size() - 1);
    }
    // Adds a string-pool entry; answers its index.
    uint32_t s(std::string text) {
        m_.strings.push_back(std::move(text));
        return static_cast<uint32_t>(m_.strings.size() - 1);
    }
    uint32_t pos() const { return static_cast<uint32_t>(m_.code.size()); }
    // Rewrites the jump at `at` to land on `target`.
    void patch_jump(uint32_t at, uint32_t target) {
        uint32_t w = m_.code[at];
        int32_t off = int32_t(target) - int32_t(at);
        if (opcode::op(w) == uint8_t(Op::JUMP)) {
            m_.code[at] = opcode::jump(off);
        } else {
            m_.code[at] = (w & 0xFFFFFF00u) | (uint32_t(off) & 0xFF);
        }
    }

    RegMethod done(uint8_t regs, uint8_t args = 0) {
        m_.num_regs = regs;
        m_.num_args = args;
        RegMethod out = std::move(m_);
        m_ = RegMethod{};
        return out;
    }
    RegMethod& method() { return m_; }

private:
    RegMethod m_;
    uint32_t line_ = 0;
};

// A ready VM for hand-assembled code.
class VmHarness {
public:
    explicit VmHarness(uint64_t gc_threshold = 10'000'000) : vm_(std::make_unique<RegVM>()) {
        vm_->primitives = PrimitiveTable::empty();
        auto ids = vm_->init_builtin_classes();
        std::unordered_map<std::string, uint32_t> names;
        for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
            std::string n(builtin_class_name(id));
            names[n] = symbols_.intern(n);
        }
        vm_->patch_builtin_class_names(names);
        vm_->intern_well_known_selectors(symbols_);
        for (uint32_t id = 0; id < kBuiltinClassCount; ++id) add_row(id);
        vm_->intern_operator_selectors(symbols_);
        vm_->symbol_names = symbols_.names();
        vm_->gc_threshold = gc_threshold;
        // The plain rule at the given threshold: the default one never
        // collects the unrooted values that hand-assembled tests hold in C++
        // locals, and 0 collects at every allocation.
        vm_->gc_stress = true;
    }

    RegVM& vm() { return *vm_; }
    SymbolTable& symbols() { return symbols_; }

    uint32_t sym(std::string_view text) {
        uint32_t id = symbols_.intern(text);
        vm_->symbol_names = symbols_.names();
        return id;
    }
    // A selector constant: symbol id and argument count.
    NanValue selector(std::string_view text, uint32_t argc) {
        return NanValue::from_bits(NanValue::kSymbolBits | (uint64_t(argc) << 24) | sym(text));
    }

    // Appends a program class; answers its id.
    uint32_t define_class(std::string_view name, uint32_t superclass, std::vector<std::string> ivars = {}) {
        RegClass c;
        c.superclass = superclass;
        c.name = sym(name);
        c.ivar_names = ivars;
        c.ivar_count = static_cast<uint16_t>(ivars.size());
        vm_->classes.push_back(std::move(c));
        uint32_t id = static_cast<uint32_t>(vm_->classes.size() - 1);
        add_row(id);
        return id;
    }
    // Adds a method written "in Smalltalk" to a class (both descriptions).
    uint32_t define_method(uint32_t cls, std::string_view selector_text, RegMethod m, bool class_side = false) {
        uint32_t s = sym(selector_text);
        m.selector_id = s;
        m.class_id = cls;
        m.is_class_method = class_side;
        uint32_t mi = vm_->add_method(std::move(m));
        auto& rc = vm_->classes[cls];
        (class_side ? rc.class_methods : rc.methods)[s] = mi;
        auto& row = vm_->unified_methods.rows[cls];
        (class_side ? row.class_methods : row.methods)[s] = MethodEntry::bytecode(mi);
        vm_->clear_send_cache();
        return mi;
    }
    // Binds a selector of a class to a primitive id.
    void bind_primitive(uint32_t cls, std::string_view selector_text, uint16_t prim, bool class_side = false) {
        uint32_t s = sym(selector_text);
        auto& row = vm_->unified_methods.rows[cls];
        (class_side ? row.class_methods : row.methods)[s] = MethodEntry::primitive(prim);
    }

    uint32_t add(RegMethod m) { return vm_->add_method(std::move(m)); }
    // Adds `main` as a new method and runs it as a fresh run (frames and
    // handler stacks left by an earlier run are dropped).
    VmResult run(RegMethod main) {
        uint32_t mi = vm_->add_method(std::move(main));
        return run_index(mi);
    }
    VmResult run_index(uint32_t mi) {
        vm_->frames.clear();
        vm_->handlers.clear();
        vm_->ensures.clear();
        return vm_->run(mi);
    }

private:
    void add_row(uint32_t id) {
        UnifiedClass row;
        row.class_id = id;
        row.superclass = vm_->classes[id].superclass;
        if (vm_->unified_methods.rows.size() <= id) vm_->unified_methods.rows.resize(id + 1);
        vm_->unified_methods.rows[id] = std::move(row);
    }

    std::unique_ptr<RegVM> vm_;
    SymbolTable symbols_;
};

// Fixture: every test runs with the default threshold and with threshold 0
// (a collection before every allocation).  Standard error is captured.
class VmTest : public testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        h_ = std::make_unique<VmHarness>(GetParam());
        testing::internal::CaptureStderr();
        capturing_ = true;
    }
    void TearDown() override {
        if (capturing_) testing::internal::GetCapturedStderr();
    }
    // Standard error written since the last call (the "[GC]" lines dropped).
    std::string take_stderr() {
        std::string all = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        std::string out;
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size() - 1;
            std::string_view line(all.data() + start, end - start + 1);
            if (line.rfind("[GC] ", 0) != 0) out += line;
            start = end + 1;
        }
        return out;
    }

    RegVM& vm() { return h_->vm(); }
    VmHarness& h() { return *h_; }

    std::unique_ptr<VmHarness> h_;
    bool capturing_ = false;
};

#define MORLIX_VM_TEST_SUITE(Suite) \
    INSTANTIATE_TEST_SUITE_P(Thresholds, Suite, testing::Values(uint64_t(10'000'000), uint64_t(0)))

inline int32_t int_of(const VmResult& r) {
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->to_string() : "");
    EXPECT_TRUE(r.value.is_int());
    return r.value.as_int();
}

inline std::string error_text(const VmResult& r) {
    EXPECT_FALSE(r.ok());
    return r.error ? r.error->to_string() : std::string();
}

}  // namespace morlix::test
