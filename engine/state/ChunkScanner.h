// The scan the state chunk's reader (StateChunk.cpp) runs over a chunk's text
// before JUCE's XML parser sees any of it.
//
// The reader accepts exactly one complete element and hands JUCE's parser only
// its start tag. JUCE's XmlDocument expands entities from a document type
// declaration without a depth bound and reads child elements recursively, so a
// short text can overflow the stack; it returns an element from a text that
// ends between attributes; it spins forever on a processing instruction that
// text follows in an element's content; and it writes a character reference to
// no character (&#0;, a surrogate, beyond U+10FFFF) as bytes that are not UTF-8,
// which JUCE's own decoding then reads and copies past their end. The scan here
// follows JUCE's own reading step for step (white space, comments and processing
// instructions; one document type declaration before the element; a start tag,
// its quoted values and their entity references; CDATA sections in the content),
// refuses whatever JUCE would have read past the end of the text or let through
// with an error, refuses a document type with an internal subset and every
// character reference that names no character, and walks the content without
// recursion, only to find where the element ends.

#pragma once

#include <juce_core/juce_core.h>

namespace chunkscanner
{
/** The outer element's start tag as a self-closed element (its attributes
    only), or an empty string when the text does not hold one complete
    element. */
juce::String outerStartTag (juce::String::CharPointerType text);
} // namespace chunkscanner
