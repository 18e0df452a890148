#pragma once
// The language server: JSON-RPC over "Content-Length" frames.

namespace morlix::lsp {

// Serves on standard input and output until `exit` or the end of input;
// answers 0, or 1 (after one line on standard error) when its threads cannot
// be started.
int run_lsp();

// The same over any pair of file descriptors.
int run_lsp_on(int in_fd, int out_fd);

}  // namespace morlix::lsp
