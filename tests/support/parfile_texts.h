// Texts shared by the parameter-file tests.
#pragma once

#include <string>

namespace ombrix::test {

// The end of every parameter file, as the system writes it.
inline const std::string PARFILE_TRAILER =
    "\nChange only between brackets."
    "\nIf file has errors, Ombrix will ignore file and prompt"
    "\nfor a complete set of new parameters\n"
    "\nOmbrix-02.45";

}  // namespace ombrix::test
