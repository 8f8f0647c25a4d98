# Every program of apps/ and tools/ starts and answers. The commands themselves are tested by the
# transcripts; these only show that each program, as built, runs.

set(program_home ${CMAKE_CURRENT_BINARY_DIR}/program-home)
file(MAKE_DIRECTORY ${program_home})

# tessaline_program_test(NAME EXPECTED COMMAND...): passes when the output matches EXPECTED.
function(tessaline_program_test name expected)
  add_test(NAME program.${name} COMMAND ${ARGN})
  set_tests_properties(program.${name} PROPERTIES LABELS programs TIMEOUT 60
                       ENVIRONMENT "HOME=${program_home}" PASS_REGULAR_EXPRESSION "${expected}")
endfunction()

tessaline_program_test(tessaline-version "tessaline [0-9]+\\.[0-9]+\\.[0-9]+"
                       $<TARGET_FILE:tessaline> --version)
tessaline_program_test(tessaline-json "\\{\"result\": \\{\"added\": \\[\"AAPL\"\\]"
                       sh -c "printf 'add AAPL\\n' | \"$0\" --json" $<TARGET_FILE:tessaline>)
# A line longer than 1 MiB is refused in one line, through a pipe as at a terminal, and the next
# one runs.
tessaline_program_test(tessaline-long-line
                       "Line refused: longer than 1,048,576 bytes[^\n]*\n.*'key': 'k', 'value': '1'"
                       sh -c "(head -c 1048577 /dev/zero | tr '\\0' x && echo && echo 'set k 1') | \"$0\" 2>&1"
                       $<TARGET_FILE:tessaline>)
tessaline_program_test(tessaline-long-line-json
                       "^\\{\"failure\": \"Line refused: [^\n]*\n\\{\"result\": \\{\"key\": \"k\""
                       sh -c "(head -c 1048577 /dev/zero | tr '\\0' x && echo && echo 'set k 1') | \"$0\" --json 2>/dev/null"
                       $<TARGET_FILE:tessaline>)
tessaline_program_test(tessaline-sim "The simulated gateway" $<TARGET_FILE:tessaline-sim> --help)
tessaline_program_test(tessaline-catalogue "futures catalogue"
                       $<TARGET_FILE:tessaline-catalogue> --help)
tessaline_program_test(decimal-eval "^3\n$"
                       sh -c "printf 'add 10 1 2\\n' | \"$0\"" $<TARGET_FILE:decimal-eval>)
# A refused connection is one clear line and exit status 1.
tessaline_program_test(hmacstamp-refused "Download failed: .*Couldn't connect"
                       $<TARGET_FILE:hmacstamp> AKID SECRET http://127.0.0.1:9/object)

# The command reference in docs/ is what the help texts give.
add_test(NAME docs.commands COMMAND $<TARGET_FILE:tessaline-docs> commands --check
                                    ${PROJECT_SOURCE_DIR}/docs/commands.md)
set_tests_properties(docs.commands PROPERTIES LABELS docs TIMEOUT 60)
