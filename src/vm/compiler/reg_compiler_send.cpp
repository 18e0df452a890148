// Message sends with compile-time receivers: builtin service classes, the
// grammar, array and plug-in instructions, super sends, self-calls of a block
// being defined, and the entry of the collection idioms.  Everything else
// compiles its receiver and goes on in compile_message_on_reg.
#include <algorithm>
#include <array>

#include "vm/interp/opcode.hpp"
#include "vm/interp/open_coded.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

const ast::KeywordMessage* keyword_of(const Message& m) {
    return std::get_if<ast::KeywordMessage>(&m.kind);
}

const ast::UnaryMessage* unary_of(const Message& m) {
    return std::get_if<ast::UnaryMessage>(&m.kind);
}

// What a message to a receiver named in the source compiles to.
enum class NamedForm : uint8_t {
    Service,         // LOADCLASS of the row's class, then SEND
    ServiceInScope,  // the same with the class the name resolves to where it is sent
    Grammar,
    ModuleName,
    ModuleImport,
    ModuleExport,
    Plugin,
    FileIn,
    ArrayBuiltin,
    Super,
};

// Messages to a receiver named in the source that compile to fixed code.
// `selectors` lists the selectors of the row, separated by spaces; "*:"
// stands for every keyword selector, "*" for every unary or keyword selector
// and "**" for every selector.  "*:" and "*" leave out the selectors that
// the compiler writes in line whatever the receiver (vm/interp/open_coded.hpp:
// class, isNil, ifTrue:, at:, ...): those compile alike whether the class is
// named or held in a variable, and a class that binds one to a primitive
// names it in a row of its own (Env at:, which perform: sends too).  The
// first row that matches decides; a message that no row takes compiles as an
// ordinary send.  (Path is taken only where the name resolves to a class.)
struct NamedSend {
    std::string_view receiver;
    std::string_view selectors;
    NamedForm form;
    uint32_t class_id = 0;  // Service: the class loaded
};

constexpr NamedSend kNamedSends[] = {
    {"Grammar", "from: findAll:in: from:parser:", NamedForm::Grammar},
    {"Csv", "parse:", NamedForm::Service, kClassCsv},
    {"Env", "at: at:put:", NamedForm::Service, kClassEnv},
    {"Env", "*", NamedForm::Service, kClassEnv},
    {"File", "*:", NamedForm::Service, kClassFile},
    {"Yaml", "parse:", NamedForm::Service, kClassYaml},
    {"Toml", "parse:", NamedForm::Service, kClassToml},
    {"Sha2", "sha256: sha512: hash256: hash512:", NamedForm::Service, kClassSha2},
    {"Hmac", "sha256:key:", NamedForm::Service, kClassHmac},
    {"Http", "get: delete: put:body: post:body:", NamedForm::Service, kClassHttp},
    {"Http", "get:headers: delete:headers: put:body:headers: post:body:headers:", NamedForm::Service, kClassHttp},
    {"Path", "*:", NamedForm::ServiceInScope},
    {"Base64", "encode: decode:", NamedForm::Service, kClassBase64},
    {"Sqlite", "open: openWith: open:do:", NamedForm::Service, kClassSqlite},
    {"Random", "nextInt: next", NamedForm::Service, kClassRandom},
    {"DateTime", "now parse:", NamedForm::Service, kClassDateTime},
    {"Template", "render:with:", NamedForm::Service, kClassTemplate},
    {"Process", "run:args: output:args:", NamedForm::Service, kClassProcess},
    {"Stdin", "readAll", NamedForm::Service, kClassStdin},
    {"Module", "name:", NamedForm::ModuleName},
    {"Module", "import:", NamedForm::ModuleImport},
    {"Module", "export:", NamedForm::ModuleExport},
    {"Plugin", "list load: functions: call:function:args:", NamedForm::Plugin},
    {"Smalltalk", "fileIn:", NamedForm::FileIn},
    {"Array", "new: with: with:with: with:with:with:", NamedForm::ArrayBuiltin},
    {"super", "**", NamedForm::Super},
};

// Whether the compiler writes `selector` in line by its text alone.
bool open_coded(std::string_view selector) {
    return std::any_of(std::begin(kOpenSelRows), std::end(kOpenSelRows),
                       [&](const OpenSelRow& row) { return row.text == selector; });
}

// Whether `message` is one of `selectors` (see NamedSend).
bool selector_matches(std::string_view selectors, const Message& message) {
    const bool kw = keyword_of(message) != nullptr;
    if (selectors == "**") return true;
    const std::string sel = message.selector();
    if (selectors == "*:") return kw && !open_coded(sel);
    if (selectors == "*") return (kw || unary_of(message) != nullptr) && !open_coded(sel);
    while (!selectors.empty()) {
        const std::size_t space = selectors.find(' ');
        if (selectors.substr(0, space) == sel) return true;
        if (space == std::string_view::npos) break;
        selectors.remove_prefix(space + 1);
    }
    return false;
}

