// Compiler driver: class collection and class ids, modules, the prelude, and
// the class-name lookups of the code generator.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/program/embedded_lib.hpp"
#include "vm/program/prelude_image.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

struct BuiltinName {
    const char* name;
    uint32_t id;
    bool compiler_named;
};

// The builtin class names the compiler resolves by itself, then the other
// names it takes for builtin classes.
constexpr BuiltinName kBuiltinNames[] = {
#define MORLIX_BUILTIN_CLASS_NAME(id, Name, Superclass, compiler_named) {#Name, id, compiler_named},
    MORLIX_BUILTIN_CLASSES(MORLIX_BUILTIN_CLASS_NAME)
#undef MORLIX_BUILTIN_CLASS_NAME
    {"Dict", kClassDictionary, true},
    {"ZeroDivisionError", kClassZeroDivide, true},
};

// Superclass of an entry made by `X instanceVariableNames: '...'` for a class
// not collected before: the superclass of the builtin class the name stands
// for, unless that is Object.  Dict is only a name for lookups: it implies
// none.
std::optional<std::string> implied_superclass(std::string_view name) {
    if (name == "Dict") return std::nullopt;
    const std::optional<uint32_t> id = RegCompiler::get_builtin_class_id(name);
    const std::optional<uint32_t> super = id ? builtin_class_superclass(*id) : std::nullopt;
    if (!super || *super == kClassObject) return std::nullopt;
    return std::string(builtin_class_name(*super));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Instance variable names of a string literal argument, split at white space.
std::vector<std::string> ivar_names(const Expr& arg) {
    std::vector<std::string> names;
    const auto* s = arg.as<ast::String>();
    if (!s) {
        return names;
    }
    const std::string& text = s->value;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) names.push_back(text.substr(start, i - start));
    }
    return names;
}

}  // namespace

// The one argument of `receiver selector arg` when the statement has exactly
// that shape (receiver an identifier, a one-part keyword message).
const Expr* RegCompiler::single_keyword_arg(const Expr& e, std::string_view receiver,
                                            std::string_view keyword) {
    const auto* m = e.as<ast::MessageSend>();
    if (!m) return nullptr;
    const auto* recv = m->receiver->as<ast::Identifier>();
    const auto* kw = std::get_if<ast::KeywordMessage>(&m->message.kind);
    if (!recv || recv->name != receiver || !kw || kw->parts.size() != 1 ||
        kw->parts[0].first != keyword) {
        return nullptr;
    }
    return &kw->parts[0].second;
}

namespace {

const EmbeddedFile* find_embedded(std::string_view path) {
    for (const EmbeddedFile& f : embedded_files()) {
        if (path == f.path) return &f;
    }
    return nullptr;
}

}  // namespace

std::optional<uint32_t> RegCompiler::get_builtin_class_id(std::string_view name) {
    for (const BuiltinName& b : kBuiltinNames) {
        if (b.compiler_named && name == b.name) return b.id;
    }
    return std::nullopt;
}

void RegCompiler::set_class_id(std::string_view name, uint32_t id) {
    class_ids_[std::string(name)] = id;
    if (current_module_ < modules_.size()) {
        modules_[current_module_].classes[std::string(name)] = id;
    }
}

bool RegCompiler::has_class_id(std::string_view name) const {
    return class_ids_.count(std::string(name)) != 0;
}

std::optional<uint32_t> RegCompiler::max_class_id() const {
    std::optional<uint32_t> m;
    for (const auto& [name, id] : class_ids_) {
        if (!m || id > *m) m = id;
    }
    return m;
}

std::vector<std::string> RegCompiler::class_names() const {
    std::vector<std::string> names;
    for (const CompiledClass& c : classes_) names.push_back(c.name);
    return names;
}

const CompiledClass* RegCompiler::find_class(std::string_view name) const {
    auto it = class_index_.find(std::string(name));
    return it == class_index_.end() ? nullptr : &classes_[it->second];
}

CompiledClass* RegCompiler::find_class_mut(std::string_view name) {
    auto it = class_index_.find(std::string(name));
    return it == class_index_.end() ? nullptr : &classes_[it->second];
}

void RegCompiler::add_class(CompiledClass c) {
    class_index_.emplace(c.name, classes_.size());
    classes_.push_back(std::move(c));
}

