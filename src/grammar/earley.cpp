/*
 * Recognises text against a normal-form grammar with an Earley chart and builds the tree of the
 * longest prefix that matches. The constructor numbers the rules and resolves their items into
 * Syms, so recognition works on indexes and pointers into a table that no longer changes.
 * parse_prefix walks the item sets by byte position: an item waiting for a rule predicts it, one
 * waiting for text scans it, and a finished one advances the items that waited for it. Nodes are
 * shared and live in an arena local to the call, so to_parse_tree copies the answer out before the
 * arena goes.
 */
#include "grammar/earley.hpp"

#include <fmt/format.h>

#include <memory_resource>
#include <unordered_set>

namespace morlix::grammar {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Budget steps per item processed (see WorkBudget).
constexpr uint64_t kItemSteps = 8;

// One item of an alternative, resolved for recognition.
struct Sym {
    // A reference that cannot be resolved stays Never: it is neither predicted nor scanned, so its
    // alternative cannot complete, while the other alternatives of the rule still can.
    enum class Kind : uint8_t { Rule, Scan, Never };
    Kind kind = Kind::Never;
    uint32_t rule = kNone;           // Rule
    // Points into Table::regexes or Table::inline_regexes, so it is valid as long as the table is.
    const Regex* regex = nullptr;    // Scan by expression (else by literal)
    uint32_t scanner = 0;            // Scan by expression: its AnchoredScanner in a recognition
    std::string literal;             // Scan by literal
    std::string leaf_name;           // Scan
    std::vector<std::string> captures;  // capture names around the item, innermost last
};

// A node of a tree under construction; shared by the items that hold it.
struct ENode {
    ParseTree::Kind kind = ParseTree::Kind::Terminal;
    // Borrowed from the table (a rule name, a leaf name or a capture name), which outlives the
    // recognition.
    const std::string* name = nullptr;
    bool left_star = false;  // a repetition recognised in left-recursive form
    std::string text;
    std::pmr::vector<std::shared_ptr<ENode>> children;  // in the recognition's arena
    uint64_t start = 0;
    uint64_t end = 0;

    explicit ENode(std::pmr::memory_resource* arena) : children(arena) {}
    ENode(const ENode&) = delete;
    ENode& operator=(const ENode&) = delete;
    ~ENode() {
        // Release long chains level by level instead of recursively.
        bool deep = false;
        // A use count of 1 means that this node is the last holder, so the child would be
        // destroyed from here. A left-recursive repetition of 100000 elements is a chain of that
        // depth, and nested destructor calls could exhaust the stack.
        for (const auto& c : children) deep = deep || (c.use_count() == 1 && !c->children.empty());
        if (!deep) return;
        std::vector<std::shared_ptr<ENode>> pending;
        for (auto& c : children) pending.push_back(std::move(c));
        while (!pending.empty()) {
            std::shared_ptr<ENode> n = std::move(pending.back());
            pending.pop_back();
            // A node that others still hold keeps its children. One held here alone is emptied
            // first, so its own destructor finds nothing deep to release.
            if (n.use_count() == 1) {
                for (auto& c : n->children) pending.push_back(std::move(c));
                n->children.clear();
            }
        }
    }
};
using NodeRef = std::shared_ptr<ENode>;

// The children recognised before an item's dot, newest first.
struct Cons {
    // Advancing an item puts a new cell in front of its list and leaves the old cells untouched,
    // so items that share a beginning share those cells without copying.
    NodeRef node;
    std::shared_ptr<const Cons> prev;
};
using ConsRef = std::shared_ptr<const Cons>;

// The alternative `alt` of `rule` with its first `dot` symbols recognised, begun at byte `origin`.
// The end position is not stored: it is the index of the set that holds the item.
struct Item {
    uint32_t rule;
    uint32_t alt;
    uint32_t dot;
    uint64_t origin;
    ConsRef children;
};

// The children are left out on purpose: two derivations that reach the same state count as one
// item, which keeps the number of items finite for ambiguous grammars.
struct ItemKey {
    uint32_t rule, alt, dot;
    uint64_t origin;
    bool operator==(const ItemKey&) const = default;
};
struct ItemKeyHash {
    std::size_t operator()(const ItemKey& k) const {
        uint64_t h = k.origin * 0x9E3779B97F4A7C15ull;
        // The shifts keep small numbers apart: rule 1, alternative 2, dot 3 gives 2^40 + 2^21 + 3.
        // Larger values may overlap, which costs a collision but no wrong answer, since equality
        // compares the fields.
        h ^= (uint64_t(k.rule) << 40) ^ (uint64_t(k.alt) << 20) ^ k.dot;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull >> 7);
    }
};

