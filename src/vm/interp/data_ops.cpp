// The data instructions: literals that allocate, element access on the
// builtin collections, dictionaries, padding, small arrays, Message parts,
// GETCLASS, and the instructions that reach grammars, templates and plug-ins.
//
// None of them sends on a builtin receiver: a wrong kind of operand answers
// nil, false or 0.  The refusals are the borrowed-string store check and
// ARRPUT's store that cannot happen (an index outside the receiver, or a
// receiver that cannot be stored into), which raises an Error.  The only
// sends are those of at:, at:put:, the padding and the Message parts to an
// instance or a class of the program whose class defines them, or to a
// builtin class whose class side binds them (Env at:).
#include <algorithm>

#include <fmt/format.h>

#include "vm/object/chunked_store.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/program_forms.hpp"
#include "text/utf8.hpp"
#include "vm/object/interval.hpp"
#include "vm/object/numbers.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/interp/vm_bridges.hpp"
#include "vm/primitives/prim_helpers.hpp"

namespace morlix {


// ---- Literals ------------------------------------------------------------------------

RegVM::Flow RegVM::op_newlargeint(uint32_t a, int32_t bx) {
    const RegMethod& m = methods[frames.back().method];
    std::string text = (bx >= 0 && uint32_t(bx) < m.strings.size()) ? m.strings[bx] : std::string();
    // A value that fits 32 bits is a small integer, so that literals compare
    // equal to computed integers.
    NanValue v = parse_integer_literal(*this, text);
    reg(a) = v;
    return Flow::Next;
}

RegVM::Flow RegVM::op_newstr(uint32_t a, int32_t bx) {
    const RegMethod& m = methods[frames.back().method];
    NanValue s = alloc_string_copy((bx >= 0 && uint32_t(bx) < m.strings.size()) ? std::string_view(m.strings[bx])
                                                                                 : std::string_view());
    reg(a) = s;
    return Flow::Next;
}

RegVM::Flow RegVM::op_newchar(uint32_t a, uint32_t b) {
    NanValue c = new_character(reg(b).low32());
    reg(a) = c;
    return Flow::Next;
}

// ---- Arrays and collections ------------------------------------------------------------

namespace {

// Arrays of at least this many elements (4 MB) get huge pages advised.
constexpr std::size_t kHugeArrayElements = std::size_t(1) << 19;

}  // namespace

// Sets no bound on n itself: op_newarr sends sizes known only at run time through new_sized_array,
// which holds the limit.
NanValue RegVM::new_nil_array(std::size_t n) {
    ArrayElements elements;
    if (n >= kHugeArrayElements) {
        // Fault a big array in by huge pages, not 4 KB at a time.
        elements.reserve(n);
        // This has to sit between reserve and resize: the memory exists by now but resize has not
        // yet written to it, and since the capacity is enough, resize fills the same block without
        // moving it.
        chunk_memory::advise_huge(elements.data(), n * sizeof(NanValue));
    }
    elements.resize(n, NanValue::nil());
    return new_array(std::move(elements));
}

// Only a positive integer gives elements: 0, -3, nil or a negative LargeInteger leave n at 0 and
// give an empty array. A size beyond the limit answers nullopt with the reason in refusal, which
// the caller has to raise, as op_newarr does.
std::optional<NanValue> RegVM::new_sized_array(NanValue size, std::string& refusal) {
    const std::size_t n = (size.is_int() && size.as_int() > 0) ? std::size_t(size.as_int()) : 0;
    // A size beyond the limit fails before any memory is taken.
    const auto* large = object_as<RegHeapObject::LargeInteger>(size);
    // A LargeInteger leaves n at 0, so the first test cannot catch it; its sign decides, a
    // positive one being refused whatever its value.
    if (n > kMaxArrayElements || (large && sgn(large->value) > 0)) {
        refusal = fmt::format("Array of {} elements is beyond the limit of {}", format_value(*this, size),
                              kMaxArrayElements);
        return std::nullopt;
    }
    return new_nil_array(n);
}

RegVM::Flow RegVM::op_newarr(uint32_t a, uint32_t b, uint32_t c) {
    // C chooses how B is read: nonzero makes B the element count itself, zero makes it the
    // register that holds the size, which may be refused.
    if (c != 0) {
        NanValue arr = new_nil_array(b);
        reg(a) = arr;
        return Flow::Next;
    }
    std::string refusal;
    std::optional<NanValue> arr = new_sized_array(reg(b), refusal);
    if (!arr) return raise(std::move(refusal), kClassError);
    reg(a) = *arr;
    return Flow::Next;
}

// Reads one element, with positions counted from 1. A program's own at: goes first, then the
// string kinds, then heap objects by kind; a miss leaves result at nil. A is written last, after
// the operands were copied, so it may be the same register as B or C.
RegVM::Flow RegVM::op_arrget(uint32_t a, uint32_t b, uint32_t c) {
    const NanValue coll = reg(b);
    const NanValue idx = reg(c);
    // An instance or a class of the program that defines at: gets the message.
    if (Flow flow; defer_to_program(coll, OpenSel::At, {idx}, frames.back().base + a, flow)) return flow;
    NanValue result = NanValue::nil();
    if (coll.is_string() || coll.is_symbol()) {  // a Symbol reads as its name
        if (idx.is_int()) {
            if (auto cp = prim::string_char_at(*this, coll, idx.as_int())) result = new_character(*cp);
        }
    } else if (RegHeapObject* o = object_at(coll)) {
        if (!idx.is_int()) {
            if (auto* d = o->as<RegHeapObject::Dictionary>()) {
                if (const NanValue* v = with_dict_key(idx, [&](const auto& k) { return d->map.find(k); })) {
                    result = *v;
                }
            } else if (auto* iv = o->as<RegHeapObject::Interval>()) {
                // An Interval longer than the small integers reaches on.
                const auto* large = object_as<RegHeapObject::LargeInteger>(idx);
                // fits_slong_p comes first because get_si below is exact only for a value that
                // fits a long. Position 3000000000 then asks for element 2999999999, counted from
                // 0.
                if (large && large->value.fits_slong_p() && sgn(large->value) > 0 &&
                    interval_count(*this, iv->from, iv->to, iv->by) >= large->value) {
                    result = interval_element(*this, iv->from, iv->by, large->value.get_si() - 1);
                }
            }
        } else {
            const int64_t n = idx.as_int();
            if (auto* arr = o->as<RegHeapObject::Array>()) {
                // n >= 1 is tested before the cast, which would turn a negative n into a huge
                // number. With 3 elements, position 3 reads elements[2], while 0 and 4 answer nil.
                if (n >= 1 && uint64_t(n) <= arr->elements.size()) result = arr->elements[n - 1];
            } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
                if (n >= 1 && uint64_t(n) <= oc->elements.size()) result = oc->elements[n - 1];
            } else if (auto* d = o->as<RegHeapObject::Dictionary>()) {
                // The integer key is built directly here and in op_arrput, while op_dictput goes
                // through to_dict_key; both ways must give equal keys, or an entry stored by one
                // instruction would be missed by the other.
                if (const NanValue* v = d->map.find(DictKey::integer(n))) result = *v;
            } else if (auto* ba = o->as<RegHeapObject::ByteArray>()) {
                if (n >= 1 && uint64_t(n) <= ba->bytes.size()) result = NanValue::small_int(ba->bytes[n - 1]);
            } else if (o->is<RegHeapObject::HeapString>()) {
                if (auto cp = prim::string_char_at(*this, coll, n)) result = new_character(*cp);
            } else if (auto* iv = o->as<RegHeapObject::Interval>()) {
                if (n >= 1 && interval_count(*this, iv->from, iv->to, iv->by) >= n) {
                    result = interval_element(*this, iv->from, iv->by, n - 1);
                }
            }
        }
    }
    reg(a) = result;
    return Flow::Next;
}