uint32_t RegCompiler::register_module(std::string_view name) {
    auto it = module_names_.find(std::string(name));
    if (it != module_names_.end()) {
        return it->second;
    }
    CompilerModule m;
    m.name = std::string(name);
    m.imports.push_back(0);
    uint32_t index = static_cast<uint32_t>(modules_.size());
    modules_.push_back(std::move(m));
    module_names_.emplace(std::string(name), index);
    return index;
}

void RegCompiler::restore_module(const CompilerModule& module) {
    const uint32_t index = register_module(module.name);
    CompilerModule& m = modules_[index];
    for (const auto& [name, id] : module.classes) m.classes.emplace(name, id);
    for (uint32_t imported : module.imports) record_import(index, imported);
    m.exports.insert(module.exports.begin(), module.exports.end());
    if (!module.file.empty() && m.file.empty()) {
        m.file = module.file;
        loaded_modules_.emplace(m.file, index);
    }
    for (const std::string& alias : module.aliases) {
        if (module_names_.emplace(alias, index).second) m.aliases.push_back(alias);
    }
}

void RegCompiler::record_import(uint32_t importer, uint32_t imported) {
    if (importer >= modules_.size()) return;
    auto& imports = modules_[importer].imports;
    if (std::find(imports.begin(), imports.end(), imported) == imports.end()) {
        imports.push_back(imported);
    }
}

std::string RegCompiler::module_path(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        if (name.size() >= 3 && name.substr(name.size() - 3) == ".st") {
            return std::string(name);
        }
        return fmt::format("{}.st", name);
    }
    return fmt::format("lib/{}/{}.st", name, name);
}

// Names collected but not numbered yet get consecutive ids in byte order, from
// one above the largest id in use.
void RegCompiler::number_new_classes(uint32_t first_when_empty, bool after_builtins) {
    std::vector<std::string> names;
    for (const CompiledClass& c : classes_) {
        if (!has_class_id(c.name)) names.push_back(c.name);
    }
    std::sort(names.begin(), names.end());
    auto largest = max_class_id();
    uint32_t next = largest ? *largest + 1 : first_when_empty;
    if (after_builtins) next = std::max<uint32_t>(next, kBuiltinClassCount);
    for (const std::string& n : names) {
        set_class_id(n, next++);
    }
}

std::optional<Program> RegCompiler::parse_source(std::string_view text, std::string* lex_error,
                                                 std::string* parse_error) {
    Lexer lexer{std::string(text)};
    LexResult tokens = lexer.tokenize();
    if (!tokens.ok()) {
        *lex_error = debug_string(tokens.error());
        return std::nullopt;
    }
    Parser parser(std::move(tokens.value()));
    ParseResult program = parser.parse_program();
    if (!program.ok()) {
        *parse_error = debug_string(program.error());
        return std::nullopt;
    }
    return std::move(program.value());
}

RegCompiler::Context RegCompiler::save_context() {
    Context saved{take_fn(), std::move(pending_block_name_), block_binding_pending_,
                  std::move(inline_upvalue_names_), current_line_};
    pending_block_name_.reset();
    block_binding_pending_ = false;
    inline_upvalue_names_.clear();
    return saved;
}

void RegCompiler::restore_context(Context saved) {
    restore_fn(std::move(saved.fn));
    pending_block_name_ = std::move(saved.pending_block_name);
    block_binding_pending_ = saved.block_binding_pending;
    inline_upvalue_names_ = std::move(saved.inline_upvalue_names);
    current_line_ = saved.line;
}

void RegCompiler::collect_classes(const Program& program) {
    if (stop_) return;
    try {
        NameSet visited;
        collect_pass(program, visited);
    } catch (CompileStop& stop) {
        stop_ = std::move(stop.message);
    }
}