// The items of one text position, in order of discovery. The vector is also the work queue of
// parse_prefix, which appends to it while walking it, so items must not be reordered or removed.
struct ItemSet {
    std::vector<Item> items;
    std::unique_ptr<std::unordered_set<ItemKey, ItemKeyHash>> seen;  // made once the set grows
    std::vector<std::pair<uint32_t, NodeRef>> empty_done;  // rules completed here with origin here

    bool contains(const ItemKey& k) const {
        // Small sets are searched directly and have no index. This limit must agree with the 17 in
        // add, because past it `seen` is used without a check that it exists.
        if (items.size() <= 16) {
            for (const Item& i : items) {
                if (i.rule == k.rule && i.alt == k.alt && i.dot == k.dot && i.origin == k.origin) return true;
            }
            return false;
        }
        return seen->contains(k);
    }
    // Adds `item` unless the set holds it; answers whether it did.
    bool add(Item item) {
        // Taken before the item is moved from; the key is still needed for the index below.
        ItemKey k{item.rule, item.alt, item.dot, item.origin};
        if (contains(k)) return false;
        items.push_back(std::move(item));
        // The 17th item builds the index from the whole vector, the new item included. Later items
        // are entered one at a time.
        if (items.size() == 17) {
            seen = std::make_unique<std::unordered_set<ItemKey, ItemKeyHash>>();
            for (const Item& i : items) seen->insert(ItemKey{i.rule, i.alt, i.dot, i.origin});
        } else if (items.size() > 17) {
            seen->insert(k);
        }
        return true;
    }
};

// The memory one recognition may take: nodes, child lists and items.  An
// ambiguous grammar makes items and nodes far faster than it spends steps
// on them, so memory has a bound of its own; a recognition that reaches it
// stops as one that runs out of steps does.
class MemoryBound : public std::pmr::memory_resource {
public:
    // 2^30 bytes, or 1 GiB.
    static constexpr std::size_t kMaxBytes = std::size_t(1) << 30;

    // Counts `bytes` taken outside the arena; throws WorkLimitExceeded past
    // the bound.
    void charge(std::size_t bytes) {
        // The count only grows, as do_deallocate gives nothing back. do_allocate charges first, so
        // a request past the bound throws before memory is taken.
        used_ += bytes;
        if (used_ > kMaxBytes) throw WorkLimitExceeded();
    }

private:
    void* do_allocate(std::size_t bytes, std::size_t align) override {
        charge(bytes);
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    // Each bound keeps its own count, so two of them are not interchangeable.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t used_ = 0;
};

// What an item costs besides its children: its place in its set and in the
// set's index.
constexpr std::size_t kItemBytes = sizeof(Item) + 48;

// Nodes and child lists of one recognition come from one arena, released
// whole when the recognition ends.
struct Arena {
    // Must stay declared before `memory`, which draws its blocks from it: members are destroyed in
    // reverse order, and the buffer returns its blocks through the bound.
    MemoryBound bound;
    std::pmr::monotonic_buffer_resource memory{1 << 16, &bound};
    template <class T, class... Args>
    std::shared_ptr<T> make(Args&&... args) {
        // The object and its reference counts share one arena allocation. Dropping the last
        // reference runs the destructor, but the bytes come back only with the arena.
        return std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(&memory), std::forward<Args>(args)...);
    }
};

}  // namespace

// Filled by the constructor and then held as const, so copies of a compiler share one table. Rules
// are referred to by their index in `rules`.
struct EarleyCompiler::Table {
    struct Rule {
        std::string name;
        std::vector<std::vector<Sym>> alternatives;
        bool left_star = false;
    };
    std::vector<Rule> rules;
    uint32_t start = kNone;
    bool has_captures = false;
    std::unordered_map<std::string, Regex> regexes;  // terminals; kept alive for Sym::regex
    // Held by pointer so that the addresses in Sym::regex survive the growth of the vector.
    std::vector<std::unique_ptr<Regex>> inline_regexes;
    uint32_t scanners = 0;  // Sym::scanner numbers handed out
};

