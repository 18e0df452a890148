#pragma once
// The library modules built into the executable, looked up by module name.
//
// The build embeds every lib/**/*.st file (vm/program/embedded_lib.hpp).  Sixteen of
// them form the module table, each at lib/{name}/{name}.st; Collections is
// stored apart at lib/Collections.st.  Other embedded files are not modules.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/program/embedded_lib.hpp"

namespace morlix {

// The module table's names, in table order.
inline constexpr std::array<std::string_view, 16> kEmbeddedModuleNames = {
    "CLI",      "CodeGen",  "Core",     "FastCGI",  "Http",     "Http.Router", "Http.Server", "Lambda",
    "Maybe",    "Observer", "Parallel", "Shell",    "Terminal", "Testing",     "Text",        "Transform",
};

// The module kept outside the table.
inline constexpr std::string_view kCollectionsModuleName = "Collections";

// One module: its name and a view of its stored text (CRLF line ends), valid
// for the life of the process.
struct EmbeddedModule {
    std::string_view name;
    std::string_view text;
};

// The table over a set of embedded files.  Built once; lookups neither copy
// nor allocate.  A module whose file is not embedded is simply absent.
class EmbeddedModuleTable {
public:
    explicit EmbeddedModuleTable(std::span<const EmbeddedFile> files);

    // The text of the module named exactly `name` (one of the sixteen table
    // names or "Collections"; case-sensitive, no path or extension handling).
    std::optional<std::string_view> find(std::string_view name) const;

    // Every present module: the table modules in table order, then Collections.
    std::vector<EmbeddedModule> all() const;

private:
    // Slots 0-15 follow kEmbeddedModuleNames; slot 16 is Collections.
    std::array<std::optional<std::string_view>, 17> texts_{};
};

// The table over the texts built into this executable.
const EmbeddedModuleTable& embedded_module_table();

// The embedded text of module `name`, or nothing.
std::optional<std::string_view> get_embedded_module(std::string_view name);

// (name, text) of every embedded module: the table modules in table order,
// then Collections.
std::vector<EmbeddedModule> get_all_embedded_sources();

}  // namespace morlix
