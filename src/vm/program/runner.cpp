#include "vm/program/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "vm/interp/host_state.hpp"
#include "vm/builtins/register.hpp"
#include "vm/program/source_resolvers.hpp"

namespace morlix::runner {

namespace {

// Reserves every id below the class table's length in a session's compiler,
// so that classes collected by a later input are numbered after the
// metaclass records of earlier ones.  Not an identifier: no source text can
// name it.
constexpr std::string_view kReservedIdName = "<session ids>";

// What one compilation leaves for the VM.
struct Compiled {
    RegMethod main;
    std::vector<RegMethod> blocks;
    std::vector<RegMethod> methods;
    std::vector<BuiltinMethodEntry> builtin_methods;
    std::vector<BuiltinMethodEntry> builtin_class_methods;
    std::vector<BuiltClass> classes;  // sorted by class id (stable)
};

Compiled take_output(RegCompiler& compiler, RegMethod main) {
    Compiled out;
    out.main = std::move(main);
    out.blocks = std::move(compiler.block_methods);
    out.methods = std::move(compiler.methods);
    out.builtin_methods = std::move(compiler.builtin_methods);
    out.builtin_class_methods = std::move(compiler.builtin_class_methods);
    out.classes = compiler.build_classes();
    std::stable_sort(out.classes.begin(), out.classes.end(),
                     [](const BuiltClass& a, const BuiltClass& b) { return a.class_id < b.class_id; });
    return out;
}

// Adds main, blocks and methods in that order; answers the main index and
// the VM index of the compiler's method 0 (base).
std::pair<uint32_t, uint32_t> add_methods(RegVM& vm, Compiled& c) {
    std::size_t words = c.main.code.size();
    for (const RegMethod& b : c.blocks) words += b.code.size();
    for (const RegMethod& m : c.methods) words += m.code.size();
    vm.reserve_methods(1 + c.blocks.size() + c.methods.size(), words);
    const uint32_t main = vm.add_method(std::move(c.main));
    for (RegMethod& b : c.blocks) vm.add_method(std::move(b));
    const uint32_t base = static_cast<uint32_t>(vm.methods.size());
    for (RegMethod& m : c.methods) vm.add_method(std::move(m));
    return {main, base};
}

using MethodIndexMap = std::unordered_map<uint32_t, uint32_t>;

MethodIndexMap shifted(const MethodIndexMap& m, uint32_t base) {
    MethodIndexMap out;
    out.reserve(m.size());
    for (const auto& [selector, index] : m) out.emplace(selector, index + base);
    return out;
}

// A method written in Smalltalk entered into its class: the class record and
// the unified row of the instance side, or for the class side the metaclass
// (record and row, instance side) when the class has one, else the class's
// own class-side map and row.  It replaces whatever the selector had there,
// builtin bindings included.  Classes outside a table are skipped for it.
void merge_method(RegVM& vm, uint32_t class_id, bool class_side, uint32_t selector, uint32_t method) {
    auto& rows = vm.unified_methods.rows;
    const MethodEntry entry = MethodEntry::bytecode(method);
    if (class_id >= vm.classes.size()) {
        if (class_id < rows.size()) (class_side ? rows[class_id].class_methods : rows[class_id].methods)[selector] = entry;
        return;
    }
    RegClass& rc = vm.classes[class_id];
    if (!class_side) {
        rc.methods[selector] = method;
        if (class_id < rows.size()) rows[class_id].methods[selector] = entry;
        return;
    }
    rc.class_methods[selector] = method;
    if (rc.metaclass && *rc.metaclass < vm.classes.size()) {
        const uint32_t meta = *rc.metaclass;
        vm.classes[meta].methods[selector] = method;
        if (meta < rows.size()) rows[meta].methods[selector] = entry;
        return;
    }
    if (class_id < rows.size()) rows[class_id].class_methods[selector] = entry;
}

void merge_map(RegVM& vm, uint32_t class_id, bool class_side, const MethodIndexMap& map, uint32_t base) {
    for (const auto& [selector, index] : map) merge_method(vm, class_id, class_side, selector, index + base);
}

void merge_list(RegVM& vm, const std::vector<BuiltinMethodEntry>& list, bool class_side, uint32_t base) {
    for (const BuiltinMethodEntry& e : list) merge_method(vm, e.class_id, class_side, e.selector_id, e.method_index + base);
}

// The class records of one compilation, sorted out against the VM.
struct ClassPlan {
    // Records of classes the VM has already (builtin classes, and in a session
    // the classes of earlier inputs), with the id they describe.
    std::vector<std::pair<const BuiltClass*, uint32_t>> existing;
    // New classes, in id order; slot i describes id first + i (null: an id
    // that no record claims, kept as an empty class so that ids stay dense).
    std::vector<const BuiltClass*> fresh;
    uint32_t first = 0;
};

ClassPlan plan_classes(const Compiled& c, const BuiltinClassMap& builtin, uint32_t first) {
    ClassPlan plan;
    plan.first = first;
    for (const BuiltClass& bc : c.classes) {
        if (auto it = builtin.find(bc.name); it != builtin.end()) {
            plan.existing.emplace_back(&bc, it->second);
        } else if (bc.class_id < kBuiltinClassCount) {
            // A name the compiler never numbered; it has no class to enter.
            continue;
        } else if (bc.class_id < first) {
            plan.existing.emplace_back(&bc, bc.class_id);
        } else {
            const std::size_t slot = bc.class_id - first;
            if (plan.fresh.size() <= slot) plan.fresh.resize(slot + 1, nullptr);
            if (!plan.fresh[slot]) plan.fresh[slot] = &bc;
        }
    }
    return plan;
}

// An existing class takes the instance variables the compilation gave it
// (a builtin class declared with instanceVariableNames:, a session class
// redeclared by a later input).
void apply_ivars(RegVM& vm, const BuiltClass& bc, uint32_t id) {
    if (id >= vm.classes.size() || bc.record.ivar_names.empty()) return;
    RegClass& rc = vm.classes[id];
    rc.ivar_names = bc.record.ivar_names;
    rc.ivar_count = bc.record.ivar_count;
}

// Appends the new classes and then one metaclass per new class: class
// first + i has metaclass first + n + i, whose superclass is the metaclass of
// the class's superclass when that is new in the same batch or earlier
// (ids from kBuiltinClassCount on), else Object.
void append_classes(RegVM& vm, SymbolTable& symbols, const ClassPlan& plan, uint32_t base) {
    const uint32_t n = static_cast<uint32_t>(plan.fresh.size());
    const uint32_t first = plan.first;
    auto metaclass_of = [&](uint32_t id) -> std::optional<uint32_t> {
        if (id < kBuiltinClassCount) return std::nullopt;
        if (id >= first && id < first + n) return id + n;
        if (id < vm.classes.size()) return vm.classes[id].metaclass;
        return std::nullopt;
    };
    for (uint32_t i = 0; i < n; ++i) {
        RegClass rc;
        if (const BuiltClass* bc = plan.fresh[i]) {
            rc = bc->record;
            rc.methods = shifted(bc->record.methods, base);
            rc.class_methods = shifted(bc->record.class_methods, base);
        } else {
            rc.superclass = kClassObject;
            rc.name = symbols.intern(fmt::format("<unnamed class {}>", first + i));
        }
        rc.metaclass = first + n + i;
        vm.classes.push_back(std::move(rc));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const RegClass& cls = vm.classes[first + i];
        RegClass meta;
        std::optional<uint32_t> super_meta = cls.superclass ? metaclass_of(*cls.superclass) : std::nullopt;
        meta.superclass = super_meta.value_or(kClassObject);
        meta.described_class = first + i;
        meta.methods = cls.class_methods;
        meta.name = symbols.intern(fmt::format("{} class", symbols.name(cls.name)));
        meta.ivar_count = 0;
        vm.classes.push_back(std::move(meta));
    }
}

// Points the unified rows of the new classes at their metaclass rows, so
// that class-side lookups (sends, perform:, respondsTo:) find class-side
// methods, inherited ones included, before Object's instance side.
void link_metaclass_rows(RegVM& vm, const ClassPlan& plan) {
    auto& rows = vm.unified_methods.rows;
    const uint32_t n = static_cast<uint32_t>(plan.fresh.size());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = plan.first + i;
        if (id < rows.size() && id + n < rows.size()) rows[id].metaclass = id + n;
    }
}

// Merges every compiled method of the compilation, in this order: the new
// classes' instance and class sides, the existing classes' records, then the
// compiler's lists of methods defined on builtin classes.
void merge_compiled_methods(RegVM& vm, const Compiled& c, const ClassPlan& plan, uint32_t base) {
    for (std::size_t i = 0; i < plan.fresh.size(); ++i) {
        if (plan.fresh[i]) merge_map(vm, plan.first + uint32_t(i), false, plan.fresh[i]->record.methods, base);
    }
    for (std::size_t i = 0; i < plan.fresh.size(); ++i) {
        if (plan.fresh[i]) merge_map(vm, plan.first + uint32_t(i), true, plan.fresh[i]->record.class_methods, base);
    }
    for (const auto& [bc, id] : plan.existing) merge_map(vm, id, false, bc->record.methods, base);
    for (const auto& [bc, id] : plan.existing) merge_map(vm, id, true, bc->record.class_methods, base);
    merge_list(vm, c.builtin_methods, false, base);
    merge_list(vm, c.builtin_class_methods, true, base);
}

// A class-definition statement that gives the compiler what it knew of a
// class in an earlier input: `Super subclass: #Name instanceVariableNames:
// 'a b'`, or `Name instanceVariableNames: 'a b'` for a class without a
// superclass name.
Expr declaration_of(const SessionClass& c) {
    std::string ivars;
    for (const std::string& v : c.ivars) {
        if (!ivars.empty()) ivars += ' ';
        ivars += v;
    }
    ast::KeywordMessage kw;
    Expr receiver;
    if (c.superclass) {
        receiver = Expr{ast::Identifier{*c.superclass}, {}};
        kw.parts.emplace_back("subclass:", Expr{ast::Symbol{c.name}, {}});
    } else {
        receiver = Expr{ast::Identifier{c.name}, {}};
    }
    kw.parts.emplace_back("instanceVariableNames:", Expr{ast::String{std::move(ivars)}, {}});
    return Expr{ast::MessageSend{Box<Expr>(std::move(receiver)), Message{std::move(kw), {}}}, {}};
}

}  // namespace

