# Runs one fuzz target for SECONDS from its seed corpus SEEDS (read only). The inputs it finds go to a
# scratch corpus under WORK that starts empty on every run, and so do its temporary files; a crashing
# input is kept in WORK/artifacts.
file(REMOVE_RECURSE ${WORK}/corpus ${WORK}/tmp)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/tmp ${WORK}/artifacts)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp
                        ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
                        -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); its input is in ${WORK}/artifacts")
endif()
