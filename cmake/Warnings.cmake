# Project-wide compiler settings for our own targets.
function(quorvel_target_settings target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(QUORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WIN32)
    # The sources are UTF-8; the program's narrow texts are compiled to code page 936 (GBK) bytes
    # whatever code page the system runs under: framework/Text.h widens them from 936 at the
    # Windows boundary. Nothing newer than Windows 7 is declared.
    target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  endif()
endfunction()
