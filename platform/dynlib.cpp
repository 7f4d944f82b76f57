// Shared libraries opened by name at run time (the USB receivers' driver
// libraries), and the names under which the user configures them.
#include <dlfcn.h>

#include <cstdlib>

#include "platform/usb.h"

namespace ombrix {

void *plat_lib_open(const char *name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void *plat_lib_symbol(void *library, const char *name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void plat_lib_close(void *library) {
  if (library != nullptr) dlclose(library);
}

const char *plat_library_name(const char *variable, const char *fallback) {
  const char *v = variable != nullptr ? std::getenv(variable) : nullptr;
  return v != nullptr && v[0] != 0 ? v : fallback;
}

}  // namespace ombrix
