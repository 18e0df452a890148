// String primitives: sizes and indices in characters, slicing over shared
// buffers, concatenation, splitting, searching, replacing, case mapping,
// number parsing, line counting, repetition and display width.  A Symbol
// reads as its name; the texts they build are Strings.
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/number_parse.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

namespace {

// Windows at least this long use the VM's per-buffer character offsets;
// shorter ones are scanned directly.
constexpr uint32_t kOffsetCacheMinBytes = 256;

PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }
PrimitiveResult boolean(bool b) { return PrimitiveResult::Success(NanValue::boolean(b)); }
PrimitiveResult integer(RegVM& vm, int64_t n) { return PrimitiveResult::Success(vm.new_integer(n)); }

// The byte range [begin, end) of characters first..last (1-based, inclusive)
// of a window, both lowered to the window's last character; nothing when the
// window has fewer than `first` characters.
struct ByteRange {
    // Both offsets count from the start of the buffer, not of the window: character 2 of an ASCII
    // window that starts at byte 10 is {11, 12}.
    uint32_t begin;
    uint32_t end;
};

// The string-table entry of a string reference; null for a HeapString and
// every other value.
const StringObject* table_string(const RegVM& vm, NanValue v) {
    // The pointer leads into vm.strings itself, so use it before the next allocation, which may
    // move the entries.
    if (v.is_string() && v.as_index() < vm.strings.size()) return &vm.strings[v.as_index()];
    return nullptr;
}

// The character count a string reference keeps; nothing for a HeapString.
std::optional<uint32_t> known_char_count(const RegVM& vm, NanValue v) {
    if (const StringObject* s = table_string(vm, v)) return s->char_count();
    return std::nullopt;
}

