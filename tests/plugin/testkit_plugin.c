/* A small plug-in used by the tests: it answers every value kind, reports
 * exactly what arguments arrived, fails on request and counts the blocks it
 * hands out and gets back, so that tests can see leaks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morlix_plugin.h"

static long live_blocks = 0; /* handed out and not yet given back */

static void* tk_alloc(size_t n) {
    ++live_blocks;
    return calloc(1, n ? n : 1);
}

static char* tk_text(const char* s, size_t n) {
    char* p = tk_alloc(n + 1);
    memcpy(p, s, n);
    return p;
}

static MorlixFfiValue v_int(int64_t i) {
    MorlixFfiValue v = {0};
    v.tag = MORLIX_FFI_INT;
    v.as.i = i;
    return v;
}

static MorlixFfiValue v_str(const char* s) {
    MorlixFfiValue v = {0};
    v.tag = MORLIX_FFI_STRING;
    v.len = strlen(s);
    v.as.s = tk_text(s, v.len);
    return v;
}

/* A deep copy of an argument, in memory handed to the host; texts come back
 * as counted strings. */
static MorlixFfiValue copy_value(const MorlixFfiValue* a) {
    MorlixFfiValue v = *a;
    if (a->tag == MORLIX_FFI_CSTRING) {
        const char* s = a->as.s ? a->as.s : "";
        v.tag = MORLIX_FFI_STRING;
        v.len = strlen(s);
        v.as.s = tk_text(s, v.len);
    } else if (a->tag == MORLIX_FFI_ARRAY && a->len > 0) {
        v.as.array = tk_alloc(a->len * sizeof(MorlixFfiValue));
        for (size_t i = 0; i < a->len; ++i) v.as.array[i] = copy_value(&a->as.array[i]);
    }
    return v;
}

/* Appends a description of an argument: nil true 5 1.5 "hi" [1 "a"]. */
static void describe(char* out, size_t cap, const MorlixFfiValue* a) {
    char buf[64];
    switch (a->tag) {
        case MORLIX_FFI_NIL: strncat(out, "nil", cap - strlen(out) - 1); break;
        case MORLIX_FFI_BOOL: strncat(out, a->as.b ? "true" : "false", cap - strlen(out) - 1); break;
        case MORLIX_FFI_INT:
            snprintf(buf, sizeof buf, "%lld", (long long)a->as.i);
            strncat(out, buf, cap - strlen(out) - 1);
            break;
        case MORLIX_FFI_FLOAT:
            snprintf(buf, sizeof buf, "%g", a->as.f);
            strncat(out, buf, cap - strlen(out) - 1);
            break;
        case MORLIX_FFI_CSTRING:
            strncat(out, "\"", cap - strlen(out) - 1);
            strncat(out, a->as.s ? a->as.s : "", cap - strlen(out) - 1);
            strncat(out, "\"", cap - strlen(out) - 1);
            break;
        case MORLIX_FFI_ARRAY:
            strncat(out, "[", cap - strlen(out) - 1);
            for (size_t i = 0; i < a->len; ++i) {
                if (i) strncat(out, " ", cap - strlen(out) - 1);
                describe(out, cap, &a->as.array[i]);
            }
            strncat(out, "]", cap - strlen(out) - 1);
            break;
        default: strncat(out, "?", cap - strlen(out) - 1); break;
    }
}

const char* morlix_plugin_init(void) { return "testkit"; }

const char* morlix_plugin_list(void) {
    return "echo\0describe\0count\0add\0fail\0fail_silent\0bad_utf8\0pairs\0big\0nan\0empty_array\0live\0";
}

void morlix_plugin_free(void* block) {
    --live_blocks;
    free(block);
}

void morlix_plugin_call(MorlixCallResult* out, const char* fn, const MorlixFfiValue* args, size_t count) {
    out->status = 0;
    memset(&out->value, 0, sizeof out->value);
    if (strcmp(fn, "echo") == 0) {
        if (count > 0) out->value = copy_value(&args[0]);
    } else if (strcmp(fn, "describe") == 0) {
        char text[1024] = "";
        for (size_t i = 0; i < count; ++i) {
            if (i) strncat(text, " ", sizeof text - strlen(text) - 1);
            describe(text, sizeof text, &args[i]);
        }
        out->value.tag = MORLIX_FFI_CSTRING;
        out->value.as.s = tk_text(text, strlen(text));
    } else if (strcmp(fn, "count") == 0) {
        out->value = v_int((int64_t)count);
    } else if (strcmp(fn, "add") == 0 && count == 2 && args[0].tag == MORLIX_FFI_INT &&
               args[1].tag == MORLIX_FFI_INT) {
        out->value = v_int(args[0].as.i + args[1].as.i);
    } else if (strcmp(fn, "fail") == 0) {
        out->status = 1;
        out->error = "boom";
    } else if (strcmp(fn, "fail_silent") == 0) {
        out->status = 2;
        out->error = NULL;
    } else if (strcmp(fn, "bad_utf8") == 0) {
        /* An array whose second element is not UTF-8: the whole result is
         * refused and every block of it must still come back. */
        MorlixFfiValue* items = tk_alloc(2 * sizeof(MorlixFfiValue));
        items[0] = v_str("fine");
        items[1] = v_str("\xff\xfe");
        out->value.tag = MORLIX_FFI_ARRAY;
        out->value.as.array = items;
        out->value.len = 2;
    } else if (strcmp(fn, "pairs") == 0) {
        /* Keys a, b, a: the later a replaces the earlier one's value. */
        MorlixMapEntry* e = tk_alloc(3 * sizeof(MorlixMapEntry));
        e[0].key = tk_text("a", 1);
        e[0].key_len = 1;
        e[0].value = v_int(1);
        e[1].key = tk_text("b", 1);
        e[1].key_len = 1;
        e[1].value = v_str("x");
        e[2].key = tk_text("a", 1);
        e[2].key_len = 1;
        e[2].value = v_int(3);
        out->value.tag = MORLIX_FFI_MAP;
        out->value.as.map = e;
        out->value.len = 3;
    } else if (strcmp(fn, "big") == 0) {
        out->value = v_int(4294967296LL);
    } else if (strcmp(fn, "nan") == 0) {
        /* A NaN whose bits would read as the small integer 1. */
        uint64_t bits = 0xFFFF000000000001ULL;
        out->value.tag = MORLIX_FFI_FLOAT;
        memcpy(&out->value.as.f, &bits, sizeof bits);
    } else if (strcmp(fn, "empty_array") == 0) {
        out->value.tag = MORLIX_FFI_ARRAY;
    } else if (strcmp(fn, "live") == 0) {
        out->value = v_int(live_blocks);
    } else {
        out->status = 1;
        out->error = "no such function";
    }
}