// Stores C at position or key B of the collection in A and leaves register A as it is. A branch
// that stores returns at once, so reaching the last line means that nothing was stored.
RegVM::Flow RegVM::op_arrput(uint32_t a, uint32_t b, uint32_t c) {
    const NanValue value = reg(c);
    // The answer of a program's at:put: is dropped: the expression's value
    // is the receiver.
    if (Flow flow; defer_to_program(reg(a), OpenSel::AtPut, {reg(b), value}, kDiscardRegister, flow)) return flow;
    if (is_borrowed_string(value)) return refuse_borrowed_store();
    // A store that cannot happen raises; nothing is dropped silently.
    const NanValue idx = reg(b);
    RegHeapObject* o = object_at(reg(a));
    if (!o) return raise(store_refusal_text(*this, reg(a), idx), kClassError);
    if (auto* d = o->as<RegHeapObject::Dictionary>()) {
        d->map.insert_or_assign(idx.is_int() ? DictKey::integer(idx.as_int()) : to_dict_key(idx), value);
        return Flow::Next;
    }
    // Any other kind of index becomes 0, which fails the n >= 1 tests below and so ends in an
    // error.
    const int64_t n = idx.is_int() ? idx.as_int() : 0;
    if (auto* arr = o->as<RegHeapObject::Array>()) {
        if (n >= 1 && uint64_t(n) <= arr->elements.size()) {
            arr->elements[n - 1] = value;
            return Flow::Next;
        }
    } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
        if (n >= 1 && uint64_t(n) <= oc->elements.size()) {
            oc->elements[n - 1] = value;
            return Flow::Next;
        }
    } else if (auto* ba = o->as<RegHeapObject::ByteArray>()) {
        std::optional<uint8_t> byte;
        if (value.is_int()) {
            // Keeps the low eight bits: 300 stores 44 and -1 stores 255.
            byte = static_cast<uint8_t>(value.as_int() & 0xFF);
        } else if (auto s = get_str(value); s && !s->empty()) {
            byte = static_cast<uint8_t>((*s)[0]);
        } else if (auto* ch = object_as<RegHeapObject::Character>(value)) {
            std::string enc;
            utf8::append(enc, ch->code_point);
            // Only the first byte of the UTF-8 form is kept: U+0041 gives 65, and U+00E9, encoded
            // as C3 A9, gives 195.
            byte = static_cast<uint8_t>(enc[0]);
        }
        if (byte && n >= 1 && uint64_t(n) <= ba->bytes.size()) {
            ba->bytes[n - 1] = *byte;
            return Flow::Next;
        }
        // With an index in range the value is what stopped the store, and the message names it; an
        // index out of range goes on to the general text, whatever the value was.
        if (!byte && n >= 1 && uint64_t(n) <= ba->bytes.size()) {
            return raise(fmt::format("ByteArray at:put: needs an Integer, a Character or a String, not {}",
                                     format_value(*this, value)),
                         kClassError);
        }
    }
    return raise(store_refusal_text(*this, reg(a), idx), kClassError);
}

