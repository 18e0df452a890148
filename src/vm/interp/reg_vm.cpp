/*
 * Installs compiled methods, runs them, remembers resolved sends, looks methods up through the
 * class chain and makes heap values for the register VM. add_method turns a method into tables
 * that share its number as index, and run pushes a frame for such a number and turns exceptions
 * into a result. The send-site functions store resolved targets beside the code and rewrite send
 * words to match, so clear_send_cache has to undo both together. Allocation may trigger a
 * collection, which is why the root helpers at the end exist and why some paths allocate without
 * one.
 */
#include "vm/interp/reg_vm.hpp"
#include "vm/program/plain_run.hpp"
#include "vm/object/equality.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/interp/interp_internal.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/jit/eligibility.hpp"
#include "vm/object/numbers.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/object/symbol.hpp"

// The sandbox and plug-in subsystems live in their own directories; the VM
// only holds their objects.  Until they are part of the tree the VM starts
// without them (no policy object: nothing is guarded; no plug-in manager).
#include "sandbox/sandbox_policy.hpp"

namespace morlix {

RegVM::RegVM() : jit(std::make_unique<JitState>()), host(std::make_unique<HostState>()) {
    frames.reserve(256);
    // Settled once, before methods are added: add_method picks plain or fused words by this flag,
    // and remember_site leaves out quick primitives under it.
    plain_ = plain_run_requested();
    // The value has to be exactly "1"; "true" or "01" leaves the log off.
    if (const char* log = std::getenv("MORLIX_ST_GC_LOG")) gc_log = std::string_view(log) == "1";
    host->sandbox = std::make_shared<const SandboxPolicy>(SandboxPolicy::permissive());
}

// Defaulted here, where JitState and HostState are complete types, as the deletion done by
// std::unique_ptr requires.
RegVM::~RegVM() = default;

void RegVM::set_script_args(std::vector<std::string> args) {
    host->script_args = std::move(args);
}

// ---- Methods ---------------------------------------------------------------

namespace {

// The accessor entry of a method's interpreter code (see RegVM::accessor_):
//   GETIVAR r, idx; RETURN r                      answers the variable
//   SETIVAR arg, idx; LOADSELF r; RETURN r        stores, answers self
//   SETIVAR arg, idx; RETURN arg                  stores, answers the value
//   LOADSELF r; RETURN r                          answers self
//   LOADNIL, LOADTRUE, LOADFALSE or LOADI r; RETURN r
//                                                 answers the constant
// The quick entry of a block method (see RegVM::LeafEntry): a block of
// two parameters and no captured cells whose code is one arithmetic or
// comparison word on them and the return of its result.
uint8_t quick_block_kind(const RegMethod& m) {
    // Reads the method's own code, not the interpreter's copy, so fused words do not hide the
    // pattern.
    const auto& code = m.code;
    if (m.num_args != 2 || !m.upvalue_names.empty() || code.size() != 2) return 0;
    const uint32_t w = code[0];
    // The return must hand back the register the first word wrote; otherwise the arithmetic result
    // would not be the block's answer.
    if (opcode::op(code[1]) != uint8_t(Op::BLOCKRET) || opcode::a(code[1]) != opcode::a(w)) return 0;
    uint8_t kind = 0;
    switch (static_cast<Op>(opcode::op(w))) {
#define MORLIX_QUICK_CASE(name, op_, num, result) \
    case Op::name: kind = num; break;
        MORLIX_QUICK_BLOCK_OPS(MORLIX_QUICK_CASE)
#undef MORLIX_QUICK_CASE
        default: return 0;
    }
    // Parameters lie in registers 0 and 1. A block computing first minus second has b = 0 and c =
    // 1 and gets the bare kind; second minus first has b = 1 and c = 0 and gets the swapped flag
    // too. Using one parameter twice, as in b = c = 0, is not quick.
    if (opcode::b(w) == 0 && opcode::c(w) == 1) return kind;
    if (opcode::b(w) == 1 && opcode::c(w) == 0) return kind | kQuickBlockSwapped;
    return 0;
}

// The leaf code of a method whose interpreter code is `exec` (ending with
// its guard word), or nothing when it is no leaf block (see
// RegVM::LeafEntry): every word must have a leaf word (MORLIX_LEAF_WORDS)
// and its registers in the window, every jump must go forward to a word of
// the code, and the last word must return.
std::optional<std::vector<uint32_t>> leaf_code_of(const std::vector<uint32_t>& exec, const RegMethod& m) {
    // Requires jit_state 2, so a method that may still be compiled gets no leaf code. add_method
    // must therefore settle jit_state before calling this.
    if (exec.size() < 2 || m.jit_state != 2) return std::nullopt;
    const std::size_t len = exec.size() - 1;  // without the guard word
    if (opcode::op(exec[len - 1]) != uint8_t(Op::BLOCKRET)) return std::nullopt;
    const uint32_t n = m.num_regs;
    std::vector<uint32_t> leaf(len);
    for (std::size_t i = 0; i < len; ++i) {
        const uint32_t w = exec[i];
        // The copy may already have been through fuse_words, so the checks go by the opcode that
        // first_op gives for the word.
        const uint8_t first = interp::first_op(opcode::op(w));
        const uint32_t a = opcode::a(w), b = opcode::b(w), c = opcode::c(w);
        bool ok = false;
        switch (static_cast<Op>(first)) {
            // The cases are grouped by which operand bytes name registers. Bytes that hold an
            // immediate or an index are not compared with the window size.
            case Op::LOADI:
            case Op::LOADK:
            case Op::LOADNIL:
            case Op::LOADTRUE:
            case Op::LOADFALSE:
            case Op::LOADSELF:
            case Op::GETUPVAL:
            case Op::GETIVAR:
            case Op::BLOCKRET: ok = a < n; break;
            case Op::MOVE:
            case Op::NEG:
            case Op::NOT:
            case Op::ODD:
            case Op::EVEN:
            case Op::ADDI:
            case Op::SUBI:
            case Op::LTI:
            case Op::GEI: ok = a < n && b < n; break;
            case Op::ADD:
            case Op::SUB:
            case Op::MUL:
            case Op::DIV:
            case Op::MOD:
            case Op::INTDIV:
            case Op::LT:
            case Op::LE:
            case Op::GT:
            case Op::GE:
            case Op::EQ:
            case Op::NE:
            case Op::IDENTICAL:
            case Op::AND:
            case Op::OR:
            case Op::ARRGET: ok = a < n && b < n && c < n; break;
            // The upper bound sits in the register after c, so both must fit: in a window of 4, c
            // = 2 passes (registers 2 and 3) and c = 3 fails.
            case Op::BETWEEN: ok = a < n && b < n && c + 1 < n; break;
            // Offsets count from the jump's own position. In code of 5 words, a jump of +1 at
            // index 3 reaches word 4 and passes, while +2 reaches 5, the guard word's place, and
            // fails. Requiring a positive offset also means leaf code cannot loop.
            case Op::JUMP: ok = opcode::sj(w) > 0 && i + opcode::sj(w) < len; break;
            case Op::JUMPIF:
            case Op::JUMPIFNOT: ok = b < n && opcode::sc(w) > 0 && i + opcode::sc(w) < len; break;
            default: break;
        }
        const uint8_t lw = interp::leaf_word(first);
        if (!ok || lw == interp::kNoLeafWord) return std::nullopt;
        // Keeps the 24 operand bits and replaces just the opcode byte, so leaf words sit at the
        // same indexes and jump offsets stay valid.
        leaf[i] = (w & 0x00FFFFFFu) | uint32_t(lw) << 24;
    }
    return leaf;
}

// Packs the kind into the low byte and its operand from bit 8 up; 0 means the method is no
// accessor and has to be run normally.
uint32_t accessor_kind(const std::vector<uint32_t>& code, uint32_t num_args) {
    // Answers 0xFF past the end, while the operand readers below do no bounds check. Test the
    // opcode at an index before reading its operands.
    auto op = [&](std::size_t i) { return i < code.size() ? opcode::op(code[i]) : uint8_t(0xFF); };
    auto a = [&](std::size_t i) { return (code[i] >> 16) & 0xFFu; };
    auto b = [&](std::size_t i) { return (code[i] >> 8) & 0xFFu; };
    auto c = [&](std::size_t i) { return code[i] & 0xFFu; };
    if (op(0) == uint8_t(Op::GETIVAR) && op(1) == uint8_t(Op::RETURN) && a(1) == a(0)) {
        // The variable's index goes in from bit 8: reading variable 3 gives kAccessorGet | 0x300.
        return kAccessorGet | c(0) << 8;
    }
    if (op(1) == uint8_t(Op::RETURN) && a(1) == a(0)) {
        switch (static_cast<Op>(op(0))) {
            case Op::LOADSELF: return kAccessorSelf;
            case Op::LOADNIL: return kAccessorConstant | kConstantNil << 8;
            case Op::LOADTRUE: return kAccessorConstant | kConstantTrue << 8;
            case Op::LOADFALSE: return kAccessorConstant | kConstantFalse << 8;
            // The 16-bit immediate is kept as raw bits, so -1 is stored as 0xFFFF and its sign has
            // to be restored by whoever unpacks it.
            case Op::LOADI: return kAccessorConstant | (code[0] & 0xFFFFu) << 8;
            default: break;
        }
    }
    // The stored register must be one of the arguments; a value from another register would not be
    // known without running the method.
    if (op(0) != uint8_t(Op::SETIVAR) || b(0) >= num_args) return 0;
    // Variable index in bits 8 to 15, argument register in bits 16 to 23: storing argument 1 into
    // variable 2 gives 0x10200 before the kind is added.
    const uint32_t stored = c(0) << 8 | b(0) << 16;
    if (op(1) == uint8_t(Op::LOADSELF) && op(2) == uint8_t(Op::RETURN) && a(2) == a(1)) {
        return kAccessorSetSelf | stored;
    }
    if (op(1) == uint8_t(Op::RETURN) && a(1) == b(0)) return kAccessorSetValue | stored;
    return 0;
}

}  // namespace

void RegVM::reserve_methods(std::size_t count, std::size_t /*words*/) {
    // Never below doubling: many small batches (a REPL line each) still grow
    // the tables geometrically.
    auto grow = [](auto& v, std::size_t n) {
        // With a capacity of 100 and 101 needed, this reserves 200; a request that already fits
        // changes nothing.
        if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
    };
    // The tables below run in parallel by method number, so they grow together. Growing moves the
    // inner vectors but not their buffers, which keeps the raw pointers held in exec_view_ and
    // leaf_entries_ valid.
    const std::size_t n = methods.size() + count;
    grow(methods, n);
    grow(line_tables, n);
    grow(exec_code_, n);
    grow(site_entries_, n);
    grow(exec_view_, n);
    grow(accessor_, n);
    grow(leaf_entries_, n);
    grow(leaf_code_store_, n);
    grow(jit_open_, n);
    grow(jit->call_counts, n);
}

// Takes ownership of the method and answers its number. The order matters: jit_state is decided
// first, then the patched copy is built and fused, then the views and entries that point into the
// stored copy are made.
uint32_t RegVM::add_method(RegMethod method) {
    const uint32_t index = static_cast<uint32_t>(methods.size());
    // One negative offset is enough to count as a loop, so the scan stops there.
    for (uint32_t w : method.code) {
        if (opcode::is_jump(w) && opcode::jump_offset(w) < 0) {
            method.has_loop = true;
            break;
        }
    }
    // A state the caller has already set is respected; just the undecided ones are judged here.
    if (method.jit_state == 0) {
        const bool ok = jit->compiler.can_compile(method);
        // A short method without loops or self calls is left to the
        // interpreter: it would only pay for entering native code.
        const bool gains = ok && jit::gains_from_compiling(method);
        if (!gains) method.jit_state = 2;
        if (jit->trace) {
            const char* has_loop = method.has_loop ? "true" : "false";
            if (gains) {
                std::fprintf(stderr, "[JIT] method %u ELIGIBLE (has_loop=%s)\n", index, has_loop);
            } else if (ok) {
                std::fprintf(stderr, "[JIT] method %u REJECTED (has_loop=%s): too short to gain\n", index, has_loop);
            } else {
                std::fprintf(stderr, "[JIT] method %u REJECTED (has_loop=%s): unsupported opcode\n", index, has_loop);
            }
        }
    }

    // The interpreter's copy: the code, then a guard word; a jump whose target
    // lies outside the code and a load of a constant outside the pool become
    // guard words themselves.
    const std::size_t len = method.code.size();
    // The patches go into this copy, so method.code keeps the words as they were emitted.
    std::vector<uint32_t> exec(method.code);
    for (std::size_t i = 0; i < len; ++i) {
        uint32_t w = exec[i];
        if (opcode::op(w) == uint8_t(Op::LOADK)) {
            const int32_t k = opcode::sbx(w);
            // The pool size is capped at 0xFFFF because ExecView holds the count in 16 bits. With
            // 3 constants, loading index 3 becomes a guard word that keeps the low 16 bits of the
            // original.
            if (k < 0 || std::size_t(k) >= std::min<std::size_t>(method.constants.size(), 0xFFFF)) {
                exec[i] = interp::guard_word(interp::kGuardBadConstant) | (w & 0xFFFFu);
            }
            continue;
        }
        if (!opcode::is_jump(w)) continue;
        // In code of 6 words, a jump of +3 at index 4 aims at 7 and is replaced. The sum is signed
        // and 64 bits wide, so a backward jump past the start shows up as negative.
        const int64_t target = int64_t(i) + opcode::jump_offset(w);
        if (target < 0 || target >= int64_t(len)) {
            exec[i] = interp::guard_word(interp::kGuardBadJump);
        }
    }
    // Execution that runs off the end meets this word instead of reading past the buffer. From
    // here on the copy is one word longer than the method's code.
    exec.push_back(interp::guard_word(interp::kGuardEndOfCode));
    // Comes after the checks above, which recognise words by their unfused opcodes.
    if (plain_) {
        interp::write_plain_words(exec);
    } else {
        interp::fuse_words(exec);
    }

    if (line_tables.size() <= index) line_tables.resize(index + 1);
    // The line numbers move into their own table before the method is stored, so
    // methods[index].line_table is empty afterwards.
    line_tables[index] = std::move(method.line_table);
    method.line_table.clear();
    methods.push_back(std::move(method));
    if (exec_code_.size() <= index) exec_code_.resize(index + 1);
    if (site_entries_.size() <= index) site_entries_.resize(index + 1);
    // One entry for each word of the copy, guard included, so an instruction index addresses both
    // tables. It must be sized before exec is moved from.
    site_entries_[index].assign(exec.size(), SiteEntry{});
    exec_code_[index] = std::move(exec);
    if (exec_view_.size() <= index) exec_view_.resize(index + 1);
    const RegMethod& added = methods[index];
    // Takes raw addresses, and the site bias is computed from two of them, so the code, the
    // entries and the constants must already be in their final buffers. Resizing one of these
    // inner vectors later would leave the view dangling.
    exec_view_[index] = ExecView{exec_code_[index].data(),
                                 site_bias_of(site_entries_[index].data(), exec_code_[index].data()),
                                 added.constants.data(), static_cast<uint32_t>(exec_code_[index].size()),
                                 static_cast<uint16_t>(std::min<std::size_t>(added.constants.size(), 0xFFFF)),
                                 added.num_regs, added.num_args};
    if (accessor_.size() <= index) accessor_.resize(index + 1, 0);
    // Plain runs get 0 here, so sends to these methods are not answered as accessors.
    accessor_[index] = plain_ ? 0 : accessor_kind(exec_code_[index], methods[index].num_args);
    if (leaf_entries_.size() <= index) {
        leaf_entries_.resize(index + 1);
        leaf_code_store_.resize(index + 1);
    }
    if (auto leaf = plain_ ? std::nullopt : leaf_code_of(exec_code_[index], methods[index])) {
        leaf_code_store_[index] = std::move(*leaf);
        const RegMethod& m = methods[index];
        // Points into leaf_code_store_, which owns the words. quick_block_kind may still answer 0
        // here, as a leaf block can be longer than two words.
        leaf_entries_[index] = LeafEntry{leaf_code_store_[index].data(), quick_block_kind(m), m.num_args, m.num_regs};
    }
    if (jit_open_.size() <= index) jit_open_.resize(index + 1, 0);
    // Stays open unless the method has been ruled out for compiling; state 1 counts as open too.
    jit_open_[index] = methods[index].jit_state != 2;
    method_count_ = static_cast<uint32_t>(methods.size());
    if (jit->call_counts.size() <= index) jit->call_counts.resize(index + 1, 0);
    return index;
}

// Starts a method as a top-level frame at register 0 with nil as receiver. Failures come back
// inside the VmResult, since the exceptions thrown while executing are caught here.
VmResult RegVM::run(uint32_t method_index) {
    // An unknown number asks for no registers here and is left to the execution loop.
    const uint32_t n = method_index < methods.size() ? methods[method_index].num_regs : 0;
    // With kMaxFrames - 1 frames present, one more is accepted and reaches the limit; with
    // kMaxFrames present the run is refused before anything is pushed.
    if (frames.size() > kMaxFrames - 1) {
        return VmResult{NanValue::nil(), VmError::stack_overflow(frames.size(), 0)};
    }
    // Takes the larger of double the size and the need: from 100 registers, a window of 150 gives
    // 200 and one of 255 gives 255. New registers start as nil.
    if (registers.size() < n) registers.resize(std::max<std::size_t>(registers.size() * 2, n), NanValue::nil());
    // A top-level run starts without the pages its compilation freed.
    if (frames.empty()) chunk_memory::release_freed_pages();
    Frame f;
    f.method = method_index;
    f.ip = 0;
    f.base = 0;
    f.receiver = NanValue::nil();
    f.return_register = 0;
    f.frame_id = next_frame_id++;
    f.block_self = NanValue::nil();
    f.kind = Frame::Kind::Method;
    frames.push_back(f);
    // Cleared before executing, so that an error or value from an earlier run cannot be taken for
    // this one's.
    run_error_.reset();
    run_value_ = NanValue::nil();
    VmResult result;
    try {
        // The inner try sits inside the loop so that a string that is too long can become an Error
        // the program handles, after which execution resumes. The outer handlers end the run.
        for (;;) {
            try {
                result = execute_with_debug_inner();
                break;
            } catch (const StringTooLong& e) {
                // An instruction would have made the string: it raises an
                // Error instead, and the loop takes up whatever frame that
                // leaves on top (a handler, or the end of the run).
                if (raise(e.text(), kClassError) == Flow::Done) {
                    // Done means no frame is left to resume: an error nobody handled wins,
                    // otherwise the run's value is answered.
                    result = run_error_ ? VmResult{NanValue::nil(), std::move(run_error_)}
                                        : VmResult{run_value_, std::nullopt};
                    // Moving out of an optional leaves it engaged, so it has to be emptied
                    // explicitly.
                    run_error_.reset();
                    break;
                }
            }
        }
    } catch (const HeapLimitExceeded& e) {
        result = VmResult{NanValue::nil(), VmError::heap_limit(e.count, e.limit)};
    } catch (const VmPanic& e) {
        result = VmResult{NanValue::nil(), VmError::panic(e.what())};
    } catch (const std::exception& e) {
        // An exception without text gets a fixed one, so the panic message is not blank.
        std::string text = e.what();
        result = VmResult{NanValue::nil(), VmError::panic(text.empty() ? "unknown VM panic" : text)};
    } catch (...) {
        result = VmResult{NanValue::nil(), VmError::panic("unknown VM panic")};
    }
    return result;
}

// The slots are raw memory from chunk_memory with no constructors run. The same byte count has to
// be given back on release.
SendCache::SendCache()
    : slots_(static_cast<SendCacheSlot*>(chunk_memory::allocate(kSendCacheSlots * sizeof(SendCacheSlot), false))) {}

SendCache::~SendCache() {
    chunk_memory::release(slots_, kSendCacheSlots * sizeof(SendCacheSlot));
}

void SendCache::clear() {
    // Allocated before the old block is released: if allocation throws, slots_ still owns valid
    // memory, and while both are held the new block cannot be the old one with its stale entries.
    void* fresh = chunk_memory::allocate(kSendCacheSlots * sizeof(SendCacheSlot), false);
    chunk_memory::release(slots_, kSendCacheSlots * sizeof(SendCacheSlot));
    slots_ = static_cast<SendCacheSlot*>(fresh);
}

// Sites and caches hold resolved targets, so a change in which method a class answers needs all of
// them dropped at once.
void RegVM::clear_send_cache() {
    send_cache.clear();
    for (auto& sites : site_entries_) std::fill(sites.begin(), sites.end(), SiteEntry{});
    for (std::vector<uint32_t>& code : exec_code_) {
        for (uint32_t& word : code) {
            // An accessor send word promises an accessor in one of its site's ways. With the ways
            // just emptied, the word has to go back to a normal send.
            if (opcode::op(word) == interp::kAccessorSendOpcode) word = (word & 0x00FFFFFFu) | uint32_t(Op::SEND) << 24;
        }
    }
    program_form_cache_.clear();
}

// Stores how a send was resolved for one receiver class. Where the direct path cannot be used, it
// leaves the newest way empty, and the word is still re-marked because the ways have shifted.
void RegVM::remember_site(uint32_t method, uint32_t ip, const SendCacheEntry& e, uint32_t argc) {
    if (method >= site_entries_.size() || ip >= site_entries_[method].size()) return;
    // If the ways hold A then B and B is remembered again, A moves to second place and B is
    // written first, so a class does not take up both.
    std::array<SiteWay, 2>& ways = site_entries_[method][ip].ways;
    // The newest pair goes first; the one it displaces stays second unless
    // it is for the same class.
    if (ways[0].class_key != e.class_key) ways[1] = ways[0];
    ways[0] = SiteWay{};
    // The arguments lie in the sender's window (the window itself lies in
    // the register file while the sender runs).
    const uint32_t sender_regs = methods[method].num_regs;
    const uint32_t b = (exec_code_[method][ip] >> 8) & 0xFFu;
    // The receiver is in b and the arguments in b + 1 to b + argc. With b = 5 and two arguments, a
    // window of 8 registers just fits; one of 7 does not.
    if (b + 1 + argc > sender_regs || argc > 0xFFu) return mark_site_word(method, ip);
    uint32_t acc = 0;
    uint32_t callee_regs = 0;
    if (!e.is_primitive) {
        // A callee expecting another number of arguments is not stored, as the direct path would
        // fill its window wrongly.
        if (e.target >= method_count_ || methods[e.target].num_args != argc) return mark_site_word(method, ip);
        callee_regs = methods[e.target].num_regs;
        acc = accessor_[e.target];
        // A method answering self or a constant is answered without a frame
        // when sent to a class; instances (answer_accessor) run it.
        if ((acc & 0xFFu) >= kAccessorSelf && !(e.class_key & kClassSideBit)) acc = 0;
    }
    // Window sizes stay below 512 registers, under the quick primitive's bits.
    const uint32_t quick = e.is_primitive && !plain_ ? quick_primitive(e.class_key, e.target) : 0;
    // The last field packs the sender's window, the argument count and the sum of both windows. A
    // sender of 10 registers, 2 arguments and a callee of 6 give 0x10020A. Two windows of 255 add
    // up to 510, which fits in nine bits.
    ways[0] = SiteWay{e.class_key, e.target | (e.is_primitive ? kSitePrimitive : 0u), acc,
                      sender_regs | argc << 8 | (sender_regs + callee_regs) << 16 | quick << kQuickShift};
    mark_site_word(method, ip);
}

// Matches the exact class key, so the quick form can rely on the receiver's representation; 0
// means the primitive is called the usual way.
uint32_t RegVM::quick_primitive(uint32_t class_key, uint32_t primitive) {
    if (class_key == kClassFloat &&
        (primitive == prim_number(PrimId::float_sqrt) || primitive == prim_number(PrimId::sqrt))) {
        return kQuickFloatSqrt;
    }
    if (class_key == kClassArray && primitive == prim_number(PrimId::array_size)) return kQuickArraySize;
    return 0;
}

// Keeps a send word in step with its site: the accessor opcode while either way holds an accessor,
// the normal one otherwise. Call it after changing the ways.
void RegVM::mark_site_word(uint32_t method, uint32_t ip) {
    uint32_t& word = exec_code_[method][ip];
    const uint8_t op = opcode::op(word);
    // Other opcodes can have sites as well; overwriting theirs would turn them into sends.
    if (op != uint8_t(Op::SEND) && op != interp::kAccessorSendOpcode) return;
    const std::array<SiteWay, 2>& ways = site_entries_[method][ip].ways;
    const bool accessor = ways[0].accessor != 0 || ways[1].accessor != 0;
    word = (word & 0x00FFFFFFu) | uint32_t(accessor ? interp::kAccessorSendOpcode : uint8_t(Op::SEND)) << 24;
}

// Counterpart of remember_site for evaluating blocks. Different blocks share one class key, so the
// entry records the argument count and the sender's window but no target method.
void RegVM::remember_block_site(uint32_t method, uint32_t ip, uint32_t argc) {
    if (method >= site_entries_.size() || ip >= site_entries_[method].size()) return;
    std::array<SiteWay, 2>& ways = site_entries_[method][ip].ways;
    if (ways[0].class_key != kClassBlock) ways[1] = ways[0];
    ways[0] = SiteWay{};
    const uint32_t sender_regs = methods[method].num_regs;
    const uint32_t b = (exec_code_[method][ip] >> 8) & 0xFFu;
    // This also bounds argc: the window has at most 255 registers, so a count that passes fits its
    // 8-bit field below.
    if (b + 1 + argc > sender_regs) return mark_site_word(method, ip);
    ways[0] = SiteWay{kClassBlock, kSiteBlockValue | argc, 0, sender_regs | argc << 8};
    mark_site_word(method, ip);
}

// try_module_primitive compares selectors with the ids stored here, so this has to run before
// module messages are sent.
void RegVM::intern_well_known_selectors(SymbolTable& symbols) {
    // The runner's interning order; the fields keep their own order.
    well_known_selectors.does_not_understand = symbols.intern("doesNotUnderstand:");
    well_known_selectors.value1 = symbols.intern("value:");
    well_known_selectors.value2 = symbols.intern("value:value:");
    well_known_selectors.value3 = symbols.intern("value:value:value:");
    well_known_selectors.name = symbols.intern("name:");
    well_known_selectors.import = symbols.intern("import:");
    well_known_selectors.export_ = symbols.intern("export:");
    well_known_selectors.current = symbols.intern("current");
    well_known_selectors.lt = symbols.intern("<");
    well_known_selectors.le = symbols.intern("<=");
    well_known_selectors.gt = symbols.intern(">");
    well_known_selectors.ge = symbols.intern(">=");
}

// Filling the table up front lets open_selector answer from its slot without searching the names.
void RegVM::intern_operator_selectors(SymbolTable& symbols) {
    for (const OpenSelRow& row : kOpenSelRows) {
        open_selector_ids[static_cast<std::size_t>(row.sel)] = symbols.intern(row.text);
    }
}

uint32_t RegVM::open_selector(OpenSel s) {
    uint32_t& slot = open_selector_ids[static_cast<std::size_t>(s)];
    // The linear search below runs just until the slot is filled; later calls return here.
    if (slot != kUnsetSelector) return slot;
    const std::string_view text = open_sel_row(s).text;
    auto it = std::find(symbol_names.begin(), symbol_names.end(), text);
    if (it == symbol_names.end()) {
        // Never interned by the compiler: give it an id past every known one
        // so that doesNotUnderstand: and traces can name it.
        symbol_names.emplace_back(text);
        // Appending may reallocate the names and invalidate iterators, so the position is taken
        // afresh. With 40 names known, the new one gets id 40.
        it = symbol_names.end() - 1;
    }
    slot = static_cast<uint32_t>(it - symbol_names.begin());
    return slot;
}

// ---- Classes ---------------------------------------------------------------

std::unordered_map<std::string, uint32_t> RegVM::init_builtin_classes() {
    // Class ids are positions in this vector, so the built-in ones are laid down first, in id
    // order, on an empty table.
    classes.clear();
    std::unordered_map<std::string, uint32_t> ids;
    for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
        RegClass c;
        c.superclass = builtin_class_superclass(id);
        // A placeholder: name is an index into symbol_names, and patch_builtin_class_names
        // replaces it once the real symbol ids are known.
        c.name = id;
        c.ivar_count = 0;
        if (classes.size() != id) {
            throw VmPanic(fmt::format("Built-in class ID mismatch for {}", builtin_class_name(id)));
        }
        classes.push_back(std::move(c));
        ids.emplace(std::string(builtin_class_name(id)), id);
    }
    if (classes.size() != kBuiltinClassCount) {
        throw VmPanic(fmt::format("Expected {} built-in classes, got {}", kBuiltinClassCount, classes.size()));
    }
    return ids;
}

