// The table of calls JUCE reads or writes through ptr unchecked, and the
// check of the host texts JUCE decodes; MalformedCalls.h says why.

#include "host/MalformedCalls.h"

#include "host/Utf8.h"

#include <string>

namespace malformedcalls
{
bool usesPtr (int opcode)
{
    switch (opcode)
    {
    case effEditGetRect:
    case effEditOpen:
    case effGetChunk:
    case effGetInputProperties:
    case effGetOutputProperties:
    case effCanDo:
    case effGetSpeakerArrangement:
        return true;

    default:
        return false;
    }
}

std::intptr_t forwardWellFormedText (AEffectDispatcherProc juceDispatcher, AEffect* effect, int opcode, int index,
                                     std::intptr_t value, void* ptr, float opt)
{
    std::string text (static_cast<const char*> (ptr));
    const auto length = utf8::wellFormedPrefixLength (text);

    if (length == text.size())
        return juceDispatcher (effect, opcode, index, value, ptr, opt);

    text.resize (length);
    return juceDispatcher (effect, opcode, index, value, text.data(), opt);
}
} // namespace malformedcalls