// n stays 0 for a kind that has no branch here, an Instance included, since this instruction sends
// no message.
void RegVM::op_arrsize(uint32_t a, uint32_t b) {
    int64_t n = 0;
    if (const RegHeapObject* o = object_at(reg(b))) {
        if (auto* arr = o->as<RegHeapObject::Array>()) {
            n = int64_t(arr->elements.size());
        } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
            n = int64_t(oc->elements.size());
        } else if (auto* ba = o->as<RegHeapObject::ByteArray>()) {
            n = int64_t(ba->bytes.size());
        } else if (auto* d = o->as<RegHeapObject::Dictionary>()) {
            n = int64_t(d->map.size());
        } else if (auto* s = o->as<RegHeapObject::Set>()) {
            n = int64_t(s->set.size());
        } else if (auto* iv = o->as<RegHeapObject::Interval>()) {
            const mpz_class count = interval_count(*this, iv->from, iv->to, iv->by);
            n = count.fits_slong_p() ? count.get_si() : 0;
        } else if (auto* hs = o->as<RegHeapObject::HeapString>()) {
            // Characters are counted, not bytes, so the text has to be decoded: two U+00E9 take
            // four bytes and answer 2.
            n = int64_t(utf8::count_chars(hs->view()));
        }
    }
    reg(a) = NanValue::small_int(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

void RegVM::op_arradd(uint32_t a, uint32_t b) {
    RegHeapObject* o = object_at(reg(a));
    if (!o) return;
    const NanValue v = reg(b);
    if (auto* arr = o->as<RegHeapObject::Array>()) {
        arr->elements.push_back(v);
    } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
        oc->elements.push_back(v);
    } else if (auto* s = o->as<RegHeapObject::Set>()) {
        s->set.insert(to_dict_key(v));
    }
}