void RegVM::patch_builtin_class_names(const std::unordered_map<std::string, uint32_t>& names) {
    if (names.empty()) return;
    for (uint32_t id = 0; id < kBuiltinClassCount && id < classes.size(); ++id) {
        // A built-in class missing from the map keeps the name id it had.
        if (auto it = names.find(std::string(builtin_class_name(id))); it != names.end()) {
            classes[id].name = it->second;
        }
    }
}

std::vector<std::string> RegVM::get_all_class_names() const {
    std::vector<std::string> out;
    for (const RegClass& c : classes) {
        // Classes whose name id has no text are left out, so a position in the result need not
        // equal a class id.
        if (c.name < symbol_names.size()) out.push_back(symbol_names[c.name]);
    }
    return out;
}

std::optional<uint32_t> RegVM::lookup_instance_bytecode(uint32_t class_id, uint32_t selector) const {
    std::optional<uint32_t> c = class_id;
    // A chain without repeats is no longer than the class table, so the step count ends the walk
    // even if superclasses form a circle.
    for (std::size_t steps = 0; c && steps <= classes.size(); ++steps) {
        if (*c >= classes.size()) return std::nullopt;
        const RegClass& rc = classes[*c];
        if (auto it = rc.methods.find(selector); it != rc.methods.end()) return it->second;
        c = rc.superclass;
    }
    return std::nullopt;
}

