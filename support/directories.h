// Per-user and machine-wide data directories of the program.
#pragma once

#include <string>

enum class EDirectoryKind { USER_DATA, COMMON_DATA, USER_LOGS, USER_CACHE };

// The directory of `kind` for the component `name`:
//   USER_DATA   <per-user base>/Halvorn/<name>
//   COMMON_DATA <all-users base>/Halvorn/<name>
//   USER_LOGS   <per-user base>/Halvorn/<name>/logs
//   USER_CACHE  <per-user cache base>/Halvorn/<name>
// The per-user base is $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config; the all-users base is the first absolute entry of
// $XDG_CONFIG_DIRS, else /etc/xdg; the per-user cache base is $XDG_CACHE_HOME
// when set and absolute, else $HOME/.cache. Creates the directory with its missing
// parents when `create` is set. Throws std::runtime_error "getDirectory failed"
// when the base cannot be named, "getDirectory invalid arguments" for a kind
// outside the three, and the file-system error of a failed creation.
std::string getDirectory(EDirectoryKind kind, const std::string& name, bool create);
