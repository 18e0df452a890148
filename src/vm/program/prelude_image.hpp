#pragma once
// The prelude image: the state a compiler and its symbol table are in right
// after the prelude (Collections, then Core) has been compiled, written as one
// binary blob at build time and read back at start-up instead of lexing,
// parsing and compiling the prelude again.
//
// Layout (native byte order, every count and length a 32-bit word):
//   header   magic "MXPRELDI", format version, byte-order mark, 64-bit
//            hash of the body (everything after the header);
//   settings the compiler settings the image was made with;
//   inputs   every text the prelude load read through the resolver (path,
//            found or not, the hashes of the texts that give this image);
//   before   the symbol names and class ids the load started from;
//   after    the symbols interned by the load, classes, class ids, modules,
//            methods, block methods and the methods on builtin classes.
// Constants are raw value words; an image never holds a heap reference or a
// string-table index (those differ from run to run).
//
// A method's source file is not stored: restoring gives every method the
// compiler's own `source_file`, as compiling would.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morlix {

class RegCompiler;
class RegVM;
class SourceResolver;
class SymbolTable;

// Hash of one library text as the image records it (64 bits, word at a time).
uint64_t prelude_text_hash(std::string_view text);

// One text the prelude load asked the resolver for.
struct PreludeInput {
    std::string path;
    bool found = false;
    // Hashes of the texts under which the load gives the same image (the
    // text as embedded, and with LF line ends when that compiles alike).
    std::vector<uint64_t> hashes;
};

// What a compiler and symbol table held before the prelude load: the image
// fits only a compilation that starts from the same.
struct PreludeBase {
    std::vector<std::string> symbols;
    // Class name -> id, sorted by name.
    std::vector<std::pair<std::string, uint32_t>> class_ids;
};

// Answers whether the resolver now gives, for `input.path`, a text whose hash
// is among `input.hashes` (or nothing, when the input was not found).
using PreludeInputCheck = std::function<bool(const PreludeInput& input)>;

class PreludeImage {
public:
    static PreludeBase capture_base(const RegCompiler& compiler, const SymbolTable& symbols);

    // The image of `compiler` and `symbols` after a prelude load that started
    // from `base` and read `inputs`.  Answers nothing, with the reason in
    // `why`, when the state cannot be imaged (a stopped compilation, a
    // constant that refers to per-run data, a compiler with a module or
    // method state no image restores).
    static std::optional<std::string> serialize(const RegCompiler& compiler, const SymbolTable& symbols,
                                                const PreludeBase& base,
                                                const std::vector<PreludeInput>& inputs, std::string* why);

    // Puts the state stored in `blob` into `compiler` and `symbols`.  Answers
    // false and changes nothing when the blob is short, corrupt, of another
    // format, made with other settings or from another starting state, or
    // when `check` refuses one of its inputs.
    static bool restore(std::string_view blob, RegCompiler& compiler, SymbolTable& symbols,
                        const PreludeInputCheck& check);

    // The inputs recorded in `blob` (empty when it is not a valid image).
    static std::vector<PreludeInput> inputs(std::string_view blob);
};

// A compiler and symbol table where a script's compilation stands right
// before its prelude load: builtin class names interned, builtin ids bound.
struct PreludeStart {
    explicit PreludeStart(SourceResolver& resolver);
    ~PreludeStart();
    std::unique_ptr<SymbolTable> symbols;
    std::unique_ptr<RegVM> vm;
    std::unique_ptr<RegCompiler> compiler;
    PreludeBase base;
};

// Compiles the prelude from the embedded texts as a script's compilation does
// and answers its image, or nothing with the reason in `why` (a method that
// does not compile, a state no image holds, an image that does not restore
// to the state it was made from).  The image accepts each text as embedded
// and, when that compiles alike, with LF line ends as it is on disk.
std::optional<std::string> build_prelude_image(std::string* why);

// The image the executable carries; the library alone has none, and then the
// prelude is compiled from source.  The blob must outlive every compilation.
void register_prelude_image(std::string_view blob);
std::string_view registered_prelude_image();

// Set MORLIX_ST_NO_PRELUDE_IMAGE=1 (or MORLIX_ST_NO_OPT=1) to compile the prelude from source.
bool prelude_image_disabled();
// Set MORLIX_ST_PRELUDE_LOG=1 to have every prelude load say on standard error
// whether the image served ("[prelude] restored from the image") or the
// prelude was compiled ("[prelude] compiled from source").
bool prelude_log_enabled();

}  // namespace morlix
