#pragma once
// Parse trees of grammar matches and the records a match is reported in.
// Trees can be as deep as the text they cover is long (a chain of
// repetitions), so copying, destroying and walking them never recurses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morlix {

struct ParseTree {
    enum class Kind : uint8_t { Terminal, NonTerminal, Capture };
    Kind kind = Kind::Terminal;
    std::string name;
    std::string text;                 // Terminal only
    std::vector<ParseTree> children;  // NonTerminal: in text order; Capture: exactly one
    uint64_t start = 0;
    uint64_t end = 0;

    static ParseTree terminal(std::string name, std::string text, uint64_t start, uint64_t end);
    static ParseTree non_terminal(std::string name, std::vector<ParseTree> children, uint64_t start, uint64_t end);
    static ParseTree capture(std::string name, ParseTree child, uint64_t start, uint64_t end);

    ParseTree() = default;
    ParseTree(const ParseTree& other);
    ParseTree& operator=(const ParseTree& other);
    ParseTree(ParseTree&&) noexcept = default;
    ParseTree& operator=(ParseTree&& other) noexcept;
    ~ParseTree();

    ParseTree clone() const { return *this; }
    // A capture's one child (null for the other kinds).
    const ParseTree* child() const { return kind == Kind::Capture && !children.empty() ? &children[0] : nullptr; }
    // The matched text: a terminal's text, or the texts of the leaves in order.
    std::string full_text() const;
    // Adds every capture name with its span, depth first, a node before its
    // children; a later capture of a name replaces an earlier one.
    void collect_captures(std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>& spans) const;
    // Calls f on every node depth first, a node before its children, until
    // f answers false.
    template <class F>
    void visit_preorder(F&& f) const {
        std::vector<const ParseTree*> stack{this};
        while (!stack.empty()) {
            const ParseTree* n = stack.back();
            stack.pop_back();
            if (!f(*n)) return;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
        }
    }
};

}  // namespace morlix

namespace morlix::grammar {

using CaptureSpans = std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>;

// What a matcher answers for a match at the start of the text it was given.
struct PrefixMatch {
    std::optional<ParseTree> tree;
    CaptureSpans spans;
    uint64_t length = 0;
};

struct CapturedSpan {
    std::string text;
    uint64_t start = 0;
    uint64_t end = 0;
};

// One match of a search; offsets are bytes of the searched text, the tree's
// offsets are relative to `start`.
struct Match {
    std::optional<ParseTree> tree;
    std::string text;
    std::unordered_map<std::string, CapturedSpan> captures;
    uint64_t start = 0;
    uint64_t end = 0;

    std::vector<const std::string*> capture_names() const;
};

}  // namespace morlix::grammar
