// Morse decoder.
#pragma once

namespace ombrix {}  // namespace ombrix