std::optional<MethodEntry> RegVM::lookup_method_unified(uint32_t class_id, uint32_t selector) const {
    // A hit in the unified table wins; the bytecode dictionaries of the class chain are searched
    // just when it has none.
    if (auto e = unified_methods.lookup_instance_method(class_id, selector)) return e;
    if (auto m = lookup_instance_bytecode(class_id, selector)) return MethodEntry::bytecode(*m);
    return std::nullopt;
}

std::optional<uint32_t> RegVM::lookup_class_method(uint32_t class_id, uint32_t selector) const {
    std::optional<uint32_t> c = class_id;
    for (std::size_t steps = 0; c && *c < classes.size() && steps <= classes.size(); ++steps) {
        const RegClass& rc = classes[*c];
        if (auto it = rc.class_methods.find(selector); it != rc.class_methods.end()) return it->second;
        c = rc.superclass;
    }
    // A class is itself an object, so after the class side fails, Object's instance methods are
    // tried. Those of other classes are not.
    if (classes.empty()) return std::nullopt;
    const RegClass& object = classes[kClassObject];
    if (auto it = object.methods.find(selector); it != object.methods.end()) return it->second;
    return std::nullopt;
}

std::optional<uint32_t> RegVM::lookup_super_method(uint32_t class_id, uint32_t selector) const {
    // An unknown starting class is a panic, whereas a selector found nowhere above it is an
    // ordinary empty result.
    if (class_id >= classes.size()) throw VmPanic(fmt::format("super lookup in unknown class {}", class_id));
    // Starts one level above class_id, so a method of that class is not found again by its own
    // super send. Class-side methods are not searched.
    std::optional<uint32_t> c = classes[class_id].superclass;
    for (std::size_t steps = 0; c && *c < classes.size() && steps <= classes.size(); ++steps) {
        const RegClass& rc = classes[*c];
        if (auto it = rc.methods.find(selector); it != rc.methods.end()) return it->second;
        c = rc.superclass;
    }
    return std::nullopt;
}