// ---- Dictionaries ----------------------------------------------------------------------

RegVM::Flow RegVM::op_dictnew(uint32_t a) {
    NanValue d = alloc_object(RegHeapObject::Dictionary{});
    reg(a) = d;
    return Flow::Next;
}

// A narrower op_arrget: it sends nothing to the program and has no branch for strings or
// Intervals, which therefore answer nil.
void RegVM::op_dictget(uint32_t a, uint32_t b, uint32_t c) {
    NanValue result = NanValue::nil();
    const NanValue key = reg(c);
    if (const RegHeapObject* o = object_at(reg(b))) {
        const bool small = key.is_int();
        const int64_t n = small ? key.as_int() : 0;
        if (auto* arr = o->as<RegHeapObject::Array>()) {
            if (small && n >= 1 && uint64_t(n) <= arr->elements.size()) result = arr->elements[n - 1];
        } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
            if (small && n >= 1 && uint64_t(n) <= oc->elements.size()) result = oc->elements[n - 1];
        } else if (auto* d = o->as<RegHeapObject::Dictionary>()) {
            if (const NanValue* v = with_dict_key(key, [&](const auto& k) { return d->map.find(k); })) result = *v;
        } else if (auto* ba = o->as<RegHeapObject::ByteArray>()) {
            if (small && n >= 1 && uint64_t(n) <= ba->bytes.size()) result = NanValue::small_int(ba->bytes[n - 1]);
        }
    }
    reg(a) = result;
}

// Works like op_arrput but passes over a store that cannot happen: a position outside the
// collection, a receiver of another kind, or a key that is no small integer for an indexed
// collection leaves everything as it was, and the program goes on.
RegVM::Flow RegVM::op_dictput(uint32_t a, uint32_t b, uint32_t c) {
    const NanValue value = reg(c);
    // The answer of a program's at:put: is dropped: the expression's value
    // is the receiver.
    if (Flow flow; defer_to_program(reg(a), OpenSel::AtPut, {reg(b), value}, kDiscardRegister, flow)) return flow;
    if (is_borrowed_string(value)) return refuse_borrowed_store();
    RegHeapObject* o = object_at(reg(a));
    if (!o) return Flow::Next;
    const NanValue key = reg(b);
    const bool small = key.is_int();
    const int64_t n = small ? key.as_int() : 0;
    if (auto* d = o->as<RegHeapObject::Dictionary>()) {
        d->map.insert_or_assign(to_dict_key(key), value);
    } else if (auto* arr = o->as<RegHeapObject::Array>()) {
        if (small && n >= 1 && uint64_t(n) <= arr->elements.size()) arr->elements[n - 1] = value;
    } else if (auto* oc = o->as<RegHeapObject::OrderedCollection>()) {
        if (small && n >= 1 && uint64_t(n) <= oc->elements.size()) oc->elements[n - 1] = value;
    } else if (auto* ba = o->as<RegHeapObject::ByteArray>()) {
        // Only a small integer goes into a ByteArray here, cut to eight bits: 256 stores 0. The
        // Characters and Strings that op_arrput accepts are passed over.
        if (small && n >= 1 && uint64_t(n) <= ba->bytes.size() && value.is_int()) {
            ba->bytes[n - 1] = static_cast<uint8_t>(value.as_int() & 0xFF);
        }
    }
    return Flow::Next;
}

