// Text echoed in a message, made one line of visible characters: what the
// commands and the readers quote of their input (a value, a name, a token of
// a file) whatever its bytes.
#pragma once

#include <string>
#include <string_view>

namespace echo {

// `text` with each control byte (a newline, a NUL, ...), DEL and every byte
// that is not part of valid UTF-8 made an escape (\n, \r, \t, \xHH);
// everything else, backslashes included, stays as it is, so that text
// escaped once is not changed again.
std::string one_line(std::string_view text);

// 'text', escaped, as messages quote a value.
std::string in_quotes(std::string_view text);

}  // namespace echo
