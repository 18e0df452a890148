// Compiler state: the code buffer with its line table, the constant and string
// pools, jump emission and patching, and the set-aside of per-function state.
#include <algorithm>

#include <fmt/format.h>

#include "lexer/scanner.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/compiler/peephole.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/compiler/register_flow.hpp"
#include "vm/program/plain_run.hpp"

namespace morlix {

namespace {

// The recorder binding records go to on this thread, if any.
thread_local BindingRecorder* t_recorder = nullptr;

// Jumps reach at most this far in either direction (signed 24 bits).
constexpr int64_t kMaxJump = (1 << 23) - 1;
// Bx is read as a signed 16-bit number, so pool indices stop here.
constexpr uint32_t kMaxBxIndex = 32767;

}  // namespace

RegCompiler::RegCompiler(SymbolTable& symbols, SourceResolver& resolver)
    : symbols_(symbols), resolver_(resolver) {
    CompilerModule core;
    core.name = "Core";
    modules_.push_back(std::move(core));
    module_names_.emplace("Core", 0);
    if (plain_run_requested()) compile_plainly();
    recording_ = t_recorder != nullptr;
}

void RegCompiler::compile_plainly() {
    plain = true;
    optimize = false;
    keep_loop_constants_ = false;
}

void RegCompiler::fail(CompileError error) {
    throw CompileFailure{std::move(error)};
}

BindingRecorder* RegCompiler::set_binding_recorder(BindingRecorder* r) { return std::exchange(t_recorder, r); }

std::size_t RegCompiler::emit(uint32_t word) {
    fn_.code.push_back(word);
    fn_.line_table.push_back(current_line_);
    if (fn_.log) fn_.log->record(word, flow::word_context(flow_function(0), word));
    return fn_.code.size() - 1;
}

flow::Function RegCompiler::flow_function(uint8_t num_args) const {
    flow::Function f;
    f.code = &fn_.code;
    f.constants = &fn_.constants;
    f.num_args = num_args;
    for (const UpvalueSlot& u : fn_.alloc.upvalues) f.handed_cells += u.outer ? 1 : 0;
    f.block_cells = [this](int32_t bx) -> std::optional<uint32_t> {
        const int64_t b = int64_t(bx) - 1 - int64_t(main_method_index);
        if (b < 0 || std::size_t(b) >= block_methods.size()) return std::nullopt;
        return static_cast<uint32_t>(block_methods[std::size_t(b)].upvalue_names.size());
    };
    return f;
}

void RegCompiler::insert_words(std::size_t at, const std::vector<uint32_t>& words, std::vector<WordRecord> records,
                               std::optional<uint32_t> line) {
    if (!line) line = at < fn_.line_table.size() ? fn_.line_table[at] : current_line_;
    const auto offset = static_cast<std::ptrdiff_t>(at);
    fn_.code.insert(fn_.code.begin() + offset, words.begin(), words.end());
    fn_.line_table.insert(fn_.line_table.begin() + offset, words.size(), *line);
    if (fn_.log) {
        records.resize(words.size());
        auto& logged = fn_.log->words();
        logged.insert(logged.begin() + offset, std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));
    }
}

void RegCompiler::hand_records_over(const RegMethod* main) {
    if (recording_ && t_recorder) t_recorder->compiled(*this, main);
}

void RegCompiler::record_special(Reg r, const char* name) {
    if (fn_.log) fn_.log->declare(r, BindingKind::Special, name);
}

// Equal words (bit for bit: 0.0 and -0.0 differ) share one entry.
uint32_t RegCompiler::add_constant(NanValue word) {
    auto [it, fresh] =
        fn_.constant_index.try_emplace(word.bits(), static_cast<uint32_t>(fn_.constants.size()));
    if (fresh) {
        fn_.constants.push_back(word);
        fn_.narrow.push_back(false);
    }
    return it->second;
}

uint16_t RegCompiler::loadk_index(NanValue word) {
    uint32_t i = add_constant(word);
    if (i > kMaxBxIndex) {
        fail(CompileError{CompileError::LimitExceeded{
            "too many constants in one method or block (max 32768)"}});
    }
    return static_cast<uint16_t>(i);
}

