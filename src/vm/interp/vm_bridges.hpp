#pragma once
// The instructions that reach other subsystems: user grammars, templates and
// native plug-ins.  The interpreter calls these functions; the grammar,
// template and plug-in subsystems define them (until they exist, stubs answer
// nil).  Each may allocate and therefore collect; operands are passed by value
// and read before any allocation.
#include <cstdint>
#include <string>

#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

// GRAMMARFROM: a Grammar object compiled from the grammar text `text` (a
// string of either form), or nil.
NanValue vm_grammar_from(RegVM& vm, NanValue text);
// GRAMMARFIND: an Array of match Dictionaries of the Grammar object `grammar`
// in `text`, or nil when `grammar` is no Grammar object.  A search that runs
// out of its work budget answers nil and sets `error` to the text of the
// Error the instruction raises.
NanValue vm_grammar_find(RegVM& vm, NanValue grammar, NanValue text, std::string& error);
// TMPLRENDER: the template HeapString `tmpl` rendered with the Dictionary
// `data` as a new string, or nil.
NanValue vm_template_render(RegVM& vm, NanValue tmpl, NanValue data);
// EXTENDED 40..43 (plug-in load, call, list, functions): `first_operand` is
// the absolute register of the first operand; answers the result value.
NanValue vm_plugin_extended(RegVM& vm, uint32_t sub_op, uint32_t first_operand);

}  // namespace morlix