// Converts between character and byte positions of a window without a scan
// per call: an all-ASCII window directly, a long window through its buffer's
// character offsets (built once per buffer), a short one by scanning it.
// The window must outlive the index.
class CharIndex {
public:
    CharIndex(RegVM& vm, const StrWindow& w, std::optional<uint32_t> known_chars)
        : text_(w.view()), start_(w.start) {
        // A character takes at least one byte, so a count equal to the byte length means that each
        // takes exactly one. Five bytes with four characters must go on to the offsets or the
        // scan.
        if (known_chars && *known_chars == w.length) {
            ascii_ = true;
            count_ = w.length;
            return;
        }
        if (w.length >= kOffsetCacheMinBytes) {
            offsets_ = get_char_offsets(vm, w.buffer);
            if (!offsets_) {  // all ASCII: bytes are characters
                ascii_ = true;
                count_ = w.length;
                return;
            }
            const auto& off = *offsets_;
            // lo_ and hi_ bound the table entries of the characters that start inside the window.
            // In small numbers: with character starts 0, 1, 3, 4 and a window of 3 bytes from byte
            // 1, lo_ is 1, hi_ is 3 and the count is 2.
            lo_ = static_cast<std::size_t>(std::lower_bound(off.begin(), off.end(), w.start) - off.begin());
            hi_ = static_cast<std::size_t>(std::lower_bound(off.begin(), off.end(), w.start + w.length) -
                                           off.begin());
            count_ = hi_ - lo_;
            return;
        }
        // A short window keeps neither a table nor the ASCII flag, so byte_of and char_of scan its
        // text on each call.
        count_ = known_chars ? *known_chars : utf8::count_chars(text_);
    }
    std::size_t count() const { return count_; }
    // The window offset of character k (0-based); the window's length when
    // there are at most k characters.
    std::size_t byte_of(std::size_t k) const {
        // This test has to come first: at k == count_ the entry lo_ + k would belong to text after
        // the window, or lie past the table.
        if (k >= count_) return text_.size();
        if (ascii_) return k;
        // Table entries count from the start of the buffer, so start_ is taken off to get a window
        // offset.
        if (offsets_) return (*offsets_)[lo_ + k] - start_;
        return utf8::byte_offset_of_char(text_, k);
    }
    // The number of characters before window offset b (a character boundary).
    std::size_t char_of(std::size_t b) const {
        if (ascii_) return b;
        if (offsets_) {
            auto first = offsets_->begin() + static_cast<std::ptrdiff_t>(lo_);
            auto last = offsets_->begin() + static_cast<std::ptrdiff_t>(hi_);
            // Searching only the window's entries makes the distance a character index within the
            // window. With the starts 1 and 3 and start_ 1, offset 2 looks up 3 and gives 1.
            return static_cast<std::size_t>(std::lower_bound(first, last, start_ + b) - first);
        }
        return utf8::count_chars(text_.substr(0, b));
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
    // Byte offset of the window in its buffer, needed to convert to and from table entries.
    uint32_t start_;
    bool ascii_ = false;
    std::size_t count_ = 0;
    // Null for an ASCII window and for a short one; ascii_ tells the two apart. Shared ownership
    // keeps the table alive as long as the index.
    std::shared_ptr<const std::vector<uint32_t>> offsets_;
    // lo_ and hi_ have a meaning only while offsets_ is set.
    std::size_t lo_ = 0;
    std::size_t hi_ = 0;
};

// `first` must be at least 1, as first - 1 is unsigned. The 1-based `last` is also the 0-based
// index of the character after it, which gives the exclusive end: in "héllo", characters 2 to 3
// are bytes 1 to 4, because é takes two.
std::optional<ByteRange> char_range(const CharIndex& index, const StrWindow& w, std::size_t first,
                                    std::size_t last) {
    if (first > index.count()) return std::nullopt;
    const std::size_t b = index.byte_of(first - 1);
    const std::size_t e = index.byte_of(std::min(last, index.count()));
    return ByteRange{w.start + static_cast<uint32_t>(b), w.start + static_cast<uint32_t>(e)};
}

// A new string viewing part of a window's buffer (no copy; may collect).
NanValue window_string(RegVM& vm, const StrBuffer& buffer, uint32_t begin, uint32_t end) {
    return vm.alloc_string_view(buffer, begin, end - begin);
}

// A string-table entry answers from its kept count; any other text is scanned, and a receiver
// without text fails.
PrimitiveResult prim_string_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    if (auto n = known_char_count(vm, receiver)) return integer(vm, *n);
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    return integer(vm, static_cast<int64_t>(utf8::count_chars(*t)));
}

PrimitiveResult prim_string_at(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    // Indices are 1-based. Zero and negative ones fail here, before the subtraction and the
    // unsigned cast could turn them into huge positions.
    if (argc < 1 || !args[0].is_int() || args[0].as_int() < 1) return PrimitiveResult::Fail();
    const auto i = static_cast<std::size_t>(args[0].as_int()) - 1;
    if (const StringObject* s = table_string(vm, receiver); s && s->is_ascii()) {
        if (i >= s->length()) return PrimitiveResult::Fail();
        // The byte is copied out before alloc_string, which may move the entry that s points to.
        const char c = s->as_str()[i];
        return ok(vm.alloc_string(std::string(1, c)));
    }
    auto w = string_window(vm, receiver);
    if (!w) return PrimitiveResult::Fail();
    const CharIndex index(vm, *w, known_char_count(vm, receiver));
    const std::string_view t = index.text();
    const std::size_t b = index.byte_of(i);
    // byte_of answers the text's length for an index at or past the character count, so this one
    // test catches every index beyond the end.
    if (b >= t.size()) return PrimitiveResult::Fail();
    const char* p = t.data() + b;
    char32_t cp = utf8::decode(p, t.data() + t.size());
    return ok(vm.alloc_string(utf8::encode(cp)));
}

