// Stand-in for the template subsystem: it answers
// nil until its subsystem provides the real function (then this file goes).
#include "vm/interp/vm_bridges.hpp"

namespace morlix {

NanValue vm_template_render(RegVM&, NanValue, NanValue) {
    return NanValue::nil();
}

}  // namespace morlix
