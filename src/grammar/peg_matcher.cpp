// The PEG matcher's machine: an explicit stack of frames (rule, sequence,
// capture, optional, repetition, group), a table of remembered results keyed
// by (rule or repetition, position), and the nodes of the trees found, kept
// in flat arrays and turned into a ParseTree only for a match.
//
// Remembered results hold for every attempt of a search: node positions are
// positions in the whole text, and what a rule matches at a position does
// not depend on where the attempt started.  The one exception is a result
// computed while a rule was failing because it was reached again at the
// same position (left recursion): it depends on that rule being in
// progress, so it is not remembered (the rule's own result is).
#include <algorithm>

#include "grammar/peg.hpp"

namespace morlix::grammar {

namespace {

constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr uint32_t kClean = 0xFFFFFFFFu;  // a result that depends on no rule in progress
// Between attempts the table and the nodes start over once they hold this
// much (the search then only loses the sharing of what was remembered).
constexpr std::size_t kMaxRemembered = std::size_t(1) << 22;
constexpr std::size_t kMaxNodes = std::size_t(1) << 24;

struct Node {
    uint32_t name;   // in PegProgram::names
    uint32_t start;  // texts are shorter than 4 GB
    uint32_t length;
    uint32_t first;  // children: kids[first, first + count)
    uint32_t count;
    ParseTree::Kind kind;
};

// Remembered results, open addressing with linear probing.
class Memo {
public:
    // Slot::node values besides a node number.
    static constexpr uint32_t kUnknown = 0xFFFFFFFDu;
    static constexpr uint32_t kInProgress = 0xFFFFFFFEu;
    static constexpr uint32_t kFail = 0xFFFFFFFFu;
    struct Slot {
        uint64_t key = 0;          // key + 1; 0: free
        uint32_t node = kUnknown;  // the match's node, or one of the values above
        uint32_t value = 0;        // a match's length; kInProgress: the stack index of the rule's frame
    };

    Memo() : slots_(kSmall) {}

    // The slot of `key`, claimed (node kUnknown) when it had none.
    Slot& at(uint64_t key) {
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        Slot& s = probe(key);
        if (s.key == 0) {
            s.key = key + 1;
            ++used_;
        }
        return s;
    }
    // The slot of `key` when it has one, else null.
    const Slot* find(uint64_t key) {
        Slot& s = probe(key);
        return s.key != 0 ? &s : nullptr;
    }
    void forget_all() {
        if (used_ == 0) return;
        std::vector<Slot>(kSmall).swap(slots_);
        used_ = 0;
    }
    std::size_t size() const { return used_; }

private:
    static constexpr std::size_t kSmall = 1024;

    Slot& probe(uint64_t key) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        for (;;) {
            Slot& s = slots_[i];
            if (s.key == 0 || s.key == key + 1) return s;
            i = (i + 1) & mask;
        }
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.key != 0) probe(s.key - 1) = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace

struct PegMatcher::State {
    enum class Kind : uint8_t { Rule, Sequence, Capture, Optional, Repeat, Group };
    struct Frame {
        Kind kind;
        uint32_t id;      // rule, sequence or item number
        uint32_t step;    // alternative, item of the sequence, repetitions so far
        uint32_t mark;    // height of `open` when the frame began
        uint32_t taint;   // lowest frame in progress its result depends on
        uint64_t pos;     // where the frame began
        uint64_t cur;     // where its next item goes
    };
    // The answer of the frame (or item) that finished last.
    struct Result {
        bool ok = false;
        uint64_t end = 0;
        uint32_t node = kNoNode;
        uint32_t taint = kClean;
    };

    const PegProgram& p;
    std::string_view text;
    WorkBudget& budget;
    Memo memo;
    std::vector<Frame> stack;
    std::vector<Node> nodes;
    std::vector<uint32_t> kids;  // children of finished nodes
    std::vector<uint32_t> open;  // children of frames still running
    std::vector<AnchoredScanner> scanners;  // by PegProgram::Item::scan
    Result res;

