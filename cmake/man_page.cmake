# Makes one manual page with help2man from a program's --help (cmake -P, at build time).
# Subcommands' own --help texts, which the program's --help only names, go into a section of their
# own, set as printed.
#
# In: HELP2MAN, PROGRAM (the built program), VERSION (the project version, for the page's footer; the
# commit that --version adds would crowd it), SUMMARY (the NAME line), SUBCOMMANDS (a list, may
# be empty), OUTPUT (the page).
set(include_file "${OUTPUT}.h2m")
set(include)
if(SUBCOMMANDS)
  set(text "[COMMANDS]\n")
  foreach(subcommand ${SUBCOMMANDS})
    execute_process(COMMAND "${PROGRAM}" ${subcommand} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${subcommand} --help failed (${status})")
    endif()
    # Set as printed: a backslash is roff's escape, and a line may not start a request.
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND text ".SS \"${subcommand}\"\n.nf\n${help}.fi\n")
  endforeach()
  file(WRITE "${include_file}" "${text}")
  set(include "--include=${include_file}")
endif()

execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr "--name=${SUMMARY}"
                        "--version-string=${VERSION}" ${include} "--output=${OUTPUT}" "${PROGRAM}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (${status})")
endif()
