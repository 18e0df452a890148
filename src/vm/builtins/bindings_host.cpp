// Bindings of the file, system, I/O, data, time, template and network areas.
#include "vm/builtins/binding_tables.hpp"
#include "vm/object/classes.hpp"

namespace morlix::builtins {

std::span<const Binding> file_bindings() {
    static constexpr Binding kTable[] = {
        {kClassFile, Side::Class, "read:", 160},
        {kClassFile, Side::Class, "read:encoding:", 259},
        {kClassFile, Side::Class, "write:content:", 161},
        {kClassFile, Side::Class, "exists:", 162},
        {kClassFile, Side::Class, "delete:", 163},
        {kClassFile, Side::Class, "glob:", 168},
        {kClassFile, Side::Class, "appendTo:content:", 192},
        {kClassFile, Side::Class, "mkdir:", 193},
        {kClassFile, Side::Class, "copy:to:", 194},
        {kClassFile, Side::Class, "move:to:", 195},
        {kClassFile, Side::Class, "isDirectory:", 196},
        {kClassFile, Side::Class, "size:", 267},
        {kClassFile, Side::Class, "readBinary:", 268},
        {kClassFile, Side::Class, "writeBinary:content:", 269},
        {kClassDirectory, Side::Class, "entries:", 169},
    };
    return kTable;
}

std::span<const Binding> system_bindings() {
    static constexpr Binding kTable[] = {
        {kClassSystem, Side::Class, "args", 70},
        {kClassSystem, Side::Class, "heapSize", 72},
        {kClassSystem, Side::Class, "stringHeapSize", 270},
        {kClassSystem, Side::Class, "platform", 73},
        {kClassSystem, Side::Class, "exit:", 74},
        {kClassSystem, Side::Class, "nilTolerantEnter", 77},
        {kClassSystem, Side::Class, "nilTolerantLeave", 78},
        {kClassSystem, Side::Class, "isNilTolerant", 79},
        {kClassSystem, Side::Class, "performGC", 197},
        {kClassSystem, Side::Class, "gc", 197},
        {kClassSystem, Side::Class, "gcThreshold", 198},
        {kClassSystem, Side::Class, "gcThreshold:", 199},
        {kClassSystem, Side::Class, "onInterrupt:", 264},
        {kClassSystem, Side::Class, "clearInterruptHandler", 265},
        {kClassSystem, Side::Class, "classNamed:", 333},
        {kClassSystem, Side::Class, "allClasses", 336},
        {kClassProcess, Side::Class, "run:args:", 185},
        {kClassProcess, Side::Class, "output:args:", 186},
        {kClassChildProcess, Side::Class, "spawn:args:", 187},
        {kClassChildProcess, Side::Instance, "isFinished", 188},
        {kClassChildProcess, Side::Instance, "exitCode", 189},
        {kClassChildProcess, Side::Instance, "wait", 261},
        {kClassChildProcess, Side::Instance, "print", 90},
        {kClassChildProcess, Side::Instance, "printNl", 91},
    };
    return kTable;
}

std::span<const Binding> io_bindings() {
    static constexpr Binding kTable[] = {
        {kClassStdin, Side::Class, "readLine", 93},
        {kClassStdin, Side::Class, "readAll", 95},
        {kClassStringStream, Side::Class, "new", 320},
        {kClassStringStream, Side::Class, "new:", 327},
        {kClassStringStream, Side::Instance, "nextPutAll:", 321},
        {kClassStringStream, Side::Instance, "contents", 322},
        {kClassStringStream, Side::Instance, "size", 323},
        {kClassStringStream, Side::Instance, "reset", 324},
        {kClassStringStream, Side::Instance, "nextPut:", 325},
    };
    return kTable;
}

std::span<const Binding> data_bindings() {
    static constexpr Binding kTable[] = {
        {kClassJson, Side::Class, "parse:", 130},
        {kClassJson, Side::Class, "generate:", 131},
        {kClassJson, Side::Class, "generate:options:", 131},
        {kClassYaml, Side::Class, "parse:", 132},
        {kClassToml, Side::Class, "parse:", 133},
        {kClassCsv, Side::Class, "parse:", 134},
        {kClassCsv, Side::Class, "parse:options:", 134},
        {kClassCsv, Side::Class, "reader:", 135},
        {kClassCsvReader, Side::Instance, "next", 136},
        {kClassCsvReader, Side::Instance, "atEnd", 137},
        {kClassEnv, Side::Class, "keys", 171},
        {kClassEnv, Side::Class, "at:", 172},
        {kClassEnv, Side::Class, "at:put:", 173},
        {kClassPath, Side::Class, "basename:", 174},
        {kClassPath, Side::Class, "dirname:", 175},
        {kClassPath, Side::Class, "extension:", 176},
        {kClassPath, Side::Class, "join:with:", 177},
        {kClassPath, Side::Class, "absolute:", 178},
        {kClassPath, Side::Class, "exists:", 179},
        {kClassPath, Side::Class, "isDirectory:", 183},
        {kClassBase64, Side::Class, "encode:", 140},
        {kClassBase64, Side::Class, "decode:", 141},
        {kClassSha2, Side::Class, "hash256:", 150},
        {kClassSha2, Side::Class, "sha256:", 150},
        {kClassSha2, Side::Class, "hash512:", 151},
        {kClassSha2, Side::Class, "sha512:", 151},
        {kClassHmac, Side::Class, "sha256:key:", 152},
        {kClassDateTime, Side::Class, "now", 180},
        {kClassDateTime, Side::Class, "parse:", 181},
        {kClassRandom, Side::Class, "next", 190},
        {kClassRandom, Side::Class, "nextInt:", 191},
    };
    return kTable;
}

std::span<const Binding> time_bindings() {
    static constexpr Binding kTable[] = {
        {kClassTime, Side::Class, "millisecondClock", 62},
        {kClassTime, Side::Class, "nanosecondClock", 63},
    };
    return kTable;
}

std::span<const Binding> template_bindings() {
    static constexpr Binding kTable[] = {
        {kClassTemplate, Side::Class, "render:with:", 266},
    };
    return kTable;
}

std::span<const Binding> http_bindings() {
    static constexpr Binding kTable[] = {
        {kClassHttp, Side::Class, "get:", 100},
        {kClassHttp, Side::Class, "get:options:", 100},
        {kClassHttp, Side::Class, "post:body:", 101},
        {kClassHttp, Side::Class, "post:body:options:", 101},
        {kClassHttp, Side::Class, "put:body:", 102},
        {kClassHttp, Side::Class, "put:body:options:", 102},
        {kClassHttp, Side::Class, "delete:", 103},
        {kClassHttp, Side::Class, "delete:options:", 103},
        {kClassHttp, Side::Class, "get:headers:", 104},
        {kClassHttp, Side::Class, "post:body:headers:", 105},
        {kClassHttp, Side::Class, "put:body:headers:", 106},
        {kClassHttp, Side::Class, "delete:headers:", 107},
        {kClassHttp, Side::Class, "getWithHeaders:", 108},
    };
    return kTable;
}

std::span<const Binding> sqlite_bindings() {
    static constexpr Binding kTable[] = {
        {kClassSqlite, Side::Class, "open:", 110},
        {kClassSqlite, Side::Class, "openWith:", 110},
        {kClassSqlite, Side::Instance, "execute:", 111},
        {kClassSqlite, Side::Instance, "execute:with:", 112},
        {kClassSqlite, Side::Instance, "query:", 113},
        {kClassSqlite, Side::Instance, "query:with:", 114},
        {kClassSqlite, Side::Instance, "queryScalar:", 115},
        {kClassSqlite, Side::Instance, "queryScalar:with:", 116},
    };
    return kTable;
}

std::span<const Binding> tcp_bindings() {
    static constexpr Binding kTable[] = {
        {kClassTcp, Side::Class, "connect:port:", 222},
        {kClassTcp, Side::Class, "connect:port:timeout:", 223},
        {kClassTcp, Side::Instance, "send:", 224},
        {kClassTcp, Side::Instance, "recv:", 225},
        {kClassTcp, Side::Instance, "recv", 225},
        {kClassTcp, Side::Instance, "recvLine", 226},
        {kClassTcp, Side::Instance, "close", 227},
        {kClassTcpListener, Side::Class, "listen:", 228},
        {kClassTcpListener, Side::Class, "listenOn:port:", 228},
        {kClassTcpListener, Side::Instance, "accept", 229},
        {kClassTcpListener, Side::Instance, "close", 227},
    };
    return kTable;
}

}  // namespace morlix::builtins