PrimitiveResult prim_string_concat(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                   std::size_t argc) {
    auto a = vm.get_text(receiver);
    if (!a || argc < 1) return PrimitiveResult::Fail();
    auto b = vm.get_text(args[0]);
    if (!b) return PrimitiveResult::Fail();
    // The sum is formed in 64 bits and checked before the reserve, so an oversized result fails
    // without taking the memory. The views a and b are last read before alloc_string runs.
    vm.check_string_size(uint64_t(a->size()) + b->size());
    std::string out;
    out.reserve(a->size() + b->size());
    out.append(*a).append(*b);
    return ok(vm.alloc_string(std::move(out)));
}

PrimitiveResult prim_string_split(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    auto w = string_window(vm, receiver);
    if (!w || argc < 1) return PrimitiveResult::Fail();
    auto sep_view = vm.get_text(args[0]);
    if (!sep_view) return PrimitiveResult::Fail();
    // Piece boundaries first (no allocation), then the pieces themselves.
    const std::string sep(*sep_view);
    // Pieces are noted as buffer offsets and share the receiver's buffer. Splitting "a,,b" at ","
    // gives [0,1), [2,2) and [3,4) for a window at byte 0: adjacent separators yield an empty
    // piece, and text without a separator yields one whole piece.
    const std::string_view text = w->view();
    std::vector<ByteRange> pieces;
    // An empty separator splits into characters with an empty piece at each end: "ab" gives "",
    // "a", "b", "", and empty text gives two empty pieces.
    if (sep.empty()) {
        pieces.push_back({w->start, w->start});
        for (std::size_t i = 0; i < text.size();) {
            // Starting at i + 1 makes each round advance by at least one byte, even when the byte
            // at i is itself a continuation byte.
            std::size_t j = i + 1;
            while (j < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[j]))) ++j;
            pieces.push_back({w->start + static_cast<uint32_t>(i), w->start + static_cast<uint32_t>(j)});
            i = j;
        }
        pieces.push_back({w->start + w->length, w->start + w->length});
    } else {
        std::size_t from = 0;
        for (;;) {
            std::size_t at = text.find(sep, from);
            std::size_t end = at == std::string_view::npos ? text.size() : at;
            pieces.push_back({w->start + static_cast<uint32_t>(from), w->start + static_cast<uint32_t>(end)});
            if (at == std::string_view::npos) break;
            // The separator is not empty in this branch, so `from` moves forward on each match and
            // the loop ends.
            from = at + sep.size();
        }
    }
    // Each new piece may trigger a collection while the earlier ones are not yet in any array, so
    // they are held as roots until array_from_rooted takes them.
    GcRootedValues values(vm);
    values.values().reserve(pieces.size());
    for (const ByteRange& r : pieces) values.push_back(window_string(vm, w->buffer, r.begin, r.end));
    return ok(array_from_rooted(vm, values));
}

PrimitiveResult prim_string_trim(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto w = string_window(vm, receiver);
    if (!w) return PrimitiveResult::Fail();
    std::string_view text = w->view();
    std::string_view trimmed = unicode::trim(text);
    // Relies on unicode::trim returning a view into the same bytes, even when nothing is left. The
    // pointer difference is the number of leading bytes dropped: three spaces in a window at byte
    // 10 make the result begin at 13.
    auto begin = w->start + static_cast<uint32_t>(trimmed.data() - text.data());
    return ok(window_string(vm, w->buffer, begin, begin + static_cast<uint32_t>(trimmed.size())));
}

// The mapping is a template argument, so each instance has the plain primitive signature and fits
// the table. Map builds its own string before the allocation starts.
template <std::string (*Map)(std::string_view)>
PrimitiveResult string_case(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    return ok(vm.alloc_string(Map(*t)));
}

// Selects the test at compile time, one string_probe instance for each value.
enum class Probe { Contains, Begins, Ends };

