// Object, reflection and perform primitives: printing, standard input,
// raising an exception object, class tests, hashing, class and selector
// queries and the perform family.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vm/primitives/prim_helpers.hpp"
#include "vm/object/equality.hpp"
#include "vm/primitives/support/siphash.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

namespace {

// The builtin class a heap object of each kind belongs to for sends: the
// class GETCLASS answers (Instance is handled by the callers).
std::optional<uint32_t> heap_object_class(const RegVM& vm, NanValue v) {
    if (!v.is_object() || v.as_index() >= vm.heap.size()) return std::nullopt;
    const RegHeapObject& o = vm.heap[v.as_index()];
    if (const auto* inst = o.as<RegHeapObject::Instance>()) return inst->class_id;
    return heap_kind_class(o.kind());
}

// The class of the receiver for perform: nothing for a word that is no valid
// value (and for references beyond the heap).
std::optional<uint32_t> perform_class(const RegVM& vm, NanValue v) {
    if (v.is_nil()) return kClassUndefinedObject;
    if (v.is_bool()) return kClassBoolean;
    if (v.is_int()) return kClassInteger;
    if (v.is_double()) return kClassFloat;
    if (v.is_symbol()) return kClassSymbol;
    if (v.is_string()) return kClassString;
    if (v.is_class()) return kClassObject;
    if (v.is_object()) return heap_object_class(vm, v);
    return std::nullopt;
}

// The class of the receiver for isKindOf: and respondsTo:.  Every value a
// script can hold answers its own class (a Character is a Character, a
// Fraction a Number), so isKindOf: agrees with `class`; words that are no
// valid value count as Object.
uint32_t reflection_class(const RegVM& vm, NanValue v) {
    return perform_class(vm, v).value_or(kClassObject);
}

// Method lookup for perform: and respondsTo:.  A class receiver looks at its
// class side (class-side methods and bindings along its chain, then Object's
// instance side); every other receiver at the instance side of its class.
std::optional<MethodEntry> lookup_for(const RegVM& vm, NanValue receiver, uint32_t class_id,
                                      uint32_t selector) {
    if (receiver.is_class()) {
        uint32_t id = receiver.as_class() & ~kClassSideBit;
        if (id < vm.unified_methods.rows.size()) {
            if (auto e = vm.unified_methods.lookup_class_method(id, selector)) return e;
        }
        if (id < vm.classes.size()) {
            if (auto m = vm.lookup_class_method(id, selector)) return MethodEntry::bytecode(*m);
        }
        return std::nullopt;
    }
    return vm.lookup_method_unified(class_id, selector);
}

// Whether the compiled form of an open-coded selector is meaningful for a
// builtin receiver (see vm/interp/open_coded.hpp): respondsTo: answers it for
// the selectors that no class binds.
bool open_form_accepts(const RegVM& vm, OpenReceivers receivers, NanValue v) {
    const RegHeapObject* o = vm.object_at(v);
    switch (receivers) {
        case OpenReceivers::Any: return true;
        case OpenReceivers::Numbers: return is_number(vm, v);
        case OpenReceivers::Ordered:
            return is_number(vm, v) || vm.get_str(v) || v.is_symbol() || (o && o->is<RegHeapObject::Character>());
        case OpenReceivers::Repeated: return is_number(vm, v) || vm.get_text(v);
        case OpenReceivers::Text: return vm.get_text(v).has_value();
        case OpenReceivers::Blocks: return o && o->is<RegHeapObject::Block>();
        case OpenReceivers::Booleans: return v.is_bool();
        case OpenReceivers::Messages: return o && o->is<RegHeapObject::Message>();
        case OpenReceivers::Databases: return o && o->is<RegHeapObject::Sqlite>();
    }
    return false;
}

// The row of an open-coded selector, by symbol id.
const OpenSelRow* open_row(RegVM& vm, uint32_t selector) {
    for (const OpenSelRow& row : kOpenSelRows) {
        if (vm.open_selector(row.sel) == selector) return &row;
    }
    return nullptr;
}

std::string selector_name(const RegVM& vm, uint32_t id) {
    return id < vm.symbol_names.size() ? vm.symbol_names[id] : std::string("?");
}

// Writes program output.  Standard output is flushed at every line end, so
// lines appear as they are printed even when the output is a pipe.
void write_output(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.find('\n') != std::string::npos) std::fflush(stdout);
}

