/*
 * Looks up the text of embedded library modules by name. The files are sorted into a fixed row of
 * slots, one for each table name and a last one for Collections, and both lookup and listing read
 * those slots. The table holds views into the embedded texts, not copies, so those texts must
 * outlive it.
 */
#include "vm/program/embedded_modules.hpp"

namespace morlix {

namespace {

// One past the last table name, so texts_ needs one slot more than there are names.
constexpr std::size_t kCollectionsSlot = kEmbeddedModuleNames.size();

// The slot that the module file at `path` fills, or -1 when the file is not a
// module file: "lib/Collections.st", or "lib/{name}/{name}.st" with a table
// name.
int slot_of(std::string_view path) {
    constexpr std::string_view prefix = "lib/";
    constexpr std::string_view suffix = ".st";
    if (path == "lib/Collections.st") return static_cast<int>(kCollectionsSlot);
    if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) ||
        !path.ends_with(suffix)) {
        return -1;
    }
    // "lib/Core/Core.st" has 16 characters, so 16 - 4 - 3 = 9 remain: "Core/Core".
    const std::string_view inner =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    const std::size_t slash = inner.find('/');
    if (slash == std::string_view::npos) return -1;
    const std::string_view dir = inner.substr(0, slash);
    // Also turns away deeper paths: "lib/Core/Core/Core.st" leaves "Core/Core" to compare with
    // "Core".
    if (inner.substr(slash + 1) != dir) return -1;
    for (std::size_t i = 0; i < kEmbeddedModuleNames.size(); ++i) {
        if (kEmbeddedModuleNames[i] == dir) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

EmbeddedModuleTable::EmbeddedModuleTable(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& f : files) {
        const int slot = slot_of(f.path);
        // If two files map to one slot, the later one wins.
        if (slot >= 0) texts_[static_cast<std::size_t>(slot)] = std::string_view(f.text, f.size);
    }
}

// An unknown name and a known name whose file was not embedded both give nullopt.
std::optional<std::string_view> EmbeddedModuleTable::find(std::string_view name) const {
    if (name == kCollectionsModuleName) return texts_[kCollectionsSlot];
    for (std::size_t i = 0; i < kEmbeddedModuleNames.size(); ++i) {
        if (kEmbeddedModuleNames[i] == name) return texts_[i];
    }
    return std::nullopt;
}

// The order is that of the name table with Collections last, whatever the file order; empty slots
// are left out.
std::vector<EmbeddedModule> EmbeddedModuleTable::all() const {
    std::vector<EmbeddedModule> out;
    out.reserve(texts_.size());
    for (std::size_t i = 0; i < kEmbeddedModuleNames.size(); ++i) {
        if (texts_[i]) out.push_back({kEmbeddedModuleNames[i], *texts_[i]});
    }
    if (texts_[kCollectionsSlot]) out.push_back({kCollectionsModuleName, *texts_[kCollectionsSlot]});
    return out;
}

const EmbeddedModuleTable& embedded_module_table() {
    // Built on the first call and shared by later ones; initialization of a local static is
    // thread-safe.
    static const EmbeddedModuleTable table(embedded_files());
    return table;
}

std::optional<std::string_view> get_embedded_module(std::string_view name) {
    return embedded_module_table().find(name);
}

std::vector<EmbeddedModule> get_all_embedded_sources() {
    return embedded_module_table().all();
}

}  // namespace morlix