// An empty answer means either that the selector is no module message or that its arguments did
// not suit, and the caller cannot tell these apart.
std::optional<NanValue> RegVM::try_module_primitive(uint32_t selector, const NanValue* args, std::size_t argc) {
    const WellKnownSelectors& w = well_known_selectors;
    if (selector == w.name) return module_message(ModuleMessage::Name, args, argc);
    if (selector == w.import) return module_message(ModuleMessage::Import, args, argc);
    if (selector == w.export_) return module_message(ModuleMessage::Export, args, argc);
    if (selector == w.current) return module_message(ModuleMessage::Current, args, argc);
    return std::nullopt;
}

// name:, import: and export: answer nil, as where the compiler meets them
// written with the class's name; they keep their effect on the run-time
// registry, which current reports.
std::optional<NanValue> RegVM::module_message(ModuleMessage message, const NanValue* args, std::size_t argc) {
    switch (message) {
        case ModuleMessage::Name: {
            if (argc == 0) return std::nullopt;
            auto text = get_str(args[0]);
            if (!text) return std::nullopt;
            // Later import: and export: messages act on the module made current here.
            current_module = modules.register_module(*text);
            return NanValue::nil();
        }
        case ModuleMessage::Import: {
            if (argc == 0) return std::nullopt;
            auto text = get_str(args[0]);
            if (!text) return std::nullopt;
            // Importing an unknown module adds nothing but still answers nil; a known one is
            // listed once however often it is imported.
            if (auto index = modules.find(*text)) {
                auto& imports = modules.modules[current_module].imports;
                if (std::find(imports.begin(), imports.end(), *index) == imports.end()) imports.push_back(*index);
            }
            return NanValue::nil();
        }
        case ModuleMessage::Export:
            if (argc == 0) return std::nullopt;
            // An argument that is no array exports nothing, and elements that are not symbols are
            // skipped; both still answer nil.
            if (auto* arr = object_as<RegHeapObject::Array>(args[0])) {
                for (NanValue e : arr->elements) {
                    if (e.is_symbol()) modules.modules[current_module].exports.insert(e.as_symbol());
                }
            }
            return NanValue::nil();
        // Allocated without a collection, so values the caller holds outside the roots are not
        // disturbed.
        case ModuleMessage::Current: return alloc_object_no_gc(RegHeapObject::Module{current_module});
    }
    return std::nullopt;
}

