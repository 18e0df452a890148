// JSON: `Json parse:` over the JSON reader's events, and `Json generate:` /
// `generate:options:` with our own writer (exact float text and escapes).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix::prim {

namespace {

// ---- Reading -------------------------------------------------------------------

class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    // `text` is kept only as a view for parse_error, so it must outlive this object.
    JsonEvents(RegVM& vm, std::string_view text) : build(vm), text_(text) {}

    bool null() override { return build.push_nil(), true; }
    bool boolean(bool b) override { return build.push_bool(b), true; }
    bool number_integer(number_integer_t i) override { return build.push_int(i), true; }
    bool number_unsigned(number_unsigned_t u) override {
        // The reader delivers non-negative integers here. Up to INT64_MAX they stay integers;
        // above it, as with 9223372036854775808, they become floats and may lose low digits.
        if (u <= uint64_t(INT64_MAX)) {
            build.push_int(int64_t(u));
        } else {
            build.push_float(double(u));
        }
        return true;
    }
    bool number_float(number_float_t d, const string_t&) override { return build.push_float(d), true; }
    bool string(string_t& s) override { return build.push_string(s), true; }  // a copy: the reader keeps its buffer
    // Binary values occur only in the library's binary formats, not in JSON text.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // Returning false makes the reader stop without calling parse_error, so enter() has to set
        // `reason` itself.
        if (!enter()) return false;
        build.begin_map();
        return true;
    }
    bool key(string_t& k) override { return build.key(k), true; }
    bool end_object() override { return build.end_map(), true; }
    bool start_array(std::size_t) override {
        if (!enter()) return false;
        build.begin_list();
        return true;
    }
    bool end_array() override { return build.end_list(), true; }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at ..." without the prefix
        if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos) {
            what.erase(0, close + 2);
        }
        reason = std::move(what);
        error_at = position;
        // The reader stops inside a character it cannot start a token with
        // (a curly quote, say) and quotes only that character's first bytes:
        // complete it from the text so that the message stays UTF-8.
        if (!utf8::is_valid(reason) && !last_token.empty()) {
            // The last match is taken because the message quotes the token after its description,
            // where the same bytes might occur earlier.
            if (const std::size_t at = reason.rfind(last_token); at != std::string::npos) {
                std::string token = last_token;
                // `position` counts the bytes already read, so it indexes the first unread one. A
                // UTF-8 character has at most three continuation bytes, hence the bound: for a
                // curly quote E2 80 9C cut after E2, the loop adds 80 and 9C.
                for (std::size_t i = position; i < text_.size() && i < position + 3 &&
                                               utf8::is_continuation(static_cast<unsigned char>(text_[i]));
                     ++i) {
                    token.push_back(text_[i]);
                }
                reason.replace(at, last_token.size(), token);
            }
        }
        return false;
    }

    ValueBuilder build;
    std::string reason;
    std::size_t error_at = 0;  // bytes read when the reader gave up

private:
    std::string_view text_;
    bool enter() {
        // Asked before the container is opened, so the limit counts the containers already around
        // it. The message spells the number out and must change along with kMaxDataDepth.
        if (build.open_containers() >= kMaxDataDepth) {
            reason = "nesting deeper than 128 levels";
            return false;
        }
        return true;
    }
};

// The reader's kind of message for a NUL byte at `at`.
std::string nul_error(std::string_view text, std::size_t at) {
    // At offset 0 there is nothing before the NUL to search, and `at - 1` would wrap round to a
    // search of the whole text.
    const std::size_t line_start = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t line = 1 + std::size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": syntax error - invalid character NUL (U+0000)";
}

// Runs the reader over a private copy of the text while JsonEvents builds the value. Every failure
// except a missing argument leaves its explanation through set_read_failure before Fail is
// returned.
PrimitiveResult prim_json_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto view = vm.get_str(args[0]);
    if (!view) {
        set_read_failure("Json parse: the argument is not a string");
        return PrimitiveResult::Fail();
    }
    const std::string text(*view);  // the reader allocates as it goes
    // The reader takes a NUL byte for the end of the text, so it reads only
    // what comes before one; the NUL itself is never valid JSON.
    const std::size_t nul = text.find('\0');
    // Without a NUL, `nul` is npos and substr keeps the whole text.
    const std::string_view readable = std::string_view(text).substr(0, nul);
    JsonEvents events(vm, readable);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(readable.begin(), readable.end(), &events);
    } catch (const std::exception& e) {
        events.reason = e.what();
    }
    // The NUL is the error when the text before it was complete, or when the reader failed by
    // running into its end, which it counts as one more byte read. For "[1," and a NUL at offset
    // 3, error_at is 4 and the NUL is reported; for "[x" and a NUL at 2, error_at is 2 and the
    // complaint about x stands. A nesting failure leaves error_at at 0 and keeps its reason too.
    if (nul != std::string::npos && (ok || events.error_at > nul)) {
        ok = false;
        events.reason = nul_error(text, nul);
    }
    if (!ok) {
        set_read_failure("Json parse: " + (events.reason.empty() ? std::string("invalid JSON text") : events.reason));
        return PrimitiveResult::Fail();
    }
    return PrimitiveResult::Success(events.build.result());
}

// ---- Writing -------------------------------------------------------------------

class JsonWriter {
public:
    JsonWriter(const RegVM& vm, bool pretty) : vm_(vm), pretty_(pretty) {}

