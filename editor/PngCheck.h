#pragma once

#include <cstddef>

/** True when data holds a structurally sound PNG: the signature, an IHDR chunk
    first, every chunk inside the data with a valid CRC, and IEND last.

    The framework's PNG decoder does not survive every damaged file, so the
    editor checks its picture before handing it over.
*/
bool isWellFormedPng (const void* data, std::size_t size);
