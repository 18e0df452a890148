// Character tests and comparisons, string streams and the regular-expression
// primitives.
#include <re2/re2.h>

#include <string>
#include <vector>

#include "vm/interp/host_state.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/regex.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

namespace {

// ---- Characters ----------------------------------------------------------------

template <bool (*Test)(char32_t)>
PrimitiveResult char_test(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    // A receiver without a code point answers false instead of failing, and the && keeps Test from
    // reading an empty value.
    auto cp = extract_char(vm, receiver);
    return PrimitiveResult::Success(NanValue::boolean(cp && Test(*cp)));
}

// Accepts ASCII digits alone, while test_alphanumeric uses the wider Unicode numeric categories.
// U+0663, an Arabic-Indic digit, is therefore alphanumeric but not a digit here.
bool test_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool test_letter(char32_t c) { return unicode::is_alphabetic(c); }
bool test_alphanumeric(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }
bool test_uppercase(char32_t c) { return unicode::is_uppercase(c); }
bool test_lowercase(char32_t c) { return unicode::is_lowercase(c); }
bool test_whitespace(char32_t c) { return unicode::is_whitespace(c); }

// Map answers a single code point, so a mapping to several is cut to its first: U+00DF in upper
// case gives 'S', not "SS".
template <char32_t (*Map)(char32_t)>
PrimitiveResult char_case(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto cp = extract_char(vm, receiver);
    if (!cp) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_character(Map(*cp)));
}

PrimitiveResult prim_char_as_integer(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto cp = extract_char(vm, receiver);
    // Without a code point the answer is 0, where char_case fails. The same 0 is the answer for
    // the character U+0000.
    return PrimitiveResult::Success(vm.new_integer(cp ? static_cast<int64_t>(*cp) : 0));
}

enum class Cmp { Eq, Lt, Le, Gt, Ge };

// C is fixed for each instantiation, so one case of the switch applies. If either side has no code
// point the answer is false for all five comparisons, equality included. The order is by code
// point, not by language: 'Z' (90) comes before 'a' (97).
template <Cmp C>
PrimitiveResult char_compare(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto a = extract_char(vm, receiver);
    auto b = extract_char(vm, args[0]);
    bool r = false;
    if (a && b) {
        switch (C) {
            case Cmp::Eq: r = *a == *b; break;
            case Cmp::Lt: r = *a < *b; break;
            case Cmp::Le: r = *a <= *b; break;
            case Cmp::Gt: r = *a > *b; break;
            case Cmp::Ge: r = *a >= *b; break;
        }
    }
    return PrimitiveResult::Success(NanValue::boolean(r));
}

// ---- String streams ---------------------------------------------------------------

using StringStream = RegHeapObject::StringStream;

// Bytes reserved when no integer hint is given.
constexpr std::size_t kDefaultStreamCapacity = 64;
// Capacity hints above this reserve nothing (growth still works).
constexpr int64_t kMaxStreamHint = int64_t{1} << 28;

// Serves both stringstream_new and stringstream_new_sized; the optional first argument is a
// capacity hint in bytes and sets no limit on the text.
PrimitiveResult prim_stringstream_new(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    StringStream s;
    std::size_t reserve = kDefaultStreamCapacity;
    if (argc >= 1 && args[0].is_int()) {
        int64_t n = args[0].as_int();
        // A hint of 100 reserves room for 100 bytes. Zero, a negative number or one above
        // kMaxStreamHint asks for nothing, which keeps a wild hint from causing a huge allocation
        // or wrapping in the cast.
        reserve = (n >= 1 && n <= kMaxStreamHint) ? static_cast<std::size_t>(n) : 0;
    }
    s.buffer.reserve(reserve);
    return PrimitiveResult::Success(vm.alloc_object(std::move(s)));
}

