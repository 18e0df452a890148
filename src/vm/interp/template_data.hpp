#pragma once
// Template data: the value tree that the Mustache renderer takes (null, text,
// boolean, list, or map from text to data), and its conversion from values.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/object/dict_key.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

struct TemplateData {
    enum class Kind : uint8_t { Null, Text, Bool, List, Map };
    Kind kind = Kind::Null;
    bool boolean = false;                                   // Bool
    std::string text;                                       // Text
    std::vector<TemplateData> list;                         // List
    std::vector<std::pair<std::string, TemplateData>> map;  // Map: unique keys, insertion order

    static TemplateData null() { return {}; }
    static TemplateData of_bool(bool b) {
        TemplateData d;
        d.kind = Kind::Bool;
        d.boolean = b;
        return d;
    }
    static TemplateData of_text(std::string t) {
        TemplateData d;
        d.kind = Kind::Text;
        d.text = std::move(t);
        return d;
    }
    // The entry of a Map named `key`, or null.
    const TemplateData* find(std::string_view key) const;
};

// One value as template data: true/false/nil as booleans (nil is false),
// small integers and floats as their text, strings of either form as their
// text, Arrays as lists, Dictionaries as maps, everything else false.  A
// collection met again inside itself converts as false (no unbounded walk).
// Allocates nothing.
TemplateData value_to_mustache_helper(const RegVM& vm, NanValue v);
// A Dictionary's entries as a map, each key as its dict_key_text (a Symbol
// key its name); when two keys give one text, the later entry wins.
TemplateData dict_to_mustache_data_helper(const RegVM& vm, const DictMap& map);

}  // namespace morlix
