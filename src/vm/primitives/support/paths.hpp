#pragma once
// Text operations on file paths.  A path reads as components separated by
// "/": a leading "/" is the root, "." is a component only at the very start,
// and empty components and every later "." are skipped, so a trailing "/" or
// "/." changes nothing.
#include <optional>
#include <string>
#include <string_view>

namespace morlix::paths {

// The last component when it is a name; "" for "", "/", "." or a path that
// ends in "..".
std::string_view basename(std::string_view path);

// The path without its last component ("a/b/c.txt" -> "a/b", "/a" -> "/",
// "c.txt" -> ""); "" for "" and "/".
std::string_view dirname(std::string_view path);

// The text after the last "." of the last name; "" when there is no ".",
// when the only "." starts the name (".profile"), or when there is no name.
std::string_view extension(std::string_view path);

// `second` when it is absolute; else `first`, a "/" unless `first` is empty
// or already ends in "/", then `second`.
std::string join(std::string_view first, std::string_view second);

// The canonical absolute path (symbolic links, "." and ".." resolved against
// the working directory); nothing when it does not exist, cannot be resolved
// or holds a NUL byte.  The bytes are as the file system gives them.
std::optional<std::string> absolute(std::string_view path);

}  // namespace morlix::paths
