# kavo_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [C_LOCALE_TOO] [LAUNCHER <program>]
#               [PROPERTIES ...])
# Builds a GoogleTest program with the project's test main (which sets the UTF-8 locale)
# and registers each test with CTest. C_LOCALE_TOO registers every test a second time
# with LANG=C and LC_ALL=C in the environment, to show that the locale step works.
# LAUNCHER runs the listing and every test as `<program> <test program> <arguments...>`,
# for programs that need a private service set up around them.
function(kavo_add_test name)
  cmake_parse_arguments(ARG "C_LOCALE_TOO" "LAUNCHER" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} kavo_test_main GTest::gtest)
  if(ARG_LAUNCHER)
    # gtest_discover_tests runs both the listing and the tests through this property.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
  if(ARG_C_LOCALE_TOO)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX ".LANG_C"
      PROPERTIES ENVIRONMENT "LANG=C;LC_ALL=C" ${ARG_PROPERTIES})
  endif()
endfunction()
