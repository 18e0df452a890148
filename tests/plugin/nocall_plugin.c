/* A plug-in without morlix_plugin_call: loading it must fail. */
const char* morlix_plugin_init(void) { return "nocall"; }
const char* morlix_plugin_list(void) { return 0; }
