#include "vm/program/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/object/heap.hpp"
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
    std::vector<BuiltinMethodEntry> open_coded_forms;
    std::vector<BuiltClass> classes;  // sorted by class id (stable)
};

Compiled take_output(RegCompiler& compiler, RegMethod main) {
    Compiled out;
    out.main = std::move(main);
    out.blocks = std::move(compiler.block_methods);
    out.methods = std::move(compiler.methods);
    out.builtin_methods = std::move(compiler.builtin_methods);
    out.builtin_class_methods = std::move(compiler.builtin_class_methods);
    out.open_coded_forms = std::move(compiler.open_coded_forms);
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
// redeclared by a later input); `reshaped` also when that is none.
void apply_ivars(RegVM& vm, const BuiltClass& bc, uint32_t id, bool reshaped = false) {
    if (id >= vm.classes.size() || (bc.record.ivar_names.empty() && !reshaped)) return;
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
    for (const BuiltinMethodEntry& e : c.open_coded_forms) vm.open_coded_forms[e.selector_id] = e.method_index + base;
}

// The classes an input's own statements define or give methods to.
NameSet classes_named_by(const Program& program) {
    NameSet names;
    for (const Expr& s : program.statements) {
        if (const auto* def = s.as<ast::MethodDef>()) {
            names.insert(def->class_name);
            continue;
        }
        const auto* m = s.as<ast::MessageSend>();
        const auto* kw = m ? std::get_if<ast::KeywordMessage>(&m->message.kind) : nullptr;
        if (!kw || !m->receiver->is<ast::Identifier>()) continue;
        if (kw->parts.size() == 2 && kw->parts[0].first == "subclass:" &&
            kw->parts[1].first == "instanceVariableNames:") {
            if (const auto* name = kw->parts[0].second.as<ast::Symbol>()) names.insert(name->value);
        } else if (kw->parts.size() == 1 && kw->parts[0].first == "instanceVariableNames:") {
            names.insert(m->receiver->as<ast::Identifier>()->name);
        }
    }
    return names;
}

// The classes whose shape an input changes: those it defines anew and the
// classes below them (the session's own, and a module's).
std::vector<std::string> reshaped_classes(const RegCompiler& compiler, const ReplClassMap& classes) {
    const std::vector<std::string>& redefined = compiler.redefined_classes();
    if (redefined.empty()) return {};
    const NameSet roots(redefined.begin(), redefined.end());
    std::vector<std::string> out;
    for (const std::string& name : compiler.class_names()) {
        if (!classes.ids.count(name)) continue;
        NameSet seen;
        for (const CompiledClass* c = compiler.find_class(name); c && seen.insert(c->name).second;
             c = c->superclass ? compiler.find_class(*c->superclass) : nullptr) {
            if (roots.count(c->name)) {
                out.push_back(name);
                break;
            }
        }
    }
    return out;
}

// The methods inputs defined for `names`, parsed again from their text.
Program stored_methods(const ReplClassMap& classes, const std::vector<std::string>& names) {
    Program out;
    for (const std::string& name : names) {
        auto it = classes.methods.find(name);
        if (it == classes.methods.end()) continue;
        for (const ReplClassMap::MethodSource& m : it->second) {
            LexResult tokens = Lexer(m.text).tokenize();
            if (!tokens.ok()) continue;
            ParseResult program = Parser(std::move(tokens.value())).parse_program();
            if (!program.ok()) continue;
            for (Expr& e : program.value().statements) {
                if (e.is<ast::MethodDef>()) out.statements.push_back(std::move(e));
            }
        }
    }
    return out;
}

// Keeps the text of the input's methods on the session's own classes (those
// that compiled: a method reported as failing is not tried again).
void record_methods(ReplClassMap& classes, const Program& program, std::string_view source,
                    const RegCompiler& compiler, SymbolTable& symbols) {
    for (const Expr& e : program.statements) {
        const auto* def = e.as<ast::MethodDef>();
        if (!def || !classes.own.count(def->class_name) || e.span.end > source.size()) continue;
        const CompiledClass* c = compiler.find_class(def->class_name);
        const uint32_t selector = symbols.intern(header_selector(def->header));
        if (!c || !(def->is_class_method ? c->class_methods : c->methods).count(selector)) continue;
        ReplClassMap::MethodSource m{def->is_class_method, header_selector(def->header),
                                     std::string(source.substr(e.span.start, e.span.end - e.span.start))};
        auto& list = classes.methods[def->class_name];
        auto same = std::find_if(list.begin(), list.end(), [&](const ReplClassMap::MethodSource& x) {
            return x.class_side == m.class_side && x.selector == m.selector;
        });
        if (same != list.end()) list.erase(same);
        list.push_back(std::move(m));
    }
}

// A class defined anew in a session: its superclass (and its metaclass's),
// its instances brought to the new shape by the names of their variables,
// and the methods of the inputs that no longer compiled for it removed.
void reshape_class(RegVM& vm, SymbolTable& symbols, const BuiltClass& bc, uint32_t id,
                   const std::vector<std::string>& old_ivars, ReplClassMap& classes) {
    RegClass& rc = vm.classes[id];
    auto& rows = vm.unified_methods.rows;
    rc.superclass = bc.record.superclass;
    if (id < rows.size()) rows[id].superclass = rc.superclass;
    if (rc.metaclass && *rc.metaclass < vm.classes.size()) {
        std::optional<uint32_t> super_meta;
        if (rc.superclass && *rc.superclass >= kBuiltinClassCount && *rc.superclass < vm.classes.size()) {
            super_meta = vm.classes[*rc.superclass].metaclass;
        }
        vm.classes[*rc.metaclass].superclass = super_meta.value_or(kClassObject);
        if (*rc.metaclass < rows.size()) rows[*rc.metaclass].superclass = vm.classes[*rc.metaclass].superclass;
    }
    if (auto it = classes.methods.find(bc.name); it != classes.methods.end()) {
        std::erase_if(it->second, [&](const ReplClassMap::MethodSource& m) {
            const uint32_t selector = symbols.intern(m.selector);
            if ((m.class_side ? bc.record.class_methods : bc.record.methods).count(selector)) return false;
            const uint32_t holder = m.class_side && rc.metaclass ? *rc.metaclass : id;
            vm.classes[holder].methods.erase(selector);
            if (holder < rows.size()) rows[holder].methods.erase(selector);
            return true;
        });
    }
    if (old_ivars == rc.ivar_names) return;
    std::vector<int> from(rc.ivar_names.size(), -1);
    for (std::size_t i = 0; i < rc.ivar_names.size(); ++i) {
        auto at = std::find(old_ivars.begin(), old_ivars.end(), rc.ivar_names[i]);
        if (at != old_ivars.end()) from[i] = static_cast<int>(at - old_ivars.begin());
    }
    for (std::size_t i = 0; i < vm.heap.size(); ++i) {
        auto* inst = vm.heap[i].as<RegHeapObject::Instance>();
        if (!inst || inst->class_id != id) continue;
        InstanceFields fields(from.size(), NanValue::nil());
        for (std::size_t k = 0; k < from.size(); ++k) {
            if (from[k] >= 0 && static_cast<std::size_t>(from[k]) < inst->ivars.size()) fields[k] = inst->ivars[from[k]];
        }
        inst->ivars = std::move(fields);
    }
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
    if (script_path) compiler.source_file = SourceName(*script_path);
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

Result<ReplInput, CompileError> compile_repl_input(RegVM& vm, const Program& program, std::string_view source,
                                                   SymbolTable& symbols, ReplClassMap& classes,
                                                   NameSet known_globals) {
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
        for (const SessionClass& c : classes.declared) {
            compiler.declare_class(c.name, c.superclass, c.ivars,
                                   classes.own.count(c.name) ? ClassOrigin::Session : ClassOrigin::Defined);
        }
    }
    const NameSet known_before = [&] {
        std::vector<std::string> names = compiler.class_names();
        return NameSet(names.begin(), names.end());
    }();
    compiler.collect_classes(program);
    number_program_classes(compiler, classes.builtin);
    const std::vector<std::string> reshaped = reshaped_classes(compiler, classes);
    if (!reshaped.empty()) compiler.compile_methods(stored_methods(classes, reshaped));
    compiler.compile_methods(program);
    Result<RegMethod, CompileError> main = compiler.compile_program(program);
    if (!main.ok()) return std::move(main.error());

    Compiled c = take_output(compiler, std::move(main.value()));

    // Nothing below fails: the VM changes only from here on.
    const NameSet reshaped_set(reshaped.begin(), reshaped.end());
    std::unordered_map<std::string, std::vector<std::string>> old_ivars;
    for (const std::string& name : reshaped) {
        if (auto it = classes.ids.find(name); it != classes.ids.end() && it->second < vm.classes.size()) {
            old_ivars[name] = vm.classes[it->second].ivar_names;
        }
    }
    const auto [main_index, base] = add_methods(vm, c);
    const ClassPlan plan = plan_classes(c, classes.builtin, first);
    for (const auto& [bc, id] : plan.existing) apply_ivars(vm, *bc, id, reshaped_set.count(bc->name) != 0);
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
    for (const auto& [bc, id] : plan.existing) {
        if (reshaped_set.count(bc->name)) reshape_class(vm, symbols, *bc, id, old_ivars[bc->name], classes);
    }
    // The code made for the old shapes keeps to its variables by name: the
    // blocks made before, and the methods that were not compiled again (those
    // a module gave the classes).
    std::unordered_map<uint32_t, std::vector<std::string>> shape_before;
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    for (const auto& [bc, id] : plan.existing) {
        if (!reshaped_set.count(bc->name)) continue;
        const std::vector<std::string>& before = old_ivars[bc->name];
        if (before == vm.classes[id].ivar_names) continue;
        shape_before.emplace(id, before);
        for (const auto& [selector, method] : vm.classes[id].methods) {
            if (method < base) kept.emplace_back(method, id);
        }
    }
    vm.rebind_by_name(shape_before, kept);
    vm.symbol_names = symbols.names();
    vm.clear_send_cache();

    for (std::size_t i = 0; i < plan.fresh.size(); ++i) {
        if (plan.fresh[i]) classes.ids.emplace(plan.fresh[i]->name, plan.first + uint32_t(i));
    }
    // The input's own classes: those its statements define that no prelude
    // or module defined before.
    for (const std::string& name : classes_named_by(program)) {
        if (!known_before.count(name) && compiler.find_class(name)) classes.own.insert(name);
    }
    record_methods(classes, program, source.substr(shebang_length(source)), compiler, symbols);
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