    // False when the value contains itself or nests too deeply.
    bool value(NanValue v, uint32_t depth) {
        // `depth` is the number of containers around `v`. On a false return `out` holds a partial
        // text that the caller must not use.
        if (v.is_nil()) return out.append("null"), true;
        if (v.is_true()) return out.append("true"), true;
        if (v.is_false()) return out.append("false"), true;
        if (v.is_int()) {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            out.append(buf, r.ptr);
            return true;
        }
        if (v.is_double()) {
            const double d = v.as_double();
            // JSON has no notation for NaN or the infinities, so they become null.
            if (std::isfinite(d)) {
                append_json_float(out, d);
            } else {
                out.append("null");
            }
            return true;
        }
        if (auto s = vm_.get_str(v)) {
            append_json_string(out, *s);
            return true;
        }
        if (auto text = symbol_or_character_text(vm_, v)) {
            append_json_string(out, *text);
            return true;
        }
        const RegHeapObject* o = vm_.object_at(v);
        // Values without a JSON form are written as null here and below instead of failing the
        // whole call.
        if (!o) return out.append("null"), true;
        if (const auto* big = o->as<RegHeapObject::LargeInteger>()) {
            // Every digit is written, but json_parse turns integers outside the signed 64-bit
            // range into floats, so such a number does not come back exactly.
            out.append(big->value.get_str());
            return true;
        }
        const auto elements = sequence_elements(*o);
        const auto* dict = o->as<RegHeapObject::Dictionary>();
        if (!elements && !dict) return out.append("null"), true;
        // This limit is also what ends a value that contains itself, as no visited objects are
        // recorded. It comes before the empty checks, so even an empty container is refused at
        // this depth.
        if (depth >= kMaxDataDepth) return false;
        if (elements) {
            if (elements->empty()) return out.append("[]"), true;
            out.push_back('[');
            bool first = true;
            for (NanValue e : *elements) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                if (!value(e, depth + 1)) return false;
            }
            // Indented one level less than the elements, so that the closing bracket lines up with
            // the line that opened it.
            newline(depth);
            out.push_back(']');
            return true;
        }
        if (dict->map.empty()) return out.append("{}"), true;
        std::vector<std::pair<std::string, NanValue>> members;
        members.reserve(dict->map.size());
        for (const auto& entry : dict->map) members.emplace_back(dict_key_text(vm_, entry.key), entry.value);
        sort_unique_members(members);
        out.push_back('{');
        bool first = true;
        for (const auto& [name, member] : members) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            append_json_string(out, name);
            out.append(pretty_ ? ": " : ":");
            if (!value(member, depth + 1)) return false;
        }
        newline(depth);
        out.push_back('}');
        return true;
    }

    std::string out;

private:
    void newline(uint32_t depth) {
        // The compact layout has no line breaks. In the pretty one each level is two spaces, so
        // depth 2 gives a line break and four spaces.
        if (!pretty_) return;
        out.push_back('\n');
        out.append(std::size_t(depth) * 2, ' ');
    }
    const RegVM& vm_;
    bool pretty_;
};

// True when the options select the pretty layout: a Dictionary holding
// neither nil nor false under the string key "pretty".
bool pretty_selected(const RegVM& vm, NanValue options) {
    const auto* dict = vm.object_as<RegHeapObject::Dictionary>(options);
    if (!dict) return false;
    const NanValue* v = dict->map.find(DictKeyRef{DictKey::Kind::Str, 0, "pretty"});
    return v && !v->is_falsy();
}

PrimitiveResult prim_json_stringify(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    // With a single argument there are no options to look at, and the layout is compact.
    JsonWriter writer(vm, argc >= 2 && pretty_selected(vm, args[1]));
    // Unlike a parse failure, a value that cannot be written answers nil and records no message.
    if (!writer.value(args[0], 0)) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(vm.alloc_string(std::move(writer.out)));
}

constexpr PrimEntry kEntries[] = {
    {PRIM(json_parse), prim_json_parse},
    {PRIM(json_stringify), prim_json_stringify},
};

}  // namespace

// `d` must be finite, since the code relies on finding an exponent in the text. to_chars gives the
// shortest digits that read back as the same double; they are then laid out again by the position
// of the decimal point.
void append_json_float(std::string& out, double d) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, std::size_t(r.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exp10 = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is skipped.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = int(digits.size());
    const int kk = exp10 + 1;  // the value is 0.DIGITS times 10^kk
    const int k = kk - length;
    // Whole numbers: 1500 is "1.5e+03", so digits are "15", kk is 4, k is 2 and the text is
    // "1500.0". The ".0" makes the reader take it for a float again. Zero gives "0.0".
    if (k >= 0 && kk <= 16) {
        out.append(digits);
        out.append(std::size_t(k), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.34 has digits "1234" and kk 2, so two digits go
        // before it.
        out.append(digits, 0, std::size_t(kk));
        out.push_back('.');
        out.append(digits, std::size_t(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.00012 has digits "12" and kk -3, so three zeros follow the point.
        out.append("0.");
        out.append(std::size_t(-kk), '0');
        out.append(digits);
    } else {
        // Everything else keeps an exponent, without a plus or padding: 1e15 is still written out
        // in full, but 1e16 has kk 17 and becomes "1e16", and 0.000001 becomes "1e-6".
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // `run` is the start of the stretch not yet copied, so plain text is appended in whole pieces
    // between escapes.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not compare as below 0x20: UTF-8 sequences pass
        // through unescaped.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    // Copies what follows the last escape, or the whole text if there was none.
    out.append(s, run, s.size() - run);
    out.push_back('"');
}

std::span<const PrimEntry> json_primitives() { return kEntries; }

}  // namespace morlix::prim