// A constant named by an 8-bit operand must lie among the first 256 of the
// pool.  When it would land beyond, it trades places with a constant there
// that only LOADK names, and those LOADK words are renumbered, so that a send
// never names the wrong selector.
uint8_t RegCompiler::narrow_index(NanValue word) {
    uint32_t i = add_constant(word);
    if (i < 256) {
        fn_.narrow[i] = true;
        return static_cast<uint8_t>(i);
    }
    uint32_t s = 0;
    while (s < 256 && fn_.narrow[s]) {
        ++s;
    }
    if (s == 256) {
        fail(CompileError{CompileError::LimitExceeded{
            "too many selectors and global names in one method or block (max 256)"}});
    }
    if (i > kMaxBxIndex) {
        fail(CompileError{CompileError::LimitExceeded{
            "too many constants in one method or block (max 32768)"}});
    }
    std::swap(fn_.constants[s], fn_.constants[i]);
    fn_.constant_index[fn_.constants[s].bits()] = s;
    fn_.constant_index[fn_.constants[i].bits()] = i;
    for (uint32_t& w : fn_.code) {
        if (opcode::op(w) != uint8_t(Op::LOADK)) {
            continue;
        }
        uint32_t bx = w & 0xFFFF;
        if (bx == s) {
            w = opcode::abx(Op::LOADK, opcode::a(w), i);
        } else if (bx == i) {
            w = opcode::abx(Op::LOADK, opcode::a(w), s);
        }
    }
    fn_.narrow[s] = true;
    return static_cast<uint8_t>(s);
}

uint8_t RegCompiler::selector_constant(std::string_view selector, unsigned argc) {
    uint32_t id = symbols_.intern(selector);
    uint64_t bits = NanValue::kSymbolBits | (uint64_t(argc & 0xFF) << 24) | (id & 0xFFFFFFu);
    return narrow_index(NanValue::from_bits(bits));
}

uint8_t RegCompiler::global_constant(std::string_view name) {
    uint32_t id = symbols_.intern(name);
    return narrow_index(NanValue::small_int(static_cast<int32_t>(id)));
}

uint32_t RegCompiler::add_string_constant(std::string_view text) {
    auto [it, fresh] = fn_.string_pool_index.try_emplace(
        std::string(text), static_cast<uint32_t>(fn_.strings.size()));
    if (fresh) {
        fn_.strings.emplace_back(text);
    }
    return it->second;
}

uint16_t RegCompiler::string_index(std::string_view text) {
    uint32_t i = add_string_constant(text);
    if (i > kMaxBxIndex) {
        fail(CompileError{CompileError::LimitExceeded{
            "too many string literals in one method or block (max 32768)"}});
    }
    return static_cast<uint16_t>(i);
}

uint32_t RegCompiler::jump_word(std::size_t from, std::size_t to) const {
    int64_t offset = static_cast<int64_t>(to) - static_cast<int64_t>(from);
    if (offset > kMaxJump || offset < -kMaxJump) {
        fail(CompileError{
            CompileError::LimitExceeded{"method or block too long for a jump (max 8388607 words)"}});
    }
    return opcode::jump(static_cast<int32_t>(offset));
}

void RegCompiler::patch_conditional_jump(std::size_t p, Reg reg, bool jump_if_true) {
    patch_conditional_jump_to(p, reg, jump_if_true, fn_.code.size());
}

// Completes the placeholder at p as a forward conditional jump to `target`
// (at most the current end of the code).
void RegCompiler::patch_conditional_jump_to(std::size_t p, Reg reg, bool jump_if_true,
                                            std::size_t target) {
    std::size_t d = target - p;
    Op test = jump_if_true ? Op::JUMPIF : Op::JUMPIFNOT;
    if (fn_.log && opcode::b(fn_.code[p]) != reg) {
        // The placeholder tested another register: the test reads what reg
        // holds now.
        auto& uses = fn_.log->words()[p].uses;
        uses.clear();
        uses.push_back(OperandUse{reg, fn_.log->holder(reg), false});
    }
    if (d < 128) {
        fn_.code[p] = opcode::abc(test, 0, reg, static_cast<uint32_t>(d));
        return;
    }
    // Long form: the opposite test skips one word; the inserted JUMP reaches
    // the target, which the insertion moved one word further.
    Op opposite = jump_if_true ? Op::JUMPIFNOT : Op::JUMPIF;
    fn_.code[p] = opcode::abc(opposite, 0, reg, 2);
    uint32_t jump = jump_word(0, d);
    insert_words(p + 1, {jump}, {}, fn_.line_table[p]);
    // A loop's back edge, emitted before its exit test is patched, still has
    // to reach the loop start that the insertion did not move.  Only a jump
    // whose target lies at or before p crosses the insertion; a loop that
    // lies wholly inside the patched range moved as a whole.
    std::size_t last_pos = fn_.code.size() - 1;
    uint32_t& last = fn_.code.back();
    if (opcode::op(last) == uint8_t(Op::JUMP)) {
        int64_t old_target = static_cast<int64_t>(last_pos) - 1 + opcode::sj(last);
        if (old_target <= static_cast<int64_t>(p)) {
            last = opcode::jump(opcode::sj(last) - 1);
        }
    }
}