// The bytes of a code point in UTF-8.
uint64_t utf8_length(uint32_t cp) {
    // Lets the append primitives know the new size before they touch the buffer. U+20AC is below
    // 0x10000 and counts 3 bytes; U+1F600 counts 4.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Appends a text, a character or the contents of another stream, and fails for other values with
// the buffer unchanged. The size check in each branch is given the length the buffer would reach,
// so it has to come before the append.
PrimitiveResult prim_stringstream_next_put_all(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                               std::size_t argc) {
    auto* s = vm.object_as<StringStream>(receiver);
    if (!s || argc < 1) return PrimitiveResult::Fail();
    NanValue v = args[0];
    if (auto t = vm.get_text(v)) {
        vm.check_string_size(uint64_t(s->buffer.size()) + t->size());
        s->buffer.append(*t);
    } else if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) {
        vm.check_string_size(uint64_t(s->buffer.size()) + utf8_length(c->code_point));
        utf8::append(s->buffer, c->code_point);
    } else if (const auto* other = vm.object_as<StringStream>(v)) {
        vm.check_string_size(uint64_t(s->buffer.size()) + other->buffer.size());
        // Appending to a buffer while reading from it is avoided by copying first. A stream of 10
        // bytes given itself passes 20 to the size check and ends with 20 bytes.
        if (other == s) {
            s->buffer.append(std::string(s->buffer));  // itself: the text doubles
        } else {
            s->buffer.append(other->buffer);
        }
    } else {
        return PrimitiveResult::Fail();
    }
    // Answering the stream itself lets a program chain its appends.
    return PrimitiveResult::Success(receiver);
}

// Differs from prim_stringstream_next_put_all in what it accepts: no other stream, but an integer
// from 0 to 255 taken as a code point. 233 adds the two bytes C3 A9, not one raw byte; 256 and -1
// fail.
PrimitiveResult prim_stringstream_next_put(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                           std::size_t argc) {
    auto* s = vm.object_as<StringStream>(receiver);
    if (!s || argc < 1) return PrimitiveResult::Fail();
    NanValue v = args[0];
    if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) {
        vm.check_string_size(uint64_t(s->buffer.size()) + utf8_length(c->code_point));
        utf8::append(s->buffer, c->code_point);
    } else if (auto t = vm.get_text(v)) {
        vm.check_string_size(uint64_t(s->buffer.size()) + t->size());
        s->buffer.append(*t);
    } else if (v.is_int() && v.as_int() >= 0 && v.as_int() <= 255) {
        // A code, encoded as UTF-8 so that the stream's text stays valid.
        utf8::append(s->buffer, static_cast<char32_t>(v.as_int()));
    } else {
        return PrimitiveResult::Fail();
    }
    return PrimitiveResult::Success(receiver);
}

// Hands over the text and empties the stream, so a second call with no writes in between answers
// an empty string.
PrimitiveResult prim_stringstream_contents(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto* s = vm.object_as<StringStream>(receiver);
    if (!s) return PrimitiveResult::Fail();
    // Take the text out before allocating: the stream may move in a collection.
    std::string text = std::move(s->buffer);
    // A moved-from string has an unspecified value, so the buffer is set to empty explicitly. This
    // too has to precede the allocation, after which s may point to the stream's old place.
    s->buffer = std::string();
    return PrimitiveResult::Success(vm.alloc_string(std::move(text)));
}

PrimitiveResult prim_stringstream_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* s = vm.object_as<StringStream>(receiver);
    if (!s) return PrimitiveResult::Fail();
    // Counts UTF-8 bytes, not characters: a stream holding just U+00E9 answers 2.
    return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(s->buffer.size())));
}

PrimitiveResult prim_stringstream_reset(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto* s = vm.object_as<StringStream>(receiver);
    if (!s) return PrimitiveResult::Fail();
    s->buffer.clear();  // keeps the reserved capacity
    return PrimitiveResult::Success(receiver);
}

// ---- Regular expressions -----------------------------------------------------------

// A Dictionary from capture keys to new strings (may collect).
NanValue captures_dictionary(RegVM& vm, const std::vector<regex::GroupCapture>& captures) {
    // Each allocation may collect, so the strings made so far are held in a rooted vector until
    // the last one exists.
    GcRootedValues texts(vm);
    for (const auto& c : captures) texts.push_back(vm.alloc_string(c.text));
    // Filled after all the strings are allocated. A Dictionary in a local variable is not yet a
    // heap object, so its values rely on the rooted vector until alloc_object takes over.
    RegHeapObject::Dictionary d;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        // Both lists run in the same order, so index i pairs a key with its text. If a key occurs
        // twice, the later capture replaces the earlier one.
        d.map.insert_or_assign(DictKey::str(captures[i].key), texts[i]);
    }
    // The allocation traces the new Dictionary's values.
    return vm.alloc_object(std::move(d));
}

