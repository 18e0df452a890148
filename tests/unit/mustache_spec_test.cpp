// The Mustache language's own specification cases (comments, delimiters,
// interpolation, inverted sections, partials, sections), read from
// data/mustache_spec.json: each case's data goes through `Json parse:`, its
// partials are written as NAME.mustache files in a scratch directory that is
// the working directory while the template renders.  Cases whose data is not
// an object are not in the file: `render:with:` takes a Dictionary.
#include <fstream>
#include <sstream>
#include <string>

#include "prim_fixture.hpp"
#include "scratch_dir.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/object/printing.hpp"
#include "vm/primitives/data_tables.hpp"

namespace morlix::test {
namespace {

constexpr uint16_t kJsonParse = prim_number(PrimId::json_parse);
constexpr uint16_t kTemplateRender = prim_number(PrimId::template_render);

class MustacheSpec : public PrimTest {
protected:
    const NanValue* member(NanValue dict, const char* name) {
        const auto* d = vm.object_as<RegHeapObject::Dictionary>(dict);
        return d ? d->map.find(DictKeyRef{DictKey::Kind::Str, 0, name}) : nullptr;
    }
    std::string member_text(NanValue dict, const char* name) {
        const NanValue* v = member(dict, name);
        return v ? text(*v) : std::string();
    }
};

TEST_F(MustacheSpec, EveryCasePasses) {
    std::ifstream in(std::string(MORLIX_SOURCE_DIR) + "/tests/unit/data/mustache_spec.json", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture";
    std::ostringstream buf;
    buf << in.rdbuf();
    Ref source = str(buf.str());
    Ref cases = keep(value(call(kJsonParse, NanValue::nil(), {source})));
    const std::size_t count = elements(cases.get()).size();
    ASSERT_GT(count, 100u);
    for (std::size_t i = 0; i < count; ++i) {
        const NanValue c = elements(cases.get())[i];
        const std::string name = member_text(c, "category") + ": " + member_text(c, "name");
        SCOPED_TRACE(name);
        test_support::ScratchDir dir;
        if (const NanValue* partials = member(c, "partials")) {
            for (const auto& entry : vm.object_as<RegHeapObject::Dictionary>(*partials)->map) {
                dir.write(dict_key_text(vm, entry.key) + ".mustache", text(entry.value));
            }
        }
        test_support::CwdGuard cwd(dir.path());
        Ref tmpl = keep(*member(c, "template"));
        Ref data = keep(*member(c, "data"));
        const std::string expected = member_text(c, "expected");
        PrimitiveResult r = call(kTemplateRender, NanValue::nil(), {tmpl, data});
        ASSERT_TRUE(r.is_success());
        EXPECT_EQ(text(r.value()), expected);
    }
}

}  // namespace
}  // namespace morlix::test