    State(const PegProgram& program, std::string_view t, WorkBudget& b)
        : p(program), text(t), budget(b), scanners(program.regexes.size()) {
        // About one node per byte in realistic grammars: reserving address
        // space costs nothing until it is used, and spares the copies of
        // growing.
        const std::size_t expect = std::min(t.size() + 1024, kMaxNodes);
        nodes.reserve(expect);
        kids.reserve(expect);
    }

    // Keys: rules, then repetition items, numbered at each position.
    const uint64_t stride = uint64_t(p.rules.size()) + p.items.size();
    uint64_t rule_key(uint32_t rule, uint64_t pos) const { return pos * stride + rule; }
    uint64_t item_key(uint32_t item, uint64_t pos) const { return pos * stride + p.rules.size() + item; }

    uint32_t node(ParseTree::Kind kind, uint32_t name, uint64_t start, uint64_t end, uint32_t from) {
        const uint32_t first = static_cast<uint32_t>(kids.size());
        const uint32_t count = static_cast<uint32_t>(open.size() - from);
        kids.insert(kids.end(), open.begin() + from, open.end());
        open.resize(from);
        nodes.push_back(Node{name, uint32_t(start), uint32_t(end - start), first, count, kind});
        return static_cast<uint32_t>(nodes.size() - 1);
    }
    void push(Kind kind, uint32_t id, uint64_t pos) {
        stack.push_back(Frame{kind, id, 0, static_cast<uint32_t>(open.size()), kClean, pos, pos});
    }
    // Pops the top frame with its answer.
    void finish(bool ok, uint64_t end, uint32_t node_index, uint32_t taint) {
        stack.pop_back();
        res = Result{ok, end, node_index, taint};
    }
    // Pops the top frame (a wrapper item) with a match ending at `end`
    // whose node holds the children the frame collected.
    void finish_node(ParseTree::Kind kind, uint64_t end) {
        const Frame done = stack.back();
        const uint32_t n = node(kind, p.items[done.id].name, done.pos, end, done.mark);
        finish(true, end, n, done.taint);
    }

    // Starts item `i` at `pos`: answers true with `res` set when the answer
    // is known at once, false when a frame was pushed to find it.
    bool enter_item(uint32_t i, uint64_t pos) {
        budget.spend(1);
        const PegProgram::Item& item = p.items[i];
        using Op = PegProgram::Op;
        switch (item.op) {
            case Op::Never:
                res = Result{};
                return true;
            case Op::Literal: {
                const std::string& lit = item.literal;
                if (text.substr(pos).starts_with(lit)) {
                    res = Result{true, pos + lit.size(), terminal(item.name, pos, pos + lit.size()), kClean};
                } else {
                    res = Result{};
                }
                return true;
            }
            case Op::Regex: {
                uint64_t scanned = 0;
                auto length = scanners[item.scan].match(*item.regex, text, pos, scanned);
                budget.spend(scanned / WorkBudget::kBytesPerStep);
                if (!length) {
                    res = Result{};
                    return true;
                }
                res = Result{true, pos + *length, terminal(item.name, pos, pos + *length), kClean};
                return true;
            }
            case Op::Rule: return enter_rule(item.arg, pos);
            case Op::Capture: push(Kind::Capture, i, pos); return false;
            case Op::Optional: push(Kind::Optional, i, pos); return false;
            case Op::Star:
            case Op::Plus: {
                if (const Memo::Slot* s = memo.find(item_key(i, pos)); s && s->node < Memo::kUnknown) {
                    res = Result{true, pos + s->value, s->node, kClean};
                    return true;
                }
                push(Kind::Repeat, i, pos);
                return false;
            }
            case Op::Group:
                push(Kind::Group, i, pos);
                push(Kind::Sequence, item.arg, pos);
                return false;
        }
        res = Result{};
        return true;
    }
    uint32_t terminal(uint32_t name, uint64_t start, uint64_t end) {
        nodes.push_back(Node{name, uint32_t(start), uint32_t(end - start), 0, 0, ParseTree::Kind::Terminal});
        return static_cast<uint32_t>(nodes.size() - 1);
    }