// One pass over the top-level statements: file-ins and module imports are
// followed (silently skipped when they cannot be read or parsed), class
// definitions and instance-variable forms recorded, and classes named only by
// method definitions created.
void RegCompiler::collect_pass(const Program& program, NameSet& visited) {
    for (const Expr& s : program.statements) {
        if (const Expr* arg = single_keyword_arg(s, "Smalltalk", "fileIn:")) {
            const auto* path = arg->as<ast::String>();
            if (!path || !visited.insert(path->value).second) continue;
            SourceLookup found = resolver_.resolve(path->value);
            if (!found.is_found()) continue;
            std::string lex_error, parse_error;
            auto prog = parse_source(found.text, &lex_error, &parse_error);
            if (!prog) continue;
            collected_files_.insert(source_key(path->value));
            collect_pass(*prog, visited);
            number_new_classes(0, false);
            continue;
        }
        if (const Expr* arg = single_keyword_arg(s, "Module", "import:")) {
            const auto* name = arg->as<ast::String>();
            if (!name || module_names_.count(name->value)) continue;
            std::string path = module_path(name->value);
            if (alias_loaded_module(name->value, path)) continue;
            SourceLookup found = resolver_.resolve(path);
            if (!found.is_found()) continue;
            if (!visited.insert(path).second) continue;
            std::string lex_error, parse_error;
            auto prog = parse_source(found.text, &lex_error, &parse_error);
            if (!prog) continue;
            load_module(name->value, path, found.text, *prog, &visited);
            continue;
        }
        if (const auto* m = s.as<ast::MessageSend>()) {
            const auto* recv = m->receiver->as<ast::Identifier>();
            const auto* kw = std::get_if<ast::KeywordMessage>(&m->message.kind);
            if (!recv || !kw) continue;
            if (kw->parts.size() == 2 && kw->parts[0].first == "subclass:" &&
                kw->parts[1].first == "instanceVariableNames:") {
                if (const auto* name = kw->parts[0].second.as<ast::Symbol>()) {
                    define_class(name->value, recv->name, ivar_names(kw->parts[1].second));
                }
            } else if (kw->parts.size() == 1 && kw->parts[0].first == "instanceVariableNames:") {
                std::vector<std::string> ivars = ivar_names(kw->parts[0].second);
                if (CompiledClass* c = find_class_mut(recv->name)) {
                    // A class of an earlier REPL input takes other variables
                    // as a definition anew does.
                    if (c->origin == ClassOrigin::Session && c->ivars != ivars &&
                        std::find(redefined_.begin(), redefined_.end(), c->name) == redefined_.end()) {
                        redefined_.push_back(c->name);
                    }
                    c->ivars = std::move(ivars);
                } else {
                    CompiledClass nc;
                    nc.name = recv->name;
                    nc.ivars = std::move(ivars);
                    nc.superclass = implied_superclass(recv->name);
                    nc.origin = ClassOrigin::Implied;
                    add_class(std::move(nc));
                }
            }
            continue;
        }
        if (const auto* def = s.as<ast::MethodDef>()) {
            if (!find_class(def->class_name) && !get_builtin_class_id(def->class_name)) {
                CompiledClass c;
                c.name = def->class_name;
                c.superclass = "Object";
                c.origin = ClassOrigin::Implied;
                add_class(std::move(c));
            }
        }
    }
}

namespace {

// Marks a library text (the prelude, a module) while it is collected and
// compiled.
struct LibraryText {
    uint32_t& depth;
    explicit LibraryText(uint32_t& d) : depth(d) { ++depth; }
    ~LibraryText() { --depth; }
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
};

std::string definition_text(const std::optional<std::string>& superclass, std::string_view name,
                            const std::vector<std::string>& ivars) {
    std::string names;
    for (const std::string& v : ivars) {
        if (!names.empty()) names += ' ';
        names += v;
    }
    return fmt::format("{} subclass: #{} instanceVariableNames: '{}'", superclass.value_or("nil"), name,
                       names);
}

}  // namespace

// `superclass subclass: #name instanceVariableNames: '...'`.  The first
// explicit definition of a name stands; it takes the place of an entry that a
// method definition or an instance-variable form made for the name before
// (written earlier in the text), and of what an earlier REPL input defined
// (which counts as a redefinition).  A later definition that disagrees with
// the one standing is reported and ignored.
void RegCompiler::define_class(const std::string& name, const std::string& superclass,
                               std::vector<std::string> ivars) {
    CompiledClass* c = find_class_mut(name);
    // A program's class named like a builtin class that no library text
    // defines: the name stays the builtin class's.
    if (library_depth_ == 0 && get_builtin_class_id(name) && (!c || c->origin == ClassOrigin::Implied)) {
        std::cerr << fmt::format("class {} is a builtin class; the definition as {} is ignored\n", name,
                                 definition_text(superclass, name, ivars));
        return;
    }
    if (!c) {
        // A module's class named like a builtin class is merged into it: the
        // module's map names the builtin class under that name.
        if (auto builtin = get_builtin_class_id(name); builtin && current_module_ < modules_.size()) {
            modules_[current_module_].classes.emplace(name, *builtin);
        }
        CompiledClass nc;
        nc.name = name;
        nc.ivars = std::move(ivars);
        nc.superclass = superclass;
        add_class(std::move(nc));
        return;
    }
    const bool same = c->superclass == superclass && c->ivars == ivars;
    switch (c->origin) {
        case ClassOrigin::Implied:
            break;
        case ClassOrigin::Session:
            if (!same) redefined_.push_back(name);
            break;
        case ClassOrigin::Defined:
            if (!same) {
                std::cerr << fmt::format("class {} is already defined as {}; the definition as {} is ignored\n",
                                         name, definition_text(c->superclass, name, c->ivars),
                                         definition_text(superclass, name, ivars));
            }
            return;
    }
    c->superclass = superclass;
    c->ivars = std::move(ivars);
    c->origin = ClassOrigin::Defined;
}

