// Whether a device path text is what the library understood. The library reads what it can and
// makes a path of it, as firmware must; the tool's user still deserves to know when the text
// was not well formed: parentheses that do not balance, text after a node, an argument that is
// not a number where the node takes one, or a number cut to fit its field.
#pragma once

#include <string>

namespace devpath {

// `text` is the text given (UTF-8); `understood` the text of the path the library made from
// it, written back without display-only forms or shortcuts. Returns "" when the text is well
// formed, else "position N: what is wrong" for the first problem (N counts characters from 1).
std::string TextProblem(const std::string &text, const std::string &understood);

} // namespace devpath
