# Fails unless the plug-in library at PLUGIN exports exactly its two entry
# points. Run by CTest with -DNM=<nm> -DPLUGIN=<path>.
execute_process(
    COMMAND "${NM}" -D --defined-only --format=posix "${PLUGIN}"
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()

# POSIX format: one "name type value size" line per symbol.
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)

if(NOT names STREQUAL "VSTPluginMain;main")
    message(FATAL_ERROR "${PLUGIN} should export VSTPluginMain and main only, but exports:\n${listing}")
endif()