void RegCompiler::declare_class(std::string name, std::optional<std::string> superclass,
                                std::vector<std::string> ivars, ClassOrigin origin) {
    if (find_class(name)) return;
    CompiledClass c;
    c.name = std::move(name);
    c.superclass = std::move(superclass);
    c.ivars = std::move(ivars);
    c.origin = origin;
    add_class(std::move(c));
}

// The identity of a loaded file: its path made lexically normal, so that two
// spellings of one path ("sub/m", "sub/m.st", "./sub/m") name one file.
std::string RegCompiler::source_key(std::string_view path) {
    return std::filesystem::path(path).lexically_normal().generic_string();
}

// A module name that spells the path of a module loaded already is another
// name of that module: it is registered for it, and nothing is loaded again.
bool RegCompiler::alias_loaded_module(const std::string& name, const std::string& path) {
    auto it = loaded_modules_.find(source_key(path));
    if (it == loaded_modules_.end()) return false;
    module_names_.emplace(name, it->second);
    modules_[it->second].aliases.push_back(name);
    record_import(current_module_, it->second);
    return true;
}

// Registers a module and loads its text: its classes collected and numbered
// while it is the current module, its methods compiled with the module's own
// file name and lines.  Its top-level statements never run.  `visited` is the
// collection pass the import was met in (none for an import compiled at its
// send, which starts a pass of its own).
uint32_t RegCompiler::load_module(const std::string& name, const std::string& path,
                                  std::string_view text, const Program& program, NameSet* visited) {
    const uint32_t m = register_module(name);
    modules_[m].file = source_key(path);
    loaded_modules_.emplace(modules_[m].file, m);
    const uint32_t saved_module = current_module_;
    current_module_ = m;
    {
        LibraryText library(library_depth_);
        Context saved = save_context();
        LoadedSource source(*this, text, path);
        NameSet fresh;
        collect_pass(program, visited ? *visited : fresh);
        number_new_classes(visited ? kBuiltinClassCount : 0, false);
        compile_methods(program);
        restore_context(std::move(saved));
    }
    current_module_ = saved_module;
    record_import(saved_module, m);
    if (stop_) throw CompileStop{*stop_};
    return m;
}

std::vector<RegCompiler::PreludeText> RegCompiler::resolve_prelude() {
    static constexpr const char* kPrelude[] = {"lib/Collections.st", "lib/Core/Core.st"};
    std::vector<PreludeText> texts;
    for (const char* path : kPrelude) {
        SourceLookup found = resolver_.resolve(path);
        if (found.is_found()) {
            texts.push_back(PreludeText{path, path, std::move(found.text)});
        } else if (const EmbeddedFile* f = find_embedded(path)) {
            texts.push_back(PreludeText{path, fmt::format("(embedded) {}", path), std::string(f->text, f->size)});
        }
    }
    return texts;
}

void RegCompiler::compile_prelude(const std::vector<PreludeText>& texts) {
    for (const PreludeText& t : texts) {
        if (stop_) return;
        load_library(t.text, t.name, t.path);
    }
    compile_open_coded_forms();
}

void RegCompiler::preload_stdlib() {
    compile_prelude(resolve_prelude());
}