std::optional<uint32_t> RegVM::class_key_of_slow(NanValue v) const {
    if (v.is_int()) return kClassInteger;
    if (v.is_double()) return kClassFloat;
    if (v.is_nil()) return kClassUndefinedObject;
    if (v.is_bool()) return kClassBoolean;
    if (v.is_symbol()) return kClassSymbol;
    if (v.is_string()) return kClassString;
    // The extra bit keeps class 7 and an instance of class 7 apart, so sends to the two do not
    // share cache entries.
    if (v.is_class()) return v.as_class() | kClassSideBit;
    if (v.is_object()) {
        if (v.as_index() >= heap.size()) return std::nullopt;
        const RegHeapObject& o = heap[v.as_index()];
        if (auto* inst = o.as<RegHeapObject::Instance>()) return inst->class_id;
        if (auto* ex = o.as<RegHeapObject::Exception>()) {
            // Library methods of Exception (messageText, description, ...)
            // answer for exceptions the VM made itself.
            return ex->class_id != 0 ? ex->class_id : uint32_t(kClassException);
        }
        return heap_kind_class(o.kind());
    }
    return std::nullopt;
}

// ---- Heap and strings --------------------------------------------------------

RegHeapObject* RegVM::object_at(NanValue v) {
    // Null covers both a value of another kind and an index past the heap, so callers test the
    // pointer before use.
    if (!v.is_object() || v.as_index() >= heap.size()) return nullptr;
    return &heap[v.as_index()];
}

