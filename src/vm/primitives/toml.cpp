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

// How deeply a document nests, read before the TOML reader sees it: the
// reader builds (and frees) tables by recursion, so a key of a few hundred
// thousand dotted parts would overflow the stack inside it.  The scan
// follows headers, dotted keys, arrays and inline tables; strings and
// comments are stepped over.  A node's depth here is its depth in the
// converted value (the root table is 0), so the scan refuses exactly what
// the conversion would.  Malformed text is scanned leniently: the reader
// reports it.
class DepthScan {
public:
    explicit DepthScan(std::string_view t) : t_(t) {}

    // False when some node would lie deeper than kMaxDataDepth.
    bool ok() {
        while (pos_ < t_.size()) {
            skip_blank_lines();
            if (pos_ >= t_.size()) break;
            if (t_[pos_] == '[') {
                const bool array = pos_ + 1 < t_.size() && t_[pos_ + 1] == '[';
                pos_ += array ? 2 : 1;
                base_ = key_parts() + (array ? 1 : 0);
                if (base_ > kMaxDataDepth) return false;
                skip_to_line_end();
            } else {
                if (!key_value(base_)) return false;
                skip_to_line_end();
            }
        }
        return true;
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t'; }

    void skip_spaces() {
        while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
    }
    void skip_to_line_end() {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
    }
    // Spaces, line breaks and comments (inside arrays all three may appear).
    void skip_blank_lines() {
        while (pos_ < t_.size()) {
            const char c = t_[pos_];
            if (is_space(c) || c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                skip_to_line_end();
            } else {
                break;
            }
        }
    }

    // Steps over a string starting at pos_ (a quote).
    void string() {
        const char q = t_[pos_];
        if (t_.substr(pos_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
            const std::size_t end = t_.find(t_.substr(pos_, 3), pos_ + 3);
            pos_ = end == std::string_view::npos ? t_.size() : end + 3;
            while (pos_ < t_.size() && t_[pos_] == q) ++pos_;  // up to two quotes may end the text
            return;
        }
        ++pos_;
        while (pos_ < t_.size() && t_[pos_] != q && t_[pos_] != '\n') {
            if (q == '"' && t_[pos_] == '\\') ++pos_;
            ++pos_;
        }
        if (pos_ < t_.size() && t_[pos_] == q) ++pos_;
    }

    // The number of parts of the (dotted) key at pos_; leaves pos_ after it.
    uint32_t key_parts() {
        uint32_t parts = 0;
        for (;;) {
            skip_spaces();
            if (pos_ >= t_.size()) return parts;
            const char c = t_[pos_];
            if (c == '"' || c == '\'') {
                string();
            } else {
                const std::size_t from = pos_;
                while (pos_ < t_.size() && !is_space(t_[pos_]) && t_[pos_] != '.' && t_[pos_] != '=' &&
                       t_[pos_] != ']' && t_[pos_] != '}' && t_[pos_] != ',' && t_[pos_] != '\n' &&
                       t_[pos_] != '#') {
                    ++pos_;
                }
                // A missing key still counts as a part, so that a run of them
                // cannot nest the scan without bound (the reader refuses it).
                if (pos_ == from && c != '.') return parts + 1;
            }
            ++parts;
            skip_spaces();
            if (pos_ >= t_.size() || t_[pos_] != '.') return parts;
            ++pos_;
            if (parts > kMaxDataDepth) return parts;
        }
    }

    // A key, "=" and a value: the value lies `depth` + the key's parts deep.
    bool key_value(uint32_t depth) {
        const uint32_t d = depth + key_parts();
        if (d > kMaxDataDepth) return false;
        skip_spaces();
        if (pos_ < t_.size() && t_[pos_] == '=') ++pos_;
        return value(d);
    }

    // A value lying `depth` deep.
    bool value(uint32_t depth) {
        skip_spaces();
        if (pos_ >= t_.size()) return true;
        const char c = t_[pos_];
        if (c == '"' || c == '\'') {
            string();
            return true;
        }
        if (c == '[') {  // elements lie one deeper
            ++pos_;
            for (;;) {
                skip_blank_lines();
                if (pos_ >= t_.size()) return true;
                if (t_[pos_] == ']') return ++pos_, true;
                if (t_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (depth + 1 > kMaxDataDepth) return false;
                const std::size_t before = pos_;
                if (!value(depth + 1)) return false;
                if (pos_ == before) ++pos_;  // something the reader will refuse
            }
        }
        if (c == '{') {  // members lie as deep as their keys say
            ++pos_;
            for (;;) {
                skip_spaces();
                if (pos_ >= t_.size() || t_[pos_] == '\n') return true;
                if (t_[pos_] == '}') return ++pos_, true;
                if (t_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                const std::size_t before = pos_;
                if (!key_value(depth)) return false;
                if (pos_ == before) ++pos_;
            }
        }
        while (pos_ < t_.size() && !is_space(t_[pos_]) && t_[pos_] != ',' && t_[pos_] != ']' &&
               t_[pos_] != '}' && t_[pos_] != '\n' && t_[pos_] != '#') {
            ++pos_;
        }
        return true;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
    uint32_t base_ = 0;  // the depth of the current table
};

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
    if (!DepthScan(text).ok()) {
        set_read_failure("Toml parse: nesting deeper than 128 levels");
        return PrimitiveResult::Fail();
    }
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
