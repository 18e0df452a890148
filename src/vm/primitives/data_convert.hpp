#pragma once
// The one converter between language values and the data readers' and
// writers' trees (JSON, YAML, TOML, CSV, template data): member names of
// Dictionary keys, a plain tree of a language value, and a builder that makes
// language values bottom-up from a reader's events while keeping everything it
// made valid across collections.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <vector>

#include "vm/object/gc_roots.hpp"
#include "vm/vm.hpp"

namespace morlix::prim {

// Nesting limit of every reader and of the writers' walks over values.
inline constexpr uint32_t kMaxDataDepth = 128;

// A NaN from outside the VM as the one canonical Float NaN (another NaN's
// bits could read as a tagged value).
NanValue float_from_outside(double d);

// A language value as a plain tree.  Maps hold one entry per member name,
// sorted by the bytes of the names; when two keys give one name, the entry
// later in the Dictionary's iteration order wins.
struct DataNode {
    enum class Kind : uint8_t { Nil, Bool, Int, BigInt, Float, Text, List, Map, Other };
    Kind kind = Kind::Nil;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;  // Text, and BigInt's decimal digits
    std::vector<DataNode> list;
    std::vector<std::pair<std::string, DataNode>> map;
};

// The text the writers give a Symbol (its name) or a Character (the
// character itself), so that neither is lost as null or false; nothing
// for every other value.
std::optional<std::string> symbol_or_character_text(const RegVM& vm, NanValue v);

// The elements of a sequence that the writers turn into a list: an Array or
// an OrderedCollection (written like an Array, never as null); nullptr for
// every other object.
inline std::optional<std::span<const NanValue>> sequence_elements(const RegHeapObject& o) {
    if (const auto* arr = o.as<RegHeapObject::Array>()) return std::span<const NanValue>(arr->elements);
    if (const auto* oc = o.as<RegHeapObject::OrderedCollection>()) return std::span<const NanValue>(oc->elements);
    return std::nullopt;
}

// The tree of `v`, or nothing when it contains itself or nests deeper than
// kMaxDataDepth.  Allocates nothing in the VM.
std::optional<DataNode> value_to_data(const RegVM& vm, NanValue v);

// The decimal digits of a LargeInteger, or nothing for any other value.
std::optional<std::string> large_integer_digits(const RegVM& vm, NanValue v);

// Sorts (name, value) pairs by the bytes of the names and keeps, for each
// name, the pair that came last.
template <class T>
void sort_unique_members(std::vector<std::pair<std::string, T>>& members) {
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        if (out != i) members[out] = std::move(members[i]);
        ++out;
    }
    members.resize(out);
}

// Makes language values bottom-up: scalars are pushed, containers collect
// what was pushed since they began.  Every value made so far stays rooted.
class ValueBuilder {
public:
    explicit ValueBuilder(RegVM& vm) : vm_(vm), stack_(vm) {}

    void push(NanValue v) { stack_.push_back(v); }
    void push_nil() { stack_.push_back(NanValue::nil()); }
    void push_bool(bool b) { stack_.push_back(NanValue::boolean(b)); }
    void push_int(int64_t i) { stack_.push_back(vm_.new_integer(i)); }
    void push_float(double d) { stack_.push_back(float_from_outside(d)); }
    void push_string(std::string text) { stack_.push_back(vm_.alloc_string(std::move(text))); }

    void begin_list() { marks_.push_back(Mark{stack_.size(), false}); }
    void end_list();
    // A map's member names are kept natively; `key` goes before each value.
    void begin_map() { marks_.push_back(Mark{stack_.size(), true}); names_.emplace_back(); }
    void key(std::string name) { names_.back().push_back(std::move(name)); }
    // Leaves out the value pushed last (a map entry that is not kept).
    void drop_last() { stack_.values().pop_back(); }
    void end_map();

    std::size_t open_containers() const { return marks_.size(); }
    // The one value left when everything is closed.
    NanValue result() const { return stack_.size() == 1 ? stack_[0] : NanValue::nil(); }

private:
    struct Mark {
        std::size_t start;
        bool map;
    };
    RegVM& vm_;
    GcRootedValues stack_;
    std::vector<Mark> marks_;
    std::vector<std::vector<std::string>> names_;
};

// The reason the last data-format read of this thread failed ("Json parse:
// ..."), kept for the Error that the library raises.
void set_read_failure(std::string reason);
const std::string& read_failure();

}  // namespace morlix::prim