template <Probe P>
PrimitiveResult string_probe(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto t = vm.get_text(receiver);
    if (!t || argc < 1) return PrimitiveResult::Fail();
    auto needle = text_or_char(vm, args[0]);
    if (!needle) return PrimitiveResult::Fail();
    switch (P) {
        case Probe::Contains: return boolean(t->find(*needle) != std::string_view::npos);
        // substr shortens the count to what is there, so a needle longer than the text simply
        // compares unequal. An empty needle is true for all three probes.
        case Probe::Begins: return boolean(t->substr(0, needle->size()) == *needle);
        case Probe::Ends:
            // The size test must stay in front: with a longer needle the unsigned subtraction
            // would wrap and substr would throw.
            return boolean(needle->size() <= t->size() &&
                           t->substr(t->size() - needle->size()) == *needle);
    }
    return PrimitiveResult::Fail();
}

PrimitiveResult prim_string_substr(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                   std::size_t argc) {
    if (argc < 2 || !args[0].is_int() || !args[1].is_int()) return PrimitiveResult::Fail();
    // Raising start to 1 and stop to 0 keeps negative arguments out of the unsigned casts below; a
    // request for -2 to 3 reads as 1 to 3.
    int64_t start = std::max<int64_t>(args[0].as_int(), 1);
    int64_t stop = std::max<int64_t>(args[1].as_int(), 0);
    // True when start lies after stop, so 4 to 3 gives an empty string rather than a failure.
    if (start - 1 >= stop) return ok(vm.alloc_string(std::string()));
    if (const StringObject* s = table_string(vm, receiver); s && s->is_ascii()) {
        // ASCII: characters are bytes.  A short piece is copied out before
        // the allocation, which may move the receiver's entry.
        const std::size_t n = s->length();
        if (uint64_t(start) > n) return ok(vm.alloc_string(std::string()));
        // Turns the 1-based inclusive range into a half-open one: 2 to 3 of "hello" gives b = 1, e
        // = 3 and the text "el". A stop past the end is lowered to n.
        const std::size_t b = std::size_t(start) - 1, e = std::min<std::size_t>(std::size_t(stop), n);
        if (e - b <= StringObject::kInlineBytes) {
            char bytes[StringObject::kInlineBytes];
            std::memcpy(bytes, s->as_str().data() + b, e - b);
            return ok(vm.alloc_string_copy(std::string_view(bytes, e - b)));
        }
    }
    // Reached by longer ASCII pieces too, not only by other text; from here on the result is a
    // view that shares the buffer.
    auto w = string_window(vm, receiver);
    if (!w) return PrimitiveResult::Fail();
    const CharIndex index(vm, *w, known_char_count(vm, receiver));
    auto range = char_range(index, *w, static_cast<std::size_t>(start), static_cast<std::size_t>(stop));
    // A start beyond the last character gives an empty string, as on the ASCII path.
    if (!range) return ok(vm.alloc_string(std::string()));
    return ok(window_string(vm, w->buffer, range->begin, range->end));
}

// Replaces the first (All = false) or every non-overlapping occurrence; an
// empty search inserts before the first character (every character and at
// the end when All).
template <bool All>
PrimitiveResult string_replace(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto t = vm.get_text(receiver);
    if (!t || argc < 2) return PrimitiveResult::Fail();
    auto search = vm.get_text(args[0]);
    auto repl = vm.get_text(args[1]);
    if (!search || !repl) return PrimitiveResult::Fail();
    std::string out;
    // An empty search needs its own branch: in the loop below it would match at `from` again and
    // again without advancing.
    if (search->empty()) {
        if (!All) {
            out.append(*repl).append(*t);
        } else {
            // One replacement goes before each character and one after the last: "ab" with "-"
            // becomes "-a-b-", which is 3 * 1 + 2 = 5 bytes.
            std::size_t chars = utf8::count_chars(*t);
            vm.check_string_size(uint64_t(chars + 1) * repl->size() + t->size());
            out.reserve((chars + 1) * repl->size() + t->size());
            for (std::size_t i = 0; i < t->size();) {
                std::size_t j = i + 1;
                while (j < t->size() && utf8::is_continuation(static_cast<unsigned char>((*t)[j]))) ++j;
                out.append(*repl).append(t->substr(i, j - i));
                i = j;
            }
            out.append(*repl);
        }
        return ok(vm.alloc_string(std::move(out)));
    }
    std::size_t from = 0;
    for (;;) {
        // The search runs over the original text and never over inserted replacements, so
        // replacing "a" with "aa" ends. Replacing "aa" with "b" in "aaa" gives "ba".
        std::size_t at = t->find(*search, from);
        if (at == std::string_view::npos) break;
        out.append(t->substr(from, at - from)).append(*repl);
        from = at + search->size();
        // Checked after each replacement, so that a growing result stops near the limit instead of
        // being built in full first.
        vm.check_string_size(out.size());
        if (!All) break;
    }
    // Adds the rest after the last match, or the whole text when nothing matched.
    out.append(t->substr(from));
    return ok(vm.alloc_string(std::move(out)));
}