const NamedSend* find_named_send(std::string_view receiver, const Message& message) {
    for (const NamedSend& row : kNamedSends) {
        if (row.receiver == receiver && selector_matches(row.selectors, message)) return &row;
    }
    return nullptr;
}

}  // namespace

Reg RegCompiler::load_nil_fresh() {
    Reg d = ra().alloc();
    emit(opcode::abc(Op::LOADNIL, d, 0, 0));
    return d;
}

Reg RegCompiler::compile_message_send(const Expr& receiver, const Message& message,
                                      std::optional<Reg> into) {
    if (auto* id = receiver.as<ast::Identifier>()) {
        if (auto r = compile_named_receiver_send(id->name, message)) {
            return *r;
        }
        if (auto r = compile_self_call(id->name, message)) {
            return *r;
        }
    }
    if (auto r = compile_literal_block_loop(receiver, message)) {
        return *r;
    }
    if (auto r = compile_collection_idiom(receiver, message)) {
        return *r;
    }
    if (auto r = compile_chained_if(receiver, message, into)) {
        return *r;
    }
    Reg r = compile_expr(receiver);
    return compile_message_on_reg(r, message, false, into);
}

// A block assigned to a variable calling itself through that variable (an
// outer variable of the block): SELFCALL re-enters the running block while
// the variable still holds it, and otherwise hands the variable's value to
// the `value:` send that follows it, which then runs as it would alone.
std::optional<Reg> RegCompiler::compile_self_call(const std::string& name, const Message& message) {
    const auto* kw = keyword_of(message);
    if (plain || !pending_block_name_ || *pending_block_name_ != name || !kw || kw->parts.size() != 1 ||
        kw->parts[0].first != "value:" || ra().get_local(name)) {
        return std::nullopt;
    }
    const std::optional<uint8_t> slot = ra().get_or_create_upvalue(name);
    if (!slot) return std::nullopt;
    const Reg w = ra().alloc_consecutive(2);
    compile_expr_into(kw->parts[0].second, static_cast<Reg>(w + 1));
    const Reg d = ra().alloc();
    emit(opcode::abc(Op::SELFCALL, d, w, *slot));
    emit(opcode::abc(Op::SEND, d, w, selector_constant("value:", 1)));
    ra().free_consecutive(w, 2);
    return d;
}

bool RegCompiler::named_receiver_takes(const std::string& name, const Message& message) const {
    // Every receiver compiled specially is super or a capitalized class
    // name; most receivers are neither.
    if (name != "super" && (name.empty() || name[0] < 'A' || name[0] > 'Z')) return false;
    const NamedSend* row = find_named_send(name, message);
    return row && (row->form != NamedForm::ServiceInScope || resolve_class(name));
}

std::optional<Reg> RegCompiler::compile_named_receiver_send(const std::string& name,
                                                            const Message& message) {
    if (!named_receiver_takes(name, message)) return std::nullopt;
    const NamedSend* row = find_named_send(name, message);
    switch (row->form) {
        case NamedForm::Service: return compile_service_class_send(name, message, row->class_id);
        case NamedForm::ServiceInScope: return compile_service_class_send(name, message, *resolve_class(name));
        case NamedForm::Grammar: return compile_grammar_send(message);
        case NamedForm::ModuleName: return compile_module_name(message);
        case NamedForm::ModuleImport: return compile_module_import(message);
        case NamedForm::ModuleExport: return compile_module_export(message);
        case NamedForm::Plugin: return compile_plugin_builtin(message);
        case NamedForm::FileIn: return compile_file_in(message);
        case NamedForm::ArrayBuiltin: return compile_array_builtin(message);
        case NamedForm::Super: return compile_super_send(message);
    }
    return std::nullopt;
}

Reg RegCompiler::compile_service_class_send(const std::string& name, const Message& message,
                                            uint32_t class_id) {
    std::vector<const Expr*> args = message.args();
    unsigned n = static_cast<unsigned>(args.size());
    bool plain = name == "Env" && unary_of(message);
    RegAlloc& al = ra();
    Reg base = plain ? al.alloc() : al.alloc_consecutive(n + 1);
    emit(opcode::abx(Op::LOADCLASS, base, class_id));
    for (unsigned i = 0; i < n; ++i) {
        Reg r = compile_expr(*args[i]);
        emit(opcode::abc(Op::MOVE, base + 1 + i, r, 0));
        ra().free(r);
    }
    uint8_t k = selector_constant(message.selector(), n);
    Reg d = ra().alloc();
    emit(opcode::abc(Op::SEND, d, base, k));
    if (plain) {
        ra().free(base);
    } else {
        ra().free_consecutive(base, n + 1);
    }
    return d;
}

