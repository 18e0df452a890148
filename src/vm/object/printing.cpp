// The three text forms of every value (display, print, string), the debug
// form of upvalue contents, and the text access helpers.
//
// Printing never allocates heap objects or strings, so the heap cannot move
// while a form is built; references into it stay valid for the whole walk.
// Nested collections are walked with an explicit stack (no C++ recursion), so
// arbitrarily deep nesting cannot overflow the machine stack; a collection
// met again while it is still being printed (a cycle) prints as "#(...)",
// "OrderedCollection(...)" or "(...)" (a Point) instead of recursing.
#include "vm/interp/host_state.hpp"
#include "vm/object/printing.hpp"

#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "vm/object/heap.hpp"
#include "vm/object/interval.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix {

namespace {

// Display quotes strings and marks characters with `$`. Print leaves both bare and shortens an
// OrderedCollection to its size. String also drops the `#` of a symbol and the parentheses of a
// Point.
enum class Form : uint8_t { Display, Print, String };

// The brackets and separator of a container printed in a form.
struct Shape {
    const char* open;
    const char* close;
    const char* sep;
};

// Called when a container is opened and again for every step of its frame, so the same kind and
// form must keep giving the same brackets. A Point of 3 and 4 is "(3@4)", but "3@4" in the String
// form.
Shape shape_of(HeapKind kind, Form form) {
    switch (kind) {
        case HeapKind::Array: return {"#(", ")", " "};
        case HeapKind::OrderedCollection: return {"OrderedCollection(", ")", " "};
        default: break;  // Point
    }
    return form == Form::String ? Shape{"", "", "@"} : Shape{"(", ")", "@"};
}

std::string character_text(uint32_t code_point) {
    std::string s;
    utf8::append(s, code_point);
    return s;
}

// Looks at the first byte only and knows ASCII vowels; an empty name counts as no vowel and so
// leads to "a ".
bool starts_with_vowel(std::string_view name) {
    if (name.empty()) return false;
    const char c = name[0];
    return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'a' || c == 'e' || c == 'i' ||
           c == 'o' || c == 'u';
}

// Decides whether a symbol can be printed without quotes: ASCII letters, digits and underscores,
// not starting with a digit. `at:` fails on its colon and `2x` on its first character.
bool is_plain_identifier(std::string_view name) {
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The sign stands on the numerator, as the denominator is positive: minus three quarters gives
// "(-3/4)".
std::string fraction_text(const mpq_class& q) {
    return fmt::format("({}/{})", q.get_num().get_str(), q.get_den().get_str());
}

// Builds the text of one value. value() appends a scalar at once, but for a container it writes
// only the opening bracket and pushes a frame; run() then prints the elements one per turn. run()
// moves the buffer out at the end, so a Printer serves for a single call.
class Printer {
public:
    explicit Printer(const RegVM& vm) : vm_(vm) {}

    // The top frame is always the innermost open container, so a nested one is finished before its
    // parent goes on. For an array of 1 and 2, value() writes "#(", the next two turns write "1"
    // and " 2", and the third finds pos equal to the count and writes ")".
    std::string run(NanValue v, Form form) {
        value(v, form);
        while (!stack_.empty()) {
            // Copy the frame's fields: value() may push and move the stack.
            const Open top = stack_.back();
            const RegHeapObject& o = vm_.heap[top.index];
            const Shape shape = shape_of(o.kind(), top.form);
            if (top.pos >= element_count(o)) {
                out_ += shape.close;
                // Forgetting the container once it is closed keeps the cycle mark to true cycles:
                // an array that holds the same inner array twice prints it in full both times.
                open_.erase(top.index);
                stack_.pop_back();
                continue;
            }
            // Must happen before value(), which may push a child frame; back() would then be the
            // child and the parent would print the same element forever.
            stack_.back().pos++;
            // `top` is the copy taken before the increment, so pos 0 still means the first
            // element, which gets no separator.
            if (top.pos > 0) out_ += shape.sep;
            value(element(o, top.pos), top.form);
        }
        return std::move(out_);
    }

private:
    // A frame names its container by heap index and carries its own form, because object() may
    // have switched a subtree from String to Display.
    struct Open {
        uint32_t index;  // heap index of the container
        uint32_t pos;    // next element to print
        Form form;
    };

    // Whatever is neither an Array nor an OrderedCollection is taken for a Point with two
    // elements. This holds because object() calls open_container() for these three kinds only; a
    // new container kind needs a case here, in element() and in shape_of().
    static uint32_t element_count(const RegHeapObject& o) {
        if (auto* a = o.as<RegHeapObject::Array>()) return static_cast<uint32_t>(a->elements.size());
        if (auto* c = o.as<RegHeapObject::OrderedCollection>()) return static_cast<uint32_t>(c->elements.size());
        return 2;  // Point
    }
    static NanValue element(const RegHeapObject& o, uint32_t i) {
        if (auto* a = o.as<RegHeapObject::Array>()) return a->elements[i];
        if (auto* c = o.as<RegHeapObject::OrderedCollection>()) return c->elements[i];
        auto* p = o.as<RegHeapObject::Point>();
        return i == 0 ? p->x : p->y;
    }

    // Appends one value. After a call with a container the text is not complete yet: the elements
    // and the closing bracket follow when run() works through the frame.
    void value(NanValue v, Form form) {
        if (v.is_nil()) {
            out_ += "nil";
        } else if (v.is_true()) {
            out_ += "true";
        } else if (v.is_false()) {
            out_ += "false";
        } else if (v.is_int()) {
            put("{}", v.as_int());
        } else if (v.is_double()) {
            out_ += format_double(v.as_double());
        } else if (v.is_symbol()) {
            const uint32_t id = v.as_symbol();
            // An id outside the name table prints as its number in every form instead of reading
            // past the end of the table.
            if (id >= vm_.symbol_names.size()) {
                put("#sym:{}", id);
            } else if (form == Form::String) {
                out_ += vm_.symbol_names[id];
            } else {
                out_ += symbol_print_text(vm_.symbol_names[id]);
            }
        } else if (v.is_class()) {
            out_ += class_print_text(vm_, v.as_class());
        } else if (v.is_string()) {
            auto s = vm_.get_str(v);
            if (!s) {
                out_ += "<invalid string>";
            } else {
                text(*s, form);
            }
        } else if (v.is_object()) {
            const RegHeapObject* o = vm_.object_at(v);
            if (!o) {
                out_ += "<invalid object>";
            } else {
                // The heap index goes along with the reference because cycle detection and the
                // frames identify a container by index.
                object(*o, v.as_index(), form);
            }
        } else {
            out_ += "<unknown>";
        }
    }

    // Both strings and HeapString objects end up here, so they are quoted alike. An array holding
    // the string ab gives "#('ab')" in Display and "#(ab)" in Print.
    void text(std::string_view s, Form form) {
        if (form == Form::Display) {
            out_ += '\'';
            out_ += s;  // quotes inside are not doubled
            out_ += '\'';
        } else {
            out_ += s;
        }
    }

    // Formats straight onto the end of out_ without a temporary string; fmt::format_string lets
    // fmt check the literal against the argument types at compile time.
    template <class... Args>
    void put(fmt::format_string<Args...> f, Args&&... args) {
        fmt::format_to(std::back_inserter(out_), f, std::forward<Args>(args)...);
    }

    void open_container(uint32_t index, HeapKind kind, Form form) {
        const Shape shape = shape_of(kind, form);
        // insert() reports false when the index is already on the current path. An array of 1 and
        // itself therefore prints as "#(1 #(...))". The Point case is separate since its String
        // brackets are empty and would leave a bare "...".
        if (!open_.insert(index).second) {
            // Met again inside itself: a marker in the container's own
            // brackets (a Point's in parentheses in every form).
            out_ += kind == HeapKind::Point ? "(...)" : fmt::format("{}...{}", shape.open, shape.close);
            return;
        }
        // Only the frame is pushed here, never an element printed, which keeps the C++ call depth
        // constant however deep the nesting is.
        out_ += shape.open;
        stack_.push_back(Open{index, 0, form});
    }

    // Appends the text of one heap object; of the kinds below, only Array, Point and
    // OrderedCollection have their elements walked by run().
    void object(const RegHeapObject& o, uint32_t index, Form form) {
        using H = RegHeapObject;
        const HeapKind kind = o.kind();
        // The string form spells out only these kinds; every other object
        // takes its display form, nested elements included.
        if (form == Form::String && kind != HeapKind::Character && kind != HeapKind::Array &&
            kind != HeapKind::Point && kind != HeapKind::LargeInteger && kind != HeapKind::Fraction &&
            kind != HeapKind::HeapString) {
            // The switch is passed on to the elements through the frame: in the String form an
            // Array of the string a gives "#(a)", while an OrderedCollection of it gives
            // "OrderedCollection('a')".
            form = Form::Display;
        }
        // There is no default case, so a compiler that checks enum switches can point out a heap
        // kind that is not handled here.
        switch (kind) {
            case HeapKind::Instance: {
                const uint32_t cls = o.as<H::Instance>()->class_id;
                const std::string_view name = prim::class_name_text(vm_, cls);
                // Without a name the class id is shown, so the instance can still be told from
                // those of other classes.
                if (name.empty()) {
                    put("<Instance:{}>", cls);
                } else {
                    out_ += starts_with_vowel(name) ? "an " : "a ";
                    out_ += name;
                }
                break;
            }
            case HeapKind::HeapString: text(o.as<H::HeapString>()->view(), form); break;
            case HeapKind::Character: {
                if (form == Form::Display) out_ += '$';
                out_ += character_text(o.as<H::Character>()->code_point);
                break;
            }
            case HeapKind::Array:
            case HeapKind::Point: open_container(index, kind, form); break;
            case HeapKind::OrderedCollection:
                // The size form also applies to nested collections: an Array printed with Print
                // shows an inner collection of three as "<OrderedCollection size:3>".
                if (form == Form::Print) {
                    put("<OrderedCollection size:{}>", o.as<H::OrderedCollection>()->elements.size());
                } else {
                    open_container(index, kind, form);
                }
                break;
            case HeapKind::Block: put("<Block:{}>", o.as<H::Block>()->method); break;
            case HeapKind::Dictionary:
                // Entries are never walked in any form, so a dictionary that contains itself needs
                // no cycle check.
                if (form == Form::Print) {
                    out_ += "<Dict>";
                } else {
                    put("<Dict size:{}>", o.as<H::Dictionary>()->map.size());
                }
                break;
            case HeapKind::Exception: put("<Exception: {}>", o.as<H::Exception>()->message); break;
            case HeapKind::Upvalue: {
                const auto* u = o.as<H::Upvalue>();
                // A closed upvalue shows its content in the debug form, which names an object by
                // heap index and stops there. A value that leads back to this upvalue therefore
                // cannot cause endless recursion.
                if (u->open) {
                    out_ += "<Upvalue:open>";
                } else {
                    put("<Upvalue:{}>", debug_value_string(u->closed));
                }
                break;
            }
            case HeapKind::Set: put("<Set size:{}>", o.as<H::Set>()->set.size()); break;
            case HeapKind::ByteArray: put("<ByteArray size:{}>", o.as<H::ByteArray>()->bytes.size()); break;
            // The bounds and the step use Print whatever form was asked for: 1 to 10 by 2 gives
            // "<Interval 1..10 by 2>".
            case HeapKind::Interval: {
                const auto* i = o.as<H::Interval>();
                out_ += "<Interval ";
                value(i->from, Form::Print);
                out_ += "..";
                value(i->to, Form::Print);
                out_ += " by ";
                value(i->by, Form::Print);
                out_ += '>';
                break;
            }
            case HeapKind::Message: {
                const auto* m = o.as<H::Message>();
                put("<Message selector:{} argc:{}>", m->selector, m->arguments.size());
                break;
            }
            case HeapKind::LargeInteger: out_ += o.as<H::LargeInteger>()->value.get_str(); break;
            case HeapKind::Fraction: out_ += fraction_text(o.as<H::Fraction>()->value); break;
            case HeapKind::Module: {
                const uint32_t m = o.as<H::Module>()->index;
                // An index outside the module table falls back to the bare number.
                if (m < vm_.modules.modules.size()) {
                    put("<Module:{}>", vm_.modules.modules[m].name);
                } else {
                    put("<Module:{}>", m);
                }
                break;
            }
            case HeapKind::StringStream: put("<StringStream size:{}>", o.as<H::StringStream>()->buffer.size()); break;
            case HeapKind::ChildProcess: {
                const auto& st = o.as<H::ChildProcess>()->state;
                // "exited" needs both a state and a recorded exit status; everything else prints
                // as running.
                if (st && st->exit_status) {
                    put("<ChildProcess exited:{}>", *st->exit_status);
                } else {
                    out_ += "<ChildProcess running>";
                }
                break;
            }
            case HeapKind::CsvReader: {
                const auto& d = o.as<H::CsvReader>()->data;
                // A reader without data prints as atEnd:false; the check on `d` must come first,
                // as it guards the dereference.
                put("<CsvReader atEnd:{}>", d && d->at_end);
                break;
            }
            case HeapKind::MmapLineStream: put("<MmapLineStream offset:{}>", o.as<H::MmapLineStream>()->offset); break;
            // Resources print as their kind's name.
            case HeapKind::Grammar:
            case HeapKind::Sqlite:
            case HeapKind::FileHandle:
            case HeapKind::TcpStream:
            case HeapKind::TcpListener:
            case HeapKind::ParseTree:
            case HeapKind::Moved: put("<{}>", heap_kind_name(kind)); break;
        }
    }

    const RegVM& vm_;
    std::string out_;
    // Changes in step with open_: open_container() adds to both and run() removes from both, so an
    // index in one has its entry in the other.
    std::vector<Open> stack_;
    std::unordered_set<uint32_t> open_;  // containers on the current path
};

}  // namespace

std::string format_value(const RegVM& vm, NanValue v) {
    return Printer(vm).run(v, Form::Display);
}

std::string value_to_print_string(const RegVM& vm, NanValue v) {
    return Printer(vm).run(v, Form::Print);
}

std::string value_as_string(const RegVM& vm, NanValue v) {
    // Small integers are the common case (asString, printString of counters).
    if (v.is_int()) return std::to_string(v.as_int());
    return Printer(vm).run(v, Form::String);
}

// Examples: foo gives #foo, at:put: gives #'at:put:', it's gives #'it''s', and the empty name
// gives #''.
std::string symbol_print_text(std::string_view name) {
    std::string out = "#";
    if (is_plain_identifier(name)) {
        out += name;
        return out;
    }
    // Quoted so that the text reads back as the same symbol.
    out += '\'';
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// class_ref is a class id with kClassSideBit possibly set. The bit is masked off for the name
// lookup and then shown as " class"; the nameless fallback prints the unmasked number, so the two
// sides still differ.
std::string class_print_text(const RegVM& vm, uint32_t class_ref) {
    const uint32_t id = class_ref & ~kClassSideBit;
    const std::string_view name = prim::class_name_text(vm, id);
    if (name.empty()) return fmt::format("<Class:{}>", class_ref);
    std::string out(name);
    if (class_ref & kClassSideBit) out += " class";
    return out;
}

// Gives the bare text of a key, without `#` or quotes. Different keys can share a text, such as
// the integer 1 and the string '1', so the result must not serve to identify a key.
std::string dict_key_text(const RegVM& vm, const DictKey& k) {
    switch (k.kind()) {
        case DictKey::Kind::Int: return std::to_string(k.as_int());
        case DictKey::Kind::Bool: return k.as_bool() ? "true" : "false";
        case DictKey::Kind::Symbol:
            if (k.as_u32() < vm.symbol_names.size()) return vm.symbol_names[k.as_u32()];
            return fmt::format("sym:{}", k.as_u32());
        case DictKey::Kind::Str:
        case DictKey::Kind::BigInt: return k.as_str();
        case DictKey::Kind::Char: return character_text(k.as_u32());
        case DictKey::Kind::Nil: return "nil";
        case DictKey::Kind::Object: return fmt::format("obj:{}", k.as_u32());
        // The key carries a heap index, and the object found there is printed in the Print form.
        case DictKey::Kind::Contents: return value_to_print_string(vm, NanValue::object(k.as_u32()));
        // The key holds the float as raw bits, which are turned back into a value before
        // formatting.
        case DictKey::Kind::Float: return format_double(NanValue::from_bits(k.as_float_bits()).as_double());
        case DictKey::Kind::Class: return class_print_text(vm, k.as_u32());
    }
    return {};
}

// Explains a store that the caller has already refused; it does not check the index against the
// size itself. For index 5 of a three-element instance of a class named Array the text is "Cannot
// store at index 5 of an Array of size 3: index out of bounds".
std::string store_refusal_text(const RegVM& vm, NanValue receiver, NanValue index) {
    const auto key = vm.class_key_of(receiver);
    std::string kind = key ? class_print_text(vm, *key) : std::string("value");
    // A class as receiver is named directly, without an article, since its text is already a name.
    const std::string article = receiver.is_class() ? "" : (starts_with_vowel(kind) ? "an " : "a ");
    const std::string at = format_value(vm, index);
    std::optional<int64_t> size;
    const char* why = "it has no indexed elements";
    if (auto text = vm.get_str(receiver)) {
        // Counted in characters, not bytes, so a string with multi-byte characters reports fewer
        // than its byte length.
        size = int64_t(utf8::count_chars(*text));
        why = "strings are immutable";
    } else if (receiver.is_symbol()) {
        why = "symbols are immutable";
    } else if (const RegHeapObject* o = vm.object_at(receiver)) {
        if (auto* a = o->as<RegHeapObject::Array>()) size = int64_t(a->elements.size());
        if (auto* c = o->as<RegHeapObject::OrderedCollection>()) size = int64_t(c->elements.size());
        if (auto* b = o->as<RegHeapObject::ByteArray>()) size = int64_t(b->bytes.size());
        // `size` is set at this point only for the three kinds above; other objects keep the
        // default reason. The Interval case comes after this test because it sets a size too but
        // has its own reason.
        if (size) why = index.is_int() ? "index out of bounds" : "the index must be an Integer";
        if (auto* iv = o->as<RegHeapObject::Interval>()) {
            const mpz_class n = interval_count(vm, iv->from, iv->to, iv->by);
            // A count too large for a long is left out, and the message is then built without a
            // size.
            if (n.fits_slong_p()) size = n.get_si();
            why = "intervals are immutable";
        }
    }
    if (size) return fmt::format("Cannot store at index {} of {}{} of size {}: {}", at, article, kind, *size, why);
    return fmt::format("Cannot store at index {} of {}{}: {}", at, article, kind, why);
}

// Works without the VM, so it cannot look up names or follow references: symbols, classes and
// objects appear as numbers.
std::string debug_value_string(NanValue v) {
    if (v.is_nil()) return "nil";
    if (v.is_true()) return "true";
    if (v.is_false()) return "false";
    if (v.is_int()) return std::to_string(v.as_int());
    if (v.is_double()) return format_double(v.as_double());
    if (v.is_object()) return fmt::format("<object:{}>", v.as_index());
    if (v.is_symbol()) return fmt::format("#sym:{}", v.as_symbol());
    if (v.is_class()) return fmt::format("<class:{}>", v.as_class());
    return fmt::format("<unknown:0x{:x}>", v.bits());
}

// Returns an owned copy, so the result does not depend on the string's buffer or on the heap
// object afterwards.
std::optional<std::string> get_str_or_char(const RegVM& vm, NanValue v) {
    if (auto s = vm.get_str(v)) return std::string(*s);
    if (auto* c = vm.object_as<RegHeapObject::Character>(v)) return character_text(c->code_point);
    return std::nullopt;
}

namespace {

// Drops the entries of dead buffers once the table is about to grow.  When a
// sweep frees less than half, the table is grown at once, so sweeps happen
// only after the table doubled or half of it was freed (amortised O(1)).
void sweep_char_offset_cache(std::unordered_map<const std::string*, CharOffsetEntry>& cache) {
    // With the default load factor of 1, an insertion makes the table grow once the size has
    // reached the bucket count, so smaller tables return at once. Below 64 entries a sweep is not
    // worth its cost.
    if (cache.size() < 64 || cache.size() < cache.bucket_count()) return;
    const std::size_t before = cache.size();
    for (auto it = cache.begin(); it != cache.end();) {
        // erase() returns the following iterator; advancing an erased one would be invalid.
        it = it->second.buffer.expired() ? cache.erase(it) : std::next(it);
    }
    // Example: of 100 entries, 30 dead leave 70, and 140 > 100 reserves room for 140. With 60
    // dead, 40 remain, and 80 is not above 100, so the table keeps its buckets.
    if (cache.size() * 2 > before) cache.reserve(cache.size() * 2);
}

}  // namespace

// Maps a character index to its byte offset: "aéb" gives {0, 1, 3}, as é takes two bytes. A null
// result for a non-null buffer means pure ASCII, where index and offset are equal, so callers must
// handle null. The shared pointer keeps the table alive even after its cache entry is dropped.
std::shared_ptr<const std::vector<uint32_t>> get_char_offsets(RegVM& vm,
                                                              const std::shared_ptr<const std::string>& buffer) {
    if (!buffer) return nullptr;
    auto& cache = vm.host->char_offset_cache;
    if (auto it = cache.find(buffer.get()); it != cache.end()) {
        // An entry whose buffer died may sit at an address that a new buffer
        // now uses: it is only trusted while its own buffer is alive.
        if (auto live = it->second.buffer.lock(); live && live.get() == buffer.get()) return it->second.offsets;
    }
    std::shared_ptr<const std::vector<uint32_t>> offsets;
    const std::string& s = *buffer;
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    // Reached with i at the end when every byte is ASCII. `offsets` then stays null, and that null
    // is cached too, which saves the scan on the next call.
    if (i < s.size()) {
        auto table = std::make_shared<std::vector<uint32_t>>();
        // The byte count is an upper bound for the character count, so push_back never
        // reallocates; the surplus is given back below because the table may stay cached for long.
        table->reserve(s.size());
        for (std::size_t j = 0; j < s.size(); ++j) {
            // Every byte that is not a UTF-8 continuation byte starts a character, so entry n is
            // the offset of character n.
            if (!utf8::is_continuation(static_cast<unsigned char>(s[j]))) table->push_back(static_cast<uint32_t>(j));
        }
        table->shrink_to_fit();
        offsets = std::move(table);
    }
    // Sweeping comes before the insertion, while the size still tells whether the new entry would
    // make the table grow.
    sweep_char_offset_cache(cache);
    // Assignment through operator[] also replaces a stale entry left at this address by a dead
    // buffer, which a plain insert() would keep.
    cache[buffer.get()] = CharOffsetEntry{buffer, offsets};
    return offsets;
}

}  // namespace morlix
