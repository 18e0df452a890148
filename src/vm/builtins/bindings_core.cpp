// Bindings of the number, string, character and collection areas.
#include "vm/builtins/binding_tables.hpp"
#include "vm/object/classes.hpp"

namespace morlix::builtins {

// The first thirteen rows, sin to rounded, recur in the Float table with the same primitive ids,
// as do asString and @. A change to one of those primitives therefore has to keep working for an
// integer receiver as well as a float one. The bit operations, asCharacter and the two date
// formatting selectors appear only here among the number tables; format: and formatUtc: lead to
// datetime primitives, so the integer is the receiver of the formatting and DateTime itself has no
// such row.
std::span<const Binding> integer_bindings() {
    // The table is static because the returned span only points at it: an automatic array would be
    // gone before the caller read the first row. Being constexpr, it is constant data that needs
    // no initialisation at run time, so the function can be called as early as static
    // initialisation in another source file.
    static constexpr Binding kTable[] = {
        {kClassInteger, Side::Instance, "sin", PrimId::float_sin},
        {kClassInteger, Side::Instance, "cos", PrimId::float_cos},
        {kClassInteger, Side::Instance, "tan", PrimId::float_tan},
        {kClassInteger, Side::Instance, "log", PrimId::float_log},
        {kClassInteger, Side::Instance, "ln", PrimId::float_log},
        {kClassInteger, Side::Instance, "exp", PrimId::float_exp},
        {kClassInteger, Side::Instance, "sqrt", PrimId::sqrt},
        {kClassInteger, Side::Instance, "log10", PrimId::float_log10},
        {kClassInteger, Side::Instance, "log:", PrimId::float_log10},
        {kClassInteger, Side::Instance, "raisedTo:", PrimId::float_raised_to},
        {kClassInteger, Side::Instance, "floor", PrimId::number_floor},
        {kClassInteger, Side::Instance, "ceiling", PrimId::number_ceiling},
        {kClassInteger, Side::Instance, "rounded", PrimId::number_rounded},
        {kClassInteger, Side::Instance, "bitShift:", PrimId::bit_shift},
        {kClassInteger, Side::Instance, "bitAnd:", PrimId::bit_and},
        {kClassInteger, Side::Instance, "bitOr:", PrimId::bit_or},
        {kClassInteger, Side::Instance, "bitXor:", PrimId::bit_xor},
        {kClassInteger, Side::Instance, "asString", PrimId::to_string},
        {kClassInteger, Side::Instance, "asCharacter", PrimId::int_to_char},
        {kClassInteger, Side::Instance, "format:", PrimId::datetime_format},
        {kClassInteger, Side::Instance, "formatUtc:", PrimId::datetime_format_utc},
        {kClassInteger, Side::Instance, "@", PrimId::number_at},
    };
    // The span takes its length from the array type, 22 rows here, so no count has to be kept by
    // hand when a row is added.
    return kTable;
}

// The fifteen instance rows repeat selectors and ids of the Integer table; the five class rows
// belong to Float alone. The side is part of each binding, so pi is bound to float_pi for the
// class Float itself, and this table gives a float value such as 2.5 no pi of its own.
std::span<const Binding> float_bindings() {
    // An alias is simply one more row with the same id: log and ln both name float_log. With the
    // matching pair in the Integer table that makes four bindings for one primitive, and all four
    // change when it does.
    static constexpr Binding kTable[] = {
        {kClassFloat, Side::Instance, "sin", PrimId::float_sin},
        {kClassFloat, Side::Instance, "cos", PrimId::float_cos},
        {kClassFloat, Side::Instance, "tan", PrimId::float_tan},
        {kClassFloat, Side::Instance, "log", PrimId::float_log},
        {kClassFloat, Side::Instance, "ln", PrimId::float_log},
        {kClassFloat, Side::Instance, "exp", PrimId::float_exp},
        {kClassFloat, Side::Instance, "sqrt", PrimId::sqrt},
        {kClassFloat, Side::Instance, "log10", PrimId::float_log10},
        {kClassFloat, Side::Instance, "log:", PrimId::float_log10},
        {kClassFloat, Side::Instance, "raisedTo:", PrimId::float_raised_to},
        {kClassFloat, Side::Instance, "floor", PrimId::number_floor},
        {kClassFloat, Side::Instance, "ceiling", PrimId::number_ceiling},
        {kClassFloat, Side::Instance, "rounded", PrimId::number_rounded},
        {kClassFloat, Side::Instance, "asString", PrimId::to_string},
        {kClassFloat, Side::Instance, "@", PrimId::number_at},
        {kClassFloat, Side::Class, "pi", PrimId::float_pi},
        {kClassFloat, Side::Class, "e", PrimId::float_e},
        {kClassFloat, Side::Class, "infinity", PrimId::float_infinity},
        {kClassFloat, Side::Class, "negativeInfinity", PrimId::float_negative_infinity},
        {kClassFloat, Side::Class, "nan", PrimId::float_nan},
    };
    return kTable;
}

// All 29 rows are on the instance side, and they name 26 different primitives, because three
// operations have two spellings: beginsWith: and startsWith:, * and repeat:, match: and
// matchesRegex:. Both spellings of a pair have to stay bound to the same id, or programs would see
// them drift apart. The id does not have to resemble the selector: copyFrom:to: is string_substr
// here, so look for a binding by its selector and for its implementation by its id.
std::span<const Binding> string_bindings() {
    // Selectors are plain C strings whose literals live as long as the program, so a row can be
    // held by pointer. Equal literals in two tables, such as "size" for String and for Array, need
    // not share an address; whoever looks them up has to compare the text and not the pointer.
    static constexpr Binding kTable[] = {
        {kClassString, Side::Instance, "size", PrimId::string_size},
        {kClassString, Side::Instance, "at:", PrimId::string_at},
        {kClassString, Side::Instance, ",", PrimId::string_concat},
        {kClassString, Side::Instance, "split:", PrimId::string_split},
        {kClassString, Side::Instance, "trim", PrimId::string_trim},
        {kClassString, Side::Instance, "asUppercase", PrimId::string_uppercase},
        {kClassString, Side::Instance, "asLowercase", PrimId::string_lowercase},
        {kClassString, Side::Instance, "includes:", PrimId::string_includes},
        {kClassString, Side::Instance, "beginsWith:", PrimId::string_starts_with},
        {kClassString, Side::Instance, "startsWith:", PrimId::string_starts_with},
        {kClassString, Side::Instance, "endsWith:", PrimId::string_ends_with},
        {kClassString, Side::Instance, "copyFrom:to:", PrimId::string_substr},
        {kClassString, Side::Instance, "replace:with:", PrimId::string_replace},
        {kClassString, Side::Instance, "replaceAll:with:", PrimId::string_replace_all},
        {kClassString, Side::Instance, "*", PrimId::string_repeat},
        {kClassString, Side::Instance, "repeat:", PrimId::string_repeat},
        {kClassString, Side::Instance, "match:", PrimId::string_match},
        {kClassString, Side::Instance, "matchesRegex:", PrimId::string_match},
        {kClassString, Side::Instance, "matchGroups:", PrimId::string_match_groups},
        {kClassString, Side::Instance, "extract:", PrimId::string_extract},
        {kClassString, Side::Instance, "asInteger", PrimId::string_as_integer},
        {kClassString, Side::Instance, "asNumber", PrimId::string_as_number},
        {kClassString, Side::Instance, "asString", PrimId::to_string},
        {kClassString, Side::Instance, "displayWidth", PrimId::display_width},
        {kClassString, Side::Instance, "findString:startingAt:", PrimId::string_find},
        {kClassString, Side::Instance, "indexOf:", PrimId::string_index_of},
        {kClassString, Side::Instance, "regexEscape", PrimId::string_regex_escape},
        {kClassString, Side::Instance, "copy", PrimId::string_copy},
        {kClassString, Side::Instance, "lineCount", PrimId::string_line_count},
    };
    return kTable;
}

// asInteger, asciiValue and codePoint all lead to character_as_integer, so nothing in this table
// limits asciiValue to ASCII characters. The five comparisons each have an id of their own, and
// there is no row for inequality. The case conversions use other ids than the String rows with the
// same selectors, since asUppercase on a character and on a string are two separate primitives.
std::span<const Binding> character_bindings() {
    static constexpr Binding kTable[] = {
        {kClassCharacter, Side::Instance, "isLetter", PrimId::character_is_letter},
        {kClassCharacter, Side::Instance, "isDigit", PrimId::character_is_digit},
        {kClassCharacter, Side::Instance, "isAlphanumeric", PrimId::char_is_alphanumeric},
        {kClassCharacter, Side::Instance, "isUppercase", PrimId::char_is_uppercase},
        {kClassCharacter, Side::Instance, "isLowercase", PrimId::char_is_lowercase},
        {kClassCharacter, Side::Instance, "isWhitespace", PrimId::char_is_whitespace},
        {kClassCharacter, Side::Instance, "asUppercase", PrimId::char_as_uppercase},
        {kClassCharacter, Side::Instance, "asLowercase", PrimId::char_as_lowercase},
        {kClassCharacter, Side::Instance, "asInteger", PrimId::character_as_integer},
        {kClassCharacter, Side::Instance, "asciiValue", PrimId::character_as_integer},
        {kClassCharacter, Side::Instance, "codePoint", PrimId::character_as_integer},
        {kClassCharacter, Side::Instance, "asString", PrimId::to_string},
        {kClassCharacter, Side::Instance, "=", PrimId::char_equals},
        {kClassCharacter, Side::Instance, "<", PrimId::char_less_than},
        {kClassCharacter, Side::Instance, "<=", PrimId::char_less_than_or_equal},
        {kClassCharacter, Side::Instance, ">", PrimId::char_greater_than},
        {kClassCharacter, Side::Instance, ">=", PrimId::char_greater_than_or_equal},
    };
    return kTable;
}

// Size, element access and searching reuse selectors that String has, but with array primitives:
// "," is array_concat here and string_concat there. That works because the class id is part of the
// binding, so a selector needs to be unique only within one class and side. asString is the
// exception that shares to_string with numbers, strings, characters and dictionaries.
std::span<const Binding> array_bindings() {
    // The only class row is new:, which takes a keyword argument; plain new has no row in this
    // table. Dictionary is the other way round and binds only new.
    static constexpr Binding kTable[] = {
        {kClassArray, Side::Instance, "size", PrimId::array_size},
        {kClassArray, Side::Instance, "at:", PrimId::array_at},
        {kClassArray, Side::Instance, "at:put:", PrimId::array_at_put},
        {kClassArray, Side::Instance, "first", PrimId::array_first},
        {kClassArray, Side::Instance, "last", PrimId::array_last},
        {kClassArray, Side::Instance, "add:", PrimId::array_add},
        {kClassArray, Side::Instance, "includes:", PrimId::array_includes},
        {kClassArray, Side::Instance, "sort", PrimId::array_sort},
        {kClassArray, Side::Instance, "indexOf:", PrimId::array_index_of},
        {kClassArray, Side::Instance, "join:", PrimId::array_join},
        {kClassArray, Side::Instance, ",", PrimId::array_concat},
        {kClassArray, Side::Instance, "copyFrom:to:", PrimId::array_copy_from_to},
        {kClassArray, Side::Instance, "asString", PrimId::to_string},
        {kClassArray, Side::Instance, "sum", PrimId::array_sum},
        {kClassArray, Side::Instance, "max", PrimId::array_max},
        {kClassArray, Side::Instance, "min", PrimId::array_min},
        {kClassArray, Side::Instance, "average", PrimId::array_average},
        {kClassArray, Side::Class, "new:", PrimId::array_new},
    };
    return kTable;
}

// Several ids are worded differently from their selectors: includesKey: is dict_has_key and
// removeKey: is dict_remove. at: and at:put: have the same spelling as in the Array table but
// reach dict_at and dict_at_put, so a change to indexed access in arrays leaves keyed access here
// untouched.
std::span<const Binding> dict_bindings() {
    // Nine rows act on a dictionary and the last one, new, on the class. Putting new on the
    // instance side would bind it for existing dictionaries and leave the class without it.
    static constexpr Binding kTable[] = {
        {kClassDictionary, Side::Instance, "at:", PrimId::dict_at},
        {kClassDictionary, Side::Instance, "at:put:", PrimId::dict_at_put},
        {kClassDictionary, Side::Instance, "keys", PrimId::dict_keys},
        {kClassDictionary, Side::Instance, "size", PrimId::dict_size},
        {kClassDictionary, Side::Instance, "includesKey:", PrimId::dict_has_key},
        {kClassDictionary, Side::Instance, "removeKey:", PrimId::dict_remove},
        {kClassDictionary, Side::Instance, "values", PrimId::dict_values},
        {kClassDictionary, Side::Instance, "keysAndValues", PrimId::dict_keys_and_values},
        {kClassDictionary, Side::Instance, "asString", PrimId::to_string},
        {kClassDictionary, Side::Class, "new", PrimId::dict_new},
    };
    return kTable;
}

// One list serves four classes: 13 rows for OrderedCollection, 7 for ByteArray, 9 for Interval and
// 9 for Set. The class is therefore named in every row and cannot be inferred from the list a
// binding comes from. A row copied from one group to another needs both its class id and its
// primitive changed; with only the first changed, the new class would run a primitive made for a
// different kind of receiver.
std::span<const Binding> collections_bindings() {
    // How an instance is made differs by class: new for OrderedCollection and Set, new: or
    // fromString: for ByteArray, from:to: or from:to:by: for Interval, where the two forms have
    // separate primitives. by: is an instance row bound to interval_set_step, next to step, which
    // reads through interval_step. ByteArray has its own asString primitive instead of the common
    // to_string.
    static constexpr Binding kTable[] = {
        {kClassOrderedCollection, Side::Instance, "size", PrimId::ordered_collection_size},
        {kClassOrderedCollection, Side::Instance, "add:", PrimId::ordered_collection_add},
        {kClassOrderedCollection, Side::Instance, "addFirst:", PrimId::ordered_collection_add_first},
        {kClassOrderedCollection, Side::Instance, "removeFirst", PrimId::ordered_collection_remove_first},
        {kClassOrderedCollection, Side::Instance, "removeLast", PrimId::ordered_collection_remove_last},
        {kClassOrderedCollection, Side::Instance, "remove:", PrimId::ordered_collection_remove},
        {kClassOrderedCollection, Side::Instance, "at:", PrimId::ordered_collection_at},
        {kClassOrderedCollection, Side::Instance, "includes:", PrimId::ordered_collection_includes},
        {kClassOrderedCollection, Side::Instance, "first", PrimId::ordered_collection_first},
        {kClassOrderedCollection, Side::Instance, "last", PrimId::ordered_collection_last},
        {kClassOrderedCollection, Side::Instance, "asArray", PrimId::ordered_collection_as_array},
        {kClassOrderedCollection, Side::Instance, "copyFrom:to:", PrimId::ordered_collection_copy_from_to},
        {kClassOrderedCollection, Side::Class, "new", PrimId::ordered_collection_new},
        {kClassByteArray, Side::Instance, "at:", PrimId::bytearray_at},
        {kClassByteArray, Side::Instance, "at:put:", PrimId::bytearray_at_put},
        {kClassByteArray, Side::Instance, "size", PrimId::bytearray_size},
        {kClassByteArray, Side::Instance, "asString", PrimId::bytearray_as_string},
        {kClassByteArray, Side::Instance, "copyFrom:to:", PrimId::bytearray_copy_from_to},
        {kClassByteArray, Side::Class, "new:", PrimId::bytearray_new},
        {kClassByteArray, Side::Class, "fromString:", PrimId::bytearray_from_string},
        {kClassInterval, Side::Instance, "start", PrimId::interval_start},
        {kClassInterval, Side::Instance, "stop", PrimId::interval_stop},
        {kClassInterval, Side::Instance, "step", PrimId::interval_step},
        {kClassInterval, Side::Instance, "size", PrimId::interval_size},
        {kClassInterval, Side::Instance, "asArray", PrimId::interval_as_array},
        {kClassInterval, Side::Instance, "includes:", PrimId::interval_includes},
        {kClassInterval, Side::Instance, "by:", PrimId::interval_set_step},
        {kClassInterval, Side::Class, "from:to:", PrimId::interval_new},
        {kClassInterval, Side::Class, "from:to:by:", PrimId::interval_new_by},
        {kClassSet, Side::Instance, "add:", PrimId::set_add},
        {kClassSet, Side::Instance, "includes:", PrimId::set_includes},
        {kClassSet, Side::Instance, "size", PrimId::set_size},
        {kClassSet, Side::Instance, "remove:", PrimId::set_remove},
        {kClassSet, Side::Instance, "union:", PrimId::set_union},
        {kClassSet, Side::Instance, "intersection:", PrimId::set_intersection},
        {kClassSet, Side::Instance, "difference:", PrimId::set_difference},
        {kClassSet, Side::Instance, "asArray", PrimId::set_as_array},
        {kClassSet, Side::Class, "new", PrimId::set_new},
    };
    return kTable;
}

// The colon is part of a selector, so x and x: are two different bindings: x is point_x and takes
// no argument, x: is point_set_x and takes one. Dropping the colon from a setter row would give
// the class two rows for the same selector with different primitives.
std::span<const Binding> point_bindings() {
    // There are no class rows here, so this list binds nothing for making a point.
    static constexpr Binding kTable[] = {
        {kClassPoint, Side::Instance, "x", PrimId::point_x},
        {kClassPoint, Side::Instance, "y", PrimId::point_y},
        {kClassPoint, Side::Instance, "x:", PrimId::point_set_x},
        {kClassPoint, Side::Instance, "y:", PrimId::point_set_y},
    };
    return kTable;
}

}  // namespace morlix::builtins
