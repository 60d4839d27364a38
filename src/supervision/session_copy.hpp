#pragma once
// One serving copy per user session and port: the copy that serves holds a named object of the
// session's own namespace, so that a copy started after it in the same session sees it there.
// Sessions of other users (a terminal server) have namespaces of their own.
#include <string>
#include <string_view>

namespace supervision {

// "Local\ZelkaProxy-port-<port>": a port given in digits by its number, so that "02704" is 2704.
std::string sessionCopyName(std::string_view port);

}  // namespace supervision
