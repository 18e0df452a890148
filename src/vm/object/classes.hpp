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

// Fixed ids of the 52 builtin classes.
enum BuiltinClassId : uint32_t {
    kClassObject = 0,
    kClassInteger = 1,
    kClassFloat = 2,
    kClassString = 3,
    kClassArray = 4,
    kClassDictionary = 5,
    kClassBlock = 6,
    kClassBoolean = 7,
    kClassUndefinedObject = 8,
    kClassSymbol = 9,
    kClassCharacter = 10,
    kClassByteArray = 11,
    kClassSet = 12,
    kClassOrderedCollection = 13,
    kClassInterval = 14,
    kClassNumber = 15,
    kClassModule = 16,
    kClassPoint = 17,
    kClassReserved18 = 18,
    kClassJson = 19,
    kClassEnv = 20,
    kClassPath = 21,
    kClassSqlite = 22,
    kClassStringStream = 23,
    kClassHttp = 24,
    kClassStdin = 25,
    kClassChildProcess = 26,
    kClassYaml = 27,
    kClassToml = 28,
    kClassCsv = 29,
    kClassBase64 = 30,
    kClassSha2 = 31,
    kClassDateTime = 32,
    kClassProcess = 33,
    kClassFile = 34,
    kClassSystem = 35,
    kClassDirectory = 36,
    kClassRandom = 37,
    kClassCollection = 38,
    kClassCsvReader = 39,
    kClassHmac = 40,
    kClassTcp = 41,
    kClassTcpListener = 42,
    kClassException = 43,
    kClassError = 44,
    kClassZeroDivide = 45,
    kClassMessageNotUnderstood = 46,
    kClassTime = 47,
    kClassTemplate = 48,
    kClassMmapLineStream = 49,
    kClassFileHandle = 50,
    kClassParseTree = 51,
};
inline constexpr uint32_t kBuiltinClassCount = 52;
// Class ids with this bit set name the class side (receiver class keys, class
// references).
inline constexpr uint32_t kClassSideBit = 0x80000000u;

// The name of builtin class `id` (id < 52).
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
    // row has one) along the chain of metaclass rows (ids 52 and above), then
    // the class side along the chain from `class_id`, then the instance side
    // of Object's row.
    std::optional<MethodEntry> lookup_class_method(uint32_t class_id, uint32_t selector) const;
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