    bool enter_rule(uint32_t rule, uint64_t pos) {
        Memo::Slot& s = memo.at(rule_key(rule, pos));
        switch (s.node) {
            case Memo::kFail: res = Result{}; return true;
            case Memo::kInProgress:
                // Reached again at the same position: fails here, and every
                // result up to that frame depends on it.
                res = Result{false, 0, kNoNode, s.value};
                return true;
            case Memo::kUnknown: break;
            default: res = Result{true, pos + s.value, s.node, kClean}; return true;
        }
        s.node = Memo::kInProgress;
        s.value = static_cast<uint32_t>(stack.size());
        push(Kind::Rule, rule, pos);
        return false;
    }
    void finish_rule(const Frame& f, bool ok, uint64_t end, uint32_t node_index) {
        const uint32_t depth = static_cast<uint32_t>(stack.size() - 1);
        // Depending only on itself (or on nothing) the result holds anywhere.
        const bool clean = f.taint >= depth;
        Memo::Slot& s = memo.at(rule_key(f.id, f.pos));
        if (clean) {
            s.node = ok ? node_index : Memo::kFail;
            s.value = ok ? uint32_t(end - f.pos) : 0;
        } else {
            s.node = Memo::kUnknown;
        }
        finish(ok, end, node_index, clean ? kClean : f.taint);
    }
    void finish_repeat(const Frame& f, const PegProgram::Item& item) {
        const uint32_t count = static_cast<uint32_t>(open.size() - f.mark);
        if (item.op == PegProgram::Op::Plus && count == 0) {
            finish(false, 0, kNoNode, f.taint);
            return;
        }
        const uint32_t whole = node(ParseTree::Kind::NonTerminal, item.name, f.pos, f.cur, f.mark);
        if (f.taint == kClean) {
            // The repetition from each later element on is a suffix of this one.
            const Node n = nodes[whole];
            memo_ok(item_key(f.id, f.pos), f.cur - f.pos, whole);
            for (uint32_t k = 1; k < n.count; ++k) {
                const uint32_t from = nodes[kids[n.first + k]].start;
                nodes.push_back(Node{item.name, from, uint32_t(f.cur - from), n.first + k, n.count - k,
                                     ParseTree::Kind::NonTerminal});
                memo_ok(item_key(f.id, from), f.cur - from, static_cast<uint32_t>(nodes.size() - 1));
            }
        }
        finish(true, f.cur, whole, f.taint);
    }
    void memo_ok(uint64_t key, uint64_t length, uint32_t node_index) {
        Memo::Slot& s = memo.at(key);
        s.node = node_index;
        s.value = uint32_t(length);
    }

