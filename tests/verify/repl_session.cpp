#include "repl_session.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "repl/line_reader.hpp"
#include "repl/repl.hpp"
#include "text/utf8.hpp"
#include "verifier.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/classes.hpp"
#include "vm/program/plain_run.hpp"
#include "vm/program/runner.hpp"
#include "vm/program/source_resolvers.hpp"

namespace morlix::verify {

namespace {

// What the prelude's functions look like in a compilation that loads it:
// the file each came from and its length, methods and blocks in order.
struct PreludeShape {
    std::vector<std::pair<SourceName, std::size_t>> methods, blocks;
};

// Loads the prelude as an input's compiler does (the image when it serves,
// the source otherwise) in a compiler of its own.
PreludeShape prelude_shape() {
    SymbolTable symbols;
    std::unique_ptr<ChainResolver> resolver = make_default_resolver_chain();
    RegCompiler c(symbols, *resolver);
    c.globals_mode = true;
    runner::bind_builtin_class_ids(c);
    c.load_prelude();
    PreludeShape shape;
    for (const RegMethod& m : c.methods) shape.methods.emplace_back(m.source_file, m.code.size());
    for (const RegMethod& m : c.block_methods) shape.blocks.emplace_back(m.source_file, m.code.size());
    return shape;
}

bool starts_alike(const std::vector<RegMethod>& functions, const std::vector<std::pair<SourceName, std::size_t>>& shape) {
    if (functions.size() < shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (!(functions[k].source_file == shape[k].first) || functions[k].code.size() != shape[k].second) return false;
    }
    return true;
}

// An input's own functions and records, copied out of its compiler.
struct Captured {
    uint32_t first_line = 0, last_line = 0;
    std::optional<RegMethod> main;
    std::vector<RegMethod> methods, blocks;
    // Indices made relative to `methods` and `blocks`.
    std::vector<FunctionRecord> records;
    // CLOSURE Bx makes blocks[Bx - 1 - block_base].
    uint32_t block_base = 0;
    std::unordered_map<uint32_t, std::string> class_names;
    // The largest symbol id the functions name (a selector, a method's
    // own selector), plus one.
    std::size_t symbols_needed = 0;
};

std::size_t symbols_named(const RegMethod& m) {
    std::size_t need = m.selector_id + 1;
    for (const NanValue& k : m.constants) {
        if (k.is_symbol()) need = std::max<std::size_t>(need, std::size_t(k.as_symbol()) + 1);
    }
    return need;
}

class Recorder : public BindingRecorder {
public:
    Recorder(PreludeShape prelude, ReplSessionResult& result, const ReplSessionOptions& options)
        : prelude_(std::move(prelude)),
          result_(result),
          options_(options),
          saved_(RegCompiler::set_binding_recorder(this)) {}
    ~Recorder() override { RegCompiler::set_binding_recorder(saved_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The lines of the input being evaluated.
    uint32_t first_line = 0, last_line = 0;

    void compiled(const RegCompiler& c, const RegMethod* main) override {
        Captured k;
        k.first_line = first_line;
        k.last_line = last_line;
        // Until an input has compiled, each input's compiler loads the
        // prelude first; the prelude's functions are known by their files
        // and lengths, which no input's function shares.
        std::size_t first_method = 0, first_block = 0;
        if (starts_alike(c.methods, prelude_.methods) && starts_alike(c.block_methods, prelude_.blocks)) {
            first_method = prelude_.methods.size();
            first_block = prelude_.blocks.size();
        } else if (!prelude_loaded_) {
            add_problem(fmt::format("lines {}-{}: the compilation does not start with the prelude's functions",
                                    first_line, last_line));
            return;
        }
        if (main) prelude_loaded_ = true;
        if (main) k.main = *main;
        k.methods.assign(c.methods.begin() + long(first_method), c.methods.end());
        k.blocks.assign(c.block_methods.begin() + long(first_block), c.block_methods.end());
        k.block_base = c.main_method_index + uint32_t(first_block);
        for (const FunctionRecord& r : c.binding_records()) {
            FunctionRecord copy;
            if (r.kind == FunctionRecord::Kind::Method) {
                if (r.index < first_method) continue;
                copy = r;
                copy.index = uint32_t(r.index - first_method);
            } else if (r.kind == FunctionRecord::Kind::Block) {
                if (r.index < first_block) continue;
                copy = r;
                copy.index = uint32_t(r.index - first_block);
            } else {
                copy = r;
            }
            k.records.push_back(std::move(copy));
        }
        for (uint32_t id = 0; id < kBuiltinClassCount; ++id) k.class_names[id] = builtin_class_name(id);
        for (const std::string& n : c.class_names()) {
            if (auto id = c.resolve_class(n)) k.class_names[*id] = n;
        }
        if (k.main) k.symbols_needed = symbols_named(*k.main);
        for (const auto* list : {&k.methods, &k.blocks}) {
            for (const RegMethod& m : *list) k.symbols_needed = std::max(k.symbols_needed, symbols_named(m));
        }
        pending_.push_back(std::move(k));
    }

    // Verifies the waiting compilations whose symbols `names` holds (the
    // session's table as the VM last received it).  With `at_end`, the
    // others too, without the checks that need their names.
    void verify_ready(const std::vector<std::string>& names, bool at_end) {
        SymbolTable symbols;
        for (const std::string& n : names) symbols.intern(n);
        if (symbols.size() != names.size()) {
            add_problem("the session's symbol names repeat a name");
            return;
        }
        while (!pending_.empty()) {
            Captured& k = pending_.front();
            const bool known = k.symbols_needed <= symbols.size();
            if (!known && !at_end) break;
            if (!known) {
                add_problem(fmt::format("lines {}-{}: verified without the names of its selectors", k.first_line,
                                        k.last_line));
            }
            verify(k, symbols, known);
            pending_.erase(pending_.begin());
        }
    }

    bool waiting() const { return !pending_.empty(); }

private:
    void add_problem(const std::string& text) {
        if (!result_.problem.empty()) result_.problem += "\n";
        result_.problem += text;
    }

    void verify(Captured& k, const SymbolTable& symbols, bool symbols_known) {
        const RegMethod* main = k.main ? &*k.main : nullptr;
        auto class_name = [&](uint32_t id) {
            auto it = k.class_names.find(id);
            return it != k.class_names.end() ? it->second : fmt::format("Class#{}", id);
        };
        std::vector<NamedFunction> functions =
            name_functions(main, k.blocks, k.methods, symbols, class_name, 0, 0, k.block_base);
        attach_records(functions, k.records, main, k.blocks, k.methods);
        ReplCompilation out;
        out.first_line = k.first_line;
        out.last_line = k.last_line;
        out.compiled = main != nullptr;
        for (const NamedFunction& f : functions) {
            out.functions.push_back(f.name);
            // The functions and records are this harness's copies.
            if (options_.tamper) {
                options_.tamper(k.first_line, f.name, const_cast<RegMethod&>(*f.method), const_cast<FunctionRecord*>(f.record));
            }
        }
        Surroundings s;
        s.blocks = &k.blocks;
        s.block_base = k.block_base;
        s.symbols = symbols_known ? &symbols : nullptr;
        out.report = verify_all(functions, s, &out.findings);
        if (options_.each) options_.each(out);
        result_.compilations.push_back(std::move(out));
    }

    const PreludeShape prelude_;
    ReplSessionResult& result_;
    const ReplSessionOptions& options_;
    BindingRecorder* saved_;
    bool prelude_loaded_ = false;
    std::vector<Captured> pending_;
};

}  // namespace

ReplSessionResult verify_repl_session(std::FILE* in, const ReplSessionOptions& options) {
    ReplSessionResult result;
    result.plain = plain_run_requested();
    Recorder recorder(prelude_shape(), result, options);
    repl::ReplSession session;
    std::unique_ptr<repl::LineReader> reader = repl::make_plain_reader(in, nullptr);
    auto settle = [&](const repl::ReplSession::Step& step) {
        using Kind = repl::ReplSession::Step::Kind;
        if (step.kind == Kind::NeedMore) return;
        result.outputs.push_back(step.kind == Kind::Value ? "=> " + step.text : step.text);
        recorder.verify_ready(session.vm().symbol_names, false);
    };
    // As repl::run_loop reads its lines.
    uint32_t line = 0;
    for (bool more = true; more;) {
        repl::ReadOutcome read = reader->read_line(session.has_partial_input() ? ".. " : ">> ");
        switch (read.kind) {
            case repl::ReadOutcome::Kind::Line:
                break;
            case repl::ReadOutcome::Kind::Interrupted:
                session.discard_input();
                continue;
            case repl::ReadOutcome::Kind::EndOfInput:
                settle(session.finish_input());
                more = false;
                continue;
            case repl::ReadOutcome::Kind::Failed:
                result.problem = "read error: " + read.text;
                more = false;
                continue;
        }
        ++line;
        const std::string_view text = utf8::trim_end_white_space(read.text);
        if (!session.has_partial_input()) {
            if (text.empty()) continue;
            if (text == "exit" || text == "quit") break;
            recorder.first_line = line;
        }
        recorder.last_line = line;
        settle(session.add_line(text));
    }
    // An input that did not compile waits for the names of the symbols it
    // interned: the next input that compiles hands them to the VM.
    if (recorder.waiting()) {
        recorder.first_line = recorder.last_line = line + 1;
        session.add_line("nil");
    }
    recorder.verify_ready(session.vm().symbol_names, true);
    return result;
}

}  // namespace morlix::verify
