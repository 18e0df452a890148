#pragma once
// Classes, method tables and the module registry.
//
// The VM keeps two parallel descriptions of every class, both indexed by class
// id: RegVM::classes (RegClass: hierarchy, instance variables, methods written
// in Smalltalk) and RegVM::unified_methods (UnifiedClass rows: builtin
// primitive bindings plus, entered by the runner, every Smalltalk method too).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morlix {

// The builtin classes, one row each in id order: X(id, Name, Superclass,
// compiler_named).  Name gives the constant kClass<Name> and the class's name
// text; Superclass is the Name of another row (None for Object);
// compiler_named is false for the classes that the compiler's builtin-name
// lookup leaves out (they resolve through the class ids that the runner
// enters for every row).
#define MORLIX_BUILTIN_CLASSES(X)               \
    X(0, Object, None, true)                    \
    X(1, Integer, Number, true)                 \
    X(2, Float, Number, true)                   \
    X(3, String, Collection, true)              \
    X(4, Array, Collection, true)               \
    X(5, Dictionary, Collection, true)          \
    X(6, Block, Object, true)                   \
    X(7, Boolean, Object, true)                 \
    X(8, UndefinedObject, Object, true)         \
    X(9, Symbol, String, true)                  \
    X(10, Character, String, true)              \
    X(11, ByteArray, Collection, true)          \
    X(12, Set, Collection, true)                \
    X(13, OrderedCollection, Collection, true)  \
    X(14, Interval, Collection, true)           \
    X(15, Number, Object, true)                 \
    X(16, Module, Object, true)                 \
    X(17, Point, Object, true)                  \
    X(18, Reserved18, Object, false)            \
    X(19, Json, Object, true)                   \
    X(20, Env, Object, true)                    \
    X(21, Path, Object, true)                   \
    X(22, Sqlite, Object, true)                 \
    X(23, StringStream, Object, true)           \
    X(24, Http, Object, true)                   \
    X(25, Stdin, Object, true)                  \
    X(26, ChildProcess, Object, true)           \
    X(27, Yaml, Object, true)                   \
    X(28, Toml, Object, true)                   \
    X(29, Csv, Object, true)                    \
    X(30, Base64, Object, true)                 \
    X(31, Sha2, Object, true)                   \
    X(32, DateTime, Object, true)               \
    X(33, Process, Object, true)                \
    X(34, File, Object, true)                   \
    X(35, System, Object, true)                 \
    X(36, Directory, Object, true)              \
    X(37, Random, Object, true)                 \
    X(38, Collection, Object, true)             \
    X(39, CsvReader, Object, true)              \
    X(40, Hmac, Object, true)                   \
    X(41, Tcp, Object, true)                    \
    X(42, TcpListener, Object, true)            \
    X(43, Exception, Object, true)              \
    X(44, Error, Exception, true)               \
    X(45, ZeroDivide, Error, true)              \
    X(46, MessageNotUnderstood, Error, true)    \
    X(47, Time, Object, true)                   \
    X(48, Template, Object, true)               \
    X(49, MmapLineStream, Object, false)        \
    X(50, FileHandle, Object, false)            \
    X(51, ParseTree, Object, false)

// Fixed ids of the builtin classes.
enum BuiltinClassId : uint32_t {
#define MORLIX_BUILTIN_CLASS_ID(id, Name, Superclass, compiler_named) kClass##Name = id,
    MORLIX_BUILTIN_CLASSES(MORLIX_BUILTIN_CLASS_ID)
#undef MORLIX_BUILTIN_CLASS_ID
};
#define MORLIX_BUILTIN_CLASS_ONE(id, Name, Superclass, compiler_named) +1
inline constexpr uint32_t kBuiltinClassCount = 0 MORLIX_BUILTIN_CLASSES(MORLIX_BUILTIN_CLASS_ONE);
#undef MORLIX_BUILTIN_CLASS_ONE

// Class ids with this bit set name the class side (receiver class keys, class
// references).
inline constexpr uint32_t kClassSideBit = 0x80000000u;

// The name of builtin class `id` (empty for an id past the list).
std::string_view builtin_class_name(uint32_t id);
// The superclass of builtin class `id`; absent only for Object.
std::optional<uint32_t> builtin_class_superclass(uint32_t id);

// One class.  A builtin class starts with empty maps, no instance variables
// and name == its id until RegVM::patch_builtin_class_names.
struct RegClass {
    std::vector<std::string> ivar_names;  // inherited ones included
    std::optional<uint32_t> superclass;
    // Set by the runner on program classes (their metaclass record) and on
    // metaclass records (the class they describe).
    std::optional<uint32_t> metaclass;
    std::optional<uint32_t> described_class;
    std::unordered_map<uint32_t, uint32_t> methods;        // selector id → method index
    std::unordered_map<uint32_t, uint32_t> class_methods;  // selector id → method index
    uint32_t name = 0;                                     // symbol id of the class name
    uint16_t ivar_count = 0;                               // instance variables NEW allocates
};

// A method as lookups answer it: a bytecode method or a numbered primitive.
struct MethodEntry {
    enum class Kind : uint8_t { Bytecode, Primitive };
    Kind kind = Kind::Bytecode;
    uint32_t index = 0;  // method index, or primitive id (16 bits)

    static MethodEntry bytecode(uint32_t method) { return {Kind::Bytecode, method}; }
    static MethodEntry primitive(uint16_t id) { return {Kind::Primitive, id}; }
    bool is_bytecode() const { return kind == Kind::Bytecode; }
    bool is_primitive() const { return kind == Kind::Primitive; }
    friend bool operator==(const MethodEntry& a, const MethodEntry& b) {
        return a.kind == b.kind && a.index == b.index;
    }
};

// One row of the unified method table.
struct UnifiedClass {
    std::optional<uint32_t> superclass;  // copied from RegClass when the row is built
    std::optional<uint32_t> metaclass;   // searched first on the class side when set
    std::unordered_map<uint32_t, MethodEntry> methods;        // instance side
    std::unordered_map<uint32_t, MethodEntry> class_methods;  // class side
    uint32_t class_id = 0;
};

struct UnifiedMethodTable {
    std::vector<UnifiedClass> rows;  // indexed by class id

    // Class-side lookup of entries: the metaclass row's instance side (when the
    // row has one) along the chain of metaclass rows (ids from kBuiltinClassCount on), then
    // the class side along the chain from `class_id`, then the instance side
    // of Object's row.
    std::optional<MethodEntry> lookup_class_method(uint32_t class_id, uint32_t selector) const;
    // The same without Object's instance side: the entries that the class
    // side of `class_id` holds itself or inherits from class sides.
    std::optional<MethodEntry> lookup_own_class_method(uint32_t class_id, uint32_t selector) const;
    // Instance-side walk: the first row on the chain holding `selector`.
    std::optional<MethodEntry> lookup_instance_method(uint32_t class_id, uint32_t selector) const;
};

// An imported module.
struct Module {
    std::string name;
    std::vector<uint32_t> imports;  // module indices, no duplicates
    std::unordered_set<uint32_t> exports;
};

struct ModuleRegistry {
    std::vector<Module> modules;
    std::unordered_map<std::string, uint32_t> by_name;

    // Module 0 is always "Core".
    ModuleRegistry();
    // The index of `name`, registering it when new.
    uint32_t register_module(std::string_view name);
    std::optional<uint32_t> find(std::string_view name) const;
};

}  // namespace morlix