PrimitiveResult prim_string_match(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_text(receiver);
    auto pattern = vm.get_text(args[0]);
    if (!text || !pattern) return PrimitiveResult::Fail();
    auto re = regex::cached_regex(vm.host->regex_cache, *pattern);
    // A pattern that gives no compiled expression answers false, just like a text that does not
    // match; re must be tested before it is dereferenced.
    return PrimitiveResult::Success(NanValue::boolean(re && regex::search(*re, *text)));
}

PrimitiveResult prim_string_match_groups(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                         std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_text(receiver);
    auto pattern = vm.get_text(args[0]);
    if (!text || !pattern) return PrimitiveResult::Fail();
    auto re = regex::cached_regex(vm.host->regex_cache, *pattern);
    // Nil covers both a pattern that does not compile and, below, a search without a match. A
    // Dictionary is answered when the pattern matched.
    if (!re) return PrimitiveResult::Success(NanValue::nil());
    auto captures = regex::match_groups(*re, *text);
    if (!captures) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(captures_dictionary(vm, *captures));
}

PrimitiveResult prim_string_extract(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                    std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_text(receiver);
    auto templ = vm.get_text(args[0]);
    if (!text || !templ) return PrimitiveResult::Fail();
    // Turns the template into a pattern that holds both the expression checked next and what
    // extract_match needs, so the two steps work from the same template.
    regex::ExtractPattern pattern = regex::build_extract_pattern(*templ);
    // The expression is compiled (and cached) only to judge it: its names
    // and size.  Matching it is simpler than a general expression, and done
    // directly, in time linear in the text times the placeholders.
    auto re = regex::cached_regex(vm.host->regex_cache, pattern.expression);
    // A rejected expression answers nil before any matching is tried; re is not used after this
    // test.
    if (!re) return PrimitiveResult::Success(NanValue::nil());
    auto captures = regex::extract_match(pattern, *text);
    if (!captures) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(captures_dictionary(vm, *captures));
}

PrimitiveResult prim_string_regex_escape(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto text = vm.get_text(receiver);
    if (!text) return PrimitiveResult::Fail();
    // The escaped text becomes a new string and the receiver keeps its own.
    return PrimitiveResult::Success(vm.alloc_string(regex::regex_escape(*text)));
}

// Several ids share one function: the char_ and character_ forms of the digit, letter and integer
// primitives, and the two ways to create a stream. A change to such a function affects all the ids
// that name it.
constexpr PrimEntry kTextPrimitives[] = {
    {PRIM(string_match), prim_string_match},
    {PRIM(string_match_groups), prim_string_match_groups},
    {PRIM(stringstream_new), prim_stringstream_new},
    {PRIM(stringstream_next_put_all), prim_stringstream_next_put_all},
    {PRIM(stringstream_contents), prim_stringstream_contents},
    {PRIM(stringstream_size), prim_stringstream_size},
    {PRIM(stringstream_reset), prim_stringstream_reset},
    {PRIM(stringstream_next_put), prim_stringstream_next_put},
    {PRIM(stringstream_new_sized), prim_stringstream_new},
    {PRIM(string_regex_escape), prim_string_regex_escape},
    {PRIM(char_is_letter), char_test<test_letter>},
    {PRIM(char_is_digit), char_test<test_digit>},
    {PRIM(char_is_alphanumeric), char_test<test_alphanumeric>},
    {PRIM(char_is_uppercase), char_test<test_uppercase>},
    {PRIM(char_is_lowercase), char_test<test_lowercase>},
    {PRIM(char_is_whitespace), char_test<test_whitespace>},
    {PRIM(char_as_uppercase), char_case<unicode::first_upper>},
    {PRIM(char_as_lowercase), char_case<unicode::first_lower>},
    {PRIM(char_as_integer), prim_char_as_integer},
    {PRIM(char_equals), char_compare<Cmp::Eq>},
    {PRIM(string_extract), prim_string_extract},
    {PRIM(char_less_than), char_compare<Cmp::Lt>},
    {PRIM(char_less_than_or_equal), char_compare<Cmp::Le>},
    {PRIM(char_greater_than), char_compare<Cmp::Gt>},
    {PRIM(char_greater_than_or_equal), char_compare<Cmp::Ge>},
    {PRIM(character_is_digit), char_test<test_digit>},
    {PRIM(character_is_letter), char_test<test_letter>},
    {PRIM(character_as_integer), prim_char_as_integer},
};

}  // namespace

// Gives access to the table, which is private to this file; the static array outlives any use of
// the span.
std::span<const PrimEntry> text_primitives() { return kTextPrimitives; }

}  // namespace morlix::prim
