# Tells whether two files of the project are the same, byte for byte, and
# where they are not, the first line at which they differ, as each has it:
#   cmake -D ROOT=dir -D EXPECTED=file -D ACTUAL=file -P same_file.cmake
# It always exits with 0; the test reads the verdict from what it prints.

# The line of `text` that starts at `start`, quoted, without its newline.
function(line_at text start out)
  string(LENGTH "${text}" length)
  if(start GREATER_EQUAL length)
    set(${out} "(no more lines)" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n" end)
  string(SUBSTRING "${rest}" 0 ${end} line)
  if(end EQUAL -1)
    set(${out} "\"${line}\", without a newline at the end of the file" PARENT_SCOPE)
  else()
    set(${out} "\"${line}\"" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${ROOT}/${EXPECTED}" expected)
file(READ "${ROOT}/${ACTUAL}" actual)
if(expected STREQUAL actual)
  message("${ACTUAL} is the same as ${EXPECTED}")
  return()
endif()

# How far the two agree, found by halves, since CMake compares only whole
# strings.
string(LENGTH "${expected}" same)
string(LENGTH "${actual}" actual_length)
if(actual_length LESS same)
  set(same ${actual_length})
endif()
set(agree 0)
while(agree LESS same)
  math(EXPR middle "(${agree} + ${same} + 1) / 2")
  string(SUBSTRING "${expected}" 0 ${middle} expected_part)
  string(SUBSTRING "${actual}" 0 ${middle} actual_part)
  if(expected_part STREQUAL actual_part)
    set(agree ${middle})
  else()
    math(EXPR same "${middle} - 1")
  endif()
endwhile()

string(SUBSTRING "${expected}" 0 ${agree} common)
string(REGEX MATCHALL "\n" newlines "${common}")
list(LENGTH newlines line)
math(EXPR line "${line} + 1")
string(FIND "${common}" "\n" last_newline REVERSE)
math(EXPR start "${last_newline} + 1")
line_at("${expected}" ${start} expected_line)
line_at("${actual}" ${start} actual_line)
# Both names as wide as the longer, so that the lines stand one above the other.
string(LENGTH "${EXPECTED}" expected_width)
string(LENGTH "${ACTUAL}" actual_width)
string(REPEAT " " 0 expected_pad)
string(REPEAT " " 0 actual_pad)
if(expected_width LESS actual_width)
  math(EXPR pad "${actual_width} - ${expected_width}")
  string(REPEAT " " ${pad} expected_pad)
else()
  math(EXPR pad "${expected_width} - ${actual_width}")
  string(REPEAT " " ${pad} actual_pad)
endif()
message("${ACTUAL} differs from ${EXPECTED} at line ${line}:\n"
        "  ${EXPECTED}: ${expected_pad}${expected_line}\n"
        "  ${ACTUAL}: ${actual_pad}${actual_line}")
