# Writes a program's man page, gzip-compressed, from the program's own --help text, so the
# page never says other than the program: the usage lines become the synopsis, every line
# of the help that ends in ":" at the left margin a section, the rest stays as written (the
# help is laid out for an 80-column terminal already).
#
#   cmake -DPROGRAM=path -DNAME=KestrinIndex -DSUMMARY=text -DVERSION=1.2.1 -DDATE=yyyy-mm-dd
#         -DOUTPUT=KestrinIndex.1.gz -P make_manpage.cmake
foreach(var PROGRAM NAME SUMMARY VERSION DATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_manpage.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()

# roff escapes: a backslash is \e, every hyphen a minus sign (options, ranges), and a line
# that starts with a control character is protected by \&.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
roff_escape("${NAME}" name_roff)
roff_escape("${SUMMARY}" summary_roff)
set(page ".TH ${title} 1 \"${DATE}\" \"Kestrin ${VERSION}\" \"사용자 명령\"\n")
string(APPEND page ".SH 이름\n${name_roff} \\- ${summary_roff}\n.SH 개요\n.nf\n")

# Lines of the help; a semicolon would split the list, so it travels as a placeholder.
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(part usage)
foreach(line IN LISTS lines)
  string(REPLACE "@SEMICOLON@" ";" line "${line}")
  if(part STREQUAL "usage")
    if(line STREQUAL "")
      string(APPEND page ".fi\n.SH 설명\n.nf\n")
      set(part body)
      continue()
    endif()
    # "사용법: NAME ..." and its continuation lines: the synopsis without the label.
    string(REGEX REPLACE "^[^ ]+: +" "" line "${line}")
    string(STRIP "${line}" line)
  elseif(line MATCHES "^[^ ].*:$")
    string(REGEX REPLACE ":$" "" heading "${line}")
    roff_escape("${heading}" heading)
    string(APPEND page ".fi\n.SH \"${heading}\"\n.nf\n")
    continue()
  endif()
  roff_escape("${line}" line)
  string(APPEND page "${line}\n")
endforeach()
string(APPEND page ".fi\n")

get_filename_component(dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
# gzip -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND gzip -9 -n -c "${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${plain}")
endif()
