#pragma once

#include <string>

/** The full path of the executable of this process (for a plug-in: the host),
    read from /proc/self/exe; an empty string when it cannot be read. Stands in
    for GetModuleFileNameW (NULL, ...) and is not cut to a fixed length. */
std::string getExecutablePath();

/** The target text of a symbolic link, however long; an empty string when the
    path is not a link or cannot be read. */
std::string readLinkTarget (const char* linkPath);
