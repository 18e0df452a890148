// YAML: `Yaml parse:` of exactly one document, with scalars typed by the
// YAML 1.2 core schema and a bound on what aliases may expand to.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <yaml-cpp/yaml.h>

#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix::prim {

namespace {

struct Scalar {
    enum class Kind : uint8_t { Nil, Bool, Int, Float, Text };
    Kind kind = Kind::Text;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
};

bool all_of(std::string_view s, bool (*ok)(char)) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!ok(c)) return false;
    }
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits in `base` as an integer; beyond 64 bits as the nearest Float.
Scalar integer_of(std::string_view digits, int base, bool negative) {
    Scalar s;
    uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    const bool fits = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    if (fits && (negative ? u <= uint64_t(INT64_MAX) + 1 : u <= uint64_t(INT64_MAX))) {
        s.kind = Scalar::Kind::Int;
        s.integer = negative ? int64_t(0 - u) : int64_t(u);
        return s;
    }
    double d = 0;
    if (base == 10) {
        d = std::strtod(std::string(digits).c_str(), nullptr);
    } else {
        for (char c : digits) {
        const int v = is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            d = d * base + v;
        }
    }
    s.kind = Scalar::Kind::Float;
    s.number = negative ? -d : d;
    return s;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < t.size() && is_dec(t[i])) ++i, ++int_digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_dec(t[i])) ++i, ++frac_digits;
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_dec(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

// A plain scalar's value by the core schema.
Scalar resolve_plain(std::string_view t) {
    Scalar s;
    if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return s.kind = Scalar::Kind::Nil, s;
    if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") {
        s.kind = Scalar::Kind::Bool;
        s.boolean = t[0] == 't' || t[0] == 'T';
        return s;
    }
    const bool negative = t[0] == '-';
    std::string_view body = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
    if (all_of(body, is_dec)) return integer_of(body, 10, negative);
    if (t.starts_with("0o") && all_of(t.substr(2), is_oct)) return integer_of(t.substr(2), 8, false);
    if (t.starts_with("0x") && all_of(t.substr(2), is_hex)) return integer_of(t.substr(2), 16, false);
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        s.kind = Scalar::Kind::Float;
        s.number = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return s;
    }
    if (t == ".nan" || t == ".NaN" || t == ".NAN") {
        s.kind = Scalar::Kind::Float;
        s.number = std::numeric_limits<double>::quiet_NaN();
        return s;
    }
    if (is_float_text(t)) {
        s.kind = Scalar::Kind::Float;
        s.number = std::strtod(std::string(t).c_str(), nullptr);
        return s;
    }
    return s;  // text
}

// Quoted scalars and those tagged as strings stay text; others (plain, or
// under a tag of the application's) are typed by the core schema.
Scalar resolve(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Scalar{};
    return resolve_plain(node.Scalar());
}

struct ReadFailure {
    std::string reason;
};

class YamlConverter {
public:
    YamlConverter(RegVM& vm, std::size_t text_size) : build(vm), budget_(text_size * 8 + 4096) {}

    void value(const YAML::Node& node, uint32_t depth) {
        spend(1);
        switch (node.Type()) {
            case YAML::NodeType::Null:
            case YAML::NodeType::Undefined: build.push_nil(); return;
            case YAML::NodeType::Scalar: scalar(node); return;
            case YAML::NodeType::Sequence:
                enter(depth);
                build.begin_list();
                for (const auto& item : node) value(item, depth + 1);
                build.end_list();
                return;
            case YAML::NodeType::Map:
                enter(depth);
                build.begin_map();
                for (const auto& entry : node) {
                    const YAML::Node& k = entry.first;
                    if (k.Type() != YAML::NodeType::Scalar || resolve(k).kind != Scalar::Kind::Text) continue;
                    spend(k.Scalar().size());
                    build.key(k.Scalar());
                    value(entry.second, depth + 1);
                }
                build.end_map();
                return;
        }
    }

    ValueBuilder build;

private:
    void scalar(const YAML::Node& node) {
        const Scalar s = resolve(node);
        switch (s.kind) {
            case Scalar::Kind::Nil: build.push_nil(); break;
            case Scalar::Kind::Bool: build.push_bool(s.boolean); break;
            case Scalar::Kind::Int: build.push_int(s.integer); break;
            case Scalar::Kind::Float: build.push_float(s.number); break;
            case Scalar::Kind::Text:
                spend(node.Scalar().size());
                build.push_string(node.Scalar());
                break;
        }
    }
    void enter(uint32_t depth) {
        if (depth >= kMaxDataDepth) throw ReadFailure{"nesting deeper than 128 levels"};
    }
    // Aliases can make a small text stand for a huge value: the whole
    // conversion may cost only a few times the text's own size.
    void spend(std::size_t units) {
        if (units >= budget_) throw ReadFailure{"aliases expand beyond the size limit"};
        budget_ -= units;
    }
    std::size_t budget_;
};

PrimitiveResult prim_yaml_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto view = vm.get_str(args[0]);
    if (!view) {
        set_read_failure("Yaml parse: the argument is not a string");
        return PrimitiveResult::Fail();
    }
    const std::string text(*view);
    std::string reason;
    try {
        std::vector<YAML::Node> docs = YAML::LoadAll(text);
        if (docs.size() != 1) {
            reason = docs.empty() ? "no document" : "more than one document";
        } else {
            YamlConverter conv(vm, text.size());
            conv.value(docs[0], 0);
            return PrimitiveResult::Success(conv.build.result());
        }
    } catch (const ReadFailure& f) {
        reason = f.reason;
    } catch (const YAML::Exception& e) {
        reason = e.mark.is_null() ? e.msg
                                  : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                        std::to_string(e.mark.column + 1) + ": " + e.msg;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    set_read_failure("Yaml parse: " + reason);
    return PrimitiveResult::Fail();
}

constexpr PrimEntry kEntries[] = {
    {PRIM(yaml_parse), prim_yaml_parse},
};

}  // namespace

std::span<const PrimEntry> yaml_primitives() { return kEntries; }

}  // namespace morlix::prim
