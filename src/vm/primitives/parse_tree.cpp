// ParseTree primitives (710..718: captures, children, text, name and kind of
// a match's parse tree) and the parser-kind primitive of Grammar objects
// (237).  Answers are new objects and strings; the receiver never changes.
// No primitive changes a tree, so a node answered for a subtree shares the
// whole tree instead of copying its part: walking a tree as deep as its text
// is long costs time linear in its size.
#include <memory>
#include <string>

#include "grammar/compiled_grammar.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

namespace {

// The tree of a ParseTree receiver (held, so it survives allocations).
std::shared_ptr<ParseTree> tree_of(RegVM& vm, NanValue v) {
    const auto* o = vm.object_as<RegHeapObject::ParseTree>(v);
    if (!o || !o->tree) return nullptr;
    return o->tree;
}

std::optional<std::string> name_arg(RegVM& vm, const NanValue* args, std::size_t argc) {
    if (argc < 1) return std::nullopt;
    auto s = vm.get_str(args[0]);
    if (!s) return std::nullopt;
    return std::string(*s);
}

// The captured subtrees named `name`, in pre-order; at most one when `first`.
std::vector<const ParseTree*> captures_named(const ParseTree& t, const std::string& name, bool first) {
    std::vector<const ParseTree*> out;
    t.visit_preorder([&](const ParseTree& n) {
        if (n.kind == ParseTree::Kind::Capture && n.name == name && n.child()) {
            out.push_back(n.child());
            if (first) return false;
        }
        return true;
    });
    return out;
}

// A ParseTree object for the node `t` of the tree `whole` (which it keeps).
NanValue new_tree(RegVM& vm, const std::shared_ptr<ParseTree>& whole, const ParseTree& t) {
    return vm.alloc_object(RegHeapObject::ParseTree{std::shared_ptr<ParseTree>(whole, const_cast<ParseTree*>(&t))});
}

PrimitiveResult prim_capture_named(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto t = tree_of(vm, receiver);
    auto name = name_arg(vm, args, argc);
    if (!t || !name) return PrimitiveResult::Fail();
    auto found = captures_named(*t, *name, true);
    if (found.empty()) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(vm.alloc_string(found[0]->full_text()));
}

PrimitiveResult prim_captures_named(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto t = tree_of(vm, receiver);
    auto name = name_arg(vm, args, argc);
    if (!t || !name) return PrimitiveResult::Fail();
    GcRootedValues texts(vm);
    for (const ParseTree* c : captures_named(*t, *name, false)) texts.push_back(vm.alloc_string(c->full_text()));
    return PrimitiveResult::Success(vm.new_array(texts.values()));
}

PrimitiveResult prim_capture_node_named(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                        std::size_t argc) {
    auto t = tree_of(vm, receiver);
    auto name = name_arg(vm, args, argc);
    if (!t || !name) return PrimitiveResult::Fail();
    auto found = captures_named(*t, *name, true);
    if (found.empty()) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(new_tree(vm, t, *found[0]));
}

PrimitiveResult prim_children(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = tree_of(vm, receiver);
    if (!t) return PrimitiveResult::Fail();
    GcRootedValues kids(vm);
    if (t->kind != ParseTree::Kind::Terminal) {
        for (const ParseTree& c : t->children) kids.push_back(new_tree(vm, t, c));
    }
    return PrimitiveResult::Success(vm.new_array(kids.values()));
}

PrimitiveResult prim_text(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = tree_of(vm, receiver);
    if (!t) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.alloc_string(t->full_text()));
}

PrimitiveResult prim_name(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = tree_of(vm, receiver);
    if (!t) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.alloc_string(t->name));
}

template <ParseTree::Kind K>
PrimitiveResult prim_is_kind(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = tree_of(vm, receiver);
    if (!t) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(NanValue::boolean(t->kind == K));
}

PrimitiveResult prim_parser_kind(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto* g = vm.object_as<RegHeapObject::Grammar>(receiver);
    auto kind = name_arg(vm, args, argc);
    if (!g || !g->grammar || !kind) return PrimitiveResult::Fail();
    if (*kind == "earley") {
        g->grammar->grammar.use_earley = true;
    } else if (*kind == "peg") {
        g->grammar->grammar.use_earley = false;
    } else {
        return PrimitiveResult::Fail();
    }
    return PrimitiveResult::Success(receiver);
}

constexpr PrimEntry kEntries[] = {
    {PRIM(grammar_set_parser_kind), prim_parser_kind},
    {PRIM(parsetree_capture_named), prim_capture_named},
    {PRIM(parsetree_captures_named), prim_captures_named},
    {PRIM(parsetree_capture_node_named), prim_capture_node_named},
    {PRIM(parsetree_children), prim_children},
    {PRIM(parsetree_text), prim_text},
    {PRIM(parsetree_name), prim_name},
    {PRIM(parsetree_is_terminal), prim_is_kind<ParseTree::Kind::Terminal>},
    {PRIM(parsetree_is_nonterminal), prim_is_kind<ParseTree::Kind::NonTerminal>},
    {PRIM(parsetree_is_capture), prim_is_kind<ParseTree::Kind::Capture>},
};

}  // namespace

void register_parse_tree_primitives(PrimitiveTable& table) {
    for (const PrimEntry& e : kEntries) table.register_primitive(e.id, e.fn);
}

}  // namespace morlix::prim
