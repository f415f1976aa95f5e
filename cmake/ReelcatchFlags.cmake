# One interface target carries the flags every target of ours shares.
add_library(rc_flags INTERFACE)
target_compile_features(rc_flags INTERFACE cxx_std_20)
target_compile_options(rc_flags INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(rc_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS)
if(RC_SANITIZE)
  target_compile_options(rc_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(rc_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
