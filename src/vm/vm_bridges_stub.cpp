// Stand-ins for the grammar and template subsystems: each answers
// nil until its subsystem provides the real function (then this file goes).
#include "vm/vm_bridges.hpp"

namespace morlix {

NanValue vm_grammar_from(RegVM&, NanValue) {
    return NanValue::nil();
}

NanValue vm_grammar_find(RegVM&, NanValue, NanValue) {
    return NanValue::nil();
}

NanValue vm_template_render(RegVM&, NanValue, NanValue) {
    return NanValue::nil();
}

}  // namespace morlix
