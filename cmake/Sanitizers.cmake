# GLIMRA_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# GLIMRA_SANITIZE=thread with ThreadSanitizer.
if(GLIMRA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(GLIMRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(GLIMRA_SANITIZE)
  message(FATAL_ERROR "GLIMRA_SANITIZE must be address, thread or empty")
endif()
