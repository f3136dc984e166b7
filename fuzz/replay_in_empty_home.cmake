# Replays the seeds of one target with HOME pointing at an empty folder and no other home set,
# then fails when the replay left anything there: a target works in its scratch home only.
file(REMOVE_RECURSE ${HOME_DIR})
file(MAKE_DIRECTORY ${HOME_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${HOME_DIR} --unset=XDG_DATA_HOME --unset=TARNWICK_HOME
          ${REPLAY} ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay failed: ${rc}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true ${HOME_DIR}/*)
file(REMOVE_RECURSE ${HOME_DIR})
if(left)
  message(FATAL_ERROR "the replay wrote outside its scratch home: ${left}")
endif()