EarleyCompiler::EarleyCompiler(NormGrammar norm) : norm_(std::move(norm)) {
    auto table = std::make_shared<Table>();
    std::unordered_map<std::string, uint32_t> index;
    // A pass of its own, so that a rule can refer to one that comes later.
    for (const auto& [name, rule] : norm_.rules) {
        index.emplace(name, static_cast<uint32_t>(table->rules.size()));
        table->rules.push_back(Table::Rule{name, {}});
    }
    // Must come before the loop below, which takes pointers to the elements of this copy.
    table->regexes = norm_.terminal_regexes;
    for (const auto& [name, rule] : norm_.rules) {
        Table::Rule& out = table->rules[index.at(name)];
        for (const NormSequence& alt : rule.alternatives) {
            std::vector<Sym> syms;
            for (const NormItem& item : alt) {
                Sym s;
                const NormItem* it = &item;
                // Peels nested captures from the outside in: capture a around capture b around x
                // leaves x with the names {a, b}.
                while (it->kind == NormItem::Kind::Capture) {
                    s.captures.push_back(it->text);
                    table->has_captures = true;
                    it = it->item.get();
                }
                switch (it->kind) {
                    case NormItem::Kind::RuleRef: {
                        auto r = index.find(it->text);
                        // A rule without alternatives can match nothing, so a reference to it is
                        // left as Never, like an unknown name.
                        if (r != index.end() && !norm_.rules.at(it->text).alternatives.empty()) {
                            s.kind = Sym::Kind::Rule;
                            s.rule = r->second;
                        }
                        break;
                    }
                    case NormItem::Kind::TerminalRef: {
                        auto r = table->regexes.find(it->text);
                        if (r != table->regexes.end()) {
                            s.kind = Sym::Kind::Scan;
                            s.regex = &r->second;
                            // Numbered per occurrence: two references to the same terminal get two
                            // scanners.
                            s.scanner = table->scanners++;
                            s.leaf_name = it->text;
                        }
                        break;
                    }
                    case NormItem::Kind::Literal:
                        s.kind = Sym::Kind::Scan;
                        s.literal = it->text;
                        // The leaf carries the literal in double quotes, which sets it apart from
                        // the terminal names used for other leaves.
                        s.leaf_name = fmt::format("\"{}\"", it->text);
                        break;
                    case NormItem::Kind::Regex:
                        s.kind = Sym::Kind::Scan;
                        table->inline_regexes.push_back(std::make_unique<Regex>(*it->regex));
                        s.regex = table->inline_regexes.back().get();
                        s.scanner = table->scanners++;
                        s.leaf_name = "regex";
                        break;
                    case NormItem::Kind::Capture:
                        break;
                }
                syms.push_back(std::move(s));
            }
            out.alternatives.push_back(std::move(syms));
        }
        // A repetition (X, self) | () is recognised as (self, X) | (): right
        // recursion costs Earley time and items quadratic in the number of
        // repetitions, left recursion a constant per repetition.  Trees are
        // turned back into the right-nested form when they are handed out.
        const uint32_t self = index.at(name);
        auto& alts = out.alternatives;
        // Decided by shape alone, whatever the rule is called. The self reference must have no
        // captures, because to_parse_tree expects the first child of such a node to be the
        // previous repetition itself. For digits, (digit, self) | () becomes (self, digit) | ().
        if (alts.size() == 2 && alts[1].empty() && alts[0].size() == 2 && alts[0][1].kind == Sym::Kind::Rule &&
            alts[0][1].rule == self && alts[0][1].captures.empty() && alts[0][0].kind != Sym::Kind::Never &&
            !(alts[0][0].kind == Sym::Kind::Rule && alts[0][0].rule == self)) {
            std::swap(alts[0][0], alts[0][1]);
            out.left_star = true;
        }
    }
    // With no start rule, or an undefined one, `start` stays kNone and parse_prefix answers
    // nothing.
    if (norm_.start) {
        auto r = index.find(*norm_.start);
        if (r != index.end()) table->start = r->second;
    }
    // This hands over the pointer and not the Table, so the regex pointers taken above stay valid.
    table_ = std::move(table);
}

