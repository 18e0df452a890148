/*
 * Holds one macro list of primitive names and numbers and expands it twice, into the PrimId
 * enumerators and into the rows of kPrimitiveIdList, so a constant and its text come from the same
 * row. Code that names a primitive goes through PrimId, and prim_number turns that into the plain
 * number used as a table index. PrimOperand is the narrower form for instructions and does its
 * range check while compiling. The PRIM macro of the registration tables also goes through PrimId,
 * so a table row whose name is not in the list does not compile.
 */
#pragma once
// Every primitive id of the system with its name, in id order: the one list
// through which the registration tables, the builtin bindings and the
// compiler name ids.  A row is X(name, id); a table registers its function
// under the id with the name text "prim_<name>".  Id 151 is bound to
// selectors but has no function.  Ids never change: scripts name them in
// primitive pragmas.
#include <cstdint>

// clang-format off
#define MORLIX_PRIMITIVE_IDS(X) \
    X(time_millisecond_clock, 62) \
    X(time_nanosecond_clock, 63) \
    X(system_args, 70) \
    X(system_heap_size, 72) \
    X(system_platform, 73) \
    X(system_exit, 74) \
    X(class_basic_new, 75) \
    X(nil_tolerant_enter, 77) \
    X(nil_tolerant_leave, 78) \
    X(is_nil_tolerant, 79) \
    X(mmap_lines_open, 80) \
    X(mmap_lines_next, 81) \
    X(mmap_lines_at_end, 82) \
    X(mmap_lines_with_prev_open, 83) \
    X(mmap_lines_next_pair, 84) \
    X(file_handle_open, 85) \
    X(file_handle_read_line, 86) \
    X(file_handle_close, 87) \
    X(print, 90) \
    X(println, 91) \
    X(stdin_read, 93) \
    X(exception_signal, 94) \
    X(stdin_read_all, 95) \
    X(http_get, 100) \
    X(http_post, 101) \
    X(http_put, 102) \
    X(http_delete, 103) \
    X(http_get_headers, 104) \
    X(http_post_headers, 105) \
    X(http_put_headers, 106) \
    X(http_delete_headers, 107) \
    X(http_get_with_headers, 108) \
    X(sqlite_open, 110) \
    X(sqlite_execute, 111) \
    X(sqlite_execute_with, 112) \
    X(sqlite_query, 113) \
    X(sqlite_query_with, 114) \
    X(sqlite_query_scalar, 115) \
    X(sqlite_query_scalar_with, 116) \
    X(sqlite_close, 117) \
    X(json_parse, 130) \
    X(json_stringify, 131) \
    X(yaml_parse, 132) \
    X(toml_parse, 133) \
    X(csv_parse, 134) \
    X(csv_reader, 135) \
    X(csvreader_next, 136) \
    X(csvreader_at_end, 137) \
    X(read_failure, 138) \
    X(base64_encode, 140) \
    X(base64_decode, 141) \
    X(sha256, 150) \
    X(sha512, 151) /* bound to selectors, no function */ \
    X(hmac_sha256, 152) \
    X(file_read, 160) \
    X(file_write, 161) \
    X(file_exists, 162) \
    X(file_delete, 163) \
    X(file_glob, 168) \
    X(directory_entries, 169) \
    X(display_width, 170) \
    X(env_keys, 171) \
    X(env_at, 172) \
    X(env_at_put, 173) \
    X(path_basename, 174) \
    X(path_dirname, 175) \
    X(path_extension, 176) \
    X(path_join, 177) \
    X(path_absolute, 178) \
    X(path_exists, 179) \
    X(datetime_now, 180) \
    X(datetime_parse, 181) \
    X(datetime_format, 182) \
    X(path_is_directory, 183) \
    X(datetime_format_utc, 184) \
    X(process_run, 185) \
    X(process_output, 186) \
    X(child_process_spawn, 187) \
    X(child_process_is_finished, 188) \
    X(child_process_exit_code, 189) \
    X(random_next, 190) \
    X(random_next_int, 191) \
    X(file_append, 192) \
    X(file_mkdir, 193) \
    X(file_copy, 194) \
    X(file_move, 195) \
    X(file_is_directory, 196) \
    X(system_gc, 197) \
    X(system_gc_threshold, 198) \
    X(system_set_gc_threshold, 199) \
    X(array_size, 200) \
    X(array_at, 201) \
    X(array_at_put, 202) \
    X(array_first, 203) \
    X(array_last, 204) \
    X(array_add, 205) \
    X(array_includes, 206) \
    X(array_sort, 207) \
    X(array_index_of, 208) \
    X(array_join, 209) \
    X(ordered_collection_size, 210) \
    X(ordered_collection_add, 211) \
    X(ordered_collection_add_first, 212) \
    X(ordered_collection_remove_first, 213) \
    X(ordered_collection_remove_last, 214) \
    X(ordered_collection_remove, 215) \
    X(ordered_collection_at, 216) \
    X(ordered_collection_includes, 217) \
    X(ordered_collection_first, 218) \
    X(ordered_collection_last, 219) \
    X(ordered_collection_as_array, 220) \
    X(ordered_collection_new, 221) \
    X(tcp_connect, 222) \
    X(tcp_connect_timeout, 223) \
    X(tcp_send, 224) \
    X(tcp_recv, 225) \
    X(tcp_recv_line, 226) \
    X(tcp_close, 227) \
    X(tcp_listen, 228) \
    X(tcp_accept, 229) \
    X(bytearray_new, 230) \
    X(bytearray_from_string, 231) \
    X(bytearray_at, 232) \
    X(bytearray_at_put, 233) \
    X(bytearray_size, 234) \
    X(bytearray_as_string, 235) \
    X(bytearray_copy_from_to, 236) \
    X(grammar_set_parser_kind, 237) \
    X(tcp_recv_timeout, 238) \
    X(interval_new, 240) \
    X(interval_new_by, 241) \
    X(interval_start, 242) \
    X(interval_stop, 243) \
    X(interval_step, 244) \
    X(interval_size, 245) \
    X(interval_as_array, 246) \
    X(interval_includes, 247) \
    X(interval_set_step, 248) \
    X(set_new, 250) \
    X(set_add, 251) \
    X(set_includes, 252) \
    X(set_size, 253) \
    X(set_remove, 254) \
    X(set_union, 255) \
    X(set_intersection, 256) \
    X(set_difference, 257) \
    X(set_as_array, 258) \
    X(file_read_encoding, 259) \
    X(array_concat, 260) \
    X(child_process_wait, 261) \
    X(array_copy_from_to, 262) \
    X(ordered_collection_copy_from_to, 263) \
    X(system_on_interrupt, 264) \
    X(system_clear_interrupt, 265) \
    X(template_render, 266) \
    X(file_size, 267) \
    X(file_read_binary, 268) \
    X(file_write_binary, 269) \
    X(system_string_heap_size, 270) \
    X(module_name, 290) \
    X(module_import, 291) \
    X(module_export, 292) \
    X(module_current, 293) \
    X(string_size, 300) \
    X(string_at, 301) \
    X(string_concat, 302) \
    X(string_split, 303) \
    X(string_trim, 304) \
    X(string_uppercase, 305) \
    X(string_lowercase, 306) \
    X(string_includes, 307) \
    X(string_starts_with, 308) \
    X(string_ends_with, 309) \
    X(string_substr, 310) \
    X(string_replace, 311) \
    X(string_replace_all, 312) \
    X(string_repeat, 313) \
    X(string_match, 314) \
    X(string_as_integer, 315) \
    X(string_as_number, 316) \
    X(to_string, 317) \
    X(string_find, 318) \
    X(string_match_groups, 319) \
    X(stringstream_new, 320) \
    X(stringstream_next_put_all, 321) \
    X(stringstream_contents, 322) \
    X(stringstream_size, 323) \
    X(stringstream_reset, 324) \
    X(stringstream_next_put, 325) \
    X(int_to_char, 326) \
    X(stringstream_new_sized, 327) \
    X(which_class_includes_selector, 329) \
    X(is_kind_of, 330) \
    X(responds_to, 331) \
    X(hash, 332) \
    X(class_named, 333) \
    X(method_selectors, 334) \
    X(all_selectors, 335) \
    X(all_classes, 336) \
    X(string_regex_escape, 337) \
    X(string_copy, 338) \
    X(string_line_count, 339) \
    X(char_is_letter, 340) \
    X(char_is_digit, 341) \
    X(char_is_alphanumeric, 342) \
    X(char_is_uppercase, 343) \
    X(char_is_lowercase, 344) \
    X(char_is_whitespace, 345) \
    X(char_as_uppercase, 346) \
    X(char_as_lowercase, 347) \
    X(char_as_integer, 348) \
    X(char_equals, 349) \
    X(string_extract, 350) \
    X(string_index_of, 351) \
    X(perform, 352) \
    X(perform_with, 353) \
    X(perform_with_with, 354) \
    X(perform_with_arguments, 355) \
    X(char_less_than, 356) \
    X(char_less_than_or_equal, 357) \
    X(char_greater_than, 358) \
    X(char_greater_than_or_equal, 359) \
    X(array_sum, 360) \
    X(array_max, 361) \
    X(array_min, 362) \
    X(array_new, 363) \
    X(array_average, 364) \
    X(dict_at, 400) \
    X(dict_at_put, 401) \
    X(dict_keys, 402) \
    X(dict_size, 403) \
    X(dict_has_key, 404) \
    X(dict_remove, 405) \
    X(dict_new, 406) \
    X(dict_values, 407) \
    X(dict_keys_and_values, 408) \
    X(nil_size, 500) \
    X(nil_is_nil, 501) \
    X(float_sin, 600) \
    X(float_cos, 601) \
    X(float_tan, 602) \
    X(float_log, 603) \
    X(float_exp, 604) \
    X(float_sqrt, 605) \
    X(float_log10, 606) \
    X(float_raised_to, 607) \
    X(float_pi, 608) \
    X(number_floor, 609) \
    X(number_ceiling, 610) \
    X(number_rounded, 611) \
    X(float_e, 612) \
    X(float_infinity, 613) \
    X(float_negative_infinity, 614) \
    X(float_nan, 615) \
    X(sqrt, 616) \
    X(bit_shift, 617) \
    X(bit_and, 618) \
    X(bit_or, 619) \
    X(bit_xor, 620) \
    X(character_is_digit, 700) \
    X(character_is_letter, 701) \
    X(character_as_integer, 702) \
    X(parsetree_capture_named, 710) \
    X(parsetree_captures_named, 711) \
    X(parsetree_capture_node_named, 712) \
    X(parsetree_children, 713) \
    X(parsetree_text, 714) \
    X(parsetree_name, 715) \
    X(parsetree_is_terminal, 716) \
    X(parsetree_is_nonterminal, 717) \
    X(parsetree_is_capture, 718) \
    X(point_x, 800) \
    X(point_y, 801) \
    X(point_set_x, 802) \
    X(point_set_y, 803) \
    X(number_at, 804)