void RegVM::op_dicthaskey(uint32_t a, uint32_t b, uint32_t c) {
    const auto* d = object_as<RegHeapObject::Dictionary>(reg(b));
    // d is tested first, so a receiver that is no Dictionary answers false without a lookup. A key
    // stored with the value nil answers true here, where op_dictget's nil cannot tell it from a
    // missing key.
    reg(a) = NanValue::boolean(d && with_dict_key(reg(c), [&](const auto& k) { return d->map.contains(k); }));
}

// ---- Grammars, templates -------------------------------------------------------------------

RegVM::Flow RegVM::op_grammarfrom(uint32_t a, uint32_t b) {
    NanValue v = vm_grammar_from(*this, reg(b));
    reg(a) = v;
    return Flow::Next;
}

RegVM::Flow RegVM::op_grammarfind(uint32_t a, uint32_t b, uint32_t c) {
    std::string error;
    NanValue v = vm_grammar_find(*this, reg(b), reg(c), error);
    // The error text is the only sign of failure looked at; when it is set, A is not written.
    if (!error.empty()) return raise(std::move(error), kClassError);
    reg(a) = v;
    return Flow::Next;
}

RegVM::Flow RegVM::op_tmplrender(uint32_t a, uint32_t b, uint32_t c) {
    NanValue v = vm_template_render(*this, reg(b), reg(c));
    reg(a) = v;
    return Flow::Next;
}

// ---- EXTENDED --------------------------------------------------------------------------

RegVM::Flow RegVM::op_extended(uint32_t sub, uint32_t b, uint32_t c) {
    // The result goes to register B and the operands lie in the registers from C on. There are two
    // stages: first a receiver from the program may take the message itself, then the builtin form
    // runs for the rest.
    const uint32_t base = frames.back().base;
    // With base 100 and C 4, operand(2) copies the value of absolute register 106.
    auto operand = [&](uint32_t i) { return reg_abs(uint64_t(base) + c + i); };
    // padLeft:with:, padRight:with:, selector and arguments sent to an
    // instance or a class of the program that defines them.
    const NanValue receiver = operand(0);
    if (receiver.is_object_or_class()) {
        Flow flow;
        switch (Ext(sub)) {
            case Ext::PADLEFT:
                // When defer_to_program answers true, flow is set and has to be returned at once;
                // running on would let the builtin form write B as well.
                if (defer_to_program(receiver, OpenSel::PadLeft, {operand(1), operand(2)}, base + b, flow)) return flow;
                break;
            case Ext::PADRIGHT:
                if (defer_to_program(receiver, OpenSel::PadRight, {operand(1), operand(2)}, base + b, flow)) return flow;
                break;
            case Ext::MSGSELECTOR:
                if (defer_to_program(receiver, OpenSel::Selector, {}, base + b, flow)) return flow;
                break;
            case Ext::MSGARGUMENTS:
                if (defer_to_program(receiver, OpenSel::Arguments, {}, base + b, flow)) return flow;
                break;
            default:
                break;
        }
    }
    switch (Ext(sub)) {
        case Ext::PADLEFT:
        case Ext::PADRIGHT: {
            auto text = get_text(operand(0));  // a Symbol pads as its name does
            const NanValue width = operand(1);
            const NanValue pad = operand(2);
            // Stays empty for a pad that is neither a string nor a Character, which answers nil
            // below. An empty pad string means a space, and of a longer one only the first
            // character is used: 'ab' pads with a.
            std::optional<uint32_t> pad_cp;
            if (auto ps = get_str(pad)) {
                pad_cp = ps->empty() ? uint32_t(' ') : utf8::decode(*ps, 0).ch;
            } else if (auto* ch = object_as<RegHeapObject::Character>(pad)) {
                pad_cp = ch->code_point;
            }
            if (!text || !width.is_int() || !pad_cp) {
                set_reg_abs(uint64_t(base) + b, NanValue::nil());
                return Flow::Next;
            }
            std::string out(*text);
            const int64_t n = int64_t(utf8::count_chars(out));
            // The width counts characters. '7' padded to 3 with '0' has n = 1 and gets two fill
            // characters: '007' for PADLEFT, '700' for PADRIGHT. A text already that wide is not
            // cut, only put into a new string.
            if (width.as_int() > n) {
                std::string fill;
                for (int64_t i = 0; i < width.as_int() - n; ++i) utf8::append(fill, *pad_cp);
                out = Ext(sub) == Ext::PADLEFT ? fill + out : out + fill;
            }
            NanValue s = alloc_string(std::move(out));
            set_reg_abs(uint64_t(base) + b, s);
            return Flow::Next;
        }
        case Ext::ARRAY1:
        case Ext::ARRAY2:
        case Ext::ARRAY3: {
            std::vector<NanValue> elems;
            // The three forms differ only in the operand count, which comes from the opcode facts.
            // The borrowed check runs before the array exists, so a refusal leaves no half-filled
            // array behind.
            for (uint32_t i = 0; i < opcode::ext_facts(uint8_t(sub)).operands; ++i) {
                // The stores of Array class's with: methods, which this
                // compiled form stands for, refuse a borrowed line.
                if (is_borrowed_string(operand(i))) return refuse_borrowed_store();
                elems.push_back(operand(i));
            }
            NanValue arr = new_array(std::move(elems));
            set_reg_abs(uint64_t(base) + b, arr);
            return Flow::Next;
        }
        case Ext::PLUGINLOAD:
        case Ext::PLUGINCALL:
        case Ext::PLUGINLIST:
        case Ext::PLUGINFUNCTIONS: {
            // The bridge gets the absolute number of the first operand register. The base is read
            // again for the store, from the frame that is on top after the call.
            NanValue v = vm_plugin_extended(*this, sub, base + c);
            set_reg_abs(uint64_t(frames.back().base) + b, v);
            return Flow::Next;
        }
        case Ext::MSGSELECTOR: {
            const auto* msg = object_as<RegHeapObject::Message>(operand(0));
            set_reg_abs(uint64_t(base) + b, msg ? NanValue::symbol(msg->selector) : NanValue::nil());
            return Flow::Next;
        }
        case Ext::ZEROSTEP:
            // Raises on every run without looking at a step, so the test for zero has to come
            // before this instruction.
            return raise("step must not be zero", kClassError);
        case Ext::MSGARGUMENTS: {
            NanValue result = NanValue::nil();
            if (const auto* msg = object_as<RegHeapObject::Message>(operand(0))) {
                // The arguments are copied, so storing into the answered array leaves the
                // Message's own list as it was.
                std::vector<NanValue> args = msg->arguments;
                result = new_array(std::move(args));
            }
            set_reg_abs(uint64_t(base) + b, result);
            return Flow::Next;
        }
        // A number without a case writes nothing, and the program goes on.
        default:
            return Flow::Next;
    }
}