namespace {

// Wraps a recognised subtree in the capture nodes of its item.
NodeRef wrap_captures(Arena& arena, const Sym& s, NodeRef node) {
    // Goes from the innermost name outwards: {a, b} around a node gives a(b(node)). Without
    // captures the node itself is returned, still shared.
    for (auto it = s.captures.rbegin(); it != s.captures.rend(); ++it) {
        auto cap = arena.make<ENode>(&arena.memory);
        cap->kind = ParseTree::Kind::Capture;
        cap->name = &*it;
        cap->start = node->start;
        cap->end = node->end;
        cap->children.push_back(std::move(node));
        node = std::move(cap);
    }
    return node;
}

// Copies with a stack of its own, since trees can be too deep for recursion. The slots on the
// stack stay valid because each child vector is sized once, before addresses into it are taken.
ParseTree to_parse_tree(const ENode& root) {
    ParseTree out;
    std::vector<std::pair<ParseTree*, const ENode*>> stack{{&out, &root}};
    std::vector<const ENode*> reps;
    while (!stack.empty()) {
        auto [d, s] = stack.back();
        stack.pop_back();
        if (s->left_star) {
            // ((((), X1), X2) ... Xk) becomes (X1, (X2, ... (Xk, ()))).
            reps.clear();
            // Follows the first children down to the empty repetition, which has none, and so
            // collects the elements last to first.
            const ENode* cur = s;
            while (cur->left_star && cur->children.size() == 2) {
                reps.push_back(cur->children[1].get());
                cur = cur->children[0].get();
            }
            // Reversed, the elements come in text order. Each level starts at its own element and
            // ends with the whole repetition: three one-byte elements over 0 to 3 give the levels
            // 0-3, 1-3 and 2-3.
            for (auto it = reps.rbegin(); it != reps.rend(); ++it) {
                d->kind = ParseTree::Kind::NonTerminal;
                d->name = *s->name;
                d->start = (*it)->start;
                d->end = s->end;
                d->children.resize(2);
                stack.emplace_back(&d->children[0], *it);
                d = &d->children[1];
            }
            d->kind = ParseTree::Kind::NonTerminal;
            d->name = *s->name;
            // The chain closes with an empty node at the end. With no repetitions, this is the
            // whole result.
            d->start = d->end = s->end;
            continue;
        }
        d->kind = s->kind;
        d->name = *s->name;
        d->text = s->text;
        d->start = s->start;
        d->end = s->end;
        d->children.resize(s->children.size());
        for (std::size_t i = 0; i < s->children.size(); ++i) stack.emplace_back(&d->children[i], s->children[i].get());
    }
    return out;
}

}  // namespace

std::optional<PrefixMatch> EarleyCompiler::parse_prefix(std::string_view text) const {
    WorkBudget budget = WorkBudget::for_text(text.size());
    return parse_prefix(text, budget);
}