PrimitiveResult prim_string_repeat(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                   std::size_t argc) {
    auto t = vm.get_text(receiver);
    if (!t || argc < 1 || !args[0].is_int()) return PrimitiveResult::Fail();
    int64_t count = args[0].as_int();
    // Zero and negative counts give an empty string; leaving here also keeps them out of the
    // unsigned product below.
    if (count <= 0 || t->empty()) return ok(vm.alloc_string(std::string()));
    vm.check_string_size(uint64_t(t->size()) * uint64_t(count));  // before any memory is taken
    std::string out;
    out.reserve(t->size() * static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i) out.append(*t);
    return ok(vm.alloc_string(std::move(out)));
}

PrimitiveResult prim_string_as_integer(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    auto v = number_parse::parse_i64(unicode::trim(*t));
    // Text that is no integer answers nil, while a receiver without text fails; callers can tell
    // the two apart.
    if (!v) return ok(NanValue::nil());
    return integer(vm, *v);
}

PrimitiveResult prim_string_as_number(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    std::string_view text = unicode::trim(*t);
    if (text.empty()) return ok(NanValue::nil());
    // The integer parse goes first so that "42" stays an integer; only text it rejects is tried as
    // a floating-point number.
    if (auto i = number_parse::parse_i64(text)) return integer(vm, *i);
    if (auto d = number_parse::parse_double(text)) return ok(float_value(*d));
    return ok(NanValue::nil());
}

// Takes a receiver of any kind through value_as_string and has no failure result of its own.
PrimitiveResult prim_to_string(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return ok(vm.alloc_string(value_as_string(vm, receiver)));
}

PrimitiveResult prim_string_find(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto w = string_window(vm, receiver);
    if (!w || argc < 2 || !args[1].is_int()) return PrimitiveResult::Fail();
    auto needle = vm.get_text(args[0]);
    if (!needle) return PrimitiveResult::Fail();
    const CharIndex index(vm, *w, known_char_count(vm, receiver));
    int64_t start = args[1].as_int();
    auto size = static_cast<int64_t>(index.count());
    // Positions are 1-based and 0 means not found. A start outside 1 to size also answers 0, so an
    // empty receiver finds nothing, not even an empty needle.
    if (start < 1 || start > size) return ok(NanValue::small_int(0));
    std::size_t from = index.byte_of(static_cast<std::size_t>(start) - 1);
    std::size_t at = index.text().find(*needle, from);
    if (at == std::string_view::npos) return ok(NanValue::small_int(0));
    // The byte position becomes a 1-based character position: in "naïve", "v" is at byte 4, has
    // three characters before it and answers 4. A well-formed UTF-8 needle matches only at a
    // character boundary, as char_of requires.
    return integer(vm, static_cast<int64_t>(index.char_of(at)) + 1);
}

PrimitiveResult prim_string_copy(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    // A Symbol is unique: its copy is itself.
    if (receiver.is_symbol()) return ok(receiver);
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    // Copies the bytes into a string of their own, whereas trim and split answer views on the
    // receiver's buffer.
    return ok(vm.alloc_string(std::string(*t)));
}