// clang-format on

namespace morlix {

// The underlying type is 16 bits wide because the ids pass 255, up to number_at at 804. A name
// listed twice does not compile, but two names with the same number do: the enum accepts equal
// values. Such a clash shows when both functions are registered, since register_primitive aborts
// on a slot that is taken.
enum class PrimId : uint16_t {
// Turns a row into one enumerator, so X(float_sin, 600) becomes float_sin = 600 followed by a
// comma. The comma after the last row is allowed in an enum.
#define MORLIX_PRIMITIVE_ID_ENUM(name, id) name = id,
    // The list is a single logical line joined by backslashes. A note inside it must therefore be
    // a block comment, as on the row of 151: a line comment would swallow the rows after it,
    // because lines are joined before comments are removed.
    MORLIX_PRIMITIVE_IDS(MORLIX_PRIMITIVE_ID_ENUM)
#undef MORLIX_PRIMITIVE_ID_ENUM
};

// The number of a primitive id, as instructions and method entries hold it.
constexpr uint16_t prim_number(PrimId id) { return static_cast<uint16_t>(id); }

// An id as the 8-bit operand of a PRIMITIVE instruction, made from a constant
// id: an id above 255 does not compile.
struct PrimOperand {
    // Being consteval, this runs in the compiler, so the id must be a constant there; one known
    // only at run time cannot be passed. The cast comes before the check and keeps the low eight
    // bits: array_sum, 360, would become 104, which is the id of http_get_headers. That is why the
    // body tests the full number and not value.
    consteval PrimOperand(PrimId id) : value(static_cast<uint8_t>(prim_number(id))) {  // NOLINT: implicit by design
        // Reaching a throw ends constant evaluation, which makes the construction a compile error;
        // nothing is thrown at run time. The limit itself passes: set_union at 255 is accepted and
        // set_intersection at 256 is refused.
        if (prim_number(id) > 0xFF) throw "primitive id does not fit an instruction operand";
    }
    // The constructor leaves the whole id here, so widening it to 16 bits gives the same number as
    // prim_number.
    uint8_t value;
};

// One row of the list, for code that walks it.
struct PrimIdName {
    // Kept as a plain number, so it can be passed to PrimitiveTable::get without a cast.
    uint16_t id;
    // Points to a string literal, which lives as long as the program, so nobody frees it. Compare
    // the text and not the pointer, because equal literals need not share an address.
    const char* name;  // "prim_<name>"
};

// The array takes its length from the number of rows, so a new row needs no count changed here. A
// position is not an id, since the numbers have gaps: the first three rows hold 62, 63 and 70. To
// find an id, search the id fields. The row of sha512 is present too, so a walker must expect an
// id whose slot in the primitive table is empty.
inline constexpr PrimIdName kPrimitiveIdList[] = {
#define MORLIX_PRIMITIVE_ID_ROW(name, id) {id, "prim_" #name},
    MORLIX_PRIMITIVE_IDS(MORLIX_PRIMITIVE_ID_ROW)
#undef MORLIX_PRIMITIVE_ID_ROW
};

}  // namespace morlix
