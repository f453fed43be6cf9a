# SPDX-License-Identifier: GPL-2.0-or-later
# Run by CPack before it packs: the staged programs lose the compiler's
# notes (.comment) as well, as Debian's own packages do.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
foreach(program ${programs})
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip-notes: cannot strip ${program}")
  endif()
endforeach()
