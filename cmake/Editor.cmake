# The editor's sources and its embedded background picture.
set(PENDAR_EDITOR_SOURCES
    editor/PluginEditor.cpp
    editor/PluginEditorBinding.cpp
    editor/PluginEditorKnobs.cpp
    editor/PngCheck.cpp
    resources/Images.cpp)

# background.png becomes a byte table in the build tree, included by Images.cpp:
# the plug-in reads no files at run time.
set(PENDAR_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(PENDAR_BACKGROUND_TABLE "${PENDAR_GENERATED_DIR}/background_png.inc")
add_custom_command(
    OUTPUT "${PENDAR_BACKGROUND_TABLE}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/resources/background.png
            -DOUTPUT=${PENDAR_BACKGROUND_TABLE} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS resources/background.png cmake/EmbedFile.cmake
    COMMENT "Embedding the editor's background picture"
    VERBATIM)

target_sources(Pendar PRIVATE ${PENDAR_EDITOR_SOURCES} "${PENDAR_BACKGROUND_TABLE}")
target_include_directories(Pendar PRIVATE "${PENDAR_GENERATED_DIR}")
pendar_apply_warnings(${PENDAR_EDITOR_SOURCES})

# The editor's picture check decodes with libpng, the library JUCE's PNG decoder uses here.
pkg_check_modules(PENDAR_LIBPNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(Pendar PRIVATE PkgConfig::PENDAR_LIBPNG)
