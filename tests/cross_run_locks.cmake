# tests/cross_run_locks.cmake: the lock groups of tests/CMakeLists.txt as ctest runs them.
# Every test in a group's RESOURCE_LOCK must start under flock on the group's file in /tmp,
# the groups in their fixed order; then that command prefix is started twice at once around a
# probe, as two checkouts' runs would start it, and the two probes must not overlap.
#   cmake -DCTEST=<ctest> -DBUILD=<build folder> -DGROUPS=<group,group> -DPROBE=<group,group>
#         -DSELF=<this test's name> -P cross_run_locks.cmake
# GROUPS: every lock in the order tests take them; PROBE: the groups whose files get the probe.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" GROUPS "${GROUPS}")
string(REPLACE "," ";" PROBE "${PROBE}")
execute_process(COMMAND ${CTEST} --show-only=json-v1 WORKING_DIRECTORY ${BUILD}
                OUTPUT_VARIABLE json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${rc}")
endif()

# The RESOURCE_LOCK list of test i, empty without one.
function(test_locks i out)
  set(locks "")
  string(JSON np ERROR_VARIABLE err LENGTH "${json}" tests ${i} properties)
  if(NOT err AND np GREATER 0)
    math(EXPR last "${np} - 1")
    foreach(p RANGE ${last})
      string(JSON pname GET "${json}" tests ${i} properties ${p} name)
      if(pname STREQUAL "RESOURCE_LOCK")
        string(JSON nl LENGTH "${json}" tests ${i} properties ${p} value)
        math(EXPR lastl "${nl} - 1")
        foreach(l RANGE ${lastl})
          string(JSON lock GET "${json}" tests ${i} properties ${p} value ${l})
          list(APPEND locks ${lock})
        endforeach()
      endif()
    endforeach()
  endif()
  set(${out} "${locks}" PARENT_SCOPE)
endfunction()

string(JSON ntests LENGTH "${json}" tests)
math(EXPR last_test "${ntests} - 1")
set(faults "")
foreach(i RANGE ${last_test})
  string(JSON name GET "${json}" tests ${i} name)
  if(name STREQUAL SELF)  # this check waits for the groups in ctest, not by flock
    continue()
  endif()
  test_locks(${i} locks)
  # The flock triples (flock -o file) the command must open with: one per group of the test,
  # in group order.
  set(at 0)
  foreach(group ${GROUPS})
    if(NOT group IN_LIST locks)
      continue()
    endif()
    math(EXPR opt "${at} + 1")
    math(EXPR next "${at} + 2")
    string(JSON tool ERROR_VARIABLE e1 GET "${json}" tests ${i} command ${at})
    string(JSON close ERROR_VARIABLE e3 GET "${json}" tests ${i} command ${opt})
    string(JSON file ERROR_VARIABLE e2 GET "${json}" tests ${i} command ${next})
    if(e1 OR e2 OR e3 OR NOT tool MATCHES "/flock$" OR NOT close STREQUAL "-o"
       OR NOT file STREQUAL "/tmp/brenix_test_${group}.lock")
      string(APPEND faults "  ${name}: in group ${group}, its command does not take /tmp/brenix_test_${group}.lock in turn\n")
    else()
      set(flock_of_${group} "${tool}")
      list(APPEND members_${group} ${name})
    endif()
    math(EXPR at "${at} + 3")
  endforeach()
endforeach()
foreach(group ${GROUPS})
  if(NOT members_${group})
    string(APPEND faults "  group ${group}: no test holds its lock\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "tests that do not take their group's lock:\n${faults}")
endif()

# Two runs at once: each probe notes its start, sleeps and notes its end under the lock.
foreach(group ${PROBE})
  file(REMOVE probe.log)
  set(probe sh -c "echo in >> probe.log && sleep 0.3 && echo out >> probe.log")
  set(lock ${flock_of_${group}} -o /tmp/brenix_test_${group}.lock)
  # Commands of one execute_process run at the same time (as a pipeline).
  execute_process(COMMAND ${lock} ${probe} COMMAND ${lock} ${probe} RESULTS_VARIABLE rcs)
  file(READ probe.log order)
  if(NOT order STREQUAL "in\nout\nin\nout\n" OR NOT rcs STREQUAL "0;0")
    message(FATAL_ERROR "group ${group}: two runs overlapped (${rcs}):\n${order}")
  endif()
  list(LENGTH members_${group} n)
  message(STATUS "group ${group}: ${n} tests under /tmp/brenix_test_${group}.lock; two runs took turns")
endforeach()