std::optional<PrefixMatch> EarleyCompiler::parse_prefix(std::string_view text, WorkBudget& budget) const {
    if (!table_ || table_->start == kNone) return std::nullopt;
    const Table& t = *table_;
    Arena arena;  // outlives the chart and every node
    std::vector<std::unique_ptr<ItemSet>> chart;
    chart.push_back(std::make_unique<ItemSet>());
    // Sets are made only for positions that are reached; the others stay null. Holding them by
    // pointer keeps a reference to a set valid when the chart is resized.
    auto set_at = [&](uint64_t p) -> ItemSet& {
        if (chart.size() <= p) chart.resize(p + 1);
        if (!chart[p]) chart[p] = std::make_unique<ItemSet>();
        return *chart[p];
    };
    // Duplicates are dropped by add and cost nothing against the memory bound.
    auto put = [&](ItemSet& set, Item item) {
        if (set.add(std::move(item))) arena.bound.charge(kItemBytes);
    };
    auto advance = [&](const Item& item, uint64_t end, NodeRef node) {
        // An item reached again (an ambiguity) keeps its first children.
        ItemSet& set = set_at(end);
        // Tested before the child cell is made, so that a duplicate takes no arena memory.
        if (set.contains(ItemKey{item.rule, item.alt, item.dot + 1, item.origin})) return;
        put(set, Item{item.rule, item.alt, item.dot + 1, item.origin,
                      arena.make<const Cons>(Cons{std::move(node), item.children})});
    };
    // Kept per call, since the table is const and shared.
    std::vector<AnchoredScanner> scanners(t.scanners);
    const auto& start_rule = t.rules[t.start];
    for (uint32_t j = 0; j < start_rule.alternatives.size(); ++j) put(*chart[0], Item{t.start, j, 0, 0, nullptr});

    // The chart grows during this loop. An item leads to its own position or a later one, so a set
    // is finished once the loop has left it.
    for (uint64_t p = 0; p < chart.size(); ++p) {
        if (!chart[p]) continue;
        for (std::size_t i = 0; i < chart[p]->items.size(); ++i) {
            // An item costs about what several steps of the PEG matcher do.
            budget.spend(kItemSteps);
            // A copy, because put and advance may append to this very vector and move its
            // elements.
            const Item item = chart[p]->items[i];
            const auto& alt = t.rules[item.rule].alternatives[item.alt];
            if (item.dot < alt.size()) {
                const Sym& s = alt[item.dot];
                if (s.kind == Sym::Kind::Rule) {
                    const auto& b = t.rules[s.rule];
                    // Predicting a rule again at the same position adds nothing, and this is what
                    // ends left recursion.
                    for (uint32_t j = 0; j < b.alternatives.size(); ++j) put(*chart[p], Item{s.rule, j, 0, p, nullptr});
                    // A rule already completed here over the empty text.
                    for (const auto& [rule, node] : chart[p]->empty_done) {
                        // Needed for a case such as S = A A with A empty. A completes once and
                        // moves S to dot 1; S then waits for A again, but A is already in the set
                        // and will not complete a second time, so its recorded node is used.
                        if (rule == s.rule) {
                            advance(item, p, wrap_captures(arena, s, node));
                            break;
                        }
                    }
                } else if (s.kind == Sym::Kind::Scan) {
                    std::string_view rest = text.substr(p);
                    std::size_t len = 0;
                    if (s.regex) {
                        uint64_t scanned = 0;
                        auto m = scanners[s.scanner].match(*s.regex, text, p, scanned);
                        // Charged before the result is looked at, so a failed match pays as well.
                        budget.spend(scanned / WorkBudget::kBytesPerStep);
                        if (!m) continue;
                        len = *m;
                    } else {
                        if (!rest.starts_with(s.literal)) continue;
                        len = s.literal.size();
                    }
                    auto leaf = arena.make<ENode>(&arena.memory);
                    leaf->kind = ParseTree::Kind::Terminal;
                    leaf->name = &s.leaf_name;
                    leaf->text = std::string(rest.substr(0, len));
                    leaf->start = p;
                    leaf->end = p + len;
                    // A match of length 0 advances into the set being walked, where the loop over
                    // `i` still reaches it.
                    advance(item, p + len, wrap_captures(arena, s, std::move(leaf)));
                }
                continue;
            }
            // Completion.
            auto node = arena.make<ENode>(&arena.memory);
            node->kind = ParseTree::Kind::NonTerminal;
            node->name = &t.rules[item.rule].name;
            node->left_star = t.rules[item.rule].left_star;
            node->start = item.origin;
            node->end = p;
            node->children.resize(item.dot);
            std::size_t k = item.dot;
            // The list is newest first, so the slots are filled from the back: with dot 3, slots
            // 2, 1 and 0.
            for (const Cons* c = item.children.get(); c && k > 0; c = c->prev.get()) node->children[--k] = c->node;
            // An origin equal to the current position means that the rule matched the empty text.
            // Its first node is kept.
            if (item.origin == p) {
                bool known = false;
                for (const auto& e : chart[p]->empty_done) known = known || e.first == item.rule;
                if (!known) chart[p]->empty_done.emplace_back(item.rule, node);
            }
            // Gathered first, because for an empty match the set at the origin is the one that
            // advance appends to.
            std::vector<Item> waiting;
            // Searching the set costs a quarter step per item: 400 items cost 100 steps.
            budget.spend(chart[item.origin]->items.size() / 4);
            for (const Item& w : chart[item.origin]->items) {
                const auto& walt = t.rules[w.rule].alternatives[w.alt];
                if (w.dot < walt.size() && walt[w.dot].kind == Sym::Kind::Rule && walt[w.dot].rule == item.rule) {
                    waiting.push_back(w);
                }
            }
            for (const Item& w : waiting) {
                // The waiting items share the node, and each puts its own captures around it.
                advance(w, p, wrap_captures(arena, t.rules[w.rule].alternatives[w.alt][w.dot], node));
            }
        }
    }
    // Going back from the furthest position makes the first hit the longest. The last set may hold
    // only unfinished items: if a number or a sum may match, "1+" reaches position 2 but is
    // answered with length 1.
    for (uint64_t p = chart.size(); p-- > 0;) {
        if (!chart[p]) continue;
        for (const Item& item : chart[p]->items) {
            // An origin other than 0 belongs to a nested use of the start rule, not to a prefix of
            // the text.
            if (item.rule != t.start || item.origin != 0) continue;
            const auto& alt = t.rules[item.rule].alternatives[item.alt];
            if (item.dot != alt.size()) continue;
            // Rebuilt from the item's child list, since the item does not keep the node made at
            // its completion.
            ENode root(&arena.memory);
            root.kind = ParseTree::Kind::NonTerminal;
            root.name = &t.rules[item.rule].name;
            root.left_star = t.rules[item.rule].left_star;
            root.start = 0;
            root.end = p;
            root.children.resize(item.dot);
            std::size_t k = item.dot;
            for (const Cons* c = item.children.get(); c && k > 0; c = c->prev.get()) root.children[--k] = c->node;
            PrefixMatch m;
            m.tree = to_parse_tree(root);
            if (t.has_captures) m.tree->collect_captures(m.spans);
            m.length = p;
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace morlix::grammar