void RegCompiler::patch_jump_to_end(std::size_t p) {
    fn_.code[p] = jump_word(p, fn_.code.size());
}

void RegCompiler::emit_jump_back(std::size_t target) {
    emit(jump_word(fn_.code.size(), target));
}

void RegCompiler::set_source(std::string_view text) {
    const std::size_t dropped = shebang_length(text);
    first_line_ = dropped != 0 ? 2 : 1;
    const std::string_view lines = text.substr(dropped);
    has_source_ = !lines.empty();
    line_feeds_.clear();
    line_hint_ = 0;
    for (std::size_t i = lines.find('\n'); i != std::string_view::npos; i = lines.find('\n', i + 1)) {
        line_feeds_.push_back(i);
    }
}

void RegCompiler::set_source_text(std::string_view text) {
    set_source(text);
}

RegCompiler::LoadedSource::LoadedSource(RegCompiler& c, std::string_view text, std::string name)
    : c_(c),
      has_source_(c.has_source_),
      line_feeds_(std::move(c.line_feeds_)),
      first_line_(c.first_line_),
      line_hint_(c.line_hint_),
      file_(std::exchange(c.loaded_file_, SourceName(name))) {
    c_.set_source(text);
}

RegCompiler::LoadedSource::~LoadedSource() {
    c_.has_source_ = has_source_;
    c_.line_feeds_ = std::move(line_feeds_);
    c_.first_line_ = first_line_;
    c_.line_hint_ = line_hint_;
    c_.loaded_file_ = file_;
}

// Line of the expression starting at `offset` (counted like token spans):
// the text's first line plus the line feeds before it, or 0 without source
// text.
void RegCompiler::set_line(std::size_t offset) {
    if (!has_source_) {
        current_line_ = 0;
        return;
    }
    // Expressions are mostly compiled in the order they are written: the
    // line of the last one, or the next, is tried before a search.  The
    // answer is the number of line feeds before the offset.
    const std::size_t n = line_feeds_.size();
    auto is_count = [&](std::size_t k) {
        return k <= n && (k == 0 || line_feeds_[k - 1] < offset) && (k == n || line_feeds_[k] >= offset);
    };
    std::size_t i = line_hint_;
    if (!is_count(i)) {
        i = is_count(i + 1) ? i + 1
                            : static_cast<std::size_t>(std::lower_bound(line_feeds_.begin(), line_feeds_.end(), offset) -
                                                       line_feeds_.begin());
    }
    line_hint_ = i;
    current_line_ = static_cast<uint32_t>(first_line_ + i);
}

// A fresh function state, its code and line table sized for a typical
// method so that emitting grows them rarely.
void RegCompiler::reset_code_buffers() {
    fn_ = FnState{};
    fn_.alloc.reuse = reuse_registers;
    if (recording_ && !other_way_) {
        fn_.log = std::make_unique<BindingLog>();
        fn_.alloc.log = fn_.log.get();
    }
    fn_.code.reserve(64);
    fn_.line_table.reserve(64);
}

void RegCompiler::record_function(FunctionRecord::Kind kind, uint32_t index) {
    if (!pending_record_) return;
    pending_record_->kind = kind;
    pending_record_->index = index;
    records_.push_back(std::move(*pending_record_));
    pending_record_.reset();
}

RegCompiler::FnState RegCompiler::take_fn() {
    FnState saved = std::move(fn_);
    reset_code_buffers();
    return saved;
}

