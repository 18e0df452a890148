// The grammar instructions: GRAMMARFROM reads and compiles a grammar text
// into a Grammar object, GRAMMARFIND searches a text with one and answers an
// Array of match Dictionaries ("text", "start", "end", one entry per capture,
// "tree") with 1-based character positions; a search that runs out of its
// work budget raises an Error instead.
#include <memory>
#include <string>

#include "grammar/compiled_grammar.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/interp/vm_bridges.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix {

NanValue vm_grammar_from(RegVM& vm, NanValue text) {
    auto src = vm.get_str(text);
    if (!src) return NanValue::nil();
    auto parsed = grammar::Grammar::parse(*src);
    if (!std::holds_alternative<grammar::Grammar>(parsed)) return NanValue::nil();
    auto compiled = std::make_shared<CompiledGrammar>(std::get<grammar::Grammar>(std::move(parsed)));
    return vm.alloc_object(RegHeapObject::Grammar{std::move(compiled)});
}

namespace {

// Stores `value` under the text key `key` of the Dictionary held by `dict`.
void put(RegVM& vm, const GcRoot& dict, std::string_view key, NanValue value) {
    vm.object_as<RegHeapObject::Dictionary>(dict.get())->map.insert_or_assign(DictKey::str(std::string(key)), value);
}

}  // namespace

NanValue vm_grammar_find(RegVM& vm, NanValue grammar_value, NanValue text_value, std::string& error) {
    std::string text(vm.get_str(text_value).value_or(std::string_view{}));
    const auto* g = vm.object_as<RegHeapObject::Grammar>(grammar_value);
    if (!g || !g->grammar) return NanValue::nil();
    std::shared_ptr<CompiledGrammar> cg = g->grammar;
    std::vector<grammar::Match> matches;
    try {
        if (cg->grammar.start) matches = cg->find_all_rule(text, *cg->grammar.start);
    } catch (const grammar::WorkLimitExceeded& e) {
        error = e.what();
        return NanValue::nil();
    }

    GcRootedValues dicts(vm);
    std::size_t counted_bytes = 0;
    int64_t counted_chars = 0;
    // Characters before byte offset `b`; offsets come in increasing order.
    auto chars_before = [&](std::size_t b) {
        if (b < counted_bytes) {
            counted_bytes = 0;
            counted_chars = 0;
        }
        counted_chars += static_cast<int64_t>(
            utf8::count_chars(std::string_view(text).substr(counted_bytes, b - counted_bytes)));
        counted_bytes = b;
        return counted_chars;
    };
    for (grammar::Match& m : matches) {
        int64_t start = chars_before(m.start) + 1;
        int64_t end = chars_before(m.end);
        GcRoot dict(vm, vm.alloc_object(RegHeapObject::Dictionary{}));
        dicts.push_back(dict.get());
        NanValue s = vm.alloc_string(std::move(m.text));
        put(vm, dict, "text", s);
        put(vm, dict, "start", vm.new_integer(start));
        put(vm, dict, "end", vm.new_integer(end));
        for (const std::string* name : m.capture_names()) {
            NanValue c = vm.alloc_string(m.captures.at(*name).text);
            put(vm, dict, *name, c);
        }
        if (m.tree) {
            NanValue t = vm.alloc_object(RegHeapObject::ParseTree{std::make_shared<ParseTree>(std::move(*m.tree))});
            put(vm, dict, "tree", t);
        }
    }
    return vm.new_array(dicts.values());
}

}  // namespace morlix
