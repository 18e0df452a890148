/*
 * Builds, copies, assigns and tears down parse trees with work lists on the heap, so a deep tree
 * costs memory rather than native stack. Copy construction fills a fresh node from the top down,
 * copy assignment moves such a copy in, and move assignment and the destructor take the old child
 * lists apart first. The text and capture queries share the header's preorder walk, whose order
 * decides their results.
 */
#include "grammar/parse_tree.hpp"

namespace morlix {

ParseTree ParseTree::terminal(std::string name, std::string text, uint64_t start, uint64_t end) {
    ParseTree t;
    t.kind = Kind::Terminal;
    t.name = std::move(name);
    t.text = std::move(text);
    t.start = start;
    t.end = end;
    return t;
}

ParseTree ParseTree::non_terminal(std::string name, std::vector<ParseTree> children, uint64_t start, uint64_t end) {
    ParseTree t;
    t.kind = Kind::NonTerminal;
    t.name = std::move(name);
    t.children = std::move(children);
    t.start = start;
    t.end = end;
    return t;
}

ParseTree ParseTree::capture(std::string name, ParseTree child, uint64_t start, uint64_t end) {
    ParseTree t;
    t.kind = Kind::Capture;
    t.name = std::move(name);
    t.children.push_back(std::move(child));
    t.start = start;
    t.end = end;
    return t;
}

namespace {

void copy_node_fields(ParseTree& dst, const ParseTree& src) {
    dst.kind = src.kind;
    dst.name = src.name;
    dst.text = src.text;
    dst.start = src.start;
    dst.end = src.end;
}

// Copies `src` into `dst` (whose children are empty) without recursion.
void deep_copy(ParseTree& dst, const ParseTree& src) {
    std::vector<std::pair<ParseTree*, const ParseTree*>> stack{{&dst, &src}};
    while (!stack.empty()) {
        auto [d, s] = stack.back();
        stack.pop_back();
        copy_node_fields(*d, *s);
        // The child list gets its final size before addresses into it are pushed; growing it
        // afterwards would leave those pointers dangling.
        d->children.resize(s->children.size());
        for (std::size_t i = 0; i < s->children.size(); ++i) stack.emplace_back(&d->children[i], &s->children[i]);
    }
}

// Releases the children of a node level by level, so destroying a deep tree
// does not recurse: child lists are taken out of their nodes before the
// nodes go, and a node whose children are all leaves is destroyed directly.
void release_children(std::vector<ParseTree>& children) {
    bool deep = false;
    for (const ParseTree& c : children) deep = deep || !c.children.empty();
    if (!deep) return;
    std::vector<std::vector<ParseTree>> pending;
    pending.push_back(std::move(children));
    children.clear();
    while (!pending.empty()) {
        std::vector<ParseTree> level = std::move(pending.back());
        pending.pop_back();
        // For a chain a > b > c > d released from a, the rounds hold [b], [c] and [d]: each node
        // has lost its children before its round's list is destroyed.
        for (ParseTree& c : level) {
            if (!c.children.empty()) pending.push_back(std::move(c.children));
            c.children.clear();
        }
    }
}

}  // namespace

ParseTree::ParseTree(const ParseTree& other) { deep_copy(*this, other); }

ParseTree& ParseTree::operator=(const ParseTree& other) {
    if (this != &other) {
        // The copy is complete before this node gives anything up, so a copy that throws leaves it
        // unchanged, and `other` may even be one of its own descendants.
        ParseTree copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ParseTree& ParseTree::operator=(ParseTree&& other) noexcept {
    if (this != &other) {
        release_children(children);
        kind = other.kind;
        name = std::move(other.name);
        text = std::move(other.text);
        children = std::move(other.children);
        start = other.start;
        end = other.end;
    }
    return *this;
}

ParseTree::~ParseTree() { release_children(children); }

std::string ParseTree::full_text() const {
    std::string out;
    visit_preorder([&](const ParseTree& n) {
        if (n.kind == Kind::Terminal) out += n.text;
        return true;
    });
    return out;
}

void ParseTree::collect_captures(std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>& spans) const {
    visit_preorder([&](const ParseTree& n) {
        // An outer capture is visited before one nested in it, so with "x" at 0-5 around "x" at
        // 2-3 the map ends with 2-3.
        if (n.kind == Kind::Capture) spans.insert_or_assign(n.name, std::make_pair(n.start, n.end));
        return true;
    });
}

}  // namespace morlix

namespace morlix::grammar {

std::vector<const std::string*> Match::capture_names() const {
    std::vector<const std::string*> out;
    out.reserve(captures.size());
    // The pointers refer to the map's own keys: they last as long as those entries do, and their
    // order is the map's, not that of the text.
    for (const auto& [name, span] : captures) out.push_back(&name);
    return out;
}

}  // namespace morlix::grammar
