#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

/** The full path of the executable of this process (for a plug-in: the host),
    read from /proc/self/exe; an empty string when it cannot be read. Stands in
    for GetModuleFileNameW (NULL, ...) and is not cut to a fixed length. */
std::string getExecutablePath();

/** The target text of a symbolic link, however long; an empty string when the
    path is not a link or cannot be read. */
std::string readLinkTarget (const char* linkPath);

/** The bytes of a path as UTF-8 text: every well-formed UTF-8 sequence as it
    is, every other byte as its Latin-1 character (0xE0 becomes U+00E0).
    A Linux path is any bytes but a zero, and a folder named in Latin-1 is not
    UTF-8; JUCE's String copies malformed UTF-8 past its own allocation. */
std::string pathBytesAsUtf8 (const std::string& bytes);

/** Replaces the length raw path bytes at the start of buffer (which holds size
    bytes) with their text as convert makes it, cut as readlink cuts to fit the
    buffer but never inside a UTF-8 sequence. Returns the number of bytes now in
    the buffer, or -1 with errno ENOMEM when the conversion cannot get memory:
    the raw bytes are never handed on. The plug-in's readlink guard uses this
    for the link of the host's executable. */
ssize_t rewritePathAsUtf8 (char* buffer, size_t length, size_t size,
                           std::string (*convert) (const std::string&) = pathBytesAsUtf8);
