/*
 * The C interface of Morlix Smalltalk native plug-ins.
 *
 * A plug-in is a shared library named NAME_plugin.so that exports
 * morlix_plugin_init, morlix_plugin_list and morlix_plugin_call, and
 * optionally morlix_plugin_free.  Values cross the boundary as
 * MorlixFfiValue records (24 bytes, C layout).  Argument values belong to
 * the host and live only during the call; a result's memory (texts, element
 * and entry blocks, map keys) is handed to the host, which gives every block
 * back through morlix_plugin_free when the plug-in exports it.  See the
 * README for a worked example.
 */
#ifndef MORLIX_PLUGIN_H
#define MORLIX_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value tags; no other tag may be returned. */
enum {
    MORLIX_FFI_NIL = 0,     /* payload not read */
    MORLIX_FFI_INT = 1,     /* as.i */
    MORLIX_FFI_FLOAT = 2,   /* as.f */
    MORLIX_FFI_BOOL = 3,    /* as.b: 0 false, 1 true */
    MORLIX_FFI_CSTRING = 4, /* as.s: NUL-terminated UTF-8 (NULL: empty) */
    MORLIX_FFI_STRING = 5,  /* as.s and len: UTF-8 bytes, not terminated */
    MORLIX_FFI_ARRAY = 6,   /* as.array and len: elements */
    MORLIX_FFI_MAP = 7      /* as.map and len: entries */
};

struct MorlixMapEntry;

typedef struct MorlixFfiValue {
    uint32_t tag;
    union {
        int64_t i;
        double f;
        uint8_t b;
        const char* s;
        struct MorlixFfiValue* array;
        struct MorlixMapEntry* map;
    } as;
    size_t len; /* bytes of a STRING, elements of an ARRAY, entries of a MAP */
} MorlixFfiValue;

typedef struct MorlixMapEntry {
    const char* key; /* UTF-8, not terminated (NULL: empty key) */
    size_t key_len;
    MorlixFfiValue value;
} MorlixMapEntry;

typedef struct MorlixCallResult {
    int32_t status;       /* 0: success, `value` holds the result */
    MorlixFfiValue value; /* read only on success */
    const char* error;    /* read only on failure; never freed by the host */
} MorlixCallResult;

#if defined(__GNUC__)
#define MORLIX_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define MORLIX_PLUGIN_EXPORT
#endif

/* The plug-in's name (NUL-terminated UTF-8); NULL means the load fails. */
MORLIX_PLUGIN_EXPORT const char* morlix_plugin_init(void);
/* The function names: NUL-terminated texts one after another, ended by an
 * empty text ("add\0sub\0\0"); NULL means none. */
MORLIX_PLUGIN_EXPORT const char* morlix_plugin_list(void);
/* Calls `function` with `count` arguments and fills `out`. */
MORLIX_PLUGIN_EXPORT void morlix_plugin_call(MorlixCallResult* out, const char* function,
                                             const MorlixFfiValue* args, size_t count);
/* Optional: releases one block of a result handed to the host. */
MORLIX_PLUGIN_EXPORT void morlix_plugin_free(void* block);

#ifdef __cplusplus
}
#endif

#endif /* MORLIX_PLUGIN_H */