// ---- GETCLASS --------------------------------------------------------------------------

void RegVM::op_getclass(uint32_t a, uint32_t b) {
    // Tagged values are tested first, and object_at is asked only about what is left. No message
    // is sent, so a program's methods cannot change the answer.
    const NanValue v = reg(b);
    NanValue result = NanValue::nil();
    if (v.is_int()) {
        result = NanValue::class_ref(kClassInteger);
    } else if (v.is_double()) {
        result = NanValue::class_ref(kClassFloat);
    } else if (v.is_bool()) {
        result = NanValue::class_ref(kClassBoolean);
    } else if (v.is_nil()) {
        result = NanValue::class_ref(kClassUndefinedObject);
    } else if (v.is_symbol()) {
        result = NanValue::class_ref(kClassSymbol);
    } else if (v.is_string()) {
        result = NanValue::class_ref(kClassString);
    } else if (v.is_class()) {
        // A class answers itself; an id outside the class table answers nil.
        if (v.as_class() < classes.size()) result = v;
    } else if (const RegHeapObject* o = object_at(v)) {
        // An Instance names its own class; other heap objects get the class of their kind, so all
        // Arrays share one.
        if (auto* inst = o->as<RegHeapObject::Instance>()) {
            result = NanValue::class_ref(inst->class_id);
        } else {
            result = NanValue::class_ref(heap_kind_class(o->kind()));
        }
    }
    reg(a) = result;
}

}  // namespace morlix