const RegHeapObject* RegVM::object_at(NanValue v) const {
    if (!v.is_object() || v.as_index() >= heap.size()) return nullptr;
    return &heap[v.as_index()];
}

NanValue RegVM::alloc_object(RegHeapObject obj) {
    // The check comes before the push, so a collection runs while the object is still outside the
    // heap and its final index is not yet taken.
    if (needs_alloc_check()) {
        // The new object is not in the heap yet: the collector traces and
        // rewrites its fields through this pointer.
        struct Pending {
            RegHeapObject*& slot;
            RegHeapObject* saved;
            // Puts the earlier pointer back even when the check throws; otherwise the VM would
            // keep the address of a parameter that is gone.
            ~Pending() { slot = saved; }
        } pending{gc_pending_object_, gc_pending_object_};
        gc_pending_object_ = &obj;
        alloc_check_slow();
    }
    heap.push_back(std::move(obj));
    return NanValue::object(static_cast<uint32_t>(heap.size() - 1));
}

// Skips the check made by alloc_object, for callers that cannot have a collection at this point.
NanValue RegVM::alloc_object_no_gc(RegHeapObject obj) {
    heap.push_back(std::move(obj));
    return NanValue::object(static_cast<uint32_t>(heap.size() - 1));
}

NanValue RegVM::alloc_string(std::string text) {
    // Tested before the entry is made, so an oversized text leaves the string table unchanged.
    check_string_size(text.size());
    alloc_check();
    strings.emplace_back(std::move(text));
    return NanValue::string(static_cast<uint32_t>(strings.size() - 1));
}

