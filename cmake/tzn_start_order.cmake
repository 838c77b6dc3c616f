# The order ctest starts tests in, for a build without timings of its own: highest COST first,
# and whenever a test ends, the first unstarted one in that order that fits in what is free.
# So a test that claims 2.5 processors or more must start with the first wave: once the pool
# is shared out among the small entries it is never that free again, and those tests were left
# to the phase's last minute, running one after another (the benchmark runs, the game app's
# server, the loading screen, the worlds list, the creatures' restarts), each waiting for the
# one before to give back its cores. Among themselves, and among the rest, the longer start first.
include_guard(GLOBAL)

# OUT is COST raised past every small claim's when TENTHS (the test's "cpu" claim) is 25 or more.
function(tzn_start_order out cost tenths)
  if(NOT cost MATCHES "^[0-9]+(\\.[0-9]+)?$" OR NOT tenths MATCHES "^[0-9]+$")
    message(FATAL_ERROR "tzn_start_order: a cost and a claim in tenths are numbers, not \"${cost}\" and \"${tenths}\"")
  endif()
  if(tenths GREATER_EQUAL 25)
    string(REGEX REPLACE "\\..*" "" whole "${cost}")
    math(EXPR cost "${whole} + 1000")
  endif()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
