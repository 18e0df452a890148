// The primitive table and the builtin bindings as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "prim_fixture.hpp"
#include "vm/builtins/binding_tables.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/primitive_ids.hpp"

using namespace morlix;

TEST(PrimitiveRegistry, ValueAreasHaveNoDuplicateIds) {
    std::map<uint16_t, std::string> seen;
    for (const prim::PrimEntry& e : prim::value_primitive_entries()) {
        // When an id comes twice, emplace keeps the first entry and hands back its iterator, so
        // the message can name both the earlier and the later registration.
        auto [it, fresh] = seen.emplace(e.id, e.name);
        EXPECT_TRUE(fresh) << "id " << e.id << " registered by " << it->second << " and " << e.name;
        // The bounds are the lowest and highest numbers pinned in KnownIdsKeepTheirNumbers. A
        // value primitive numbered outside 62 to 804 needs these two lines changed with it.
        EXPECT_GE(e.id, 62);
        EXPECT_LE(e.id, 804);
        EXPECT_NE(e.fn, nullptr) << e.name;
    }
}

TEST(PrimitiveRegistry, TableHoldsEveryValuePrimitive) {
    RegVM vm;
    EXPECT_GE(vm.primitives.size(), 1024u);
    for (const prim::PrimEntry& e : prim::value_primitive_entries()) {
        EXPECT_EQ(vm.primitives.get(e.id), e.fn) << e.name;
    }
    // Ids without a function: a send falls back, a PRIMITIVE gives nil.
    EXPECT_EQ(vm.primitives.get(0), nullptr);
    // Id 151 is listed and bound to sha512: but has no function in the table. Id 5000 must
    // likewise give null, so get has to cope with large ids.
    EXPECT_EQ(vm.primitives.get(151), nullptr);
    EXPECT_EQ(vm.primitives.get(5000), nullptr);
}

TEST(PrimitiveIdList, IdsAndNamesAreUnique) {
    std::map<uint16_t, std::string> by_id;
    std::set<std::string> names;
    // Two containers are needed: the map catches one number listed under two names, the set one
    // name listed under two numbers.
    for (const PrimIdName& p : kPrimitiveIdList) {
        auto [it, fresh] = by_id.emplace(p.id, p.name);
        EXPECT_TRUE(fresh) << "id " << p.id << " listed as " << it->second << " and " << p.name;
        EXPECT_TRUE(names.insert(p.name).second) << p.name << " listed twice";
    }
}

TEST(PrimitiveIdList, MatchesTheRegisteredTable) {
    RegVM vm;
    std::set<uint16_t> listed;
    for (const PrimIdName& p : kPrimitiveIdList) listed.insert(p.id);
    // Walking the table by slot finds functions that were registered but left out of the list. The
    // loop over listed below checks the opposite direction.
    for (std::size_t id = 0; id < vm.primitives.size(); ++id) {
        if (vm.primitives.get(uint32_t(id))) EXPECT_TRUE(listed.count(uint16_t(id))) << "registered id " << id;
    }
    // Every listed id has a function, except 151, which is only bound.
    for (uint16_t id : listed) EXPECT_EQ(vm.primitives.get(id) != nullptr, id != 151) << "listed id " << id;
}

TEST(PrimitiveIdList, KnownIdsKeepTheirNumbers) {
    // Scripts name these numbers in primitive pragmas and bindings answer them.
    struct Case {
        PrimId id;
        uint16_t number;
        const char* name;
    };
    // The numbers are written out instead of taken from the enum, so renumbering an enumerator
    // fails here even if table and list change together.
    const Case cases[] = {
        {PrimId::time_millisecond_clock, 62, "prim_time_millisecond_clock"},
        {PrimId::mmap_lines_open, 80, "prim_mmap_lines_open"},
        {PrimId::sha512, 151, "prim_sha512"},
        {PrimId::grammar_set_parser_kind, 237, "prim_grammar_set_parser_kind"},
        {PrimId::float_sin, 600, "prim_float_sin"},
        {PrimId::character_as_integer, 702, "prim_character_as_integer"},
        {PrimId::number_at, 804, "prim_number_at"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prim_number(c.id), c.number) << c.name;
        auto it = std::find_if(std::begin(kPrimitiveIdList), std::end(kPrimitiveIdList),
                               [&](const PrimIdName& p) { return p.id == c.number; });
        // This has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(it, std::end(kPrimitiveIdList)) << c.number;
        EXPECT_STREQ(it->name, c.name);
    }
}

TEST(PrimitiveRegistry, DuplicateRegistrationIsFatal) {
    // The block runs in a child process, so the fatal exit does not end the test run. Both calls
    // pass the same function: repeating an identical registration is refused too.
    EXPECT_DEATH(
        {
            PrimitiveTable t = PrimitiveTable::empty();
            t.register_primitive(300, prim::value_primitive_entries()[0].fn);
            t.register_primitive(300, prim::value_primitive_entries()[0].fn);
        },
        "Primitive ID 300 is already registered! Check for duplicate registrations.");
}

