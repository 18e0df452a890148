// Message sends with compile-time receivers: builtin service classes, the
// grammar, array and plug-in instructions, super sends, self-calls of a block
// being defined, and the entry of the collection idioms.  Everything else
// compiles its receiver and goes on in compile_message_on_reg.
#include <algorithm>
#include <array>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

const ast::KeywordMessage* keyword_of(const Message& m) {
    return std::get_if<ast::KeywordMessage>(&m.kind);
}

const ast::UnaryMessage* unary_of(const Message& m) {
    return std::get_if<ast::UnaryMessage>(&m.kind);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), s) != options.end();
}

// Class id of a builtin service class message sent straight to its class, or
// nothing when the message is not one of those forms.
std::optional<uint32_t> service_class_id(const std::string& receiver, const Message& m,
                                         std::optional<uint32_t> path_id) {
    std::string sel = m.selector();
    bool kw = keyword_of(m) != nullptr;
    bool unary = unary_of(m) != nullptr;
    if (receiver == "Csv" && kw && sel == "parse:") return 29;
    if (receiver == "Env" && (kw || unary)) return 20;
    if (receiver == "File" && kw) return 34;
    if (receiver == "Yaml" && kw && sel == "parse:") return 27;
    if (receiver == "Toml" && kw && sel == "parse:") return 28;
    if (receiver == "Sha2" && kw && one_of(sel, {"sha256:", "sha512:", "hash256:", "hash512:"})) {
        return 31;
    }
    if (receiver == "Hmac" && kw && sel == "sha256:key:") return 40;
    if (receiver == "Http" && kw &&
        one_of(sel, {"get:", "delete:", "put:body:", "post:body:", "get:headers:",
                     "delete:headers:", "put:body:headers:", "post:body:headers:"})) {
        return 24;
    }
    if (receiver == "Path" && kw && path_id) return path_id;
    if (receiver == "Base64" && kw && one_of(sel, {"encode:", "decode:"})) return 30;
    if (receiver == "Sqlite" && kw && one_of(sel, {"open:", "openWith:"})) return 22;
    if (receiver == "Random" && ((kw && sel == "nextInt:") || (unary && sel == "next"))) {
        return 37;
    }
    if (receiver == "DateTime" && ((unary && sel == "now") || (kw && sel == "parse:"))) {
        return 32;
    }
    if (receiver == "Template" && kw && sel == "render:with:") return 48;
    if (receiver == "Process" && kw && one_of(sel, {"run:args:", "output:args:"})) return 33;
    if (receiver == "Stdin" && unary && sel == "readAll") return 25;
    return std::nullopt;
}

}  // namespace

Reg RegCompiler::load_nil_fresh() {
    Reg d = ra().alloc();
    emit(opcode::abc(Op::LOADNIL, d, 0, 0));
    return d;
}

Reg RegCompiler::compile_message_send(const Expr& receiver, const Message& message) {
    if (auto* id = receiver.as<ast::Identifier>()) {
        if (auto r = compile_named_receiver_send(id->name, message)) {
            return *r;
        }
        // A block assigned to a variable calling itself through that variable.
        const auto* kw = keyword_of(message);
        if (pending_block_name_ && *pending_block_name_ == id->name && kw &&
            kw->parts.size() == 1 && kw->parts[0].first == "value:") {
            Reg a = compile_expr(kw->parts[0].second);
            Reg d = ra().alloc();
            emit(opcode::abc(Op::SELFCALL, d, a, 1));
            ra().free(a);
            return d;
        }
    }
    if (auto r = compile_literal_block_loop(receiver, message)) {
        return *r;
    }
    if (auto r = compile_collection_idiom(receiver, message)) {
        return *r;
    }
    Reg r = compile_expr(receiver);
    return compile_message_on_reg(r, message);
}

std::optional<Reg> RegCompiler::compile_named_receiver_send(const std::string& name,
                                                            const Message& message) {
    // Every receiver compiled specially below is super or a capitalized class
    // name; most receivers are neither.
    if (name != "super" && (name.empty() || name[0] < 'A' || name[0] > 'Z')) return std::nullopt;
    const auto* kw = keyword_of(message);
    std::string sel = message.selector();
    if (name == "Grammar" && kw) {
        if (auto r = compile_grammar_send(message)) return r;
    }
    std::optional<uint32_t> path_id;
    if (name == "Path") {
        path_id = resolve_class("Path");
    }
    if (service_class_id(name, message, path_id)) {
        return compile_service_class_send(name, message);
    }
    if (name == "Sqlite" && kw && sel == "open:do:") {
        return compile_sqlite_open_do(message);
    }
    if (name == "Module" && kw && kw->parts.size() == 1) {
        if (sel == "name:") return compile_module_name(message);
        if (sel == "import:") return compile_module_import(message);
        if (sel == "export:") return compile_module_export(message);
    }
    if (name == "Plugin") {
        if (auto r = compile_plugin_builtin(message)) return r;
    }
    if (name == "Smalltalk" && kw && sel == "fileIn:") {
        return compile_file_in(message);
    }
    if (name == "Array" && kw) {
        if (auto r = compile_array_builtin(message)) return r;
    }
    if (name == "super") {
        return compile_super_send(message);
    }
    return std::nullopt;
}

std::optional<Reg> RegCompiler::compile_service_class_send(const std::string& name,
                                                           const Message& message) {
    std::optional<uint32_t> path_id;
    if (name == "Path") {
        path_id = resolve_class("Path");
    }
    uint32_t class_id = *service_class_id(name, message, path_id);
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
        emit(opcode::abc(Op::PRIMITIVE, base, 237, 1));
        ra().free(t);
        ra().free(p);
        ra().free_consecutive(base + 1, 2);
        return base;
    }
    return std::nullopt;
}

Reg RegCompiler::compile_sqlite_open_do(const Message& message) {
    const auto& parts = keyword_of(message)->parts;
    RegAlloc& al = ra();
    Reg p = compile_expr(parts[0].second);
    Reg b = compile_expr(parts[1].second);
    Reg h = ra().alloc_consecutive(2);
    emit(opcode::abc(Op::MOVE, h, b, 0));
    ra().free(b);
    Reg s = ra().alloc_consecutive(2);
    emit(opcode::abx(Op::LOADCLASS, s, 22));
    emit(opcode::abc(Op::MOVE, s + 1, p, 0));
    ra().free(p);
    emit(opcode::abc(Op::SEND, h + 1, s, selector_constant("open:", 1)));
    ra().free_consecutive(s, 2);
    Reg d = al.alloc();
    emit(opcode::abc(Op::CALLBLOCK, d, h, 1));
    ra().free_consecutive(h, 2);
    return d;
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
        emit(opcode::abc(Op::EXTENDED, 30, d, e));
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
        emit(opcode::abc(Op::EXTENDED, n == 2 ? 31 : 32, d, base));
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
        emit(opcode::abc(Op::EXTENDED, 42, d, 0));
        return d;
    }
    const auto* kw = keyword_of(message);
    if (!kw) {
        return std::nullopt;
    }
    if (sel == "load:" || sel == "functions:") {
        Reg n = compile_expr(kw->parts[0].second);
        Reg d = ra().alloc();
        emit(opcode::abc(Op::EXTENDED, sel == "load:" ? 40 : 43, d, n));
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
        emit(opcode::abc(Op::EXTENDED, 41, d, base));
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