void RegCompiler::restore_fn(FnState state) {
    fn_ = std::move(state);
}

void RegCompiler::enter_nesting() {
    if (nesting_ >= kMaxCompileNesting) {
        fail(CompileError{CompileError::LimitExceeded{
            fmt::format("expression nested too deeply (more than {} levels)",
                        kMaxCompileNesting)}});
    }
    ++nesting_;
}

// The last safety net: every register that some read may find unwritten
// (on a path from the entry that wrote it nowhere) gets nil at the first
// word, so that no run reads what another activation left in the register
// file.  The compiler's own code needs none of these (the verifier of
// compiled functions reports each one).
void RegCompiler::give_nil_to_unwritten_reads(uint8_t num_args) {
    fn_.net_nils.clear();
    // The other way's compilation only learns its windows (with_one_window),
    // which the nils leave as they are.
    if (other_way_) return;
    const flow::RegSet unwritten = flow::unwritten_reads(flow_function(num_args));
    if (unwritten.none()) return;
    std::vector<uint32_t> nils;
    for (uint32_t r = 0; r < 256; ++r) {
        if (!unwritten.test(r)) continue;
        nils.push_back(opcode::abc(Op::LOADNIL, r, 0, 0));
        fn_.net_nils.push_back(static_cast<Reg>(r));
    }
    insert_words(0, nils);
}

// Finishes the function being compiled into a RegMethod: upvalue slots fixed,
// optionally optimized, pools and tables moved out.
RegMethod RegCompiler::build_function(uint8_t num_args, bool run_optimizer, bool method_body) {
    // The cells' words first: their scratch register may be one the nil
    // loads set.
    emit_entry_nils(finish_upvalues(num_args));
    RegMethod m;
    if (fn_.log) {
        FunctionRecord rec;
        rec.code = fn_.code;
        rec.lines = fn_.line_table;
        rec.words = std::move(fn_.log->words());
        rec.bindings = fn_.log->bindings();
        rec.num_args = num_args;
        rec.entry.assign(num_args, 0);
        for (std::size_t i = 0; i < fn_.alloc.locals.size() && i < fn_.alloc.binding_states.size(); ++i) {
            const Reg r = fn_.alloc.locals[i].second;
            const uint32_t id = fn_.alloc.binding_states[i].record;
            if (r < num_args && id != 0 && rec.bindings[id - 1].kind == BindingKind::Parameter) rec.entry[r] = id;
        }
        for (uint32_t r = 0; r < num_args; ++r) {
            if (rec.entry[r] != 0) rec.bindings[rec.entry[r] - 1].start = BindingDecl::kEntry;
        }
        for (std::size_t i = 0; i < rec.words.size(); ++i) {
            auto starts = [&](uint32_t id) {
                if (id != 0 && rec.bindings[id - 1].start == BindingDecl::kNowhere) rec.bindings[id - 1].start = int64_t(i);
            };
            for (const Rename& rn : rec.words[i].renames) starts(rn.to);
            for (const OperandUse& u : rec.words[i].uses) {
                if (u.write) starts(u.binding);
            }
        }
        rec.own_regs = fn_.alloc.max_reg == 0 ? 1 : fn_.alloc.max_reg;
        rec.plain = plain;
        pending_record_ = std::move(rec);
        // The records are of the code as compiled: what follows records nothing.
        fn_.alloc.log = nullptr;
        fn_.log.reset();
    }
    if (run_optimizer && optimize) {
        optimize_bytecode(fn_.code, fn_.line_table, method_body, &fn_.constants, fn_.alloc.max_reg);
    }
    give_nil_to_unwritten_reads(num_args);
    if (pending_record_) pending_record_->net_nils.assign(fn_.net_nils.begin(), fn_.net_nils.end());
    m.local_names = snapshot_locals_map();
    m.code = std::move(fn_.code);
    m.constants = std::move(fn_.constants);
    m.strings = std::move(fn_.strings);
    m.line_table = std::move(fn_.line_table);
    m.source_file = loaded_file_ ? loaded_file_ : source_file;
    m.num_regs = fn_.alloc.max_reg == 0 ? 1 : fn_.alloc.max_reg;
    m.num_args = num_args;
    return m;
}

}  // namespace morlix