namespace {

// Adds up the lengths of the given lists. Passing spans by value copies only a pointer and a
// length, not the bindings.
std::size_t count(std::initializer_list<std::span<const builtins::Binding>> lists) {
    std::size_t n = 0;
    for (auto l : lists) n += l.size();
    return n;
}

}  // namespace

TEST(BuiltinBindings, CountsPerArea) {
    using namespace builtins;
    EXPECT_EQ(count({integer_bindings(), float_bindings(), string_bindings(), character_bindings(),
                     array_bindings(), dict_bindings(), collections_bindings(), point_bindings(),
                     file_bindings(), system_bindings(), io_bindings(), data_bindings(), time_bindings(),
                     template_bindings(), http_bindings(), sqlite_bindings(), tcp_bindings()}),
              278u);
    // Object bindings are counted apart from the other seventeen lists. The two numbers add up to
    // 278 + 159 = 437, the total that EntriesAndOverrides expects in the installed rows, so a new
    // binding changes both tests.
    EXPECT_EQ(object_bindings().size(), 159u);
}

class BindingTableTest : public test::PrimTest {};

TEST_F(BindingTableTest, EntriesAndOverrides) {
    // Looks in one side of a class row only, without following superclasses. cls indexes rows
    // directly and must be a valid row number. The entry is returned as a copy, and nullopt stands
    // for no binding.
    auto entry = [&](uint32_t cls, bool class_side, const char* sel) -> std::optional<MethodEntry> {
        const UnifiedClass& row = vm.unified_methods.rows[cls];
        const auto& map = class_side ? row.class_methods : row.methods;
        auto it = map.find(symbols.intern(sel));
        if (it == map.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        uint32_t cls;
        bool class_side;
        const char* selector;
        int primitive;  // -1: no binding
    };
    // The same primitive may serve several classes, as 317 does for asString on Integer and
    // Symbol. The rows with -1 pin selectors that must stay unbound on that class side.
    const Case cases[] = {
        {kClassInteger, false, "log:", 606},
        {kClassInteger, false, "asString", 317},
        {kClassFloat, true, "pi", 608},
        {kClassString, false, "startsWith:", 308},
        {kClassString, false, "*", 313},
        {kClassCharacter, false, "codePoint", 702},
        {kClassSha2, true, "sha512:", 151},
        {kClassArray, true, "new:", 363},
        {kClassModule, true, "current", 293},
        {kClassTcp, false, "recv", 225},
        {kClassTcpListener, false, "close", 227},
        {kClassTemplate, true, "render:with:", 266},
        {kClassObject, false, "perform:withArguments:", 355},
        {kClassUndefinedObject, false, "size", 500},
        {kClassSymbol, false, "asString", 317},
        {kClassPoint, false, "printNl", 91},
        {kClassNumber, false, "rounded", 611},
        {kClassParseTree, false, "isCapture", 718},
        {kClassTime, true, "allSelectors", 335},
        {kClassObject, true, "whichClassIncludesSelector:", 329},
        {kClassTemplate, true, "methodSelectors", -1},
        {kClassReserved18, true, "methodSelectors", -1},
        {kClassString, false, "printNl", 91},
        {kClassChildProcess, false, "printNl", 91},
    };
    for (const Case& c : cases) {
        auto e = entry(c.cls, c.class_side, c.selector);
        if (c.primitive < 0) {
            EXPECT_FALSE(e) << c.selector;
        } else {
            // Stops the test before the lines below read through an empty optional.
            ASSERT_TRUE(e) << c.selector;
            EXPECT_TRUE(e->is_primitive());
            EXPECT_EQ(e->index, uint32_t(c.primitive)) << c.selector;
        }
    }
    std::size_t total = 0;
    for (const UnifiedClass& row : vm.unified_methods.rows) total += row.methods.size() + row.class_methods.size();
    // No binding of the runner's list replaces an area binding.
    EXPECT_EQ(vm.unified_methods.rows.size(), 52u);
    // The sum of all area lists is reached only if each binding has a slot of its own. Two
    // bindings with the same class, side and selector would share one map entry and lower the
    // total.
    EXPECT_EQ(total, 437u);
}

TEST_F(BindingTableTest, MissingRowsAreSkippedButSelectorsInterned) {
    UnifiedMethodTable small;
    // Only rows 0 to 2 exist, so register_all must check the row count before it installs a
    // binding for a higher class id.
    small.rows.resize(3);
    // An empty symbol table makes the interning order visible: the first two names interned take
    // ids 0 and 1, which the last checks read back.
    SymbolTable fresh;
    builtins::register_all(small, fresh);
    EXPECT_FALSE(small.rows[1].methods.empty());  // Integer
    EXPECT_TRUE(fresh.find("render:with:") != nullptr);
    EXPECT_TRUE(fresh.find("recvLine") != nullptr);
    // The first selectors interned follow the installation order.
    EXPECT_EQ(fresh.name(0), "sin");
    EXPECT_EQ(fresh.name(1), "cos");
}
