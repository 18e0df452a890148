/*
 * Gives each distinct text a small id through two containers that change together: names_ finds
 * the text by id, ids_ finds the id by text.
 */
#include "vm/object/symbol.hpp"

namespace morlix {

uint32_t SymbolTable::intern(std::string_view text) {
    if (auto it = ids_.find(text); it != ids_.end()) {
        return it->second;
    }
    uint32_t id = static_cast<uint32_t>(names_.size());
    names_.emplace_back(text);
    ids_.emplace(std::string(text), id);
    return id;
}

const uint32_t* SymbolTable::find(std::string_view text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? nullptr : &it->second;
}

void SymbolTable::truncate(std::size_t size) {
    // Works back from the newest id, erasing the lookup entry before its name, which is the key,
    // disappears.
    while (names_.size() > size) {
        ids_.erase(names_.back());
        names_.pop_back();
    }
}

void SymbolTable::reserve(std::size_t count) {
    names_.reserve(count);
    ids_.reserve(count);
}

}  // namespace morlix