bool RegCompiler::load_prelude() {
    std::vector<PreludeText> texts = resolve_prelude();
    const std::string_view image = registered_prelude_image();
    bool restored = false;
    if (!image.empty() && !prelude_image_disabled()) {
        // A prelude text is checked as loaded (the embedded one when the
        // resolver has none); any other text as the resolver gives it now.
        auto check = [&](const PreludeInput& input) {
            auto accepts = [&](std::string_view text) {
                const uint64_t h = prelude_text_hash(text);
                return input.found && std::find(input.hashes.begin(), input.hashes.end(), h) != input.hashes.end();
            };
            for (const PreludeText& t : texts) {
                if (t.path == input.path) return accepts(t.text);
            }
            SourceLookup found = resolver_.resolve(input.path);
            return found.is_found() ? accepts(found.text) : !input.found;
        };
        restored = PreludeImage::restore(image, *this, symbols_, check);
    }
    if (!restored) compile_prelude(texts);
    if (prelude_log_enabled()) {
        std::cerr << (restored ? "[prelude] restored from the image\n" : "[prelude] compiled from source\n");
    }
    return restored;
}

void RegCompiler::load_library_source(std::string_view text, std::string_view name) {
    load_library(text, name, std::string(name));
}

void RegCompiler::load_library(std::string_view text, std::string_view name, std::string file) {
    if (stop_) return;
    std::string lex_error, parse_error;
    auto program = parse_source(text, &lex_error, &parse_error);
    if (!program) {
        report_load_error("stdlib", name, lex_error, parse_error);
        return;
    }
    LoadedSource source(*this, text, std::move(file));
    LibraryText library(library_depth_);
    try {
        NameSet visited;
        collect_pass(*program, visited);
        number_new_classes(kBuiltinClassCount, true);
        compile_methods(*program);
    } catch (CompileStop& stop) {
        stop_ = std::move(stop.message);
    }
}

// All instance variables of a class, inherited ones first.  A superclass
// cycle ends the walk at the first name seen twice.
std::vector<std::string> RegCompiler::get_all_ivars(std::string_view class_name) const {
    std::vector<const CompiledClass*> chain;
    NameSet seen;
    const CompiledClass* c = find_class(class_name);
    while (c && seen.insert(c->name).second) {
        chain.push_back(c);
        if (!c->superclass) break;
        c = find_class(*c->superclass);
    }
    std::vector<std::string> ivars;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        ivars.insert(ivars.end(), (*it)->ivars.begin(), (*it)->ivars.end());
    }
    return ivars;
}

std::optional<uint32_t> RegCompiler::resolve_class(std::string_view name) const {
    std::string key(name);
    if (current_module_ < modules_.size()) {
        const CompilerModule& cur = modules_[current_module_];
        if (auto it = cur.classes.find(key); it != cur.classes.end()) return it->second;
        for (uint32_t idx : cur.imports) {
            if (idx >= modules_.size()) continue;
            const CompilerModule& m = modules_[idx];
            if (!m.exports.empty() && !m.exports.count(key)) continue;
            if (auto it = m.classes.find(key); it != m.classes.end()) return it->second;
        }
    }
    if (auto b = get_builtin_class_id(name)) return b;
    if (auto it = class_ids_.find(key); it != class_ids_.end()) return it->second;
    return std::nullopt;
}

std::optional<uint32_t> RegCompiler::resolve_qualified_class(std::string_view module,
                                                             std::string_view name) const {
    auto it = module_names_.find(std::string(module));
    if (it == module_names_.end() || it->second >= modules_.size()) return std::nullopt;
    const CompilerModule& m = modules_[it->second];
    std::string key(name);
    if (!m.exports.empty() && !m.exports.count(key)) return std::nullopt;
    auto c = m.classes.find(key);
    if (c != m.classes.end()) return c->second;
    return std::nullopt;
}

}  // namespace morlix

// --- Compile-time Module and Smalltalk messages ------------------------------
//
// These act while compiling: they register modules, load, parse and compile
// other source texts, and leave nil (or the value of the loaded statements) in
// a register.  Problems are one line on standard error and never stop the
// compilation.  The second compilation that only learns the other way's
// register windows (with_one_window) makes the nil and nothing else: the
// first one acted already.

