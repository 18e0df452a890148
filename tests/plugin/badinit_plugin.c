/* A plug-in whose init reports failure. */
const char* morlix_plugin_init(void) { return 0; }
const char* morlix_plugin_list(void) { return 0; }
void morlix_plugin_call(void* out, const char* fn, const void* args, unsigned long count) {
    (void)out;
    (void)fn;
    (void)args;
    (void)count;
}
