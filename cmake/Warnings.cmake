# Warnings for our own sources only, never for JUCE's: JUCE's recommended set
# plus a few of our own. Targets of ours link pendar_warnings; in the plug-in's
# shared-code target, which also compiles JUCE, pendar_apply_warnings marks
# our source files alone.
add_library(pendar_warnings INTERFACE)
target_link_libraries(pendar_warnings INTERFACE juce::juce_recommended_warning_flags)

set(PENDAR_EXTRA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wconversion -Wsign-conversion)
target_compile_options(pendar_warnings INTERFACE ${PENDAR_EXTRA_WARNINGS})

function(pendar_apply_warnings)
    get_target_property(juce_flags juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${juce_flags};${PENDAR_EXTRA_WARNINGS}")
endfunction()
