// Conversion of values into template data for the Mustache renderer.
#include "vm/interp/template_data.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vm/object/heap.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix {

// Scans linearly in insertion order. The pointer refers into this node's own map, so adding
// entries can leave it dangling.
const TemplateData* TemplateData::find(std::string_view key) const {
    for (const auto& [k, v] : map) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// Nested Arrays and Dictionaries deeper than this convert as false, which
// bounds the C++ recursion; a collection already on the path converts as
// false too, so self-containing data stays finite.
constexpr uint32_t kMaxTemplateDepth = 256;

class Converter {
public:
    explicit Converter(const RegVM& vm) : vm_(vm) {}

    TemplateData value(NanValue v) {
        if (v.is_true()) return TemplateData::of_bool(true);
        if (v.is_int()) return TemplateData::of_text(std::to_string(v.as_int()));
        if (v.is_double()) return TemplateData::of_text(format_double(v.as_double()));
        // Strings are tested before the object lookup: a heap string reaching the collection test
        // below would convert as false.
        if (auto s = vm_.get_str(v)) return TemplateData::of_text(std::string(*s));
        const RegHeapObject* o = vm_.object_at(v);
        if (!o) return TemplateData::of_bool(false);
        const auto* arr = o->as<RegHeapObject::Array>();
        const auto* dict = o->as<RegHeapObject::Dictionary>();
        if (!arr && !dict) return TemplateData::of_bool(false);
        const uint32_t index = v.as_index();
        // The depth test comes first, so a refused collection is never added to the path. With 256
        // collections open, the next one nested inside becomes false; an Array holding only itself
        // becomes a list of one false.
        if (path_.size() >= kMaxTemplateDepth || !path_.insert(index).second) return TemplateData::of_bool(false);
        TemplateData out;
        if (arr) {
            out.kind = TemplateData::Kind::List;
            out.list.reserve(arr->elements.size());
            for (NanValue e : arr->elements) out.list.push_back(value(e));
        } else {
            out = map(dict->map);
        }
        // The path holds only the collections still open, so one that appears twice side by side
        // converts in full both times.
        path_.erase(index);
        return out;
    }

    TemplateData map(const DictMap& m) {
        TemplateData out;
        out.kind = TemplateData::Kind::Map;
        std::unordered_map<std::string, std::size_t> seen;
        for (const auto& entry : m) {
            std::string k = dict_key_text(vm_, entry.key);
            TemplateData v = value(entry.value);
            auto [it, fresh] = seen.emplace(k, out.map.size());
            if (fresh) {
                out.map.emplace_back(std::move(k), std::move(v));
            } else {
                // A repeated key text replaces the value but keeps the first position: a=1, b=2,
                // a=3 gives a=3, b=2.
                out.map[it->second].second = std::move(v);
            }
        }
        return out;
    }

private:
    const RegVM& vm_;
    std::unordered_set<uint32_t> path_;
};

}  // namespace

TemplateData value_to_mustache_helper(const RegVM& vm, NanValue v) {
    return Converter(vm).value(v);
}

TemplateData dict_to_mustache_data_helper(const RegVM& vm, const DictMap& map) {
    // The outer map has no heap index here and so is not on the path: a Dictionary d whose entry x
    // is d itself gives x: {x: false}, one level more than through value().
    return Converter(vm).map(map);
}

}  // namespace morlix
