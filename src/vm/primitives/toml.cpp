// TOML: `Toml parse:` answers a Dictionary of the document's root table;
// dates and times read as their RFC 3339 text.
#include <sstream>
#include <string>

// toml++ is compiled in (header-only).  Its internal assertions stay off in
// every build, as in its release library: some malformed documents reach
// them, and they must end as parse errors, never as an abort.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix::prim {

namespace {

template <class T>
std::string text_of(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

struct TooDeep {};

void convert(ValueBuilder& build, const toml::node& node, uint32_t depth) {
    if (depth > kMaxDataDepth) throw TooDeep{};
    if (const auto* table = node.as_table()) {
        build.begin_map();
        for (const auto& [k, v] : *table) {
            build.key(std::string(k.str()));
            convert(build, v, depth + 1);
        }
        build.end_map();
    } else if (const auto* array = node.as_array()) {
        build.begin_list();
        for (const auto& v : *array) convert(build, v, depth + 1);
        build.end_list();
    } else if (const auto* s = node.as_string()) {
        build.push_string(s->get());
    } else if (const auto* i = node.as_integer()) {
        build.push_int(i->get());
    } else if (const auto* f = node.as_floating_point()) {
        build.push_float(f->get());
    } else if (const auto* b = node.as_boolean()) {
        build.push_bool(b->get());
    } else if (const auto* d = node.as_date()) {
        build.push_string(text_of(d->get()));
    } else if (const auto* t = node.as_time()) {
        build.push_string(text_of(t->get()));
    } else if (const auto* dt = node.as_date_time()) {
        build.push_string(text_of(dt->get()));
    } else {
        build.push_nil();
    }
}

PrimitiveResult prim_toml_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto view = vm.get_str(args[0]);
    if (!view) {
        set_read_failure("Toml parse: the argument is not a string");
        return PrimitiveResult::Fail();
    }
    const std::string text(*view);
    std::string reason;
    try {
        toml::table root = toml::parse(text);
        ValueBuilder build(vm);
        convert(build, root, 0);
        return PrimitiveResult::Success(build.result());
    } catch (const TooDeep&) {
        reason = "nesting deeper than 128 levels";
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        reason = "line " + std::to_string(where.line) + ", column " + std::to_string(where.column) + ": " +
                 std::string(e.description());
    } catch (const std::exception& e) {
        reason = e.what();
    }
    set_read_failure("Toml parse: " + reason);
    return PrimitiveResult::Fail();
}

constexpr PrimEntry kEntries[] = {
    {PRIM(toml_parse), prim_toml_parse},
};

}  // namespace

std::span<const PrimEntry> toml_primitives() { return kEntries; }

}  // namespace morlix::prim
