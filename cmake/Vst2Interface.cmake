# Writes the two VST 2.4 interface headers JUCE's wrapper includes into the
# build tree and points JUCE at them. Nothing of an SDK lives in the repo.
find_path(FST_INCLUDE_DIR pluginterfaces/fst/fst.h REQUIRED)

set(PENDAR_VST2_DIR "${CMAKE_BINARY_DIR}/vst2-interface")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Vst2Interface.h.in"
               "${PENDAR_VST2_DIR}/pluginterfaces/vst2.x/aeffect.h" COPYONLY)
file(WRITE "${PENDAR_VST2_DIR}/pluginterfaces/vst2.x/aeffectx.h"
     "// Generated: everything lives in aeffect.h.\n#pragma once\n#include \"aeffect.h\"\n")

juce_set_vst2_sdk_path("${PENDAR_VST2_DIR}")

# FST marks its own open questions with #warning; they are not ours to fix.
function(pendar_use_vst2_interface target)
    target_include_directories(${target} PRIVATE "${PENDAR_VST2_DIR}")
    target_compile_options(${target} PRIVATE -Wno-cpp)
endfunction()
