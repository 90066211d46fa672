// The English message of a result code, as zorcam-capture prints it.
#pragma once

#include <string>

#include "win32/types.h"

namespace zorcam::capture {

// "<English text> (NAME, 0x...)" from the language file beside the program
// (or ZORCAM_LANGUAGE_FILE); codes without a text give their name, unknown
// codes "error 0x...".
std::string ResultText(HRESULT code);

}  // namespace zorcam::capture
