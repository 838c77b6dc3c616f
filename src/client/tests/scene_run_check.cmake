# One scene run of the real client: the exit status, the capture's size (read from the PNG's
# header) and a line the run must log. Used as `cmake -P` with CLIENT, SCENE, OUT_DIR, WIDTH,
# HEIGHT, STATUS, LINE (a regular expression), ARGS (more options, |-separated) and PYTHON;
# FIRST (|-separated) names the scenes whose captures the scene reads, run before it into the
# same folder with the same options, each of them exiting FIRST_STATUS (default 0: passing) and,
# when FIRST_LINE is given, logging it.
# ARMS (|-separated) names the --disable words whose arm captures the scene compares with: the
# same scene with that word disabled, run first into the sibling folder OUT_DIR-WORD, passing and
# logging ARM_LINE; the FIRST scenes are made in each arm's folder too, before the scene's arm.
# CLEAR (non-empty) makes the scene's clear-sky reference first: the same scene under
# --cloud-cover 0.0 in the sibling folder OUT_DIR-clear, which has no reference of its own and so
# exits 3 naming it, its capture written.
if(NOT DEFINED FIRST_STATUS OR FIRST_STATUS STREQUAL "")
  set(FIRST_STATUS 0)
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" FIRST "${FIRST}")
string(REPLACE "|" ";" ARMS "${ARMS}")
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(arm IN LISTS ARMS)
  file(REMOVE_RECURSE "${OUT_DIR}-${arm}")
  foreach(first IN LISTS FIRST)
    execute_process(COMMAND "${CLIENT}" --scene "${first}" --out-dir "${OUT_DIR}-${arm}" --resolution "${WIDTH}x${HEIGHT}" ${ARGS}
                            --disable "${arm}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "scene ${first} with --disable ${arm} (before ${SCENE}): exit ${status}, expected 0\n${out}${err}")
    endif()
  endforeach()
  execute_process(COMMAND "${CLIENT}" --scene "${SCENE}" --out-dir "${OUT_DIR}-${arm}" --resolution "${WIDTH}x${HEIGHT}" ${ARGS}
                          --disable "${arm}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "scene ${SCENE} with --disable ${arm}: exit ${status}, expected 0\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${ARM_LINE}")
    message(FATAL_ERROR "scene ${SCENE} with --disable ${arm}: no line matching \"${ARM_LINE}\"\n${out}${err}")
  endif()
endforeach()
if(CLEAR)
  file(REMOVE_RECURSE "${OUT_DIR}-clear")
  execute_process(COMMAND "${CLIENT}" --scene "${SCENE}" --out-dir "${OUT_DIR}-clear" --resolution "${WIDTH}x${HEIGHT}" ${ARGS}
                          --cloud-cover 0.0
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "3" OR NOT "${out}${err}" MATCHES "no clear reference" OR NOT EXISTS "${OUT_DIR}-clear/${SCENE}.png")
    message(FATAL_ERROR "scene ${SCENE} under a clear sky: exit ${status}, expected 3 with its capture written\n${out}${err}")
  endif()
endif()
foreach(first IN LISTS FIRST)
  execute_process(COMMAND "${CLIENT}" --scene "${first}" --out-dir "${OUT_DIR}" --resolution "${WIDTH}x${HEIGHT}" ${ARGS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${FIRST_STATUS}")
    message(FATAL_ERROR "scene ${first} (before ${SCENE}): exit ${status}, expected ${FIRST_STATUS}\n${out}${err}")
  endif()
  if(NOT FIRST_LINE STREQUAL "" AND NOT "${out}${err}" MATCHES "${FIRST_LINE}")
    message(FATAL_ERROR "scene ${first} (before ${SCENE}): no line matching \"${FIRST_LINE}\"\n${out}${err}")
  endif()
endforeach()
execute_process(COMMAND "${CLIENT}" --scene "${SCENE}" --out-dir "${OUT_DIR}" --resolution "${WIDTH}x${HEIGHT}" ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(log "${out}${err}")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "scene ${SCENE}: exit ${status}, expected ${STATUS}\n${log}")
endif()
if(NOT log MATCHES "${LINE}")
  message(FATAL_ERROR "scene ${SCENE}: no line matching \"${LINE}\"\n${log}")
endif()
set(png "${OUT_DIR}/${SCENE}.png")
if(STATUS STREQUAL "0")
  if(NOT EXISTS "${png}")
    message(FATAL_ERROR "scene ${SCENE}: ${png} is missing\n${log}")
  endif()
  # IHDR: width and height, big-endian, at bytes 16..23.
  file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 w_hex)
  string(SUBSTRING "${header}" 8 8 h_hex)
  math(EXPR w "0x${w_hex}")
  math(EXPR h "0x${h_hex}")
  if(NOT w EQUAL WIDTH OR NOT h EQUAL HEIGHT)
    message(FATAL_ERROR "scene ${SCENE}: ${png} is ${w}x${h}, expected ${WIDTH}x${HEIGHT}")
  endif()
endif()
# A UI scene's layout report beside its capture.
set(layout "${OUT_DIR}/${SCENE}.layout.json")
if(STATUS STREQUAL "0" AND log MATCHES "layout ok")
  file(READ "${layout}" report)
  if(NOT report MATCHES "\"pass\": true")
    message(FATAL_ERROR "scene ${SCENE}: ${layout} does not pass")
  endif()
endif()
# A scene whose logged values a script of its own recomputes from the capture (SCENE_values.py).
set(recompute "${CMAKE_CURRENT_LIST_DIR}/${SCENE}_values.py")
if(STATUS STREQUAL "0" AND EXISTS "${recompute}")
  file(WRITE "${OUT_DIR}/run.log" "${log}")
  # -B: the scripts import each other, and the byte code would land in the source tree.
  execute_process(COMMAND "${PYTHON}" -B "${recompute}" "${OUT_DIR}" RESULT_VARIABLE recomputed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT recomputed STREQUAL "0")
    message(FATAL_ERROR "scene ${SCENE}: ${recompute} disagrees (${recomputed}):\n${said}")
  endif()
endif()
file(GLOB leftovers "${OUT_DIR}/*.tmp")
if(leftovers)
  message(FATAL_ERROR "scene ${SCENE}: half-written files left: ${leftovers}")
endif()
foreach(arm IN LISTS ARMS)
  file(REMOVE_RECURSE "${OUT_DIR}-${arm}")
endforeach()
if(CLEAR)
  file(REMOVE_RECURSE "${OUT_DIR}-clear")
endif()
file(REMOVE_RECURSE "${OUT_DIR}")