    // Runs the frames until the one that was pushed first has finished.
    void run(bool have) {
        while (!stack.empty()) {
            budget.spend(1);
            Frame& f = stack.back();
            if (have) f.taint = std::min(f.taint, res.taint);
            switch (f.kind) {
                case Kind::Rule: {
                    if (have) {
                        have = false;
                        if (res.ok) {
                            const Frame done = f;
                            const uint32_t n = node(ParseTree::Kind::NonTerminal, p.rules[done.id].name, done.pos,
                                                    res.end, done.mark);
                            finish_rule(done, true, res.end, n);
                            have = true;
                            break;
                        }
                        ++f.step;
                    }
                    const auto& alts = p.rules[f.id].alternatives;
                    if (f.step >= alts.size()) {
                        const Frame done = f;
                        finish_rule(done, false, 0, kNoNode);
                        have = true;
                        break;
                    }
                    push(Kind::Sequence, alts[f.step], f.pos);
                    break;
                }
                case Kind::Sequence: {
                    if (have) {
                        if (!res.ok) {
                            open.resize(f.mark);
                            finish(false, 0, kNoNode, f.taint);
                            break;
                        }
                        open.push_back(res.node);
                        f.cur = res.end;
                        ++f.step;
                    }
                    const auto& seq = p.sequences[f.id];
                    if (f.step >= seq.size()) {
                        finish(true, f.cur, kNoNode, f.taint);  // the children stay in `open`
                        have = true;
                        break;
                    }
                    have = enter_item(seq[f.step], f.cur);
                    break;
                }
                case Kind::Capture: {
                    if (!have) {
                        have = enter_item(p.items[f.id].arg, f.pos);
                        break;
                    }
                    if (!res.ok) {
                        finish(false, 0, kNoNode, f.taint);
                        break;
                    }
                    open.push_back(res.node);
                    finish_node(ParseTree::Kind::Capture, res.end);
                    break;
                }
                case Kind::Optional: {
                    if (!have) {
                        have = enter_item(p.items[f.id].arg, f.pos);
                        break;
                    }
                    if (res.ok) {
                        finish(true, res.end, res.node, f.taint);
                        break;
                    }
                    finish_node(ParseTree::Kind::NonTerminal, f.pos);
                    break;
                }
                case Kind::Repeat: {
                    const PegProgram::Item& item = p.items[f.id];
                    if (have) {
                        if (!res.ok || res.end == f.cur) {
                            // The first attempt that fails or consumes nothing ends it.
                            const Frame done = f;
                            finish_repeat(done, item);
                            break;
                        }
                        open.push_back(res.node);
                        f.cur = res.end;
                        ++f.step;
                    }
                    have = enter_item(item.arg, f.cur);
                    break;
                }
                case Kind::Group: {
                    // Entered with its sequence already pushed above it.
                    if (!res.ok) {
                        finish(false, 0, kNoNode, f.taint);
                        break;
                    }
                    finish_node(ParseTree::Kind::NonTerminal, res.end);
                    break;
                }
            }
        }
    }

    // The ParseTree of node `root`, offsets relative to `base`, built
    // without recursion.
    ParseTree tree(uint32_t root, uint64_t base) const {
        ParseTree out;
        std::vector<std::pair<ParseTree*, uint32_t>> todo{{&out, root}};
        while (!todo.empty()) {
            auto [d, i] = todo.back();
            todo.pop_back();
            const Node& n = nodes[i];
            d->kind = n.kind;
            d->name = p.names[n.name];
            d->start = n.start - base;
            d->end = n.start + n.length - base;
            if (n.kind == ParseTree::Kind::Terminal) d->text = std::string(text.substr(n.start, n.length));
            d->children.resize(n.count);
            for (uint32_t k = 0; k < n.count; ++k) todo.emplace_back(&d->children[k], kids[n.first + k]);
        }
        return out;
    }
};

PegMatcher::PegMatcher(const PegProgram& program, std::string_view text, WorkBudget& budget)
    : s_(std::make_unique<State>(program, text, budget)) {}

PegMatcher::~PegMatcher() = default;

std::optional<PrefixMatch> PegMatcher::match_at(std::size_t pos) {
    State& s = *s_;
    if (s.p.start == PegProgram::kNone || pos > s.text.size()) return std::nullopt;
    if (s.memo.size() > kMaxRemembered || s.nodes.size() > kMaxNodes) {
        s.memo.forget_all();
        s.nodes.clear();
        s.kids.clear();
    }
    s.stack.clear();
    s.open.clear();
    try {
        s.run(s.enter_rule(s.p.start, pos));
    } catch (...) {
        s.stack.clear();
        s.open.clear();
        throw;
    }
    if (!s.res.ok) return std::nullopt;
    // Later attempts start at or after the end of this match: what is
    // remembered before it is of no further use, and its table is given
    // back before the tree is built.
    s.memo.forget_all();
    PrefixMatch m;
    m.tree = s.tree(s.res.node, pos);
    if (s.p.has_captures) m.tree->collect_captures(m.spans);
    m.length = s.res.end - pos;
    s.nodes.clear();
    s.kids.clear();
    return m;
}

}  // namespace morlix::grammar