PrimitiveResult prim_print(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    write_output(value_to_print_string(vm, receiver));
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_println(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    std::string text = value_to_print_string(vm, receiver);
    text += '\n';
    write_output(text);
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_stdin_read(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // getline locks the standard input stream for the duration of the read.
    char* line = nullptr;
    std::size_t cap = 0;
    errno = 0;
    ssize_t n = getline(&line, &cap, stdin);
    std::string text;
    bool failed = false;
    if (n < 0) {
        failed = ferror(stdin) != 0;
        clearerr(stdin);
    } else {
        text.assign(line, static_cast<std::size_t>(n));
    }
    std::free(line);
    if (failed || !utf8::is_valid(text)) return PrimitiveResult::Success(NanValue::nil());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return PrimitiveResult::Success(vm.alloc_string(std::move(text)));
}

PrimitiveResult prim_stdin_read_all(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    bool failed = ferror(stdin) != 0;
    clearerr(stdin);
    if (failed || !utf8::is_valid(text)) text.clear();
    return PrimitiveResult::Success(vm.alloc_string(std::move(text)));
}

PrimitiveResult prim_exception_signal(RegVM& vm, const NanValue& receiver, const NanValue*,
                                      std::size_t) {
    if (const auto* inst = vm.object_as<RegHeapObject::Instance>(receiver)) {
        std::string message = "Exception";
        if (!inst->ivars.empty()) {
            if (auto text = vm.get_str(inst->ivars[0])) message = std::string(*text);
        }
        return PrimitiveResult::ThrowObject(receiver, std::move(message), inst->class_id);
    }
    return PrimitiveResult::Throw("Exception", 0);
}

PrimitiveResult prim_int_to_char(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    if (!receiver.is_int() || receiver.as_int() < 0 ||
        !utf8::is_scalar(static_cast<uint64_t>(receiver.as_int()))) {
        return PrimitiveResult::Success(NanValue::nil());
    }
    return PrimitiveResult::Success(
        vm.alloc_string(utf8::encode(static_cast<char32_t>(receiver.as_int()))));
}

PrimitiveResult prim_is_kind_of(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    NanValue cls = args[0];
    if (!cls.is_class()) return PrimitiveResult::Success(NanValue::boolean(false));
    const uint32_t target = cls.as_class();
    uint32_t id = reflection_class(vm, receiver);
    // Bounded walk: a malformed superclass cycle cannot hang the loop.
    for (std::size_t steps = 0; steps <= vm.classes.size(); ++steps) {
        if (id == target) return PrimitiveResult::Success(NanValue::boolean(true));
        if (id >= vm.classes.size() || !vm.classes[id].superclass) break;
        id = *vm.classes[id].superclass;
    }
    return PrimitiveResult::Success(NanValue::boolean(false));
}

PrimitiveResult prim_responds_to(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                 std::size_t argc) {
    if (argc < 1 || !args[0].is_symbol()) return PrimitiveResult::Fail();
    const uint32_t selector = args[0].as_symbol();
    const uint32_t cls = reflection_class(vm, receiver);
    auto entry = lookup_for(vm, receiver, cls, selector);
    // A binding to a primitive id without a function (Sha2 sha512:) is
    // understood only through a Smalltalk method of the selector.
    if (entry && entry->is_primitive() && !vm.primitives.get(entry->index)) {
        const bool method = receiver.is_class()
                                ? vm.lookup_class_method(receiver.as_class() & ~kClassSideBit, selector).has_value()
                                : vm.lookup_instance_bytecode(cls, selector).has_value();
        if (!method) entry.reset();
    }
    if (entry) return PrimitiveResult::Success(NanValue::boolean(true));
    // A selector that the compiler open-codes: whether its compiled form is
    // meaningful for the receiver.
    const OpenSelRow* row = open_row(vm, selector);
    return PrimitiveResult::Success(NanValue::boolean(row && open_form_accepts(vm, row->receivers, receiver)));
}

// The hash of a value, consistent with `=`: strings of either kind hash by
// their text, Characters by code point, integers by value, floats by value
// (0.0 and -0.0 alike), Fractions, Points and collections by contents;
// other objects by identity (their index, which a collection renumbers).
uint32_t hash_of(const RegVM& vm, NanValue v) {
    if (v.is_nil()) return 0;
    if (v.is_true()) return 1;
    if (v.is_false()) return 2;
    if (v.is_int()) return static_cast<uint32_t>(v.as_int());
    if (v.is_symbol()) return v.as_symbol();
    if (v.is_double()) {
        const double d = v.as_double() == 0.0 ? 0.0 : v.as_double();
        return static_cast<uint32_t>(std::hash<double>{}(d));
    }
    if (auto text = vm.get_str(v)) return static_cast<uint32_t>(string_hash(*text));
    if (v.is_object() && v.as_index() < vm.heap.size()) {
        const RegHeapObject& o = vm.heap[v.as_index()];
        if (const auto* c = o.as<RegHeapObject::Character>()) return c->code_point;
        if (const auto* li = o.as<RegHeapObject::LargeInteger>()) {
            return static_cast<uint32_t>(string_hash(li->value.get_str(16)));
        }
        if (auto h = contents_hash(vm, v)) return static_cast<uint32_t>(*h);
        return v.as_index();
    }
    return v.low32();
}

PrimitiveResult prim_hash(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(NanValue::small_int(static_cast<int32_t>(hash_of(vm, receiver))));
}

PrimitiveResult prim_class_named(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto wanted = vm.get_str(args[0]);
    if (!wanted) return PrimitiveResult::Success(NanValue::nil());
    for (uint32_t id = 0; id < vm.classes.size(); ++id) {
        if (class_name_text(vm, id) == *wanted) {
            return PrimitiveResult::Success(NanValue::class_ref(id));
        }
    }
    return PrimitiveResult::Success(NanValue::nil());
}

// Selector ids as an Array of Symbols, in ascending id order (stable across
// runs, unlike the maps they come from).
NanValue symbols_array(RegVM& vm, std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    std::vector<NanValue> elements;
    elements.reserve(ids.size());
    for (uint32_t id : ids) elements.push_back(NanValue::symbol(id));
    return vm.new_array(std::move(elements));
}

PrimitiveResult prim_method_selectors(RegVM& vm, const NanValue& receiver, const NanValue*,
                                      std::size_t) {
    if (!receiver.is_class()) return PrimitiveResult::Fail();
    uint32_t id = receiver.as_class();
    std::vector<uint32_t> ids;
    if (!(id & kClassSideBit) && id < vm.unified_methods.rows.size()) {
        for (const auto& [sel, entry] : vm.unified_methods.rows[id].methods) ids.push_back(sel);
    }
    return PrimitiveResult::Success(symbols_array(vm, std::move(ids)));
}

PrimitiveResult prim_all_selectors(RegVM& vm, const NanValue& receiver, const NanValue*,
                                   std::size_t) {
    if (!receiver.is_class()) return PrimitiveResult::Fail();
    uint32_t id = receiver.as_class();
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> ids;
    if (!(id & kClassSideBit)) {
        const auto& rows = vm.unified_methods.rows;
        for (std::size_t steps = 0; id < rows.size() && steps <= rows.size(); ++steps) {
            for (const auto& [sel, entry] : rows[id].methods) {
                if (seen.insert(sel).second) ids.push_back(sel);
            }
            if (!rows[id].superclass) break;
            id = *rows[id].superclass;
        }
    }
    return PrimitiveResult::Success(symbols_array(vm, std::move(ids)));
}

// The class on the receiver's chain whose row holds the selector (a method
// of the program or the library, or a bound primitive): the one whose
// method an instance runs; nil when none does.
PrimitiveResult prim_which_class_includes_selector(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                                   std::size_t argc) {
    if (!receiver.is_class() || argc < 1 || !args[0].is_symbol()) return PrimitiveResult::Fail();
    uint32_t id = receiver.as_class() & ~kClassSideBit;
    const auto& rows = vm.unified_methods.rows;
    for (std::size_t steps = 0; id < rows.size() && steps <= rows.size(); ++steps) {
        if (rows[id].methods.count(args[0].as_symbol())) return PrimitiveResult::Success(NanValue::class_ref(id));
        if (!rows[id].superclass) break;
        id = *rows[id].superclass;
    }
    return PrimitiveResult::Success(NanValue::nil());
}

PrimitiveResult prim_all_classes(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // The names are copied first: making the strings may collect.
    std::vector<std::string> names;
    names.reserve(vm.classes.size());
    for (uint32_t id = 0; id < vm.classes.size(); ++id) names.emplace_back(class_name_text(vm, id));
    GcRootedValues strings(vm);
    for (std::string& n : names) strings.push_back(vm.alloc_string(std::move(n)));
    return PrimitiveResult::Success(array_from_rooted(vm, strings));
}

// The texts of one perform variant's exceptions.
struct PerformTexts {
    const char* not_symbol;
    const char* no_class;
    const char* not_found;
    const char* wrong_count;
};

// The number of arguments a selector takes, read from its text: one per
// colon for a keyword selector, one for a binary selector (operator
// characters), none for a unary one.
std::size_t selector_arity(std::string_view text) {
    // find is memchr: a few calls for a keyword selector, not a loop over
    // every character on each perform.
    std::size_t colons = 0;
    for (auto at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) ++colons;
    if (colons > 0 || text.empty()) return colons;
    const auto first = static_cast<unsigned char>(text.front());
    const bool word = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first >= 0x80;
    return word ? 0 : 1;
}

// What a perform of `selector` runs for the receiver.  An open-coded
// selector runs its compiled form whatever the receiver, with the same
// answers and errors as where the compiler wrote it (the form itself sends
// to a program's method that defines the selector), except on a builtin
// class whose class side binds it to a primitive: the compiler sends such a
// message written with the class's name (Env at:, Env at:put:), and perform:
// sends it too.  Every other selector is looked up.
std::optional<MethodEntry> perform_entry(RegVM& vm, NanValue receiver, uint32_t class_id, uint32_t selector) {
    const auto form = vm.open_coded_forms.find(selector);
    if (form == vm.open_coded_forms.end()) return lookup_for(vm, receiver, class_id, selector);
    if (receiver.is_class()) {
        const uint32_t id = receiver.as_class() & ~kClassSideBit;
        if (id < kBuiltinClassCount) {
            auto e = vm.unified_methods.lookup_own_class_method(id, selector);
            if (e && e->is_primitive()) return e;
        }
    }
    return MethodEntry::bytecode(form->second);
}

// The checks come in this order: a Symbol, the Array of
// perform:withArguments:, the receiver's class, a method for the selector
// ("method not found" whatever the number of arguments), and last the
// number of arguments against the selector's, so that too few run and store
// nothing.  Arguments beyond the selector's are dropped: the message is sent
// with the first ones, whatever runs it (a dispatcher may hand the same
// arguments to every selector it performs).
PrimitiveResult perform(RegVM& vm, NanValue receiver, const NanValue* args, std::size_t argc,
                        std::size_t needed, const PerformTexts& texts, bool with_arguments) {
    if (argc < needed) return PrimitiveResult::Fail();
    if (!args[0].is_symbol()) return PrimitiveResult::Throw(texts.not_symbol, 0);
    std::vector<NanValue> send_args;
    if (with_arguments) {
        const auto* array = vm.object_as<RegHeapObject::Array>(args[1]);
        if (!array) {
            return PrimitiveResult::Throw("perform:withArguments: second argument must be an Array", 0);
        }
        send_args = array->elements.to_vector();
    } else {
        send_args.assign(args + 1, args + needed);
    }
    auto cls = perform_class(vm, receiver);
    if (!cls) return PrimitiveResult::Throw(texts.no_class, 0);
    const uint32_t selector = args[0].as_symbol();
    std::optional<MethodEntry> entry = perform_entry(vm, receiver, *cls, selector);
    if (!entry) {
        return PrimitiveResult::Throw(fmt::format(fmt::runtime(texts.not_found), selector_name(vm, selector)), 0);
    }
    const std::size_t expected =
        selector < vm.symbol_names.size() ? selector_arity(vm.symbol_names[selector]) : send_args.size();
    if (send_args.size() < expected) {
        return PrimitiveResult::Throw(fmt::format(fmt::runtime(texts.wrong_count), selector_name(vm, selector),
                                                  expected, send_args.size()),
                                      kClassError);
    }
    send_args.resize(expected);
    return PrimitiveResult::Send(std::move(send_args), *entry, receiver, selector);
}

// The four perform variants: texts, arguments needed, array form.
struct PerformVariant {
    PerformTexts texts;
    std::size_t needed;
    bool with_arguments;
};

constexpr PerformVariant kPerformVariants[] = {
    {{"perform: argument must be a Symbol", "perform: cannot determine receiver's class",
      "perform: method not found: #{}", "perform: wrong number of arguments for #{} (expected {}, got {})"},
     1, false},
    {{"perform:with: first argument must be a Symbol", "perform:with: cannot determine receiver's class",
      "perform:with: method not found: #{}", "perform:with: wrong number of arguments for #{} (expected {}, got {})"},
     2, false},
    {{"perform:with:with: first argument must be a Symbol",
      "perform:with:with: cannot determine receiver's class", "perform:with:with: method not found: #{}",
      "perform:with:with: wrong number of arguments for #{} (expected {}, got {})"},
     3, false},
    {{"perform:withArguments: first argument must be a Symbol",
      "perform:withArguments: cannot determine receiver's class",
      "perform:withArguments: method not found: #{}",
      "perform:withArguments: wrong number of arguments for #{} (expected {}, got {})"},
     2, true},
};

template <int V>
PrimitiveResult prim_perform_variant(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                     std::size_t argc) {
    const PerformVariant& v = kPerformVariants[V];
    return perform(vm, receiver, args, argc, v.needed, v.texts, v.with_arguments);
}

PrimitiveResult prim_nil_size(RegVM&, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(NanValue::small_int(0));
}

PrimitiveResult prim_nil_is_nil(RegVM&, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(NanValue::boolean(true));
}

constexpr PrimEntry kCorePrimitives[] = {
    {PRIM(print), prim_print},
    {PRIM(println), prim_println},
    {PRIM(stdin_read), prim_stdin_read},
    {PRIM(exception_signal), prim_exception_signal},
    {PRIM(stdin_read_all), prim_stdin_read_all},
    {PRIM(int_to_char), prim_int_to_char},
    {PRIM(is_kind_of), prim_is_kind_of},
    {PRIM(responds_to), prim_responds_to},
    {PRIM(hash), prim_hash},
    {PRIM(class_named), prim_class_named},
    {PRIM(method_selectors), prim_method_selectors},
    {PRIM(all_selectors), prim_all_selectors},
    {PRIM(all_classes), prim_all_classes},
    {PRIM(which_class_includes_selector), prim_which_class_includes_selector},
    {PRIM(perform), prim_perform_variant<0>},
    {PRIM(perform_with), prim_perform_variant<1>},
    {PRIM(perform_with_with), prim_perform_variant<2>},
    {PRIM(perform_with_arguments), prim_perform_variant<3>},
    {PRIM(nil_size), prim_nil_size},
    {PRIM(nil_is_nil), prim_nil_is_nil},
};

}  // namespace

std::span<const PrimEntry> core_primitives() { return kCorePrimitives; }

}  // namespace morlix::prim
