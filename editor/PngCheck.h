#pragma once

#include <cstddef>

/** True when data holds a structurally sound PNG: the signature, an IHDR chunk
    first, every chunk inside the data with a valid CRC, and IEND last.

    The framework's PNG decoder does not survive every damaged file, so the
    editor checks its picture before handing it over.
*/
bool isWellFormedPng (const void* data, std::size_t size);

/** True when libpng decodes the whole of data without an error, read the way
    the framework's decoder reads it (the same transformations, every row, the
    chunks after the image data).

    A file can be damaged with every CRC intact (broken compressed data, too
    little image data, an impossible header). The framework's error handler
    returns into a stack frame that no longer exists on any libpng error, so
    only a picture that decodes cleanly here may reach it.
*/
bool decodesWithoutPngError (const void* data, std::size_t size);