std::optional<Reg> RegCompiler::compile_grammar_send(const Message& message) {
    const auto& parts = keyword_of(message)->parts;
    std::string sel = message.selector();
    if (sel == "from:") {
        Reg g = compile_expr(parts[0].second);
        Reg d = ra().alloc();
        emit(opcode::abc(Op::GRAMMARFROM, d, g, 0));
        ra().free(g);
        return d;
    }
    if (sel == "findAll:in:") {
        Reg r = compile_expr(parts[0].second);
        Reg t = compile_expr(parts[1].second);
        Reg d = ra().alloc();
        emit(opcode::abc(Op::GRAMMARFIND, d, r, t));
        ra().free(r);
        ra().free(t);
        return d;
    }
    if (sel == "from:parser:") {
        Reg g = compile_expr(parts[0].second);
        Reg p = compile_expr(parts[1].second);
        Reg t = ra().alloc();
        emit(opcode::abc(Op::GRAMMARFROM, t, g, 0));
        ra().free(g);
        Reg base = ra().alloc_consecutive(3);
        emit(opcode::abc(Op::MOVE, base + 1, t, 0));
        emit(opcode::abc(Op::MOVE, base + 2, p, 0));
        constexpr PrimOperand kSetParserKind = PrimId::grammar_set_parser_kind;
        emit(opcode::abc(Op::PRIMITIVE, base, kSetParserKind.value, 1));
        ra().free(t);
        ra().free(p);
        ra().free_consecutive(base + 1, 2);
        return base;
    }
    return std::nullopt;
}

std::optional<Reg> RegCompiler::compile_array_builtin(const Message& message) {
    const auto& parts = keyword_of(message)->parts;
    std::string sel = message.selector();
    if (sel == "new:") {
        Reg s = compile_expr(parts[0].second);
        Reg d = ra().alloc();
        emit(opcode::abc(Op::NEWARR, d, s, 0));
        ra().free(s);
        return d;
    }
    if (sel == "with:") {
        Reg e = compile_expr(parts[0].second);
        Reg d = ra().alloc();
        emit(opcode::extended(Ext::ARRAY1, d, e));
        ra().free(e);
        return d;
    }
    if (sel == "with:with:" || sel == "with:with:with:") {
        unsigned n = static_cast<unsigned>(parts.size());
        Reg base = ra().alloc_consecutive(n);
        for (unsigned i = 0; i < n; ++i) {
            Reg e = compile_expr(parts[i].second);
            emit(opcode::abc(Op::MOVE, base + i, e, 0));
            ra().free(e);
        }
        Reg d = ra().alloc();
        emit(opcode::extended(n == 2 ? Ext::ARRAY2 : Ext::ARRAY3, d, base));
        ra().free_consecutive(base, n);
        return d;
    }
    return std::nullopt;
}

std::optional<Reg> RegCompiler::compile_plugin_builtin(const Message& message) {
    std::string sel = message.selector();
    if (unary_of(message)) {
        if (sel != "list") return std::nullopt;
        Reg d = ra().alloc();
        emit(opcode::extended(Ext::PLUGINLIST, d, 0));
        return d;
    }
    const auto* kw = keyword_of(message);
    if (!kw) {
        return std::nullopt;
    }
    if (sel == "load:" || sel == "functions:") {
        Reg n = compile_expr(kw->parts[0].second);
        Reg d = ra().alloc();
        emit(opcode::extended(sel == "load:" ? Ext::PLUGINLOAD : Ext::PLUGINFUNCTIONS, d, n));
        ra().free(n);
        return d;
    }
    if (sel == "call:function:args:") {
        std::array<Reg, 3> v{};
        for (unsigned i = 0; i < 3; ++i) {
            v[i] = compile_expr(kw->parts[i].second);
        }
        Reg base = ra().alloc_consecutive(3);
        for (unsigned i = 0; i < 3; ++i) {
            emit(opcode::abc(Op::MOVE, base + i, v[i], 0));
        }
        for (Reg r : v) {
            ra().free(r);
        }
        Reg d = ra().alloc();
        emit(opcode::extended(Ext::PLUGINCALL, d, base));
        ra().free_consecutive(base, 3);
        return d;
    }
    return std::nullopt;
}

Reg RegCompiler::compile_super_send(const Message& message) {
    Reg s = ra().alloc();
    emit(opcode::abc(Op::LOADSELF, s, 0, 0));
    std::vector<const Expr*> args = message.args();
    unsigned n = static_cast<unsigned>(args.size());
    if (n == 0) {
        uint8_t k = selector_constant(message.selector(), 0);
        Reg d = ra().alloc();
        emit(opcode::abc(Op::SUPERSEND, d, s, k));
        ra().free(s);
        return d;
    }
    Reg base = ra().alloc_consecutive(n + 1);
    if (s != base) {
        emit(opcode::abc(Op::MOVE, base, s, 0));
        ra().free(s);
    }
    for (unsigned i = 0; i < n; ++i) {
        Reg r = compile_expr(*args[i]);
        if (r != base + 1 + i) {
            emit(opcode::abc(Op::MOVE, base + 1 + i, r, 0));
            ra().free(r);
        }
    }
    uint8_t k = selector_constant(message.selector(), n);
    Reg d = ra().alloc();
    emit(opcode::abc(Op::SUPERSEND, d, base, k));
    ra().free_consecutive(base, n + 1);
    return d;
}

}  // namespace morlix