NanValue RegVM::alloc_string_copy(std::string_view text) {
    check_string_size(text.size());
    alloc_check();
    // Short texts are stored inside the table entry itself, which avoids a separate std::string.
    if (text.size() <= StringObject::kInlineBytes) {
        strings.emplace_back(StringObject::InlineCopy{}, text);
    } else {
        strings.emplace_back(std::string(text));
    }
    return NanValue::string(static_cast<uint32_t>(strings.size() - 1));
}

NanValue RegVM::alloc_string_view(std::shared_ptr<const std::string> buffer, uint32_t start, uint32_t length) {
    // A short piece is copied into its entry: no buffer shared, and reading
    // it later is a plain copy-free view of the entry.
    if (length <= StringObject::kInlineBytes) return alloc_string_copy(checked_view(buffer, start, length));
    // Measures the piece, not the buffer it shares, so a small slice of a large text passes.
    check_string_size(length);
    alloc_check();
    strings.emplace_back(std::move(buffer), start, length);
    return NanValue::string(static_cast<uint32_t>(strings.size() - 1));
}

NanValue RegVM::new_array(ArrayElements elements) {
    // Counted before the move, after which the elements' size can no longer be relied on.
    gc_elements_ += elements.size();
    return alloc_object(RegHeapObject::Array{std::move(elements)});
}

NanValue RegVM::new_character(uint32_t code_point) {
    // Surrogates and values beyond the Unicode range become U+FFFD: 0xD800 and 0x110000 are
    // replaced, 0x10FFFF is kept.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point >= 0x110000) code_point = 0xFFFD;
    return alloc_object(RegHeapObject::Character{code_point});
}

NanValue RegVM::new_integer(int64_t v) {
    // 2147483647 still fits a small integer; 2147483648 becomes a LargeInteger on the heap.
    if (v >= INT32_MIN && v <= INT32_MAX) return NanValue::small_int(static_cast<int32_t>(v));
    return alloc_object(RegHeapObject::LargeInteger{mpz_class(static_cast<long>(v))});
}

