# Fails when a file under engine/ includes one from a layer above its own. The
# layers, lowest first: dsp/ (the signal path), host/ (the layer between the
# plug-in and Linux hosts), state/ (parameters and the state chunk), then the
# processor at the top of engine/. Run by CTest with -DENGINE=<engine folder>.
set(layers dsp host state)

# The layer of a file under engine/: its index in `layers`, 3 at the top.
function(layer_of path out)
    file(RELATIVE_PATH relative "${ENGINE}" "${path}")
    string(REGEX REPLACE "/.*" "" folder "${relative}")
    list(FIND layers "${folder}" index)
    if(index EQUAL -1)
        set(index 3)
    endif()
    set(${out} ${index} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources "${ENGINE}/*.h" "${ENGINE}/*.cpp")
set(faults "")
foreach(source IN LISTS sources)
    layer_of("${source}" own)
    get_filename_component(folder "${source}" DIRECTORY)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" name "${line}")
        # Where the compiler finds it: beside the file first, then from engine/.
        if(EXISTS "${folder}/${name}")
            get_filename_component(target "${folder}/${name}" ABSOLUTE)
        elseif(EXISTS "${ENGINE}/${name}")
            get_filename_component(target "${ENGINE}/${name}" ABSOLUTE)
        else()
            continue() # not a file of the engine
        endif()
        layer_of("${target}" theirs)
        if(theirs GREATER own)
            file(RELATIVE_PATH from "${ENGINE}" "${source}")
            file(RELATIVE_PATH to "${ENGINE}" "${target}")
            string(APPEND faults "\n  ${from} includes ${to}")
        endif()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "engine/ includes against the layers (dsp, host, state, processor):${faults}")
endif()