namespace morlix {

Reg RegCompiler::compile_module_name(const Message& message) {
    const Expr& arg = std::get<ast::KeywordMessage>(message.kind).parts[0].second;
    if (other_way_) return load_nil_fresh();
    if (const auto* s = arg.as<ast::String>()) {
        current_module_ = register_module(s->value);
    } else {
        std::cerr << "Module name: name must be a string literal\n";
    }
    return load_nil_fresh();
}

Reg RegCompiler::compile_module_export(const Message& message) {
    const Expr& arg = std::get<ast::KeywordMessage>(message.kind).parts[0].second;
    if (other_way_) return load_nil_fresh();
    if (const auto* a = arg.as<ast::ArrayLiteral>(); a && current_module_ < modules_.size()) {
        for (const Expr& e : a->elements) {
            if (const auto* sym = e.as<ast::Symbol>()) {
                modules_[current_module_].exports.insert(sym->value);
            }
        }
    }
    return load_nil_fresh();
}

Reg RegCompiler::compile_module_import(const Message& message) {
    const Expr& arg = std::get<ast::KeywordMessage>(message.kind).parts[0].second;
    const auto* name = arg.as<ast::String>();
    if (other_way_) return load_nil_fresh();
    if (!name) {
        std::cerr << "Module import: module name must be a string literal\n";
        return load_nil_fresh();
    }
    if (module_names_.count(name->value)) {
        return load_nil_fresh();
    }
    std::string path = module_path(name->value);
    if (alias_loaded_module(name->value, path)) {
        return load_nil_fresh();
    }
    SourceLookup found = resolver_.resolve(path);
    if (!found.is_found()) {
        std::cerr << fmt::format("Module import: cannot find module '{}'\n", name->value);
        return load_nil_fresh();
    }
    std::string lex_error, parse_error;
    auto program = parse_source(found.text, &lex_error, &parse_error);
    if (!program) {
        report_load_error("Module import", path, lex_error, parse_error);
        return load_nil_fresh();
    }
    const uint32_t m = load_module(name->value, path, found.text, *program, nullptr);
    record_exports(*program, m);
    return load_nil_fresh();
}

void RegCompiler::record_exports(const Program& program, uint32_t module) {
    for (const Expr& s : program.statements) {
        const Expr* exported = single_keyword_arg(s, "Module", "export:");
        const auto* a = exported ? exported->as<ast::ArrayLiteral>() : nullptr;
        for (std::size_t i = 0; a && i < a->elements.size(); ++i) {
            if (const auto* sym = a->elements[i].as<ast::Symbol>()) {
                modules_[module].exports.insert(sym->value);
            }
        }
    }
}

// A filed-in file's classes and methods, compiled once per file; its
// top-level statements never run.
Reg RegCompiler::compile_file_in(const Message& message) {
    const Expr& arg = std::get<ast::KeywordMessage>(message.kind).parts[0].second;
    const auto* path = arg.as<ast::String>();
    if (other_way_) return load_nil_fresh();
    if (!path) {
        std::cerr << "fileIn: path must be a string literal\n";
        return load_nil_fresh();
    }
    const std::string key = source_key(path->value);
    if (filed_in_.count(key)) {
        return load_nil_fresh();
    }
    SourceLookup found = resolver_.resolve(path->value);
    if (found.is_error()) {
        std::cerr << fmt::format("fileIn: cannot read {}: {}\n", path->value, found.text);
        return load_nil_fresh();
    }
    if (!found.is_found()) {
        std::cerr << fmt::format("fileIn: cannot find {}\n", path->value);
        return load_nil_fresh();
    }
    std::string lex_error, parse_error;
    auto program = parse_source(found.text, &lex_error, &parse_error);
    if (!program) {
        report_load_error("fileIn", path->value, lex_error, parse_error);
        return load_nil_fresh();
    }
    filed_in_.insert(key);
    {
        Context saved = save_context();
        LoadedSource source(*this, found.text, path->value);
        // A file the collection pass has read is not collected again (its
        // definitions would be compared with themselves).
        if (collected_files_.insert(key).second) {
            NameSet visited;
            collect_pass(*program, visited);
            number_new_classes(0, false);
        }
        compile_methods(*program);
        restore_context(std::move(saved));
    }
    if (stop_) throw CompileStop{*stop_};
    return load_nil_fresh();
}

void RegCompiler::report_load_error(std::string_view prefix, std::string_view path,
                                    const std::string& lex_error, const std::string& parse_error) {
    if (!lex_error.empty()) {
        std::cerr << fmt::format("{}: lex error in {}: {}\n", prefix, path, lex_error);
    } else {
        std::cerr << fmt::format("{}: parse error in {}: {}\n", prefix, path, parse_error);
    }
}

}  // namespace morlix
