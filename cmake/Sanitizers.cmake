# PENDAR_SANITIZE=address gives AddressSanitizer + UndefinedBehaviorSanitizer,
# PENDAR_SANITIZE=thread gives ThreadSanitizer, for every target of the build.
if(PENDAR_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(PENDAR_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT PENDAR_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PENDAR_SANITIZE must be empty, address or thread")
endif()
