// Bindings of the number, string, character and collection areas.
#include "vm/builtins/binding_tables.hpp"
#include "vm/object/classes.hpp"

namespace morlix::builtins {

std::span<const Binding> integer_bindings() {
    static constexpr Binding kTable[] = {
        {kClassInteger, Side::Instance, "sin", 600},
        {kClassInteger, Side::Instance, "cos", 601},
        {kClassInteger, Side::Instance, "tan", 602},
        {kClassInteger, Side::Instance, "log", 603},
        {kClassInteger, Side::Instance, "ln", 603},
        {kClassInteger, Side::Instance, "exp", 604},
        {kClassInteger, Side::Instance, "sqrt", 616},
        {kClassInteger, Side::Instance, "log10", 606},
        {kClassInteger, Side::Instance, "log:", 606},
        {kClassInteger, Side::Instance, "raisedTo:", 607},
        {kClassInteger, Side::Instance, "floor", 609},
        {kClassInteger, Side::Instance, "ceiling", 610},
        {kClassInteger, Side::Instance, "rounded", 611},
        {kClassInteger, Side::Instance, "bitShift:", 617},
        {kClassInteger, Side::Instance, "bitAnd:", 618},
        {kClassInteger, Side::Instance, "bitOr:", 619},
        {kClassInteger, Side::Instance, "bitXor:", 620},
        {kClassInteger, Side::Instance, "asString", 317},
        {kClassInteger, Side::Instance, "asCharacter", 326},
        {kClassInteger, Side::Instance, "format:", 182},
        {kClassInteger, Side::Instance, "formatUtc:", 184},
        {kClassInteger, Side::Instance, "@", 804},
    };
    return kTable;
}

std::span<const Binding> float_bindings() {
    static constexpr Binding kTable[] = {
        {kClassFloat, Side::Instance, "sin", 600},
        {kClassFloat, Side::Instance, "cos", 601},
        {kClassFloat, Side::Instance, "tan", 602},
        {kClassFloat, Side::Instance, "log", 603},
        {kClassFloat, Side::Instance, "ln", 603},
        {kClassFloat, Side::Instance, "exp", 604},
        {kClassFloat, Side::Instance, "sqrt", 616},
        {kClassFloat, Side::Instance, "log10", 606},
        {kClassFloat, Side::Instance, "log:", 606},
        {kClassFloat, Side::Instance, "raisedTo:", 607},
        {kClassFloat, Side::Instance, "floor", 609},
        {kClassFloat, Side::Instance, "ceiling", 610},
        {kClassFloat, Side::Instance, "rounded", 611},
        {kClassFloat, Side::Instance, "asString", 317},
        {kClassFloat, Side::Instance, "@", 804},
        {kClassFloat, Side::Class, "pi", 608},
        {kClassFloat, Side::Class, "e", 612},
        {kClassFloat, Side::Class, "infinity", 613},
        {kClassFloat, Side::Class, "negativeInfinity", 614},
        {kClassFloat, Side::Class, "nan", 615},
    };
    return kTable;
}

std::span<const Binding> string_bindings() {
    static constexpr Binding kTable[] = {
        {kClassString, Side::Instance, "size", 300},
        {kClassString, Side::Instance, "at:", 301},
        {kClassString, Side::Instance, ",", 302},
        {kClassString, Side::Instance, "split:", 303},
        {kClassString, Side::Instance, "trim", 304},
        {kClassString, Side::Instance, "asUppercase", 305},
        {kClassString, Side::Instance, "asLowercase", 306},
        {kClassString, Side::Instance, "includes:", 307},
        {kClassString, Side::Instance, "beginsWith:", 308},
        {kClassString, Side::Instance, "startsWith:", 308},
        {kClassString, Side::Instance, "endsWith:", 309},
        {kClassString, Side::Instance, "copyFrom:to:", 310},
        {kClassString, Side::Instance, "replace:with:", 311},
        {kClassString, Side::Instance, "replaceAll:with:", 312},
        {kClassString, Side::Instance, "*", 313},
        {kClassString, Side::Instance, "repeat:", 313},
        {kClassString, Side::Instance, "match:", 314},
        {kClassString, Side::Instance, "matchesRegex:", 314},
        {kClassString, Side::Instance, "matchGroups:", 319},
        {kClassString, Side::Instance, "extract:", 350},
        {kClassString, Side::Instance, "asInteger", 315},
        {kClassString, Side::Instance, "asNumber", 316},
        {kClassString, Side::Instance, "asString", 317},
        {kClassString, Side::Instance, "displayWidth", 170},
        {kClassString, Side::Instance, "findString:startingAt:", 318},
        {kClassString, Side::Instance, "indexOf:", 351},
        {kClassString, Side::Instance, "regexEscape", 337},
        {kClassString, Side::Instance, "copy", 338},
        {kClassString, Side::Instance, "lineCount", 339},
    };
    return kTable;
}

std::span<const Binding> character_bindings() {
    static constexpr Binding kTable[] = {
        {kClassCharacter, Side::Instance, "isLetter", 701},
        {kClassCharacter, Side::Instance, "isDigit", 700},
        {kClassCharacter, Side::Instance, "isAlphanumeric", 342},
        {kClassCharacter, Side::Instance, "isUppercase", 343},
        {kClassCharacter, Side::Instance, "isLowercase", 344},
        {kClassCharacter, Side::Instance, "isWhitespace", 345},
        {kClassCharacter, Side::Instance, "asUppercase", 346},
        {kClassCharacter, Side::Instance, "asLowercase", 347},
        {kClassCharacter, Side::Instance, "asInteger", 702},
        {kClassCharacter, Side::Instance, "asciiValue", 702},
        {kClassCharacter, Side::Instance, "codePoint", 702},
        {kClassCharacter, Side::Instance, "asString", 317},
        {kClassCharacter, Side::Instance, "=", 349},
        {kClassCharacter, Side::Instance, "<", 356},
        {kClassCharacter, Side::Instance, "<=", 357},
        {kClassCharacter, Side::Instance, ">", 358},
        {kClassCharacter, Side::Instance, ">=", 359},
    };
    return kTable;
}

std::span<const Binding> array_bindings() {
    static constexpr Binding kTable[] = {
        {kClassArray, Side::Instance, "size", 200},
        {kClassArray, Side::Instance, "at:", 201},
        {kClassArray, Side::Instance, "at:put:", 202},
        {kClassArray, Side::Instance, "first", 203},
        {kClassArray, Side::Instance, "last", 204},
        {kClassArray, Side::Instance, "add:", 205},
        {kClassArray, Side::Instance, "includes:", 206},
        {kClassArray, Side::Instance, "sort", 207},
        {kClassArray, Side::Instance, "indexOf:", 208},
        {kClassArray, Side::Instance, "join:", 209},
        {kClassArray, Side::Instance, ",", 260},
        {kClassArray, Side::Instance, "copyFrom:to:", 262},
        {kClassArray, Side::Instance, "asString", 317},
        {kClassArray, Side::Instance, "sum", 360},
        {kClassArray, Side::Instance, "max", 361},
        {kClassArray, Side::Instance, "min", 362},
        {kClassArray, Side::Instance, "average", 364},
    };
    return kTable;
}

std::span<const Binding> dict_bindings() {
    static constexpr Binding kTable[] = {
        {kClassDictionary, Side::Instance, "at:", 400},
        {kClassDictionary, Side::Instance, "at:put:", 401},
        {kClassDictionary, Side::Instance, "keys", 402},
        {kClassDictionary, Side::Instance, "size", 403},
        {kClassDictionary, Side::Instance, "includesKey:", 404},
        {kClassDictionary, Side::Instance, "removeKey:", 405},
        {kClassDictionary, Side::Instance, "values", 407},
        {kClassDictionary, Side::Instance, "keysAndValues", 408},
        {kClassDictionary, Side::Instance, "asString", 317},
        {kClassDictionary, Side::Class, "new", 406},
    };
    return kTable;
}

std::span<const Binding> collections_bindings() {
    static constexpr Binding kTable[] = {
        {kClassOrderedCollection, Side::Instance, "size", 210},
        {kClassOrderedCollection, Side::Instance, "add:", 211},
        {kClassOrderedCollection, Side::Instance, "addFirst:", 212},
        {kClassOrderedCollection, Side::Instance, "removeFirst", 213},
        {kClassOrderedCollection, Side::Instance, "removeLast", 214},
        {kClassOrderedCollection, Side::Instance, "remove:", 215},
        {kClassOrderedCollection, Side::Instance, "at:", 216},
        {kClassOrderedCollection, Side::Instance, "includes:", 217},
        {kClassOrderedCollection, Side::Instance, "first", 218},
        {kClassOrderedCollection, Side::Instance, "last", 219},
        {kClassOrderedCollection, Side::Instance, "asArray", 220},
        {kClassOrderedCollection, Side::Instance, "copyFrom:to:", 263},
        {kClassOrderedCollection, Side::Class, "new", 221},
        {kClassByteArray, Side::Instance, "at:", 232},
        {kClassByteArray, Side::Instance, "at:put:", 233},
        {kClassByteArray, Side::Instance, "size", 234},
        {kClassByteArray, Side::Instance, "asString", 235},
        {kClassByteArray, Side::Instance, "copyFrom:to:", 236},
        {kClassByteArray, Side::Class, "new:", 230},
        {kClassByteArray, Side::Class, "fromString:", 231},
        {kClassInterval, Side::Instance, "start", 242},
        {kClassInterval, Side::Instance, "stop", 243},
        {kClassInterval, Side::Instance, "step", 244},
        {kClassInterval, Side::Instance, "size", 245},
        {kClassInterval, Side::Instance, "asArray", 246},
        {kClassInterval, Side::Instance, "includes:", 247},
        {kClassInterval, Side::Instance, "by:", 248},
        {kClassInterval, Side::Class, "from:to:", 240},
        {kClassInterval, Side::Class, "from:to:by:", 241},
        {kClassSet, Side::Instance, "add:", 251},
        {kClassSet, Side::Instance, "includes:", 252},
        {kClassSet, Side::Instance, "size", 253},
        {kClassSet, Side::Instance, "remove:", 254},
        {kClassSet, Side::Instance, "union:", 255},
        {kClassSet, Side::Instance, "intersection:", 256},
        {kClassSet, Side::Instance, "difference:", 257},
        {kClassSet, Side::Instance, "asArray", 258},
        {kClassSet, Side::Class, "new", 250},
    };
    return kTable;
}

std::span<const Binding> point_bindings() {
    static constexpr Binding kTable[] = {
        {kClassPoint, Side::Instance, "x", 800},
        {kClassPoint, Side::Instance, "y", 801},
        {kClassPoint, Side::Instance, "x:", 802},
        {kClassPoint, Side::Instance, "y:", 803},
    };
    return kTable;
}

}  // namespace morlix::builtins
