#pragma once
// The registration tables of the data-format primitives (JSON, YAML, TOML,
// CSV, codecs, templates), registered as one group by
// register_data_primitives, and the JSON text pieces the other formats share.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

std::span<const PrimEntry> json_primitives();      // Json
std::span<const PrimEntry> yaml_primitives();      // Yaml
std::span<const PrimEntry> toml_primitives();      // Toml
std::span<const PrimEntry> csv_primitives();       // Csv, CsvReader
std::span<const PrimEntry> codec_primitives();     // Base64, Sha2, Hmac, read failures
std::span<const PrimEntry> template_primitives();  // Template

// Every entry of the tables above.
std::vector<PrimEntry> data_primitive_entries();

// Registers every entry of data_primitive_entries().
void register_data_primitives(PrimitiveTable& table);

// A finite double as JSON number text: the shortest digits that read back
// as the same double, always with a "." or an exponent ("2.0", "1e16").
void append_json_float(std::string& out, double d);
// `s` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view s);

}  // namespace morlix::prim