// The view borrows the VM's text instead of copying it, so it must not outlive the string it came
// from.
std::optional<std::string_view> RegVM::get_str(NanValue v) const {
    if (v.is_object()) {
        if (v.as_index() >= heap.size()) return std::nullopt;
        return heap[v.as_index()].as_str();
    }
    if (v.is_string() && v.as_index() < strings.size()) return strings[v.as_index()].as_str();
    return std::nullopt;
}

std::optional<std::string_view> RegVM::get_text(NanValue v) const {
    if (v.is_symbol()) {
        if (v.as_symbol() >= symbol_names.size()) return std::nullopt;
        return std::string_view(symbol_names[v.as_symbol()]);
    }
    return get_str(v);
}

// Strings on the heap and in the string table both become text keys, so equal texts meet under one
// key. The key owns a copy of the text and does not depend on the original staying alive.
DictKey RegVM::to_dict_key(NanValue v) const {
    if (v.is_bool()) return DictKey::boolean(v.is_true());
    if (v.is_nil()) return DictKey::nil();
    if (v.is_int()) return DictKey::integer(v.as_int());
    if (v.is_object() && v.as_index() < heap.size()) {
        const RegHeapObject& o = heap[v.as_index()];
        if (auto* s = o.as<RegHeapObject::HeapString>()) return DictKey::str(std::string(s->view()));
        if (auto* c = o.as<RegHeapObject::Character>()) return DictKey::character(c->code_point);
        // Equal integers are one key: a LargeInteger keys by value.
        if (auto* li = o.as<RegHeapObject::LargeInteger>()) {
            // A LargeInteger holding 5 gets the same key as the small integer 5; values too big
            // for a signed long are keyed by their decimal digits.
            if (li->value.fits_slong_p()) return DictKey::integer(li->value.get_si());
            return DictKey::big_integer(li->value.get_str());
        }
        // Fractions, Points and collections key by contents.
        if (auto key = contents_key(*this, v)) return std::move(*key);
        // Reached when contents_key has nothing to offer: the object is then keyed by its heap
        // index, that is, by identity.
        return DictKey::object(v.as_index());
    }
    if (v.is_symbol()) return DictKey::symbol(v.as_symbol());
    if (v.is_string() && v.as_index() < strings.size()) {
        return DictKey::str(std::string(strings[v.as_index()].as_str()));
    }
    // Floats and class references keep their own identity; never a heap index.
    if (v.is_double()) return DictKey::float_bits(v.bits());
    if (v.is_class()) return DictKey::class_ref(v.as_class());
    return DictKey::object(v.low32());
}

// Text, character and big integer keys come back as new objects, equal to the one stored but not
// identical to it. This may therefore allocate and collect.
NanValue RegVM::dict_key_to_value(const DictKey& key) {
    switch (key.kind()) {
        case DictKey::Kind::Str: return alloc_string(key.as_str());
        case DictKey::Kind::Char: return new_character(key.as_u32());
        // Goes through new_integer because the key may exceed 32 bits: 3000000000 comes back as a
        // LargeInteger.
        case DictKey::Kind::Int: return new_integer(key.as_int());
        case DictKey::Kind::BigInt: return alloc_object(RegHeapObject::LargeInteger{mpz_class(key.as_str())});
        default: return key.to_value_without_alloc();
    }
}

std::optional<std::string> RegVM::get_instance_message_text(uint32_t heap_index) const {
    if (heap_index >= heap.size()) return std::nullopt;
    auto* inst = heap[heap_index].as<RegHeapObject::Instance>();
    // The text is taken from the first instance variable by position. An instance without
    // variables, or with something other than a string there, gives nothing.
    if (!inst || inst->ivars.empty()) return std::nullopt;
    if (auto text = get_str(inst->ivars[0])) return std::string(*text);
    return std::nullopt;
}

// ---- Temporary roots ---------------------------------------------------------

GcRoot::GcRoot(RegVM& vm, NanValue v) : vm_(vm), slot_(vm.gc_temp_roots.size()) {
    // The root remembers its index rather than an address, since the vector may reallocate as more
    // roots are pushed.
    vm.gc_temp_roots.push_back(v);
}

GcRoot::~GcRoot() {
    // Roots are strictly nested; a root destroyed out of order would leave a
    // stale slot behind.
    if (vm_.gc_temp_roots.size() == slot_ + 1) {
        vm_.gc_temp_roots.pop_back();
    } else if (slot_ < vm_.gc_temp_roots.size()) {
        // Cutting back to this slot also drops roots made later. Their destructors then find their
        // slot past the end and do nothing.
        vm_.gc_temp_roots.resize(slot_);
    }
}

NanValue GcRoot::get() const {
    // Reads the slot afresh, as the object keeps no copy of its own; use this after an allocation
    // instead of a value saved earlier.
    return vm_.gc_temp_roots[slot_];
}

void GcRoot::set(NanValue v) {
    vm_.gc_temp_roots[slot_] = v;
}

GcRootedValues::GcRootedValues(RegVM& vm) : vm_(vm) {
    // Registers the address of a member, so the object must stay where it was built until its
    // destructor runs.
    vm.gc_rooted_vectors.push_back(&values_);
}

GcRootedValues::~GcRootedValues() {
    auto& list = vm_.gc_rooted_vectors;
    if (!list.empty() && list.back() == &values_) {
        list.pop_back();
    } else {
        // Unlike GcRoot, destruction out of order removes just this entry and keeps the others in
        // their order.
        list.erase(std::remove(list.begin(), list.end(), &values_), list.end());
    }
}

}  // namespace morlix