PrimitiveResult prim_string_line_count(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    int64_t lines = std::count(t->begin(), t->end(), '\n');
    // Counts a last line that has no newline: "a\nb" gives 2, "a\n" gives 1 and empty text gives
    // 0.
    if (!t->empty() && t->back() != '\n') ++lines;
    return integer(vm, lines);
}

PrimitiveResult prim_string_index_of(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                     std::size_t argc) {
    auto w = string_window(vm, receiver);
    if (!w || argc < 1) return PrimitiveResult::Fail();
    auto needle = text_or_char(vm, args[0]);
    if (!needle) return PrimitiveResult::Fail();
    const CharIndex index(vm, *w, known_char_count(vm, receiver));
    // Searches from the first byte without a start check, so an empty needle answers 1 even in an
    // empty receiver, where string_find answers 0.
    std::size_t at = index.text().find(*needle);
    if (at == std::string_view::npos) return ok(NanValue::small_int(0));
    return integer(vm, static_cast<int64_t>(index.char_of(at)) + 1);
}

PrimitiveResult prim_display_width(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto t = vm.get_text(receiver);
    if (!t) return PrimitiveResult::Fail();
    // Escape sequences are removed before measuring, so that they add nothing to the width.
    return integer(vm, static_cast<int64_t>(unicode::display_width(unicode::strip_ansi_escapes(*t))));
}

// Pairs each primitive id with its function; a new string primitive takes effect only once it has
// a row here.
constexpr PrimEntry kStringPrimitives[] = {
    {PRIM(display_width), prim_display_width},
    {PRIM(string_size), prim_string_size},
    {PRIM(string_at), prim_string_at},
    {PRIM(string_concat), prim_string_concat},
    {PRIM(string_split), prim_string_split},
    {PRIM(string_trim), prim_string_trim},
    {PRIM(string_uppercase), string_case<unicode::to_upper>},
    {PRIM(string_lowercase), string_case<unicode::to_lower>},
    {PRIM(string_includes), string_probe<Probe::Contains>},
    {PRIM(string_starts_with), string_probe<Probe::Begins>},
    {PRIM(string_ends_with), string_probe<Probe::Ends>},
    {PRIM(string_substr), prim_string_substr},
    {PRIM(string_replace), string_replace<false>},
    {PRIM(string_replace_all), string_replace<true>},
    {PRIM(string_repeat), prim_string_repeat},
    {PRIM(string_as_integer), prim_string_as_integer},
    {PRIM(string_as_number), prim_string_as_number},
    {PRIM(to_string), prim_to_string},
    {PRIM(string_find), prim_string_find},
    {PRIM(string_copy), prim_string_copy},
    {PRIM(string_line_count), prim_string_line_count},
    {PRIM(string_index_of), prim_string_index_of},
};

}  // namespace

// Follows the same two paths as prim_string_at, but answers the code point itself, without making
// a string for it, and nothing where that primitive fails.
std::optional<uint32_t> string_char_at(RegVM& vm, NanValue text, int64_t n) {
    if (n < 1) return std::nullopt;
    const auto i = static_cast<std::size_t>(n - 1);
    if (const StringObject* s = table_string(vm, text); s && s->is_ascii()) {
        if (i >= s->length()) return std::nullopt;
        return static_cast<unsigned char>(s->as_str()[i]);
    }
    auto w = string_window(vm, text);
    if (!w) return std::nullopt;
    const CharIndex index(vm, *w, known_char_count(vm, text));
    const std::string_view t = index.text();
    const std::size_t b = index.byte_of(i);
    // As byte_of gives the text's length past the last character, decoding never starts at the
    // end.
    if (b >= t.size()) return std::nullopt;
    return utf8::decode(t, b).ch;
}

// The span views a constant array with static storage, so it stays valid after the call.
std::span<const PrimEntry> string_primitives() { return kStringPrimitives; }

}  // namespace morlix::prim
