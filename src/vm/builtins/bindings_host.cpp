// Bindings of the file, system, I/O, data, time, template and network areas.
#include "vm/builtins/binding_tables.hpp"
#include "vm/object/classes.hpp"

namespace morlix::builtins {

// Every row is on the class side: the operations are sent to File or Directory itself, with what
// they work on passed as arguments, and this list gives a File instance no selectors. The last row
// belongs to Directory, so the list cannot be treated as File's alone.
std::span<const Binding> file_bindings() {
    // read: and read:encoding: have separate primitives, as do the text and binary forms of
    // reading and writing. exists: and isDirectory: are also bound on Path, under path_exists and
    // path_is_directory, so a change to the File primitive does not by itself reach the Path
    // selector.
    static constexpr Binding kTable[] = {
        {kClassFile, Side::Class, "read:", PrimId::file_read},
        {kClassFile, Side::Class, "read:encoding:", PrimId::file_read_encoding},
        {kClassFile, Side::Class, "write:content:", PrimId::file_write},
        {kClassFile, Side::Class, "exists:", PrimId::file_exists},
        {kClassFile, Side::Class, "delete:", PrimId::file_delete},
        {kClassFile, Side::Class, "glob:", PrimId::file_glob},
        {kClassFile, Side::Class, "appendTo:content:", PrimId::file_append},
        {kClassFile, Side::Class, "mkdir:", PrimId::file_mkdir},
        {kClassFile, Side::Class, "copy:to:", PrimId::file_copy},
        {kClassFile, Side::Class, "move:to:", PrimId::file_move},
        {kClassFile, Side::Class, "isDirectory:", PrimId::file_is_directory},
        {kClassFile, Side::Class, "size:", PrimId::file_size},
        {kClassFile, Side::Class, "readBinary:", PrimId::file_read_binary},
        {kClassFile, Side::Class, "writeBinary:content:", PrimId::file_write_binary},
        {kClassDirectory, Side::Class, "entries:", PrimId::directory_entries},
    };
    return kTable;
}

// Four classes share this list: System, Process, ChildProcess and Module. Process has only class
// rows, while ChildProcess is bound on both sides: spawn:args: goes to the class, and isFinished,
// exitCode and wait go to an instance. ChildProcess also has its print and printNl rows here,
// bound to the general print and println primitives.
std::span<const Binding> system_bindings() {
    // performGC and gc are two names for system_gc. gcThreshold and gcThreshold: are a reader and
    // a setter with different ids, told apart only by the colon. nilTolerantEnter and
    // nilTolerantLeave are separate selectors, so entering does not include leaving: the program
    // has to send both.
    static constexpr Binding kTable[] = {
        {kClassSystem, Side::Class, "args", PrimId::system_args},
        {kClassSystem, Side::Class, "heapSize", PrimId::system_heap_size},
        {kClassSystem, Side::Class, "stringHeapSize", PrimId::system_string_heap_size},
        {kClassSystem, Side::Class, "platform", PrimId::system_platform},
        {kClassSystem, Side::Class, "exit:", PrimId::system_exit},
        {kClassSystem, Side::Class, "nilTolerantEnter", PrimId::nil_tolerant_enter},
        {kClassSystem, Side::Class, "nilTolerantLeave", PrimId::nil_tolerant_leave},
        {kClassSystem, Side::Class, "isNilTolerant", PrimId::is_nil_tolerant},
        {kClassSystem, Side::Class, "performGC", PrimId::system_gc},
        {kClassSystem, Side::Class, "gc", PrimId::system_gc},
        {kClassSystem, Side::Class, "gcThreshold", PrimId::system_gc_threshold},
        {kClassSystem, Side::Class, "gcThreshold:", PrimId::system_set_gc_threshold},
        {kClassSystem, Side::Class, "onInterrupt:", PrimId::system_on_interrupt},
        {kClassSystem, Side::Class, "clearInterruptHandler", PrimId::system_clear_interrupt},
        {kClassSystem, Side::Class, "classNamed:", PrimId::class_named},
        {kClassSystem, Side::Class, "allClasses", PrimId::all_classes},
        {kClassProcess, Side::Class, "run:args:", PrimId::process_run},
        {kClassProcess, Side::Class, "output:args:", PrimId::process_output},
        {kClassChildProcess, Side::Class, "spawn:args:", PrimId::child_process_spawn},
        {kClassChildProcess, Side::Instance, "isFinished", PrimId::child_process_is_finished},
        {kClassChildProcess, Side::Instance, "exitCode", PrimId::child_process_exit_code},
        {kClassChildProcess, Side::Instance, "wait", PrimId::child_process_wait},
        {kClassChildProcess, Side::Instance, "print", PrimId::print},
        {kClassChildProcess, Side::Instance, "printNl", PrimId::println},
        {kClassModule, Side::Class, "name:", PrimId::module_name},
        {kClassModule, Side::Class, "import:", PrimId::module_import},
        {kClassModule, Side::Class, "export:", PrimId::module_export},
        {kClassModule, Side::Class, "current", PrimId::module_current},
    };
    return kTable;
}

// Stdin is used through its class alone, while StringStream has two class rows for making a stream
// and five instance rows for working on it. new and new: have separate ids here, so the sized form
// is a primitive of its own and not an optional argument of the plain one.
std::span<const Binding> io_bindings() {
    static constexpr Binding kTable[] = {
        {kClassStdin, Side::Class, "readLine", PrimId::stdin_read},
        {kClassStdin, Side::Class, "readAll", PrimId::stdin_read_all},
        {kClassStringStream, Side::Class, "new", PrimId::stringstream_new},
        {kClassStringStream, Side::Class, "new:", PrimId::stringstream_new_sized},
        {kClassStringStream, Side::Instance, "nextPutAll:", PrimId::stringstream_next_put_all},
        {kClassStringStream, Side::Instance, "contents", PrimId::stringstream_contents},
        {kClassStringStream, Side::Instance, "size", PrimId::stringstream_size},
        {kClassStringStream, Side::Instance, "reset", PrimId::stringstream_reset},
        {kClassStringStream, Side::Instance, "nextPut:", PrimId::stringstream_next_put},
    };
    return kTable;
}

// Twelve classes meet here, and CsvReader is the only one with instance rows: reader: is sent to
// Csv, next and atEnd to a CsvReader. parse: is bound for five classes (Json, Yaml, Toml, Csv and
// DateTime), each time to another primitive, so the class id alone decides which parser runs.
std::span<const Binding> data_bindings() {
    // Some primitives are reached with different numbers of arguments: json_stringify by generate:
    // and generate:options:, csv_parse by parse: and parse:options:. They have to cope with the
    // options being absent. hash256: and sha256: are plain aliases with the same argument count,
    // as are the two 512 spellings.
    static constexpr Binding kTable[] = {
        {kClassJson, Side::Class, "parse:", PrimId::json_parse},
        {kClassJson, Side::Class, "generate:", PrimId::json_stringify},
        {kClassJson, Side::Class, "generate:options:", PrimId::json_stringify},
        {kClassYaml, Side::Class, "parse:", PrimId::yaml_parse},
        {kClassToml, Side::Class, "parse:", PrimId::toml_parse},
        {kClassCsv, Side::Class, "parse:", PrimId::csv_parse},
        {kClassCsv, Side::Class, "parse:options:", PrimId::csv_parse},
        {kClassCsv, Side::Class, "reader:", PrimId::csv_reader},
        {kClassCsvReader, Side::Instance, "next", PrimId::csvreader_next},
        {kClassCsvReader, Side::Instance, "atEnd", PrimId::csvreader_at_end},
        {kClassEnv, Side::Class, "keys", PrimId::env_keys},
        {kClassEnv, Side::Class, "at:", PrimId::env_at},
        {kClassEnv, Side::Class, "at:put:", PrimId::env_at_put},
        {kClassPath, Side::Class, "basename:", PrimId::path_basename},
        {kClassPath, Side::Class, "dirname:", PrimId::path_dirname},
        {kClassPath, Side::Class, "extension:", PrimId::path_extension},
        {kClassPath, Side::Class, "join:with:", PrimId::path_join},
        {kClassPath, Side::Class, "absolute:", PrimId::path_absolute},
        {kClassPath, Side::Class, "exists:", PrimId::path_exists},
        {kClassPath, Side::Class, "isDirectory:", PrimId::path_is_directory},
        {kClassBase64, Side::Class, "encode:", PrimId::base64_encode},
        {kClassBase64, Side::Class, "decode:", PrimId::base64_decode},
        {kClassSha2, Side::Class, "hash256:", PrimId::sha256},
        {kClassSha2, Side::Class, "sha256:", PrimId::sha256},
        {kClassSha2, Side::Class, "hash512:", PrimId::sha512},
        {kClassSha2, Side::Class, "sha512:", PrimId::sha512},
        {kClassHmac, Side::Class, "sha256:key:", PrimId::hmac_sha256},
        {kClassDateTime, Side::Class, "now", PrimId::datetime_now},
        {kClassDateTime, Side::Class, "parse:", PrimId::datetime_parse},
        {kClassRandom, Side::Class, "next", PrimId::random_next},
        {kClassRandom, Side::Class, "nextInt:", PrimId::random_next_int},
    };
    return kTable;
}

// Both clocks are class rows with ids of their own, so neither reading is derived from the other
// by this table.
std::span<const Binding> time_bindings() {
    static constexpr Binding kTable[] = {
        {kClassTime, Side::Class, "millisecondClock", PrimId::time_millisecond_clock},
        {kClassTime, Side::Class, "nanosecondClock", PrimId::time_nanosecond_clock},
    };
    return kTable;
}

// A single row still goes through a table, so the caller gets a span of length 1 and can loop over
// it like the longer lists.
std::span<const Binding> template_bindings() {
    static constexpr Binding kTable[] = {
        {kClassTemplate, Side::Class, "render:with:", PrimId::template_render},
    };
    return kTable;
}

// The options: forms share the primitive of the short form, so http_get runs with one keyword
// argument or two and http_post with two or three. The headers: forms do not: each has its own id,
// such as http_post_headers.
std::span<const Binding> http_bindings() {
    // http_get_headers and http_get_with_headers are easily confused: the first serves
    // get:headers:, which takes two arguments, the second getWithHeaders:, which takes one.
    static constexpr Binding kTable[] = {
        {kClassHttp, Side::Class, "get:", PrimId::http_get},
        {kClassHttp, Side::Class, "get:options:", PrimId::http_get},
        {kClassHttp, Side::Class, "post:body:", PrimId::http_post},
        {kClassHttp, Side::Class, "post:body:options:", PrimId::http_post},
        {kClassHttp, Side::Class, "put:body:", PrimId::http_put},
        {kClassHttp, Side::Class, "put:body:options:", PrimId::http_put},
        {kClassHttp, Side::Class, "delete:", PrimId::http_delete},
        {kClassHttp, Side::Class, "delete:options:", PrimId::http_delete},
        {kClassHttp, Side::Class, "get:headers:", PrimId::http_get_headers},
        {kClassHttp, Side::Class, "post:body:headers:", PrimId::http_post_headers},
        {kClassHttp, Side::Class, "put:body:headers:", PrimId::http_put_headers},
        {kClassHttp, Side::Class, "delete:headers:", PrimId::http_delete_headers},
        {kClassHttp, Side::Class, "getWithHeaders:", PrimId::http_get_with_headers},
    };
    return kTable;
}

// open: and openWith: are aliases sent to the class; the other seven rows go to an instance.
// Unlike the options: forms of Http, each with: form has a primitive of its own, so a change to
// sqlite_query has to be weighed for sqlite_query_with too.
std::span<const Binding> sqlite_bindings() {
    static constexpr Binding kTable[] = {
        {kClassSqlite, Side::Class, "open:", PrimId::sqlite_open},
        {kClassSqlite, Side::Class, "openWith:", PrimId::sqlite_open},
        {kClassSqlite, Side::Instance, "execute:", PrimId::sqlite_execute},
        {kClassSqlite, Side::Instance, "execute:with:", PrimId::sqlite_execute_with},
        {kClassSqlite, Side::Instance, "query:", PrimId::sqlite_query},
        {kClassSqlite, Side::Instance, "query:with:", PrimId::sqlite_query_with},
        {kClassSqlite, Side::Instance, "queryScalar:", PrimId::sqlite_query_scalar},
        {kClassSqlite, Side::Instance, "queryScalar:with:", PrimId::sqlite_query_scalar_with},
        {kClassSqlite, Side::Instance, "close", PrimId::sqlite_close},
    };
    return kTable;
}

// tcp_close is bound for both Tcp and TcpListener, so that one primitive has to accept either kind
// of receiver. tcp_recv serves recv: and recv, with and without an argument, and tcp_listen serves
// listen: and listenOn:port:, with one argument or two; both have to tell the forms apart.
std::span<const Binding> tcp_bindings() {
    // The timeout: forms have separate ids, both for connecting and for receiving, so they are not
    // the short forms with an extra argument.
    static constexpr Binding kTable[] = {
        {kClassTcp, Side::Class, "connect:port:", PrimId::tcp_connect},
        {kClassTcp, Side::Class, "connect:port:timeout:", PrimId::tcp_connect_timeout},
        {kClassTcp, Side::Instance, "send:", PrimId::tcp_send},
        {kClassTcp, Side::Instance, "recv:", PrimId::tcp_recv},
        {kClassTcp, Side::Instance, "recv", PrimId::tcp_recv},
        {kClassTcp, Side::Instance, "recv:timeout:", PrimId::tcp_recv_timeout},
        {kClassTcp, Side::Instance, "recvLine", PrimId::tcp_recv_line},
        {kClassTcp, Side::Instance, "close", PrimId::tcp_close},
        {kClassTcpListener, Side::Class, "listen:", PrimId::tcp_listen},
        {kClassTcpListener, Side::Class, "listenOn:port:", PrimId::tcp_listen},
        {kClassTcpListener, Side::Instance, "accept", PrimId::tcp_accept},
        {kClassTcpListener, Side::Instance, "close", PrimId::tcp_close},
    };
    return kTable;
}

}  // namespace morlix::builtins
