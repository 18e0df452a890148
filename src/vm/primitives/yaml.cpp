// YAML: `Yaml parse:` of exactly one document, with scalars typed by the
// YAML 1.2 core schema and a bound on what aliases may expand to.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <yaml-cpp/depthguard.h>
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

// Quoted scalars and those tagged as strings stay text; `!!float` makes a
// Float of any number; others (plain, or under a tag of the application's)
// are typed by the core schema.
Scalar resolve(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Scalar{};
    Scalar s = resolve_plain(node.Scalar());
    if (tag == "tag:yaml.org,2002:float" && s.kind == Scalar::Kind::Int) {
        s.kind = Scalar::Kind::Float;
        s.number = std::strtod(node.Scalar().c_str(), nullptr);
    }
    return s;
}

struct ReadFailure {
    std::string reason;
};

// Aliases let a small text stand for a huge value (each use is a copy in the
// language), so a document may hold at most this many nodes, counting every
// use of an anchor, and this many bytes of scalar text: far beyond ordinary
// use of anchors, and reached in well under a second by a bomb.
inline constexpr std::size_t kMaxNodes = 2'000'000;
inline constexpr std::size_t kMaxTextBytes = std::size_t(1) << 27;

void enter(uint32_t depth) {
    // A node that contains itself through an alias nests without end and
    // stops here too.
    if (depth >= kMaxDataDepth) throw ReadFailure{"nesting deeper than 128 levels"};
}

// Walks the document as the conversion will, allocating nothing, so that an
// alias bomb or a self-containing node is refused before any value is made.
class YamlBudget {
public:
    void walk(const YAML::Node& node, uint32_t depth) {
        spend_node();
        switch (node.Type()) {
            case YAML::NodeType::Null:
            case YAML::NodeType::Undefined: return;
            case YAML::NodeType::Scalar: spend_text(node.Scalar().size()); return;
            case YAML::NodeType::Sequence:
                enter(depth);
                for (const auto& item : node) walk(item, depth + 1);
                return;
            case YAML::NodeType::Map:
                enter(depth);
                for (const auto& entry : node) {
                    spend_text(entry.first.Type() == YAML::NodeType::Scalar ? entry.first.Scalar().size() : 0);
                    walk(entry.second, depth + 1);
                }
                return;
        }
    }

private:
    void spend_node() {
        if (++nodes_ > kMaxNodes) throw ReadFailure{"aliases expand beyond the size limit"};
    }
    void spend_text(std::size_t bytes) {
        text_ += bytes;
        if (text_ > kMaxTextBytes) throw ReadFailure{"aliases expand beyond the size limit"};
    }
    std::size_t nodes_ = 0;
    std::size_t text_ = 0;
};

class YamlConverter {
public:
    explicit YamlConverter(RegVM& vm) : build(vm) {}

    void value(const YAML::Node& node, uint32_t depth) {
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
            case Scalar::Kind::Text: build.push_string(node.Scalar()); break;
        }
    }
};

// "line L, column C: " before `what` when the place is known.
std::string at_place(int line, int column, const std::string& what) {
    if (line < 0) return what;
    return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " + what;
}

PrimitiveResult prim_yaml_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto view = vm.get_str(args[0]);
    if (!view) {
        set_read_failure("Yaml parse: the argument is not a string");
        return PrimitiveResult::Fail();
    }
    const std::string text(*view);
    std::string reason;
    // The reader would take a leading NUL for the start of UTF-16 text and
    // stop at a later one; no YAML text holds one.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        const std::size_t line_start = nul == 0 ? std::string::npos : text.rfind('\n', nul - 1);
        const int line = int(std::count(text.begin(), text.begin() + std::ptrdiff_t(nul), '\n'));
        const int column = int(line_start == std::string::npos ? nul : nul - line_start - 1);
        set_read_failure("Yaml parse: " + at_place(line, column, "invalid character NUL (U+0000)"));
        return PrimitiveResult::Fail();
    }
    try {
        std::vector<YAML::Node> docs = YAML::LoadAll(text);
        if (docs.size() != 1) {
            reason = docs.empty() ? "no document" : "more than one document";
        } else {
            YamlBudget().walk(docs[0], 0);
            YamlConverter conv(vm);
            conv.value(docs[0], 0);
            return PrimitiveResult::Success(conv.build.result());
        }
    } catch (const ReadFailure& f) {
        reason = f.reason;
    } catch (const YAML::DeepRecursion&) {
        // The reader's own guard, which stops its recursion far beyond ours.
        reason = "nesting deeper than 128 levels";
    } catch (const YAML::Exception& e) {
        reason = e.mark.is_null() ? e.msg : at_place(e.mark.line, e.mark.column, e.msg);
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
