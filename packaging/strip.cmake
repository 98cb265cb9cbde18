# Run by CPack on the staged files before it packs them: strips the program as Debian's own
# packaging does, dropping the compiler's .comment and .note sections too.
set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/udpchat")
execute_process(
  COMMAND "${CPACK_UDPCHAT_STRIP}" --remove-section=.comment --remove-section=.note
          --strip-unneeded "${program}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not strip ${program}")
endif()
