# PENDAR_SANITIZE=address gives AddressSanitizer + UndefinedBehaviorSanitizer,
# PENDAR_SANITIZE=thread gives ThreadSanitizer, for every target of the build.
if(PENDAR_SANITIZE STREQUAL "address")
    # -fsanitize=undefined leaves out float-cast-overflow: a float or double converted to an
    # integer type that cannot hold it (undefined behaviour) is a fault here too.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(PENDAR_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT PENDAR_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PENDAR_SANITIZE must be empty, address or thread")
endif()
