// Code page 866, the printer's and the protocol's character set.
//
// The system's own texts are written in the source as UTF-8 and converted
// once, into a static, where they are defined:
//   static const std::string kTitle = cp866::fromUtf8("КАССОВЫЙ ЧЕК");
// Text from the host is code page 866 already and is never converted.
#pragma once

#include <string>

namespace cp866 {

// UTF-8 to code page 866; characters outside the code page become '?'.
std::string fromUtf8(const std::string& utf8);
// Code page 866 to UTF-8 (for the host tool, the printer emulator and tests).
std::string toUtf8(const std::string& cp866);

}  // namespace cp866