void name_builtin_classes(RegVM& vm, SymbolTable& symbols, const BuiltinClassMap& builtin) {
    std::vector<std::pair<uint32_t, std::string>> by_id;
    by_id.reserve(builtin.size());
    for (const auto& [name, id] : builtin) by_id.emplace_back(id, name);
    std::sort(by_id.begin(), by_id.end());
    std::unordered_map<std::string, uint32_t> names;
    for (const auto& [id, name] : by_id) names.emplace(name, symbols.intern(name));
    vm.patch_builtin_class_names(names);
}

void bind_builtin_class_ids(RegCompiler& compiler) {
    for (uint32_t id = 0; id < kBuiltinClassCount; ++id) compiler.set_class_id(builtin_class_name(id), id);
}

void number_program_classes(RegCompiler& compiler, const BuiltinClassMap& fixed) {
    std::vector<std::string> names;
    for (std::string& name : compiler.class_names()) {
        if (fixed.count(name) || compiler.has_class_id(name)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    auto largest = compiler.max_class_id();
    uint32_t next = largest ? *largest + 1 : kBuiltinClassCount;
    for (const std::string& name : names) compiler.set_class_id(name, next++);
}

void init_unified_builtin_methods(RegVM& vm, SymbolTable& symbols) {
    auto& rows = vm.unified_methods.rows;
    const std::size_t count = std::max<std::size_t>(kBuiltinClassCount, vm.classes.size());
    rows.reserve(count);
    for (std::size_t id = 0; id < count; ++id) {
        UnifiedClass row;
        row.class_id = static_cast<uint32_t>(id);
        if (id < vm.classes.size()) row.superclass = vm.classes[id].superclass;
        rows.push_back(std::move(row));
    }
    builtins::register_all(vm.unified_methods, symbols);
    builtins::register_object_bindings(vm.unified_methods, symbols);
}

Result<ReadyProgram, CompileError> compile_program_to_vm_impl(const Program& program, SymbolTable& symbols,
                                                              std::string_view source_text,
                                                              std::optional<std::string> script_path,
                                                              SharedSandboxPolicy policy) {
    std::unique_ptr<ChainResolver> resolver = make_default_resolver_chain(policy->fs.allow_read);
    auto vm = std::make_unique<RegVM>();
    vm->host->sandbox = std::move(policy);
    const BuiltinClassMap builtin = vm->init_builtin_classes();
    name_builtin_classes(*vm, symbols, builtin);

    RegCompiler compiler(symbols, *resolver);
    compiler.set_source_text(source_text);
    compiler.source_file = std::move(script_path);
    bind_builtin_class_ids(compiler);
    compiler.load_prelude();
    compiler.collect_classes(program);
    number_program_classes(compiler, builtin);
    compiler.compile_methods(program);
    Result<RegMethod, CompileError> main = compiler.compile_program(program);
    if (!main.ok()) return std::move(main.error());

    Compiled c = take_output(compiler, std::move(main.value()));
    const auto [main_index, base] = add_methods(*vm, c);
    const ClassPlan plan = plan_classes(c, builtin, kBuiltinClassCount);
    for (const auto& [bc, id] : plan.existing) apply_ivars(*vm, *bc, id);
    append_classes(*vm, symbols, plan, base);
    vm->intern_well_known_selectors(symbols);
    init_unified_builtin_methods(*vm, symbols);
    link_metaclass_rows(*vm, plan);
    merge_compiled_methods(*vm, c, plan, base);
    vm->intern_operator_selectors(symbols);
    vm->symbol_names = symbols.names();
    return ReadyProgram{std::move(vm), main_index};
}

ReplVm create_repl_vm(SymbolTable& symbols) {
    ReplVm out;
    out.vm = std::make_unique<RegVM>();
    out.vm->host->sandbox = make_shared_sandbox_policy(SandboxMode::Permissive);
    out.classes.builtin = out.vm->init_builtin_classes();
    out.classes.ids.insert(out.classes.builtin.begin(), out.classes.builtin.end());
    name_builtin_classes(*out.vm, symbols, out.classes.builtin);
    out.vm->intern_well_known_selectors(symbols);
    init_unified_builtin_methods(*out.vm, symbols);
    out.vm->intern_operator_selectors(symbols);
    out.vm->symbol_names = symbols.names();
    return out;
}

Result<ReplInput, CompileError> compile_repl_input(RegVM& vm, const Program& program, SymbolTable& symbols,
                                                   ReplClassMap& classes, NameSet known_globals) {
    std::unique_ptr<ChainResolver> resolver = make_default_resolver_chain();
    RegCompiler compiler(symbols, *resolver);
    // The input's main method is appended after the session's methods; its
    // closures name its own block methods from there.
    compiler.main_method_index = static_cast<uint32_t>(vm.methods.size());
    compiler.globals_mode = true;
    compiler.known_globals = std::move(known_globals);
    for (const CompilerModule& m : classes.modules) compiler.restore_module(m);
    for (const auto& [name, id] : classes.ids) compiler.set_class_id(name, id);
    const uint32_t first = static_cast<uint32_t>(vm.classes.size());
    if (first > kBuiltinClassCount) compiler.set_class_id(kReservedIdName, first - 1);
    if (!classes.prelude_loaded) {
        compiler.load_prelude();
    } else {
        // The prelude's methods are in the VM already; the compiler only
        // needs to know the classes (superclass, instance variables).
        Program declarations;
        declarations.statements.reserve(classes.declared.size());
        for (const SessionClass& c : classes.declared) declarations.statements.push_back(declaration_of(c));
        compiler.collect_classes(declarations);
    }
    compiler.collect_classes(program);
    number_program_classes(compiler, classes.builtin);
    compiler.compile_methods(program);
    Result<RegMethod, CompileError> main = compiler.compile_program(program);
    if (!main.ok()) return std::move(main.error());

    Compiled c = take_output(compiler, std::move(main.value()));

    // Nothing below fails: the VM changes only from here on.
    const auto [main_index, base] = add_methods(vm, c);
    const ClassPlan plan = plan_classes(c, classes.builtin, first);
    for (const auto& [bc, id] : plan.existing) apply_ivars(vm, *bc, id);
    append_classes(vm, symbols, plan, base);
    auto& rows = vm.unified_methods.rows;
    for (uint32_t id = static_cast<uint32_t>(rows.size()); id < vm.classes.size(); ++id) {
        UnifiedClass row;
        row.class_id = id;
        row.superclass = vm.classes[id].superclass;
        rows.push_back(std::move(row));
    }
    link_metaclass_rows(vm, plan);
    merge_compiled_methods(vm, c, plan, base);
    vm.symbol_names = symbols.names();
    vm.clear_send_cache();

    for (std::size_t i = 0; i < plan.fresh.size(); ++i) {
        if (plan.fresh[i]) classes.ids.emplace(plan.fresh[i]->name, plan.first + uint32_t(i));
    }
    classes.declared.clear();
    for (const std::string& name : compiler.class_names()) {
        if (const CompiledClass* cc = compiler.find_class(name)) {
            classes.declared.push_back(SessionClass{cc->name, cc->superclass, cc->ivars});
        }
    }
    classes.modules = compiler.modules();
    classes.prelude_loaded = true;
    return ReplInput{main_index, std::move(compiler.known_globals)};
}

namespace {

std::optional<uint64_t> decimal_env(const char* name) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(v);
}

}  // namespace

std::optional<uint64_t> gc_threshold_override() {
    return decimal_env("MORLIX_ST_GC_THRESHOLD");
}

void apply_env_overrides(RegVM& vm) {
    if (auto threshold = gc_threshold_override()) {
        vm.gc_threshold = *threshold;
        vm.gc_stress = true;
    }
    if (auto limit = decimal_env("MORLIX_ST_HEAP_LIMIT")) vm.heap_limit = *limit;
    // Only ever lower: a script's environment cannot lift the bound.
    if (auto ms = decimal_env("MORLIX_ST_IO_TIMEOUT_MS"); ms && *ms >= 1 && *ms < uint64_t(vm.host->io_timeout.count())) {
        vm.host->io_timeout = std::chrono::milliseconds(*ms);
    }
}

}  // namespace morlix::runner
