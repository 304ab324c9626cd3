// The dispatcher calls the entry guard (VstEntryGuard.cpp) checks before JUCE
// reads them: which opcodes JUCE's wrapper reads or writes through ptr without
// checking it, and the host texts it decodes.
//
// A null ptr where JUCE reads or writes through it is answered 0 without
// reaching JUCE. Where JUCE checks the null itself (names copied into the
// host's buffer, chunks and arrangements it is handed), the call is forwarded.
//
// Host texts that are not well-formed UTF-8: JUCE decodes the text of
// effString2Parameter with String::fromUTF8, which sizes its copy by decoding
// and writes past it on malformed bytes. Such a text reaches JUCE as a copy of
// its well-formed start (the host's own is never written), so the parameter
// takes the value of that start, all its number reader reads anyway. The other
// texts JUCE reads (effSetProgramName, effCanDo) it takes byte by byte without
// decoding, and they are forwarded unchanged.

#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstdint>

namespace malformedcalls
{
/** Opcodes JUCE's wrapper answers by reading or writing through ptr without
    checking it (for effEditOpen, the parent window): with a null ptr they are
    answered 0 here. JUCE answers the others safely itself: names it copies
    out with copyToUTF8, which writes nothing to a null buffer; a program name
    it takes in becomes an empty String; it checks the chunk and the output
    arrangement it is handed; and, taking no MIDI, it reads no events. */
bool usesPtr (int opcode);

/** Forwards a call whose ptr is the host's zero-terminated text, which JUCE
    decodes with String::fromUTF8: that sizes its copy by decoding and writes
    past it where the bytes are not well-formed UTF-8. Such a text goes to JUCE
    as a copy of its well-formed start, which is all the parameter's number
    reader takes from it anyway; a well-formed text goes unchanged. */
std::intptr_t forwardWellFormedText (AEffectDispatcherProc juceDispatcher, AEffect* effect, int opcode, int index,
                                     std::intptr_t value, void* ptr, float opt);
} // namespace malformedcalls
